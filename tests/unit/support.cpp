#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/loader.h"
#include "data/memory.h"
#include "run/run_state.h"

TempFolder::TempFolder() {
  char base[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, base);
  if (n == 0 || n >= MAX_PATH) return;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%sdravelix-test-%lu-%u", base, GetCurrentProcessId(), counter++);
    if (CreateDirectoryA(name, NULL)) path_ = name;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) removeTree(path_);
}

void removeTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = bytes.empty() ||
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  CloseHandle(file);
  return ok && written == bytes.size();
}

RunStateScope::RunStateScope() {
  resetRunState();
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exePath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.workPath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
}

RunStateScope::~RunStateScope() {
  freeUninstallData();
  releaseBlock(&runState.exePath);
  releaseBlock(&runState.workPath);
  releaseBlock(&runState.exeFolder);
  resetRunState();
}

int loadStream(const TempFolder& folder, const std::vector<uint8_t>& stream, size_t prefix) {
  std::vector<uint8_t> file(prefix, 0xCC);
  file.insert(file.end(), stream.begin(), stream.end());
  std::string path = folder.file("data.bin");
  if (!writeWholeFile(path, file)) return -100;
  return readUninstallData(path.c_str(), static_cast<uint32_t>(prefix));
}

HeapFailureScope::HeapFailureScope(long before, long failures) {
  heapRequestsBeforeFailure = before;
  heapFailuresToCome = failures;
}

HeapFailureScope::~HeapFailureScope() {
  heapRequestsBeforeFailure = -1;
  heapFailuresToCome = -1;
}

size_t busyHeapBlocks() {
  HANDLE heap = GetProcessHeap();
  size_t count = 0;
  if (!HeapLock(heap)) return 0;
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++count;
  }
  HeapUnlock(heap);
  return count;
}

bool haveDisplay() {
  const char* display = getenv("DISPLAY");
  return display && *display;
}

BoxWatcher::BoxWatcher(DWORD processId, int answer) : processId_(processId), answer_(answer) {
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
  if (owner == watcher->processId_ && strcmp(windowClass, "#32770") == 0 &&
      IsWindowVisible(window)) {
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
  PostMessageA(box, WM_COMMAND, answer_, 0);
}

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

bool ChildProcess::start(const std::string& program, const std::string& tail) {
  std::string commandLine = "\"" + program + "\"";
  if (!tail.empty()) commandLine += " " + tail;
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  return CreateProcessA(program.c_str(), buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL,
                        &startup, &info_) != 0;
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
