// Removal by handle against a user who races the run: between each test of a folder and
// its use, the test hook puts a link to a victim folder in its place (on the same volume
// or on another), or takes it away. Whatever the stage (the extra-path walk, a directory
// or file entry, a climb), nothing outside the tree goes. And in an elevated run a link on
// the way is followed only in a folder that only the administrators can change; where
// this platform keeps no access lists, the folders' descriptors come through the seam.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "action_log_file.h"
#include "base/bounded_text.h"
#include "base/folder_trust.h"
#include "base/held_items.h"
#include "base/path_helpers.h"
#include "base/run_state.h"
#include "data/loader.h"
#include "folder_tree.h"
#include "stages/stages.h"
#include "support.h"

namespace {

// What the hook does once, when the run is about to use `target`.
enum Swap { TO_LINK, TO_NOTHING, TO_OTHER_VOLUME };

struct HookState {
  std::string target;
  std::string away;         // where the swapped folder is put
  std::string victim;       // what the link leads to
  std::string otherVictim;  // the same on another volume
  Swap swap;
  bool done;
};
HookState hook;

void swapOnce(const char* path) {
  if (hook.done || lower(path) != lower(hook.target)) return;
  hook.done = true;
  ASSERT_TRUE(MoveFileA(hook.target.c_str(), hook.away.c_str())) << hook.target;
  if (hook.swap != TO_NOTHING) {
    const std::string& victim = hook.swap == TO_LINK ? hook.victim : hook.otherVictim;
    ASSERT_TRUE(makeFolderLink(hook.target, victim)) << hook.target;
  }
}

// Puts the hook in place for the length of a scope.
class HookScope {
 public:
  HookScope() { betweenTestAndUse = swapOnce; }
  ~HookScope() { betweenTestAndUse = NULL; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

// The descriptors of the folders under `open` are those of a folder an ordinary user
// made (owned by that user); every other folder is one only the administrators change.
std::string openBelow;

std::string finalPath(HANDLE folder) {
  char path[MAX_PATH * 2] = {};
  DWORD n = GetFinalPathNameByHandleA(folder, path, sizeof path, 0);
  if (n == 0 || n >= sizeof path) return "";
  std::string text = path;
  return text.rfind("\\\\?\\", 0) == 0 ? text.substr(4) : text;
}

PSECURITY_DESCRIPTOR descriptorOf(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = NULL;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, NULL));
  return descriptor;
}

PSECURITY_DESCRIPTOR readTestSecurity(HANDLE folder) {
  const std::string path = lower(finalPath(folder));
  if (!openBelow.empty() && path.rfind(lower(openBelow), 0) == 0)
    return descriptorOf("O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)");
  return descriptorOf("O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
}

class SecurityScope {
 public:
  explicit SecurityScope(const std::string& open) {
    openBelow = open;
    folderSecurityReader = readTestSecurity;
  }
  ~SecurityScope() {
    folderSecurityReader = saved_;
    openBelow.clear();
  }
  SecurityScope(const SecurityScope&) = delete;
  SecurityScope& operator=(const SecurityScope&) = delete;

 private:
  FolderSecurityReader saved_ = folderSecurityReader;
};

// Every name the rows use, in the victim folders: a run that followed a link into one
// would find something there to delete or remove.
const std::vector<std::string> VICTIM_TREE = {
    "a.txt",      "b.txt",       "x.dll",       "deep\\c.txt",
    "sub\\b.txt", "lib\\x.dll",  "data\\a.txt", "data\\sub\\b.txt",
    "empty\\",    "lib\\empty\\"};

enum Stage { EXTRA_PATH, FILE_ENTRIES, INSTALL_CLIMB, SHORTCUT_CLIMB };

struct RaceRow {
  const char* name;
  Stage stage;
  std::vector<std::string> tree;  // below the test folder
  std::string entry;              // the data's text: an extra path, or the entry's folder
  std::string fileName;           // a file entry's name; "" for a directory entry
  std::string swapped;            // the folder swapped, below the test folder
  Swap swap;
  bool elevated;                     // an elevated run, the test folder open to others
  std::vector<std::string> reasons;  // the line for the swapped folder ends in one of these
};

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char other[MAX_PATH];
    snprintf(other, sizeof other, "Z:\\tmp\\dravelix-race-%lu", GetCurrentProcessId());
    other_ = other;
    removeTree(other_);
    ASSERT_TRUE(CreateDirectoryA(other_.c_str(), NULL));
    ASSERT_TRUE(makeTree(other_, VICTIM_TREE));
  }
  void TearDown() override { removeTree(other_); }

