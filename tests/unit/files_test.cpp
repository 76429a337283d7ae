// The file stage on real files and the real registry: the lock test, the order of the
// walk and its directory entries, the shared-file counts, the read-only policy with the
// real question dialog, and the progress it reports.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "folder_security.h"
#include "folders/protected_folders.h"
#include "stages/files.h"
#include "stages/restart_removal.h"
#include "stages/stages.h"
#include "support.h"
#include "ui/resource_ids.h"

namespace {

// Drives the file removal on real files and the real registry, and compares disk, registry,
// message boxes and log with tables of expected outcomes. A typical case makes its files, has
// loadFiles write a stream of records and load it into the global runState, adjusts that state,
// calls removeFiles and then checks what is left. Adjustments come after loadFiles, which sets the
// platform flags itself, and a log or an answering thread must be in place before the stage runs.
// Records are handled from the last to the first, so expected log lines stand in the reverse of
// the record order. Threads that answer dialogs are joined before what they recorded is read.
const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The stage puts the file's full path in place of %s, which lets the tests compare a question word
// for word. An empty text is a setting of its own: the question is then not shown, and the file
// goes as if the user had agreed.
std::vector<std::string> messageTexts(const std::string& readOnlyQuestion = "Read-only: %s",
                                      const std::string& sharedQuestion = "Shared: %s") {
  // All MSG_COUNT slots are made first, so the indexed assignments below stay in range and a text
  // that is not set reads as empty.
  std::vector<std::string> texts(MSG_COUNT, "");
  texts[MSG_TITLE] = "File Stage";
  texts[MSG_BUTTON_YES] = "&Yes";
  texts[MSG_BUTTON_YES_TO_ALL] = "Yes to &all";
  texts[MSG_BUTTON_NO] = "&No";
  texts[MSG_BUTTON_NO_TO_ALL] = "N&o to all";
  texts[MSG_READ_ONLY_QUESTION] = readOnlyQuestion;
  texts[MSG_SHARED_FILE_QUESTION] = sharedQuestion;
  return texts;
}

// A path that is not there gives INVALID_FILE_ATTRIBUTES, which has every bit set, the read-only
// bit included. Without the first test such a path would count as read-only.
bool isReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A file of a few bytes, read-only when asked; the path it was made at.
std::string makeFile(const std::string& path, bool readOnly = false) {
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string. The test goes on after a failed write.
  EXPECT_TRUE(writeWholeFile(path, {'d', 'a', 't', 'a'})) << path;
  // Set after the write, since the platform refuses to open a read-only file for writing.
  if (readOnly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  return path;
}

// A handle that the test holds on a file for the length of a scope; none for an empty path.
struct HeldFile {
  // The invalid value marks that nothing is held. The constructor leaves it so for an empty path,
  // which lets a table row say "not held" without a second code path, and release then has nothing
  // to close.
  HANDLE handle = INVALID_HANDLE_VALUE;
  HeldFile(const std::string& path, DWORD access, DWORD share) {
    if (path.empty()) return;
    // The share argument is what others may still do while the handle is open: 0 refuses every
    // other open for reading, writing or deleting, and FILE_SHARE_READ | FILE_SHARE_WRITE refuses
    // only deletion.
    handle = CreateFileA(path.c_str(), access, share, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
  }
  ~HeldFile() { release(); }
  // Resets the handle after closing it, so that the destructor's call after an earlier release
  // does not close the same handle twice.
  void release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

// Fills the run state's own path buffer, for a test that calls the deletion directly on that
// buffer instead of through removeFiles. The ASSERT leaves only this helper; the test that called
// it continues.
void setWorkPath(const std::string& path) {
  ASSERT_TRUE(copyText(runState.workPath, PATH_BUFFER_SIZE, path.c_str()));
}

// The stage's data loaded as the program would, with the platform flags of the machines
// the program meets today.
void loadFiles(const TempFolder& folder, const std::vector<uninstpack::FileRec>& files,
               const std::vector<std::string>& texts = messageTexts(), uint32_t settings = 0) {
  // The builder puts the texts and the records in one stream. The settings block is added only
  // when a flag is set, so settings 0 also covers data that has no such block.
  uninstpack::StreamBuilder stream;
  stream.messages(texts).files(files);
  if (settings) stream.settings({settings, "", ""});
  // A failed load returns from this helper alone, not from the test, so the checks after it then
  // run against whatever state was there.
  ASSERT_EQ(0, loadStream(folder, stream.end().bytes()));
  // Both flags are written on each call, so a test for another platform must change them after
  // loadFiles and before removeFiles, as the rows with isNt 0 do.
  runState.isNt = 1;
  runState.isVistaOrLater = 1;
}

// The rows pin the edges of the accepted codes as well as the codes themselves. The block from
// ERROR_WRITE_PROTECT (19) to ERROR_SHARING_BUFFER_EXCEEDED (36) is closed by 18 and 37, which
// must give 0, and ERROR_NETWORK_ACCESS_DENIED (65) stands between 64 and 66, which must give 0
// too. ERROR_BUSY is not in the class although its name suggests a file in use.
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
    // Compared with exactly 1 or 0, so a result that is merely nonzero would fail.
    EXPECT_EQ(row.denied, isAccessDeniedError(row.code));
  }
}

// Each row holds a file in one way and asks the lock test about it. A writer that shares
// everything still counts as a lock, so the refusal there comes from the sharing the test itself
// allows, while a reader that shares reading and writing does not count. A read-only file must be
// judged by who holds it and not by its attribute, and an absent file is not locked.
TEST(FileLockTest, ALockedFileIsOneThatCannotBeOpenedForWritingNow) {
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
      {"missing", false, false, 0, 0, 0},
  };
  TempFolder folder;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    // The counter gives each row a name of its own. A read-only file left by one row would refuse
    // the write of a later one, and the last row needs a name at which nothing was ever made.
    std::string path = folder.file("file" + std::to_string(n++) + ".bin");
    if (row.create) makeFile(path, row.readOnly);
    {
      // With heldAccess 0 the path is empty and HeldFile opens nothing. The inner block closes the
      // handle again before the checks on what the lock test left behind.
      HeldFile held(row.heldAccess ? path : "", row.heldAccess, row.heldShare);
      EXPECT_EQ(row.locked, isFileLocked(path.c_str()));
    }
    // For a read-only file the lock test may clear the attribute for a moment, so this checks that
    // it was put back. The row without a file expects false, which isReadOnly also gives for a
    // path that is not there.
    EXPECT_EQ(row.readOnly, isReadOnly(path)) << "the read-only attribute is as it was";
    EXPECT_EQ(row.create, exists(path));
  }
}

