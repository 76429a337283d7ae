// The two shortcut stages on real folders: the files, then the climb through the folders.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "data/loader.h"
#include "base/path_helpers.h"
#include "base/run_state.h"
#include "stages/stages.h"
#include "action_log_file.h"
#include "folder_tree.h"
#include "effects/effects.h"
#include "support.h"

namespace {

using uninstpack::ShortcutRec;

class ShortcutsTest : public ::testing::Test {
 protected:
  std::string folder(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "\\" + relative;
  }

  // "<R>" at the start of a folder text stands for the test folder.
  std::string withRoot(const std::string& text) const {
    return text.compare(0, 3, "<R>") == 0 ? root_ + text.substr(3) : text;
  }

  void run(std::vector<ShortcutRec> entries) {
    for (ShortcutRec& entry : entries) {
      entry.folder = withRoot(entry.folder);
      entry.secondFolder = withRoot(entry.secondFolder);
    }
    freeUninstallData();
    ASSERT_EQ(LOAD_OK,
              loadStream(data_, uninstpack::StreamBuilder().shortcuts(entries).end().bytes()));
    removeShortcutFiles();
    removeShortcutFolders();
  }

  TempFolder data_;
  CurrentFolderScope currentFolder_;
  RunStateScope state_;
  std::string root_;
};

struct ClimbRow {
  const char* name;
  std::vector<std::string> tree;
  std::vector<ShortcutRec> entries;
  std::vector<std::string> gone;  // exactly what the stages remove
  const char* currentBefore;
  const char* currentAfter;
  const char* commonFiles;  // a folder of the tree made the Common Files folder, or ""
  std::vector<std::pair<std::string, std::string>> links = {};  // link, the folder it leads to
};

TEST_F(ShortcutsTest, DeleteTheFilesAndClimbTheFolders) {
  const ClimbRow rows[] = {
      {"the file goes and the folder is climbed `levels` times",
       {"menu\\A\\B\\C\\app.lnk"},
       {{1, "<R>\\menu\\A\\B\\C", "", "app.lnk"}},
       {"menu\\A\\B\\C\\app.lnk", "menu\\A\\B\\C\\", "menu\\A\\B\\"},
       "work",
       "work",
       ""},
      {"levels 0 tries the folder alone",
       {"menu\\A\\B\\app.lnk"},
       {{0, "<R>\\menu\\A\\B", "", "app.lnk"}},
       {"menu\\A\\B\\app.lnk", "menu\\A\\B\\"},
       "work",
       "work",
       ""},
      {"the second folder climbs alongside the first",
       {"menu\\A\\B\\app.lnk", "desk\\A\\B\\"},
       {{1, "<R>\\menu\\A\\B", "<R>\\desk\\A\\B", "app.lnk"}},
       {"menu\\A\\B\\app.lnk", "menu\\A\\B\\", "menu\\A\\", "desk\\A\\B\\", "desk\\A\\"},
       "work",
       "work",
       ""},
      {"a folder that stays does not end the climb of the other",
       {"menu\\A\\B\\keep.txt", "desk\\A\\B\\"},
       {{1, "<R>\\menu\\A\\B", "<R>\\desk\\A\\B", "app.lnk"}},
       {"desk\\A\\B\\", "desk\\A\\"},
       "work",
       "work",
       ""},
      {"a protected second folder stops the pass before the first folder goes",
       {"menu\\A\\B\\app.lnk", "desk\\A\\"},
       {{1, "<R>\\menu\\A\\B", "<R>\\desk\\A", "app.lnk"}},
       {"menu\\A\\B\\app.lnk"},
       "work",
       "work",
       "desk\\A"},
      {"a protected first folder stops the pass before the second goes",
       {"menu\\A\\B\\app.lnk", "desk\\A\\B\\"},
       {{1, "<R>\\menu\\A\\B", "<R>\\desk\\A\\B", "app.lnk"}},
       {"menu\\A\\B\\app.lnk"},
       "work",
       "work",
       "menu\\A\\B"},
      {"the climb ends at the first protected parent",
       {"menu\\A\\B\\C\\app.lnk"},
       {{5, "<R>\\menu\\A\\B\\C", "", "app.lnk"}},
       {"menu\\A\\B\\C\\app.lnk", "menu\\A\\B\\C\\"},
       "work",
       "work",
       "menu\\A\\B"},
      {"a trailing backslash spends the first level on the same folder",
       {"menu\\A\\B\\app.lnk"},
       {{1, "<R>\\menu\\A\\B\\", "", "app.lnk"}},
       {"menu\\A\\B\\app.lnk", "menu\\A\\B\\"},
       "work",
       "work",
       ""},
      {"the current folder steps to its parent before it is removed",
       {"menu\\A\\B\\app.lnk"},
       {{0, "<R>\\menu\\A\\B", "", "app.lnk"}},
       {"menu\\A\\B\\app.lnk", "menu\\A\\B\\"},
       "menu\\A\\B",
       "menu\\A",
       ""},
      {"so it does when the current folder is the second folder",
       {"menu\\A\\B\\app.lnk", "desk\\A\\B\\"},
       {{0, "<R>\\menu\\A\\B", "<R>\\desk\\A\\B", "app.lnk"}},
       {"menu\\A\\B\\app.lnk", "menu\\A\\B\\", "desk\\A\\B\\"},
       "desk\\A\\B",
       "desk\\A",
       ""},
      {"an empty file name deletes no file; the folders are still climbed",
       {"menu\\A\\B\\"},
       {{1, "<R>\\menu\\A\\B", "", ""}},
       {"menu\\A\\B\\", "menu\\A\\"},
       "work",
       "work",
       ""},
      {"an empty folder: the file is taken from the current folder, no folder is tried",
       {"work\\app.lnk", "work\\sub\\"},
       {{3, "", "", "app.lnk"}},
       {"work\\app.lnk"},
       "work",
       "work",
       ""},
      {"each entry is handled, in list order",
       {"menu\\A\\one.lnk", "menu\\B\\two.lnk", "menu\\B\\keep.txt"},
       {{0, "<R>\\menu\\A", "", "one.lnk"}, {0, "<R>\\menu\\B", "", "two.lnk"}},
       {"menu\\A\\one.lnk", "menu\\A\\", "menu\\B\\two.lnk"},
       "work",
       "work",
       ""},
      {"a folder that is a link ends the climb: neither it nor what it leads to goes",
       {"menu\\A\\", "target\\app.lnk"},
       {{2, "<R>\\menu\\A\\link", "", "app.lnk"}},
       {"target\\app.lnk"},
       "work",
       "work",
       "",
       {{"menu\\A\\link", "target"}}},
      {"so does a second folder that is a link, before the first folder goes",
       {"menu\\A\\B\\", "desk\\", "target\\"},
       {{1, "<R>\\menu\\A\\B", "<R>\\desk\\link", ""}},
       {},
       "work",
       "work",
       "",
       {{"desk\\link", "target"}}},
  };
  for (const ClimbRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"work\\"}));
    ASSERT_TRUE(makeTree(root_, row.tree));
    ASSERT_TRUE(makeLinks(root_, row.links));
    ASSERT_TRUE(SetCurrentDirectoryA(folder(row.currentBefore).c_str()));
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    if (row.commonFiles[0]) {
      ASSERT_TRUE(commonFiles.set(folder(row.commonFiles)));
    }
    std::set<std::string> expected;
    ASSERT_TRUE(treeWithout(root_, row.gone, &expected));

    run(row.entries);

    EXPECT_EQ(expected, listTree(root_));
    EXPECT_TRUE(sameTextIgnoringCase(folder(row.currentAfter).c_str(), currentFolder().c_str()))
        << currentFolder();
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// Each shortcut and folder has its line; the dry run names each folder once, where the
// run, which removes them, says of an entry's folders met again that they are not there.
// "pf" is the Common Files folder for the test.
TEST_F(ShortcutsTest, LogsEachOutcomeAndADryRunChangesNothing) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"pf\\M\\P\\app.lnk", "target\\"}));
  ASSERT_TRUE(makeLinks(root_, {{"ln", "target"}}));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(folder("pf")));
  const std::string tooLong(PATH_BUFFER_SIZE, 'a');
  const std::vector<ShortcutRec> entries = {{2, "<R>\\pf\\M\\P", "", "app.lnk"},
                                            {2, "<R>\\pf\\M\\P", "", "gone.lnk"},
                                            {0, "<R>\\ln", "", ""},
                                            {0, "<R>\\pf", "", tooLong}};
  const std::set<std::string> before = listTree(root_);
  const std::string startFolder = currentFolder();
  struct Pass {
    int dryRun;
    std::vector<std::string> lines;
  };
  const Pass passes[] = {
      {1,
       {"would remove shortcut <R>\\pf\\M\\P\\app.lnk",
        "not there shortcut <R>\\pf\\M\\P\\gone.lnk",
        "would skip shortcut <R>\\pf\\" + tooLong + " (too long)",
        "would remove folder <R>\\pf\\M\\P", "would remove folder <R>\\pf\\M",
        "would skip folder <R>\\pf (protected: <R>\\pf)", "would skip folder <R>\\ln (link)"}},
      {0,
       {"removed shortcut <R>\\pf\\M\\P\\app.lnk", "not there shortcut <R>\\pf\\M\\P\\gone.lnk",
        "skipped shortcut <R>\\pf\\" + tooLong + " (too long)", "removed folder <R>\\pf\\M\\P",
        "removed folder <R>\\pf\\M", "skipped folder <R>\\pf (protected: <R>\\pf)",
        // Each folder once: the second climb's folders were this stage's, and so was the
        // protected one.
        "skipped folder <R>\\ln (link)"}},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.dryRun ? "dry run" : "run");
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = pass.dryRun;
    run(entries);
    EXPECT_EQ(pass.lines, log.lines(root_));
    if (pass.dryRun) {
      EXPECT_EQ(before, listTree(root_));
      EXPECT_EQ(startFolder, currentFolder());
    }
  }
  EXPECT_TRUE(exists(folder("target")));
  removeFolderLink(folder("ln"));
  SetCurrentDirectoryA(data_.path().c_str());
}

