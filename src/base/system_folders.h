// The folders the platform names for this process: the Windows and System folders and
// the current folder, each checked against PATH_BUFFER_SIZE.
#ifndef DRAVELIX_BASE_SYSTEM_FOLDERS_H
#define DRAVELIX_BASE_SYSTEM_FOLDERS_H

// The Windows, the System and the process's temporary folder in a PATH_BUFFER_SIZE
// buffer, as the platform gives them; on NT read in the platform's form and written
// exactly or in their short form (base/exact_names.h). 0 when the platform fails, the
// path has no exact form or would not fit. The temporary folder ends in a backslash.
int getWindowsFolder(char* buffer);
int getSystemFolder(char* buffer);
int getTemporaryFolder(char* buffer);

// The full path of the file `name` in the System folder, in a PATH_BUFFER_SIZE buffer.
// System programs and libraries are taken by this path, never through the search order,
// which starts in the program's own (writable) folder. 0 when it cannot be formed.
int systemFilePath(char* path, const char* name);

// Puts the process's current folder into buffer (PATH_BUFFER_SIZE bytes). Returns 0, with
// buffer empty, when the platform fails or the path does not fit.
int readCurrentFolder(char* buffer);

#endif
