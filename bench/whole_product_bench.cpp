// The whole removal of a large product by the real program (a packed copy run with /X),
// against a bare program that deletes the same files, folders and registry keys in the
// same order and does nothing else, against the same program writing its action log
// (/X /L=), and against the peer: an NSIS uninstaller whose
// uninstall section deletes the same things (run with /S and _?=FOLDER so that it works
// in place). The product's data comes in the layouts that installers write (see LAYOUTS),
// each with its own packed program, bare list and NSIS uninstaller. Each is a process of
// its own, started in turn on a freshly laid-out product, best of a few rounds, in one
// run; a process that does nothing gives the start-up price.
//   whole_product_bench [--earlier STUB] PROGRAM NSIS_FOLDER [FOLDERS [FILES [KEYS [ROUNDS
//                       [LAYOUT]]]]]
//       NSIS_FOLDER holds LAYOUT-uninstall.exe for every layout ("-" leaves the peer
//       out); LAYOUT is the name of one layout, or "all" (the default); --earlier adds a
//       stub built from an earlier commit, packed and timed like PROGRAM
//   whole_product_bench --nsi FOLDER [FOLDERS [FILES [KEYS]]]
//       writes FOLDER\LAYOUT.nsi, the NSIS script of each layout (see bench/whole-product)
//   whole_product_bench --layouts     prints the layouts' names, one a line
//   whole_product_bench --stage STUB FOLDERS FILES KEYS LAYOUT
//       lays out one layout's product and writes its packed program and bare list beside
//       it, and prints their paths (bench/count-calls runs them)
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

// The product's own key; a staged product (--stage) has one of its own.
std::string productKey = "Software\\Dravelix Bench Product";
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
  std::vector<std::string> folders;             // relative, parents before their children
  std::vector<std::vector<std::string>> files;  // the names of each folder's files
  std::vector<std::string> keys;                // the order of the registry record
  int fileCount = 0;
};

// How an installer lists the product in the file record. Entries are removed last first,
// so a folder's entry comes before the files in it.
struct Layout {
  const char* name;
  const char* description;
  bool listsFolders;  // a directory entry for the product folder and each of its folders
  bool interleaved;   // the files taken a folder at a time in turn, not folder by folder
};

const Layout LAYOUTS[] = {
    {"folders-grouped", "folders listed, files grouped by folder", true, false},
    {"folders-interleaved", "folders listed first, files interleaved", true, true},
    {"grouped", "files grouped by folder, no folder entries", false, false},
    {"interleaved", "files interleaved across folders, no folder entries", false, true},
};

// Folders in two levels: every tenth folder lies in the product folder, the nine after it
// inside that one. Files spread evenly over the folders, the first folders taking the
// remainder. Keys in groups of ten: a group key with nine keys below it, each key with a
// text value and every second one with a number too; the registry record lists the keys
// below a group first, then the group, and last the product's own key.
Product describe(int folderCount, int fileCount, int keyCount) {
  Product product;
  std::string top;
  for (int f = 0; f < folderCount; ++f) {
    char name[32];
    if (f % FOLDERS_PER_GROUP == 0) {
      snprintf(name, sizeof name, "group%03d", f / FOLDERS_PER_GROUP);
      top = name;
      product.folders.push_back(top);
    } else {
      snprintf(name, sizeof name, "part%d", f % FOLDERS_PER_GROUP);
      product.folders.push_back(top + "\\" + name);
    }
    product.files.emplace_back();
    int here = fileCount / folderCount + (f < fileCount % folderCount ? 1 : 0);
    for (int i = 0; i < here; ++i) {
      static const char* const kinds[] = {".dll", ".dat", ".txt", ".png", ".xml"};
      snprintf(name, sizeof name, "file%02d%s", i, kinds[i % 5]);
      product.files.back().push_back(name);
      ++product.fileCount;
    }
  }
  for (int group = 0; group * KEYS_PER_GROUP < keyCount; ++group) {
    char name[64];
    snprintf(name, sizeof name, "%s\\Component%03d", productKey.c_str(), group);
    std::string groupKey = name;
    for (int k = 1; k < KEYS_PER_GROUP && group * KEYS_PER_GROUP + k < keyCount; ++k) {
      snprintf(name, sizeof name, "\\Setting%d", k);
      product.keys.push_back(groupKey + name);
    }
    product.keys.push_back(groupKey);
  }
  product.keys.push_back(productKey);
  return product;
}

