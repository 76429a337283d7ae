// Registry cleanup helpers.
#ifndef DRAVELIX_STAGES_REGISTRY_H
#define DRAVELIX_STAGES_REGISTRY_H

#include <windows.h>

// Deletes the key `path` below `parent` with all its subkeys, deepest first, and returns
// a Win32 error code: 0 when the whole tree went, ERROR_BADKEY (1010) for a missing or
// empty path, otherwise the first error met; what was deleted before it stays deleted.
// A symbolic-link key is deleted as a key, never followed: its target stays. Subkeys are
// reached by the platform's own names, so a name the code page cannot spell goes too.
// `opened`, when given, is set to 1 when the key was there and opened: an error after
// that is a failure of its removal, not a key that was missing.
LONG deleteKeyTree(HKEY parent, const char* path, int* opened = NULL);

#endif