  void load(const RaceRow& row, const std::string& root) {
    uninstpack::StreamBuilder data;
    const std::string folder = root + "\\" + row.entry;
    if (row.stage == EXTRA_PATH) {
      data.extraPaths({row.entry});
    } else if (row.stage == SHORTCUT_CLIMB) {
      uninstpack::ShortcutRec shortcut;
      shortcut.levels = 2;
      shortcut.folder = folder;
      data.shortcuts({shortcut});
    } else {
      data.files({{folder, row.fileName, 0}});
    }
    freeUninstallData();
    ASSERT_EQ(LOAD_OK, loadStream(data_, data.end().bytes()));
  }

  void runStage(Stage stage) {
    switch (stage) {
      case EXTRA_PATH:
        removeExtraPaths();
        break;
      case FILE_ENTRIES:
        removeFiles();
        break;
      case INSTALL_CLIMB:
        removeInstallFolders();
        break;
      case SHORTCUT_CLIMB:
        removeShortcutFolders();
        break;
    }
  }

  TempFolder data_;
  CurrentFolderScope currentFolder_;
  RunStateScope state_;
  std::string other_;
};

TEST_F(RaceTest, NothingOutsideTheTreeGoesWhateverIsSwappedBetweenTestAndUse) {
  const std::vector<std::string> tree = {"prog\\uninstall.exe",     "prog\\data\\a.txt",
                                         "prog\\data\\sub\\b.txt",  "prog\\data\\sub\\deep\\c.txt",
                                         "prog\\app\\lib\\empty\\", "menu\\Maker\\Product\\"};
  const std::vector<std::string> changed = {"link", "changed meanwhile"};
  const std::vector<std::string> linkInOpenFolder = {"link in a folder others can change"};
  const RaceRow rows[] = {
      {"the walk: a listed subfolder becomes a link", EXTRA_PATH, tree, "data\\*.*", "",
       "prog\\data\\sub", TO_LINK, false, changed},
      {"the walk: a listed subfolder goes away",
       EXTRA_PATH,
       tree,
       "data\\*.*",
       "",
       "prog\\data\\sub",
       TO_NOTHING,
       false,
       {}},
      {"the walk: a listed subfolder becomes a link to another volume", EXTRA_PATH, tree,
       "data\\*.*", "", "prog\\data\\sub", TO_OTHER_VOLUME, false, changed},
      {"the walk: a subfolder deeper down becomes a link", EXTRA_PATH, tree, "data\\*.*", "",
       "prog\\data\\sub\\deep", TO_LINK, false, changed},
      {"the walk: its own folder becomes a link",
       EXTRA_PATH,
       tree,
       "data\\*.*",
       "",
       "prog\\data",
       TO_LINK,
       false,
       {"link"}},
      {"the walk: a folder above it becomes a link", EXTRA_PATH, tree, "data\\*.*", "", "prog",
       TO_LINK, true, linkInOpenFolder},
      {"a directory entry becomes a link",
       FILE_ENTRIES,
       tree,
       "prog\\app\\lib\\empty",
       "",
       "prog\\app\\lib\\empty",
       TO_LINK,
       false,
       {"link"}},
      {"a folder above a directory entry becomes a link", FILE_ENTRIES, tree,
       "prog\\app\\lib\\empty", "", "prog\\app", TO_LINK, true, linkInOpenFolder},
      {"the folder of a file entry becomes a link", FILE_ENTRIES, tree, "prog\\data", "a.txt",
       "prog\\data", TO_LINK, true, linkInOpenFolder},
      {"a climb: its folder becomes a link",
       INSTALL_CLIMB,
       tree,
       "prog\\app\\lib\\empty",
       "",
       "prog\\app\\lib\\empty",
       TO_LINK,
       false,
       {"link"}},
      {"a climb: a parent becomes a link to another volume", INSTALL_CLIMB, tree,
       "prog\\app\\lib\\empty", "", "prog\\app\\lib", TO_OTHER_VOLUME, true, linkInOpenFolder},
      {"a shortcut climb: its folder becomes a link",
       SHORTCUT_CLIMB,
       tree,
       "menu\\Maker\\Product",
       "",
       "menu\\Maker\\Product",
       TO_LINK,
       false,
       {"link"}},
  };
  HookScope hookScope;
  for (const RaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    const std::string root = temp.path();
    ASSERT_TRUE(makeTree(root, row.tree));
    ASSERT_TRUE(makeTree(root, {"victim\\"}));
    ASSERT_TRUE(makeTree(root + "\\victim", VICTIM_TREE));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root + "\\prog\\").c_str()));
    load(row, root);
    const std::set<std::string> victimBefore = listTree(root + "\\victim");
    const std::set<std::string> otherBefore = listTree(other_);
    hook = {root + "\\" + row.swapped, root + "\\away", root + "\\victim", other_, row.swap, false};
    runState.elevated = row.elevated ? 1 : 0;
    SecurityScope security(row.elevated ? root : "");
    ActionLogFile log;
    runStage(row.stage);

    EXPECT_TRUE(hook.done) << "the hook met " << row.swapped;
    EXPECT_EQ(victimBefore, listTree(root + "\\victim"));
    EXPECT_EQ(otherBefore, listTree(other_));
    const std::vector<std::string> lines = log.lines(root);
    const std::string subject = "<R>\\" + row.swapped;
    bool said = false;
    for (const std::string& line : lines) {
      if (row.swap == TO_NOTHING) {
        said = said || line == "not there folder " + subject;
      }
      for (const std::string& reason : row.reasons) {
        said = said ||
               (line.find("skipped ") == 0 && line.find(" (" + reason + ")") != std::string::npos);
      }
    }
    EXPECT_TRUE(said) << ::testing::PrintToString(lines);
    removeFolderLink(root + "\\" + row.swapped);
  }
}

