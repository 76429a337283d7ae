#include "support/files.h"

#include <cstdio>

#include "support/processes.h"
#include "uninstpack.h"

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
  ChildProcess command;
  if (command.start(std::string("Z:") + LINUX_COMMAND, commandLine, false, CREATE_NO_WINDOW))
    command.waitQuietly(30000);
}

std::string shellWordOf(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL,
                                    0, NULL, NULL);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], n, NULL,
                        NULL);
  std::string word = "\"$(printf '";
  for (unsigned char c : utf8) {
    char octal[8];
    snprintf(octal, sizeof octal, "\\%03o", c == '\\' ? '/' : c);
    word += octal;
  }
  return word + "')\"";
}

bool runLinuxShell(const std::string& folder, const std::string& script) {
  const std::string scriptPath = folder + "\\linux-side.sh";
  const std::string done = folder + "\\linux-side.done";
  const std::string unixFolder = unixPath(folder);
  if (unixFolder.empty()) return false;
  // Each command must succeed; the mark is made only when all did.
  const std::string text =
      "set -e\ncd '" + unixFolder + "'\n" + script + "\ntouch linux-side.done\n";
  if (!writeWholeFile(scriptPath, std::vector<uint8_t>(text.begin(), text.end()))) return false;
  startLinuxProgram("Z:\\bin\\sh \"" + unixPath(scriptPath) + "\"");
  // The Linux program runs in a process of its own, which Wine may not wait for.
  const bool ran = waitFor([&] { return exists(done); }, 30000);
  DeleteFileA(scriptPath.c_str());
  DeleteFileA(done.c_str());
  return ran;
}

std::string readWideText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, NULL) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

bool existsWide(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring widened(const std::string& text) {
  std::wstring wide;
  for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

namespace {

// The Linux path of the last component of a Windows path itself, never of what a link
// there leads to: Wine's call would give the link's target for the whole path.
std::string unixPathOfEntry(const std::string& path) {
  size_t at = path.find_last_of('\\');
  if (at == std::string::npos) return "";
  const std::string unixParent = unixPath(path.substr(0, at));
  return unixParent.empty() ? "" : unixParent + "/" + path.substr(at + 1);
}

bool waitUntilGone(const std::string& path) {
  return waitFor([&path] { return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; },
                 10000);
}

}  // namespace

bool makeFolderLink(const std::string& link, const std::string& target) {
  const std::string unixTarget = unixPath(target);
  const std::string unixLink = unixPathOfEntry(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  startLinuxProgram("Z:\\bin\\ln -s \"" + unixTarget + "\" \"" + unixLink + "\"");
  return waitFor(
      [&link] {
        const DWORD attributes = GetFileAttributesA(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      },
      10000);
}

bool removeFromLinuxSide(const std::string& folder) {
  const std::string unixFolder = unixPathOfEntry(folder);
  if (unixFolder.empty()) return false;
  startLinuxProgram("Z:\\bin\\rm -rf \"" + unixFolder + "\"");
  return waitUntilGone(folder);
}

bool removeFolderLink(const std::string& link) {
  const std::string unixLink = unixPathOfEntry(link);
  if (unixLink.empty()) return false;
  startLinuxProgram("Z:\\bin\\rm -f \"" + unixLink + "\"");
  return waitUntilGone(link);
}

std::string readText(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  if (!uninstpack::readFile(path, &bytes, &error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolders(const std::string& path) {
  for (size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
    std::string part = path.substr(0, at);
    if (!CreateDirectoryA(part.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    if (at == std::string::npos) return true;
  }
}

std::string currentFolder() {
  char buffer[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
  return n > 0 && n < MAX_PATH ? std::string(buffer) : std::string();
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
