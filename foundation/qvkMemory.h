#pragma once
// Memory the allocator keeps after a peak: freed blocks stay with the allocator for reuse, and a
// server that once held a few hundred megabytes for large requests would keep them for good.
// Given back to the system here, from whichever allocator the program runs with (the server
// program links gperftools' thread-caching allocator ahead of the C library; others use glibc's).
//
// The release walks the allocator's free pages under its lock: call it after a peak, not on every
// request.
void qvkReleaseFreeMemory();
