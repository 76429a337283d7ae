// Heap blocks shared by the loader, the path buffers and the question texts.
// A failed request is repeated exactly once after the heap has been compacted.
#ifndef DRAVELIX_BASE_MEMORY_H
#define DRAVELIX_BASE_MEMORY_H

#include <stddef.h>

// Each gives 1 with *block set, or 0 with *block null.
int allocateBlock(size_t size, void** block);
int allocateZeroedBlock(size_t size, void** block);
// A zeroed working buffer: one request, without the retry after compaction, because a
// working buffer that cannot be had only makes its operation take a simpler road.
int allocateWorkBlock(size_t size, void** block);
// 1 with *block moved to the resized block; 0 with the old block left valid and unchanged.
int resizeBlock(size_t size, void** block);
// Releases *block when it is not null and clears it.
void releaseBlock(void** block);
void compactHeap();

// Typed forms, so that callers keep their own pointer types.
template <typename T>
inline int allocateBlock(size_t size, T** block) {
  void* p = NULL;
  int ok = allocateBlock(size, &p);
  *block = static_cast<T*>(p);
  return ok;
}
template <typename T>
inline int allocateZeroedBlock(size_t size, T** block) {
  void* p = NULL;
  int ok = allocateZeroedBlock(size, &p);
  *block = static_cast<T*>(p);
  return ok;
}
template <typename T>
inline int allocateWorkBlock(size_t size, T** block) {
  void* p = NULL;
  int ok = allocateWorkBlock(size, &p);
  *block = static_cast<T*>(p);
  return ok;
}
template <typename T>
inline int resizeBlock(size_t size, T** block) {
  void* p = *block;
  int ok = resizeBlock(size, &p);
  *block = static_cast<T*>(p);
  return ok;
}
template <typename T>
inline void releaseBlock(T** block) {
  void* p = *block;
  releaseBlock(&p);
  *block = NULL;
}

// Test hook: the number of heap requests that still succeed before requests start to
// fail (-1: none fails), and how many then fail (-1: every further one). Lets tests
// reach the out-of-memory paths and the retry for real.
extern long heapRequestsBeforeFailure;
extern long heapFailuresToCome;
// Counts heap requests that were refused, including the ones the hook refused.
extern unsigned long heapRequestsRefused;

#endif
