// The self-deleting batch file: its name in the temporary folder, its text, and the bound
// on its retries, run for real by the command interpreter.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "external/external.h"
#include "run/run_state.h"
#include "support.h"

namespace {

enum { AREA_SIZE = 1040 };

std::string form(const std::string& program, const std::string& folder, const std::string& batch,
                 size_t size = AREA_SIZE) {
  std::vector<char> text(size, '?');
  int length = formBatchText(text.data(), size, program.c_str(), folder.c_str(), batch.c_str());
  if (length == 0) return "";
  EXPECT_EQ(static_cast<size_t>(length), strlen(text.data()));
  return std::string(text.data(), length);
}

std::string expectedText(const std::string& program, const std::string& folder,
                         const std::string& batch) {
  return "@echo off\r\n"
         "set tries=\r\n"
         ":Repeat\r\n"
         "del \"" +
         program +
         "\"\r\n"
         "if not exist \"" +
         program +
         "\" goto Done\r\n"
         "set tries=%tries%x\r\n"
         "if \"%tries%\"==\"" +
         std::string(60, 'x') +
         "\" goto Done\r\n"
         "ping -n 2 127.0.0.1 >nul\r\n"
         "goto Repeat\r\n"
         ":Done\r\n"
         "rmdir \"" +
         folder +
         "\"\r\n"
         "del \"" +
         batch + "\"\r\n";
}

TEST(BatchText, QuotesEveryPathAndEndsEveryLineWithCrLf) {
  struct Row {
    const char* note;
    std::string program, folder, batch;
    std::string programInText, folderInText, batchInText;
  };
  const Row rows[] = {
      {"short forms", "C:\\PROGRA~1\\SAMPLE~1\\UNINST~1.EXE", "C:\\PROGRA~1\\SAMPLE~1",
       "C:\\users\\root\\Temp\\delme1.bat", "C:\\PROGRA~1\\SAMPLE~1\\UNINST~1.EXE",
       "C:\\PROGRA~1\\SAMPLE~1", "C:\\users\\root\\Temp\\delme1.bat"},
      {"long forms with blanks", "C:\\Program Files\\Sample Editor\\uninstall.exe",
       "C:\\Program Files\\Sample Editor", "C:\\Documents and Settings\\Temp\\delme2.bat",
       "C:\\Program Files\\Sample Editor\\uninstall.exe", "C:\\Program Files\\Sample Editor",
       "C:\\Documents and Settings\\Temp\\delme2.bat"},
      {"'%' is doubled so the interpreter keeps it", "C:\\100%\\%PATH%.exe", "C:\\100%",
       "C:\\T%\\delme3.bat", "C:\\100%%\\%%PATH%%.exe", "C:\\100%%", "C:\\T%%\\delme3.bat"},
      {"a drive root keeps its backslash", "C:\\UNINST~1.EXE", "C:\\", "C:\\T\\delme4.bat",
       "C:\\UNINST~1.EXE", "C:\\", "C:\\T\\delme4.bat"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string text = form(row.program, row.folder, row.batch);
    EXPECT_EQ(expectedText(row.programInText, row.folderInText, row.batchInText), text);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      }
      if (text[i] == '\r') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
      }
    }
  }
}

TEST(BatchText, TextThatWouldNotFitIsNotFormed) {
  std::string program = "C:\\" + std::string(255, 'p');
  std::string folder = "C:\\" + std::string(255, 'f');
  std::string batch = "C:\\" + std::string(255, 'b');
  size_t length = expectedText(program, folder, batch).size();
  EXPECT_EQ(length, form(program, folder, batch, length + 1).size()) << "exactly fits";
  EXPECT_EQ("", form(program, folder, batch, length)) << "one byte short";
  EXPECT_EQ("", form(program + "%%%%", folder, batch, length + 1)) << "doubled '%' counts";
  EXPECT_EQ("", form(std::string(259, 'p'), std::string(259, 'f'), std::string(259, 'b')))
      << "three full paths and the program twice exceed the area";
}

// Points the temporary folder of this process at `folder` for the length of a scope.
class TemporaryFolderScope {
 public:
  explicit TemporaryFolderScope(const std::string& folder) {
    for (const char* name : {"TMP", "TEMP"}) {
      char value[MAX_PATH] = {};
      DWORD n = GetEnvironmentVariableA(name, value, MAX_PATH);
      saved_.push_back(n > 0 && n < MAX_PATH ? value : "");
      SetEnvironmentVariableA(name, folder.c_str());
    }
  }
  ~TemporaryFolderScope() {
    SetEnvironmentVariableA("TMP", saved_[0].empty() ? NULL : saved_[0].c_str());
    SetEnvironmentVariableA("TEMP", saved_[1].empty() ? NULL : saved_[1].c_str());
  }

