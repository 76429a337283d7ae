// The whole removal of a large product by the real program (a packed copy run with /X),
// against a bare program that deletes the same files, folders and registry keys in the
// same order and does nothing else, and against the peer: an NSIS uninstaller whose
// uninstall section deletes the same things (run with /S and _?=FOLDER so that it works
// in place). Each is a process of its own, started in turn on a freshly laid-out product,
// best of a few rounds, in one run; a process that does nothing gives the start-up price.
//   whole_product_bench PROGRAM NSIS_UNINSTALLER [FOLDERS [FILES [KEYS [ROUNDS]]]]
//       (NSIS_UNINSTALLER "-" leaves the peer out)
//   whole_product_bench --nsi SCRIPT [FOLDERS [FILES [KEYS]]]
//       writes the NSIS script of the same product (see bench/whole-product)
//   whole_product_bench --bare LIST   the bare program: deletes what LIST names
//   whole_product_bench --nothing     the program that does nothing
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "bare_delete.h"
#include "timed_process.h"
#include "uninstpack.h"

namespace {

const char PRODUCT_KEY[] = "Software\\Dravelix Bench Product";
const uint32_t CURRENT_USER = 0x80000001u;
const int KEYS_PER_GROUP = 10;  // a group key and nine keys below it
const int FOLDERS_PER_GROUP = 10;

void fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  ExitProcess(1);
}

// The product, with its paths relative to its folder (the NSIS script names them from
// $INSTDIR, the program's data from the folder itself).
struct Product {
  // In the order an installer records them: the product folder, then each folder
  // followed by its files. Empty name: the entry stands for the folder.
  std::vector<uninstpack::FileRec> entries;  // directory relative to the product folder
  std::vector<std::string> folders;          // relative, parents before their children
  std::vector<std::string> keys;             // the order of the registry record
  int files = 0;
};

// Folders in two levels: every tenth folder lies in the product folder, the nine after it
// inside that one. Files spread evenly over the folders, the first folders taking the
// remainder. Keys in groups of ten: a group key with nine keys below it, each key with a
// text value and every second one with a number too; the registry record lists the keys
// below a group first, then the group, and last the product's own key.
Product describe(int folderCount, int fileCount, int keyCount) {
  Product product;
  product.entries.push_back({"", "", 0});
  std::string top;
  for (int f = 0; f < folderCount; ++f) {
    char name[32];
    std::string folder;
    if (f % FOLDERS_PER_GROUP == 0) {
      snprintf(name, sizeof name, "group%03d", f / FOLDERS_PER_GROUP);
      top = name;
      folder = top;
    } else {
      snprintf(name, sizeof name, "part%d", f % FOLDERS_PER_GROUP);
      folder = top + "\\" + name;
    }
    product.folders.push_back(folder);
    product.entries.push_back({folder, "", 0});
    int here = fileCount / folderCount + (f < fileCount % folderCount ? 1 : 0);
    for (int i = 0; i < here; ++i) {
      static const char* const kinds[] = {".dll", ".dat", ".txt", ".png", ".xml"};
      snprintf(name, sizeof name, "file%02d%s", i, kinds[i % 5]);
      product.entries.push_back({folder, name, 0});
      ++product.files;
    }
  }
  for (int group = 0; group * KEYS_PER_GROUP < keyCount; ++group) {
    char name[64];
    snprintf(name, sizeof name, "%s\\Component%03d", PRODUCT_KEY, group);
    std::string groupKey = name;
    for (int k = 1; k < KEYS_PER_GROUP && group * KEYS_PER_GROUP + k < keyCount; ++k) {
      snprintf(name, sizeof name, "\\Setting%d", k);
      product.keys.push_back(groupKey + name);
    }
    product.keys.push_back(groupKey);
  }
  product.keys.push_back(PRODUCT_KEY);
  return product;
}

std::string fullPath(const std::string& root, const uninstpack::FileRec& entry) {
  std::string path = entry.directory.empty() ? root : root + "\\" + entry.directory;
  return entry.name.empty() ? path : path + "\\" + entry.name;
}

