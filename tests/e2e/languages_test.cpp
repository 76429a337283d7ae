// The real program in two languages: the same small product packed once with its English
// table (windows-1252) and once with its Russian one (windows-1251), each run interactively
// in a locale of that code page. What the user sees (the confirmation, the progress
// dialog, the read-only question with its four buttons, the completion box) is read
// back through the Unicode side of the windows and compared with the texts as written in
// this file, so a table shown in the wrong code page fails.
//
// Wine takes a process's ANSI code page from its Unix locale, and a program started from a
// Wine process keeps the locale of its parent whatever LC_ALL its Windows environment
// holds; so each language is a test of its own, run by ctest under LC_ALL of its locale
// (tests/e2e/CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "uninstpack.h"

namespace {

const int BOX_TEXT = 0xFFFF;
const int QUESTION_TEXT = 1000;
const int YES_TO_ALL = 1001;
const int NO_TO_ALL = 1002;
const int PROGRESS_STATUS = 1000;
const int PROGRESS_BAR = 1009;
const wchar_t PRODUCT_KEY[] = L"Software\\Quillbyte\\Lumora Notes";

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), NULL, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        &out[0], n);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL,
                              NULL);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, NULL,
                        NULL);
  return out;
}

// A window's text as the window itself gives it through WM_GETTEXT on the Unicode side.
std::wstring unicodeText(HWND window) {
  if (!window) return L"<no window>";
  wchar_t buffer[2048] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                           reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied))
    return L"<no answer>";
  return std::wstring(buffer, copied);
}

std::wstring itemText(HWND dialog, int id) {
  return unicodeText(GetDlgItem(dialog, id));
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool writeFile(const std::wstring& path, const std::vector<uint8_t>& bytes, DWORD attributes = 0) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            attributes ? attributes : FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
            written == bytes.size();
  CloseHandle(file);
  return ok;
}

// One language of the product: its manifest, the code page its table is written in and
// the locale that gives that code page, and what each window must show, as UTF-8.
struct Language {
  const char* name;
  const char* manifest;  // under tests/fixtures
  UINT codePage;
  const char* locale;
  const char* folder;  // the product's folder, named in the language
  const char* title;
  const char* confirm;
  const char* finished;
  const char* stageFiles;
  const char* questionBefore;  // the read-only question around the file's path
  const char* questionAfter;
  const char* buttons[4];  // Yes, Yes to all, No, No to all
};

const Language ENGLISH = {
    "English",
    "lumora-notes-en.json",
    1252,
    "en_US.UTF-8",
    "Lumora Notes",
    "Lumora Notes Uninstall",
    "Remove Lumora Notes by Quillbyte Éditions and all of its components?",
    "Lumora Notes was removed from your computer.",
    "Removing files…",
    "The file ",
    " is read-only. Remove it anyway?",
    {"&Yes", "Yes to &all", "&No", "N&o to all"},
};

const Language RUSSIAN = {
    "Russian",
    "lumora-notes-ru.json",
    1251,
    "ru_RU.UTF-8",
    "Заметки Lumora",
    "Удаление программы «Заметки Lumora»",
    "Удалить «Заметки Lumora» и все её компоненты?",
    "Программа «Заметки Lumora» удалена с компьютера.",
    "Удаление файлов…",
    "Файл ",
    " доступен только для чтения. Всё равно удалить его?",
    {"&Да", "Да для &всех", "&Нет", "Н&ет для всех"},
};

// What the run showed, read while each window was on the screen.
struct Seen {
  std::vector<std::pair<std::wstring, std::wstring>> boxes;  // caption, text
  int questions = 0;
  std::wstring questionCaption, questionText;
  std::vector<std::wstring> buttons;
  std::wstring progressCaption, progressStatus;
  bool progressSeen = false;
};

