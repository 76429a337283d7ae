#include "support/processes.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

ChildProcess::~ChildProcess() {
  if (info_.hProcess) {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
  }
  if (info_.hThread) CloseHandle(info_.hThread);
}

std::wstring codePageWide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

bool ChildProcess::start(const std::string& program, const std::string& tail, bool suspended,
                         DWORD flags) {
  return start(codePageWide(program), codePageWide(tail), suspended, flags);
}

bool ChildProcess::start(const std::wstring& program, const std::wstring& tail, bool suspended,
                         DWORD flags) {
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!tail.empty()) commandLine += L" " + tail;
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Wine's process creation, on a busy machine, now and then fails with an internal error
  // before the program has run at all (seen once in some 300 starts): that start is tried
  // again. Any other failure is the test's to see.
  for (int tries = 0;; ++tries) {
    if (CreateProcessW(program.c_str(), buffer.data(), NULL, NULL, FALSE,
                       flags | (suspended ? CREATE_SUSPENDED : 0), NULL, NULL, &startup, &info_))
      return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || tries == 2) return false;
    Sleep(200);
  }
}

bool ChildProcess::resume() {
  return info_.hThread && ResumeThread(info_.hThread) != static_cast<DWORD>(-1);
}

bool ChildProcess::wait(DWORD timeoutMs, DWORD* exitCode) {
  if (!info_.hProcess) return false;
  if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
    return false;
  }
  return GetExitCodeProcess(info_.hProcess, exitCode) != 0;
}

void ChildProcess::waitQuietly(DWORD timeoutMs) {
  if (info_.hProcess) WaitForSingleObject(info_.hProcess, timeoutMs);
}

bool waitFor(const std::function<bool()>& done, DWORD limitMs) {
  DWORD started = GetTickCount();
  while (!done()) {
    if (GetTickCount() - started >= limitMs) return false;
    Sleep(100);
  }
  return true;
}

namespace {

struct ProcessEntry {
  DWORD parent;
  std::string name;
};

// Every process of the prefix by id, as a snapshot gives them now.
std::map<DWORD, ProcessEntry> processTable() {
  std::map<DWORD, ProcessEntry> table;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return table;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    table[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
  CloseHandle(snapshot);
  return table;
}

// Wine starts these for the first process that needs them, and they serve the whole
// prefix from then on: they are no work of the program that happened to start them.
bool isWineServer(const std::string& name) {
  static const char* const SERVERS[] = {"explorer.exe", "services.exe", "winedevice.exe",
                                        "plugplay.exe", "rpcss.exe",    "svchost.exe"};
  for (const char* server : SERVERS)
    if (_stricmp(name.c_str(), server) == 0) return true;
  return false;
}

// The processes of the table started by one of `roots`, or by one of those, and so on.
std::set<DWORD> descendants(const std::map<DWORD, ProcessEntry>& table,
                            const std::set<DWORD>& roots) {
  std::set<DWORD> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& process : table) {
      DWORD id = process.first;
      if (found.count(id) || roots.count(id) || isWineServer(process.second.name)) continue;
      if (roots.count(process.second.parent) || found.count(process.second.parent)) {
        found.insert(id);
        grew = true;
      }
    }
  }
  return found;
}

}  // namespace

std::set<DWORD> processesStartedBy(DWORD parent) {
  return descendants(processTable(), {parent});
}

bool waitForEndOf(const std::set<DWORD>& processes, DWORD limitMs, std::string* left) {
  std::set<DWORD> tracked = processes;
  return waitFor(
      [&] {
        std::map<DWORD, ProcessEntry> table = processTable();
        for (DWORD id : descendants(table, tracked)) tracked.insert(id);
        left->clear();
        for (DWORD id : tracked) {
          auto running = table.find(id);
          if (running != table.end()) *left += running->second.name + " ";
        }
        return left->empty();
      },
      limitMs);
}

bool StartedProcesses::ended(DWORD limitMs, std::string* left) const {
  std::set<DWORD> started;
  for (DWORD id : processesStartedBy(GetCurrentProcessId()))
    if (!before_.count(id)) started.insert(id);
  return waitForEndOf(started, limitMs, left);
}

