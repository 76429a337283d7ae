#include "support/registry.h"

#include <shlobj.h>

bool registryValueExists(HKEY root, const std::string& key, const std::string& name) {
  HKEY handle;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  bool found = RegQueryValueExA(handle, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return found;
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

// The key open in `key` goes by its handle (a name would be followed through a link).
// The platform's deletion by handle has no Win32 form.
void deleteOpenKey(HKEY key) {
  typedef LONG(WINAPI * DeleteKey)(HANDLE);
  DeleteKey deleteKey = reinterpret_cast<DeleteKey>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
  if (deleteKey) deleteKey(key);
}

void removeSubkeyTree(HKEY parent, const std::wstring& name) {
  HKEY key;
  if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK,
                    DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return;
  // A link key opened as itself lists no subkeys: they are its target's.
  std::vector<std::wstring> children;
  wchar_t child[256];
  DWORD size = 256;
  for (DWORD i = 0; RegEnumKeyExW(key, i, child, &size, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
       ++i, size = 256)
    children.push_back(child);
  for (const std::wstring& name : children) removeSubkeyTree(key, name);
  deleteOpenKey(key);
  RegCloseKey(key);
}

}  // namespace

void removeKeyTree(HKEY root, const std::string& path) {
  removeSubkeyTree(root, wideText(path));
}

void removeKeysOfEndedProcesses(HKEY root, const std::string& parent, const std::string& prefix) {
  HKEY key;
  if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return;
  std::vector<std::string> ended;
  char name[256];
  DWORD size = sizeof name;
  for (DWORD i = 0; RegEnumKeyExA(key, i, name, &size, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
       ++i, size = sizeof name) {
    const std::string text = name;
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.size() - prefix.size() > 9 ||
        text.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
      continue;
    const DWORD id = static_cast<DWORD>(std::stoul(text.substr(prefix.size())));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process) {
      CloseHandle(process);
      continue;
    }
    if (GetLastError() == ERROR_INVALID_PARAMETER) ended.push_back(text);  // no such process
  }
  RegCloseKey(key);
  for (const std::string& text : ended) removeKeyTree(root, parent + "\\" + text);
}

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

bool RegistryValueScope::setWide(const std::wstring& text, DWORD type) {
  HKEY handle;
  if (RegCreateKeyExA(root_, key_.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL) !=
      ERROR_SUCCESS)
    return false;
  LONG result = RegSetValueExW(handle, wideName_.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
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

const char* const SESSION_MANAGER_KEY = "System\\CurrentControlSet\\Control\\Session Manager";
const char* const PENDING_RENAMES_VALUE = "PendingFileRenameOperations";

std::vector<std::string> pendingRenames() {
  std::vector<std::string> texts;
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, 0, KEY_QUERY_VALUE, &handle) !=
      ERROR_SUCCESS)
    return texts;
  // Read wide, as the platform stores it, so that no conversion of the whole list can cut it.
  const std::wstring name = wideText(PENDING_RENAMES_VALUE);
  DWORD size = 0;
  std::vector<wchar_t> data;
  if (RegQueryValueExW(handle, name.c_str(), NULL, NULL, NULL, &size) == ERROR_SUCCESS) {
    data.resize(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(handle, name.c_str(), NULL, NULL, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
      data.clear();
    data.resize(size / sizeof(wchar_t));
  }
  RegCloseKey(handle);
  // The list ends with an empty text after the last pair; a deletion's target is empty too.
  size_t start = 0;
  while (start < data.size()) {
    size_t end = start;
    while (end < data.size() && data[end] != L'\0') ++end;
    std::string text(4 * (end - start) + 1, '\0');
    int n = WideCharToMultiByte(CP_ACP, 0, data.data() + start, static_cast<int>(end - start),
                                &text[0], static_cast<int>(text.size()), NULL, NULL);
    text.resize(n > 0 ? n : 0);
    texts.push_back(text);
    start = end + 1;
  }
  // Only the pairs: the final empty text (and the padding some writers add) is no entry.
  if (texts.size() % 2 == 1) texts.pop_back();
  return texts;
}

std::vector<std::string> deletionsAtRestart(const std::vector<std::string>& paths) {
  std::vector<std::string> entries;
  for (const std::string& path : paths) {
    entries.push_back("\\??\\" + path);
    entries.push_back("");
  }
  return entries;
}
