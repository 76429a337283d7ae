// Removal by handle against a user who races the run: between each test of a folder and
// its use, the test hook puts a link to a victim folder in its place (on the same volume
// or on another), or takes it away. Whatever the stage (the extra-path walk, a directory
// or file entry, a climb), nothing outside the tree goes. And in an elevated run a link on
// the way is followed only in a folder that only the administrators can change; where
// this platform keeps no access lists, the folders' descriptors come through the seam.
#include <gtest/gtest.h>

#include <windows.h>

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
#include "data/records.h"
#include "folder_security.h"
#include "folder_tree.h"
#include "stages/stages.h"
#include "support.h"

namespace {

// What the hook does once, when the run is about to use `target`.
enum Swap { TO_LINK, TO_NOTHING, TO_OTHER_VOLUME };

struct HookState {
  std::string trigger;  // the path whose use sets it off
  std::string target;
  std::string away;         // where the swapped folder is put
  std::string victim;       // what the link leads to
  std::string otherVictim;  // the same on another volume
  Swap swap;
  bool done;
};
HookState hook;

void swapOnce(const char* path) {
  if (hook.done || lower(path) != lower(hook.trigger)) return;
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
  std::string trigger = "";          // below the test folder: the use that sets the swap off
  std::string line = "";             // a line the log must hold instead of a skipped one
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
      // "a|b": a file entry for each name, in that order.
      std::vector<uninstpack::FileRec> files;
      for (size_t at = 0; at != std::string::npos;) {
        const size_t bar = row.fileName.find('|', at);
        files.push_back({folder, row.fileName.substr(at, bar - at), 0});
        at = bar == std::string::npos ? bar : bar + 1;
      }
      data.files(files);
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
  const std::vector<std::string> tree = {"prog\\uninstall.exe",    "prog\\data\\a.txt",
                                         "prog\\data\\sub\\b.txt", "prog\\data\\sub\\deep\\c.txt",
                                         "prog\\data\\b.txt",      "prog\\app\\lib\\empty\\",
                                         "menu\\Maker\\Product\\"};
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
      {"the second file of a folder: the folder becomes a link after the first",
       FILE_ENTRIES,
       tree,
       "prog\\data",
       "a.txt|b.txt",
       "prog\\data",
       TO_LINK,
       false,
       {},
       "prog\\data\\b.txt",
       "removed file <R>\\prog\\data\\a.txt"},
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
    const std::string trigger = row.trigger.empty() ? row.swapped : row.trigger;
    hook = {root + "\\" + trigger,
            root + "\\" + row.swapped,
            root + "\\away",
            root + "\\victim",
            other_,
            row.swap,
            false};
    runState.elevated = row.elevated ? 1 : 0;
    // In an elevated run, the test folder and the folders of the tree that hold what is
    // swapped are ones an ordinary user made; every other folder only the administrators.
    FolderSecurityScope security(ADMINISTRATORS_ONLY);
    if (row.elevated) {
      for (const char* open : {"", "\\prog", "\\prog\\app"})
        security.give(root + open, ownedByOtherUser());
    }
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
      said = said || (!row.line.empty() && line == row.line);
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
  enum Holder { HELD_IN_OPEN_FOLDER, HELD_IN_ADMINISTRATORS_FOLDER, HELD_AS_THE_PLATFORM_SAYS };
  for (const Row& row : rows) {
    for (Holder holder :
         {HELD_IN_OPEN_FOLDER, HELD_IN_ADMINISTRATORS_FOLDER, HELD_AS_THE_PLATFORM_SAYS}) {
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
      std::unique_ptr<FolderSecurityScope> security;
      if (holder != HELD_AS_THE_PLATFORM_SAYS)
        security.reset(new FolderSecurityScope(ADMINISTRATORS_ONLY));
      if (holder == HELD_IN_OPEN_FOLDER) security->give(root + "\\prog", ownedByOtherUser());
      ActionLogFile log;
      runStage(row.stage);

      const bool followed = holder != HELD_IN_OPEN_FOLDER;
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

// A file in use in an extra path's tree, or a shortcut file in use, goes at the next restart
// when the data asks for that, as a listed file in use does; so do the folders that then
// hold nothing else.
TEST_F(RaceTest, FilesInUseInAnExtraPathOrAShortcutGoAtTheRestartWhenTheDataAsks) {
  struct Row {
    const char* name;
    Stage stage;
    std::string entry;                   // as RaceRow has it
    std::string held;                    // below the test folder
    std::vector<std::string> scheduled;  // the log's lines, in order
  };
  const Row rows[] = {
      {"an extra path",
       EXTRA_PATH,
       "cache\\*.*",
       "prog\\cache\\deep\\held.dat",
       {"scheduled file <R>\\prog\\cache\\deep\\held.dat (at restart)",
        "scheduled folder <R>\\prog\\cache\\deep (at restart)",
        "scheduled folder <R>\\prog\\cache (at restart)"}},
      {"a shortcut",
       SHORTCUT_CLIMB,
       "menu\\Maker",
       "menu\\Maker\\app.lnk",
       {"scheduled shortcut <R>\\menu\\Maker\\app.lnk (at restart)",
        "scheduled folder <R>\\menu\\Maker (at restart)"}},
  };
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(pending.remove());
    TempFolder temp;
    const std::string root = temp.path();
    ASSERT_TRUE(makeTree(root, {"prog\\uninstall.exe", "prog\\cache\\deep\\held.dat",
                                "prog\\cache\\free.txt", "menu\\Maker\\app.lnk"}));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root + "\\prog\\").c_str()));
    uninstpack::StreamBuilder data;
    if (row.stage == EXTRA_PATH) {
      data.extraPaths({row.entry});
    } else {
      uninstpack::ShortcutRec shortcut;
      shortcut.folder = root + "\\" + row.entry;
      shortcut.fileName = "app.lnk";
      data.shortcuts({shortcut});
    }
    uninstpack::SettingsRec settings;
    settings.flags = ST_RESTART_COMPLETES;
    freeUninstallData();
    ASSERT_EQ(LOAD_OK, loadStream(data_, data.settings(settings).end().bytes()));
    runState.isNt = 1;
    ActionLogFile log;
    {
      HANDLE held = CreateFileA((root + "\\" + row.held).c_str(), GENERIC_READ, 0, NULL,
                                OPEN_EXISTING, 0, NULL);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
      if (row.stage == SHORTCUT_CLIMB) removeShortcutFiles();
      runStage(row.stage);
      CloseHandle(held);
    }
    std::vector<std::string> scheduledLines;
    for (const std::string& line : log.lines(root)) {
      if (line.find("scheduled ") == 0) scheduledLines.push_back(line);
    }
    EXPECT_EQ(row.scheduled, scheduledLines);
    EXPECT_EQ(1, runState.restartPending);
    EXPECT_EQ(row.scheduled.size() * 2, pendingRenames().size()) << "each is a deletion";
    runState.restartPending = 0;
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
