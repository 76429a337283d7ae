// Processes and their boxes: programs started with a time limit, the boxes they show
// answered from a thread of the test, their windows found, and the processes a program
// started waited for.
#ifndef DRAVELIX_TESTS_SUPPORT_PROCESSES_H
#define DRAVELIX_TESTS_SUPPORT_PROCESSES_H

#include <windows.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A program started as a process of its own, ended when the test is done with it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Starts `program` with the command-line tail after its quoted name; with `suspended`
  // its first thread waits for resume(). `flags` are further creation flags.
  bool start(const std::string& program, const std::string& tail, bool suspended = false,
             DWORD flags = 0);
  // The same with the program's path and the tail in the platform's wide form, for a path
  // the code page cannot spell.
  bool start(const std::wstring& program, const std::wstring& tail, bool suspended = false,
             DWORD flags = 0);
  bool resume();
  DWORD id() const { return info_.dwProcessId; }
  DWORD threadId() const { return info_.dwThreadId; }
  // Waits at most timeoutMs for the end. A program still running then is terminated
  // and false is returned; otherwise *exitCode is the process's exit code.
  bool wait(DWORD timeoutMs, DWORD* exitCode);
  // Waits at most timeoutMs for the end and leaves a program still running alone.
  void waitQuietly(DWORD timeoutMs);

 private:
  PROCESS_INFORMATION info_ = {};
};

// A text of the code page in the platform's wide form, as the ANSI calls take it.
std::wstring codePageWide(const std::string& text);

// Polls `done` every 100 ms until it holds (true) or limitMs have passed (false).
bool waitFor(const std::function<bool()>& done, DWORD limitMs);

// The processes that are running now and were started by the process `parent`, or by
// one of those, by id. Wine's own servers (the desktop, the service manager...), which a
// process starts when none runs yet and which outlive it, are left out.
std::set<DWORD> processesStartedBy(DWORD parent);
// Waits at most limitMs until every process of the set, and every one they started, has
// ended. True when all have; otherwise *left names those still running.
bool waitForEndOf(const std::set<DWORD>& processes, DWORD limitMs, std::string* left);

// The processes that this process starts while the scope lives, and those they start:
// ended() waits for their end, the real event after which a program that was started
// has done what it would do.
class StartedProcesses {
 public:
  StartedProcesses() : before_(processesStartedBy(GetCurrentProcessId())) {}
  // True when all have ended within limitMs; *left names those that have not.
  bool ended(DWORD limitMs, std::string* left) const;

 private:
  std::set<DWORD> before_;
};

// True when Wine can open windows: it needs an X display for that. Without one the caller
// skips its test, unless DRAVELIX_REQUIRE_DISPLAY is set: then the test fails.
bool haveDisplay();

// The programs of a list that scripts/build gives the build ('|' between Linux paths), as
// paths that Wine opens.
std::vector<std::string> builtPrograms(const char* list);

// The first top-level window of a process with the class name, holding a control with
// `controlId` unless that is 0; only a visible one when `visibleOnly`. NULL when none.
HWND findProcessWindow(DWORD processId, const char* className, int controlId, bool visibleOnly);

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

// The program's read-only question of a process, while it is shown: its own dialog, with
// the Yes-to-all button (control 1001) that no message box has. NULL when none is shown.
HWND findQuestionWindow(DWORD processId);

// Answers the read-only questions of one process by pressing `button`, from a thread of
// its own, and records each question's text. The message boxes are BoxWatcher's.
class QuestionWatcher {
 public:
  QuestionWatcher(DWORD processId, int button);
  ~QuestionWatcher();
  QuestionWatcher(const QuestionWatcher&) = delete;
  QuestionWatcher& operator=(const QuestionWatcher&) = delete;
  // Stops answering; the texts of the questions answered so far.
  std::vector<std::string> stop();

 private:
  DWORD processId_;
  int button_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::set<HWND> answered_;
  std::thread thread_;
};

#endif
