/*
 * Turns UTF-16 names into code page text and proves each result by converting it back and
 * comparing every character. exactPathOf tries the path as given, then its short form, under the
 * same test.
 */
#include "exact_names.h"

#include "bounded_text.h"
#include "held_items.h"
#include "run_state.h"

DWORD(WINAPI* shortPathOfWide)(LPCWSTR, LPWSTR, DWORD) = GetShortPathNameW;

int spellsExactly(const char* ansi, int n, const WCHAR* wide, int length) {
  WCHAR back[PATH_BUFFER_SIZE];
  const int m = MultiByteToWideChar(CP_ACP, 0, ansi, n, back, PATH_BUFFER_SIZE);
  // A failed conversion gives 0, which no nonzero length matches.
  if (m != length) return 0;
  for (int i = 0; i < length; ++i) {
    if (back[i] != wide[i]) return 0;
  }
  return 1;
}

int spellExactly(const WCHAR* wide, int length, char* ansi, int size) {
  ansi[0] = '\0';
  if (length == 0) return 1;
  // No best-fit look-alike is wanted: the read back below finds any that the platform
  // still makes.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, length, ansi, size - 1, NULL, NULL);
  if (n <= 0 || !spellsExactly(ansi, n, wide, length)) {
    ansi[0] = '\0';
    return 0;
  }
  // The conversion was given a length without a terminator, so it wrote none; size - 1 kept this
  // byte free.
  ansi[n] = '\0';
  return 1;
}

int exactPathOf(const WCHAR* wide, char* path) {
  if (spellExactly(wide, static_cast<int>(textLengthWide(wide)), path, PATH_BUFFER_SIZE)) return 1;
  WCHAR shortForm[PATH_BUFFER_SIZE];
  const DWORD n = shortPathOfWide(wide, shortForm, PATH_BUFFER_SIZE);
  if (fitsWhole(n, PATH_BUFFER_SIZE) &&
      spellExactly(shortForm, static_cast<int>(n), path, PATH_BUFFER_SIZE))
    return 2;
  path[0] = '\0';
  return 0;
}
