// Run control in-process: options, the hidden window, start-up and shutdown, how the run
// ends when its windows cannot be made, what a dry run leaves alone, and how a run that
// leaves something to the next restart ends.
#include <gtest/gtest.h>

#include <string>

#include "base/action_log.h"
#include "data/loader.h"
#include "data/records.h"
#include "external/external.h"
#include "run/options.h"
#include "run/run_sequence.h"
#include "base/run_state.h"
#include "run/startup.h"
#include "support.h"
#include "ui/hidden_window.h"

namespace {

// The log path a dry run takes when "/L=" names none: the program's own, ".log" for ".exe".
std::string logBesideTheProgram() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string text = path;
  return text.substr(0, text.rfind('.')) + ".log";
}

TEST(ParseOptions, ReadsQuietNoExternalDryRunAndTheLogPath) {
  const char* const BESIDE = "<beside the program>";
  // "/L=" and a path of 259 characters, the most that fits, and of 260.
  const std::string longest = "C:\\" + std::string(256, 'a');
  const std::string tooLong = longest + "b";
  const std::string withLongest = "/L=" + longest + " /Q";
  const std::string withTooLong = "/L=" + tooLong + " /Q";
  const std::string dryWithTooLong = "/N /L=\"" + tooLong + "\"";
  struct Row {
    const char* note;
    const char* tail;
    int quiet;
    int noExternal;
    int dryRun = 0;
    const char* logPath = "";
  };
  const Row rows[] = {
      {"null tail", nullptr, 0, 0},
      {"empty tail", "", 0, 0},
      {"blanks only", "   ", 0, 0},
      {"/Q", "/Q", 1, 0},
      {"-Q", "-Q", 1, 0},
      {"/q", "/q", 1, 0},
      {"-q", "-q", 1, 0},
      {"/X", "/X", 1, 1},
      {"-x", "-x", 1, 1},
      {"leading blanks", "   /X", 1, 1},
      {"/Q and /X without a blank", "/Q/X", 1, 1},
      {"/Q, more letters, a blank, /X", "/Quiet /X", 1, 1},
      {"/Q directly followed by X", "/QX", 1, 0},
      {"other letter, more letters, /X in the same word", "/Zap/X", 1, 1},
      {"a word first ends the options", "word /Q", 0, 0},
      {"a single switch character", "/", 0, 0},
      {"a switch character at the end", "/Q /", 1, 0},
      {"a tab belongs to the first word", "/Q\t/X", 1, 1},
      {"a tab before a switch ends nothing else", "/Q\t-X", 1, 1},
      {"blank after the switch selects nothing", "/ Q", 0, 0},
      {"many blanks between options", "/Q     -x", 1, 1},
      {"options after a word are ignored", "/Q word /X", 1, 0},
      {"letters outside ASCII are not folded", "/\xf1", 0, 0},
      {"/L= and a path", "/L=C:\\logs\\run.log", 0, 0, 0, "C:\\logs\\run.log"},
      {"/l=, then /Q", "/l=C:\\run.log /Q", 1, 0, 0, "C:\\run.log"},
      {"a quoted path with blanks", "/L=\"C:\\a b\\x.log\" /X", 1, 1, 0, "C:\\a b\\x.log"},
      {"' -q' inside the quotes selects nothing", "-L=\"C:\\a -q\\x.log\"", 0, 0, 0,
       "C:\\a -q\\x.log"},
      {"-q and /x inside an unquoted path select nothing", "/L=C:\\logs-q\\a/x.log", 0, 0, 0,
       "C:\\logs-q\\a/x.log"},
      {"a tab ends an unquoted path", "/L=C:\\a\t/Q", 1, 0, 0, "C:\\a"},
      {"a tab before /N: a dry run, never a real one", "/Q /L=x.log\t/N", 1, 0, 1, "x.log"},
      {"a line break ends an unquoted path", "/L=C:\\a.log\r\n/X", 1, 1, 0, "C:\\a.log"},
      {"a quote that is not closed: the rest of the tail", "/L=\"C:\\a b /Q", 0, 0, 0,
       "C:\\a b /Q"},
      {"a switch right behind the closing quote", "/L=\"C:\\a b.log\"/Q", 1, 0, 0, "C:\\a b.log"},
      {"the last /L= counts", "/L=C:\\one.log /L=C:\\two.log", 0, 0, 0, "C:\\two.log"},
      {"a path of 259 characters", withLongest.c_str(), 1, 0, 0, longest.c_str()},
      {"a path of 260 characters: no log, never a cut one", withTooLong.c_str(), 1, 0, 0, ""},
      {"/L without '=' names no log", "/L C:\\x.log", 0, 0, 0, ""},
      {"/L= with nothing behind it", "/L= /Q", 1, 0, 0, ""},
      {"/N: a dry run, quiet, its log beside the program", "/N", 1, 0, 1, BESIDE},
      {"/n", "-n", 1, 0, 1, BESIDE},
      {"/L= before /N", "/L=C:\\d.log /N", 1, 0, 1, "C:\\d.log"},
      {"/N with a log path that cannot be used: no log at all", dryWithTooLong.c_str(), 1, 0, 1,
       ""},
      {"/N after a word is no option", "word /N", 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state(RunStateScope::BEFORE_STARTUP);
    // The options come after the start, which reads the program's own path.
    detectPlatform();
    ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
    parseOptions(row.tail);
    EXPECT_EQ(row.quiet, runState.quiet);
    EXPECT_EQ(row.noExternal, runState.noExternal);
    EXPECT_EQ(row.dryRun, runState.dryRun);
    const std::string logPath = row.logPath == BESIDE ? logBesideTheProgram() : row.logPath;
    EXPECT_EQ(logPath, runState.logPath ? runState.logPath : "");
  }
}

// On NT the options are read from the wide tail. The code page's text of the same tail,
// as the system gives it to the ANSI calls, spells some characters it cannot write as
// look-alikes: an ideographic space as a blank, a full-width solidus as a slash, so that a
// log path would end early and its rest become options.
TEST(ParseOptions, OnNtTheWideTailDecides) {
  struct Row {
    const char* note;
    std::wstring tail;
    int quiet;
    int noExternal;
    std::string logPath;       // in the code page's text; "" when none or kept wide
    std::wstring logPathWide;  // "" when none
  };
  const Row rows[] = {
      {"options as in the code page", L"/Q /L=C:\\run.log", 1, 0, "C:\\run.log", L""},
      {"an ideographic space in an unquoted log path", L"/L=C:\\a\u3000/X.log", 0, 0, "",
       L"C:\\a\u3000/X.log"},
      {"a full-width solidus starts no option", L"\uff0fX", 0, 0, "", L""},
      {"a Cyrillic log path", L"/X /L=\"C:\\\u0416\u0443\u0440\u043d\u0430\u043b.log\"", 1, 1,
       "", L"C:\\\u0416\u0443\u0440\u043d\u0430\u043b.log"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    char ansi[512] = {};
    ASSERT_NE(0, WideCharToMultiByte(CP_ACP, 0, row.tail.c_str(), -1, ansi, sizeof ansi, NULL,
                                     NULL));
    RunStateScope state(RunStateScope::BEFORE_STARTUP);
    parseOptions(ansi, row.tail.c_str());
    EXPECT_EQ(row.quiet, runState.quiet);
    EXPECT_EQ(row.noExternal, runState.noExternal);
    EXPECT_EQ(row.logPath, runState.logPath ? runState.logPath : "");
    EXPECT_EQ(row.logPathWide, runState.logPathWide ? runState.logPathWide : L"");
  }
}

// The run's own lines, from a whole run in-process: this test program holds no data, so
// the run ends at once with -1, and its log says how it was started and how it ended.
TEST(RunLog, SaysHowTheRunWasStartedAndHowItEnded) {
  TempFolder folder;
  char program[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameA(NULL, program, MAX_PATH));
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(&version));
  const std::string platform = "platform Windows " + std::to_string(version.dwMajorVersion) + "." +
                               std::to_string(version.dwMinorVersion) + " build " +
                               std::to_string(version.dwBuildNumber & 0xFFFF) + " (NT), " +
                               (sizeof(void*) == 8 ? "64" : "32") + "-bit program";
  // The test program is the bare program, whose locator gives no data.
  const char NO_DATA[] = "data could not be read: the data offset is 0: the file holds no data";
  const char NOTHING_DONE[] =
      "summary: 0 removed, 0 not there, 0 kept, 0 skipped, 0 failed, 0 scheduled";
  const std::string quoted = folder.file("a log\\run -q.log");
  ASSERT_TRUE(makeFolders(folder.file("a log")));
  struct Row {
    const char* note;
    std::string tail;
    std::string log;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"/X and a quoted log path with blanks and \" -q\" in it",
       "/X /L=\"" + quoted + "\"",
       quoted,
       {"program " DRAVELIX_VERSION " " + std::string(program), "options /X /L=\"" + quoted + "\"",
        platform, NO_DATA, NOTHING_DONE, "exit code -1"}},
      {"a dry run without /L=: beside the program",
       "/N",
       logBesideTheProgram(),
       {"program " DRAVELIX_VERSION " " + std::string(program), "options /N", platform,
        "dry run: nothing is changed", NO_DATA, NOTHING_DONE, "exit code -1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(row.log.c_str());
    {
      RunStateScope state(RunStateScope::BEFORE_STARTUP);
      EXPECT_EQ(EXIT_FAILED, runUninstall(GetModuleHandleA(NULL), row.tail.c_str()));
      EXPECT_EQ(0, actionLogOpen()) << "the log is closed at the end";
    }
    EXPECT_EQ(row.lines, linesOf(readText(row.log)));
    DeleteFileA(row.log.c_str());
  }
}

// A start that cannot have the memory for the program's paths ends at once with -1, and
// the log, which needs none of them, says why.
TEST(RunLog, AStartWithoutMemorySaysWhy) {
  TempFolder folder;
  const std::string log = folder.file("start.log");
  {
    RunStateScope state(RunStateScope::BEFORE_STARTUP);
    HeapFailureScope failing(0, 2);  // the first path buffer, and the request repeated
    EXPECT_EQ(EXIT_FAILED, runUninstall(GetModuleHandleA(NULL), ("/X /L=" + log).c_str()));
  }
  const std::vector<std::string> lines = linesOf(readText(log));
  ASSERT_LE(3u, lines.size()) << readText(log);
  EXPECT_EQ((std::vector<std::string>{
                "stopped: not enough memory to start",
                "summary: 0 removed, 0 not there, 0 kept, 0 skipped, 0 failed, 0 scheduled",
                "exit code -1"}),
            std::vector<std::string>(lines.end() - 3, lines.end()));
}

// The program has no C runtime start-up code: its entry point takes the options from
// the tail of GetCommandLineA, which must be what WinMain used to receive.
TEST(CommandTail, SkipsTheProgramNameAndTheBlanksBehindIt) {
  struct Row {
    const char* note;
    const char* line;
    const char* tail;
  };
  const Row rows[] = {
      {"empty line", "", ""},
      {"name only", "uninstall.exe", ""},
      {"name and option", "uninstall.exe /X", "/X"},
      {"quoted name with blanks", "\"C:\\Program Files\\App\\uninstall.exe\" /Q", "/Q"},
      {"text right behind the closing quote is still the name", "\"C:\\A B\\u.exe\"/X", ""},
      {"quotes in the middle of the name", "C:\\\"A B\"\\u.exe -x", "-x"},
      {"unclosed quote takes the whole line", "\"C:\\A B\\u.exe /X", ""},
      {"several blanks and a tab before the tail", "u.exe  \t /Q /X", "/Q /X"},
      {"blanks at the end only", "u.exe   ", ""},
      {"the tail keeps its own blanks and words", "u.exe word /Q ", "word /Q "},
      {"letters outside ASCII belong to the name", "C:\\Pr\xfc\xe9\\u.exe /X", "/X"},
      {"a control character ends the name", "u.exe\x01/X", "/X"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_STREQ(row.tail, commandTail(row.line));
  }
}

TEST(HiddenWindow, CentredAndNeverOffTheScreen) {
  struct Row {
    const char* note;
    int width, height;
    LONG x, y;
  };
  const Row rows[] = {
      {"1024 x 768", 1024, 768, 352, 284},
      {"smaller than the window on both axes", 300, 150, 0, 0},
      {"one pixel narrower: truncates to 0", 319, 768, 0, 284},
      {"odd difference truncates", 1025, 769, 352, 284},
      {"exactly the window's size", 320, 200, 0, 0},
      {"no screen at all", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    POINT origin = hiddenWindowOrigin(row.width, row.height);
    EXPECT_EQ(row.x, origin.x);
    EXPECT_EQ(row.y, origin.y);
  }
}

std::string moduleFolder(HMODULE module) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  std::string text = path;
  return text.substr(0, text.rfind('\\') + 1);
}

TEST(Startup, DetectsTheNtPlatform) {
  RunStateScope state(RunStateScope::BEFORE_STARTUP);
  detectPlatform();
  // Wine presents itself as NT 6 or later.
  EXPECT_EQ(1, runState.isNt);
  EXPECT_EQ(1, runState.isVistaOrLater);
}

TEST(Startup, InitializeFindsTheFolderAndTheSystemThemeLibrary) {
  RunStateScope state(RunStateScope::BEFORE_STARTUP);
  ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
  ASSERT_NE(nullptr, runState.exePath);
  ASSERT_NE(nullptr, runState.workPath);
  EXPECT_EQ(moduleFolder(NULL), runState.exeFolder) << "the folder with one backslash";

  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_NE(nullptr, runState.themeLibrary);
  EXPECT_EQ(lower(std::string(system) + "\\"), lower(moduleFolder(runState.themeLibrary)))
      << "loaded from the System folder";
  ASSERT_NE(nullptr, runState.setThemeAppPropertiesProc);

  // Window frames keep visual styles, controls lose them.
  typedef DWORD(WINAPI * GetThemeAppPropertiesProc)();
  GetThemeAppPropertiesProc getProperties = reinterpret_cast<GetThemeAppPropertiesProc>(
      reinterpret_cast<void*>(GetProcAddress(runState.themeLibrary, "GetThemeAppProperties")));
  ASSERT_NE(nullptr, getProperties);
  restrictVisualStyles();
  EXPECT_EQ(1u, getProperties());
  runState.setThemeAppPropertiesProc(7);  // STAP_ALLOW_NONCLIENT | CONTROLS | WEBCONTENT

  shutdown();
  EXPECT_EQ(nullptr, runState.exePath);
  EXPECT_EQ(nullptr, runState.workPath);
  EXPECT_EQ(nullptr, runState.exeFolder);
  EXPECT_EQ(nullptr, runState.themeLibrary);
  EXPECT_EQ(nullptr, runState.setThemeAppPropertiesProc);
  shutdown();  // a second shutdown finds nothing left to release
}

TEST(Startup, WithoutPathBuffersTheRunEndsWithFailure) {
  RunStateScope state(RunStateScope::BEFORE_STARTUP);
  // One full start-up first, so that what the platform keeps for good is not counted.
  ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
  shutdown();
  resetRunState();
  size_t before = busyHeapBlocks();
  {
    HeapFailureScope failing(1);  // the first buffer is had, the retry of the second fails
    EXPECT_EQ(EXIT_FAILED, runUninstall(GetModuleHandleA(NULL), "/X"));
  }
  EXPECT_EQ(before, busyHeapBlocks()) << "what was had is given back";
  EXPECT_EQ(nullptr, runState.exePath);
}

// A run of runLoadedData over a small loaded stream, from a fresh start-up.
class LoadedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
    uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                   .messages(MessageTexts().set(MSG_TITLE, "Run Test"))
                                   .files({{".", "a.txt", 0}})
                                   .end()
                                   .bytes();
    ASSERT_EQ(LOAD_OK, loadStream(folder_, stream));
    runState.quiet = 1;
    runState.noExternal = 1;
  }
  void TearDown() override { UnregisterClassA(HIDDEN_WINDOW_CLASS, GetModuleHandleA(NULL)); }
  TempFolder folder_;
  // Released before the folder goes.
  RunStateScope state_{RunStateScope::BEFORE_STARTUP};
};

TEST_F(LoadedRunTest, QuietRunClosesItsWindowDrainsTheQueueAndReleasesAll) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  // A message waiting in the queue is taken by the closing loop, not left behind.
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0));
  EXPECT_EQ(EXIT_DONE, runLoadedData());
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) << "queue drained to the quit";
  EXPECT_EQ(nullptr, runState.hiddenWindow);
  // Other test programs on the same display have hidden windows of their own.
  EXPECT_EQ(nullptr, findProcessWindow(GetCurrentProcessId(), HIDDEN_WINDOW_CLASS, 0, false))
      << "the window is destroyed";
  EXPECT_EQ(nullptr, runState.messageTable);
  EXPECT_EQ(nullptr, runState.fileEntries);
  EXPECT_EQ(nullptr, runState.exePath) << "shutdown ran";
}

