// The benchmarks' clock: seconds from the performance counter.
#ifndef DRAVELIX_BENCH_CLOCK_H
#define DRAVELIX_BENCH_CLOCK_H

#include <windows.h>

inline double now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

#endif