// gtest makes a new object of this class for each TEST_F, so state and folder never carry over
// between tests. Tests with tables put a further RunStateScope inside the loop, as the rows of one
// test share this object.
class FileStageTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) { return folder_.file(relative); }
  // CreateDirectoryA makes only the last folder of a path, so a parent has to be made before its
  // child, as "app" before "app\\sub".
  void makeFolder(const std::string& relative) {
    ASSERT_TRUE(CreateDirectoryA(path(relative).c_str(), NULL)) << relative;
  }

  RunStateScope state_;
  TempFolder folder_;
};

// The held file stays held for all rows, so what differs between them is the flag and the kind of
// entry. The same locked file gives 1 with FE_CHECK_IN_USE and 0 without it. A flagged directory
// entry gives 0: a folder cannot be opened like a file, and testing it as one would report a lock
// that nobody holds.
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
    // A state of its own for the row, inside the one the fixture holds, so nothing loaded for one
    // row is seen by the next.
    RunStateScope state;
    loadFiles(folder_, row.files);
    EXPECT_EQ(row.locked, anyCheckedFileLocked());
  }
  // The check runs before any removal, so the file it found free must still be there after all
  // rows.
  EXPECT_TRUE(exists(path("app\\free.exe")));
}

// The entries list each folder before its contents. Taken from the last, the walk removes
// app\sub\two.txt and app\one.txt, then app\sub, then app, which is empty by that time. Taken from
// the first, it would meet app and app\sub while they still hold files, and both would stay.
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
  // Set before the stage runs, so that the stage finds this folder as the platform's Common Files
  // folder when it asks which folders are protected.
  ASSERT_TRUE(commonFiles.set(path("shared")));
  // A file whose path is 259 characters; an entry one character longer must not be cut
  // down to it.
  std::string deep = path(std::string(200 - path("").size(), 'd'));
  // The folder's own path is brought to 200 characters, which is below the shorter limit
  // CreateDirectoryA has for folders, and the file name carries the rest of the length.
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), NULL));
  // 259 - 200 - 1 for the backslash gives 58 letters, so the file's path has 259 characters, the
  // most that MAX_PATH (260) holds with its ending null. The entry adds an "x" and comes to 260.
  // Cut to 259 characters, it would name exactly this file, and the stage would delete a file that
  // was not listed.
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

// Answers the program's message boxes on a thread of its own with the row's answer.
struct SharedRow {
  // Shown by SCOPED_TRACE when a check fails; the rows below run in one test, so this is what
  // tells them apart.
  const char* note;
  bool valueSet;
  std::string value;  // the stored bytes
  DWORD type;
  bool fileExists;
  bool held;
  // Given to the watcher in every row, also where no box is expected. An unwanted box is then
  // answered and counted, and fails the row instead of leaving the test waiting.
  int answer;
  bool asked;
  bool fileRemains;
  bool valueRemains;
  // Compared only when valueRemains is true, together with the type, because a lowered count has
  // to keep the type and size it was stored with.
  std::string valueAfter;
};

// The length 4 is given because the bytes hold zeros: count(3) is 03 00 00 00, and a string made
// up to the first zero would have one byte.
std::string count(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string storedValue(const std::string& name, DWORD* type) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, KEY_QUERY_VALUE, &key) != 0) return "";
  char data[64] = {};
  DWORD size = sizeof data;
  LONG result =
      RegQueryValueExA(key, name.c_str(), NULL, type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(data, size) : std::string("<none>");
}