// The temporary folder, which the protected folders leave out, ends the climb like a
// protected one: it stays even when it is empty and `levels` reaches past it, also when
// the platform names it by its short form and the data by its long one.
TEST_F(ShortcutsTest, TheTemporaryFolderEndsTheClimbEvenWhenEmpty) {
  for (const bool shortForm : {false, true}) {
    SCOPED_TRACE(shortForm ? "named by its short form" : "named by its long form");
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"Temporary Files Here\\Menu\\app.lnk"}));
    const std::string temporary = folder("Temporary Files Here");
    char shortTemporary[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameA(temporary.c_str(), shortTemporary, MAX_PATH), 0u);
    const std::vector<ShortcutRec> entries = {
        {3, "<R>\\Temporary Files Here\\Menu", "", "app.lnk"}};
    // Each log's own folder lies in the temporary folder: made before that moves, which then
    // stays empty.
    {
      ActionLogFile log;
      TemporaryFolderScope scope(shortForm ? shortTemporary : temporary);
      forgetDryRunRecord();  // a run of its own
      runState.dryRun = 1;
      run(entries);
      EXPECT_EQ((std::vector<std::string>{
                    "would remove shortcut <R>\\Temporary Files Here\\Menu\\app.lnk",
                    "would remove folder <R>\\Temporary Files Here\\Menu",
                    "would skip folder <R>\\Temporary Files Here (temporary folder)"}),
                log.lines(root_));
    }
    ActionLogFile log;
    TemporaryFolderScope scope(shortForm ? shortTemporary : temporary);
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 0;
    run(entries);
    EXPECT_EQ(
        (std::vector<std::string>{"removed shortcut <R>\\Temporary Files Here\\Menu\\app.lnk",
                                  "removed folder <R>\\Temporary Files Here\\Menu",
                                  "skipped folder <R>\\Temporary Files Here (temporary folder)"}),
        log.lines(root_));
    EXPECT_TRUE(exists(temporary));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// A shell folder of the platform, here the user's Programs menu, is never removed, even
