#pragma once

// The CPU this process has used so far (every thread, user and system), in milliseconds.
#include <time.h>

inline double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
