// Removal of 10,000 listed files in 500 folders by the real program (/X), against a bare
// program that deletes the same files and folders in the same order, each started as a
// process of its own in the same run. Then where the program's extra time goes: the lock
// test and the attribute reads of the same files, timed in this process.
//   remove_files_bench PROGRAM [FOLDERS [FILES_PER_FOLDER]]
//   remove_files_bench --bare LIST   (the bare program: deletes the paths of LIST)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.h"
#include "bare_delete.h"
#include "timed_process.h"
#include "data/loader.h"
#include "base/run_state.h"
#include "run/startup.h"
#include "stages/files.h"
#include "stages/stages.h"
#include "uninstpack.h"

namespace {

struct Tree {
  std::string root;
  std::vector<std::string> folders;
  std::vector<std::string> files;  // in the order of the list
};

void fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  ExitProcess(1);
}

void makeTree(const Tree& tree) {
  CreateDirectoryA(tree.root.c_str(), NULL);
  for (const std::string& folder : tree.folders) {
    if (!CreateDirectoryA(folder.c_str(), NULL)) fail("cannot make " + folder);
  }
  const char content[] = "generated data file\r\n";
  for (const std::string& file : tree.files) {
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) fail("cannot make " + file);
    DWORD written;
    WriteFile(h, content, sizeof content - 1, &written, NULL);
    CloseHandle(h);
  }
}

bool treeGone(const Tree& tree) {
  for (const std::string& folder : tree.folders) {
    if (GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return bareDelete(argv[2]);
  if (argc < 2) fail("usage: remove_files_bench PROGRAM [FOLDERS [FILES_PER_FOLDER]]");
  int folderCount = argc > 2 ? atoi(argv[2]) : 500;
  int perFolder = argc > 3 ? atoi(argv[3]) : 20;

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  Tree tree;
  tree.root = std::string(temp) + "dravelix-bench-files";
  std::vector<uninstpack::FileRec> entries;
  // An installer lists the folders first and their files after them; the program removes
  // the last entry first.
  for (int f = 0; f < folderCount; ++f) {
    tree.folders.push_back(tree.root + "\\folder" + std::to_string(f));
    entries.push_back({tree.folders.back(), "", 0});
  }
  for (int f = 0; f < folderCount; ++f) {
    for (int i = 0; i < perFolder; ++i) {
      std::string name = "data" + std::to_string(i) + ".bin";
      tree.files.push_back(tree.folders[f] + "\\" + name);
      entries.push_back({tree.folders[f], name, 0});
    }
  }
  std::string list;
  for (size_t i = entries.size(); i-- > 0;) {
    bool folder = entries[i].name.empty();
    list += (folder ? "D " : "F ") +
            (folder ? entries[i].directory : entries[i].directory + "\\" + entries[i].name);
    list += "\n";
  }
  std::string listPath = tree.root + "-list.txt";
  std::string error;
  if (!uninstpack::writeFile(listPath, uninstpack::Bytes(list.begin(), list.end()), &error)) {
    fail(error);
  }

  uninstpack::Bytes stub, program;
  if (!uninstpack::readFile(argv[1], &stub, &error)) fail(error);
  std::vector<std::string> texts(16, "");
  texts[0] = "Benchmark";
  if (!uninstpack::pack(stub,
                        uninstpack::StreamBuilder().messages(texts).files(entries).end().bytes(),
                        &program, &error)) {
    fail(error);
  }
  std::string programPath = tree.root + "-uninstall.exe";
  if (!uninstpack::writeFile(programPath, program, &error)) fail(error);

  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, MAX_PATH);
  const int rounds = 3;
  double programSeconds = 1e9, bareSeconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    makeTree(tree);
    programSeconds = std::min(programSeconds, runProcess("\"" + programPath + "\" /X"));
    if (!treeGone(tree)) fail("the program left listed folders behind");
    makeTree(tree);
    bareSeconds = std::min(bareSeconds,
                           runProcess("\"" + std::string(self) + "\" --bare \"" + listPath + "\""));
    if (!treeGone(tree)) fail("the bare program left listed folders behind");
  }

  // Where the program's extra time goes. First the file stage alone, in this process, over
  // the same data, against the bare deletion in this process: what is left of the gap
  // between the processes is the program's start, its load and its other stages.
  if (!initialize(GetModuleHandleA(NULL))) fail("no start-up");
  runState.isNt = 1;
  runState.quiet = 1;
  std::string dataPath = tree.root + "-data.bin";
  // The data behind a few bytes, as behind a program: offset 0 would mean "no data".
  uninstpack::Bytes stream(16, 0);
  uninstpack::Bytes records =
      uninstpack::StreamBuilder().messages(texts).files(entries).end().bytes();
  stream.insert(stream.end(), records.begin(), records.end());
  if (!uninstpack::writeFile(dataPath, stream, &error)) fail(error);
  double stageSeconds = 1e9, bareLoopSeconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    makeTree(tree);
    if (readUninstallData(dataPath.c_str(), 16) != 0) fail("cannot load " + dataPath);
    double begin = now();
    removeFiles();
    stageSeconds = std::min(stageSeconds, now() - begin);
    freeUninstallData();
    if (!treeGone(tree)) fail("the file stage left listed folders behind");
    makeTree(tree);
    begin = now();
    bareDelete(listPath.c_str());
    bareLoopSeconds = std::min(bareLoopSeconds, now() - begin);
  }
  DeleteFileA(dataPath.c_str());

  // Per file, the lock test opens the file once more, and the read-only policy reads its
  // attributes when a deletion fails.
  makeTree(tree);
  double start = now();
  for (const std::string& file : tree.files) {
    if (isFileLocked(file.c_str())) fail(file + " is locked");
  }
  double lockSeconds = now() - start;
  start = now();
  for (const std::string& file : tree.files) GetFileAttributesA(file.c_str());
  double attributeSeconds = now() - start;
  for (const std::string& file : tree.files) DeleteFileA(file.c_str());
  for (const std::string& folder : tree.folders) RemoveDirectoryA(folder.c_str());
  RemoveDirectoryA(tree.root.c_str());
  DeleteFileA(listPath.c_str());
  DeleteFileA(programPath.c_str());

  printf("%zu files in %zu folders, best of %d rounds\n", tree.files.size(), tree.folders.size(),
         rounds);
  printf("program /X:        %8.3f s\n", programSeconds);
  printf("bare deletion:     %8.3f s\n", bareSeconds);
  printf("ratio:             %8.2f\n", programSeconds / bareSeconds);
  printf("in this process, best of %d rounds:\n", rounds);
  printf("  file stage:      %8.3f s\n", stageSeconds);
  printf("  bare deletion:   %8.3f s\n", bareLoopSeconds);
  printf("  ratio:           %8.2f\n", stageSeconds / bareLoopSeconds);
  printf("of which, in this process for the same files:\n");
  printf("  lock tests:      %8.3f s\n", lockSeconds);
  printf("  attribute reads: %8.3f s\n", attributeSeconds);
  return 0;
}
