#pragma once

// A database file of this process's own: the system layer's file, without its list of every
// open database.
//
// The system's layer keeps one list of all the database files the process has open, walked
// under one process-wide lock on every open (it has to: a classic POSIX lock belongs to the
// process, and closing any descriptor of a file drops all of them, so it shares one lock state
// per file between connections). With thousands of terminal databases open, each open costs
// milliseconds and all opens queue on that lock. Locks here are open-file-description locks
// (Linux 3.15 on): each connection's are its own, closing one descriptor drops only its own, and
// they conflict with every other connection's, this process's or another's, classic or not, on
// the same bytes the system's layer uses. So nothing needs the shared list, an open costs the
// same however many are open, and other programs reading the same files (the sqlite3 tool, a
// test) lock against this one exactly as against any other SQLite program.
//
// One thing more than the system's layer: a fault in the mapped index (its file cut short or made
// unwritable under the connection) breaks that connection's index instead of ending the process
// (qvkSQLiteDbFile.cpp, "Faults in a mapped index").
//
// What is the same as the system's layer: the file's bytes, the lock bytes of the file and of its
// shared index ("-shm", mapped in 32 KB regions), the index reset by the first connection to open
// it, fsync for a full sync and fdatasync for a data-only one, a sector of 4 KB with safe
// overwrite of its neighbours. Not offered: memory-mapped reads of the file (SQLite reads through
// xRead), which the system's layer has off by default too.

struct sqlite3_file;
struct sqlite3_vfs;

namespace qvksqlite {

// Whether the kernel has open-file-description locks (asked once).
bool OwnDatabaseFilesAvailable();

// The room a database file takes in the block SQLite gives.
int OwnDatabaseFileSize();

// Opens aName as a main database file for reading and writing into f (whose room is at least
// OwnDatabaseFileSize()); the flags and result as the layer's xOpen.
int OpenOwnDatabaseFile(const char *aName, sqlite3_file *f, int aFlags, int *vOutFlags);

// The file control (sqlite3_file_control on "main", an int argument) that tells whether the
// connection's shared index broke under it: its file was cut short or refused a write through the
// mapping (a fault the process took instead of ending). Such a connection reads and writes nothing
// more; closed and opened again it starts the index anew from the journal. 0 from other files.
constexpr int KIndexBrokenFileControl = 0x71766b01;

// Faults in mapped indexes taken so far by this process (tests).
long long IndexFaultsTaken();

} // namespace qvksqlite
