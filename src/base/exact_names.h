// Names the platform hands over in UTF-16, made into the code page's text only where that
// text names the very same item. A character the code page cannot spell comes back from
// the ANSI calls as "?" (or as a best-fit look-alike, which can be a separator): such a
// text is never used as a path. The short (8.3) form of the item, which the platform
// makes of characters the code page has, is used in its place.
#ifndef DRAVELIX_BASE_EXACT_NAMES_H
#define DRAVELIX_BASE_EXACT_NAMES_H

#include <windows.h>

// 1 when the code page's text `ansi` (n bytes) reads back as the `length` characters of
// `wide`: it spells them exactly, with no best-fit or default character in their place.
int spellsExactly(const char* ansi, int n, const WCHAR* wide, int length);

// The first `length` characters of `wide` in the code page, terminated, in `ansi` (`size`
// bytes). 0 when the code page does not spell them exactly or they do not fit.
int spellExactly(const WCHAR* wide, int length, char* ansi, int size);

// `wide` (a terminated path) in the code page in `path` (PATH_BUFFER_SIZE bytes): as it is
// when the code page spells it, otherwise its short form when that is spelt exactly.
// Returns 1 with the long form, 2 with the short form, 0 when the path has no exact form
// here (the item does not exist, its volume makes no short names, or it would not fit),
// with `path` empty.
int exactPathOf(const WCHAR* wide, char* path);

// Test seam: the platform's short form of a path, GetShortPathNameW by default. A test
// puts a call here that fails to show a volume without short names.
extern DWORD(WINAPI* shortPathOfWide)(LPCWSTR, LPWSTR, DWORD);

#endif
