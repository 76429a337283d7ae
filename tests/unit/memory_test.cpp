// The program's heap blocks: a refused request is retried once after the heap is
// compacted, and a refused resize keeps the block it had.
#include <gtest/gtest.h>

#include "base/memory.h"
#include "base/bounded_text.h"
#include "support.h"

namespace {

TEST(Memory, RetriesOnceAfterCompactingTheHeap) {
  struct Row {
    const char* note;
    long failures;
    int expected;
    unsigned long refused;
  };
  const Row rows[] = {
      {"first request refused, retry succeeds", 1, 1, 1},
      {"both requests refused", 2, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    heapRequestsRefused = 0;
    void* block = reinterpret_cast<void*>(1);
    {
      HeapFailureScope failing(0, row.failures);
      EXPECT_EQ(row.expected, allocateZeroedBlock(64, &block));
    }
    EXPECT_EQ(row.expected == 1, block != nullptr);
    EXPECT_EQ(row.refused, heapRequestsRefused);
    releaseBlock(&block);
    EXPECT_EQ(nullptr, block);
  }
}

TEST(Memory, FailedResizeKeepsTheOldBlock) {
  char* block = nullptr;
  ASSERT_EQ(1, allocateBlock(16, &block));
  copyText(block, 16, "kept");
  char* before = block;
  {
    HeapFailureScope failing(0, 2);
    EXPECT_EQ(0, resizeBlock(1 << 20, &block));
  }
  EXPECT_EQ(before, block);
  EXPECT_STREQ("kept", block);
  releaseBlock(&block);
}

}  // namespace
