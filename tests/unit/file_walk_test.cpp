// The file stage's walk on real files and folders: the order of the entries, the
// directory entries that go and those that stay, the progress it reports, and the log
// line of every outcome.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/held_items.h"
#include "file_stage.h"

namespace {

TEST_F(FileStageTest, WalksLastEntryFirstAndRemovesOnlyEmptyUnprotectedFolders) {
  if (!haveDisplay())
    GTEST_SKIP() << "the platform's folders need the shell, which needs a display";
  makeFolder("app");
  makeFolder("app\\sub");
  makeFile(path("app\\one.txt"));
  makeFile(path("app\\sub\\two.txt"));
  makeFolder("shared");
  makeFolder("kept");
  makeFile(path("kept\\unlisted.txt"));
  // A folder the platform names (its Common Files folder, for the length of the test),
  // empty, so that only the protection can keep it.
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(path("shared")));
  // A file whose path is 259 characters; an entry one character longer must not be cut
  // down to it.
  std::string deep = path(std::string(200 - path("").size(), 'd'));
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), NULL));
  std::string longName(259 - deep.size() - 1, 'f');
  makeFile(deep + "\\" + longName);
  ASSERT_EQ(259u, (deep + "\\" + longName).size());
  // A link to an empty folder: removing it would remove the link or what it leads to.
  makeFolder("target");
  ASSERT_TRUE(makeFolderLink(path("link"), path("target")));

  loadFiles(folder_, {
                         {path("link"), "", 0},
                         {path("app"), "", 0},
                         {path("app\\sub"), "", 0},
                         {path("app"), "one.txt", 0},
                         {path("app\\sub"), "two.txt", 0},
                         {path("shared"), "", 0},
                         {"C:\\", "", 0},
                         {path("kept"), "", 0},
                         {deep, longName + "x", 0},
                     });
  removeFiles();
  EXPECT_FALSE(exists(path("app"))) << "the folders were listed before their files";
  EXPECT_TRUE(exists(path("shared"))) << "a protected folder stays";
  EXPECT_TRUE(exists("C:\\"));
  EXPECT_TRUE(exists(path("kept\\unlisted.txt"))) << "a folder with files stays";
  EXPECT_TRUE(exists(deep + "\\" + longName)) << "an over-long entry is skipped, never cut";
  EXPECT_TRUE(exists(path("link"))) << "a folder that is a link stays";
  EXPECT_TRUE(exists(path("target"))) << "and so does the folder it leads to";
}