// Lays the product out: its folders, its files (sizes from 64 bytes to 16 KB, mostly
// small) and its keys with their values.
void layOut(const Product& product, const std::string& root) {
  if (!CreateDirectoryA(root.c_str(), NULL)) fail("cannot make " + root);
  static char content[16384];
  if (!content[0]) memset(content, 'x', sizeof content);
  static const DWORD sizes[] = {64, 300, 1200, 700, 16384, 150, 4096, 90};
  int n = 0;
  for (const uninstpack::FileRec& entry : product.entries) {
    if (entry.directory.empty()) continue;
    std::string path = fullPath(root, entry);
    if (entry.name.empty()) {
      if (!CreateDirectoryA(path.c_str(), NULL)) fail("cannot make " + path);
      continue;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) fail("cannot make " + path);
    DWORD written;
    WriteFile(h, content, sizes[n++ % 8], &written, NULL);
    CloseHandle(h);
  }
  for (size_t i = product.keys.size(); i-- > 0;) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, product.keys[i].c_str(), 0, NULL, 0, KEY_WRITE, NULL,
                        &key, NULL) != ERROR_SUCCESS) {
      fail("cannot make the key " + product.keys[i]);
    }
    std::string text = "value of " + product.keys[i];
    RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    if (i % 2 == 0) {
      DWORD number = static_cast<DWORD>(i);
      RegSetValueExA(key, "Size", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                     sizeof number);
    }
    RegCloseKey(key);
  }
}

// Nothing of the product is left: the product folder and the product's key are gone.
bool productGone(const std::string& root) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }
  return GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Removes whatever a failed run left, so that the next layout starts clean.
