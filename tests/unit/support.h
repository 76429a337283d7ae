// Shared pieces of the unit tests: a fresh temporary folder per test and a RunState
// prepared the way the program's start-up leaves it.
#ifndef DRAVELIX_TESTS_SUPPORT_H
#define DRAVELIX_TESTS_SUPPORT_H

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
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

// True when Wine can open windows: it needs an X display for that.
bool haveDisplay();

// Answers the message boxes (dialogs of class "#32770") of one process with `answer`
// from a thread of its own, and records what each showed. A box waits for an answer,
// so a test that can raise one keeps a watcher running until the box's owner is done.
class BoxWatcher {
 public:
  struct Box {
    std::string caption;
    std::string text;
  };
  explicit BoxWatcher(DWORD processId, int answer = IDOK);
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;
  // Stops watching; boxes that open later stay unanswered.
  void stop();
  std::vector<Box> boxes();

 private:
  static BOOL CALLBACK visitWindow(HWND window, LPARAM self);
  void answerBox(HWND box);

  DWORD processId_;
  int answer_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::set<HWND> answered_;
  std::thread thread_;
};

// A program started as a process of its own, ended when the test is done with it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Starts `program` with the command-line tail after its quoted name.
  bool start(const std::string& program, const std::string& tail);
  DWORD id() const { return info_.dwProcessId; }
  // Waits at most timeoutMs for the end. A program still running then is terminated
  // and false is returned; otherwise *exitCode is the process's exit code.
  bool wait(DWORD timeoutMs, DWORD* exitCode);

 private:
  PROCESS_INFORMATION info_ = {};
};

#endif
