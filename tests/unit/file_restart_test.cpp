// Files in use and their folders scheduled for deletion at the restart, in the platform's
// real list: when the data asks for it, never under a folder others can change in an
// elevated run, never a folder named as a file, and a folder only after all it holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "file_stage.h"
#include "folder_security.h"
#include "stages/restart_removal.h"

namespace {

TEST_F(FileStageTest, FileInUseAndItsFolderGoAtTheRestartWhenTheDataAsks) {
  const struct {
    const char* note;
    uint32_t settings;
    int isNt;
    DWORD share;     // how the test holds the file
    bool otherFile;  // the folder holds a file the data does not list
    bool scheduled;  // the file
    bool folderToo;
  } rows[] = {
      {"flag: the file, then its folder", ST_RESTART_COMPLETES, 1, 0, false, true, true},
      {"flag: in use only for the deletion", ST_RESTART_COMPLETES, 1,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false, true, true},
      {"flag: a folder that holds more stays", ST_RESTART_COMPLETES, 1, 0, true, true, false},
      {"no flag: nothing scheduled", 0, 1, 0, false, false, false},
      {"flag before NT: nothing scheduled", ST_RESTART_COMPLETES, 0, 0, false, false, false},
  };
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    ASSERT_TRUE(pending.remove());
    const std::string app = path("app" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(app.c_str(), NULL));
    const std::string file = makeFile(app + "\\held.dll");
    if (row.otherFile) makeFile(app + "\\other.txt");
    RunStateScope state;
    loadFiles(folder_, {{app, "", 0}, {app, "held.dll", 0}}, messageTexts(), row.settings);
    runState.isNt = row.isNt;
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    {
      HeldFile held(file, GENERIC_READ, row.share);
      removeFiles();
    }
    std::vector<std::string> lines = {row.scheduled ? "scheduled file " + file + " (at restart)"
                                                    : "failed file " + file + " (in use)"};
    lines.push_back(row.folderToo ? "scheduled folder " + app + " (at restart)"
                                  : "kept folder " + app + " (not empty)");
    EXPECT_EQ(lines, log.lines());
    std::vector<std::string> paths;
    if (row.scheduled) paths.push_back(file);
    if (row.folderToo) paths.push_back(app);
    EXPECT_EQ(deletionsAtRestart(paths), pendingRenames()) << "the file before its folder";
    EXPECT_EQ(row.scheduled ? 1 : 0, runState.restartPending);
    EXPECT_TRUE(exists(file)) << "it goes only at the restart";
  }
}

