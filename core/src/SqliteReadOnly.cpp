#include "SqliteReadOnly.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace vumo::sqlite {

namespace {

constexpr const char* vfsName = "vumo-read-only-in-place";

sqlite3_vfs* inner = nullptr;

// The default VFS's own file object follows ours in the memory SQLite hands out.
struct File {
  sqlite3_file base;
  bool missing;  // a write-ahead log that does not exist: read as empty
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* self(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

int close(sqlite3_file* file) {
  File* f = self(file);
  return f->missing ? SQLITE_OK : f->real()->pMethods->xClose(f->real());
}

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  File* f = self(file);
  if (f->missing) {
    std::memset(buffer, 0, static_cast<std::size_t>(amount));
    return SQLITE_IOERR_SHORT_READ;
  }
  return f->real()->pMethods->xRead(f->real(), buffer, amount, offset);
}

int write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }

int truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }

int sync(sqlite3_file*, int) { return SQLITE_OK; }  // nothing was written

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = self(file);
  if (f->missing) {
    *size = 0;
    return SQLITE_OK;
  }
  return f->real()->pMethods->xFileSize(f->real(), size);
}

int lock(sqlite3_file*, int) { return SQLITE_OK; }

int unlock(sqlite3_file*, int) { return SQLITE_OK; }

int checkReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

// Some file controls act on the file (a size hint grows it); none is needed to read.
int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }

int sectorSize(sqlite3_file* file) {
  File* f = self(file);
  return f->missing ? 4096 : f->real()->pMethods->xSectorSize(f->real());
}

int deviceCharacteristics(sqlite3_file* file) {
  File* f = self(file);
  return f->missing ? 0 : f->real()->pMethods->xDeviceCharacteristics(f->real());
}

// Version 1: no shared-memory methods, so SQLite never opens the -shm file.
const sqlite3_io_methods methods = {
    .iVersion = 1,
    .xClose = close,
    .xRead = read,
    .xWrite = write,
    .xTruncate = truncate,
    .xSync = sync,
    .xFileSize = fileSize,
    .xLock = lock,
    .xUnlock = unlock,
    .xCheckReservedLock = checkReservedLock,
    .xFileControl = fileControl,
    .xSectorSize = sectorSize,
    .xDeviceCharacteristics = deviceCharacteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = self(file);
  f->base.pMethods = nullptr;
  f->missing = false;
  constexpr int readable = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL;
  if (name == nullptr || (flags & readable) == 0) {
    return SQLITE_CANTOPEN;  // a journal, a temporary file: nothing a read needs
  }
  // Only a regular file: opening a FIFO under the name would block the reader.
  struct stat info {};
  if (::stat(name, &info) == 0 && !S_ISREG(info.st_mode)) {
    return SQLITE_CANTOPEN;
  }
  // The log is handed to the default VFS as a database file too: it gives a
  // log its database's owner, and that fchown, when run as root, changes the
  // live file's inode even though the owner stays the same.
  const int readOnly = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                  SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_WAL)) |
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB;
  int opened = 0;
  const int result = inner->xOpen(inner, name, f->real(), readOnly, &opened);
  if (result != SQLITE_OK) {
    if (f->real()->pMethods != nullptr) {
      f->real()->pMethods->xClose(f->real());
    }
    int exists = 1;
    if ((flags & SQLITE_OPEN_WAL) == 0 ||
        inner->xAccess(inner, name, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || exists) {
      return result;
    }
    f->missing = true;
  }
  if (outFlags != nullptr) {
    *outFlags = (flags & readable) | SQLITE_OPEN_READONLY;
  }
  f->base.pMethods = &methods;
  return SQLITE_OK;
}

// Closing the last connection, or a database file that reads as empty, makes
// SQLite delete the log: never here.
int remove(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

sqlite3_vfs vfs;

}  // namespace

const char* readOnlyInPlace() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    inner = sqlite3_vfs_find(nullptr);
    if (inner == nullptr) {
      return;
    }
    // Version 1 of the VFS: names, access checks, randomness and time come
    // from the default one.
    vfs = *inner;
    vfs.iVersion = 1;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + inner->szOsFile;
    vfs.pNext = nullptr;
    vfs.zName = vfsName;
    vfs.pAppData = nullptr;
    vfs.xOpen = open;
    vfs.xDelete = remove;
    registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  });
  return registered ? vfsName : nullptr;
}

}  // namespace vumo::sqlite
