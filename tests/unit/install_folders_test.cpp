// The install-folder stage on real folders: the climb from each file's folder, the folder
// it remembers, and the program's own folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/loader.h"
#include "data/records.h"
#include "base/path_helpers.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "base/held_items.h"
#include "stages/stages.h"
#include "action_log_file.h"
#include "folder_tree.h"
#include "effects/effects.h"
#include "support.h"

namespace {

using uninstpack::FileRec;

class InstallFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, bar_.window()); }

  std::string folder(const std::string& relative) const { return root_ + "\\" + relative; }
  bool exists(const std::string& relative) const {
    return GetFileAttributesA(folder(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Runs the stage over the entries ("<R>" at the start of a directory: the test folder)
  // with the program in "prog" and a progress total of 10.
  void run(std::vector<FileRec> entries) {
    for (FileRec& entry : entries) {
      if (entry.directory.compare(0, 3, "<R>") == 0)
        entry.directory = root_ + entry.directory.substr(3);
    }
    freeUninstallData();
    ASSERT_EQ(LOAD_OK, loadStream(data_, uninstpack::StreamBuilder().files(entries).end().bytes()));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root_ + "\\prog\\").c_str()));
    runState.progressBar = bar_.window();
    runState.progressTotal = 10;
    runState.lastProgress = 0;
    removeInstallFolders();
  }

  TempFolder data_;
  CurrentFolderScope currentFolder_;
  RunStateScope state_;
  // The stage reports each entry's position after its climb, so what the stand-in bar does
  // on a position happens between two entries.
  PositionRecorder bar_;
  std::string root_;
};

struct ClimbRow {
  const char* name;
  std::vector<std::string> tree;
  std::vector<FileRec> entries;
  std::vector<std::string> gone;
  const char* commonFiles;  // a folder of the tree made the Common Files folder, or ""
  std::vector<std::pair<std::string, std::string>> links = {};  // link, the folder it leads to
};