// The platform deletes a scheduled path by its text at the restart, following whatever is
// there then: one who can change a folder on the way could put a link in its place and
// have an administrator's deletion take a file of their choosing. An elevated run leaves
// no such path; at the drive's root only changing what is there counts. The folders'
// security is data here: this Wine keeps none.
TEST_F(FileStageTest, ElevatedRunSchedulesNothingUnderAFolderOthersCanChange) {
  const std::string usersMayAdd = std::string(ADMINISTRATORS_ONLY) + "(A;;0x4;;;BU)";
  const std::string usersMayDeleteInside = std::string(ADMINISTRATORS_ONLY) + "(A;;0x40;;;AU)";
  const struct {
    const char* note;
    int elevated;
    const char* open;  // the folder with a descriptor of its own: app, test, root, or none
    std::string sddl;  // "": its security cannot be read
    bool scheduled;
  } rows[] = {
      {"elevated, only the administrators can change any folder", 1, "", "", true},
      {"elevated, the file's folder owned by a user", 1, "app", ownedByOtherUser(), false},
      {"elevated, users may add to a folder above", 1, "test", usersMayAdd, false},
      {"elevated, a folder above that cannot be read", 1, "test", "", false},
      {"elevated, users may delete in the drive's root", 1, "root", usersMayDeleteInside, false},
      {"elevated, the stock root of a system drive", 1, "root", SYSTEM_DRIVE_ROOT, true},
      {"not elevated: no folder is asked about", 0, "app", ownedByOtherUser(), true},
  };
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    ASSERT_TRUE(pending.remove());
    const std::string app = path("app" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(app.c_str(), NULL));
    const std::string file = makeFile(app + "\\held.dll");
    RunStateScope state;
    loadFiles(folder_, {{app, "", 0}, {app, "held.dll", 0}}, messageTexts(), ST_RESTART_COMPLETES);
    runState.elevated = row.elevated;
    FolderSecurityScope security(ADMINISTRATORS_ONLY);
    const std::string open = row.open;
    if (open == "app") security.give(app, row.sddl);
    if (open == "test") security.give(folder_.path(), row.sddl);
    if (open == "root") security.give(folder_.path().substr(0, 3), row.sddl);
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    {
      HeldFile held(file, GENERIC_READ, 0);
      removeFiles();
    }
    const std::vector<std::string> lines =
        row.scheduled ? std::vector<std::string>{"scheduled file " + file + " (at restart)",
                                                 "scheduled folder " + app + " (at restart)"}
                      : std::vector<std::string>{
                            "failed file " + file + " (not scheduled: folder others can change)",
                            "kept folder " + app + " (not empty)"};
    EXPECT_EQ(lines, log.lines());
    EXPECT_EQ(deletionsAtRestart(row.scheduled ? std::vector<std::string>{file, app}
                                               : std::vector<std::string>{}),
              pendingRenames());
    EXPECT_EQ(row.scheduled ? 1 : 0, runState.restartPending);
    EXPECT_TRUE(exists(file));
    if (row.elevated) {
      EXPECT_GT(security.reads(), 0) << "the folders were asked about";
    } else {
      EXPECT_EQ(0, security.reads());
    }
  }
}

// A folder goes at the restart only after a file of the run did, so an open folder above
// them both has refused the file first; asked alone, the folder is refused the same way.
TEST_F(FileStageTest, ElevatedRunSchedulesNoFolderUnderAFolderOthersCanChange) {
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  ASSERT_TRUE(pending.remove());
  makeFolder("empty");
  loadFiles(folder_, {}, messageTexts(), ST_RESTART_COMPLETES);
  runState.elevated = 1;
  runState.restartPending = 1;  // as when a file of this run was scheduled
  FolderSecurityScope security(ADMINISTRATORS_ONLY);
  security.give(folder_.path(), ownedByOtherUser());
  TempFolder logFolder;
  ActionLogScope log(logFolder);
  EXPECT_EQ(0, scheduleFolderAtRestart(path("empty").c_str()));
  EXPECT_EQ(std::vector<std::string>{"failed folder " + path("empty") +
                                     " (not scheduled: folder others can change)"},
            log.lines());
  EXPECT_TRUE(pendingRenames().empty());
  EXPECT_TRUE(exists(path("empty")));
}

// A folder cannot be opened as a file, so the lock test finds it in use: it must not go
// to the platform's list, which would remove it at the restart.
TEST_F(FileStageTest, FolderNamedAsAFileIsNeverScheduled) {
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  ASSERT_TRUE(pending.remove());
  makeFolder("sub");
  loadFiles(folder_, {{folder_.path(), "sub", 0}}, messageTexts(), ST_RESTART_COMPLETES);
  TempFolder logFolder;
  ActionLogScope log(logFolder);
  removeFiles();
  EXPECT_EQ(std::vector<std::string>{"failed file " + path("sub") + " (error 267)"}, log.lines());
  EXPECT_TRUE(pendingRenames().empty());
  EXPECT_EQ(0, runState.restartPending);
  EXPECT_TRUE(exists(path("sub")));
}

