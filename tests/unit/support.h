// Shared pieces of the unit tests: a fresh temporary folder per test and a RunState
// prepared the way the program's start-up leaves it.
#ifndef DRAVELIX_TESTS_SUPPORT_H
#define DRAVELIX_TESTS_SUPPORT_H

#include <windows.h>

#include <functional>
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
// The whole file as text; "" when it cannot be read.
std::string readText(const std::string& path);
// The process's current folder; "" when the platform cannot give it whole.
std::string currentFolder();
// True when the key under `root` holds a value of that name.
bool registryValueExists(HKEY root, const std::string& key, const std::string& name);
// Removes the folder with all it holds; a link inside it goes as a link (removeFolderLink),
// never followed.
void removeTree(const std::string& path);

// A link to the folder `target` at `link`, made from the Linux side as a Unix symbolic
// link: Wine lists it as a folder with FILE_ATTRIBUTE_REPARSE_POINT, a real folder link
// for the tests (its cmd cannot make junctions). True when it is there.
bool makeFolderLink(const std::string& link, const std::string& target);
// Removes such a link itself, from the Linux side; what it leads to stays.
bool removeFolderLink(const std::string& link);
// Removes a folder with all it holds from the Linux side, links as links.
bool removeFromLinuxSide(const std::string& folder);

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

// One registry value for the length of a scope: set or removed by the test, and put back
// as it was (or removed again, when it did not exist) by the destructor, so that a failed
// assertion cannot leave the prefix changed.
class RegistryValueScope {
 public:
  RegistryValueScope(HKEY root, const std::string& key, const std::string& name);
  ~RegistryValueScope();
  RegistryValueScope(const RegistryValueScope&) = delete;
  RegistryValueScope& operator=(const RegistryValueScope&) = delete;
  // Stores text through the ANSI call, with its terminator, as the given type.
  bool set(const std::string& text, DWORD type = REG_SZ);
  // Stores bytes exactly as given (no terminator is added).
  bool setBytes(const std::string& bytes, DWORD type);
  bool remove();

 private:
  HKEY root_;
  std::string key_;
  std::string name_;
  std::wstring wideName_;
  bool existed_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> data_;
};

// Moves a shell folder for the length of a scope: the value `name` of
// USER_SHELL_FOLDERS_KEY under `root` (HKEY_CURRENT_USER for the user's folders,
// HKEY_LOCAL_MACHINE for the all-users ones) names `folder`, which is created when
// missing. Afterwards the value, the platform's cached copy of it under "Shell Folders"
// and the folder are as they were.
class MovedShellFolder {
 public:
  MovedShellFolder(HKEY root, const char* name, const std::string& folder);
  ~MovedShellFolder();
  MovedShellFolder(const MovedShellFolder&) = delete;
  MovedShellFolder& operator=(const MovedShellFolder&) = delete;
  bool moved() const { return moved_; }

 private:
  std::string folder_;
  RegistryValueScope value_;
  RegistryValueScope cached_;
  bool created_ = false;
  bool moved_ = false;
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

// The key that names the Program Files and Common Files folders.
extern const char* const CURRENT_VERSION_KEY;
// The key (under HKEY_CURRENT_USER, and under HKEY_LOCAL_MACHINE for the all-users
// folders) from which the platform reads where the shell folders are.
extern const char* const USER_SHELL_FOLDERS_KEY;

// Folders as the platform reports them through calls the program does not use, so that
// tests compare the program's answers with an independent source. "" when unavailable.
std::string shellFolderPath(int csidl);
std::string windowsFolderPath();
std::string systemFolderPath();
// A value of CURRENT_VERSION_KEY under HKEY_LOCAL_MACHINE.
std::string folderValue(const char* name);

// Busy blocks of the process heap, the heap the program's blocks come from.
size_t busyHeapBlocks();

// Writes the stream into a file of the folder behind `prefix` filler bytes and loads it
// with readUninstallData at that offset. Returns the loader's code.
int loadStream(const TempFolder& folder, const std::vector<uint8_t>& stream, size_t prefix = 16);

// The text with its ASCII letters in upper or lower case; every other byte unchanged.
std::string upper(std::string text);
std::string lower(std::string text);

// The programs of a list that scripts/build gives the build ('|' between Linux paths), as
// paths that Wine opens.
std::vector<std::string> builtPrograms(const char* list);

// True when Wine can open windows: it needs an X display for that. Without one the caller
// skips its test, unless DRAVELIX_REQUIRE_DISPLAY is set: then the test fails.
bool haveDisplay();

// The first top-level window of a process with the class name, holding a control with
// `controlId` unless that is 0; only a visible one when `visibleOnly`. NULL when none.
HWND findProcessWindow(DWORD processId, const char* className, int controlId, bool visibleOnly);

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

// Answers the message boxes (dialogs of class "#32770" with a box text) of one process with
// `answer` from a thread of its own, and records what each showed. A box waits for an answer, so a
// test that can raise one keeps a watcher running until the box's owner is done.
class BoxWatcher {
 public:
  struct Box {
    std::string caption;
    std::string text;
  };
  explicit BoxWatcher(DWORD processId, int answer = IDOK);
  // Answers each box with what `decide` gives for it, called on the watcher's thread.
  BoxWatcher(DWORD processId, std::function<int(const Box&)> decide);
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
  std::function<int(const Box&)> decide_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::set<HWND> answered_;
  std::thread thread_;
};

// A program started as a process of its own, ended when the test is done with it.
// Polls `done` every 100 ms until it holds (true) or limitMs have passed (false).
bool waitFor(const std::function<bool()>& done, DWORD limitMs);

// The self-deletion batch folders and files ("delme*") in a folder, by name.
std::vector<std::string> batchFilesIn(const std::string& folder);

// One line of the window spy's record: "<window> <event> <detail>".
struct SpyEvent {
  std::string window;
  std::string event;
  std::string detail;
};
// The record at `path`, line by line; empty when it cannot be read.
std::vector<SpyEvent> readSpyRecord(const std::string& path);

// What the record says of the progress dialog (the window whose status line, control
// 1000, was set): its events as "<event> <detail>" in order, found false when there was
// none; and whether it was destroyed before the last window opened (the completion box).
struct ProgressDialogTrace {
  bool found = false;
  std::vector<std::string> events;
  bool goneBeforeLastOpened = false;
};
ProgressDialogTrace traceProgressDialog(const std::vector<SpyEvent>& events);

// Points TMP and TEMP of this process (and so of the programs it starts) at a folder of
// the test's own, which it makes, for as long as it lives; then puts them back.
class TemporaryFolderScope {
 public:
  explicit TemporaryFolderScope(const std::string& folder);
  ~TemporaryFolderScope();
  TemporaryFolderScope(const TemporaryFolderScope&) = delete;
  TemporaryFolderScope& operator=(const TemporaryFolderScope&) = delete;
  bool made() const { return made_; }

 private:
  bool made_;
  std::vector<std::string> saved_;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Starts `program` with the command-line tail after its quoted name; with `suspended`
  // its first thread waits for resume().
  bool start(const std::string& program, const std::string& tail, bool suspended = false);
  bool resume();
  DWORD id() const { return info_.dwProcessId; }
  DWORD threadId() const { return info_.dwThreadId; }
  // Waits at most timeoutMs for the end. A program still running then is terminated
  // and false is returned; otherwise *exitCode is the process's exit code.
  bool wait(DWORD timeoutMs, DWORD* exitCode);

 private:
  PROCESS_INFORMATION info_ = {};
};

#endif