TEST_F(InstallFoldersTest, ClimbsFromEachEntrysFolderWhileFoldersAreEmptyAndUnprotected) {
  const ClimbRow rows[] = {
      {"the program's own folder stays: the program is still in it",
       {"other\\"},
       {{".", "readme.txt"}, {".\\", ""}},
       {},
       ""},
      {"a chain of empty folders goes up to, not including, a protected folder",
       {"pf\\Vendor\\Product\\bin\\"},
       {{"<R>\\pf\\Vendor\\Product\\bin", "app.exe"}},
       {"pf\\Vendor\\", "pf\\Vendor\\Product\\", "pf\\Vendor\\Product\\bin\\"},
       "pf"},
      {"a directory entry is the folder itself",
       {"pf\\V\\data\\"},
       {{"<R>\\pf\\V\\data", ""}},
       {"pf\\V\\", "pf\\V\\data\\"},
       "pf"},
      {"a folder that cannot be removed ends the climb",
       {"app\\V\\bin\\", "app\\V\\keep.txt"},
       {{"<R>\\app\\V\\bin", "a.dll"}},
       {"app\\V\\bin\\"},
       ""},
      {"a protected folder of its own is not removed", {"pf\\"}, {{"<R>\\pf", "x.dll"}}, {}, "pf"},
      {"a path over 259 characters is skipped, not cut to the folder it begins with",
       {"app\\deep\\"},
       {{"<R>\\app\\deep", std::string(240, 'n')}},
       {},
       ""},
      {"a font entry is left out", {"fonts\\F\\"}, {{"<R>\\fonts\\F", "x.ttf", FE_FONT}}, {}, ""},
      // Folders met again within the stage: protection is tested once a folder, removal
      // is tried every time.
      // A folder that is not there (the file stage removed it, or it was never made)
      // passes the climb on to its parent.
      {"a folder that is not there passes the climb on: its empty parent goes",
       {"app\\"},
       {{"<R>\\app\\gone", "x.dll"}, {"<R>\\app\\gone\\deeper", "y.dll"}},
       {"app\\"},
       ""},
      {"a folder that is not there passes the climb on: a parent that holds more stays",
       {"app\\keep.txt"},
       {{"<R>\\app\\gone", "x.dll"}, {"<R>\\app\\gone\\deeper", "y.dll"}},
       {},
       ""},
      {"a chain of absent folders passes the climb up to, not including, a protected folder",
       {"pf\\Vendor\\"},
       {{"<R>\\pf\\Vendor\\Product\\bin", "app.exe"}, {"<R>\\pf\\Vendor\\Product", ""}},
       {"pf\\Vendor\\"},
       "pf"},
      {"an absent folder below a link: the link ends the climb",
       {"app\\", "target\\"},
       {{"<R>\\app\\link\\gone", "x.dll"}},
       {},
       "",
       {{"app\\link", "target"}}},
      {"a folder that held a subfolder goes with the subfolder's later climb",
       {"app\\A\\B\\", "app\\keep.txt"},
       {{"<R>\\app\\A", "one.dll"}, {"<R>\\app\\A\\B", "two.dll"}, {"<R>\\app\\A", "three.dll"}},
       {"app\\A\\", "app\\A\\B\\"},
       ""},
      {"a protected folder reached again, also in other letters, stays",
       {"pf\\V\\", "pf\\W\\"},
       {{"<R>\\pf\\V", "a.dll"}, {"<R>\\PF\\w", "b.dll"}, {"<R>\\Pf", "c.dll"}},
       {"pf\\V\\", "pf\\W\\"},
       "pf"},
      {"a folder below a protected folder asked first is still removed",
       {"pf\\V\\"},
       {{"<R>\\pf", "a.dll"}, {"<R>\\pf\\V", "b.dll"}},
       {"pf\\V\\"},
       "pf"},
      {"a folder that is a link ends the climb: neither it nor what it leads to goes",
       {"app\\V\\", "target\\"},
       {{"<R>\\app\\V\\link", "x.dll"}, {"<R>\\app\\V\\link", ""}},
       {},
       "",
       {{"app\\V\\link", "target"}}},
      {"below a link the climb goes up to the link",
       {"app\\", "target\\sub\\deeper\\"},
       {{"<R>\\app\\link\\sub\\deeper", "x.dll"}},
       {"target\\sub\\", "target\\sub\\deeper\\"},
       "",
       {{"app\\link", "target"}}},
  };
  for (const ClimbRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe"}));
    ASSERT_TRUE(makeTree(root_, row.tree));
    ASSERT_TRUE(makeLinks(root_, row.links));
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    if (row.commonFiles[0]) {
      ASSERT_TRUE(commonFiles.set(folder(row.commonFiles)));
    }
    std::set<std::string> expected;
    ASSERT_TRUE(treeWithout(root_, row.gone, &expected));

    run(row.entries);

    EXPECT_EQ(expected, listTree(root_));
    EXPECT_TRUE(sameTextIgnoringCase(root_.c_str(), currentFolder().c_str()))
        << "the current folder is the program folder's parent: " << currentFolder();
    EXPECT_EQ(root_ + "\\prog\\", std::string(runState.exeFolder));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// The folder a climb removed first is remembered: the next entry in that folder is passed
// over, seen here by making the folder again between the two entries.
TEST_F(InstallFoldersTest, TheNextEntryInARemovedFolderMakesNoAttempt) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "app\\A\\", "app\\keep.txt"}));
  bar_.onPosition = [this] {
    if (bar_.positions.size() == 1) CreateDirectoryA(folder("app\\A").c_str(), NULL);
  };
  run({{"<R>\\app\\A", "one.dll"}, {"<R>\\APP\\a", "two.dll"}});
  EXPECT_TRUE(exists("app\\A")) << "made again after the first entry, and not tried again";
  SetCurrentDirectoryA(data_.path().c_str());
}

