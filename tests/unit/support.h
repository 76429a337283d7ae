// Shared pieces of the unit tests: a fresh temporary folder per test and a RunState
// prepared the way the program's start-up leaves it.
#ifndef DRAVELIX_TESTS_SUPPORT_H
#define DRAVELIX_TESTS_SUPPORT_H

#include <windows.h>

#include <string>
#include <vector>

#include "uninstpack.h"

// A new folder under the platform's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder's path without a trailing backslash.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void removeTree(const std::string& path);

// Allocates the three path buffers and clears the rest of RunState; the destructor frees
// the data and the buffers, so each test starts as a fresh process would.
class RunStateScope {
 public:
  RunStateScope();
  ~RunStateScope();
  RunStateScope(const RunStateScope&) = delete;
  RunStateScope& operator=(const RunStateScope&) = delete;
};

// Makes heap requests fail for the length of a scope: `before` requests still succeed,
// then `failures` fail (-1: every further one). The hook is off again afterwards.
class HeapFailureScope {
 public:
  explicit HeapFailureScope(long before, long failures = -1);
  ~HeapFailureScope();
  HeapFailureScope(const HeapFailureScope&) = delete;
  HeapFailureScope& operator=(const HeapFailureScope&) = delete;
};

// Busy blocks of the process heap, the heap the program's blocks come from.
size_t busyHeapBlocks();

// Writes the stream into a file of the folder behind `prefix` filler bytes and loads it
// with readUninstallData at that offset. Returns the loader's code.
int loadStream(const TempFolder& folder, const std::vector<uint8_t>& stream, size_t prefix = 16);

#endif