TEST_F(FileStageTest, ReportsProgressForEveryEntryWhateverBecameOfIt) {
  if (!haveDisplay()) GTEST_SKIP() << "the stand-in bar is a window, which needs an X display";
  PositionRecorder bar;
  ASSERT_NE(nullptr, bar.window());
  makeFile(path("a.txt"));
  const std::vector<uninstpack::FileRec> three = {
      {folder_.path(), "a.txt", 0}, {folder_.path(), "missing.txt", 0}, {path("none"), "", 0}};
  const struct {
    const char* note;
    std::vector<uninstpack::FileRec> files;
    uint32_t total;
    std::vector<WPARAM> sent;
  } rows[] = {
      // 3 files, 1 shortcut and 2 registry entries: 2 * 3 + 1 + 2.
      {"three entries of nine steps", three, 9, {0, 11, 22}},
      {"a quiet run has no total", three, 0, {}},
      {"no entries", {}, 9, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    loadFiles(folder_, row.files);
    runState.progressBar = bar.window();
    runState.progressTotal = row.total;
    runState.lastProgress = 5;  // so that a first 0 is a change and is sent
    bar.positions.clear();
    removeFiles();
    EXPECT_EQ(row.sent, bar.positions);
  }
}

// A path that cannot be composed: the entry is skipped and logged as the data has it.
std::string overLongFolder(const TempFolder& folder) {
  return folder.file(std::string(300, 'd'));
}

TEST_F(FileStageTest, EveryOutcomeOfTheStageHasItsLogLine) {
  if (!haveDisplay())
    GTEST_SKIP() << "the platform's folders need the shell, which needs a display";
  makeFolder("empty");
  makeFolder("full");
  makeFile(path("full\\unlisted.txt"));
  makeFolder("target");
  ASSERT_TRUE(makeFolderLink(path("link"), path("target")));
  makeFile(path("plain.txt"));
  makeFile(path("held.txt"));
  makeFile(path("readonly.txt"), true);
  makeFile(path("shared.dll"));
  makeFile(path("held shared.dll"));
  RegistryValueScope shared(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, path("shared.dll"));
  ASSERT_TRUE(shared.setBytes(count(3), REG_DWORD));
  RegistryValueScope heldShared(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, path("held shared.dll"));
  ASSERT_TRUE(heldShared.setBytes(count(1), REG_DWORD));
  const std::string longFolder = overLongFolder(folder_);
  const std::string here = folder_.path();
  loadFiles(folder_, {
                         {path("gone"), "", 0},
                         {path("full"), "", 0},
                         {path("empty"), "", 0},
                         {path("link"), "", 0},
                         {"C:\\", "", 0},
                         {longFolder, "", 0},
                         {longFolder, "name.txt", 0},
                         {here, "plain.txt", 0},
                         {here, "missing.txt", 0},
                         {here, "bad?name", 0},  // a name the platform refuses
                         {here, "held.txt", 0},
                         {here, "readonly.txt", 0},
                         {here, "shared.dll", FE_SHARED},
                         {here, "held shared.dll", FE_SHARED},
                     });
  runState.readOnlyDecision = NO_TO_ALL;
  TempFolder logFolder;
  ActionLogScope log(logFolder);
  ASSERT_TRUE(log.opened());
  {
    HeldFile held(path("held.txt"), GENERIC_READ, 0);
    HeldFile heldAlso(path("held shared.dll"), GENERIC_READ, 0);
    removeFiles();
  }
  const std::vector<std::string> expected = {
      "failed file " + path("held shared.dll") + " (in use)",
      "lowered shared count " + path("shared.dll") + " (shared count now 2)",
      "kept file " + path("shared.dll") + " (shared count now 2)",
      "declined file " + path("readonly.txt") + " (read-only)",
      "failed file " + path("held.txt") + " (in use)",
      "failed file " + path("bad?name") + " (error 123)",
      "not there file " + path("missing.txt"),
      "removed file " + path("plain.txt"),
      "skipped file " + longFolder + "\\name.txt (too long)",
      "skipped folder " + longFolder + " (too long)",
      "skipped folder C:\\ (protected: " + protectedName("C:\\") + ")",
      "skipped folder " + path("link") + " (link)",
      "removed folder " + path("empty"),
      "kept folder " + path("full") + " (not empty)",
      "not there folder " + path("gone"),
  };
  EXPECT_EQ(expected, log.lines());
  DWORD type = 0;
  EXPECT_EQ(count(1), storedValue(path("held shared.dll"), &type)) << "a count in use stays";
}

// Counts, while it lives, how often each path is opened on a way: the removal's test hook
// is called for every folder of a way that is opened, and for the item.
class OpeningCounter {
 public:
  OpeningCounter() {
    counts_ = &counts;
    betweenTestAndUse = [](const char* at) { ++(*counts_)[lower(at)]; };
  }
  ~OpeningCounter() { betweenTestAndUse = nullptr; }
  int times(const std::string& path) { return counts[lower(path)]; }

 private:
  static std::map<std::string, int>* counts_;
  std::map<std::string, int> counts;
};
std::map<std::string, int>* OpeningCounter::counts_ = nullptr;

// Files interleaved across three folders, each folder's directory entry listed before its
// files (so removed after them), one folder inside another: every file and folder goes,
// and each folder's way is opened once, not once for each of its files. The opening of
// each folder on a way passes the removal's test hook, which counts them. A folder held
// for its files is let go when its own entry comes, or it could not go.
TEST_F(FileStageTest, EachFolderOfTheFilesIsReachedOnceWhateverTheirOrder) {
  makeFolder("app");
  makeFolder("app\\lib");
  makeFolder("data");
  const std::vector<std::string> folders = {"app", "app\\lib", "data"};
  std::vector<uninstpack::FileRec> entries;
  for (const std::string& folder : folders) entries.push_back({path(folder), "", 0});
  for (int i = 0; i < 4; ++i) {
    for (const std::string& folder : folders) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      makeFile(path(folder + "\\" + name));
      entries.push_back({path(folder), name, 0});
    }
  }
  loadFiles(folder_, entries);
  OpeningCounter opened;
  removeFiles();
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(exists(path(folder)));
    // Opened on the way to its files once, and once more for its own removal (from the
    // folder above it, which is held).
    EXPECT_EQ(2, opened.times(path(folder)));
  }
  EXPECT_EQ(1, opened.times(folder_.path())) << "the folder that holds them all";
}

