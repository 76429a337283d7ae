// The cost of one protected-folder test for a folder that matches none of the protected
// folders (so every lookup is made), against one GetFileAttributesA of the same path.
// Prints both in microseconds and their ratio, measured in one run.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "folders/protected_folders.h"
#include "folders/shell_folders.h"
#include "run/run_state.h"

namespace {

// Seconds per call of `count` protected-folder tests.
double timeProtected(char* path, int count) {
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (isProtectedFolder(path)) {
      fprintf(stderr, "%s is protected: it must match no protected folder\n", path);
      ExitProcess(1);
    }
  }
  return (now() - start) / count;
}

double timeAttributes(const char* path, int count) {
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "%s cannot be read\n", path);
      ExitProcess(1);
    }
  }
  return (now() - start) / count;
}

// Seconds per call of one shell special-folder lookup, the bulk of a protected-folder test.
double timeLookup(int count) {
  char buffer[MAX_PATH];
  double start = now();
  for (int i = 0; i < count; ++i) getSpecialFolder(buffer, CSIDL_APPDATA);
  return (now() - start) / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 200;
  const int rounds = 7;
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::string folder = std::string(temp) + "dravelix-protect-bench";
  CreateDirectoryA(folder.c_str(), NULL);
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\", folder.c_str());  // as the stages ask, with a backslash
  resetRunState();
  runState.isNt = 1;  // every row is tested
  timeProtected(path, 10);
  double tested = 1e9, attributes = 1e9, lookup = 1e9;
  for (int i = 0; i < rounds; ++i) {  // alternate, keep the best of each
    attributes = std::min(attributes, timeAttributes(path, count));
    tested = std::min(tested, timeProtected(path, count));
    lookup = std::min(lookup, timeLookup(count));
  }
  RemoveDirectoryA(folder.c_str());
  printf("folder: %s (%d calls per round, best of %d rounds)\n", path, count, rounds);
  printf("isProtectedFolder:  %.2f us per call\n", tested * 1e6);
  printf("GetFileAttributesA: %.2f us per call\n", attributes * 1e6);
  printf("ratio:              %.1f\n", tested / attributes);
  printf("one shell-folder lookup (of the 13 a call makes): %.2f us\n", lookup * 1e6);
  return 0;
}