LRESULT CALLBACK foreignProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// The class name is taken by another window class of this process: registering fails.
TEST_F(LoadedRunTest, WithoutItsWindowClassTheRunReportsFailure) {
  WNDCLASSA taken = {};
  taken.lpfnWndProc = foreignProc;
  taken.hInstance = GetModuleHandleA(NULL);
  taken.lpszClassName = HIDDEN_WINDOW_CLASS;
  ASSERT_NE(0, RegisterClassA(&taken));
  EXPECT_EQ(EXIT_FAILED, runLoadedData());
  EXPECT_EQ(nullptr, runState.messageTable) << "data released";
  EXPECT_EQ(nullptr, runState.exePath) << "shutdown ran";
}

int refusedCreations = 0;

// Refuses the creation of the hidden window, as a platform out of window resources would.
LRESULT CALLBACK refuseHiddenWindow(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    CBT_CREATEWNDA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
    const char* name = create->lpcs->lpszClass;
    if (!IS_INTRESOURCE(name) && strcmp(name, HIDDEN_WINDOW_CLASS) == 0) {
      ++refusedCreations;
      return 1;
    }
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}

TEST_F(LoadedRunTest, WithoutItsHiddenWindowTheRunReportsFailure) {
  if (!haveDisplay()) GTEST_SKIP() << "windows need an X display";
  refusedCreations = 0;
  HHOOK hook = SetWindowsHookExA(WH_CBT, refuseHiddenWindow, NULL, GetCurrentThreadId());
  ASSERT_NE(nullptr, hook);
  int exitCode = runLoadedData();
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(1, refusedCreations) << "the creation was attempted and refused";
  EXPECT_EQ(EXIT_FAILED, exitCode);
  EXPECT_EQ(nullptr, runState.hiddenWindow);
  EXPECT_EQ(nullptr, runState.messageTable) << "data released";
}

