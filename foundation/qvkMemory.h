#pragma once
// Memory the allocator keeps after a peak: freed blocks stay with the allocator for reuse, and a
// server that once held a few hundred megabytes for large requests would keep them for good.
// Given back to the system here, from whichever allocator the program runs with (the server
// program links gperftools' thread-caching allocator ahead of the C library; others use glibc's).
//
// The release walks the allocator's free pages under its lock: call it after a peak, not on every
// request.
#include <QtGlobal>

#include <atomic>

void qvkReleaseFreeMemory();

// Bytes that the requests under way hold together for one purpose (their bodies, their heads,
// their answers), against a bound. A holder takes room before it holds more and gives all of it
// back when it is done; once the last holder of a peak of cReleaseAfter bytes or more is done, the
// memory is given back to the system (qvkReleaseFreeMemory). Lock-free; any thread.
class TqvkMemoryRoom {
public:
  static constexpr qint64 cReleaseAfter = 8 * 1024 * 1024;

  // 0: no bound.
  void SetMax(qint64 aMax) { FMax = aMax; }
  qint64 Max() const { return FMax.load(); }
  qint64 InUse() const { return FInUse.load(); }

  // Counts aBytes more for a holder that holds aHeld already; false (nothing counted) when they
  // would take the room beyond its bound. aBytes of aAlways or less are always taken, and so is
  // room that finds nothing of anyone else's under way: the bound never keeps one holder out for
  // good.
  bool Take(qint64 aBytes, qint64 aHeld = 0, qint64 aAlways = 0);
  // Gives aBytes back.
  void Give(qint64 aBytes);
  // Whether a holder that holds nothing yet would find room now (below the bound, or nothing held).
  bool HasRoom() const {
    const qint64 max = FMax.load(), now = FInUse.load();
    return max <= 0 || now <= 0 || now < max;
  }

private:
  std::atomic<qint64> FMax{0};
  std::atomic<qint64> FInUse{0};
  // The most held at once since memory was last given back.
  std::atomic<qint64> FPeak{0};
};