TEST_F(InstallFoldersTest, AfterAClimbThatRemovedNothingTheNextEntryTriesAgain) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "app\\A\\block.txt", "app\\keep.txt"}));
  bar_.onPosition = [this] {
    if (bar_.positions.size() == 1) DeleteFileA(folder("app\\A\\block.txt").c_str());
  };
  run({{"<R>\\app\\A", "one.dll"}, {"<R>\\app\\A", "two.dll"}});
  EXPECT_FALSE(exists("app\\A"));
  SetCurrentDirectoryA(data_.path().c_str());
}

// A folder that is not there is not remembered as one that cannot go: made between two
// entries, it is removed by the second.
TEST_F(InstallFoldersTest, AFolderMissingForOneEntryIsTriedForTheNext) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "app\\keep.txt"}));
  bar_.onPosition = [this] {
    if (bar_.positions.size() == 1) CreateDirectoryA(folder("app\\A").c_str(), NULL);
  };
  run({{"<R>\\app\\A", "one.dll"}, {"<R>\\app\\A", "two.dll"}});
  EXPECT_FALSE(exists("app\\A"));
  EXPECT_TRUE(exists("app"));
  SetCurrentDirectoryA(data_.path().c_str());
}

// A climb that removes a folder and its parent remembers the deeper one, so an entry
// naming the parent is tried again.
TEST_F(InstallFoldersTest, TheDeepestFolderOfAClimbIsRemembered) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "app\\A\\B\\", "app\\keep.txt"}));
  bar_.onPosition = [this] {
    if (bar_.positions.size() == 1) {
      EXPECT_FALSE(exists("app\\A")) << "the first climb removes B and A";
      CreateDirectoryA(folder("app\\A").c_str(), NULL);
    }
  };
  run({{"<R>\\app\\A\\B", "x.dll"}, {"<R>\\app\\A", "y.dll"}});
  EXPECT_FALSE(exists("app\\A"));
  SetCurrentDirectoryA(data_.path().c_str());
}

// The folders the macros name are protected: the climb from a file under the user's
// documents (or local application data) removes the product's folders and stops there,
// even when the documents folder has become empty. The two folders are moved to folders
// of the test's own for the length of the test.
TEST_F(InstallFoldersTest, TheClimbStopsAtTheFoldersTheMacrosName) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "docs\\Vendor\\Product\\", "local\\V\\P\\"}));
  MovedShellFolder documents(HKEY_CURRENT_USER, "Personal", folder("docs"));
  MovedShellFolder local(HKEY_CURRENT_USER, "Local AppData", folder("local"));
  ASSERT_TRUE(documents.moved());
  ASSERT_TRUE(local.moved());
  run({{"<R>\\docs\\Vendor\\Product", "report.txt"}, {"<R>\\local\\V\\P", "cache.dat"}});
  EXPECT_EQ((std::set<std::string>{"docs\\", "local\\", "prog\\", "prog\\uninstall.exe"}),
            listTree(root_));
  SetCurrentDirectoryA(data_.path().c_str());
}

// Each row's tree lies below "pf", the Common Files folder for the test, where every climb
// ends that goes so far.
struct ClimbLogRow {
  const char* name;
  std::vector<std::string> tree;
  std::vector<FileRec> entries;
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> lines;     // the run's
  std::vector<std::string> dryLines;  // the dry run's, on the same tree before the run
};