// A link above what an entry names: `prog\\cache` leads to `real\\cache`. An elevated run
// follows it only when `prog`, the folder that holds it, is one that only the
// administrators can change; otherwise the entry is skipped with its reason and what it
// names stays. The platform's own descriptors (this one keeps no access lists, and gives
// every folder to the run's own user) are tried for real; the others come through the seam.
TEST_F(RaceTest, ALinkAboveAnEntryIsFollowedOnlyWhereOnlyAdministratorsCouldHavePutIt) {
  struct Row {
    const char* name;
    Stage stage;
    std::string entry;     // below prog, as RaceRow has it
    std::string fileName;  // for a file entry
    std::string item;      // what the entry removes, below real\\cache
    LogKind kind;
  };
  const Row rows[] = {
      {"an extra path", EXTRA_PATH, "cache\\logs\\*.*", "", "logs\\a.log", LOG_FOLDER},
      {"a file entry", FILE_ENTRIES, "prog\\cache\\logs", "a.log", "logs\\a.log", LOG_FILE},
      {"a directory entry", FILE_ENTRIES, "prog\\cache\\logs\\empty", "", "logs\\empty\\",
       LOG_FOLDER},
      {"a climb", INSTALL_CLIMB, "prog\\cache\\logs\\empty", "", "logs\\empty\\", LOG_FOLDER},
      {"a shortcut's folders", SHORTCUT_CLIMB, "prog\\cache\\logs\\empty", "", "logs\\empty\\",
       LOG_FOLDER},
  };
  enum Holder { OPEN_TO_OTHERS, ADMINISTRATORS_ONLY, AS_THE_PLATFORM_SAYS };
  for (const Row& row : rows) {
    for (Holder holder : {OPEN_TO_OTHERS, ADMINISTRATORS_ONLY, AS_THE_PLATFORM_SAYS}) {
      SCOPED_TRACE(std::string(row.name) + ", holder " + std::to_string(holder));
      TempFolder temp;
      const std::string root = temp.path();
      ASSERT_TRUE(makeTree(
          root, {"prog\\uninstall.exe", "real\\cache\\logs\\a.log", "real\\cache\\logs\\empty\\"}));
      ASSERT_TRUE(makeFolderLink(root + "\\prog\\cache", root + "\\real\\cache"));
      ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root + "\\prog\\").c_str()));
      RaceRow race = {row.name, row.stage, {}, row.entry, row.fileName, "", TO_LINK, true, {}};
      load(race, root);
      runState.elevated = 1;
      std::unique_ptr<SecurityScope> security;
      if (holder != AS_THE_PLATFORM_SAYS)
        security.reset(new SecurityScope(holder == OPEN_TO_OTHERS ? root + "\\prog" : ""));
      ActionLogFile log;
      runStage(row.stage);

      const bool followed = holder != OPEN_TO_OTHERS;
      EXPECT_EQ(!followed, exists(root + "\\real\\cache\\" + row.item));
      EXPECT_TRUE(exists(root + "\\prog\\cache")) << "the link itself stays";
      const std::vector<std::string> lines = log.lines(root);
      int refusals = 0;
      for (const std::string& line : lines)
        refusals += line.find("(link in a folder others can change)") != std::string::npos;
      // A climb says so for each level it was to try.
      EXPECT_EQ(followed, refusals == 0) << ::testing::PrintToString(lines);
      removeFolderLink(root + "\\prog\\cache");
    }
  }
}