void sweep(const std::string& root, const Product& product) {
  for (size_t i = product.entries.size(); i-- > 0;) {
    std::string path = fullPath(root, product.entries[i]);
    if (product.entries[i].name.empty()) {
      RemoveDirectoryA(path.c_str());
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  for (const std::string& key : product.keys) RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

// What the program's stages delete, in their order: the file entries last first (files
// and folders), then the registry record's keys first to last.
std::string bareList(const Product& product, const std::string& root) {
  std::string list;
  for (size_t i = product.entries.size(); i-- > 0;) {
    list += product.entries[i].name.empty() ? "D " : "F ";
    list += fullPath(root, product.entries[i]) + "\n";
  }
  for (const std::string& key : product.keys) list += "K " + key + "\n";
  return list;
}

// The NSIS script of the same product: an installer that, run once, only writes its
// uninstaller next to itself (named by UNINSTALLER) and quits; the uninstall section
// deletes what the program's stages delete, in the same order. TARGET picks the stub
// (x86-ansi, amd64-unicode) and OUTFILE names the installer: both given to makensis.
int writeNsisScript(const char* scriptPath, const Product& product) {
  std::string script =
      "; Generated by whole_product_bench --nsi: the peer of the program in bench/whole-product.\n"
      "Target ${TARGET}\n"
      "Name \"Dravelix Bench Product\"\n"
      "OutFile \"${OUTFILE}\"\n"
      "RequestExecutionLevel user\n"
      "SilentInstall silent\n"
      "SetCompressor /SOLID lzma\n"
      "Function .onInit\n"
      "  WriteUninstaller \"$EXEDIR\\${UNINSTALLER}\"\n"
      "  SetErrorLevel 0\n"
      "  Quit\n"
      "FunctionEnd\n"
      "Section\n"
      "SectionEnd\n"
      "Section \"Uninstall\"\n";
  for (size_t i = product.entries.size(); i-- > 0;) {
    const uninstpack::FileRec& entry = product.entries[i];
    std::string path = fullPath("$INSTDIR", entry);
    script += (entry.name.empty() ? "  RMDir \"" : "  Delete \"") + path + "\"\n";
  }
  for (const std::string& key : product.keys) script += "  DeleteRegKey HKCU \"" + key + "\"\n";
  script += "SectionEnd\n";
  std::string error;
  if (!uninstpack::writeFile(scriptPath, uninstpack::Bytes(script.begin(), script.end()), &error)) {
    fail(error);
  }
  return 0;
}

struct Runner {
  const char* name;
  std::string commandLine;
  double best = 1e30;
  double worst = 0;
  bool removes = true;  // the do-nothing program gets no product to remove
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return bareDelete(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--nothing") return 0;
  bool nsiOnly = argc >= 3 && std::string(argv[1]) == "--nsi";
  if (argc < 3) {
    fail("usage: whole_product_bench PROGRAM NSIS_UNINSTALLER [FOLDERS [FILES [KEYS [ROUNDS]]]]");
  }
  int folderCount = argc > 3 ? atoi(argv[3]) : 1000;
  int fileCount = argc > 4 ? atoi(argv[4]) : 20000;
  int keyCount = argc > 5 ? atoi(argv[5]) : 2000;
  int rounds = argc > 6 && !nsiOnly ? atoi(argv[6]) : 3;
  if (folderCount < 1 || fileCount < 0 || keyCount < 0 || rounds < 1) fail("bad sizes");
  Product product = describe(folderCount, fileCount, keyCount);
  if (nsiOnly) return writeNsisScript(argv[2], product);

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string root = std::string(temp) + "dravelix-whole-product";
  std::string error;

  // The program: the stub with the product's files and keys appended.
  std::vector<uninstpack::FileRec> entries = product.entries;
  for (uninstpack::FileRec& entry : entries)
    entry.directory = fullPath(root, {entry.directory, "", 0});
  std::vector<uninstpack::RegistryRec> keys;
  for (const std::string& key : product.keys) keys.push_back({CURRENT_USER, key});
  std::vector<std::string> texts(16, "");
  texts[0] = "Dravelix Bench Product";
  uninstpack::Bytes stub, program;
  if (!uninstpack::readFile(argv[1], &stub, &error)) fail(error);
  if (!uninstpack::pack(
          stub,
          uninstpack::StreamBuilder().messages(texts).files(entries).registry(keys).end().bytes(),
          &program, &error)) {
    fail(error);
  }
  std::string programPath = root + "-uninstall.exe";
  if (!uninstpack::writeFile(programPath, program, &error)) fail(error);

  std::string list = bareList(product, root);
  std::string listPath = root + "-list.txt";
  if (!uninstpack::writeFile(listPath, uninstpack::Bytes(list.begin(), list.end()), &error)) {
    fail(error);
  }

  // The NSIS uninstaller runs from beside the product, as the program does.
  bool peer = std::string(argv[2]) != "-";
  std::string peerPath = root + "-nsis-uninstall.exe";
  if (peer && !CopyFileA(argv[2], peerPath.c_str(), FALSE)) fail("cannot copy " + peerPath);

  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, MAX_PATH);
  std::vector<Runner> runners;
  runners.push_back({"program /X", "\"" + programPath + "\" /X"});
  runners.push_back({"bare program", "\"" + std::string(self) + "\" --bare \"" + listPath + "\""});
  if (peer) runners.push_back({"NSIS /S", "\"" + peerPath + "\" /S _?=" + root});
  runners.push_back({"do-nothing program", "\"" + std::string(self) + "\" --nothing"});
  runners.back().removes = false;

  printf("%d files, %zu folders and the product folder, %zu keys, best of %d rounds\n",
         product.files, product.folders.size(), product.keys.size(), rounds);
  fflush(stdout);
  double layoutSeconds = 1e30;
  sweep(root, product);
  for (int round = 0; round < rounds; ++round) {
    for (Runner& runner : runners) {
      if (runner.removes) {
        double begin = now();
        layOut(product, root);
        layoutSeconds = std::min(layoutSeconds, now() - begin);
      }
      double seconds = runProcess(runner.commandLine);
      runner.best = std::min(runner.best, seconds);
      runner.worst = std::max(runner.worst, seconds);
      printf("  round %d: %-20s %9.3f s\n", round + 1, runner.name, seconds);
      fflush(stdout);
      if (runner.removes && !productGone(root)) {
        sweep(root, product);
        fail(std::string(runner.name) + " left part of the product behind");
      }
    }
  }
  DeleteFileA(programPath.c_str());
  DeleteFileA(listPath.c_str());
  if (peer) DeleteFileA(peerPath.c_str());

  const Runner& ours = runners[0];
  const Runner& bare = runners[1];
  const Runner& start = runners.back();
  printf("laying the product out (in this process): %.3f s\n", layoutSeconds);
  printf("%-20s %12s %20s\n", "best of rounds", "raw", "less start-up");
  for (const Runner& runner : runners) {
    printf("%-20s %10.3f s %18.3f s\n", runner.name, runner.best, runner.best - start.best);
  }
  // Under qemu the start-up alone varies by more than a run's work between rounds: a time
  // less start-up that is not positive says only that.
  printf("start-up varied from %.3f s to %.3f s over the rounds\n", start.best, start.worst);
  auto ratios = [&](const char* label, const Runner& other) {
    double mine = ours.best - start.best, theirs = other.best - start.best;
    if (mine > 0 && theirs > 0) {
      printf("%-20s %10.2f   %18.2f\n", label, ours.best / other.best, mine / theirs);
    } else {
      printf("%-20s %10.2f   %18s\n", label, ours.best / other.best, "(within start-up)");
    }
  };
  ratios("program / bare:", bare);
  if (peer) ratios("program / NSIS:", runners[2]);
  return 0;
}
