// Guards that close a platform handle when they go out of scope: tiny non-copyable
// records with release(), so that no early return leaves a handle open.
#ifndef DRAVELIX_BASE_HANDLE_GUARDS_H
#define DRAVELIX_BASE_HANDLE_GUARDS_H

#include <windows.h>

// A file or folder handle, or another kernel handle that CloseHandle closes (a process
// token); NULL and INVALID_HANDLE_VALUE are empty.
struct FileHandle {
  HANDLE handle;
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle != NULL && handle != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle;
    handle = INVALID_HANDLE_VALUE;
    return h;
  }
};

// The process and thread handles that CreateProcessA fills in `info`; start it zeroed.
struct ProcessHandles {
  PROCESS_INFORMATION info;
  ProcessHandles() : info() {}
  ~ProcessHandles() {
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
  }
  ProcessHandles(const ProcessHandles&) = delete;
  ProcessHandles& operator=(const ProcessHandles&) = delete;
};

// An open registry key; NULL is empty. Pass &key to the call that opens it.
struct RegistryKey {
  HKEY key;
  RegistryKey() : key(NULL) {}
  ~RegistryKey() {
    if (key) RegCloseKey(key);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
};

#endif
