/*
 * Runs the SQL behind the accounts, tokens, web sessions, sign-in failures and uploads. The
 * methods take the one mutex, build a Statement, bind its parameters and step through it; the
 * lookups by e-mail, token and session share userWhere. Tokens and session ids are stored only as
 * digests, so the plain value is returned once and a lookup hashes what the caller presents. Times
 * come in from the caller, and errors while preparing or stepping surface as std::runtime_error.
 */
#include "Store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Crypto.h"

namespace vumo::devservice {
namespace {

// Owns one prepared statement and finalizes it on destruction. A temporary lives to the end of the
// full expression, so a bind().run() chain finishes first. Parameters count from 1, result columns
// from 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as a fresh digest may be
    // bound.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Pass a long long, not an int: an int converts equally well to double, so the call would be
  // ambiguous.
  Statement& bind(int index, long long value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
  }
  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // SQL NULL reads as an empty string. The length is asked for after the text, so it counts the
    // bytes of the UTF-8 form.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column))
             : std::string();
  }
  long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* schema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created REAL NOT NULL,
  expired INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS web_sessions (
  digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS login_failures (
  email TEXT NOT NULL,
  at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS uploads (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device TEXT NOT NULL,
  date TEXT NOT NULL,
  document TEXT NOT NULL,
  received INTEGER NOT NULL,
  first_received REAL NOT NULL,
  last_received REAL NOT NULL,
  PRIMARY KEY (account_id, device, date));
)sql";

}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before closing. SQLite can hand back a
    // handle even when opening fails, and the destructor does not run after a throwing
    // constructor, so it must be closed here; closing null does nothing.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + reason);
  }
  sqlite3_busy_timeout(db_, 5000);
  char* message = nullptr;
  if (sqlite3_exec(db_, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : "unknown";
    sqlite3_free(message);
    sqlite3_close(db_);
    throw std::runtime_error("cannot create the schema: " + reason);
  }
}

Store::~Store() { sqlite3_close(db_); }

void Store::putAccount(const Account& account) {
  const std::lock_guard lock(mutex_);
  // Updates an existing row in place, so its id stays the same and the tokens and uploads that
  // refer to it remain attached.
  Statement(db_,
            "INSERT INTO accounts (email, name, password_hash) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(email) DO UPDATE SET name = excluded.name, password_hash = excluded.password_hash")
      .bind(1, account.email)
      .bind(2, account.name)
      .bind(3, hashPassword(account.password))
      .run();
}

std::optional<Store::User> Store::checkPassword(const std::string& email, const std::string& password) {
  std::string hash;
  User user;
  {
    const std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, email, name, password_hash FROM accounts WHERE email = ?1");
    s.bind(1, email);
    if (!s.step()) return std::nullopt;
    user = {s.integer(0), s.text(1), s.text(2)};
    hash = s.text(3);
  }
  // Done after the lock is released, so other calls do not wait for it. An unknown e-mail and a
  // wrong password give the same empty result.
  if (!verifyPassword(password, hash)) return std::nullopt;
  return user;
}

int Store::failuresSince(const std::string& email, double since) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT COUNT(*) FROM login_failures WHERE email = ?1 AND at >= ?2");
  s.bind(1, email).bind(2, since);
  return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

void Store::addFailure(const std::string& email, double at) {
  const std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO login_failures (email, at) VALUES (?1, ?2)").bind(1, email).bind(2, at).run();
}

void Store::clearFailures(const std::string& email) {
  const std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM login_failures WHERE email = ?1").bind(1, email).run();
}

std::string Store::issueToken(long long accountId, double now) {
  const std::string token = randomHex(32);
  const std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO tokens (digest, account_id, created) VALUES (?1, ?2, ?3)")
      .bind(1, sha256Hex(token))
      .bind(2, accountId)
      .bind(3, now)
      .run();
  return token;
}

// `sql` must select id, email and name in that order and take its key as ?1. The mutex is locked
// here and is not recursive, so callers must not hold it.
std::optional<Store::User> Store::userWhere(const char* sql, const std::string& key) {
  const std::lock_guard lock(mutex_);
  Statement s(db_, sql);
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return User{s.integer(0), s.text(1), s.text(2)};
}

