// Small file operations shared by the loader and the stages. A handle is the Win32
// handle; failure to open gives INVALID_HANDLE_VALUE.
#ifndef DRAVELIX_BASE_FILE_OPS_H
#define DRAVELIX_BASE_FILE_OPS_H

#include <windows.h>
#include <stdint.h>

#include "handle_guards.h"

enum FileAccess { READ_ACCESS, READ_WRITE_ACCESS };

HANDLE openExistingFile(const char* path, FileAccess access);
HANDLE createFileForWriting(const char* path);
// 1 when exactly count bytes were read; 0 when the read failed or delivered fewer.
int readExact(HANDLE file, void* buffer, uint32_t count);
uint32_t filePosition(HANDLE file);
void seekFromStart(HANDLE file, uint32_t position);
void closeFile(HANDLE file);

// 1 for the failure codes that mean the path is refused rather than absent.
int isAccessDeniedError(DWORD code);
// 1 for the failure codes that mean another program holds the file open.
int isInUseError(DWORD code);

enum Writability {
  WRITABLE,      // the attributes were read and the file is not read-only
  DENIED,        // read-only, or reading the attributes was refused
  CHECK_FAILED,  // the attributes could not be read for another reason (a missing file)
};
Writability checkWritability(const char* path);

#endif