// Files interleaved across many folders with long names: the kept folders outgrow the
// table's first blocks and each is still found again, its way opened once. Where the heap
// gives nothing, nothing is kept and every file still goes, its way opened each time.
TEST_F(FileStageTest, KeptFoldersGrowWithTheProductAndAreOnlyASpeedUp) {
  const int FOLDERS = 120;
  const std::string padding(40, 'p');
  for (const bool heapFails : {false, true}) {
    SCOPED_TRACE(heapFails ? "no heap" : "heap");
    std::vector<std::string> folders;
    std::vector<uninstpack::FileRec> entries;
    for (int f = 0; f < FOLDERS; ++f) {
      folders.push_back((heapFails ? "n" : "h") + std::to_string(f) + padding);
      makeFolder(folders.back());
    }
    for (int i = 0; i < 2; ++i) {
      for (const std::string& folder : folders) {
        const std::string name = "file" + std::to_string(i) + padding + ".txt";
        makeFile(path(folder + "\\" + name));
        entries.push_back({path(folder), name, 0});
      }
    }
    loadFiles(folder_, entries);
    OpeningCounter opened;
    {
      HeapFailureScope heap(heapFails ? 0 : -1, -1);
      removeFiles();
    }
    for (const std::string& folder : folders) {
      SCOPED_TRACE(folder);
      EXPECT_FALSE(exists(path(folder + "\\file0" + padding + ".txt")));
      EXPECT_FALSE(exists(path(folder + "\\file1" + padding + ".txt")));
      EXPECT_EQ(heapFails ? 2 : 1, opened.times(path(folder)));
    }
  }
}

// A file reached by the short name of its folder, the folder and its parent listed by their
// long names: the folder held for the file under the other spelling is let go when the
// folder goes, or it would go only at the stage's end and its parent would stay.
TEST_F(FileStageTest, AFolderKeptUnderItsShortNameGoesWhenItsEntryComes) {
  makeFolder("Parent Folder Long");
  makeFolder("Parent Folder Long\\Inner Folder Long");
  const std::string inner = path("Parent Folder Long\\Inner Folder Long");
  makeFile(inner + "\\file.txt");
  char shortForm[MAX_PATH];
  const DWORD n = GetShortPathNameA(inner.c_str(), shortForm, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_NE(lower(inner), lower(shortForm)) << "the platform gives the folder a short name";
  loadFiles(folder_,
            {{path("Parent Folder Long"), "", 0}, {inner, "", 0}, {shortForm, "file.txt", 0}});
  removeFiles();
  EXPECT_FALSE(exists(inner));
  EXPECT_FALSE(exists(path("Parent Folder Long")));
}

}  // namespace
