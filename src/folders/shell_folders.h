// Where the platform keeps its folders: the shell's special folders and the folder values
// of the CurrentVersion key (the Windows and System folders: base/system_folders.h).
#ifndef DRAVELIX_FOLDERS_SHELL_FOLDERS_H
#define DRAVELIX_FOLDERS_SHELL_FOLDERS_H

#include <windows.h>
#include <stdint.h>

#include "../base/handle_guards.h"

// Writes the file-system path of the shell special folder `csidl` into buffer (at least
// PATH_BUFFER_SIZE bytes). Returns 1 when the path was written. Returns 0 when the folder
// cannot be located (buffer untouched) or has no file-system path (buffer then holds
// whatever the platform left in it).
int getSpecialFolder(char* buffer, int csidl);

// HKEY_LOCAL_MACHINE "Software\Microsoft\Windows\CurrentVersion", opened for reading,
// which names the Program Files and Common Files folders; `view` KEY_WOW64_64KEY opens
// the 64-bit view's key from a 32-bit program. Closed when the guard ends; `key` is NULL
// when it could not be opened.
struct FolderValuesKey : RegistryKey {
  explicit FolderValuesKey(REGSAM view = 0);
};

// Reads value `name` of the open key into buffer (PATH_BUFFER_SIZE bytes) as stored:
// whatever its type, with no variable expanded. Returns 1 with the text terminated,
// 0 when the value is missing or does not fit with its terminator.
int readFolderValue(HKEY key, const char* name, char* buffer);

// Test hook: bit n set (n < 64) makes getSpecialFolder fail for CSIDL n as if the
// platform could not locate that folder, so that tests reach the fallbacks real
// systems never need. 0 (the default) refuses nothing.
extern uint64_t specialFoldersRefused;

#endif
