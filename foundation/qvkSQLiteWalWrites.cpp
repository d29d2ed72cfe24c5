#include "qvkSQLiteWalWrites.h"

#include <sqlite3.h>

#include <algorithm>

#include "qvkSQLiteDbFile.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace qvksqlite {
namespace {

constexpr sqlite3_int64 KWalHeaderSize = 32;
constexpr sqlite3_int64 KFrameHeaderSize = 24;
// The most a run holds: a large batch is not held in memory twice, and the system's layer takes
// at most 128 KB in one write.
constexpr size_t KMostHeld = 64 * 1024;
// Buffers given back keep their room up to this size; a larger one is freed.
constexpr size_t KKeptRoom = 256 * 1024;
constexpr size_t KKeptBuffers = 32;

std::atomic<long long> gPieces{0};
std::atomic<long long> gWrites{0};
std::atomic<long long> gSyncs{0};

// Buffers for the runs being held: a journal holds one only from the first write of a run to its
// write-out, so a few serve every database of the process. The list lives as long as the process
// (never destroyed): a database still writing while the statics go finds it, and what it holds
// is not lost track of.
std::mutex gPoolLock;
std::vector<std::vector<char> *> &gPool = *new std::vector<std::vector<char> *>();

std::atomic<int> gFailBuffers{0};

std::vector<char> *TakeBuffer() {
  for (int n = gFailBuffers.load(); n > 0;)
    if (gFailBuffers.compare_exchange_weak(n, n - 1)) return nullptr;
  {
    std::lock_guard<std::mutex> g(gPoolLock);
    if (!gPool.empty()) {
      std::vector<char> *b = gPool.back();
      gPool.pop_back();
      return b;
    }
  }
  return new (std::nothrow) std::vector<char>();
}

void GiveBack(std::vector<char> *aBuffer) {
  if (!aBuffer) return;
  aBuffer->clear();
  if (aBuffer->capacity() <= KKeptRoom) {
    std::lock_guard<std::mutex> g(gPoolLock);
    if (gPool.size() < KKeptBuffers) {
      gPool.push_back(aBuffer);
      return;
    }
  }
  delete aBuffer;
}

std::uint32_t BigEndian32(const unsigned char *p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

sqlite3_vfs *gReal = nullptr;

// A journal file: ours in front, the system layer's file right behind it in the same block.
struct TJournal {
  sqlite3_file Base;
  sqlite3_file *Real;
  std::vector<char> *Held;     // the run being held, or null
  sqlite3_int64 HeldAt;        // where it starts in the file
  sqlite3_int64 CommitEnd;     // where the commit frame being written ends; -1: none
  sqlite3_int64 PageSize;      // the journal's page size; 0: not known yet
  bool PassThrough;            // the geometry could not be learnt: every write goes out at once
};

constexpr size_t KHeadRoom = (sizeof(TJournal) + 15) & ~size_t(15);

TJournal *J(sqlite3_file *f) { return reinterpret_cast<TJournal *>(f); }

int WriteOut(TJournal *j) {
  if (!j->Held) return SQLITE_OK;
  int rc = SQLITE_OK;
  if (!j->Held->empty()) {
    rc = j->Real->pMethods->xWrite(j->Real, j->Held->data(), int(j->Held->size()), j->HeldAt);
    gWrites.fetch_add(1, std::memory_order_relaxed);
  }
  GiveBack(j->Held);
  j->Held = nullptr;
  return rc;
}

// The journal's page size from its header (written by this connection or another one).
bool LearnPageSize(TJournal *j, const unsigned char *aHeader) {
  std::uint32_t size = BigEndian32(aHeader + 8);
  if (size == 1) size = 65536;
  if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return false;
  j->PageSize = size;
  return true;
}

int xClose(sqlite3_file *f) {
  TJournal *j = J(f);
  const int held = WriteOut(j);
  const int rc = j->Real->pMethods ? j->Real->pMethods->xClose(j->Real) : SQLITE_OK;
  return held != SQLITE_OK ? held : rc;
}

int xRead(sqlite3_file *f, void *aBuf, int aAmt, sqlite3_int64 aOfs) {
  TJournal *j = J(f);
  if (const int rc = WriteOut(j); rc != SQLITE_OK) return rc;
  return j->Real->pMethods->xRead(j->Real, aBuf, aAmt, aOfs);
}

// A piece that is not held: the run held goes out first, then the piece on its own.
int WriteAlone(TJournal *j, const void *aBuf, int aAmt, sqlite3_int64 aOfs) {
  if (const int rc = WriteOut(j); rc != SQLITE_OK) return rc;
  gWrites.fetch_add(1, std::memory_order_relaxed);
  if (j->CommitEnd >= 0 && aOfs + aAmt >= j->CommitEnd) j->CommitEnd = -1;
  return j->Real->pMethods->xWrite(j->Real, aBuf, aAmt, aOfs);
}

int xWrite(sqlite3_file *f, const void *aBuf, int aAmt, sqlite3_int64 aOfs) {
  TJournal *j = J(f);
  gPieces.fetch_add(1, std::memory_order_relaxed);
  const auto *bytes = static_cast<const unsigned char *>(aBuf);
  if (aOfs == 0 && aAmt >= KWalHeaderSize && !LearnPageSize(j, bytes)) j->PassThrough = true;
  // A frame header: is it the commit's (its "database size after commit" is not zero)?
  bool commitHeader = false;
  if (!j->PassThrough && aAmt == KFrameHeaderSize && aOfs >= KWalHeaderSize) {
    if (j->PageSize == 0) {
      unsigned char header[KWalHeaderSize];
      if (const int rc = WriteOut(j); rc != SQLITE_OK) return rc;
      if (j->Real->pMethods->xRead(j->Real, header, int(KWalHeaderSize), 0) != SQLITE_OK || !LearnPageSize(j, header))
        j->PassThrough = true;
    }
    if (!j->PassThrough && (aOfs - KWalHeaderSize) % (KFrameHeaderSize + j->PageSize) == 0)
      commitHeader = BigEndian32(bytes + 4) != 0;
  }
  if (j->PassThrough) return WriteAlone(j, aBuf, aAmt, aOfs);
  // Known before the piece is held or not: a commit header that goes out alone still has its page
  // written out as soon as that page is held.
  if (commitHeader) j->CommitEnd = aOfs + KFrameHeaderSize + j->PageSize;
  // Not where the run held ends, or too much with this piece: the run goes out first.
  if (j->Held && (j->HeldAt + sqlite3_int64(j->Held->size()) != aOfs || j->Held->size() + size_t(aAmt) > KMostHeld))
    if (const int rc = WriteOut(j); rc != SQLITE_OK) return rc;
  if (!j->Held) {
    j->Held = TakeBuffer();
    if (!j->Held) return WriteAlone(j, aBuf, aAmt, aOfs); // no memory for a run
    j->HeldAt = aOfs;
  }
  try {
    // Copied as char, the held buffer's own element type: a copy between two element types goes
    // element by element.
    const char *piece = static_cast<const char *>(aBuf);
    j->Held->insert(j->Held->end(), piece, piece + aAmt);
  } catch (const std::bad_alloc &) {
    return WriteAlone(j, aBuf, aAmt, aOfs);
  }
  const sqlite3_int64 end = j->HeldAt + sqlite3_int64(j->Held->size());
  if (j->CommitEnd >= 0 && end >= j->CommitEnd) {
    j->CommitEnd = -1;
    return WriteOut(j);
  }
  return SQLITE_OK;
}

// A method of the system's file, after the run held has gone out (its error, if any, instead).
template <typename... TArgs, typename... TGiven>
int AfterWriteOut(sqlite3_file *f, int (*sqlite3_io_methods::*aMethod)(sqlite3_file *, TArgs...), TGiven... aArgs) {
  TJournal *j = J(f);
  if (const int rc = WriteOut(j); rc != SQLITE_OK) return rc;
  return (j->Real->pMethods->*aMethod)(j->Real, aArgs...);
}

int xTruncate(sqlite3_file *f, sqlite3_int64 aSize) { return AfterWriteOut(f, &sqlite3_io_methods::xTruncate, aSize); }
int xSync(sqlite3_file *f, int aFlags) {
  gSyncs.fetch_add(1, std::memory_order_relaxed);
  return AfterWriteOut(f, &sqlite3_io_methods::xSync, aFlags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *vSize) { return AfterWriteOut(f, &sqlite3_io_methods::xFileSize, vSize); }
int xLock(sqlite3_file *f, int aLevel) { return AfterWriteOut(f, &sqlite3_io_methods::xLock, aLevel); }
int xUnlock(sqlite3_file *f, int aLevel) { return AfterWriteOut(f, &sqlite3_io_methods::xUnlock, aLevel); }
int xFileControl(sqlite3_file *f, int aOp, void *aArg) {
  return AfterWriteOut(f, &sqlite3_io_methods::xFileControl, aOp, aArg);
}
int xCheckReservedLock(sqlite3_file *f, int *vOut) { return J(f)->Real->pMethods->xCheckReservedLock(J(f)->Real, vOut); }
int xSectorSize(sqlite3_file *f) { return J(f)->Real->pMethods->xSectorSize(J(f)->Real); }
int xDeviceCharacteristics(sqlite3_file *f) { return J(f)->Real->pMethods->xDeviceCharacteristics(J(f)->Real); }

// The journal's methods: those of the system's file, with the writes held. SQLite asks a journal
// file for none of the later versions' methods (shared memory and mapping are the database
// file's), so the first version is all it offers.
const sqlite3_io_methods gJournalMethods{1,        xClose,  xRead,  xWrite,
                                         xTruncate, xSync,  xFileSize, xLock,
                                         xUnlock,  xCheckReservedLock, xFileControl, xSectorSize,
                                         xDeviceCharacteristics, nullptr, nullptr, nullptr,
                                         nullptr,  nullptr, nullptr};

// A database opened for writing under its own name is this process's own file (see
// qvkSQLiteDbFile.h); a read-only one, a temporary one and a journal are the system's.
bool OwnDatabaseFile(sqlite3_filename aName, int aFlags) {
  return aName && (aFlags & SQLITE_OPEN_MAIN_DB) && (aFlags & SQLITE_OPEN_READWRITE) &&
         !(aFlags & SQLITE_OPEN_DELETEONCLOSE) && OwnDatabaseFilesAvailable();
}

int xOpen(sqlite3_vfs *, sqlite3_filename aName, sqlite3_file *f, int aFlags, int *vOutFlags) {
  if (OwnDatabaseFile(aName, aFlags)) return OpenOwnDatabaseFile(aName, f, aFlags, vOutFlags);
  // Every other file is the system's own, in the block SQLite gave (it is large enough).
  if (!(aFlags & SQLITE_OPEN_WAL)) return gReal->xOpen(gReal, aName, f, aFlags, vOutFlags);
  TJournal *j = J(f);
  std::memset(j, 0, sizeof(TJournal));
  j->Real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + KHeadRoom);
  j->CommitEnd = -1;
  const int rc = gReal->xOpen(gReal, aName, j->Real, aFlags, vOutFlags);
  if (rc != SQLITE_OK || !j->Real->pMethods) {
    // SQLite calls xClose only when pMethods is set: the system file cleans up after a failure.
    j->Base.pMethods = nullptr;
    return rc;
  }
  j->Base.pMethods = &gJournalMethods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs *, const char *aName, int aSyncDir) { return gReal->xDelete(gReal, aName, aSyncDir); }
int xAccess(sqlite3_vfs *, const char *aName, int aFlags, int *vOut) {
  return gReal->xAccess(gReal, aName, aFlags, vOut);
}
int xFullPathname(sqlite3_vfs *, const char *aName, int aOut, char *vOut) {
  return gReal->xFullPathname(gReal, aName, aOut, vOut);
}
void *xDlOpen(sqlite3_vfs *, const char *aName) { return gReal->xDlOpen(gReal, aName); }
void xDlError(sqlite3_vfs *, int aN, char *vOut) { gReal->xDlError(gReal, aN, vOut); }
void (*xDlSym(sqlite3_vfs *, void *aHandle, const char *aSymbol))(void) {
  return gReal->xDlSym(gReal, aHandle, aSymbol);
}
void xDlClose(sqlite3_vfs *, void *aHandle) { gReal->xDlClose(gReal, aHandle); }
int xRandomness(sqlite3_vfs *, int aN, char *vOut) { return gReal->xRandomness(gReal, aN, vOut); }
int xSleep(sqlite3_vfs *, int aMicroseconds) { return gReal->xSleep(gReal, aMicroseconds); }
int xCurrentTime(sqlite3_vfs *, double *vOut) { return gReal->xCurrentTime(gReal, vOut); }
int xGetLastError(sqlite3_vfs *, int aN, char *vOut) {
  return gReal->xGetLastError ? gReal->xGetLastError(gReal, aN, vOut) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *vOut) {
  if (gReal->iVersion >= 2 && gReal->xCurrentTimeInt64) return gReal->xCurrentTimeInt64(gReal, vOut);
  double now = 0;
  const int rc = gReal->xCurrentTime(gReal, &now);
  *vOut = sqlite3_int64(now * 86400000.0);
  return rc;
}
int xSetSystemCall(sqlite3_vfs *, const char *aName, sqlite3_syscall_ptr aCall) {
  return gReal->iVersion >= 3 && gReal->xSetSystemCall ? gReal->xSetSystemCall(gReal, aName, aCall) : SQLITE_NOTFOUND;
}
sqlite3_syscall_ptr xGetSystemCall(sqlite3_vfs *, const char *aName) {
  return gReal->iVersion >= 3 && gReal->xGetSystemCall ? gReal->xGetSystemCall(gReal, aName) : nullptr;
}
const char *xNextSystemCall(sqlite3_vfs *, const char *aName) {
  return gReal->iVersion >= 3 && gReal->xNextSystemCall ? gReal->xNextSystemCall(gReal, aName) : nullptr;
}

sqlite3_vfs gVfs;
std::once_flag gMade;
bool gReady = false;

void Make() {
  std::call_once(gMade, [] {
    gReal = sqlite3_vfs_find(nullptr);
    if (!gReal) return;
    gVfs = sqlite3_vfs{};
    gVfs.iVersion = 3;
    gVfs.szOsFile = std::max(int(KHeadRoom) + gReal->szOsFile, OwnDatabaseFileSize());
    gVfs.mxPathname = gReal->mxPathname;
    gVfs.zName = "qvk-wal-runs";
    gVfs.xOpen = xOpen;
    gVfs.xDelete = xDelete;
    gVfs.xAccess = xAccess;
    gVfs.xFullPathname = xFullPathname;
    gVfs.xDlOpen = xDlOpen;
    gVfs.xDlError = xDlError;
    gVfs.xDlSym = xDlSym;
    gVfs.xDlClose = xDlClose;
    gVfs.xRandomness = xRandomness;
    gVfs.xSleep = xSleep;
    gVfs.xCurrentTime = xCurrentTime;
    gVfs.xGetLastError = xGetLastError;
    gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    gVfs.xSetSystemCall = xSetSystemCall;
    gVfs.xGetSystemCall = xGetSystemCall;
    gVfs.xNextSystemCall = xNextSystemCall;
    gReady = true;
  });
}

} // namespace

bool InstallWalWriteBatching() {
  Make();
  return gReady && sqlite3_vfs_register(&gVfs, 1) == SQLITE_OK;
}

void FailRunBuffersForTests(int aCount) { gFailBuffers = aCount; }

TWalWriteCounts WalWriteCounts() {
  return TWalWriteCounts{gPieces.load(std::memory_order_relaxed), gWrites.load(std::memory_order_relaxed),
                         gSyncs.load(std::memory_order_relaxed)};
}

} // namespace qvksqlite
