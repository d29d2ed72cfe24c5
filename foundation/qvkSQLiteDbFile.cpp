#include "qvkSQLiteDbFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// Older C libraries lack the name; the kernel has had the call since 5.14.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace qvksqlite {
namespace {

// The lock bytes of every SQLite program. In the database file: a byte for a writer waiting for
// the readers to leave, one for the writer, then the readers' range (they lie in a page of the
// file, from 1 GiB on, that SQLite never writes).
constexpr off_t KPendingByte = 0x40000000;
constexpr off_t KReservedByte = KPendingByte + 1;
constexpr off_t KSharedFirst = KPendingByte + 2;
constexpr off_t KSharedSize = 510;
// In the shared index: its lock slots from byte 120, then the byte every connection that has the
// index open holds shared.
constexpr off_t KIndexLockBase = 120;
constexpr off_t KIndexInUseByte = KIndexLockBase + SQLITE_SHM_NLOCK;
// A page of the system's cache: where the file system cannot allocate the index's blocks in one
// call, a byte of every page is written instead (see GrowIndex).
constexpr off_t KIndexPage = 4096;

// A lock the file already holds somewhere else is not an error of the call.
enum TLockResult { lrDone, lrHeld, lrFailed };

TLockResult SetLock(int aFd, short aType, off_t aStart, off_t aLength) {
  struct flock l {};
  l.l_type = aType;
  l.l_whence = SEEK_SET;
  l.l_start = aStart;
  l.l_len = aLength;
  for (;;) {
    if (fcntl(aFd, F_OFD_SETLK, &l) == 0) return lrDone;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? lrHeld : lrFailed;
  }
}

int LockError(TLockResult aResult, int aIOError) { return aResult == lrHeld ? SQLITE_BUSY : aIOError; }

// Descriptors 0 to 2 are left to the standard streams: a stray message written to one of them
// must not land in a database.
int OpenDescriptor(const char *aName, int aFlags, mode_t aMode) {
  int fd;
  do fd = ::open(aName, aFlags | O_CLOEXEC, aMode);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && fd <= 2) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

struct TIndex {
  int Fd = -1;
  int RegionSize = 0;
  std::vector<void *> Regions;
  // A mapped page faulted (the file was cut short or refuses writes), or the file is shorter than
  // what is mapped of it: what the connection reads of the index is no longer the index.
  std::atomic<bool> Broken{false};
};

// ------------------------------------------------------------------------------------------------
// Faults in a mapped index.
//
// SQLite reads and writes the shared index through its mapping, never through a call of ours. When
// the index file is cut short under a connection (by hand, a tool, a full disk's cleanup) or made
// unwritable (an immutable flag), touching a page of it raises SIGBUS, which ends the whole
// process: every terminal of the server for the index of one. The process therefore takes SIGBUS
// itself: a fault inside a region of one of our indexes replaces that region with private zeroed
// memory (the access then goes on) and marks the index broken. From then on the connection does
// nothing through it that could read a wrong page or write one: its index locks and new regions are
// refused, and so are the reads, writes and lock changes of its database file (a write-ahead reader
// with a wrong index would take an old page of the file for the latest). Its owner closes it (the
// journal stays as it was written) and opens it again, which starts the index anew from the
// journal. A fault anywhere else goes to the handler that was there before, and by default ends
// the process as before.
//
// The regions are found from the handler without a lock: slots in chunks that are never freed, a
// slot taken by its owner, its start published last and cleared first.
struct TRegionSlot {
  std::atomic<std::uintptr_t> Start{0};
  std::atomic<std::size_t> Size{0};
  std::atomic<TIndex *> Owner{nullptr};
};
constexpr int KSlotsPerChunk = 1024;
struct TRegionChunk {
  TRegionSlot Slots[KSlotsPerChunk];
  std::atomic<TRegionChunk *> Next{nullptr};
};
TRegionChunk gRegions;
std::mutex gRegionsGrowLock;
struct sigaction gPreviousBus {};
std::atomic<bool> gBusHandled{false};
std::atomic<long long> gIndexFaults{0};

void ToPreviousBusHandler(int aSignal, siginfo_t *aInfo, void *aContext) {
  const struct sigaction &p = gPreviousBus;
  if ((p.sa_flags & SA_SIGINFO) && p.sa_sigaction) {
    p.sa_sigaction(aSignal, aInfo, aContext);
    return;
  }
  if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
    p.sa_handler(aSignal);
    return;
  }
  // The default: the process ends, as it would have without us. A fault repeats when the handler
  // returns; a signal sent by someone is sent again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
  if (aInfo && aInfo->si_code <= 0) ::raise(SIGBUS);
}

