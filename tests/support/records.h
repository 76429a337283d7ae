// What the test fixtures write down: the window spy's record of what a program's dialogs
// were told (tests/fixtures/window_spy.cpp) and the recorder's record of how it was
// started (tests/fixtures/recorder.cpp).
#ifndef DRAVELIX_TESTS_SUPPORT_RECORDS_H
#define DRAVELIX_TESTS_SUPPORT_RECORDS_H

#include <windows.h>

#include <string>
#include <vector>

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

// The window spy, loaded into this process for the length of a scope and told to record
// into `record`; watch() hooks it on a thread of another process, which then records
// what its dialogs are told.
class WindowSpy {
 public:
  explicit WindowSpy(const std::string& record);
  ~WindowSpy();
  WindowSpy(const WindowSpy&) = delete;
  WindowSpy& operator=(const WindowSpy&) = delete;
  // What the spy does on the thread it watches: record what its windows are told, or
  // refuse to make any dialog (recording each refusal), as a platform that cannot.
  enum Hook { RECORD_MESSAGES, REFUSE_DIALOGS };
  // Hooks the spy on the thread (best before it opens any window). False when it cannot.
  bool watch(DWORD threadId, Hook hook = RECORD_MESSAGES);
  // Unhooks the spy; what it recorded, line by line.
  std::vector<SpyEvent> events();

 private:
  std::string record_;
  HMODULE library_ = NULL;
  HHOOK hook_ = NULL;
};

// What one start of the recorder wrote down: its command line, its current folder, and
// whether it ran to its end.
struct RecorderStart {
  std::string line;
  std::string folder;
  bool ended = false;
};
// Every start the record at `path` holds, in order; empty when it cannot be read.
std::vector<RecorderStart> readRecorderStarts(const std::string& path);

#endif
