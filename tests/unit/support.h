// Shared pieces of the unit tests: the harness (tests/support), and what reaches into the
// program's own state: a RunState prepared the way the program's start-up leaves it, the
// program's test hooks, and data streams loaded by the program's loader.
#ifndef DRAVELIX_TESTS_SUPPORT_H
#define DRAVELIX_TESTS_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/message_table.h"
#include "support/processes.h"
#include "support/records.h"
#include "support/registry.h"
#include "uninstpack.h"

// Clears RunState and allocates the three path buffers, as start-up leaves them, or none
// for a test that runs start-up itself; the destructor releases whatever the run holds
// then (the data, the buffers, what start-up and the dialogs acquired) and clears the
// state, so each test starts as a fresh process would, whatever assertion ended the last.
class RunStateScope {
 public:
  enum Start { STARTED, BEFORE_STARTUP };
  explicit RunStateScope(Start start = STARTED);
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

// Makes getSpecialFolder fail for the CSIDLs of `mask` (bit n: CSIDL n) for the length of
// a scope, through the program's test hook.
class RefusedSpecialFolders {
 public:
  explicit RefusedSpecialFolders(uint64_t mask);
  ~RefusedSpecialFolders();
  RefusedSpecialFolders(const RefusedSpecialFolders&) = delete;
  RefusedSpecialFolders& operator=(const RefusedSpecialFolders&) = delete;
};

// The program's action log, open at a file of `folder` for the length of a scope (the
// state's log fields are the program's own, so a RunStateScope must outlive it).
class ActionLogScope {
 public:
  explicit ActionLogScope(const TempFolder& folder, const std::string& name = "actions.log");
  ~ActionLogScope();
  ActionLogScope(const ActionLogScope&) = delete;
  ActionLogScope& operator=(const ActionLogScope&) = delete;
  bool opened() const { return opened_; }
  // Closes the log and gives its lines, without their line ends.
  std::vector<std::string> lines();

 private:
  std::string path_;
  bool opened_;
};

// Busy blocks of the process heap, the heap the program's blocks come from.
size_t busyHeapBlocks();

// Writes the stream into a file of the folder behind `prefix` filler bytes and loads it
// with readUninstallData at that offset. Returns the loader's code.
int loadStream(const TempFolder& folder, const std::vector<uint8_t>& stream, size_t prefix = 16);

// A message-only window standing in for the progress bar: it records each position it is
// sent, then calls `onPosition` when set, so that a test can act between two reports.
class PositionRecorder {
 public:
  PositionRecorder();
  ~PositionRecorder();
  PositionRecorder(const PositionRecorder&) = delete;
  PositionRecorder& operator=(const PositionRecorder&) = delete;
  HWND window() const { return window_; }

  std::vector<WPARAM> positions;
  std::function<void()> onPosition;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_ = NULL;
};

#endif