// The file record of a layout, directories relative to the product folder. Empty name:
// the entry stands for the folder.
std::vector<uninstpack::FileRec> fileRecord(const Product& product, const Layout& layout) {
  std::vector<uninstpack::FileRec> entries;
  if (layout.listsFolders) entries.push_back({"", "", 0});
  const size_t count = product.folders.size();
  if (!layout.interleaved) {
    for (size_t f = 0; f < count; ++f) {
      if (layout.listsFolders) entries.push_back({product.folders[f], "", 0});
      for (const std::string& name : product.files[f])
        entries.push_back({product.folders[f], name, 0});
    }
    return entries;
  }
  if (layout.listsFolders) {
    for (const std::string& folder : product.folders) entries.push_back({folder, "", 0});
  }
  for (size_t i = 0;; ++i) {
    bool any = false;
    for (size_t f = 0; f < count; ++f) {
      if (i >= product.files[f].size()) continue;
      entries.push_back({product.folders[f], product.files[f][i], 0});
      any = true;
    }
    if (!any) return entries;
  }
}

// `relative` below `root`; the empty path is the root itself.
std::string fullPath(const std::string& root, const std::string& relative) {
  return relative.empty() ? root : root + "\\" + relative;
}

std::string entryPath(const uninstpack::FileRec& entry) {
  if (entry.directory.empty()) return entry.name;
  return entry.name.empty() ? entry.directory : entry.directory + "\\" + entry.name;
}

// One deletion of the bare program and the peer: 'F' a file, 'D' a folder, 'K' a key of
// the current user; paths relative to the product folder.
struct Deletion {
  char kind;
  std::string path;
};

// What the program's stages delete, in their order: the file entries last first (files
// and folders); where the data lists no folders, the folders that the program's climbs
// remove, children before their parents, and the product folder last; then the registry
// record's keys first to last.
std::vector<Deletion> deletions(const Product& product, const Layout& layout) {
  std::vector<Deletion> list;
  std::vector<uninstpack::FileRec> entries = fileRecord(product, layout);
  for (size_t i = entries.size(); i-- > 0;) {
    list.push_back({entries[i].name.empty() ? 'D' : 'F', entryPath(entries[i])});
  }
  if (!layout.listsFolders) {
    for (size_t f = product.folders.size(); f-- > 0;) list.push_back({'D', product.folders[f]});
    list.push_back({'D', ""});
  }
  for (const std::string& key : product.keys) list.push_back({'K', key});
  return list;
}