TEST_F(InstallFoldersTest, LogsHowEachClimbEndsAndADryRunChangesNothing) {
  const ClimbLogRow rows[] = {
      {"folders removed up to the protected folder, which is named",
       {"pf\\V\\P\\bin\\"},
       {{"<R>\\pf\\V\\P\\bin", "app.exe"}},
       {},
       {"removed folder <R>\\pf\\V\\P\\bin", "removed folder <R>\\pf\\V\\P",
        "removed folder <R>\\pf\\V", "skipped folder <R>\\pf (protected: <R>\\pf)"},
       {"would remove folder <R>\\pf\\V\\P\\bin", "would remove folder <R>\\pf\\V\\P",
        "would remove folder <R>\\pf\\V", "would skip folder <R>\\pf (protected: <R>\\pf)"}},
      {"a folder that stays is logged once for the entries that reach it",
       {"pf\\V\\bin\\", "pf\\V\\keep.txt"},
       {{"<R>\\pf\\V\\bin", "a.dll"}, {"<R>\\pf\\V", "b.dll"}, {"<R>\\pf\\V", "c.dll"}},
       {},
       {"removed folder <R>\\pf\\V\\bin", "kept folder <R>\\pf\\V (not empty)"},
       {"would remove folder <R>\\pf\\V\\bin", "would keep folder <R>\\pf\\V (not empty)"}},
      {"a folder that is not there has no line and passes the climb on to its parent",
       {"pf\\V\\"},
       {{"<R>\\pf\\V\\gone", "x.dll"}, {"<R>\\pf\\V\\gone\\deeper", "y.dll"}},
       {},
       {"removed folder <R>\\pf\\V", "skipped folder <R>\\pf (protected: <R>\\pf)"},
       {"would remove folder <R>\\pf\\V", "would skip folder <R>\\pf (protected: <R>\\pf)"}},
      // The program is still in its folder: the climb ends there, in the dry run as in the
      // run (what lies above is the self-deletion's to name).
      {"the program's own folder stays and ends the climb",
       {},
       {{".", "readme.txt"}},
       {},
       {"kept folder <R>\\prog (not empty)"},
       {"would keep folder <R>\\prog (not empty)"}},
      {"a link ends the climb",
       {"pf\\V\\", "target\\sub\\"},
       {{"<R>\\pf\\V\\link\\sub", "x.dll"}},
       {{"pf\\V\\link", "target"}},
       {"removed folder <R>\\pf\\V\\link\\sub", "skipped folder <R>\\pf\\V\\link (link)"},
       {"would remove folder <R>\\pf\\V\\link\\sub", "would skip folder <R>\\pf\\V\\link (link)"}},
  };
  for (const ClimbLogRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "pf\\"}));
    ASSERT_TRUE(makeTree(root_, row.tree));
    ASSERT_TRUE(makeLinks(root_, row.links));
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    ASSERT_TRUE(commonFiles.set(folder("pf")));
    const std::set<std::string> before = listTree(root_);
    const std::string startFolder = currentFolder();
    {
      ActionLogFile log;
      forgetDryRunRecord();  // a run of its own
      runState.dryRun = 1;
      run(row.entries);
      EXPECT_EQ(row.dryLines, log.lines(root_));
    }
    EXPECT_EQ(before, listTree(root_));
    EXPECT_EQ(startFolder, currentFolder()) << "a dry run leaves the current folder";
    {
      ActionLogFile log;
      forgetDryRunRecord();  // a run of its own
      runState.dryRun = 0;
      run(row.entries);
      EXPECT_EQ(row.lines, log.lines(root_));
    }
    for (const auto& link : row.links) removeFolderLink(folder(link.first));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// The short (8.3) form of an existing path; "" when the platform gives none.
std::string shortFormOf(const std::string& path) {
  char buffer[MAX_PATH];
  const DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? buffer : "";
}