void OnBus(int aSignal, siginfo_t *aInfo, void *aContext) {
  const int savedErrno = errno;
  const std::uintptr_t at = aInfo ? reinterpret_cast<std::uintptr_t>(aInfo->si_addr) : 0;
  if (aInfo && aInfo->si_code > 0 && at != 0)
    for (TRegionChunk *c = &gRegions; c; c = c->Next.load(std::memory_order_acquire))
      for (TRegionSlot &slot : c->Slots) {
        const std::uintptr_t start = slot.Start.load(std::memory_order_acquire);
        if (start == 0 || at < start || at - start >= slot.Size.load(std::memory_order_relaxed)) continue;
        TIndex *owner = slot.Owner.load(std::memory_order_acquire);
        // mmap is a plain system call: safe here.
        void *p = ::mmap(reinterpret_cast<void *>(start), slot.Size.load(std::memory_order_relaxed),
                         PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED) break;
        if (owner) owner->Broken.store(true, std::memory_order_release);
        gIndexFaults.fetch_add(1, std::memory_order_relaxed);
        errno = savedErrno;
        return;
      }
  errno = savedErrno;
  ToPreviousBusHandler(aSignal, aInfo, aContext);
}

void HandleIndexFaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction a {};
    a.sa_sigaction = OnBus;
    a.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&a.sa_mask);
    if (::sigaction(SIGBUS, &a, &gPreviousBus) == 0) gBusHandled = true;
  });
}

// Whether a region can be mapped at all: a slot for it (false only when memory runs out).
bool RegisterRegion(TIndex *aIndex, void *aStart, std::size_t aSize) {
  for (TRegionChunk *c = &gRegions;;) {
    for (TRegionSlot &slot : c->Slots) {
      TIndex *none = nullptr;
      if (slot.Start.load(std::memory_order_relaxed) != 0 || slot.Owner.load(std::memory_order_relaxed) != nullptr ||
          !slot.Owner.compare_exchange_strong(none, aIndex))
        continue;
      slot.Size.store(aSize, std::memory_order_relaxed);
      slot.Start.store(reinterpret_cast<std::uintptr_t>(aStart), std::memory_order_release);
      return true;
    }
    TRegionChunk *next = c->Next.load(std::memory_order_acquire);
    if (!next) {
      std::lock_guard<std::mutex> g(gRegionsGrowLock);
      next = c->Next.load(std::memory_order_acquire);
      if (!next) {
        next = new (std::nothrow) TRegionChunk;
        if (!next) return false;
        c->Next.store(next, std::memory_order_release);
      }
    }
    c = next;
  }
}

void UnregisterRegion(void *aStart) {
  const auto start = reinterpret_cast<std::uintptr_t>(aStart);
  for (TRegionChunk *c = &gRegions; c; c = c->Next.load(std::memory_order_acquire))
    for (TRegionSlot &slot : c->Slots)
      if (slot.Start.load(std::memory_order_relaxed) == start) {
        slot.Start.store(0, std::memory_order_release);
        slot.Size.store(0, std::memory_order_relaxed);
        slot.Owner.store(nullptr, std::memory_order_release);
        return;
      }
}