 private:
  std::vector<std::string> saved_;
};

TEST(CreateBatchFile, TakesTheFirstNameThatDoesNotOpenForReading) {
  struct Row {
    const char* note;
    std::vector<int> files;    // delme<n>.bat made as files beforehand
    int heldExclusively;       // one of them held open without sharing (0: none)
    std::vector<int> folders;  // delme<n>.bat made as folders
    int expected;
  };
  const Row rows[] = {
      {"none taken", {}, 0, {}, 1},
      {"1 and 2 taken", {1, 2}, 0, {}, 3},
      {"taken ones need not be in a row", {1, 3}, 0, {}, 2},
      {"a file that cannot be opened nor created over is skipped", {1}, 1, {}, 2},
      {"a folder of that name is skipped", {}, 0, {1, 2}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    TemporaryFolderScope temporary(folder.path());  // no trailing backslash: one is added
    for (int n : row.files)
      ASSERT_TRUE(writeWholeFile(folder.file("delme" + std::to_string(n) + ".bat"), {'x'}));
    for (int n : row.folders)
      ASSERT_TRUE(
          CreateDirectoryA(folder.file("delme" + std::to_string(n) + ".bat").c_str(), NULL));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (row.heldExclusively) {
      std::string path = folder.file("delme" + std::to_string(row.heldExclusively) + ".bat");
      held = CreateFileA(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    char path[PATH_BUFFER_SIZE] = {};
    HANDLE created = createBatchFile(path, "delme%d.bat");
    ASSERT_NE(INVALID_HANDLE_VALUE, created);
    EXPECT_EQ(lower(folder.file("delme" + std::to_string(row.expected) + ".bat")), lower(path));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(created, "ok", 2, &written, NULL)) << "open for writing";
    CloseHandle(created);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    for (int n : row.files) {
      std::string other = folder.file("delme" + std::to_string(n) + ".bat");
      WIN32_FILE_ATTRIBUTE_DATA data;
      ASSERT_TRUE(GetFileAttributesExA(other.c_str(), GetFileExInfoStandard, &data));
      EXPECT_EQ(1u, data.nFileSizeLow) << "a taken name keeps its file: " << other;
    }
  }
}

TEST(CreateBatchFile, GivesUpAfterNumber998) {
  TempFolder folder;
  TemporaryFolderScope temporary(folder.path());
  for (int n = 1; n <= 997; ++n)
    ASSERT_TRUE(writeWholeFile(folder.file("delme" + std::to_string(n) + ".bat"), {}));
  char path[PATH_BUFFER_SIZE] = {};
  HANDLE created = createBatchFile(path, "delme%d.bat");
  ASSERT_NE(INVALID_HANDLE_VALUE, created) << "998 is still free";
  CloseHandle(created);
  EXPECT_EQ(lower(folder.file("delme998.bat")), lower(path));
  // With 998 taken too, 999 is never tried.
  EXPECT_EQ(INVALID_HANDLE_VALUE, createBatchFile(path, "delme%d.bat"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.file("delme999.bat").c_str()));
}

TEST(CreateBatchFile, MissingTemporaryFolderGivesNoFile) {
  TempFolder folder;
  TemporaryFolderScope temporary(folder.file("missing"));
  char path[PATH_BUFFER_SIZE] = {};
  EXPECT_EQ(INVALID_HANDLE_VALUE, createBatchFile(path, "delme%d.bat"));
}

// The batch text run by the interpreter on a program file that can never go: it gives up
// within its bound, leaves the file and the folder, and still deletes itself.
TEST(BatchText, RetriesEndWhenTheProgramFileCanNeverGo) {
  TempFolder folder;
  std::string product = folder.file("product");
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
  std::string program = product + "\\uninstall.exe";
  ASSERT_TRUE(writeWholeFile(program, {'M', 'Z'}));
  HANDLE held =
      CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, held) << "held without delete sharing, so del fails";
  std::string batch = folder.file("delme1.bat");
  std::string text = form(program, product, batch);
  ASSERT_TRUE(writeWholeFile(batch, std::vector<uint8_t>(text.begin(), text.end())));

  ChildProcess interpreter;
  ASSERT_TRUE(interpreter.start(systemFolderPath() + "\\cmd.exe", "/C \"" + batch + "\""));
  DWORD exitCode = 0;
  // About a minute of tries; the limit leaves room for a slow machine.
  EXPECT_TRUE(interpreter.wait(180000, &exitCode)) << "the retries did not end";
  CloseHandle(held);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(program.c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(product.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(batch.c_str())) << "it deleted itself";
}

}  // namespace