int boxesCreated = 0;

// Lets the first dialog of the thread open (the confirmation) and refuses every later one,
// as a platform out of window resources would.
LRESULT CALLBACK refuseLaterBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    CBT_CREATEWNDA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
    const char* name = create->lpcs->lpszClass;
    // The dialog class is the atom 32770, or its name.
    bool dialog = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) == 32770
                                       : strcmp(name, "#32770") == 0;
    if (dialog && ++boxesCreated > 1) return 1;
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}

// The files-in-use notice that cannot be shown cannot be answered: the run ends as on
// Cancel instead of testing the file again for ever.
TEST_F(LoadedRunTest, InUseNoticeThatCannotBeShownEndsTheRunLikeCancel) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string held = folder_.file("held.dll");
  std::string listed = folder_.file("listed.txt");
  ASSERT_TRUE(writeWholeFile(held, {'x'}));
  ASSERT_TRUE(writeWholeFile(listed, {'x'}));
  freeUninstallData();
  const MessageTexts texts = MessageTexts()
                                 .set(MSG_TITLE, "Run Test")
                                 .set(MSG_CONFIRM, "Remove it?")
                                 .set(MSG_FILES_IN_USE, "In use.");
  ASSERT_EQ(LOAD_OK, loadStream(folder_, uninstpack::StreamBuilder()
                                             .messages(texts)
                                             .files({{folder_.path(), "listed.txt", 0},
                                                     {folder_.path(), "held.dll", FE_CHECK_IN_USE}})
                                             .end()
                                             .bytes()));
  runState.quiet = 0;
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  boxesCreated = 0;
  HHOOK hook = SetWindowsHookExA(WH_CBT, refuseLaterBoxes, NULL, GetCurrentThreadId());
  ASSERT_NE(nullptr, hook);
  BoxWatcher watcher(GetCurrentProcessId(), IDOK);
  int exitCode = runLoadedData();
  watcher.stop();
  UnhookWindowsHookEx(hook);
  CloseHandle(holder);
  EXPECT_EQ(EXIT_DONE, exitCode);
  EXPECT_EQ(2, boxesCreated) << "the confirmation, then the notice that was refused";
  ASSERT_EQ(1u, watcher.boxes().size());
  EXPECT_EQ("Remove it?", watcher.boxes()[0].text);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(listed.c_str())) << "nothing removed";
}

