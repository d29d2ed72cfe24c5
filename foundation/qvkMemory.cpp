#include "qvkMemory.h"

#include <malloc.h>

// gperftools' own call, present only when the program is linked with its allocator.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));
extern "C" void MallocExtension_MarkThreadTemporarilyIdle(void) __attribute__((weak));

void qvkReleaseFreeMemory() {
  if (MallocExtension_ReleaseFreeMemory) {
    if (MallocExtension_MarkThreadTemporarilyIdle) MallocExtension_MarkThreadTemporarilyIdle();
    MallocExtension_ReleaseFreeMemory();
  }
  else
    malloc_trim(0);
}

bool TqvkMemoryRoom::Take(qint64 aBytes, qint64 aHeld, qint64 aAlways) {
  if (aBytes <= 0) return true;
  const qint64 max = FMax.load();
  for (qint64 now = FInUse.load();;) {
    if (max > 0 && aBytes > aAlways && now - aHeld > 0 && now + aBytes > max) return false;
    if (FInUse.compare_exchange_weak(now, now + aBytes)) {
      for (qint64 peak = FPeak.load(); now + aBytes > peak && !FPeak.compare_exchange_weak(peak, now + aBytes);) {
      }
      return true;
    }
  }
}

void TqvkMemoryRoom::Give(qint64 aBytes) {
  if (aBytes <= 0) return;
  // The last of the holders of a peak is done: what they took goes back to the system, not only
  // to the allocator.
  if (FInUse.fetch_sub(aBytes) == aBytes && FPeak.load() >= cReleaseAfter && FPeak.exchange(0) >= cReleaseAfter)
    qvkReleaseFreeMemory();
}
