/*
 * Wraps the Win32 file calls, leaving each opened handle to its caller to close, and sorts error
 * codes into refusals and the rest.
 */
#include "file_ops.h"

HANDLE openExistingFile(const char* path, FileAccess access) {
  DWORD desired = access == READ_WRITE_ACCESS ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  // Sharing only reads makes the open fail while another handle has write access, and keeps later
  // writers out until this one closes.
  return CreateFileA(path, desired, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     NULL);
}

HANDLE createFileForWriting(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

int readExact(HANDLE file, void* buffer, uint32_t count) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with fewer bytes, so the count is compared too.
  return ReadFile(file, buffer, count, &got, NULL) && got == count;
}

uint32_t filePosition(HANDLE file) {
  // A move by 0 changes nothing and returns the current position.
  return SetFilePointer(file, 0, NULL, FILE_CURRENT);
}

void seekFromStart(HANDLE file, uint32_t position) {
  SetFilePointer(file, static_cast<LONG>(position), NULL, FILE_BEGIN);
}

void closeFile(HANDLE file) {
  CloseHandle(file);
}

int isAccessDeniedError(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      return 1;
    default:
      // ERROR_WRITE_PROTECT up to ERROR_SHARING_BUFFER_EXCEEDED: the medium and sharing
      // refusals, ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION among them.
      return code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED;
  }
}

int isInUseError(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

Writability checkWritability(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing file gives ERROR_FILE_NOT_FOUND (2), which is outside the refusal codes, so the
    // answer is CHECK_FAILED.
    return isAccessDeniedError(GetLastError()) ? DENIED : CHECK_FAILED;
  }
  return (attributes & FILE_ATTRIBUTE_READONLY) ? DENIED : WRITABLE;
}