bool haveDisplay() {
  const char* display = getenv("DISPLAY");
  if (display && *display) return true;
  // scripts/test always gives the suite a display: there a missing one is a fault of the
  // run, not a reason to skip what only a display can show.
  const char* required = getenv("DRAVELIX_REQUIRE_DISPLAY");
  if (required && *required) ADD_FAILURE() << "no X display, though the run requires one";
  return false;
}

std::vector<std::string> builtPrograms(const char* list) {
  std::vector<std::string> paths;
  std::string text = list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.push_back("Z:" + text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

namespace {

// The read-only question's controls (src/ui/resource_ids.h): its text and its
// Yes-to-all button.
const int QUESTION_TEXT = 1000;
const int QUESTION_YES_TO_ALL = 1001;

struct WindowSearch {
  DWORD processId;
  const char* className;
  int controlId;
  bool visibleOnly;
  HWND found;
};

BOOL CALLBACK visitProcessWindow(HWND window, LPARAM parameter) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char windowClass[64] = {};
  GetClassNameA(window, windowClass, sizeof windowClass);
  if (owner == search->processId && strcmp(windowClass, search->className) == 0 &&
      (!search->visibleOnly || IsWindowVisible(window)) &&
      (!search->controlId || GetDlgItem(window, search->controlId))) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND findProcessWindow(DWORD processId, const char* className, int controlId, bool visibleOnly) {
  WindowSearch search = {processId, className, controlId, visibleOnly, NULL};
  EnumWindows(visitProcessWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BoxWatcher::BoxWatcher(DWORD processId, int answer)
    : BoxWatcher(processId, [answer](const Box&) { return answer; }) {}

BoxWatcher::BoxWatcher(DWORD processId, std::function<int(const Box&)> decide)
    : processId_(processId), decide_(std::move(decide)) {
  thread_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      EnumWindows(visitWindow, reinterpret_cast<LPARAM>(this));
      Sleep(30);
    }
  });
}

BoxWatcher::~BoxWatcher() {
  stop();
}

void BoxWatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

std::vector<BoxWatcher::Box> BoxWatcher::boxes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

BOOL CALLBACK BoxWatcher::visitWindow(HWND window, LPARAM self) {
  BoxWatcher* watcher = reinterpret_cast<BoxWatcher*>(self);
  char windowClass[32] = {};
  GetClassNameA(window, windowClass, sizeof windowClass);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // A message box is the dialog with a text control of identifier 0xFFFF; the program's
  // own dialogs have none and are left alone.
  if (owner == watcher->processId_ && strcmp(windowClass, "#32770") == 0 &&
      IsWindowVisible(window) && GetDlgItem(window, 0xFFFF)) {
    watcher->answerBox(window);
  }
  return TRUE;
}

// A box's text is its static control with the identifier 0xFFFF (the icon is a static
// control too, without text).
void BoxWatcher::answerBox(HWND box) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!answered_.insert(box).second) return;
  Box seen;
  char buffer[2048] = {};
  GetWindowTextA(box, buffer, sizeof buffer);
  seen.caption = buffer;
  buffer[0] = '\0';
  GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
  seen.text = buffer;
  boxes_.push_back(seen);
  PostMessageA(box, WM_COMMAND, decide_(seen), 0);
}

HWND findQuestionWindow(DWORD processId) {
  return findProcessWindow(processId, "#32770", QUESTION_YES_TO_ALL, true);
}

QuestionWatcher::QuestionWatcher(DWORD processId, int button)
    : processId_(processId), button_(button) {
  thread_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      HWND question = findQuestionWindow(processId_);
      if (question) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answered_.insert(question).second) {
          char text[2048] = {};
          GetDlgItemTextA(question, QUESTION_TEXT, text, sizeof text);
          texts_.push_back(text);
          PostMessageA(question, WM_COMMAND, button_, 0);
        }
      }
      Sleep(30);
    }
  });
}

QuestionWatcher::~QuestionWatcher() {
  stop();
}

std::vector<std::string> QuestionWatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
  return texts_;
}
