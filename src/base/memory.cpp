/*
 * Takes and releases blocks of the process heap. Ordinary requests get a second attempt after
 * compaction, while work blocks make just one. Both kinds pass the test hook first, so simulated
 * refusals take the same way as real ones.
 */
#include "memory.h"

#include <windows.h>

long heapRequestsBeforeFailure = -1;
long heapFailuresToCome = -1;
unsigned long heapRequestsRefused = 0;

namespace {

bool hookRefuses() {
  if (heapRequestsBeforeFailure < 0) return false;
  if (heapRequestsBeforeFailure > 0) {
    --heapRequestsBeforeFailure;
    return false;
  }
  // With 2 requests before failure and 1 failure to come, the first two pass, the third is
  // refused, and the fourth lands here, switches the hook off and passes.
  if (heapFailuresToCome == 0) {
    heapRequestsBeforeFailure = -1;
    heapFailuresToCome = -1;
    return false;
  }
  if (heapFailuresToCome > 0) --heapFailuresToCome;
  return true;
}

// One request: a new block when *block is null, otherwise a resize of it.
void* request(size_t size, DWORD flags, void* old) {
  if (hookRefuses()) {
    ++heapRequestsRefused;
    return NULL;
  }
  // HeapAlloc of 0 bytes gives a valid unique block, which is what callers expect.
  void* p = old ? HeapReAlloc(GetProcessHeap(), flags, old, size)
                : HeapAlloc(GetProcessHeap(), flags, size);
  if (!p) ++heapRequestsRefused;
  return p;
}

void* requestWithRetry(size_t size, DWORD flags, void* old) {
  void* p = request(size, flags, old);
  if (p) return p;
  compactHeap();
  return request(size, flags, old);
}

}  // namespace

void compactHeap() {
  HeapCompact(GetProcessHeap(), 0);
}

int allocateBlock(size_t size, void** block) {
  *block = requestWithRetry(size, 0, NULL);
  return *block != NULL;
}

int allocateZeroedBlock(size_t size, void** block) {
  *block = requestWithRetry(size, HEAP_ZERO_MEMORY, NULL);
  return *block != NULL;
}

int allocateWorkBlock(size_t size, void** block) {
  *block = request(size, HEAP_ZERO_MEMORY, NULL);
  return *block != NULL;
}

int resizeBlock(size_t size, void** block) {
  if (!*block) return allocateBlock(size, block);
  // The result stays in a local until it is known: a failed HeapReAlloc leaves the old block
  // valid, and *block must still point to it.
  void* p = requestWithRetry(size, 0, *block);
  if (!p) return 0;
  *block = p;
  return 1;
}

void releaseBlock(void** block) {
  if (!*block) return;
  HeapFree(GetProcessHeap(), 0, *block);
  *block = NULL;
}