// A Linux program that swaps each subfolder of `race` for a link to `victim` and back:
// the folder is moved aside (the name is absent), a link put in its place, taken away, and
// the folder put back, as fast as it can, until `stop` exists. It writes how many links
// it has put so far into `count` after every round, and "done" there when it ends.
const char TOGGLER[] = R"(import os, sys
race, victim, hold, count_file, stop_file = sys.argv[1:6]
names = sorted(n for n in os.listdir(race) if n.startswith('sub'))
count = 0
def write(text):
    with open(count_file + '.new', 'w') as f:
        f.write(text)
    os.replace(count_file + '.new', count_file)
write('0')
while not os.path.exists(stop_file):
    for n in names:
        real, aside = os.path.join(race, n), os.path.join(hold, n)
        try:
            os.rename(real, aside)
        except OSError:
            continue
        try:
            os.symlink(victim, real)
            count += 1
            os.unlink(real)
        except OSError:
            pass
        try:
            os.rename(aside, real)
        except OSError:
            pass
    write(str(count))
write('done')
)";

long readCount(const std::string& path) {
  const std::string text = readText(path);
  return text.empty() || text == "done" ? -1 : atol(text.c_str());
}

// The walk of an extra path whose subfolders a Linux program keeps swapping for links to
// a victim folder, run after run: the victim keeps every file, and the program's count
// shows that links were put while the walk ran (a run during which none were proves
// nothing, so runs go on until some did, or the test fails). The tree's files are named
// otherwise than the victim's, so that what the walk deletes can be told from what a link
// would have shown it.
TEST_F(RaceTest, AWalkRacedByARealProgramNeverReachesTheVictim) {
  const std::string script =
      "Z:\\tmp\\dravelix-toggler-" + std::to_string(GetCurrentProcessId()) + ".py";
  const std::string text = TOGGLER;
  ASSERT_TRUE(writeWholeFile(script, std::vector<uint8_t>(text.begin(), text.end())));
  long swapsDuringWalks = 0;
  for (int attempt = 0; attempt < 8 && (attempt < 3 || swapsDuringWalks == 0); ++attempt) {
    SCOPED_TRACE(attempt);
    TempFolder temp;
    const std::string root = temp.path();
    std::vector<std::string> tree = {"prog\\uninstall.exe", "hold\\"};
    for (int i = 0; i < 60; ++i) {
      char name[32];
      snprintf(name, sizeof name, "prog\\Race\\sub%04d\\", i);
      for (int f = 0; f < 4; ++f)
        tree.push_back(name + std::string("t") + std::to_string(f) + ".txt");
    }
    std::vector<std::string> victim;
    for (int f = 0; f < 8; ++f) victim.push_back("victim\\precious" + std::to_string(f) + ".txt");
    victim.push_back("victim\\keep\\precious.txt");
    ASSERT_TRUE(makeTree(root, tree));
    ASSERT_TRUE(makeTree(root, victim));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root + "\\prog\\").c_str()));
    freeUninstallData();
    ASSERT_EQ(
        LOAD_OK,
        loadStream(data_, uninstpack::StreamBuilder().extraPaths({"Race\\*.*"}).end().bytes()));
    const std::set<std::string> victimBefore = listTree(root + "\\victim");
    const std::string count = root + "\\count.txt", stop = root + "\\stop";

    startLinuxProgram("Z:\\usr\\bin\\python3 \"" + unixPath(script) + "\" \"" +
                      unixPath(root + "\\prog\\Race") + "\" \"" + unixPath(root + "\\victim") +
                      "\" \"" + unixPath(root + "\\hold") + "\" \"" + unixPath(count) + "\" \"" +
                      unixPath(stop) + "\"");
    ASSERT_TRUE(waitFor([&] { return readCount(count) > 0; }, 20000)) << "the program runs";
    const long before = readCount(count);
    removeExtraPaths();
    const long after = readCount(count);
    ASSERT_TRUE(writeWholeFile(stop, {}));
    ASSERT_TRUE(waitFor([&] { return readText(count) == "done"; }, 20000));

    EXPECT_EQ(victimBefore, listTree(root + "\\victim"));
    if (before >= 0 && after > before) swapsDuringWalks += after - before;
    removeTree(root + "\\prog");
  }
  DeleteFileA(script.c_str());
  EXPECT_GT(swapsDuringWalks, 0) << "links were put while the walks ran";
  RecordProperty("swaps_during_walks", static_cast<int>(swapsDuringWalks));
}

}  // namespace
