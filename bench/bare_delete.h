// The bare program of the removal benchmarks: the same deletions as the uninstaller, in
// the same order, and nothing else.
#ifndef DRAVELIX_BENCH_BARE_DELETE_H
#define DRAVELIX_BENCH_BARE_DELETE_H

#include <windows.h>

#include <string>

#include "uninstpack.h"

// Carries out the list at listPath line by line: "F <path>" deletes a file, "D <path>"
// removes a folder, "K <path>" deletes a key of the current user. Returns 2 when the list
// cannot be read, 0 otherwise.
inline int bareDelete(const char* listPath) {
  uninstpack::Bytes bytes;
  std::string error;
  if (!uninstpack::readFile(listPath, &bytes, &error)) return 2;
  std::string list(bytes.begin(), bytes.end());
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    std::string line = list.substr(start, end - start);
    if (line.size() > 2) {
      const char* path = line.c_str() + 2;
      if (line[0] == 'F') DeleteFileA(path);
      if (line[0] == 'D') RemoveDirectoryA(path);
      if (line[0] == 'K') RegDeleteKeyA(HKEY_CURRENT_USER, path);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

#endif