// The count is lowered first, and the question comes only when no other product is left. A count
// of 3 becomes 2 and the file stays unasked; 1 becomes 0 and the user decides, where No leaves the
// 0 stored. A file in use with count 1 keeps its count, since the file is still there to be
// counted, while 2 is lowered to 1 even when the file is held. Eight bytes are no count, so that
// value is left alone and the user is asked.
TEST_F(FileStageTest, SharedFileCountsDecideTogetherWithTheUser) {
  if (!haveDisplay()) GTEST_SKIP() << "the shared-file question needs an X display";
  const SharedRow rows[] = {
      {"count 3: lowered, kept, not asked", true, count(3), REG_DWORD, true, false, IDYES, false,
       true, true, count(2)},
      {"count 1, Yes: file and value go", true, count(1), REG_DWORD, true, false, IDYES, true,
       false, false, ""},
      {"count 1, No: file stays, count 0", true, count(1), REG_DWORD, true, false, IDNO, true, true,
       true, count(0)},
      {"count 1, in use: count stays 1", true, count(1), REG_DWORD, true, true, IDYES, false, true,
       true, count(1)},
      {"count 2, in use: lowered to 1", true, count(2), REG_DWORD, true, true, IDYES, false, true,
       true, count(1)},
      {"no value, Yes: file goes", false, "", 0, true, false, IDYES, true, false, false, ""},
      {"no value, No: file stays", false, "", 0, true, false, IDNO, true, true, false, ""},
      {"count 0 stays 0 and asks", true, count(0), REG_DWORD, true, false, IDNO, true, true, true,
       count(0)},
      {"missing file, count 1: asked, value goes", true, count(1), REG_DWORD, false, false, IDYES,
       true, false, false, ""},
      {"two-byte count 2: lowered in its own type and size", true, std::string("\x02\x00", 2),
       REG_BINARY, true, false, IDYES, false, true, true, std::string("\x01\x00", 2)},
      {"empty value counts as 1", true, "", REG_BINARY, true, false, IDNO, true, true, true, ""},
      {"value larger than a count: no count, asked", true, std::string(8, '\x05'), REG_BINARY, true,
       false, IDNO, true, true, true, std::string(8, '\x05')},
  };
  int n = 0;
  for (const SharedRow& row : rows) {
    SCOPED_TRACE(row.note);
    // A new file name for each row also means a new registry value, as the value is named after
    // the file's full path.
    std::string file = path("shared" + std::to_string(n++) + ".dll");
    if (row.fileExists) makeFile(file);
    RegistryValueScope value(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, file);
    if (row.valueSet) {
      ASSERT_TRUE(value.setBytes(row.value, row.type));
    } else {
      // Ensures that a row without a count does not find one left on the machine under the same
      // path.
      value.remove();
    }
    std::vector<BoxWatcher::Box> boxes;
    {
      RunStateScope state;
      // The record keeps folder and name apart, so the name is what follows the last backslash of
      // the full path.
      loadFiles(folder_, {{folder_.path(), file.substr(file.rfind('\\') + 1), FE_SHARED}});
      HeldFile held(row.held ? file : "", GENERIC_READ, 0);
      // Started before the stage: the box is modal, so removeFiles does not return until another
      // thread has answered it.
      BoxWatcher watcher(GetCurrentProcessId(), row.answer);
      removeFiles();
      watcher.stop();
      boxes = watcher.boxes();
    }
    // ASSERT, because the next check reads boxes[0], which exists only when one box was seen.
    ASSERT_EQ(row.asked ? 1u : 0u, boxes.size());
    if (row.asked) {
      EXPECT_EQ("Shared: " + file, boxes[0].text);
    }
    EXPECT_EQ(row.fileRemains, exists(file));
    DWORD type = 0;
    std::string stored = storedValue(file, &type);
    if (!row.valueRemains) {
      EXPECT_EQ("<none>", stored);
    } else {
      EXPECT_EQ(row.valueAfter, stored);
      EXPECT_EQ(row.type, type);
    }
  }
}