// The batch folders of self-deletion in the temporary folder.
std::vector<std::string> batchFoldersNow() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return batchFilesIn(temp);
}

// A document type of the test's own for the length of a scope: opening a "<x>.dvxdry"
// file runs `command`. Its keys go again afterwards.
class TestDocumentType {
 public:
  explicit TestDocumentType(const std::string& command) {
    setDefault(".dvxdry", TYPE);
    setDefault(std::string(TYPE) + "\\shell\\open\\command", command);
  }
  ~TestDocumentType() {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ".dvxdry");
    RegDeleteTreeA(HKEY_CLASSES_ROOT, TYPE);
  }
  TestDocumentType(const TestDocumentType&) = delete;
  TestDocumentType& operator=(const TestDocumentType&) = delete;

 private:
  static constexpr const char* TYPE = "DravelixDryRunDocument";
  static void setDefault(const std::string& key, const std::string& value) {
    HKEY opened;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &opened,
                        NULL) != ERROR_SUCCESS)
      return;
    RegSetValueExA(opened, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(opened);
  }
};

// A dry run of a product with a pre-uninstall program and a finishing page: nothing is
// started, nothing opened, the program does not delete itself, and the log says what
// would have been started and opened.
TEST_F(LoadedRunTest, DryRunStartsNothingAndDeletesNothingOfItself) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  char system[MAX_PATH] = {};
  ASSERT_NE(0u, GetSystemDirectoryA(system, MAX_PATH));
  const std::string cmd = std::string(system) + "\\cmd.exe";
  const std::string started = folder_.file("started.txt");
  const std::string opened = folder_.file("opened.txt");
  const std::string page = folder_.file("done.dvxdry");
  const std::string log = folder_.file("dry.log");
  ASSERT_TRUE(writeWholeFile(page, {'<', 'p', '>'}));
  // Each leaves a file behind when it runs.
  TestDocumentType type("\"" + cmd + "\" /c echo opened> \"" + opened + "\"");
  const std::string arguments = "/c echo started> \"" + started + "\"";
  const std::vector<uint8_t> stream =
      uninstpack::StreamBuilder()
          .messages(MessageTexts().set(MSG_TITLE, "Dry"))
          .settings({ST_WAIT_FOR_COMMAND, "\"#System#\\cmd.exe\" " + arguments, page})
          .end()
          .bytes();
  freeUninstallData();
  ASSERT_EQ(LOAD_OK, loadStream(folder_, stream));
  runState.noExternal = 0;
  runState.dryRun = 1;
  const std::vector<std::string> batchesBefore = batchFoldersNow();
  StartedProcesses processes;
  ASSERT_EQ(1, openActionLog(log.c_str()));
  EXPECT_EQ(EXIT_DONE, runLoadedData());
  EXPECT_EQ(0, actionLogOpen()) << "the run closes its log";
  std::string left;
  EXPECT_TRUE(processes.ended(20000, &left)) << "still running: " << left;
  EXPECT_FALSE(exists(started)) << "the pre-uninstall program ran";
  EXPECT_FALSE(exists(opened)) << "the page was opened";
  EXPECT_EQ(batchesBefore, batchFoldersNow()) << "self-deletion was prepared";
  std::vector<std::string> external;
  for (const std::string& line : linesOf(readText(log))) {
    if (line.rfind("stage ", 0) != 0) external.push_back(line);
  }
  // The self-deletion it would start names the program's folder, here the test's own, which
  // holds the test alone; the folder above it holds the other tests too.
  char self[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameA(NULL, self, MAX_PATH));
  const std::string programFolder = std::string(self).substr(0, std::string(self).rfind('\\'));
  const std::vector<std::string> expected = {
      "would start \"" + cmd + "\" " + arguments,
      "would open page " + page,
      "would start self-deletion",
      "would remove if empty folder " + programFolder + " (self-deletion)",
      "summary: 1 removed, 0 not there, 0 kept, 0 skipped, 0 failed, 0 scheduled",
      "exit code 0",
  };
  EXPECT_EQ(expected, external);

  // The same command and page in a run that is not dry do start: the test above can fail.
  ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
  ASSERT_EQ(LOAD_OK, loadStream(folder_, stream));
  runState.dryRun = 0;
  runPreUninstallCommand();
  EXPECT_TRUE(exists(started)) << "the command did not run";
  openFinishingPage(page.c_str(), ".dvxdry");
  EXPECT_TRUE(waitFor([&] { return exists(opened); }, 20000)) << "the page did not open";
}