class Languages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs' batch files go to a temporary folder of the test's own.
    temporaryScope_.reset(new TemporaryFolderScope(temporary_));
    ASSERT_TRUE(temporaryScope_->made());
  }
  void TearDown() override {
    temporaryScope_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, PRODUCT_KEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillbyte");
  }

  // Answers the program's windows until it ends: OK to each box, Yes to the read-only
  // question; the progress dialog is read while the question waits over it. The exit
  // code, or NOT_ENDED.
  DWORD answerUntilEnd(HANDLE process, DWORD processId, Seen* seen) {
    DWORD start = GetTickCount();
    while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT) {
      if (GetTickCount() - start > RUN_LIMIT_MS) {
        ADD_FAILURE() << "no end within the time limit";
        TerminateProcess(process, NOT_ENDED);
        WaitForSingleObject(process, 10000);
        return NOT_ENDED;
      }
      HWND answered = NULL;
      if (HWND box = findProcessWindow(processId, "#32770", BOX_TEXT, true)) {
        seen->boxes.push_back({unicodeText(box), itemText(box, BOX_TEXT)});
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        answered = box;
      } else if (HWND question = findProcessWindow(processId, "#32770", YES_TO_ALL, true)) {
        ++seen->questions;
        seen->questionCaption = unicodeText(question);
        seen->questionText = itemText(question, QUESTION_TEXT);
        seen->buttons.clear();
        for (int id : {IDYES, YES_TO_ALL, IDNO, NO_TO_ALL})
          seen->buttons.push_back(itemText(question, id));
        if (HWND progress = findProcessWindow(processId, "#32770", PROGRESS_BAR, false)) {
          seen->progressSeen = true;
          seen->progressCaption = unicodeText(progress);
          seen->progressStatus = itemText(progress, PROGRESS_STATUS);
        }
        PostMessageW(question, WM_COMMAND, IDYES, 0);
        answered = question;
      }
      // The next window comes once the answered one has gone.
      if (answered)
        waitFor([&] { return !IsWindow(answered) || !IsWindowVisible(answered); }, 10000);
    }
    DWORD exitCode = NOT_ENDED;
    GetExitCodeProcess(process, &exitCode);
    return exitCode;
  }

  void runLanguage(const Language& language) {
    if (!haveDisplay()) GTEST_SKIP() << "boxes and dialogs need an X display";
    // The texts are bytes in the code page of the language: only a process in a locale
    // of that code page shows them as written.
    EXPECT_EQ(language.codePage, GetACP())
        << "run this test under LC_ALL=" << language.locale << " (as ctest does)";

    uninstpack::Bytes program;
    std::string error;
    ASSERT_TRUE(uninstpack::pack(
        readLinuxFile(DRAVELIX_PROGRAM),
        manifestStream((std::string(FIXTURES_DIR) + "/" + language.manifest).c_str()), &program,
        &error))
        << error;

    // The installed product, with the uninstaller in its folder.
    const std::wstring product = wide(folder_.path()) + L"\\" + wide(language.folder);
    const std::wstring templates = product + L"\\Templates";
    const std::wstring uninstaller = product + L"\\uninstall.exe";
    const std::wstring readOnly = product + L"\\license.txt";
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(templates.c_str(), NULL));
    const std::vector<std::wstring> files = {product + L"\\lumora.exe", product + L"\\lumora.chm",
                                             readOnly, templates + L"\\letter.lnt",
                                             templates + L"\\memo.lnt"};
    for (const std::wstring& file : files)
      ASSERT_TRUE(writeFile(file, {'L', 'N'}, file == readOnly ? FILE_ATTRIBUTE_READONLY : 0));
    ASSERT_TRUE(writeFile(uninstaller, program));
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, PRODUCT_KEY, 0, NULL, 0, KEY_WRITE,
                                             NULL, &key, NULL));
    const wchar_t value[] = L"1";
    LONG set = RegSetValueExW(key, L"Installed", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              sizeof value);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, set);

    std::wstring commandLine = L"\"" + uninstaller + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(uninstaller.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                               NULL, &startup, &info))
        << "cannot start the program: error " << GetLastError();
    Seen seen;
    DWORD exitCode = answerUntilEnd(info.hProcess, info.dwProcessId, &seen);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(0u, exitCode);

    const std::wstring title = wide(language.title);
    ASSERT_EQ(2u, seen.boxes.size()) << "the confirmation and the completion box";
    EXPECT_EQ(title, seen.boxes[0].first) << utf8(seen.boxes[0].first);
    EXPECT_EQ(wide(language.confirm), seen.boxes[0].second) << utf8(seen.boxes[0].second);
    EXPECT_EQ(title, seen.boxes[1].first) << utf8(seen.boxes[1].first);
    EXPECT_EQ(wide(language.finished), seen.boxes[1].second) << utf8(seen.boxes[1].second);

    ASSERT_EQ(1, seen.questions) << "one question, for the one read-only file";
    EXPECT_EQ(title, seen.questionCaption) << utf8(seen.questionCaption);
    const std::wstring question =
        wide(language.questionBefore) + readOnly + wide(language.questionAfter);
    EXPECT_EQ(question, seen.questionText) << utf8(seen.questionText);
    ASSERT_EQ(4u, seen.buttons.size());
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(wide(language.buttons[i]), seen.buttons[i]) << utf8(seen.buttons[i]);

    ASSERT_TRUE(seen.progressSeen) << "the progress dialog was not there under the question";
    EXPECT_EQ(title, seen.progressCaption) << utf8(seen.progressCaption);
    EXPECT_EQ(wide(language.stageFiles), seen.progressStatus) << utf8(seen.progressStatus);

    for (const std::wstring& file : files) EXPECT_FALSE(exists(file)) << utf8(file);
    EXPECT_FALSE(exists(templates));
    HKEY left = NULL;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, PRODUCT_KEY, 0, KEY_READ, &left));
    if (left) RegCloseKey(left);
    // The uninstaller and the product's folder go last, through the batch file.
    EXPECT_TRUE(
        waitFor([&] { return !exists(uninstaller) && !exists(product); }, SELF_DELETION_LIMIT_MS))
        << "uninstaller " << exists(uninstaller) << ", folder " << exists(product);
  }

  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_;
};

TEST_F(Languages, EnglishTableInWindows1252) {
  runLanguage(ENGLISH);
}

TEST_F(Languages, RussianTableInWindows1251) {
  runLanguage(RUSSIAN);
}

}  // namespace
