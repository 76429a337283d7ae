// The positions the stages after file removal report, in the run's order, on a bar that
// records them.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "data/loader.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "stages/stages.h"
#include "folder_tree.h"
#include "support.h"

namespace {

// Runs the five stages on loaded data and compares the whole sequence of positions sent, so a
// missing, extra or reordered one fails the row.
TEST(StageProgress, PositionsOfTheStagesAfterFileRemoval) {
  PositionRecorder bar;
  ASSERT_NE(nullptr, bar.window());
  // The process id keeps the key name apart from real keys, so the registry stage has nothing of
  // the user's to remove.
  const std::string none = "Software\\DravelixNoSuchKey-" + std::to_string(GetCurrentProcessId());
  struct Row {
    const char* name;
    size_t shortcuts;
    std::vector<std::string> registry;
    std::vector<WPARAM> expected;
  };
  // Each row comes to 9 units, the first as 1 + 2 * 3 + 2, and a position is unit * 100 / 9
  // rounded down: 33 is unit 3, 88 is unit 8. The lists are not ascending: the registry stage runs
  // last, yet its 55 is unit 5.
  const Row rows[] = {
      {"3 files, 2 shortcuts and 1 registry entry", 2, {none}, {33, 44, 33, 44, 66, 77, 88, 55}},
      {"3 files, 1 shortcut and 2 key entries",
       1,
       {none, none + "\\Sub"},
       {33, 66, 77, 88, 44, 55}},
      {"3 files, 1 shortcut, a value entry then a key entry",
       1,
       {none + "\\\\value", none},
       {33, 66, 77, 88, 55}},
      {"an empty registry path moves the bar too", 1, {"", ""}, {33, 66, 77, 88, 44, 55}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    CurrentFolderScope currentFolder;  // ends first, so that the folder can go
    {
      RunStateScope state;
      // The app and menu folders named below are never made: the positions are expected even where
      // there is nothing to remove.
      ASSERT_TRUE(makeTree(temp.path(), {"prog\\uninstall.exe", "data\\"}));
      std::vector<uninstpack::FileRec> files = {{temp.path() + "\\app\\a", "one.dll"},
                                                {temp.path() + "\\app\\b", "two.dll"},
                                                {".", "readme.txt"}};
      std::vector<uninstpack::ShortcutRec> shortcuts;
      for (size_t i = 0; i < row.shortcuts; ++i)
        shortcuts.push_back({1, temp.path() + "\\menu\\" + std::to_string(i), "", "app.lnk"});
      std::vector<uninstpack::RegistryRec> registry;
      for (const std::string& path : row.registry) registry.push_back({0x80000001u, path});
      ASSERT_EQ(LOAD_OK, loadStream(temp, uninstpack::StreamBuilder()
                                              .files(files)
                                              .shortcuts(shortcuts)
                                              .registry(registry)
                                              .extraPaths({"data\\*.*"})
                                              .end()
                                              .bytes()));
      ASSERT_TRUE(
          copyText(runState.exeFolder, PATH_BUFFER_SIZE, (temp.path() + "\\prog\\").c_str()));
      runState.progressBar = bar.window();
      // The counts come from the loaded stream, so this must follow loadStream.
      runState.progressTotal =
          runState.registryCount + 2 * runState.fileCount + runState.shortcutCount;
      // Where file removal leaves the bar: its last entry, index 2 of 9 units.
      runState.lastProgress = 2 * 100 / runState.progressTotal;
      // One recorder serves all rows; without this a row would also see the positions of those
      // before it.
      bar.positions.clear();

      removeExtraPaths();
      removeShortcutFiles();
      removeShortcutFolders();
      removeInstallFolders();
      removeRegistryEntries();

      EXPECT_EQ(row.expected, bar.positions);
    }
  }
}

}  // namespace
