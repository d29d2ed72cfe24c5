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
