// The file stage's dry run on real files, the real registry and the platform's list of
// deletions at the restart: it changes nothing and logs what the run would do.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "effects/effects.h"
#include "file_stage.h"

namespace {

// Runs the file stage as a dry run over one list of entries, once without and once with deletion
// at the restart, and compares the log line by line with what a real run would do. Folders, files,
// registry counts and open handles are set up for real, so a step that acted instead of logging
// would leave a trace. The setup on disk serves both rows, which works only because the first row
// changes nothing.
TEST_F(FileStageTest, DryRunChangesNothingAndLogsWhatTheRunWouldDo) {
  if (!haveDisplay())
    GTEST_SKIP() << "the platform's folders need the shell, which needs a display";
  const std::string here = folder_.path();
  // The order matters: the stage works from the last entry to the first, so files go before the
  // folders listed ahead of them and the expected log reads backwards from here.
  const std::vector<uninstpack::FileRec> files = {
      {path("empty"), "", 0},
      {path("gone"), "", 0},
      {path("link"), "", 0},
      {"C:\\", "", 0},
      {here, "plain.txt", 0},
      {here, "missing.txt", 0},
      {here, "readonly.txt", 0},
      {here, "held.txt", 0},
      {here, "held readonly.txt", 0},
      {here, "no delete sharing.txt", 0},
      {here, "shared3.dll", FE_SHARED},
      {here, "shared1.dll", FE_SHARED},
      {here, "component.dll", FE_COM_SERVER},
  };
  const auto line = [&](const std::string& words, const std::string& name,
                        const std::string& detail = "") {
    return words + " " + path(name) + (detail.empty() ? "" : " (" + detail + ")");
  };
  const struct {
    const char* note;
    uint32_t settings;
    // Only the second row asks about the read-only file: without deletion at the restart, being in
    // use already ends the matter.
    std::vector<std::string> held;  // the lines of the three files in use, last first
  } rows[] = {
      {"files in use stay",
       0,
       {line("would fail file", "no delete sharing.txt", "in use"),
        line("would fail file", "held readonly.txt", "in use"),
        line("would fail file", "held.txt", "in use")}},
      {"files in use go at the restart",
       ST_RESTART_COMPLETES,
       {line("would schedule file", "no delete sharing.txt", "at restart"),
        "would ask read-only " + path("held readonly.txt"),
        line("would schedule file", "held readonly.txt", "at restart"),
        line("would schedule file", "held.txt", "at restart")}},
  };
  // "gone" and "missing.txt" are listed above but not made, which gives the two "not there" lines.
  makeFolder("empty");
  makeFolder("target");
  ASSERT_TRUE(makeFolderLink(path("link"), path("target")));
  for (const char* name : {"plain.txt", "held.txt", "no delete sharing.txt", "shared3.dll",
                           "shared1.dll", "component.dll"})
    makeFile(path(name));
  makeFile(path("readonly.txt"), true);
  makeFile(path("held readonly.txt"), true);
  RegistryValueScope shared3(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, path("shared3.dll"));
  ASSERT_TRUE(shared3.setBytes(count(3), REG_DWORD));
  RegistryValueScope shared1(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, path("shared1.dll"));
  ASSERT_TRUE(shared1.setBytes(count(1), REG_DWORD));
  RegistryValueScope pending(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE);
  // The machine may already have deletions pending, so the list is compared with this copy instead
  // of being expected empty.
  const std::vector<std::string> pendingBefore = pendingRenames();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    loadFiles(folder_, files, messageTexts(), row.settings);
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 1;
    runState.quiet = 1;
    // The log gets a folder apart from the watched one, where writing it would count as a change.
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    HeldFile held(path("held.txt"), GENERIC_READ, 0);
    HeldFile heldReadOnly(path("held readonly.txt"), GENERIC_READ, FILE_SHARE_READ);
    // This handle shares reading and writing, so opening the file for writing succeeds and only
    // the deletion is refused.
    HeldFile noDeleteSharing(path("no delete sharing.txt"), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
    StartedProcesses started;
    {
      // The watch starts once the files are made and held, so only the stage's own work can set it
      // off.
      ChangeWatch watch(here);
      removeFiles();
      EXPECT_FALSE(watch.changed()) << "no name, attribute, size or time changed";
    }
    std::string left;
    EXPECT_TRUE(started.ended(0, &left)) << "nothing was started: " << left;
    // A count of 1 would drop to 0, so the file is asked about and removed with its count; 3 would
    // drop to 2, so that file stays.
    std::vector<std::string> expected = {
        line("would remove component", "component.dll"),
        line("would remove file", "component.dll"),
        line("would lower shared count", "shared1.dll", "shared count now 0"),
        "would ask shared file " + path("shared1.dll"),
        line("would remove shared count", "shared1.dll"),
        line("would remove file", "shared1.dll"),
        line("would lower shared count", "shared3.dll", "shared count now 2"),
        line("would keep file", "shared3.dll", "shared count now 2")};
    expected.insert(expected.end(), row.held.begin(), row.held.end());
    const std::vector<std::string> rest = {
        "would ask read-only " + path("readonly.txt"),
        line("would remove file", "readonly.txt"),
        line("not there file", "missing.txt"),
        line("would remove file", "plain.txt"),
        "would skip folder C:\\ (protected: " + protectedName("C:\\") + ")",
        line("would skip folder", "link", "link"),
        line("not there folder", "gone"),
        line("would remove folder", "empty")};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, log.lines());
    // This holds in the second row too, although its log says three files would be scheduled.
    EXPECT_EQ(0, runState.restartPending);
    EXPECT_EQ(ASK, runState.readOnlyDecision) << "nothing was asked";
    DWORD type = 0;
    // The log spoke of 2 and 0, yet the stored counts are still 3 and 1.
    EXPECT_EQ(count(3), storedValue(path("shared3.dll"), &type));
    EXPECT_EQ(count(1), storedValue(path("shared1.dll"), &type));
    EXPECT_EQ(pendingBefore, pendingRenames()) << "nothing was scheduled";
    // Scheduling this file for real would have cleared the attribute first.
    EXPECT_TRUE(isReadOnly(path("held readonly.txt")));
  }
}

}  // namespace
