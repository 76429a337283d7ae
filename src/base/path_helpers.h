// Path helpers shared by every folder-handling stage.
#ifndef DRAVELIX_BASE_PATH_HELPERS_H
#define DRAVELIX_BASE_PATH_HELPERS_H

#include <stddef.h>

// Appends a backslash unless the path is empty or already ends in one. Returns 0 and
// leaves the path unchanged when the buffer (size bytes) has no room for it.
int addTrailingBackslash(char* path, size_t size);
// "<folder>\<name>" in `path` (PATH_BUFFER_SIZE bytes), with one backslash between them
// whether or not the folder ends in one. 0 when it does not fit: a cut path would name
// another file, so the caller must not use it.
int joinPath(char* path, const char* folder, const char* name);
// Removes one trailing backslash from a path longer than 3 bytes (a drive root keeps it).
void stripTrailingBackslash(char* path);
// The last backslash of the path, or null when it has none.
char* lastBackslash(char* path);
// Removes the last backslash of `path` and all after it; 0 (the path unchanged) when it
// has none.
int cutAtLastBackslash(char* path);
// 1 when the two texts are equal with only the ASCII letters folded: paths and folder
// macros compare this way, so a byte of the ANSI code page above 127 must match exactly.
int sameTextIgnoringCase(const char* a, const char* b);
// The byte with an ASCII capital made small, every other byte as it is: the folding of
// sameTextIgnoringCase.
char foldAscii(char c);

// 1 when `path` is a full path: a drive letter, a colon and a backslash, or a share
// ("\\server\..."). Anything else is relative to the current drive or folder.
int isFullPath(const char* path);

#endif