// Lays the product out: its folders, its files (sizes from 64 bytes to 16 KB, mostly
// small) and its keys with their values.
void layOut(const Product& product, const std::string& root) {
  if (!CreateDirectoryA(root.c_str(), NULL)) fail("cannot make " + root);
  static char content[16384];
  if (!content[0]) memset(content, 'x', sizeof content);
  static const DWORD sizes[] = {64, 300, 1200, 700, 16384, 150, 4096, 90};
  int n = 0;
  for (size_t f = 0; f < product.folders.size(); ++f) {
    std::string folder = fullPath(root, product.folders[f]);
    if (!CreateDirectoryA(folder.c_str(), NULL)) fail("cannot make " + folder);
    for (const std::string& name : product.files[f]) {
      std::string path = folder + "\\" + name;
      HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (h == INVALID_HANDLE_VALUE) fail("cannot make " + path);
      DWORD written;
      WriteFile(h, content, sizes[n++ % 8], &written, NULL);
      CloseHandle(h);
    }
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
  if (RegOpenKeyExA(HKEY_CURRENT_USER, productKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }
  return GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Removes whatever a failed run left, so that the next layout starts clean.
void sweep(const std::string& root, const Product& product) {
  for (size_t f = product.folders.size(); f-- > 0;) {
    std::string folder = fullPath(root, product.folders[f]);
    for (const std::string& name : product.files[f]) {
      std::string path = folder + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
  }
  RemoveDirectoryA(root.c_str());
  for (const std::string& key : product.keys) RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

// The bare program's list (see bare_delete.h), with full paths.
std::string bareList(const std::vector<Deletion>& list, const std::string& root) {
  std::string text;
  for (const Deletion& deletion : list) {
    text += deletion.kind;
    text += ' ';
    text += (deletion.kind == 'K' ? deletion.path : fullPath(root, deletion.path)) + "\n";
  }
  return text;
}

void writeText(const std::string& path, const std::string& text) {
  std::string error;
  if (!uninstpack::writeFile(path, uninstpack::Bytes(text.begin(), text.end()), &error))
    fail(error);
}

// The NSIS script of a layout: an installer that, run once, only writes its uninstaller
// next to itself (named by UNINSTALLER) and quits; the uninstall section makes the
// deletions of the bare program. TARGET picks the stub (x86-ansi, amd64-unicode) and
// OUTFILE names the installer: both given to makensis.
std::string nsisScript(const std::vector<Deletion>& list) {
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
  for (const Deletion& deletion : list) {
    if (deletion.kind == 'K') {
      script += "  DeleteRegKey HKCU \"" + deletion.path + "\"\n";
    } else {
      script += (deletion.kind == 'D' ? "  RMDir \"" : "  Delete \"") +
                fullPath("$INSTDIR", deletion.path) + "\"\n";
    }
  }
  return script + "SectionEnd\n";
}

struct Runner {
  const char* name;
  std::string commandLine;
  double best = 1e30;
  double worst = 0;
};

// A layout's removers, and where their files lie.
struct Contest {
  const Layout* layout;
  std::vector<Runner> runners;  // the program, the bare program, then the others
  int peer = -1;                // indices into runners, -1 when absent
  int earlier = -1;
  int logged = -1;
  std::string logPath;  // the action log the logged run writes
  std::vector<std::string> files;
};

// The packed stub for a layout, written to `path`.
void writeProgram(const std::string& path, const uninstpack::Bytes& stub,
                  const std::vector<uninstpack::FileRec>& entries,
                  const std::vector<uninstpack::RegistryRec>& keys) {
  std::vector<std::string> texts(16, "");
  texts[0] = "Dravelix Bench Product";
  uninstpack::Bytes program;
  std::string error;
  if (!uninstpack::pack(
          stub,
          uninstpack::StreamBuilder().messages(texts).files(entries).registry(keys).end().bytes(),
          &program, &error) ||
      !uninstpack::writeFile(path, program, &error)) {
    fail(error);
  }
}

// Packs the layout's data onto the stub (and the earlier stub, if any), writes its bare
// list and copies its peer, all beside the product folder, as an uninstaller is installed.
Contest prepare(const Layout& layout, const Product& product, const std::string& root,
                const uninstpack::Bytes& stub, const uninstpack::Bytes& earlierStub,
                const std::string& self, const std::string& nsisFolder) {
  Contest contest;
  contest.layout = &layout;
  std::vector<uninstpack::FileRec> entries = fileRecord(product, layout);
  for (uninstpack::FileRec& entry : entries) entry.directory = fullPath(root, entry.directory);
  std::vector<uninstpack::RegistryRec> keys;
  for (const std::string& key : product.keys) keys.push_back({CURRENT_USER, key});
  std::string base = root + "-" + layout.name;
  std::string programPath = base + "-uninstall.exe";
  writeProgram(programPath, stub, entries, keys);
  std::string listPath = base + "-list.txt";
  writeText(listPath, bareList(deletions(product, layout), root));
  contest.files = {programPath, listPath};
  contest.runners.push_back({"program /X", "\"" + programPath + "\" /X"});
  contest.runners.push_back({"bare program", "\"" + self + "\" --bare \"" + listPath + "\""});
  // The same program writing its action log, which costs what its lines cost; left out
  // where DRAVELIX_BENCH_LOGGED is 0.
  const char* logged = getenv("DRAVELIX_BENCH_LOGGED");
  if (!logged || strcmp(logged, "0") != 0) {
    contest.logPath = base + "-action.log";
    contest.files.push_back(contest.logPath);
    contest.runners.push_back(
        {"program /X /L", "\"" + programPath + "\" /X /L=\"" + contest.logPath + "\""});
    contest.logged = static_cast<int>(contest.runners.size()) - 1;
  }
  if (nsisFolder != "-") {
    // The NSIS uninstaller runs from beside the product, as the program does.
    std::string peerPath = base + "-nsis-uninstall.exe";
    std::string made = nsisFolder + "\\" + layout.name + "-uninstall.exe";
    if (!CopyFileA(made.c_str(), peerPath.c_str(), FALSE)) fail("cannot copy " + made);
    contest.files.push_back(peerPath);
    contest.runners.push_back({"NSIS /S", "\"" + peerPath + "\" /S _?=" + root});
    contest.peer = static_cast<int>(contest.runners.size()) - 1;
  }
  if (!earlierStub.empty()) {
    std::string earlierPath = base + "-earlier-uninstall.exe";
    writeProgram(earlierPath, earlierStub, entries, keys);
    contest.files.push_back(earlierPath);
    contest.runners.push_back({"earlier program /X", "\"" + earlierPath + "\" /X"});
    contest.earlier = static_cast<int>(contest.runners.size()) - 1;
  }
  return contest;
}

// One remover on a freshly laid-out product; the product must be gone afterwards.
void race(Runner& runner, const Product& product, const std::string& root, int round,
          double* layoutSeconds) {
  double begin = now();
  layOut(product, root);
  *layoutSeconds = std::min(*layoutSeconds, now() - begin);
  double seconds = runProcess(runner.commandLine);
  runner.best = std::min(runner.best, seconds);
  runner.worst = std::max(runner.worst, seconds);
  printf("  round %d: %-20s %9.3f s\n", round, runner.name, seconds);
  fflush(stdout);
  if (!productGone(root)) {
    sweep(root, product);
    fail(std::string(runner.name) + " left part of the product behind");
  }
}

// The program's time over another's, raw and less the start-up. Under qemu the start-up
// alone varies by more than a run's work between rounds: a time less start-up that is
// not positive says only that.
void printRatio(const char* label, const Runner& ours, const Runner& other, double startUp) {
  double mine = ours.best - startUp, theirs = other.best - startUp;
  if (mine > 0 && theirs > 0) {
    printf("  %-18s %10.2f   %18.2f\n", label, ours.best / other.best, mine / theirs);
  } else {
    printf("  %-18s %10.2f   %18s\n", label, ours.best / other.best, "(within start-up)");
  }
}

// The logged run's log, as its last round left it: whole, and as long as the work it logs.
void checkLog(const Contest& contest) {
  uninstpack::Bytes log;
  std::string error;
  if (!uninstpack::readFile(contest.logPath, &log, &error)) fail("no action log: " + error);
  const std::string text(log.begin(), log.end());
  const std::string end = "exit code 0\r\n";
  if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
    fail("the action log of " + std::string(contest.layout->name) +
         " does not end the run: " + text.substr(text.size() > 200 ? text.size() - 200 : 0));
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  printf("%s: action log of %zu lines, %zu bytes\n", contest.layout->name, lines, text.size());
}

void printContest(const Contest& contest, double startUp) {
  printf("%s (%s)\n", contest.layout->name, contest.layout->description);
  for (const Runner& runner : contest.runners) {
    printf("  %-18s %10.3f s %16.3f s\n", runner.name, runner.best, runner.best - startUp);
  }
  const Runner& program = contest.runners[0];
  const Runner& bare = contest.runners[1];
  printRatio("program / bare:", program, bare, startUp);
  if (contest.peer >= 0)
    printRatio("program / NSIS:", program, contest.runners[contest.peer], startUp);
  if (contest.logged >= 0)
    printRatio("logged / program:", contest.runners[contest.logged], program, startUp);
  if (contest.earlier >= 0) {
    const Runner& earlier = contest.runners[contest.earlier];
    printRatio("earlier / bare:", earlier, bare, startUp);
    if (contest.peer >= 0)
      printRatio("earlier / NSIS:", earlier, contest.runners[contest.peer], startUp);
  }
}

int writeNsisScripts(const std::string& folder, const Product& product) {
  for (const Layout& layout : LAYOUTS)
    writeText(folder + "\\" + layout.name + ".nsi", nsisScript(deletions(product, layout)));
  return 0;
}

// Lays out one layout's product and writes its packed program and bare list beside it,
// for a remover run by hand (bench/count-calls): prints the program's path, then the
// list's.
int stageOne(const char* stubPath, int folderCount, int fileCount, int keyCount,
             const std::string& name) {
  const Layout* layout = NULL;
  for (const Layout& candidate : LAYOUTS) {
    if (name == candidate.name) layout = &candidate;
  }
  if (!layout) fail("no layout is named " + name);
  if (folderCount < 1 || fileCount < folderCount || keyCount < 0) fail("bad sizes");
  productKey = "Software\\Dravelix Staged Product";
  Product product = describe(folderCount, fileCount, keyCount);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // A folder of its own, so that a count made beside a running benchmark leaves it alone.
  const std::string root = std::string(temp) + "dravelix-staged-product";
  uninstpack::Bytes stub;
  std::string error;
  if (!uninstpack::readFile(stubPath, &stub, &error)) fail(error);
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, MAX_PATH);
  sweep(root, product);
  Contest contest = prepare(*layout, product, root, stub, uninstpack::Bytes(), self, "-");
  layOut(product, root);
  printf("%s\n%s\n", contest.files[0].c_str(), contest.files[1].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return bareDelete(argv[2]);
  if (argc == 7 && std::string(argv[1]) == "--stage")
    return stageOne(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), argv[6]);
  if (argc == 2 && std::string(argv[1]) == "--nothing") return 0;
  if (argc == 2 && std::string(argv[1]) == "--layouts") {
    for (const Layout& layout : LAYOUTS) printf("%s\n", layout.name);
    return 0;
  }
  const char* earlierPath = NULL;
  if (argc >= 3 && std::string(argv[1]) == "--earlier") {
    earlierPath = argv[2];
    argc -= 2;
    argv += 2;
  }
  bool nsiOnly = argc >= 3 && std::string(argv[1]) == "--nsi";
  if (argc < 3) {
    fail(
        "usage: whole_product_bench PROGRAM NSIS_FOLDER [FOLDERS [FILES [KEYS [ROUNDS "
        "[LAYOUT]]]]]");
  }
  int folderCount = argc > 3 ? atoi(argv[3]) : 500;
  int fileCount = argc > 4 ? atoi(argv[4]) : 10000;
  int keyCount = argc > 5 ? atoi(argv[5]) : 1000;
  int rounds = argc > 6 && !nsiOnly ? atoi(argv[6]) : 5;
  std::string only = argc > 7 && !nsiOnly ? argv[7] : "all";
  // Every folder holds a file, so that the climbs reach every folder where no entry
  // names them.
  if (folderCount < 1 || fileCount < folderCount || keyCount < 0 || rounds < 1)
    fail("bad sizes: at least one folder, a file for every folder");
  Product product = describe(folderCount, fileCount, keyCount);
  if (nsiOnly) return writeNsisScripts(argv[2], product);

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string root = std::string(temp) + "dravelix-whole-product";
  std::string error;
  uninstpack::Bytes stub, earlierStub;
  if (!uninstpack::readFile(argv[1], &stub, &error)) fail(error);
  if (earlierPath && !uninstpack::readFile(earlierPath, &earlierStub, &error)) fail(error);
  char self[MAX_PATH];
  GetModuleFileNameA(NULL, self, MAX_PATH);

  std::vector<Contest> contests;
  for (const Layout& layout : LAYOUTS) {
    if (only == "all" || only == layout.name)
      contests.push_back(prepare(layout, product, root, stub, earlierStub, self, argv[2]));
  }
  if (contests.empty()) fail("no layout is named " + only);
  Runner start = {"do-nothing program", "\"" + std::string(self) + "\" --nothing"};

  printf("%d files, %zu folders and the product folder, %zu keys, best of %d rounds\n",
         product.fileCount, product.folders.size(), product.keys.size(), rounds);
  fflush(stdout);
  double layoutSeconds = 1e30;
  sweep(root, product);
  for (int round = 1; round <= rounds; ++round) {
    for (Contest& contest : contests) {
      printf(" %s\n", contest.layout->name);
      for (Runner& runner : contest.runners) race(runner, product, root, round, &layoutSeconds);
    }
    double seconds = runProcess(start.commandLine);
    start.best = std::min(start.best, seconds);
    start.worst = std::max(start.worst, seconds);
    printf("  round %d: %-20s %9.3f s\n", round, start.name, seconds);
    fflush(stdout);
  }
  for (const Contest& contest : contests) {
    if (contest.logged >= 0) checkLog(contest);
    for (const std::string& file : contest.files) DeleteFileA(file.c_str());
  }

  printf("laying the product out (in this process): %.3f s\n", layoutSeconds);
  printf("start-up (%s): best %.3f s, worst %.3f s\n", start.name, start.best, start.worst);
  printf("%-20s %12s %18s\n", "best of rounds", "raw", "less start-up");
  for (const Contest& contest : contests) printContest(contest, start.best);
  return 0;
}
