// The file stage's shared-file counts in the real registry, decided together with the
// user through the program's message box, and their log lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "file_stage.h"

namespace {

// A row of the shared-count table: the count stored before the run, the file, how the
// test holds it and the box's answer; whether the box asked, and what stays afterwards.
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

// The count of a file in a folder named in a script the code page cannot spell, which
// the program spells by its short name: the installer stored the count under the long
// name, and the stage finds it there. A count under the short spelling is found as well;
// a miss under one form never lets the file go while the other holds a count.
TEST_F(FileStageTest, SharedCountsOfAFolderSpeltShortAreFoundUnderTheLongName) {
  const std::wstring folder = std::wstring(folder_.path().begin(), folder_.path().end()) +
                              L"\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
  wchar_t shortWide[MAX_PATH];
  const DWORD n = GetShortPathNameW(folder.c_str(), shortWide, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string shortFolder(shortWide, shortWide + n);  // Wine's short names are ASCII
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
    HANDLE made = CreateFileW(longFile.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, made);
    CloseHandle(made);
    const std::wstring name =
        row.underLong ? longFile : std::wstring(shortFile.begin(), shortFile.end());
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                             L"Software\\Microsoft\\Windows\\"
                                             L"CurrentVersion\\SharedDLLs",
                                             0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&row.stored), 4));
    {
      RunStateScope state;
      ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (shortFolder + "\\").c_str()));
      // No question text: a file no product counts any more goes without asking.
      loadFiles(folder_, {{".", "shared.dll", FE_SHARED}}, {});
      removeFiles();
    }
    DWORD stored = 0, size = sizeof stored;
    const LONG found =
        RegQueryValueExW(key, name.c_str(), NULL, NULL, reinterpret_cast<BYTE*>(&stored), &size);
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    EXPECT_EQ(row.valueRemains, found == ERROR_SUCCESS);
    if (row.valueRemains) {
      EXPECT_EQ(row.after, stored);
    }
    EXPECT_EQ(row.fileRemains, GetFileAttributesW(longFile.c_str()) != INVALID_FILE_ATTRIBUTES);
    DeleteFileW(longFile.c_str());
  }
  RemoveDirectoryW(folder.c_str());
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
    std::vector<std::string> expected = {"lowered shared count " + file + " (shared count now 0)"};
    for (std::string line : row.lines) {
      const size_t at = line.find(" P");
      expected.push_back(line.replace(at + 1, 1, file));
    }
    EXPECT_EQ(expected, log.lines());
  }
}

}  // namespace
