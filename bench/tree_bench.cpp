// An extra-path entry over a generated tree of folders and files, removed by the real
// program (a packed copy run with /X), against a bare recursive delete of the same tree
// by a process of its own, measured in one run. Also prints what the protected-folder
// tests and the identity reads cost in the walk, and the stage in-process against the
// bare delete.
//   tree_bench PROGRAM [FOLDERS_PER_LEVEL] [FILES_PER_FOLDER]
//   tree_bench --bare FOLDER   (the bare delete, as a child process)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.h"
#include "data/loader.h"
#include "base/memory.h"
#include "folders/folder_identity.h"
#include "folders/protected_folders.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "stages/stages.h"
#include "uninstpack.h"

namespace {

int perLevel = 10;  // three levels of folders: perLevel^3 folders
int filesPerFolder = 10;

void fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  ExitProcess(1);
}

void makeFiles(const std::string& folder) {
  static const char content[] = "tree bench file content, a few bytes like a small text file\r\n";
  for (int i = 0; i < filesPerFolder; ++i) {
    std::string path = folder + "\\file" + std::to_string(i) + ".dat";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) fail("cannot make", path);
    DWORD written;
    WriteFile(file, content, sizeof content - 1, &written, NULL);
    CloseHandle(file);
  }
}

// The tree: `root` itself, perLevel^3 folders below it in three levels, and
// filesPerFolder files in each of those folders.
int makeTree(const std::string& root) {
  int folders = 0;
  CreateDirectoryA(root.c_str(), NULL);
  for (int a = 0; a < perLevel; ++a) {
    std::string first = root + "\\a" + std::to_string(a);
    CreateDirectoryA(first.c_str(), NULL);
    for (int b = 0; b < perLevel; ++b) {
      std::string second = first + "\\b" + std::to_string(b);
      CreateDirectoryA(second.c_str(), NULL);
      for (int c = 0; c < perLevel; ++c) {
        std::string third = second + "\\c" + std::to_string(c);
        if (!CreateDirectoryA(third.c_str(), NULL)) fail("cannot make", third);
        makeFiles(third);
        ++folders;
      }
    }
  }
  return folders;
}

// The least any program must do: find every entry, delete every file, remove every folder.
void bareDelete(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string child = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        bareDelete(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Seconds from starting the command line to the end of its process.
double timeProcess(const std::string& commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  double start = now();
  if (!CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    fail("cannot start", commandLine);
  if (WaitForSingleObject(process.hProcess, 600000) != WAIT_OBJECT_0) fail("no end", commandLine);
  double elapsed = now() - start;
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (code != 0) fail("exit code not 0", commandLine);
  return elapsed;
}

std::string selfPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) fail("no module path", "");
  return path;
}

// Seconds per protected-folder test of a folder like those of the tree (none matches, so
// every comparison is made), with or without the folders kept.
double protectionCost(const std::string& folder, bool kept, int count) {
  char path[PATH_BUFFER_SIZE];
  copyText(path, sizeof path, folder.c_str());
  ProtectedFolderSnapshot* snapshot = kept ? new ProtectedFolderSnapshot : NULL;
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (isProtectedFolder(path)) fail("protected", folder);
  }
  double elapsed = (now() - start) / count;
  delete snapshot;
  return elapsed;
}

// Seconds per index read of a folder like those of the tree: the open, the query and
// the close that the walk makes three times for every folder it enters (the entry
// itself, the folder entered, and its parent when the walk comes back).
double identityReadCost(const std::string& folder, int count) {
  FolderIdentity identity;
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (!readFolderIndex(folder.c_str(), 0, &identity, NULL)) fail("no identity", folder);
  }
  return (now() - start) / count;
}

