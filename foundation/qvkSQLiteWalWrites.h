#pragma once

// The file layer under this process's databases: the default one of the system, except that the
// writes SQLite makes to a write-ahead journal one after the other (each frame as a 24-byte header
// and then its page) reach the file as one write per run instead of two per page.
//
// A run of writes that follow each other in the journal is held in memory and written out
// - as soon as it holds the whole of a commit frame: the commit is written before SQLite makes it
//   visible to readers (which happens after its last write), and a failed write fails the commit;
// - before any other operation on the journal (read, sync, size, truncate, lock, close) and before
//   a write somewhere else in it.
// Nothing else changes: the files are those of the system's layer, byte for byte. A database
// file opened for writing is this process's own (qvkSQLiteDbFile.h): the same bytes and locks,
// without the system layer's list of every open database.

struct sqlite3_vfs;

namespace qvksqlite {

// Registers the layer as the process's default; once, before the first connection. False when it
// could not be registered (the system's layer stays the default).
bool InstallWalWriteBatching();

// Writes that reached journal files through the layer, and the pieces SQLite handed it (tests and
// benchmarks compare the two); the disk flushes SQLite asked of journal files.
struct TWalWriteCounts {
  long long Pieces = 0;
  long long Writes = 0;
  long long Syncs = 0;
};
TWalWriteCounts WalWriteCounts();

// Tests: the next aCount runs find no buffer to be held in (as when memory runs out).
void FailRunBuffersForTests(int aCount);

} // namespace qvksqlite
