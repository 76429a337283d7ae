#include "support/records.h"

#include "support/files.h"

std::vector<SpyEvent> readSpyRecord(const std::string& path) {
  std::vector<SpyEvent> events;
  for (const std::string& line : linesOf(readText(path))) {
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      events.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
    }
  }
  return events;
}

ProgressDialogTrace traceProgressDialog(const std::vector<SpyEvent>& events) {
  ProgressDialogTrace trace;
  std::string dialog;
  for (const SpyEvent& event : events)
    if (event.event == "text1000") dialog = event.window;
  if (dialog.empty()) return trace;
  trace.found = true;
  size_t destroyedAt = events.size(), lastOpenedAt = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].event == "opened") lastOpenedAt = i;
    if (events[i].window != dialog) continue;
    trace.events.push_back(events[i].event + " " + events[i].detail);
    if (events[i].event == "destroyed") destroyedAt = i;
  }
  trace.goneBeforeLastOpened = destroyedAt < lastOpenedAt;
  return trace;
}

WindowSpy::WindowSpy(const std::string& record) : record_(record) {
  SetEnvironmentVariableA("DRAVELIX_SPY_LOG", record.c_str());
  library_ = LoadLibraryA((std::string("Z:") + WINDOW_SPY).c_str());
}

WindowSpy::~WindowSpy() {
  if (hook_) UnhookWindowsHookEx(hook_);
  if (library_) FreeLibrary(library_);
  SetEnvironmentVariableA("DRAVELIX_SPY_LOG", NULL);
}

bool WindowSpy::watch(DWORD threadId, Hook hook) {
  if (!library_) return false;
  const bool refuse = hook == REFUSE_DIALOGS;
  HOOKPROC hookProc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(
      GetProcAddress(library_, refuse ? "spyRefuseDialogs" : "spyCallWndProc")));
  if (!hookProc) return false;
  hook_ = SetWindowsHookExA(refuse ? WH_CBT : WH_CALLWNDPROC, hookProc, library_, threadId);
  return hook_ != NULL;
}

std::vector<SpyEvent> WindowSpy::events() {
  if (hook_) UnhookWindowsHookEx(hook_);
  hook_ = NULL;
  return readSpyRecord(record_);
}

std::vector<RecorderStart> readRecorderStarts(const std::string& path) {
  std::vector<RecorderStart> starts;
  for (const std::string& line : linesOf(readText(path))) {
    if (line.rfind("line ", 0) == 0) starts.push_back({line.substr(5), "", false});
    if (starts.empty()) continue;
    if (line.rfind("folder ", 0) == 0) starts.back().folder = line.substr(7);
    if (line.rfind("ended ", 0) == 0) starts.back().ended = true;
  }
  return starts;
}
