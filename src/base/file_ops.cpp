#include "file_ops.h"

HANDLE openExistingFile(const char* path, FileAccess access) {
  DWORD desired = access == READ_WRITE_ACCESS ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  return CreateFileA(path, desired, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     NULL);
}

HANDLE createFileForWriting(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

int readExact(HANDLE file, void* buffer, uint32_t count) {
  DWORD got = 0;
  return ReadFile(file, buffer, count, &got, NULL) && got == count;
}

uint32_t filePosition(HANDLE file) {
  return SetFilePointer(file, 0, NULL, FILE_CURRENT);
}

void seekFromStart(HANDLE file, uint32_t position) {
  SetFilePointer(file, static_cast<LONG>(position), NULL, FILE_BEGIN);
}

void closeFile(HANDLE file) {
  CloseHandle(file);
}