// when it is empty and the data names it.
TEST_F(ShortcutsTest, AnEmptyShellFolderIsNeverRemoved) {
  TempFolder temp;
  root_ = temp.path();
  ASSERT_TRUE(makeTree(root_, {"menu\\Programs\\"}));
  MovedShellFolder programs(HKEY_CURRENT_USER, "Programs", folder("menu\\Programs"));
  ASSERT_TRUE(programs.moved());
  run({{2, "<R>\\menu\\Programs", "", "app.lnk"}});
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder("menu\\Programs").c_str()));
  SetCurrentDirectoryA(data_.path().c_str());
}

// A shortcut file whose path would be longer than 259 characters is left alone: cut to
// fit, the path would name another file, here one that exists.
TEST_F(ShortcutsTest, AShortcutPathTooLongIsNotCut) {
  TempFolder temp;
  root_ = temp.path();
  const std::string menu = folder("menu");
  const std::string name(300 - menu.size(), 'a');
  const std::string cut = name.substr(0, PATH_BUFFER_SIZE - 1 - menu.size() - 1);
  ASSERT_TRUE(makeTree(root_, {"menu\\" + cut}));
  run({{0, "<R>\\menu", "", name}});
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((menu + "\\" + cut).c_str()));
  SetCurrentDirectoryA(data_.path().c_str());
}

}  // namespace