// The count of a file in a folder named in a script the code page cannot spell, which
// the program spells by its short name: the installer stored the count under the long
// name, and the stage finds it there. A count under the short spelling is found as well;
// a miss under one form never lets the file go while the other holds a count.
TEST_F(FileStageTest, SharedCountsOfAFolderSpeltShortAreFoundUnderTheLongName) {
  // Widened character by character, which is right only while the temporary folder's path is plain
  // ASCII. The folder's last part is then added in letters that the wide calls can name.
  const std::wstring folder = std::wstring(folder_.path().begin(), folder_.path().end()) +
                              L"\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
  wchar_t shortWide[MAX_PATH];
  const DWORD n = GetShortPathNameW(folder.c_str(), shortWide, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string shortFolder(shortWide, shortWide + n);  // Wine's short names are ASCII
  // Each row stores one count under one spelling of the same file. In the first row the program
  // knows the path by its short form, so a lookup under that name finds nothing; the stage must go
  // on to the long name, lower 2 to 1 there and keep the file. The third row stores it under the
  // short form instead.
  struct Row {
    const char* note;
    bool underLong;  // the count's name: the long path, or the path as the program spells it
    uint32_t stored;
    bool fileRemains;
    bool valueRemains;
    uint32_t after;
  };
  const Row rows[] = {
      {"count 2 under the long name: lowered there, the file stays", true, 2, true, true, 1},
      {"count 1 under the long name: the file and its count go", true, 1, false, false, 0},
      {"count 2 under the short spelling: lowered there, the file stays", false, 2, true, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::wstring longFile = folder + L"\\shared.dll";
    const std::string shortFile = shortFolder + "\\shared.dll";
    // Made through the wide call under its long name, which the ANSI calls could not spell. The
    // handle is closed at once, as an open one would make the stage find the file in use.
    HANDLE made = CreateFileW(longFile.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, made);
    CloseHandle(made);
    const std::wstring name = row.underLong ? longFile : std::wstring(shortFile.begin(), shortFile.end());
    HKEY key;
    // RegCreateKeyExW opens the key if it exists and makes it if it does not, so the test does not
    // depend on what is installed on the machine.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\"
                                             L"CurrentVersion\\SharedDLLs", 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&row.stored), 4));
    {
      RunStateScope state;
      // The record names its folder as ".", which the stage resolves against the program's own
      // folder. Setting that folder to the short spelling is what makes the stage build the file's
      // path in its short form.
      ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (shortFolder + "\\").c_str()));
      // No question text: a file no product counts any more goes without asking.
      loadFiles(folder_, {{".", "shared.dll", FE_SHARED}}, {});
      removeFiles();
    }
    // Starts at 0 and stays so when the value is gone, so its content is compared only where the
    // row expects the value to remain.
    DWORD stored = 0, size = sizeof stored;
    const LONG found = RegQueryValueExW(key, name.c_str(), NULL, NULL,
                                        reinterpret_cast<BYTE*>(&stored), &size);
    // Removed by hand whether or not the stage did so, since no scope object puts this value back.
    // The result was taken above, before the deletion.
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    EXPECT_EQ(row.valueRemains, found == ERROR_SUCCESS);
    if (row.valueRemains) {
      EXPECT_EQ(row.after, stored);
    }
    EXPECT_EQ(row.fileRemains, GetFileAttributesW(longFile.c_str()) != INVALID_FILE_ATTRIBUTES);
    // The kept file is deleted here, or RemoveDirectoryW below would find the folder not empty and
    // leave it behind.
    DeleteFileW(longFile.c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

// The count goes from 1 to 0, where the question would normally come. The watcher would answer No,
// which keeps the file, so a box that did appear would show twice: in the list of boxes and as a
// file that is still there.
TEST_F(FileStageTest, EmptySharedFileQuestionLetsTheFileGoWithoutAsking) {
  if (!haveDisplay()) GTEST_SKIP() << "a box would need an X display";
  std::string file = makeFile(path("shared.dll"));
  RegistryValueScope value(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, file);
  ASSERT_TRUE(value.setBytes(count(1), REG_DWORD));
  loadFiles(folder_, {{folder_.path(), "shared.dll", FE_SHARED}},
            messageTexts("Read-only: %s", ""));
  BoxWatcher watcher(GetCurrentProcessId(), IDNO);
  removeFiles();
  watcher.stop();
  EXPECT_TRUE(watcher.boxes().empty());
  EXPECT_FALSE(exists(file));
  DWORD type = 0;
  EXPECT_EQ("<none>", storedValue(file, &type));
}

// Answers the read-only question dialogs of this process, one answer each, by clicking the
// answer's button; records the question each showed.
class QuestionAnswerer {
 public:
  // The thread is started in the body, when all members exist, because run uses answers_,
  // questions_ and stopping_ at once. Create the object before the call that shows the dialog, as
  // that call blocks until the dialog is answered.
  explicit QuestionAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { run(); });
  }
  ~QuestionAnswerer() { stop(); }
  // May be called more than once: after the first join the thread is no longer joinable. The flag
  // is read once per round, so a dialog already found is still answered before the thread ends.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Joins before reading, because the thread writes questions_ without a lock. No dialog is
  // answered after this call, so it belongs after the stage has finished.
  std::vector<std::string> questions() {
    stop();
    return questions_;
  }

 private:
  void run() {
    size_t next = 0;
    while (!stopping_) {
      // Looks for a dialog that has the "Yes to all" button. An ordinary message box uses the same
      // window class, #32770, but has no such button, so this thread leaves it alone.
      HWND dialog = findProcessWindow(GetCurrentProcessId(), "#32770", IDC_YES_TO_ALL, true);
      if (!dialog) {
        Sleep(20);
        continue;
      }
      char text[1024] = {};
      GetDlgItemTextA(dialog, IDC_TEXT, text, sizeof text);
      questions_.push_back(text);
      // More questions than answers: the close box, which the test then reports.
      int answer = next < answers_.size() ? answers_[next++] : IDCANCEL;
      // The answers are control numbers, so the answer itself finds its button: IDYES and IDNO as
      // well as the two "to all" buttons.
      HWND button = GetDlgItem(dialog, answer);
      if (button) {
        // Posted and not sent, so this thread does not wait for the click to be handled. An answer
        // without a button, such as IDCANCEL for the close box, goes to the dialog below as the
        // command a button would have sent.
        PostMessageA(button, BM_CLICK, 0, 0);
      } else {
        PostMessageA(dialog, WM_COMMAND, answer, 0);
      }
      // Waits up to 500 times 10 ms, five seconds, for the answered dialog to go. Without the wait
      // the next round could find the same window again, record its question twice and use up the
      // next answer on it.
      for (int i = 0; i < 500 && IsWindow(dialog); ++i) Sleep(10);
    }
  }

  std::vector<int> answers_;
  std::vector<std::string> questions_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One run over four read-only files: the decision remembered before it, the answers in the order
// the questions come, and the decision, files and number of questions expected afterwards.
struct PolicyRow {
  const char* note;
  ReadOnlyDecision before;
  std::vector<int> answers;
  ReadOnlyDecision after;
  std::vector<bool> remains;  // per file, in the order of the list below
  size_t questions;
};

