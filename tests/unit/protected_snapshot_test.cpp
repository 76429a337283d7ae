// The protected folders kept for the length of a stage: every answer is the one the
// platform gives when asked afresh, under each way the platform can be set up.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "folders/folder_identity.h"
#include "folders/protected_folders.h"
#include "base/bounded_text.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "support.h"

namespace {

// Checks that folder protection answers taken while a ProtectedFolderSnapshot lives match the
// platform's own. A list of path spellings is put to isProtectedFolder twice, first with no
// snapshot and then inside one, while scope objects vary the NT flag, the refused CSIDLs and the
// registry values. The snapshot is never handed to the functions under test; its mere lifetime
// changes how they answer, so where each one is declared relative to a registry change decides
// what a test proves. The later tests cover nesting, expiry and a refused heap request.
const char QUICK_LAUNCH[] = "\\Microsoft\\Internet Explorer\\Quick Launch";

// Every protected folder in several forms, folders near them that are not protected, and
// the test's own folder, which one set-up below makes protected.
std::vector<std::string> askedPaths(const std::string& own) {
  const int csidls[] = {CSIDL_DESKTOP,
                        CSIDL_DESKTOPDIRECTORY,
                        CSIDL_COMMON_DESKTOPDIRECTORY,
                        CSIDL_FONTS,
                        CSIDL_PROGRAMS,
                        CSIDL_COMMON_PROGRAMS,
                        CSIDL_STARTMENU,
                        CSIDL_COMMON_STARTMENU,
                        CSIDL_STARTUP,
                        CSIDL_COMMON_STARTUP,
                        CSIDL_APPDATA,
                        CSIDL_COMMON_APPDATA,
                        CSIDL_COMMON_DOCUMENTS,
                        CSIDL_PERSONAL,
                        CSIDL_LOCAL_APPDATA};
  std::vector<std::string> folders = {windowsFolderPath(),
                                      systemFolderPath(),
                                      folderValue("ProgramFilesDir"),
                                      folderValue("CommonFilesDir"),
                                      folderValue("ProgramW6432Dir"),
                                      folderValue("CommonW6432Dir"),
                                      own};
  for (int csidl : csidls) folders.push_back(shellFolderPath(csidl));
  folders.push_back(shellFolderPath(CSIDL_APPDATA) + QUICK_LAUNCH);
  folders.push_back(shellFolderPath(CSIDL_COMMON_APPDATA) + QUICK_LAUNCH);
  // The parent of the per-user Quick Launch folder, lying between it and the application data
  // folder: a prefix match in either direction would show up here.
  folders.push_back(shellFolderPath(CSIDL_APPDATA) + "\\Microsoft");
  std::vector<std::string> paths = {"", "C:", "C:\\"};
  for (const std::string& folder : folders) {
    // A folder without a value would otherwise add forms such as "\\" and "\\Sub", which belong to
    // no folder in the list.
    if (folder.empty()) continue;
    // Seven forms for each folder. With all 25 folders present the list holds 3 + 25 * 7 = 178
    // paths.
    for (const std::string& form : {folder, folder + "\\", upper(folder), lower(folder) + "\\",
                                    folder + "\\Sub", folder + "\\.", folder + "\\\\"}) {
      paths.push_back(form);
    }
  }
  return paths;
}

// Returns one answer per path in the same order, so two runs can be compared index by index. Each
// path goes into a fresh writable buffer, and the comparison after the call fails if the test
// leaves the text altered.
std::vector<int> answers(const std::vector<std::string>& paths) {
  std::vector<int> result;
  for (const std::string& path : paths) {
    char buffer[PATH_BUFFER_SIZE];
    EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
    result.push_back(isProtectedFolder(buffer));
    EXPECT_EQ(path, std::string(buffer));
  }
  return result;
}

TEST(ProtectedFolderSnapshot, AnswersExactlyAsThePlatformDoesUnderEachSetUp) {
  TempFolder own;
  const std::string programFiles = folderValue("ProgramFilesDir");
  ASSERT_FALSE(programFiles.empty());
  // Built once, before any row changes the registry or refuses a folder, so every row asks about
  // the same paths, even those its own set-up no longer reports.
  const std::vector<std::string> paths = askedPaths(own.path());
  struct Row {
    const char* name;
    int isNt;
    // Bit n stands for CSIDL n. CSIDL_COMMON_APPDATA is 35, beyond a 32-bit mask, hence the 1ull
    // in the shifts; CSIDL_DESKTOP is 0 and so takes the lowest bit.
    uint64_t refused;  // CSIDLs the platform does not locate
    const char* change;
  };
  const Row rows[] = {
      {"NT, every folder found", 1, 0, ""},
      {"not NT: no all-users shell folders", 0, 0, ""},
      {"no application data folders: no Quick Launch folders", 1,
       (1ull << CSIDL_APPDATA) | (1ull << CSIDL_COMMON_APPDATA), ""},
      {"the desktop and the fonts not found", 1, (1ull << CSIDL_DESKTOP) | (1ull << CSIDL_FONTS),
       ""},
      {"Common Files moved to a folder of ours", 1, 0, "common"},
      {"Program Files stored with a trailing backslash", 1, 0, "backslash"},
      {"no Common Files value", 1, 0, "remove"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The scopes are locals of the loop body, so they end in reverse order before the next row
    // begins.
    RunStateScope state;
    runState.isNt = row.isNt;
    RefusedSpecialFolders refused(row.refused);
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    RegistryValueScope programFilesValue(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY,
                                         "ProgramFilesDir");
    const std::string change = row.change;
    if (change == "common") {
      ASSERT_TRUE(commonFiles.set(own.path()));
    } else if (change == "backslash") {
      ASSERT_TRUE(programFilesValue.set(programFiles + "\\"));
    } else if (change == "remove") {
      ASSERT_TRUE(commonFiles.remove());
    }

    // The row's change is already in place for both runs, so a difference between them can come
    // only from the snapshot.
    const std::vector<int> asked = answers(paths);
    std::vector<int> kept;
    {
      ProtectedFolderSnapshot snapshot;
      kept = answers(paths);
    }
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the
    // position in paths.
    ASSERT_EQ(asked.size(), kept.size());
    int protectedCount = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(asked[i], kept[i]) << paths[i];
      protectedCount += asked[i];
    }
    // Guards against a comparison that passes because every answer is the same. With 178 paths,
    // the count of protected ones must lie between 11 and 167.
    EXPECT_GT(protectedCount, 10) << "the rows must reach protected folders";
    EXPECT_LT(protectedCount + 10, static_cast<int>(paths.size())) << "and folders that are not";
  }
}

// While a snapshot lives the platform is not asked again; when the last one ends, it is.
TEST(ProtectedFolderSnapshot, KeepsThePlatformsAnswersOnlyWhileItLives) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder own;
  char path[PATH_BUFFER_SIZE];
  ASSERT_TRUE(copyText(path, sizeof path, own.path().c_str()));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  {
    // Has to start before the registry change: only then does an answer of 0 show that the kept
    // folders were used.
    ProtectedFolderSnapshot outer;
    ASSERT_TRUE(commonFiles.set(own.path()));
    EXPECT_EQ(0, isProtectedFolder(path)) << "kept from before the change";
    { ProtectedFolderSnapshot inner; }
    EXPECT_EQ(0, isProtectedFolder(path)) << "an inner snapshot ending keeps the outer one";
  }
  EXPECT_EQ(1, isProtectedFolder(path)) << "asked afresh once the snapshot ended";
  {
    ProtectedFolderSnapshot again;
    EXPECT_EQ(1, isProtectedFolder(path)) << "a new snapshot takes the platform's new answer";
  }
}