std::optional<Store::User> Store::userForEmail(const std::string& email) {
  return userWhere("SELECT id, email, name FROM accounts WHERE email = ?1", email);
}

std::optional<Store::User> Store::userForToken(const std::string& token) {
  return userWhere(
      "SELECT a.id, a.email, a.name FROM tokens t JOIN accounts a ON a.id = t.account_id "
      "WHERE t.digest = ?1 AND t.expired = 0",
      sha256Hex(token));
}

bool Store::expireToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  Statement(db_, "UPDATE tokens SET expired = 1 WHERE digest = ?1").bind(1, sha256Hex(token)).run();
  // Read under the same lock, because the count belongs to the connection's latest change. A row
  // that was already expired counts too, so a repeated call still returns true.
  return sqlite3_changes(db_) > 0;
}

int Store::expireTokensOf(const std::string& email) {
  const std::lock_guard lock(mutex_);
  // An unknown e-mail makes the subquery NULL, which equals nothing, so no row changes and the
  // result is 0.
  Statement(db_,
            "UPDATE tokens SET expired = 1 WHERE account_id = (SELECT id FROM accounts WHERE email = ?1)")
      .bind(1, email)
      .run();
  return sqlite3_changes(db_);
}

std::string Store::openWebSession(long long accountId, double now) {
  const std::string id = randomHex(32);
  const std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO web_sessions (digest, account_id, created) VALUES (?1, ?2, ?3)")
      .bind(1, sha256Hex(id))
      .bind(2, accountId)
      .bind(3, now)
      .run();
  return id;
}

std::optional<Store::User> Store::userForWebSession(const std::string& id) {
  return userWhere(
      "SELECT a.id, a.email, a.name FROM web_sessions w JOIN accounts a ON a.id = w.account_id "
      "WHERE w.digest = ?1",
      sha256Hex(id));
}

long long Store::putUpload(long long accountId, const std::string& device, const std::string& date,
                           const std::string& document, double now) {
  const std::lock_guard lock(mutex_);
  // A first copy is inserted with received 1; a repeat replaces the document, adds 1 and keeps
  // first_received. The same day sent three times returns 1, 2, 3.
  Statement s(
      db_,
      "INSERT INTO uploads (account_id, device, date, document, received, first_received, last_received) "
      "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5) "
      "ON CONFLICT(account_id, device, date) DO UPDATE SET document = excluded.document, "
      "received = received + 1, last_received = excluded.last_received "
      "RETURNING received");
  s.bind(1, accountId).bind(2, device).bind(3, date).bind(4, document).bind(5, now);
  const long long received = s.step() ? s.integer(0) : 0;
  // Steps on to the end, so an error on finishing throws here; the destructor ignores the result
  // of finalizing.
  s.run();
  return received;
}

std::vector<Store::Upload> Store::uploads(std::optional<long long> accountId) {
  const std::lock_guard lock(mutex_);
  // Without an account ?1 stays unbound, which SQLite treats as NULL, so the filter lets each row
  // through. The columns follow the member order of Upload, which the braces below rely on.
  Statement s(db_,
              "SELECT a.email, u.device, u.date, u.document, u.received, u.first_received, u.last_received "
              "FROM uploads u JOIN accounts a ON a.id = u.account_id "
              "WHERE ?1 IS NULL OR u.account_id = ?1 ORDER BY u.date DESC, u.device, a.email");
  if (accountId) s.bind(1, *accountId);
  std::vector<Upload> out;
  while (s.step()) {
    out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.integer(4), s.real(5), s.real(6)});
  }
  return out;
}

void Store::reset() {
  const std::lock_guard lock(mutex_);
  // One lock around the deletes keeps other calls on this Store from seeing it half emptied.
  for (const char* sql : {"DELETE FROM uploads", "DELETE FROM tokens", "DELETE FROM web_sessions",
                          "DELETE FROM login_failures"}) {
    Statement(db_, sql).run();
  }
}

}  // namespace vumo::devservice