struct TDbFile {
  sqlite3_file Base;
  int Fd;
  int Level;        // SQLITE_LOCK_*
  const char *Name; // SQLite keeps it unchanged until the file is closed
  TIndex *Index;    // the shared index once mapped
};

TDbFile *D(sqlite3_file *f) { return reinterpret_cast<TDbFile *>(f); }

// The connection's index broke: nothing more goes through this file (see "Faults in a mapped
// index").
bool IndexBroken(const TDbFile *d) { return d->Index && d->Index->Broken.load(std::memory_order_acquire); }

int xRead(sqlite3_file *f, void *aBuf, int aAmt, sqlite3_int64 aOfs) {
  if (IndexBroken(D(f))) return SQLITE_IOERR_READ;
  char *p = static_cast<char *>(aBuf);
  int got = 0;
  while (got < aAmt) {
    const ssize_t n = ::pread(D(f)->Fd, p + got, size_t(aAmt - got), off_t(aOfs + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SQLITE_IOERR_READ;
    }
    if (n == 0) break;
    got += int(n);
  }
  if (got < aAmt) {
    // SQLite reads past the end on purpose (a page not yet written) and wants zeros there.
    std::memset(p + got, 0, size_t(aAmt - got));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int xWrite(sqlite3_file *f, const void *aBuf, int aAmt, sqlite3_int64 aOfs) {
  if (IndexBroken(D(f))) return SQLITE_IOERR_WRITE;
  const char *p = static_cast<const char *>(aBuf);
  int done = 0;
  while (done < aAmt) {
    const ssize_t n = ::pwrite(D(f)->Fd, p + done, size_t(aAmt - done), off_t(aOfs + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    if (n == 0) return SQLITE_FULL;
    done += int(n);
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file *f, sqlite3_int64 aSize) {
  if (IndexBroken(D(f))) return SQLITE_IOERR_TRUNCATE;
  int rc;
  do rc = ::ftruncate(D(f)->Fd, off_t(aSize));
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int xSync(sqlite3_file *f, int) {
  // What the system's layer does on Linux for either kind of sync: the data and what is needed to
  // read it back (the size).
  if (IndexBroken(D(f))) return SQLITE_IOERR_FSYNC;
  int rc;
  do rc = ::fdatasync(D(f)->Fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int xFileSize(sqlite3_file *f, sqlite3_int64 *vSize) {
  struct stat st {};
  if (::fstat(D(f)->Fd, &st) != 0) return SQLITE_IOERR_FSTAT;
  *vSize = st.st_size;
  return SQLITE_OK;
}

int xLock(sqlite3_file *f, int aLevel) {
  TDbFile *d = D(f);
  if (d->Level >= aLevel) return SQLITE_OK;
  // No checkpoint of a broken index's journal (on closing, one would be taken without the index's
  // own locks) and no new reader.
  if (IndexBroken(d)) return SQLITE_IOERR_LOCK;
  if (d->Level == SQLITE_LOCK_NONE) {
    // A reader: the pending byte shared for a moment, so that no reader comes in while a writer
    // waits for the others to leave, then the readers' range shared.
    TLockResult r = SetLock(d->Fd, F_RDLCK, KPendingByte, 1);
    if (r != lrDone) return LockError(r, SQLITE_IOERR_LOCK);
    r = SetLock(d->Fd, F_RDLCK, KSharedFirst, KSharedSize);
    const TLockResult released = SetLock(d->Fd, F_UNLCK, KPendingByte, 1);
    if (r != lrDone) return LockError(r, SQLITE_IOERR_LOCK);
    if (released != lrDone) {
      SetLock(d->Fd, F_UNLCK, KSharedFirst, KSharedSize);
      return SQLITE_IOERR_UNLOCK;
    }
    d->Level = SQLITE_LOCK_SHARED;
    if (aLevel == SQLITE_LOCK_SHARED) return SQLITE_OK;
  }
  if (aLevel == SQLITE_LOCK_RESERVED) {
    const TLockResult r = SetLock(d->Fd, F_WRLCK, KReservedByte, 1);
    if (r != lrDone) return LockError(r, SQLITE_IOERR_LOCK);
    d->Level = SQLITE_LOCK_RESERVED;
    return SQLITE_OK;
  }
  // Exclusive (SQLite asks for pending only of itself): the pending byte keeps new readers out,
  // then the readers' range once the last one has left. Without the range the file stays pending
  // and SQLite asks again.
  if (d->Level < SQLITE_LOCK_PENDING) {
    const TLockResult r = SetLock(d->Fd, F_WRLCK, KPendingByte, 1);
    if (r != lrDone) return LockError(r, SQLITE_IOERR_LOCK);
    d->Level = SQLITE_LOCK_PENDING;
  }
  const TLockResult r = SetLock(d->Fd, F_WRLCK, KSharedFirst, KSharedSize);
  if (r != lrDone) return LockError(r, SQLITE_IOERR_LOCK);
  d->Level = SQLITE_LOCK_EXCLUSIVE;
  return SQLITE_OK;
}

int xUnlock(sqlite3_file *f, int aLevel) {
  TDbFile *d = D(f);
  if (d->Level <= aLevel) return SQLITE_OK;
  if (aLevel == SQLITE_LOCK_SHARED) {
    if (d->Level == SQLITE_LOCK_EXCLUSIVE && SetLock(d->Fd, F_RDLCK, KSharedFirst, KSharedSize) != lrDone)
      return SQLITE_IOERR_RDLOCK;
    if (SetLock(d->Fd, F_UNLCK, KPendingByte, 2) != lrDone) return SQLITE_IOERR_UNLOCK;
    d->Level = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (SetLock(d->Fd, F_UNLCK, KPendingByte, 2 + KSharedSize) != lrDone) return SQLITE_IOERR_UNLOCK;
  d->Level = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

int xCheckReservedLock(sqlite3_file *f, int *vOut) {
  TDbFile *d = D(f);
  if (d->Level >= SQLITE_LOCK_RESERVED) {
    *vOut = 1;
    return SQLITE_OK;
  }
  // Only another connection's lock is reported: this one's never conflicts with itself.
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = KReservedByte;
  l.l_len = 1;
  if (fcntl(d->Fd, F_OFD_GETLK, &l) != 0) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  *vOut = l.l_type != F_UNLCK;
  return SQLITE_OK;
}

int xFileControl(sqlite3_file *f, int aOp, void *aArg) {
  TDbFile *d = D(f);
  switch (aOp) {
  case KIndexBrokenFileControl:
    *static_cast<int *>(aArg) = IndexBroken(d);
    return SQLITE_OK;
  case SQLITE_FCNTL_LOCKSTATE:
    *static_cast<int *>(aArg) = d->Level;
    return SQLITE_OK;
  case SQLITE_FCNTL_HAS_MOVED: {
    // Deleted or replaced under the open connection: SQLite then refuses to write into it.
    struct stat open {}, named {};
    if (::fstat(d->Fd, &open) != 0) return SQLITE_IOERR_FSTAT;
    *static_cast<int *>(aArg) = open.st_nlink == 0 || ::stat(d->Name, &named) != 0 || named.st_ino != open.st_ino ||
                                named.st_dev != open.st_dev;
    return SQLITE_OK;
  }
  default:
    return SQLITE_NOTFOUND;
  }
}

int xSectorSize(sqlite3_file *) { return 4096; }
int xDeviceCharacteristics(sqlite3_file *) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

int OpenIndex(TDbFile *d, int aRegionSize) {
  HandleIndexFaults();
  struct stat st {};
  const mode_t mode = ::fstat(d->Fd, &st) == 0 ? (st.st_mode & 0777) : 0644;
  const std::string name = std::string(d->Name) + "-shm";
  const int fd = OpenDescriptor(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0) return SQLITE_CANTOPEN;
  // The first connection to open the index (no one holds its in-use byte) starts it afresh: what
  // an earlier connection left in it may not match the journal any more.
  const TLockResult first = SetLock(fd, F_WRLCK, KIndexInUseByte, 1);
  if (first == lrFailed || (first == lrDone && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return SQLITE_IOERR_SHMOPEN;
  }
  const TLockResult shared = SetLock(fd, F_RDLCK, KIndexInUseByte, 1);
  if (shared != lrDone) {
    ::close(fd);
    return LockError(shared, SQLITE_IOERR_SHMOPEN);
  }
  TIndex *index = new (std::nothrow) TIndex;
  if (!index) {
    ::close(fd);
    return SQLITE_NOMEM;
  }
  index->Fd = fd;
  index->RegionSize = aRegionSize;
  d->Index = index;
  return SQLITE_OK;
}

// The index's blocks from aFrom to aTo, so that a full disk shows as an error here rather than as
// a fault when a mapped page is first touched: in one call where the file system can, else a byte
// written at the end of every page.
int GrowIndex(int aFd, off_t aFrom, off_t aTo) {
  int rc;
  do rc = ::fallocate(aFd, 0, aFrom, aTo - aFrom);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return SQLITE_OK;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return SQLITE_IOERR_SHMSIZE;
  for (off_t page = aFrom / KIndexPage; page < aTo / KIndexPage; ++page) {
    ssize_t n;
    do n = ::pwrite(aFd, "", 1, page * KIndexPage + KIndexPage - 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return SQLITE_IOERR_SHMSIZE;
  }
  return SQLITE_OK;
}

int xShmMap(sqlite3_file *f, int aRegion, int aRegionSize, int aExtend, void volatile **vOut) {
  TDbFile *d = D(f);
  *vOut = nullptr;
  if (!d->Index) {
    if (const int rc = OpenIndex(d, aRegionSize); rc != SQLITE_OK) return rc;
  }
  TIndex *index = d->Index;
  if (index->RegionSize != aRegionSize || index->Broken.load()) return SQLITE_IOERR_SHMMAP;
  if (int(index->Regions.size()) <= aRegion) {
    const off_t needed = off_t(aRegion + 1) * aRegionSize;
    struct stat st {};
    if (::fstat(index->Fd, &st) != 0) return SQLITE_IOERR_SHMSIZE;
    // Shorter than what is mapped of it: cut short under us. Grown again, its first regions would
    // read as zeros where the index was.
    if (st.st_size < off_t(index->Regions.size()) * aRegionSize) {
      index->Broken = true;
      return SQLITE_IOERR_SHMSIZE;
    }
    if (st.st_size < needed) {
      // Not there yet and not to be made: the reader sees an empty index.
      if (!aExtend) return SQLITE_OK;
      if (const int rc = GrowIndex(index->Fd, st.st_size, needed); rc != SQLITE_OK) return rc;
    }
    while (int(index->Regions.size()) <= aRegion) {
      void *p = ::mmap(nullptr, size_t(aRegionSize), PROT_READ | PROT_WRITE, MAP_SHARED, index->Fd,
                       off_t(index->Regions.size()) * aRegionSize);
      if (p == MAP_FAILED) return SQLITE_IOERR_SHMMAP;
      // SQLite writes a region all over as soon as it starts using it (a hash block is cleared
      // whole): mapped writable in one call rather than a fault per page. A kernel without the
      // call leaves the pages to fault in as they are used.
      ::madvise(p, size_t(aRegionSize), MADV_POPULATE_WRITE);
      if (!RegisterRegion(index, p, size_t(aRegionSize))) {
        ::munmap(p, size_t(aRegionSize));
        return SQLITE_NOMEM;
      }
      try {
        index->Regions.push_back(p);
      } catch (const std::bad_alloc &) {
        UnregisterRegion(p);
        ::munmap(p, size_t(aRegionSize));
        return SQLITE_NOMEM;
      }
    }
  }
  *vOut = index->Regions[size_t(aRegion)];
  return SQLITE_OK;
}

int xShmLock(sqlite3_file *f, int aOffset, int aCount, int aFlags) {
  TDbFile *d = D(f);
  if (!d->Index || aOffset < 0 || aCount < 1 || aOffset + aCount > SQLITE_SHM_NLOCK) return SQLITE_IOERR_SHMLOCK;
  short type = F_UNLCK;
  if (aFlags & SQLITE_SHM_LOCK) type = (aFlags & SQLITE_SHM_EXCLUSIVE) ? F_WRLCK : F_RDLCK;
  // A broken index gives no new lock (every read or write of the journal begins with one); what it
  // holds it still lets go.
  if (type != F_UNLCK && d->Index->Broken.load()) return SQLITE_IOERR_SHMLOCK;
  const TLockResult r = SetLock(d->Index->Fd, type, KIndexLockBase + aOffset, aCount);
  return r == lrDone ? SQLITE_OK : LockError(r, SQLITE_IOERR_SHMLOCK);
}

void xShmBarrier(sqlite3_file *) { std::atomic_thread_fence(std::memory_order_seq_cst); }

int xShmUnmap(sqlite3_file *f, int aDelete) {
  TDbFile *d = D(f);
  TIndex *index = d->Index;
  if (!index) return SQLITE_OK;
  // SQLite asks for the deletion only while it holds the database exclusively: no other
  // connection has the index open. It goes before the close that lets go of this one's locks.
  if (aDelete && !index->Broken.load()) ::unlink((std::string(d->Name) + "-shm").c_str());
  for (void *p : index->Regions) {
    UnregisterRegion(p);
    ::munmap(p, size_t(index->RegionSize));
  }
  ::close(index->Fd);
  delete index;
  d->Index = nullptr;
  return SQLITE_OK;
}

int xClose(sqlite3_file *f) {
  TDbFile *d = D(f);
  xShmUnmap(f, 0);
  // Closing the descriptor lets go of this connection's locks, and only of them.
  if (d->Fd >= 0) ::close(d->Fd);
  d->Fd = -1;
  d->Level = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

const sqlite3_io_methods gMethods{2,         xClose,         xRead,         xWrite,     xTruncate,
                                  xSync,     xFileSize,      xLock,         xUnlock,    xCheckReservedLock,
                                  xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                  xShmBarrier, xShmUnmap,    nullptr,       nullptr};

} // namespace

bool OwnDatabaseFilesAvailable() {
  static const bool available = [] {
    const int fd = ::memfd_create("qvk-lock-probe", MFD_CLOEXEC);
    if (fd < 0) return false;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    const bool ok = fcntl(fd, F_OFD_SETLK, &l) == 0;
    ::close(fd);
    return ok;
  }();
  return available;
}

int OwnDatabaseFileSize() { return int(sizeof(TDbFile)); }

long long IndexFaultsTaken() { return gIndexFaults.load(); }

int OpenOwnDatabaseFile(const char *aName, sqlite3_file *f, int aFlags, int *vOutFlags) {
  TDbFile *d = D(f);
  std::memset(d, 0, sizeof(TDbFile));
  d->Fd = -1;
  int flags = O_RDWR;
  if (aFlags & SQLITE_OPEN_CREATE) flags |= O_CREAT;
  if (aFlags & SQLITE_OPEN_EXCLUSIVE) flags |= O_EXCL;
  if (aFlags & SQLITE_OPEN_NOFOLLOW) flags |= O_NOFOLLOW;
  const int fd = OpenDescriptor(aName, flags, 0644);
  // SQLite calls xClose only when pMethods is set: nothing is left open after a failure.
  if (fd < 0) return SQLITE_CANTOPEN;
  d->Fd = fd;
  d->Name = aName;
  d->Base.pMethods = &gMethods;
  if (vOutFlags) *vOutFlags = aFlags;
  return SQLITE_OK;
}

} // namespace qvksqlite