// The stage in-process, which keeps the protected folders for its walk. (The walk asking
// the platform for every test is left out: each test then looks up and opens every
// protected folder, a tenth of a second or more under Wine, some minutes for this tree;
// the per-test costs above show the difference.)
double timeInProcess(const std::string& tree) {
  makeTree(tree);
  double start = now();
  removeExtraPaths();
  double elapsed = now() - start;
  if (exists(tree)) fail("the walk left the tree", tree);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") {
    bareDelete(argv[2]);
    return exists(argv[2]) ? 1 : 0;
  }
  if (argc < 2) {
    fprintf(stderr, "tree_bench PROGRAM [FOLDERS_PER_LEVEL] [FILES_PER_FOLDER]\n");
    return 2;
  }
  if (argc > 2) perLevel = atoi(argv[2]);
  if (argc > 3) filesPerFolder = atoi(argv[3]);
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return 1;
  const std::string base = std::string(temp) + "dravelix-tree-bench";
  const std::string tree = base + "\\tree";
  bareDelete(base);
  CreateDirectoryA(base.c_str(), NULL);

  uninstpack::Bytes stub, program;
  std::string error;
  if (!uninstpack::readFile(argv[1], &stub, &error)) fail("cannot read the program", error);
  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(std::vector<std::string>(16, "Tree bench"))
                                 .extraPaths({"#TempDir#\\dravelix-tree-bench\\tree\\*.*"})
                                 .end()
                                 .bytes();
  if (!uninstpack::pack(stub, stream, &program, &error)) fail("cannot pack", error);
  const std::string packed = base + "\\uninstall.exe";
  if (!uninstpack::writeFile(packed, program, &error)) fail("cannot write", error);

  const int folders = makeTree(tree);
  bareDelete(tree);
  const int rounds = 3;
  double bare = 1e9, real = 1e9;
  for (int i = 0; i < rounds; ++i) {  // alternate, keep the best of each
    makeTree(tree);
    bare = std::min(bare, timeProcess("\"" + selfPath() + "\" --bare \"" + tree + "\""));
    if (exists(tree)) fail("the bare delete left the tree", tree);
    makeTree(tree);
    real = std::min(real, timeProcess("\"" + packed + "\" /X"));
    if (exists(tree)) fail("the program left the tree", tree);
  }

  // What starting a process costs by itself, included in both times above.
  double start = 1e9;
  for (int i = 0; i < rounds; ++i)
    start = std::min(start, timeProcess("\"" + selfPath() + "\" --bare \"" + base + "\\none\""));

  // The stage tests each folder when it enters it and when it closes it, and the entry's
  // folder once more: two tests per folder of the tree, plus the walk's own folders.
  const int tests = 2 * (folders + perLevel + perLevel * perLevel + 1) + 1;
  const double asked = protectionCost(base, false, 50);
  const double kept = protectionCost(base, true, 2000);
  const int identityReads = 3 * (folders + perLevel + perLevel * perLevel) + 1;
  const double identityRead = identityReadCost(base, 2000);

  // In-process, the same tree: the stage against the bare delete.
  resetRunState();
  runState.isNt = 1;
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
  copyText(runState.exeFolder, PATH_BUFFER_SIZE, (base + "\\").c_str());
  runState.extraPaths = const_cast<char*>("#TempDir#\\dravelix-tree-bench\\tree\\*.*\0");
  double stage = 1e9, bareInProcess = 1e9;
  for (int i = 0; i < rounds; ++i) {
    stage = std::min(stage, timeInProcess(tree));
    makeTree(tree);
    double start = now();
    bareDelete(tree);
    bareInProcess = std::min(bareInProcess, now() - start);
  }
  runState.extraPaths = NULL;

  bareDelete(base);
  printf("tree: %d folders, %d files (best of %d rounds)\n", folders, folders * filesPerFolder,
         rounds);
  printf("real program, /X, one extra-path entry: %8.3f s\n", real);
  printf("bare recursive delete, own process:     %8.3f s\n", bare);
  printf("ratio:                                  %8.2f\n", real / bare);
  printf("starting a process that deletes nothing: %7.3f s (in both)\n", start);
  printf("protected-folder tests in the walk:     %d\n", tests);
  printf("  one test asking the platform:         %8.1f us  (%d tests: %.3f s)\n", asked * 1e6,
         tests, tests * asked);
  printf(
      "  one test with the folders kept:       %8.3f us  (%d tests: %.4f s, %.2f%% of the run)\n",
      kept * 1e6, tests, tests * kept + asked, 100.0 * (tests * kept + asked) / real);
  printf("index reads in the walk:                %d (3 per folder entered)\n", identityReads);
  printf(
      "  one index read:                       %8.1f us  (%d reads: %.3f s, %.2f%% of the run)\n",
      identityRead * 1e6, identityReads, identityReads * identityRead,
      100.0 * identityReads * identityRead / real);
  printf("in-process: stage %.3f s, bare %.3f s, ratio %.2f\n", stage, bareInProcess,
         stage / bareInProcess);
  return 0;
}