// "Yes" and "No" count for one file and leave the decision at ASK, while the "to all" answers are
// remembered and end the questions. In the close box row the first question is about second.txt,
// so IDCANCEL keeps that file and IDYES removes first.txt: remains is false, false, false, true.
// The font and the component go even under NO_TO_ALL.
TEST_F(FileStageTest, ReadOnlyFilesGoAsTheAnswersAndTheRememberedDecisionSay) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  // Handled last to first: the two plain files, then the font and the component, which
  // follow any decision without a question.
  const PolicyRow rows[] = {
      {"Yes for each", ASK, {IDYES, IDYES}, ASK, {false, false, false, false}, 2},
      {"No for each", ASK, {IDNO, IDNO}, ASK, {false, false, true, true}, 2},
      {"Yes to all: asked once",
       ASK,
       {IDC_YES_TO_ALL},
       YES_TO_ALL,
       {false, false, false, false},
       1},
      {"No to all: asked once, fonts and components still go",
       ASK,
       {IDC_NO_TO_ALL},
       NO_TO_ALL,
       {false, false, true, true},
       1},
      {"the close box counts as No", ASK, {IDCANCEL, IDYES}, ASK, {false, false, false, true}, 2},
      {"Yes to all already decided", YES_TO_ALL, {}, YES_TO_ALL, {false, false, false, false}, 0},
      {"No to all already decided", NO_TO_ALL, {}, NO_TO_ALL, {false, false, true, true}, 0},
  };
  int n = 0;
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.note);
    std::string folder = path("row" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const char* names[] = {"font.ttf", "component.dll", "first.txt", "second.txt"};
    // All four files are read-only, so the two that go without a question do so because of their
    // flags.
    for (const char* name : names) makeFile(folder + "\\" + name, true);
    RunStateScope state;
    loadFiles(folder_, {{folder, "font.ttf", FE_FONT},
                        {folder, "component.dll", FE_COM_SERVER},
                        {folder, "first.txt", 0},
                        {folder, "second.txt", 0}});
    runState.isVistaOrLater = 0;  // the component is no library: nothing to start
    // Set after the load and before the stage, as the remembered decision is part of the run state
    // that the stage reads and updates.
    runState.readOnlyDecision = row.before;
    QuestionAnswerer answerer(row.answers);
    removeFiles();
    std::vector<std::string> questions = answerer.questions();
    EXPECT_EQ(row.questions, questions.size());
    if (!questions.empty()) {
      // The last record is handled first, so the first question names second.txt.
      EXPECT_EQ("Read-only: " + folder + "\\second.txt", questions[0]);
    }
    EXPECT_EQ(row.after, runState.readOnlyDecision);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(names[i]);
      std::string file = folder + "\\" + names[i];
      EXPECT_EQ(row.remains[i], exists(file));
      if (row.remains[i]) {
        EXPECT_TRUE(isReadOnly(file)) << "a kept file keeps its attribute";
      }
    }
  }
}

// With no text the stage takes YES_TO_ALL and remembers it, so the second file does not raise the
// matter again. The prepared answers are No: had a dialog come, both files would have stayed.
TEST_F(FileStageTest, EmptyReadOnlyQuestionAnswersYesToAllWithoutADialog) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  makeFile(path("one.txt"), true);
  makeFile(path("two.txt"), true);
  loadFiles(folder_, {{folder_.path(), "one.txt", 0}, {folder_.path(), "two.txt", 0}},
            messageTexts(""));
  QuestionAnswerer answerer({IDNO, IDNO});
  removeFiles();
  EXPECT_TRUE(answerer.questions().empty());
  EXPECT_EQ(YES_TO_ALL, runState.readOnlyDecision);
  EXPECT_FALSE(exists(path("one.txt")));
  EXPECT_FALSE(exists(path("two.txt")));
}

TEST_F(FileStageTest, DeletionThatFailsOtherwiseThanReadOnlyAsksNothing) {
  if (!haveDisplay()) GTEST_SKIP() << "a dialog would need an X display";
  // A reader that does not share deletion: the lock test passes, the deletion fails with
  // a sharing violation, and the file is not read-only.
  std::string file = makeFile(path("reader.txt"));
  HeldFile reader(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  loadFiles(folder_, {{folder_.path(), "reader.txt", 0}});
  // Makes sure the case is the intended one: the file passes the lock test and only the deletion
  // itself is refused. If this failed, the checks below would hold for another reason.
  ASSERT_EQ(0, isFileLocked(file.c_str()));
  QuestionAnswerer answerer({IDYES});
  removeFiles();
  EXPECT_TRUE(answerer.questions().empty());
  EXPECT_TRUE(exists(file));
  // The decision must still be ASK, since a remembered one here would decide for read-only files
  // the user was never asked about.
  EXPECT_EQ(ASK, runState.readOnlyDecision);
}

TEST_F(FileStageTest, ReadOnlyAttributeThatCannotBeClearedBringsTheQuestionBackAfterYes) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  std::string file = makeFile(path("stuck.txt"), true);
  // No records, only the message texts: the question needs its text, while the file is handed over
  // directly through the work path.
  loadFiles(folder_, {});
  setWorkPath(file);
  // Makes each change of the read-only attribute fail while it is 1. It is a global switch, so it
  // is set back below before any check, and nothing between the two may leave the test early.
  readOnlyChangesRefused = 1;
  QuestionAnswerer answerer({IDYES, IDYES, IDNO});
  // Yes cannot clear the attribute, so the deletion fails again and the question returns: Yes,
  // Yes, No makes three questions. The No is what ends the loop, so the list of answers must
  // contain one.
  deleteUnderReadOnlyPolicy(runState.workPath, 0, 0);
  std::vector<std::string> questions = answerer.questions();
  readOnlyChangesRefused = 0;
  EXPECT_EQ(3u, questions.size()) << "asked again after each Yes, until the No";
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(ASK, runState.readOnlyDecision);
}

