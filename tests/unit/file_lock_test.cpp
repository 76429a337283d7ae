// The file stage's lock test on real files: which failures count as a refusal, which
// files count as locked, the pre-check of the flagged entries, and the read-only attribute
// that the run's test clears for a moment and the dry run's test leaves alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/held_items.h"
#include "file_stage.h"

namespace {

TEST(AccessDeniedClass, HoldsTheRefusalsAndNothingElse) {
  const struct {
    DWORD code;
    const char* name;
    int denied;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", 0},
      {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", 0},
      {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", 0},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", 1},
      {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", 0},
      {ERROR_INVALID_DRIVE, "ERROR_INVALID_DRIVE", 0},
      {ERROR_CURRENT_DIRECTORY, "ERROR_CURRENT_DIRECTORY", 1},
      {ERROR_NOT_SAME_DEVICE, "ERROR_NOT_SAME_DEVICE", 0},
      {ERROR_NO_MORE_FILES, "ERROR_NO_MORE_FILES", 0},
      {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", 1},
      {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", 1},
      {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", 1},
      {ERROR_SHARING_BUFFER_EXCEEDED, "ERROR_SHARING_BUFFER_EXCEEDED", 1},
      {ERROR_SHARING_BUFFER_EXCEEDED + 1, "one past ERROR_SHARING_BUFFER_EXCEEDED", 0},
      {ERROR_NETNAME_DELETED, "ERROR_NETNAME_DELETED", 0},
      {ERROR_NETWORK_ACCESS_DENIED, "ERROR_NETWORK_ACCESS_DENIED", 1},
      {ERROR_BAD_DEV_TYPE, "ERROR_BAD_DEV_TYPE", 0},
      {ERROR_CANNOT_MAKE, "ERROR_CANNOT_MAKE", 1},
      {ERROR_FAIL_I24, "ERROR_FAIL_I24", 1},
      {ERROR_OUT_OF_STRUCTURES, "ERROR_OUT_OF_STRUCTURES", 0},
      {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", 0},
      {ERROR_DRIVE_LOCKED, "ERROR_DRIVE_LOCKED", 1},
      {ERROR_SEEK_ON_DEVICE, "ERROR_SEEK_ON_DEVICE", 1},
      {ERROR_NOT_LOCKED, "ERROR_NOT_LOCKED", 1},
      {ERROR_LOCK_FAILED, "ERROR_LOCK_FAILED", 1},
      {ERROR_LOCK_FAILED + 1, "one past ERROR_LOCK_FAILED (no name)", 0},
      {ERROR_BUSY, "ERROR_BUSY", 0},
      {ERROR_SUCCESS, "ERROR_SUCCESS", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.denied, isAccessDeniedError(row.code));
  }
}

TEST(FileLockTest, ALockedFileIsOneThatCannotBeOpenedForWritingNowInBothRuns) {
  const struct {
    const char* note;
    bool create;
    bool readOnly;
    DWORD heldAccess;  // 0: not held
    DWORD heldShare;
    int locked;
  } rows[] = {
      {"plain file", true, false, 0, 0, 0},
      {"held without sharing", true, false, GENERIC_READ, 0, 1},
      {"held for writing, sharing everything", true, false, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 1},
      {"held for reading, sharing reading and writing", true, false, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"read-only, not held", true, true, 0, 0, 0},
      {"read-only, held without sharing", true, true, GENERIC_READ, 0, 1},
      {"read-only, held for reading, sharing reading", true, true, GENERIC_READ, FILE_SHARE_READ,
       1},
      {"missing", false, false, 0, 0, 0},
  };
  TempFolder folder;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    std::string path = folder.file("file" + std::to_string(n++) + ".bin");
    if (row.create) makeFile(path, row.readOnly);
    {
      HeldFile held(row.heldAccess ? path : "", row.heldAccess, row.heldShare);
      EXPECT_EQ(row.locked, isFileLocked(path.c_str()));
      EXPECT_EQ(row.locked, isFileHeld(path.c_str())) << "the dry run's test answers the same";
    }
    EXPECT_EQ(row.readOnly, isReadOnly(path)) << "the read-only attribute is as it was";
    EXPECT_EQ(row.create, exists(path));
  }
}

// The one handle that tests a file and deletes it: held only for a file the lock test finds
// free that is no link and not read-only, and deleting through it removes that file and
// nothing else. Every other file is left as it was, with the answer that sends it to the
// step-by-step road: in use, read-only, missing, a folder. (A link to a file, which the
// handle refuses too, cannot be made here: this platform shows a file's link as the file.)
TEST_F(FileStageTest, TheHandleThatFindsAFileFreeDeletesItAndNothingElse) {
  const DWORD ANY_REFUSAL = 0xFFFFFFFF;
  makeFolder("folder");
  const struct {
    const char* note;
    const char* name;
    bool readOnly;
    DWORD heldAccess;  // 0: not held
    DWORD heldShare;
    DWORD error;  // 0: held, and deleted through the handle
  } rows[] = {
      {"plain file", "plain.txt", false, 0, 0, ERROR_SUCCESS},
      {"held for reading, sharing everything", "shared.txt", false, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ERROR_SUCCESS},
      {"held without sharing", "held.txt", false, GENERIC_READ, 0, ERROR_SHARING_VIOLATION},
      {"held sharing reading and writing, not deletion", "nodelete.txt", false, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
      {"held for writing, sharing everything", "writer.txt", false, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ERROR_SHARING_VIOLATION},
      {"read-only", "readonly.txt", true, 0, 0, ERROR_ACCESS_DENIED},
      {"missing", "missing.txt", false, 0, 0, ERROR_FILE_NOT_FOUND},
      {"a folder", "folder", false, 0, 0, ANY_REFUSAL},
  };
  KeptFolderScope keptFolders;  // as the stage opens them
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string file = path(row.name);
    const bool made = !exists(file) && std::string(row.name) != "missing.txt";
    if (made) makeFile(file, row.readOnly);
    {
      HeldFile held(row.heldAccess ? file : "", row.heldAccess, row.heldShare);
      HeldItem item;
      const DWORD error = openFreeFileAt(file.c_str(), &item);
      if (row.error == ANY_REFUSAL) {
        EXPECT_NE(ERROR_SUCCESS, error);
      } else {
        EXPECT_EQ(row.error, error);
      }
      EXPECT_EQ(error == ERROR_SUCCESS, item.handle != NULL) << "held only when free";
      if (error == ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_SUCCESS, deleteHeldItem(&item));
      }
    }
    EXPECT_EQ(row.error != ERROR_SUCCESS && std::string(row.name) != "missing.txt", exists(file));
  }
  EXPECT_TRUE(isReadOnly(path("readonly.txt")));
}

TEST_F(FileStageTest, InUsePreCheckTestsOnlyFlaggedFileEntries) {
  makeFolder("app");
  makeFile(path("app\\held.dll"));
  makeFile(path("app\\free.exe"));
  HeldFile held(path("app\\held.dll"), GENERIC_READ, 0);
  const uint8_t checked = FE_CHECK_IN_USE;
  const struct {
    const char* note;
    std::vector<uninstpack::FileRec> files;
    int locked;
  } rows[] = {
      {"held file flagged",
       {{path("app"), "free.exe", checked}, {path("app"), "held.dll", checked}},
       1},
      {"held file without the flag",
       {{path("app"), "free.exe", checked}, {path("app"), "held.dll", 0}},
       0},
      {"directory entry with the flag", {{path("app"), "", checked}}, 0},
      {"missing file flagged", {{path("app"), "gone.exe", checked}}, 0},
      {"no entries", {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    loadFiles(folder_, row.files);
    EXPECT_EQ(row.locked, anyCheckedFileLocked());
  }
  EXPECT_TRUE(exists(path("app\\free.exe")));
}

// The test that finds a read-only file in use must not touch its attribute, not even for
// the moment the run's own test takes: the watch sees that moment.
TEST_F(FileStageTest, ChangeWatchSeesTheRunsLockTestOnAReadOnlyFile) {
  const std::string file = makeFile(path("readonly.txt"), true);
  {
    ChangeWatch watch(folder_.path());
    EXPECT_EQ(0, isFileHeld(file.c_str()));
    EXPECT_FALSE(watch.changed()) << "the dry run's test changes nothing";
  }
  ChangeWatch watch(folder_.path());
  EXPECT_EQ(0, isFileLocked(file.c_str()));
  EXPECT_TRUE(watch.changed()) << "the real run's test clears the attribute for a moment";
}

}  // namespace