// The kept folders are a heap block of the snapshot's own, released when it ends. Without
// that block the snapshot keeps nothing: every test asks the platform, by text and by
// identity, and sees a change made while the snapshot lives.
TEST(ProtectedFolderSnapshot, WithoutItsMemoryEveryTestAsksThePlatform) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder own;
  char path[PATH_BUFFER_SIZE];
  ASSERT_TRUE(copyText(path, sizeof path, own.path().c_str()));
  FolderIdentity identity;
  // Read once up front, so the identity test below needs no path and is checked separately from
  // the text test.
  ASSERT_TRUE(readFolderIdentity(path, &identity));
  struct Row {
    const char* name;
    long refusals;      // heap requests refused from the snapshot's start on
    size_t heldBlocks;  // blocks the live snapshot holds
    int answer;         // after our folder became Common Files while the snapshot lives
  };
  const Row rows[] = {
      {"the memory had: the answers from the start are kept", 0, 1, 0},
      {"the memory refused: the platform is asked afresh", 1, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    // Also shows that the previous row's registry change is gone; with our folder still set as
    // Common Files this would be 1.
    ASSERT_EQ(0, isProtectedFolder(path)) << "asked once before, as the platform has it";
    ASSERT_EQ(0, isProtectedIdentity(identity));
    // The counter is compared by its growth, so refusals counted earlier do not matter.
    const unsigned long refusedBefore = heapRequestsRefused;
    const size_t blocks = busyHeapBlocks();
    {
      // Declared before the snapshot so that the request made in its constructor meets the
      // refusal. The first row passes -1 and 0, the second 0 and 1, and the check below expects
      // exactly that many refusals.
      HeapFailureScope refuse(row.refusals > 0 ? 0 : -1, row.refusals);
      ProtectedFolderSnapshot snapshot;
      EXPECT_EQ(refusedBefore + row.refusals, heapRequestsRefused);
      EXPECT_EQ(blocks + row.heldBlocks, busyHeapBlocks());
      ASSERT_TRUE(commonFiles.set(own.path()));
      EXPECT_EQ(row.answer, isProtectedFolder(path));
      EXPECT_EQ(row.answer, isProtectedIdentity(identity));
      {
        ProtectedFolderSnapshot inner;
        // The first row is the telling one: an inner snapshot that read the platform again would
        // answer 1 instead of 0.
        EXPECT_EQ(row.answer, isProtectedFolder(path)) << "an inner snapshot takes nothing new";
      }
    }
    EXPECT_EQ(blocks, busyHeapBlocks()) << "the block is released with the snapshot";
    // The registry change outlives the inner block, so both rows now give 1, whatever they
    // answered during the snapshot.
    EXPECT_EQ(1, isProtectedFolder(path)) << "asked afresh once the snapshot ended";
  }
}

}  // namespace