// The temporary folder, which the protected folders leave out, ends every climb: an empty
// one stays. The platform may name it in its short form while the climb holds the long
// one, or the other way round, so it is known by both and by what it is.
TEST_F(InstallFoldersTest, TheTemporaryFolderEndsTheClimbEvenWhenEmpty) {
  struct Row {
    const char* name;
    bool shortTemporary;  // TMP names the folder by its short form
    bool shortEntry;      // the entry names it by its short form
  };
  const Row rows[] = {
      {"both by the long form", false, false},
      {"the temporary folder by its short form", true, false},
      {"the entry by the short form", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "Temporary Files Here\\"}));
    const std::string temporary = folder("Temporary Files Here");
    const std::string shortTemporary = shortFormOf(temporary);
    ASSERT_NE("", shortTemporary);
    ASSERT_NE(temporary, shortTemporary) << "a long name has a short form of its own";
    const std::string inEntry = row.shortEntry ? shortTemporary : temporary;
    for (const int dryRun : {1, 0}) {
      // The log's own folder lies in the temporary folder: made before that moves, which
      // then stays empty.
      ActionLogFile log;
      TemporaryFolderScope scope(row.shortTemporary ? shortTemporary : temporary);
      forgetDryRunRecord();  // a run of its own
      runState.dryRun = dryRun;
      run({{inEntry + "\\gone\\deeper", "x.dll"}});
      const std::string skipped = dryRun ? "would skip" : "skipped";
      EXPECT_EQ(std::vector<std::string>{skipped + " folder " + inEntry + " (temporary folder)"},
                log.lines(""))
          << (dryRun ? "dry run" : "run");
    }
    EXPECT_TRUE(exists("Temporary Files Here"));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// A product whose folders the file stage removed: every entry's folder is gone, and the
// climbs from them go on to the folder that holds them. That folder is tried once, not
// once for each entry, and the chain of absent folders is passed once: seen in the
// removals tried (through the removal's test hook, which every opening of a path passes)
// and in the log, which would name the folder that stays again after each other line.
// The folder of an entry of its own is tried every time.
TEST_F(InstallFoldersTest, AFolderReachedFromAbsentFoldersIsTriedOnce) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "app\\keep.txt", "other\\keep.txt"}));
  std::vector<FileRec> entries;
  for (int i = 0; i < 40; ++i) {
    const std::string gone =
        "<R>\\app\\gone" + std::to_string(i % 8) + "\\sub" + std::to_string(i % 3);
    entries.push_back({gone, "f" + std::to_string(i) + ".dll"});
    entries.push_back({"<R>\\other", "o" + std::to_string(i) + ".dll"});
  }
  static std::map<std::string, int>* tried = nullptr;
  std::map<std::string, int> counts;
  tried = &counts;
  betweenTestAndUse = [](const char* path) { ++(*tried)[lower(path)]; };
  ActionLogFile log;
  run(entries);
  betweenTestAndUse = nullptr;
  EXPECT_EQ(1, counts[lower(folder("app"))]) << "reached from absent folders";
  EXPECT_EQ(40, counts[lower(folder("other"))]) << "an entry's own folder";
  EXPECT_EQ((std::vector<std::string>{"kept folder <R>\\app (not empty)",
                                      "kept folder <R>\\other (not empty)"}),
            log.lines(root_));
  SetCurrentDirectoryA(data_.path().c_str());
}

// Folders that stay, whose entries alternate: each has one line in the stage, not one for
// each run of its entries. So too in a product of more folders than a stage's first memory
// holds (once it kept some 1,500 folders, forgot them, and logged them again).
TEST_F(InstallFoldersTest, AFolderThatStaysHasOneLineWhateverTheOrderOfItsEntries) {
  for (int count : {2, 1600}) {
    SCOPED_TRACE(count);
    TempFolder temp;
    root_ = temp.path();
    std::vector<std::string> tree = {"prog\\uninstall.exe"};
    std::vector<FileRec> entries;
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i);
        entries.push_back({"<R>\\" + name, "f" + std::to_string(round) + ".dll"});
        if (round > 0) continue;
        tree.push_back(name + "\\keep.txt");
        expected.push_back("kept folder <R>\\" + name + " (not empty)");
      }
    }
    ASSERT_TRUE(makeTree(root_, tree));
    ActionLogFile log;
    run(entries);
    EXPECT_EQ(expected, log.lines(root_));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

TEST_F(InstallFoldersTest, FontEntriesReportNoPosition) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe"}));
  run({{".", "a.ttf", FE_FONT}, {".", "b.txt"}, {".", "c.ttf", FE_FONT}});
  // (fileCount 3 + index 1) x 100 / 10
  EXPECT_EQ(std::vector<WPARAM>{40}, bar_.positions);
  SetCurrentDirectoryA(data_.path().c_str());
}

}  // namespace
