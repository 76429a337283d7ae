/*
 * Edits and compares paths in the caller's buffers. Joining builds on the bounded copy and append,
 * cutting on the search for the last backslash. Input texts must be NUL-terminated, since the
 * scans stop there.
 */
#include "path_helpers.h"

#include "bounded_text.h"
#include "run_state.h"

int addTrailingBackslash(char* path, size_t size) {
  size_t n = textLength(path);
  if (n == 0 || path[n - 1] == '\\') return 1;
  // The backslash and the NUL both need room: in 260 bytes a path of 258 still fits, one of 259
  // does not.
  if (n + 2 > size) return 0;
  path[n] = '\\';
  path[n + 1] = '\0';
  return 1;
}

int joinPath(char* path, const char* folder, const char* name) {
  return copyText(path, PATH_BUFFER_SIZE, folder) && addTrailingBackslash(path, PATH_BUFFER_SIZE) &&
         appendText(path, PATH_BUFFER_SIZE, name);
}

void stripTrailingBackslash(char* path) {
  size_t n = textLength(path);
  if (n > 3 && path[n - 1] == '\\') path[n - 1] = '\0';
}

char foldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int sameTextIgnoringCase(const char* a, const char* b) {
  // Stops at the end of `a` or the first difference; a shorter `b` differs by its NUL, so neither
  // is read past its end.
  for (; *a && foldAscii(*a) == foldAscii(*b); ++a, ++b) {
  }
  return foldAscii(*a) == foldAscii(*b);
}

char* lastBackslash(char* path) {
  char* last = NULL;
  for (char* p = path; *p; ++p) {
    if (*p == '\\') last = p;
  }
  return last;
}

int cutAtLastBackslash(char* path) {
  char* last = lastBackslash(path);
  if (!last) return 0;
  *last = '\0';
  return 1;
}

int isFullPath(const char* path) {
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path[1] == ':' && path[2] == '\\') return 1;
  return path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
}