// The position is the share of steps done before the entry, in whole percent: 0 of 9 is 0, 1 of 9
// is 11 and 2 of 9 is 22. The entries are a removed file, an absent file and an absent folder, and
// each moves the bar alike. A total of 0 sends nothing, which also avoids a division by it.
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
    // The recorder serves all rows, so what an earlier row sent is dropped before the stage runs.
    bar.positions.clear();
    removeFiles();
    EXPECT_EQ(row.sent, bar.positions);
  }
}

// The name the log gives the protected folder that `path` is or reaches.
std::string protectedName(const std::string& path) {
  char subject[PATH_BUFFER_SIZE] = {};
  char folder[PATH_BUFFER_SIZE] = {};
  copyText(subject, sizeof subject, path.c_str());
  nameProtectedFolder(subject, folder);
  return folder;
}

// A path that cannot be composed: the entry is skipped and logged as the data has it.
std::string overLongFolder(const TempFolder& folder) {
  return folder.file(std::string(300, 'd'));
}

// Fourteen records give fifteen lines, because lowering a count has a line of its own before the
// line for the file. The lines stand in reverse record order, from "held shared.dll" down to
// "gone". The held shared file fails before its count is touched: it has no "lowered" line, and
// its count is still 1 at the end.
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
  // With the decision made beforehand, the read-only file is declined without a dialog, so this
  // test needs no answering thread.
  runState.readOnlyDecision = NO_TO_ALL;
  TempFolder logFolder;
  ActionLogScope log(logFolder);
  ASSERT_TRUE(log.opened());
  {
    // Both files are held without any sharing for just as long as the stage runs, and are released
    // before the log and the registry are read.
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

// S and F stand for the full paths, which differ for each row's folder. second.txt is the later
// record, so its lines come first. A remembered answer leaves no "asked" line for the second file,
// and a question without text is still logged once, as "not shown".
TEST_F(FileStageTest, ReadOnlyQuestionsAreLoggedWithTheirAnswers) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  const struct {
    const char* note;
    std::string question;
    std::vector<int> answers;
    std::vector<std::string> lines;  // S: second.txt, F: first.txt
  } rows[] = {
      {"Yes, then No",
       "Read-only: %s",
       {IDYES, IDNO},
       {"asked read-only S: yes", "removed file S", "asked read-only F: no",
        "declined file F (read-only)"}},
      {"Yes to all",
       "Read-only: %s",
       {IDC_YES_TO_ALL},
       {"asked read-only S: yes to all", "removed file S", "removed file F"}},
      {"No to all",
       "Read-only: %s",
       {IDC_NO_TO_ALL},
       {"asked read-only S: no to all", "declined file S (read-only)",
        "declined file F (read-only)"}},
      {"the close box, then Yes",
       "Read-only: %s",
       {IDCANCEL, IDYES},
       {"asked read-only S: cancel", "declined file S (read-only)", "asked read-only F: yes",
        "removed file F"}},
      {"no question text: not shown, and every file goes",
       "",
       {},
       {"asked read-only S: not shown", "removed file S", "removed file F"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string folder = path("row" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    makeFile(folder + "\\first.txt", true);
    makeFile(folder + "\\second.txt", true);
    RunStateScope state;
    loadFiles(folder_, {{folder, "first.txt", 0}, {folder, "second.txt", 0}},
              messageTexts(row.question));
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    QuestionAnswerer answerer(row.answers);
    removeFiles();
    answerer.stop();
    std::vector<std::string> expected;
    for (std::string line : row.lines) {
      // Finds the placeholder with the space before it. In "asked read-only S: yes" the space is
      // at 15, so the one character at 16 is replaced by the path and ": yes" stays behind it.
      const size_t at = line.find(line.find(" S") != std::string::npos ? " S" : " F");
      const std::string name = line[at + 1] == 'S' ? "second.txt" : "first.txt";
      expected.push_back(line.replace(at + 1, 1, folder + "\\" + name));
    }
    EXPECT_EQ(expected, log.lines());
  }
}

// Each row starts with count 1, so its first line is always the lowering to 0. After a No the
// value is not removed: there is no "removed shared count" line, and the count stays stored as 0.
TEST_F(FileStageTest, SharedFileQuestionIsLoggedWithItsAnswer) {
  if (!haveDisplay()) GTEST_SKIP() << "the shared-file question needs an X display";
  const struct {
    const char* note;
    std::string question;
    int answer;
    std::vector<std::string> lines;  // after the count's line
  } rows[] = {
      {"Yes",
       "Shared: %s",
       IDYES,
       {"asked shared file P: yes", "removed shared count P", "removed file P"}},
      {"No", "Shared: %s", IDNO, {"asked shared file P: no", "declined file P (shared)"}},
      {"no question text: nothing asked", "", IDNO, {"removed shared count P", "removed file P"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string file = makeFile(path("shared" + std::to_string(n++) + ".dll"));
    RegistryValueScope value(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, file);
    ASSERT_TRUE(value.setBytes(count(1), REG_DWORD));
    RunStateScope state;
    loadFiles(folder_, {{folder_.path(), file.substr(file.rfind('\\') + 1), FE_SHARED}},
              messageTexts("Read-only: %s", row.question));
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    BoxWatcher watcher(GetCurrentProcessId(), row.answer);
    removeFiles();
    watcher.stop();
    // Common to all rows, as the count is lowered before the question; the row's own lines follow
    // with P replaced by the file's path.
    std::vector<std::string> expected = {"lowered shared count " + file + " (shared count now 0)"};
    for (std::string line : row.lines) {
      const size_t at = line.find(" P");
      expected.push_back(line.replace(at + 1, 1, file));
    }
    EXPECT_EQ(expected, log.lines());
  }
}

// What the platform reports of a folder tree: every change to a name, an attribute, a size
// or a write time below it signals the handle, however briefly the change lasted.
struct ChangeWatch {
  HANDLE handle;
  // Watching starts here, so the object has to be made after the test's own files, handles and log
  // are ready. Anything the test changed later below the folder would signal it as well.
  explicit ChangeWatch(const std::string& folder)
      : handle(FindFirstChangeNotificationA(
            folder.c_str(), TRUE,
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                FILE_NOTIFY_CHANGE_LAST_WRITE)) {
    EXPECT_NE(INVALID_HANDLE_VALUE, handle) << folder;
  }
  ~ChangeWatch() {
    if (handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle);
  }
  // Waits up to half a second, because a change may be reported a little after it was made; a
  // false answer therefore takes that long. The handle is not armed again after a signal, so one
  // object answers for one stretch of work. An invalid handle reads as "no change", and then the
  // constructor's check is what fails the test.
  bool changed() const {
    return handle != INVALID_HANDLE_VALUE && WaitForSingleObject(handle, 500) == WAIT_OBJECT_0;
  }
};

// The test that finds a read-only file in use must not touch its attribute, not even for
// the moment the run's own test takes: the watch sees that moment.
TEST_F(FileStageTest, ChangeWatchSeesTheRunsLockTestOnAReadOnlyFile) {
  const std::string file = makeFile(path("readonly.txt"), true);
  {
    ChangeWatch watch(folder_.path());
    EXPECT_EQ(0, isFileHeld(file.c_str()));
    EXPECT_FALSE(watch.changed()) << "the dry run's test changes nothing";
  }
  // A new watch, made when the first check is over, so that only the second lock test can signal
  // it.
  ChangeWatch watch(folder_.path());
  EXPECT_EQ(0, isFileLocked(file.c_str()));
  EXPECT_TRUE(watch.changed()) << "the real run's test clears the attribute for a moment";
}

// A dry run must log what a real run would do and leave names, attributes, sizes, counts, the
// restart list and the remembered decision alone. The two rows differ only in the three files in
// use, which fail without ST_RESTART_COMPLETES and would be scheduled with it. The read-only one
// among them is then asked about first.
TEST_F(FileStageTest, DryRunChangesNothingAndLogsWhatTheRunWouldDo) {
  if (!haveDisplay())
    GTEST_SKIP() << "the platform's folders need the shell, which needs a display";
  const std::string here = folder_.path();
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
  // Builds a log line from the words, the full path and, if there is one, the detail in brackets:
  // line("would skip folder", "link", "link") ends in "link (link)".
  const auto line = [&](const std::string& words, const std::string& name,
                        const std::string& detail = "") {
    return words + " " + path(name) + (detail.empty() ? "" : " (" + detail + ")");
  };
  const struct {
    const char* note;
    uint32_t settings;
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
  // The files are made once and not for each row. The second row expects all of them again, so it
  // would fail if the first dry run had removed anything.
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
  // The machine may already have entries in this list, so the rows compare with what was there and
  // not with an empty list.
  const std::vector<std::string> pendingBefore = pendingRenames();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    loadFiles(folder_, files, messageTexts(), row.settings);
    runState.dryRun = 1;
    runState.quiet = 1;
    // A folder outside the watched one, because writing the log below the watched folder would
    // itself signal a change.
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    HeldFile held(path("held.txt"), GENERIC_READ, 0);
    // Three ways of being in use: held.txt refuses every other open, this one still lets others
    // read, and the next lets others read and write but not delete.
    HeldFile heldReadOnly(path("held readonly.txt"), GENERIC_READ, FILE_SHARE_READ);
    HeldFile noDeleteSharing(path("no delete sharing.txt"), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
    StartedProcesses started;
    {
      // Made last, after the handles and the log, and asked before the block ends, so only the
      // stage's own work falls in its time.
      ChangeWatch watch(here);
      removeFiles();
      EXPECT_FALSE(watch.changed()) << "no name, attribute, size or time changed";
    }
    std::string left;
    EXPECT_TRUE(started.ended(0, &left)) << "nothing was started: " << left;
    // Put together from three parts in the order of the walk: the component and the two shared
    // files, then the row's lines for the files in use, then the remaining files and the folders.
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
        line("would remove if empty folder", "empty")};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, log.lines());
    EXPECT_EQ(0, runState.restartPending);
    EXPECT_EQ(ASK, runState.readOnlyDecision) << "nothing was asked";
    DWORD type = 0;
    EXPECT_EQ(count(3), storedValue(path("shared3.dll"), &type));
    EXPECT_EQ(count(1), storedValue(path("shared1.dll"), &type));
    EXPECT_EQ(pendingBefore, pendingRenames()) << "nothing was scheduled";
    EXPECT_TRUE(isReadOnly(path("held readonly.txt")));
  }
}

// The folder's record comes before the file's and is therefore handled after it, when the file is
// already on the restart list. The folder follows only if everything in it was scheduled: with
// other.txt inside, it is kept. In the second row the lock test passes and only the deletion is
// refused, and the file must be scheduled all the same.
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
    // Emptied before each row, so that the list read at the end holds only what this row
    // scheduled.
    ASSERT_TRUE(pending.remove());
    const std::string app = path("app" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(app.c_str(), NULL));
    const std::string file = makeFile(app + "\\held.dll");
    if (row.otherFile) makeFile(app + "\\other.txt");
    RunStateScope state;
    loadFiles(folder_, {{app, "", 0}, {app, "held.dll", 0}}, messageTexts(), row.settings);
    // Overrides the 1 that loadFiles has just written.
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
    // The order counts as well as the content: the platform works through the list from its start,
    // and a folder can be deleted only when the file in it has gone. For rows that schedule
    // nothing, both sides are empty lists.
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
  // The right 0x4 on a folder allows making folders inside it, given here to the built-in users
  // (BU). The right 0x40 in the next string allows deleting what the folder holds, given to
  // authenticated users (AU).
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
    // Each folder reads as changeable by administrators only, unless give names another descriptor
    // for it below. A row with an empty "open" leaves that default for the whole way.
    FolderSecurityScope security(ADMINISTRATORS_ONLY);
    // Copied to a string, because comparing the row's const char* with == would compare addresses
    // and not letters.
    const std::string open = row.open;
    if (open == "app") security.give(app, row.sddl);
    if (open == "test") security.give(folder_.path(), row.sddl);
    // The first three characters of the path are the drive's root, such as "C:\".
    if (open == "root") security.give(folder_.path().substr(0, 3), row.sddl);
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    {
      HeldFile held(file, GENERIC_READ, 0);
      removeFiles();
    }
    // A refused file stays in its folder, so the folder's line becomes "kept ... (not empty)" and
    // nothing reaches the restart list.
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
    // Counts the questions as well as the result: without elevation the folders' security must not
    // be read at all, even though the row's folder belongs to another user.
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
  // Error 267 is the platform's ERROR_DIRECTORY. The line has this error and not "in use", so the
  // stage has told a folder from a held file before it could be scheduled.
  EXPECT_EQ(std::vector<std::string>{"failed file " + path("sub") + " (error 267)"}, log.lines());
  EXPECT_TRUE(pendingRenames().empty());
  EXPECT_EQ(0, runState.restartPending);
  EXPECT_TRUE(exists(path("sub")));
}

// A read-only file in use needs the user's consent just as a free one does, and the remembered
// decision gives it here without a dialog. All three files are named .ttf, so it is the FE_FONT
// flag and not the name that lets the last one go under NO_TO_ALL.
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
      // Sharing only reading is enough to make the file count as in use, since the lock test wants
      // to write.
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
    // The attribute is gone exactly when the file was scheduled; a declined file keeps it.
    EXPECT_EQ(!row.scheduled, isReadOnly(file));
  }
}

// Tests the rule for folders without the walk: the row makes the contents, schedules some of them
// and then asks for the folder. Each thing in the folder must have been scheduled by this run, and
// an empty folder with nothing scheduled before it gives 0.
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
    // In the last row this leaves 2 places in the block. The file is still scheduled and gives 1,
    // but its path cannot be remembered, so the folder seems to hold something not scheduled and
    // is refused.
    runState.restartPathsUsed = row.roomUsed;
    std::vector<std::string> expected;
    for (const std::string& name : row.scheduled) {
      const std::string scheduled = folder + "\\" + name;
      // The rows give files an extension and folders none, so a name without a dot, such as "sub",
      // is scheduled as a folder.
      const bool isFolder = name.find('.') == std::string::npos;
      // The order of the row's list matters: "sub" gives 1 only because "sub\c.txt" was scheduled
      // before it. ASSERT, as the folder's own result would mean nothing if its contents were not
      // scheduled.
      ASSERT_EQ(1, isFolder ? scheduleFolderAtRestart(scheduled.c_str())
                            : scheduleFileAtRestart(scheduled.c_str()));
      expected.push_back(scheduled);
    }
    std::string asked = folder;
    // Paths are compared without regard to case or a backslash at the end, so this spelling must
    // match the remembered ones. The entry it leaves in the list is in capitals but without the
    // backslash, as the expected path below shows.
    if (row.asked == "upper\\") asked = upper(folder) + "\\";
    EXPECT_EQ(row.pendingBefore ? 1 : 0, runState.restartPending);
    EXPECT_EQ(row.result, scheduleFolderAtRestart(asked.c_str()));
    if (row.result) {
      expected.push_back(row.asked.empty() ? folder : upper(folder));
      // Asking again succeeds but must not add a second entry; the comparison of the whole list
      // below would show one.
      EXPECT_EQ(1, scheduleFolderAtRestart(asked.c_str())) << "asked again";
    }
    EXPECT_EQ(deletionsAtRestart(expected), pendingRenames()) << "each once, contents first";
  }
}

}  // namespace
