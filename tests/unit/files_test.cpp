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
#include "stages/files.h"
#include "stages/stages.h"
#include "support.h"
#include "ui/resource_ids.h"

namespace {

const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

std::vector<std::string> messageTexts(const std::string& readOnlyQuestion = "Read-only: %s",
                                      const std::string& sharedQuestion = "Shared: %s") {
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

bool isReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A file of a few bytes, read-only when asked; the path it was made at.
std::string makeFile(const std::string& path, bool readOnly = false) {
  EXPECT_TRUE(writeWholeFile(path, {'d', 'a', 't', 'a'})) << path;
  if (readOnly) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  return path;
}

// A handle that the test holds on a file for the length of a scope; none for an empty path.
struct HeldFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HeldFile(const std::string& path, DWORD access, DWORD share) {
    if (path.empty()) return;
    handle = CreateFileA(path.c_str(), access, share, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
  }
  ~HeldFile() { release(); }
  void release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

void setWorkPath(const std::string& path) {
  ASSERT_TRUE(copyText(runState.workPath, PATH_BUFFER_SIZE, path.c_str()));
}

// The stage's data loaded as the program would, with the platform flags of the machines
// the program meets today.
void loadFiles(const TempFolder& folder, const std::vector<uninstpack::FileRec>& files,
               const std::vector<std::string>& texts = messageTexts()) {
  ASSERT_EQ(0, loadStream(folder,
                          uninstpack::StreamBuilder().messages(texts).files(files).end().bytes()));
  runState.isNt = 1;
  runState.isVistaOrLater = 1;
}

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
    std::string path = folder.file("file" + std::to_string(n++) + ".bin");
    if (row.create) makeFile(path, row.readOnly);
    {
      HeldFile held(row.heldAccess ? path : "", row.heldAccess, row.heldShare);
      EXPECT_EQ(row.locked, isFileLocked(path.c_str()));
    }
    EXPECT_EQ(row.readOnly, isReadOnly(path)) << "the read-only attribute is as it was";
    EXPECT_EQ(row.create, exists(path));
  }
}

class FileStageTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) { return folder_.file(relative); }
  void makeFolder(const std::string& relative) {
    ASSERT_TRUE(CreateDirectoryA(path(relative).c_str(), NULL)) << relative;
  }

  RunStateScope state_;
  TempFolder folder_;
};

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

// Answers the program's message boxes on a thread of its own with the row's answer.
struct SharedRow {
  const char* note;
  bool valueSet;
  std::string value;  // the stored bytes
  DWORD type;
  bool fileExists;
  bool held;
  int answer;
  bool asked;
  bool fileRemains;
  bool valueRemains;
  std::string valueAfter;
};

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
    std::string file = path("shared" + std::to_string(n++) + ".dll");
    if (row.fileExists) makeFile(file);
    RegistryValueScope value(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, file);
    if (row.valueSet) {
      ASSERT_TRUE(value.setBytes(row.value, row.type));
    } else {
      value.remove();
    }
    std::vector<BoxWatcher::Box> boxes;
    {
      RunStateScope state;
      loadFiles(folder_, {{folder_.path(), file.substr(file.rfind('\\') + 1), FE_SHARED}});
      HeldFile held(row.held ? file : "", GENERIC_READ, 0);
      BoxWatcher watcher(GetCurrentProcessId(), row.answer);
      removeFiles();
      watcher.stop();
      boxes = watcher.boxes();
    }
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
  explicit QuestionAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { run(); });
  }
  ~QuestionAnswerer() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> questions() {
    stop();
    return questions_;
  }

 private:
  void run() {
    size_t next = 0;
    while (!stopping_) {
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
      HWND button = GetDlgItem(dialog, answer);
      if (button) {
        PostMessageA(button, BM_CLICK, 0, 0);
      } else {
        PostMessageA(dialog, WM_COMMAND, answer, 0);
      }
      for (int i = 0; i < 500 && IsWindow(dialog); ++i) Sleep(10);
    }
  }

  std::vector<int> answers_;
  std::vector<std::string> questions_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct PolicyRow {
  const char* note;
  ReadOnlyDecision before;
  std::vector<int> answers;
  ReadOnlyDecision after;
  std::vector<bool> remains;  // per file, in the order of the list below
  size_t questions;
};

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
    for (const char* name : names) makeFile(folder + "\\" + name, true);
    RunStateScope state;
    loadFiles(folder_, {{folder, "font.ttf", FE_FONT},
                        {folder, "component.dll", FE_COM_SERVER},
                        {folder, "first.txt", 0},
                        {folder, "second.txt", 0}});
    runState.isVistaOrLater = 0;  // the component is no library: nothing to start
    runState.readOnlyDecision = row.before;
    QuestionAnswerer answerer(row.answers);
    removeFiles();
    std::vector<std::string> questions = answerer.questions();
    EXPECT_EQ(row.questions, questions.size());
    if (!questions.empty()) {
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
  ASSERT_EQ(0, isFileLocked(file.c_str()));
  QuestionAnswerer answerer({IDYES});
  removeFiles();
  EXPECT_TRUE(answerer.questions().empty());
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(ASK, runState.readOnlyDecision);
}

TEST_F(FileStageTest, ReadOnlyAttributeThatCannotBeClearedBringsTheQuestionBackAfterYes) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  std::string file = makeFile(path("stuck.txt"), true);
  loadFiles(folder_, {});
  setWorkPath(file);
  readOnlyChangesRefused = 1;
  QuestionAnswerer answerer({IDYES, IDYES, IDNO});
  deleteUnderReadOnlyPolicy(runState.workPath, 0);
  std::vector<std::string> questions = answerer.questions();
  readOnlyChangesRefused = 0;
  EXPECT_EQ(3u, questions.size()) << "asked again after each Yes, until the No";
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(ASK, runState.readOnlyDecision);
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

}  // namespace
