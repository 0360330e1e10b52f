#pragma once

namespace vumo::sqlite {

// The name of an SQLite VFS that reads a database where it lies and can
// change nothing there: the database and its write-ahead log are opened
// read-only, no other file is opened or created (no -shm, no journal),
// deletes are refused, and no lock is taken, so the owner of the files never
// waits for us. Without the shared-memory index the log is read whole into
// this connection's memory, which SQLite allows only in exclusive locking
// mode: run "PRAGMA locking_mode=EXCLUSIVE" before the first read. A missing
// log reads as an empty one. Registered on first use; absent if SQLite
// refused it.
const char* readOnlyInPlace();

}  // namespace vumo::sqlite
