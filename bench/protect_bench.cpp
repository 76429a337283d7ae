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
#include "folders/folder_identity.h"
#include "folders/protected_folders.h"
#include "folders/shell_folders.h"
#include "base/run_state.h"

namespace {

// Seconds per call of `count` calls of `call`, which returns false when the folder is not
// as the benchmark needs it (then `problem` is printed with the folder and the run ends).
template <typename Call>
double perCall(int count, const char* path, const char* problem, Call call) {
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (!call()) {
      fprintf(stderr, "%s %s\n", path, problem);
      ExitProcess(1);
    }
  }
  return (now() - start) / count;
}

// One protected-folder test, the text test without the folders kept.
double timeProtected(char* path, int count) {
  return perCall(count, path, "is protected: it must match no protected folder",
                 [path] { return !isProtectedFolder(path); });
}

double timeAttributes(const char* path, int count) {
  return perCall(count, path, "cannot be read",
                 [path] { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; });
}

// Reading a folder's whole identity: the open, GetFileInformationByHandle, the close.
double timeIdentityRead(const char* path, int count) {
  FolderIdentity identity;
  return perCall(count, path, "has no identity",
                 [path, &identity] { return readFolderIdentity(path, &identity) != 0; });
}

// The identity test as the stages make it, with the protected folders' identities kept:
// the folder's index, compared with theirs (the whole identity is read only when an index
// matches, which for this folder it does not).
double timeIdentityTest(const char* path, int count) {
  ProtectedFolderSnapshot kept;
  return perCall(count, path, "is protected by its identity", [path] {
    FolderIdentity index;
    return !(readFolderIndex(path, 0, &index, NULL) && isProtectedByIdentity(path, index));
  });
}

// The stages' whole test of a folder the data names, with the protected folders kept:
// its text, its full and long forms, and its identity.
double timeRemovalTarget(char* path, int count) {
  ProtectedFolderSnapshot kept;
  return perCall(count, path, "is protected", [path] { return !isProtectedRemovalTarget(path); });
}

// Seconds for keeping the protected folders once: every lookup and every identity read.
double timeSnapshot(int count) {
  double start = now();
  for (int i = 0; i < count; ++i) {
    ProtectedFolderSnapshot kept;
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
  double tested = 1e9, attributes = 1e9, lookup = 1e9, identityRead = 1e9, identityTest = 1e9,
         target = 1e9, snapshot = 1e9;
  for (int i = 0; i < rounds; ++i) {  // alternate, keep the best of each
    attributes = std::min(attributes, timeAttributes(path, count));
    tested = std::min(tested, timeProtected(path, count));
    lookup = std::min(lookup, timeLookup(count));
    identityRead = std::min(identityRead, timeIdentityRead(path, count * 10));
    identityTest = std::min(identityTest, timeIdentityTest(path, count * 10));
    target = std::min(target, timeRemovalTarget(path, count * 10));
    snapshot = std::min(snapshot, timeSnapshot(std::max(1, count / 20)));
  }
  RemoveDirectoryA(folder.c_str());
  printf("folder: %s (%d calls per round, best of %d rounds)\n", path, count, rounds);
  printf("isProtectedFolder:  %.2f us per call\n", tested * 1e6);
  printf("GetFileAttributesA: %.2f us per call\n", attributes * 1e6);
  printf("ratio:              %.1f\n", tested / attributes);
  printf("one shell-folder lookup (of those a call makes): %.2f us\n", lookup * 1e6);
  printf("the identity test, folders kept:\n");
  printf("  the test (index read and compared):              %8.2f us, %.1f x GetFileAttributesA\n",
         identityTest * 1e6, identityTest / attributes);
  printf("  a whole identity (GetFileInformationByHandle):   %8.2f us, %.1f x GetFileAttributesA\n",
         identityRead * 1e6, identityRead / attributes);
  printf("isProtectedRemovalTarget, folders kept:           %8.2f us, %.1f x GetFileAttributesA\n",
         target * 1e6, target / attributes);
  printf("keeping the protected folders (once per stage):   %8.1f us\n", snapshot * 1e6);
  return 0;
}
