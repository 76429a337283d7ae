// Path helpers shared by every folder-handling stage.
#ifndef DRAVELIX_FOLDERS_PATH_HELPERS_H
#define DRAVELIX_FOLDERS_PATH_HELPERS_H

#include <stddef.h>

// Appends a backslash unless the path is empty or already ends in one. Returns 0 and
// leaves the path unchanged when the buffer (size bytes) has no room for it.
int addTrailingBackslash(char* path, size_t size = 260);
// Removes one trailing backslash from a path longer than 3 bytes (a drive root keeps it).
void stripTrailingBackslash(char* path);
// The last backslash of the path, or null when it has none.
char* lastBackslash(char* path);
// 1 when the two texts are equal with only the ASCII letters folded: paths and folder
// macros compare this way, so a byte of the ANSI code page above 127 must match exactly.
int sameTextIgnoringCase(const char* a, const char* b);
// The byte with an ASCII capital made small, every other byte as it is: the folding of
// sameTextIgnoringCase.
char foldAscii(char c);

#endif
