// The stream sync database, as the system leaves it: a DevicePeer table,
// other tables beside it, and in WAL mode rows not yet checkpointed.
#include <sqlite3.h>

#include <random>
#include <stdexcept>

#include "biome/Fixture.h"

namespace vumo::fixture {

namespace {

// Owns one connection and turns SQLite errors into exceptions. It cannot be copied, as two owners
// would close the same handle twice.
class Database {
 public:
  explicit Database(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails. The message is copied before
      // the close that ends its life, and the close is done here because a throwing constructor
      // never reaches the destructor.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("sync database: " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }

  void exec(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sync database: ") + sqlite3_errmsg(db_));
    }
  }

  // SQLITE_ROW and SQLITE_DONE are normal results of a step, so they pass as well as SQLITE_OK.
  void check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      throw std::runtime_error(std::string("sync database: ") + sqlite3_errmsg(db_));
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// Keeps a reference to its Database and must be destroyed first: sqlite3_close refuses to close a
// connection that still has unfinalized statements. Declaring it after the Database ensures that.
class Statement {
 public:
  Statement(const Database& db, const char* sql) : db_(db) {
    db_.check(sqlite3_prepare_v2(db.get(), sql, -1, &statement_, nullptr));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  // Runs the statement once and readies it for the next row. Reset keeps the bindings, so without
  // the clearing a column left unbound in the next row would repeat the previous value and not be
  // NULL.
  void run() {
    db_.check(sqlite3_step(statement_));
    db_.check(sqlite3_reset(statement_));
    db_.check(sqlite3_clear_bindings(statement_));
  }

 private:
  const Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Inserts rows from up to but not including to, in one transaction. If a row throws, COMMIT is not
// reached and closing the connection rolls the whole range back.
void insertPeers(const Database& db, const std::vector<PeerRow>& rows, std::size_t from, std::size_t to) {
  db.exec("BEGIN");
  Statement insert(db,
                   "INSERT INTO DevicePeer (device_identifier, platform, last_sync_date, name) "
                   "VALUES (?1, ?2, ?3, ?4)");
  for (std::size_t i = from; i < to; ++i) {
    const PeerRow& row = rows[i];
    sqlite3_stmt* s = insert.get();
    // An unset member is not bound at all, which stores NULL.
    if (row.deviceIdentifier) {
      sqlite3_bind_text(s, 1, row.deviceIdentifier->c_str(), int(row.deviceIdentifier->size()),
                        SQLITE_TRANSIENT);
    }
    if (row.platform) {
      sqlite3_bind_int64(s, 2, *row.platform);
    }
    if (row.lastSyncUnix) {
      sqlite3_bind_double(s, 3, *row.lastSyncUnix);
    }
    sqlite3_bind_text(s, 4, "peer", -1, SQLITE_STATIC);
    insert.run();
  }
  db.exec("COMMIT");
}

// An unrelated table that makes the file as large as a long-used one.
void fill(const Database& db, std::size_t bytes) {
  db.exec("BEGIN");
  Statement insert(db, "INSERT INTO SyncHistory (stream, payload) VALUES (?1, ?2)");
  // Seeded with the size, so the same request always gives the same content.
  std::mt19937_64 random(bytes);
  std::vector<std::uint8_t> blob(1000);
  // Each row counts as 1040 bytes, its payload plus 40 for the rest, so the size is approximate:
  // 10,000 asked for gives 10 rows.
  for (std::size_t written = 0; written < bytes; written += blob.size() + 40) {
    for (auto& b : blob) {
      b = std::uint8_t(random());
    }
    sqlite3_bind_text(insert.get(), 1, "App.InFocus", -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert.get(), 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    insert.run();
  }
  db.exec("COMMIT");
}

}  // namespace

std::filesystem::path writeSyncDatabase(const std::filesystem::path& home, const std::vector<PeerRow>& rows,
                                        const SyncDatabaseOptions& options) {
  const std::filesystem::path folder = home / "Library/Biome/sync";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "sync.db";
  // A -wal or -journal left from an earlier run could be taken as belonging to the new database.
  // Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(folder / (std::string("sync.db") + suffix));
  }
  // The WAL header's salts come from SQLite's generator; a fixed seed keeps
  // the files the same from run to run.
  sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, 20250307, nullptr);
  // Splits the rows between the two files: with 10 rows and walFrom 7, rows 0 to 6 go to sync.db
  // and 7 to 9 to sync.db-wal. Without WAL they all go to sync.db.
  const std::size_t checkpointed = options.wal ? std::min(options.walFrom, rows.size()) : rows.size();
  {
    // This connection closes at the end of the scope, before WAL is turned on, so the tables and
    // the first rows are in the main file itself.
    Database db(path);
    db.exec(
        "CREATE TABLE DevicePeer (id INTEGER PRIMARY KEY, device_identifier TEXT, platform INTEGER, "
        "last_sync_date REAL, name TEXT);"
        "CREATE TABLE SyncHistory (id INTEGER PRIMARY KEY, stream TEXT, payload BLOB);");
    insertPeers(db, rows, 0, checkpointed);
    if (options.fillBytes > 0) {
      fill(db, options.fillBytes);
    }
  }
  if (options.wal) {
    Database db(path);
    // With automatic checkpoints on, a large enough commit would be copied into sync.db.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    // Leave the last rows in sync.db-wal, as a live system does between checkpoints.
    int set = 0;
    // Closing the last connection normally checkpoints and deletes the WAL, so this must be set
    // before db goes out of scope.
    db.check(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set));
    insertPeers(db, rows, checkpointed, rows.size());
  }
  return path;
}

}  // namespace vumo::fixture
