#include "support.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/loader.h"
#include "base/memory.h"
#include "folders/shell_folders.h"
#include "base/run_state.h"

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
  if (path_.empty()) return;
  removeTree(path_);
  // A link whose folder went first is listed as neither: the Linux side removes what is
  // left, never following a link.
  if (GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES) removeFromLinuxSide(path_);
}

void removeTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      // A link goes as a link: what it leads to may be any folder of the machine.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        removeFolderLink(child);
        continue;
      }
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

namespace {

// The Linux path of a Windows path of the prefix, through Wine's own call. The last
// component need not exist.
std::string unixPath(const std::string& path) {
  typedef char*(CDECL * ToUnix)(LPCWSTR);
  ToUnix toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return "";
  std::wstring wide;
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  char* unix = toUnix(wide.c_str());
  if (!unix) return "";
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Starts a Linux program (named by its path on drive Z:) through the linux_command
// fixture, in a process of its own: Wine forks the process that starts a Linux program,
// and a test process that holds a connection to the display does not survive that. No
// exit code comes through: the caller waits for what the program does.
void startLinuxProgram(const std::string& commandLine) {
  std::string line = std::string("\"Z:") + LINUX_COMMAND + "\" " + commandLine;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  if (!CreateProcessA(NULL, text.data(), NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup,
                      &process))
    return;
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

std::string parentPathOf(const std::string& path) {
  size_t at = path.find_last_of('\\');
  return at == std::string::npos ? "" : path.substr(0, at);
}

}  // namespace

bool makeFolderLink(const std::string& link, const std::string& target) {
  const std::string unixTarget = unixPath(target);
  const std::string unixParent = unixPath(parentPathOf(link));
  if (unixTarget.empty() || unixParent.empty()) return false;
  const std::string unixLink = unixParent + "/" + link.substr(link.find_last_of('\\') + 1);
  startLinuxProgram("Z:\\bin\\ln -s \"" + unixTarget + "\" \"" + unixLink + "\"");
  return waitFor(
      [&link] {
        const DWORD attributes = GetFileAttributesA(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      },
      10000);
}

bool removeFromLinuxSide(const std::string& folder) {
  const std::string unixParent = unixPath(parentPathOf(folder));
  if (unixParent.empty()) return false;
  const std::string unixFolder = unixParent + "/" + folder.substr(folder.find_last_of('\\') + 1);
  startLinuxProgram("Z:\\bin\\rm -rf \"" + unixFolder + "\"");
  return waitFor(
      [&folder] { return GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000);
}

bool removeFolderLink(const std::string& link) {
  // The link's own Linux path: Wine's call would give its target's for the whole path.
  const std::string unixParent = unixPath(parentPathOf(link));
  if (unixParent.empty()) return false;
  const std::string unixLink = unixParent + "/" + link.substr(link.find_last_of('\\') + 1);
  startLinuxProgram("Z:\\bin\\rm -f \"" + unixLink + "\"");
  return waitFor([&link] { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; },
                 10000);
}

std::string readText(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  if (!uninstpack::readFile(path, &bytes, &error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

std::string currentFolder() {
  char buffer[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
  return n > 0 && n < MAX_PATH ? std::string(buffer) : std::string();
}

bool registryValueExists(HKEY root, const std::string& key, const std::string& name) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  bool found = RegQueryValueExA(handle, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return found;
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

const char* const CURRENT_VERSION_KEY = "Software\\Microsoft\\Windows\\CurrentVersion";
const char* const USER_SHELL_FOLDERS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
static const char* const SHELL_FOLDERS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

namespace {

std::wstring wideText(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

}  // namespace

// The value is saved and restored through the wide calls, which keep it byte for byte
// whatever the ANSI code page.
RegistryValueScope::RegistryValueScope(HKEY root, const std::string& key, const std::string& name)
    : root_(root), key_(key), name_(name), wideName_(wideText(name)) {
  HKEY handle;
  if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return;
  DWORD size = 0;
  if (RegQueryValueExW(handle, wideName_.c_str(), NULL, &type_, NULL, &size) == ERROR_SUCCESS) {
    data_.resize(size);
    existed_ = RegQueryValueExW(handle, wideName_.c_str(), NULL, &type_, data_.data(), &size) ==
               ERROR_SUCCESS;
    data_.resize(size);
  }
  RegCloseKey(handle);
}

RegistryValueScope::~RegistryValueScope() {
  HKEY handle;
  if (RegCreateKeyExA(root_, key_.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL) !=
      ERROR_SUCCESS)
    return;
  if (existed_) {
    RegSetValueExW(handle, wideName_.c_str(), 0, type_, data_.data(),
                   static_cast<DWORD>(data_.size()));
  } else {
    RegDeleteValueW(handle, wideName_.c_str());
  }
  RegCloseKey(handle);
}

bool RegistryValueScope::setBytes(const std::string& bytes, DWORD type) {
  HKEY handle;
  if (RegCreateKeyExA(root_, key_.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL) !=
      ERROR_SUCCESS)
    return false;
  LONG result =
      RegSetValueExA(handle, name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

bool RegistryValueScope::set(const std::string& text, DWORD type) {
  return setBytes(std::string(text.c_str(), text.size() + 1), type);
}

bool RegistryValueScope::remove() {
  HKEY handle;
  if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return false;
  LONG result = RegDeleteValueW(handle, wideName_.c_str());
  RegCloseKey(handle);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

std::string shellFolderPath(int csidl) {
  char path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path))) return "";
  return path;
}

std::string windowsFolderPath() {
  char path[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? "" : path;
}

std::string systemFolderPath() {
  char path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? "" : path;
}

std::string folderValue(const char* name) {
  char value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, name, RRF_RT_REG_SZ, NULL, value,
                   &size) != ERROR_SUCCESS)
    return "";
  return value;
}

RefusedSpecialFolders::RefusedSpecialFolders(uint64_t mask) {
  specialFoldersRefused = mask;
}

RefusedSpecialFolders::~RefusedSpecialFolders() {
  specialFoldersRefused = 0;
}

MovedShellFolder::MovedShellFolder(HKEY root, const char* name, const std::string& folder)
    : folder_(folder),
      value_(root, USER_SHELL_FOLDERS_KEY, name),
      cached_(root, SHELL_FOLDERS_KEY, name) {
  created_ = CreateDirectoryA(folder.c_str(), NULL) != 0;
  DWORD attributes = GetFileAttributesA(folder.c_str());
  moved_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           value_.set(folder, REG_EXPAND_SZ);
}

MovedShellFolder::~MovedShellFolder() {
  if (created_) RemoveDirectoryA(folder_.c_str());
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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

PositionRecorder::PositionRecorder() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "DravelixPositionRecorder";
  RegisterClassA(&windowClass);  // fails harmlessly once the class exists
  window_ = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                            windowClass.hInstance, NULL);
  if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PositionRecorder::~PositionRecorder() {
  if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK PositionRecorder::windowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  PositionRecorder* recorder =
      reinterpret_cast<PositionRecorder*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == PBM_SETPOS && recorder) {
    recorder->positions.push_back(wParam);
    if (recorder->onPosition) recorder->onPosition();
  }
  return DefWindowProcA(window, message, wParam, lParam);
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

bool ChildProcess::start(const std::string& program, const std::string& tail, bool suspended) {
  std::string commandLine = "\"" + program + "\"";
  if (!tail.empty()) commandLine += " " + tail;
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  return CreateProcessA(program.c_str(), buffer.data(), NULL, NULL, FALSE,
                        suspended ? CREATE_SUSPENDED : 0, NULL, NULL, &startup, &info_) != 0;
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

bool waitFor(const std::function<bool()>& done, DWORD limitMs) {
  DWORD started = GetTickCount();
  while (!done()) {
    if (GetTickCount() - started >= limitMs) return false;
    Sleep(100);
  }
  return true;
}

std::vector<std::string> batchFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\delme*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::vector<SpyEvent> readSpyRecord(const std::string& path) {
  std::vector<SpyEvent> events;
  std::string text = readText(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      events.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
    }
    start = end + 1;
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

static const char* const TEMPORARY_NAMES[] = {"TMP", "TEMP"};

TemporaryFolderScope::TemporaryFolderScope(const std::string& folder)
    : made_(CreateDirectoryA(folder.c_str(), NULL) != 0) {
  for (const char* name : TEMPORARY_NAMES) {
    char value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, value, MAX_PATH);
    saved_.push_back(n > 0 && n < MAX_PATH ? value : "");
    SetEnvironmentVariableA(name, folder.c_str());
  }
}

TemporaryFolderScope::~TemporaryFolderScope() {
  for (size_t i = 0; i < saved_.size(); ++i)
    SetEnvironmentVariableA(TEMPORARY_NAMES[i], saved_[i].empty() ? NULL : saved_[i].c_str());
}