TEST_F(FileStageTest, ReadOnlyFileInUseIsAskedAboutBeforeItIsScheduled) {
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  const struct {
    const char* note;
    ReadOnlyDecision decision;
    uint8_t flags;
    bool scheduled;
  } rows[] = {
      {"Yes to all: scheduled, and no longer read-only", YES_TO_ALL, 0, true},
      {"No to all: kept as it is", NO_TO_ALL, 0, false},
      {"a font goes without asking", NO_TO_ALL, FE_FONT, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    ASSERT_TRUE(pending.remove());
    const std::string file = makeFile(path("held" + std::to_string(n++) + ".ttf"), true);
    RunStateScope state;
    loadFiles(folder_, {{folder_.path(), file.substr(file.rfind('\\') + 1), row.flags}},
              messageTexts(), ST_RESTART_COMPLETES);
    runState.readOnlyDecision = row.decision;
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    {
      HeldFile held(file, GENERIC_READ, FILE_SHARE_READ);
      removeFiles();
    }
    const std::vector<std::string> lines = {row.scheduled
                                                ? "scheduled file " + file + " (at restart)"
                                                : "declined file " + file + " (read-only)"};
    EXPECT_EQ(lines, log.lines());
    EXPECT_EQ(deletionsAtRestart(row.scheduled ? std::vector<std::string>{file}
                                               : std::vector<std::string>{}),
              pendingRenames());
    EXPECT_EQ(!row.scheduled, isReadOnly(file));
  }
}

TEST_F(FileStageTest, FolderIsScheduledOnlyWhenAllItHoldsWasScheduled) {
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  const struct {
    const char* note;
    std::vector<std::string> made;       // below the folder; a name ending in '\' is a folder
    std::vector<std::string> scheduled;  // scheduled first, in this order
    std::string asked;                   // how the folder is named to the rule
    bool pendingBefore;
    uint32_t roomUsed;  // of the remembered paths' block, before the row
    int result;
  } rows[] = {
      {"only scheduled files", {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, "", true, 0, 1},
      {"a file not scheduled", {"a.txt", "b.txt"}, {"a.txt"}, "", true, 0, 0},
      {"a scheduled folder of scheduled files",
       {"sub\\", "sub\\c.txt"},
       {"sub\\c.txt", "sub"},
       "",
       true,
       0,
       1},
      {"named in other letters, with a backslash", {"a.txt"}, {"a.txt"}, "upper\\", true, 0, 1},
      {"nothing scheduled in this run", {}, {}, "", false, 0, 0},
      {"no room left to remember it", {"a.txt"}, {"a.txt"}, "", true, RESTART_PATHS_SIZE - 2, 0},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    ASSERT_TRUE(pending.remove());
    const std::string folder = path("folder" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    for (const std::string& name : row.made) {
      if (name.back() == '\\') {
        ASSERT_TRUE(CreateDirectoryA((folder + "\\" + name).c_str(), NULL));
      } else {
        makeFile(folder + "\\" + name);
      }
    }
    RunStateScope state;
    loadFiles(folder_, {}, messageTexts(), ST_RESTART_COMPLETES);
    runState.restartPathsUsed = row.roomUsed;
    std::vector<std::string> expected;
    for (const std::string& name : row.scheduled) {
      const std::string scheduled = folder + "\\" + name;
      const bool isFolder = name.find('.') == std::string::npos;
      ASSERT_EQ(1, isFolder ? scheduleFolderAtRestart(scheduled.c_str())
                            : scheduleFileAtRestart(scheduled.c_str()));
      expected.push_back(scheduled);
    }
    std::string asked = folder;
    if (row.asked == "upper\\") asked = upper(folder) + "\\";
    EXPECT_EQ(row.pendingBefore ? 1 : 0, runState.restartPending);
    EXPECT_EQ(row.result, scheduleFolderAtRestart(asked.c_str()));
    if (row.result) {
      expected.push_back(row.asked.empty() ? folder : upper(folder));
      EXPECT_EQ(1, scheduleFolderAtRestart(asked.c_str())) << "asked again";
    }
    EXPECT_EQ(deletionsAtRestart(expected), pendingRenames()) << "each once, contents first";
  }
}

}  // namespace