// A run that left something to the next restart ends with 3010, and its completion box
// says so after the completion text: with the data's restart text, or the program's own.
TEST_F(LoadedRunTest, ARestartPendingEndsWith3010AndSaysSoAfterTheCompletionText) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  const std::string builtIn =
      "Some files were in use. They will be removed when the computer restarts.";
  std::vector<std::string> withoutRestartText = MessageTexts()
                                                    .set(MSG_TITLE, "Run Test")
                                                    .set(MSG_CONFIRM, "Remove it?")
                                                    .set(MSG_FINISHED, "All gone.");
  withoutRestartText.resize(MSG_RESTART_COMPLETES);  // a table that ends before it
  struct Row {
    const char* note;
    std::vector<std::string> texts;
    int quiet;
    int restartPending;
    const char* finished;  // the completion box's text; null: no box
    int exitCode;
  };
  const std::string both = "All gone.\r\n\r\nAt restart.";
  const std::string withDefault = "All gone.\r\n\r\n" + builtIn;
  const Row rows[] = {
      {"the data's restart text",
       MessageTexts()
           .set(MSG_TITLE, "Run Test")
           .set(MSG_CONFIRM, "Remove it?")
           .set(MSG_FINISHED, "All gone.")
           .set(MSG_RESTART_COMPLETES, "At restart."),
       0, 1, both.c_str(), EXIT_RESTART_NEEDED},
      {"a table without it: the built-in text", withoutRestartText, 0, 1, withDefault.c_str(),
       EXIT_RESTART_NEEDED},
      {"an empty completion text: the restart text alone",
       MessageTexts()
           .set(MSG_TITLE, "Run Test")
           .set(MSG_CONFIRM, "Remove it?")
           .set(MSG_RESTART_COMPLETES, "At restart."),
       0, 1, "At restart.", EXIT_RESTART_NEEDED},
      {"nothing pending: the completion text alone",
       MessageTexts()
           .set(MSG_TITLE, "Run Test")
           .set(MSG_CONFIRM, "Remove it?")
           .set(MSG_FINISHED, "All gone.")
           .set(MSG_RESTART_COMPLETES, "At restart."),
       0, 0, "All gone.", EXIT_DONE},
      {"quiet: no box, the same exit code", withoutRestartText, 1, 1, nullptr, EXIT_RESTART_NEEDED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    freeUninstallData();
    ASSERT_EQ(LOAD_OK,
              loadStream(folder_, uninstpack::StreamBuilder().messages(row.texts).end().bytes()));
    runState.quiet = row.quiet;
    runState.restartPending = row.restartPending;
    BoxWatcher watcher(GetCurrentProcessId(), IDOK);
    const int exitCode = runLoadedData();
    watcher.stop();
    EXPECT_EQ(row.exitCode, exitCode);
    std::vector<std::string> shown;
    for (const BoxWatcher::Box& box : watcher.boxes()) shown.push_back(box.text);
    std::vector<std::string> expected;
    if (row.finished) expected = {"Remove it?", row.finished};
    EXPECT_EQ(expected, shown);
    UnregisterClassA(HIDDEN_WINDOW_CLASS, GetModuleHandleA(NULL));
    ASSERT_EQ(1, initialize(GetModuleHandleA(NULL)));
  }
}

}  // namespace
