// Shared pieces of the file stage's tests: the stage's data loaded as the program would,
// files made and held by the test, the shared-file counts in the registry, and a watch on
// a folder tree that sees every change below it.
#ifndef DRAVELIX_TESTS_FILE_STAGE_H
#define DRAVELIX_TESTS_FILE_STAGE_H

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/records.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "folders/protected_folders.h"
#include "stages/files.h"
#include "stages/stages.h"
#include "support.h"

const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The stage's message texts: the title, the buttons of the read-only question and the two
// questions as given; every other text empty.
inline std::vector<std::string> messageTexts(const std::string& readOnlyQuestion = "Read-only: %s",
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

// 1 when the file is there and has the read-only attribute.
inline bool isReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A file of a few bytes, read-only when asked; the path it was made at.
inline std::string makeFile(const std::string& path, bool readOnly = false) {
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

// The stage's data loaded as the program would, with the platform flags of the machines
// the program meets today.
inline void loadFiles(const TempFolder& folder, const std::vector<uninstpack::FileRec>& files,
                      const std::vector<std::string>& texts = messageTexts(),
                      uint32_t settings = 0) {
  uninstpack::StreamBuilder stream;
  stream.messages(texts).files(files);
  if (settings) stream.settings({settings, "", ""});
  ASSERT_EQ(0, loadStream(folder, stream.end().bytes()));
  runState.isNt = 1;
  runState.isVistaOrLater = 1;
}

// A fresh run state and temporary folder for each test.
class FileStageTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) { return folder_.file(relative); }
  void makeFolder(const std::string& relative) {
    ASSERT_TRUE(CreateDirectoryA(path(relative).c_str(), NULL)) << relative;
  }

  RunStateScope state_;
  TempFolder folder_;
};

// A shared-file count as the registry holds it: four bytes, the low one first.
inline std::string count(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The bytes and type of the file's shared-file count: "<none>" when it has none, "" when
// the key cannot be opened.
inline std::string storedValue(const std::string& name, DWORD* type) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, KEY_QUERY_VALUE, &key) != 0) return "";
  char data[64] = {};
  DWORD size = sizeof data;
  LONG result =
      RegQueryValueExA(key, name.c_str(), NULL, type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(data, size) : std::string("<none>");
}

// The name the log gives the protected folder that `path` is or reaches.
inline std::string protectedName(const std::string& path) {
  char subject[PATH_BUFFER_SIZE] = {};
  char folder[PATH_BUFFER_SIZE] = {};
  copyText(subject, sizeof subject, path.c_str());
  isProtectedRemovalTarget(subject, folder);
  return folder;
}

// What the platform reports of a folder tree: every change to a name, an attribute, a size
// or a write time below it signals the handle, however briefly the change lasted.
struct ChangeWatch {
  HANDLE handle;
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
  bool changed() const {
    return handle != INVALID_HANDLE_VALUE && WaitForSingleObject(handle, 500) == WAIT_OBJECT_0;
  }
};

#endif
