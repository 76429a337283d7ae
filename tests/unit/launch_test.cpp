// The pre-uninstall program and the finishing page, started for real: a recorder program
// stands in for them and writes down its command line, its current folder and whether it
// ran to its end.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/loader.h"
#include "data/records.h"
#include "external/external.h"
#include "external/external_seams.h"
#include "base/action_log.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "support.h"
#include "uninstpack.h"

namespace {

const std::string RECORDER = std::string("Z:") + RECORDER_PROGRAM;

// What the record says of the last start of the recorder: whether there was one, and what
// it wrote down.
struct Record {
  bool present = false;
  std::string line;
  std::string folder;
  bool ended = false;
};

Record readRecord(const std::string& path) {
  std::vector<RecorderStart> starts = readRecorderStarts(path);
  if (starts.empty()) return Record();
  return {true, starts.back().line, starts.back().folder, starts.back().ended};
}

// Waits at most limitMs for the recorder to have ended.
Record awaitRecord(const std::string& path, DWORD limitMs = 20000) {
  Record record;
  waitFor([&] { return (record = readRecord(path)).ended; }, limitMs);
  return record;
}

// Waits until every process that the test started since `started` began has ended, so
// that a recorder started late has written its record too; then what the record says.
Record recordOnceEnded(const std::string& path, const StartedProcesses& started) {
  std::string left;
  EXPECT_TRUE(started.ended(20000, &left)) << "still running: " << left;
  return readRecord(path);
}

// A copy of the recorder at `path`, its folders made.
bool placeRecorder(const std::string& path) {
  return makeFolders(path.substr(0, path.rfind('\\'))) &&
         CopyFileA(RECORDER.c_str(), path.c_str(), FALSE);
}

// The recorder's environment for the length of a scope: where it records, how long it
// sleeps, which exit code it gives.
class RecorderSettings {
 public:
  explicit RecorderSettings(const std::string& record) {
    SetEnvironmentVariableA("DRAVELIX_RECORD", record.c_str());
  }
  ~RecorderSettings() {
    SetEnvironmentVariableA("DRAVELIX_RECORD", NULL);
    SetEnvironmentVariableA("DRAVELIX_RECORD_SLEEP", NULL);
    SetEnvironmentVariableA("DRAVELIX_RECORD_EXIT", NULL);
  }
  void sleep(int ms) {
    SetEnvironmentVariableA("DRAVELIX_RECORD_SLEEP", std::to_string(ms).c_str());
  }
  void exitCode(int code) {
    SetEnvironmentVariableA("DRAVELIX_RECORD_EXIT", std::to_string(code).c_str());
  }
};

// The log's lines of the program start, read back from a real log file.
class LaunchLog {
 public:
  explicit LaunchLog(const std::string& path) : path_(path) {
    opened_ = openActionLog(path.c_str());
  }
  ~LaunchLog() { closeActionLog(); }
  LaunchLog(const LaunchLog&) = delete;
  LaunchLog& operator=(const LaunchLog&) = delete;
  bool opened() const { return opened_ == 1; }
  std::vector<std::string> lines() {
    closeActionLog();
    return linesOf(readText(path_));
  }

 private:
  std::string path_;
  int opened_ = 0;
};

class PreUninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = folder_.file("install");
    ASSERT_TRUE(makeFolders(install_));
    copyText(runState.exeFolder, PATH_BUFFER_SIZE, (install_ + "\\").c_str());
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.path().c_str()));
  }

  // Loads settings with the command and the flags, as the program's data would give them.
  void loadCommand(const std::string& command, uint32_t flags) {
    freeUninstallData();
    ASSERT_EQ(LOAD_OK,
              loadStream(folder_,
                         uninstpack::StreamBuilder().settings({flags, command, ""}).end().bytes()));
  }

  // The temporary folder's macro followed by the path of `path` below it.
  std::string throughTempMacro(const std::string& path) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return "#TempDir#\\" + path.substr(strlen(temp));
  }

  // Runs the loaded command with a log of its own, waits until whatever it started has
  // ended, and gives the log's lines.
  std::vector<std::string> runLogged() {
    LaunchLog log(folder_.file("launch.log"));
    EXPECT_TRUE(log.opened());
    StartedProcesses started;
    runPreUninstallCommand();
    std::string left;
    EXPECT_TRUE(started.ended(20000, &left)) << "still running: " << left;
    return log.lines();
  }

  CurrentFolderScope currentFolder_;
  TempFolder folder_;
  RunStateScope state_;
  std::string install_;
  std::string record_ = folder_.file("record.txt");
  RecorderSettings recorder_{record_};
};

TEST_F(PreUninstallTest, FormsTheProgramAndStartsItInItsOwnFolder) {
  std::string macroFolder = folder_.file("macro");
  ASSERT_TRUE(placeRecorder(install_ + "\\pre.exe"));
  ASSERT_TRUE(placeRecorder(install_ + "\\#pre.exe"));
  ASSERT_TRUE(placeRecorder(install_ + "\\#MyDocuments#\\pre.exe"));
  ASSERT_TRUE(placeRecorder(install_ + "\\with blank\\pre run.exe"));
  ASSERT_TRUE(placeRecorder(macroFolder + "\\pre.exe"));
  std::string viaMacro = throughTempMacro(macroFolder + "\\pre.exe");
  struct Row {
    const char* note;
    std::string command;
    std::string line;    // as the started program sees its command line; "": none starts
    std::string folder;  // its current folder
  };
  const Row rows[] = {
      {"relative", "pre.exe", "\"" + install_ + "\\pre.exe\"", install_},
      {"relative without quotes: the whole text is the program", "pre.exe /a", "", ""},
      {"relative in quotes, with arguments", "\"pre.exe\"  /a  b",
       "\"" + install_ + "\\pre.exe\" /a  b", install_},
      {"leading macro", viaMacro, "\"" + macroFolder + "\\pre.exe\"", macroFolder},
      {"macro in other letter case inside a leading quote, blanks, arguments",
       "\"  " + upper(viaMacro.substr(0, 9)) + viaMacro.substr(9) + "  \"   -x \"y z\"",
       "\"" + macroFolder + "\\pre.exe\" -x \"y z\"", macroFolder},
      {"quoted macro program with nothing after it", "\"" + viaMacro + "\"",
       "\"" + macroFolder + "\\pre.exe\"", macroFolder},
      {"quoted relative program with nothing after it", "\"pre.exe\"",
       "\"" + install_ + "\\pre.exe\"", install_},
      {"quoted macro program with only blanks after it: no arguments, no blank",
       "\"" + viaMacro + "\"   ", "\"" + macroFolder + "\\pre.exe\"", macroFolder},
      {"a quote that is not closed: the whole text is the program", "\"pre.exe", "", ""},
      {"a relative command too long for the path buffer is not started, not cut",
       "pre.exe" + std::string(300, ' '), "", ""},
      {"'#' without a closing '#' is taken relative", "#pre.exe", "\"" + install_ + "\\#pre.exe\"",
       install_},
      {"a macro that stays as written is taken relative", "#MyDocuments#\\pre.exe",
       "\"" + install_ + "\\#MyDocuments#\\pre.exe\"", install_ + "\\#MyDocuments#"},
      {"blanks in the program path", "with blank\\pre run.exe",
       "\"" + install_ + "\\with blank\\pre run.exe\"", install_ + "\\with blank"},
  };
  // The documents folder cannot be located, so its macro stays as written.
  RefusedSpecialFolders refused(1ull << CSIDL_PERSONAL);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(record_.c_str());
    loadCommand(row.command, ST_WAIT_FOR_COMMAND);
    runPreUninstallCommand();
    Record record = readRecord(record_);
    EXPECT_EQ(folder_.path(), currentFolder()) << "the current folder is put back";
    if (row.line.empty()) {
      EXPECT_FALSE(record.present) << "no program of that name";
      continue;
    }
    ASSERT_TRUE(record.present) << "the program was not started";
    EXPECT_EQ(row.line, record.line);
    EXPECT_EQ(lower(row.folder), lower(record.folder));
    EXPECT_TRUE(record.ended) << "waited for";
  }
}

TEST_F(PreUninstallTest, WaitsOnlyWhenAskedAndServesMessagesMeanwhile) {
  ASSERT_TRUE(placeRecorder(install_ + "\\pre.exe"));
  struct Row {
    const char* note;
    uint32_t flags;
    int sleepMs;
    int exitCode;
  };
  const Row rows[] = {
      {"waits for a program that takes a while", ST_WAIT_FOR_COMMAND, 1500, 0},
      {"waits for a program that ends with 259 itself", ST_WAIT_FOR_COMMAND, 1500, 259},
      {"does not wait without the flag", 0, 5000, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(record_.c_str());
    recorder_.sleep(row.sleepMs);
    recorder_.exitCode(row.exitCode);
    loadCommand("pre.exe", row.flags);
    // The call runs on a thread of its own, with a limit: a wait that took 259 for "still
    // running" would never end. A message posted to that thread before the call is still
    // queued afterwards unless the wait served the thread's messages.
    std::packaged_task<bool()> task([] {
      PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
      runPreUninstallCommand();
      MSG message;
      return PeekMessageA(&message, NULL, WM_APP, WM_APP, PM_REMOVE) != 0;
    });
    std::future<bool> call = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(30)))
        << "the wait did not end";
    bool stillQueued = call.get();
    Record record = readRecord(record_);
    if (row.flags & ST_WAIT_FOR_COMMAND) {
      EXPECT_TRUE(record.ended) << "returned before the program ended";
      EXPECT_FALSE(stillQueued) << "the wait serves pending messages";
    } else {
      EXPECT_FALSE(record.ended) << "waited for the program";
      EXPECT_TRUE(stillQueued);
      EXPECT_TRUE(awaitRecord(record_).ended) << "it was started all the same";
    }
  }
}

TEST_F(PreUninstallTest, LogsHowTheProgramStartedAndEnded) {
  ASSERT_TRUE(placeRecorder(install_ + "\\pre.exe"));
  const std::string program = "\"" + install_ + "\\pre.exe\"";
  struct Row {
    const char* note;
    std::string command;
    uint32_t flags;
    int exitCode;
    int noExternal;
    std::vector<std::string> lines;
  };
  const std::string tooLong = "pre.exe" + std::string(300, 'x');
  const Row rows[] = {
      {"waited for, with its exit code",
       "\"pre.exe\" /a",
       ST_WAIT_FOR_COMMAND,
       7,
       0,
       {"started " + program + " /a: ended with 7"}},
      {"an exit code above 2^31 is written without a sign",
       "pre.exe",
       ST_WAIT_FOR_COMMAND,
       static_cast<int>(0xC0000005u),
       0,
       {"started " + program + ": ended with 3221225477"}},
      {"not waited for", "pre.exe", 0, 0, 0, {"started " + program + ": not waited for"}},
      {"a program that is not there",
       "\"missing.exe\" /a",
       ST_WAIT_FOR_COMMAND,
       0,
       0,
       {"not started \"" + install_ + "\\missing.exe\" /a (error 2)"}},
      {"a command too long to form: as the data has it",
       tooLong,
       ST_WAIT_FOR_COMMAND,
       0,
       0,
       {"not started " + tooLong + " (error 206)"}},
      {"/X: nothing started, nothing logged", "pre.exe", ST_WAIT_FOR_COMMAND, 0, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(record_.c_str());
    recorder_.exitCode(row.exitCode);
    loadCommand(row.command, row.flags);
    runState.noExternal = row.noExternal;
    EXPECT_EQ(row.lines, runLogged());
  }
}

// A token that names no macro expands to nothing: "#InstalDir#\bin\cleanup.exe" would
// start "\bin\cleanup.exe" in the root of the current drive, where any user may put a
// program. Such a command starts nothing. "##" before a full path or a bare program name,
// which the platform's search finds, stays as it was.
TEST_F(PreUninstallTest, AnUnknownMacroStartsNothing) {
  const std::string atRoot = "dravelix-cmd-" + std::to_string(GetCurrentProcessId());
  const std::string rootProgram = folder_.path().substr(0, 2) + "\\" + atRoot + "\\cleanup.exe";
  ASSERT_TRUE(placeRecorder(rootProgram));
  ASSERT_TRUE(placeRecorder(folder_.file("pre.exe")));  // the current folder: the search finds it
  ASSERT_TRUE(placeRecorder(folder_.file("bin\\pre.exe")));
  const std::string misspelt = "\"#InstalDir#\\" + atRoot + "\\cleanup.exe\" /all";
  const std::string inside = "\"" + throughTempMacro(folder_.file("#Tool#.exe")) + "\"";
  struct Row {
    const char* note;
    std::string command;
    int dryRun;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"a misspelt leading macro",
       misspelt,
       0,
       {"skipped command " + misspelt + " (unknown macro #InstalDir#)"}},
      {"the same in a dry run",
       misspelt,
       1,
       {"would skip command " + misspelt + " (unknown macro #InstalDir#)"}},
      {"an unknown token further in",
       inside,
       0,
       {"skipped command " + inside + " (unknown macro #Tool#)"}},
      {"\"##\" before a relative path",
       "\"##bin\\pre.exe\"",
       0,
       {"skipped command \"##bin\\pre.exe\" (unknown macro ##)"}},
      {"\"##\" before a bare name: the platform's search",
       "\"##pre.exe\" /x",
       0,
       {"started \"pre.exe\" /x: ended with 0"}},
      {"\"##\" before a full path",
       "\"##" + rootProgram + "\"",
       0,
       {"started \"" + rootProgram + "\": ended with 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(record_.c_str());
    loadCommand(row.command, ST_WAIT_FOR_COMMAND);
    runState.dryRun = row.dryRun;
    EXPECT_EQ(row.lines, runLogged());
    EXPECT_EQ(row.lines[0].rfind("started", 0) == 0, readRecord(record_).present);
  }
  DeleteFileA(rootProgram.c_str());
  RemoveDirectoryA(rootProgram.substr(0, rootProgram.rfind('\\')).c_str());
}

TEST_F(PreUninstallTest, NoExternalStartsNothing) {
  ASSERT_TRUE(placeRecorder(install_ + "\\pre.exe"));
  loadCommand("pre.exe", ST_WAIT_FOR_COMMAND);
  runState.noExternal = 1;
  StartedProcesses started;
  runPreUninstallCommand();
  EXPECT_FALSE(recordOnceEnded(record_, started).present);
}

// The ".htm" file type of the platform, turned for the length of a scope to a type of the
// test's own, whose open command is `command` ("" for none). The type's key goes again
// afterwards and ".htm" names its own type again.
class TestPageType {
 public:
  explicit TestPageType(const std::string& command) {
    HKEY key;
    extensionExisted_ =
        RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (extensionExisted_) RegCloseKey(key);
    extension_->set(TYPE);
    std::string path = std::string(TYPE) + "\\shell\\open\\command";
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
      return;
    if (!command.empty()) {
      RegSetValueExA(key, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>(command.size() + 1));
    }
    RegCloseKey(key);
  }
  ~TestPageType() {
    RegDeleteTreeA(HKEY_CLASSES_ROOT, TYPE);
    extension_.reset();
    if (!extensionExisted_) RegDeleteKeyA(HKEY_CLASSES_ROOT, ".htm");
  }

 private:
  static constexpr const char* TYPE = "DravelixTestPage";
  bool extensionExisted_ = false;
  std::unique_ptr<RegistryValueScope> extension_{
      new RegistryValueScope(HKEY_CLASSES_ROOT, ".htm", "")};
};

class FinishingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(placeRecorder(recorder_));
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.path().c_str()));
  }

  CurrentFolderScope currentFolder_;
  TempFolder folder_;
  std::string recorder_ = folder_.file("bin\\recorder.exe");
  std::string record_ = folder_.file("record.txt");
  RecorderSettings settings_{record_};
};

TEST(FinishingPage, WorkingFolderIsTheDocumentsFolderAndNoneForWebAddresses) {
  struct Row {
    const char* note;
    std::string document;
    bool opens;
    const char* folder;  // null: none
  };
  const Row rows[] = {
      {"document path", "C:\\pages\\done.htm", true, "C:\\pages"},
      {"document in a drive root", "C:\\done.htm", true, "C:"},
      {"no backslash", "done.htm", true, nullptr},
      {"http", "http://dravelix.invalid/a\\b", true, nullptr},
      {"HTTPS in capitals", "HTTPS://dravelix.invalid/a\\b", true, nullptr},
      {"Https mixed", "Https://dravelix.invalid\\b", true, nullptr},
      {"other scheme is a path", "ftp://dravelix.invalid/a\\b", true, "ftp://dravelix.invalid/a"},
      {"almost http", "http:/dravelix.invalid\\b", true, "http:/dravelix.invalid"},
      {"longest document that fits", "C:\\" + std::string(516, 'a'), true, "C:"},
      {"a document that does not fit is not opened", "C:\\" + std::string(517, 'a'), false,
       nullptr},
      {"a long web address needs no copy", "https://dravelix.invalid/" + std::string(600, 'a'),
       true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    char area[520];
    const char* folder = "unset";
    EXPECT_EQ(row.opens ? 1 : 0, findPageFolder(row.document.c_str(), area, &folder));
    if (!row.folder) {
      EXPECT_EQ(nullptr, folder);
    } else {
      ASSERT_NE(nullptr, folder);
      EXPECT_STREQ(row.folder, folder);
    }
  }
}

TEST_F(FinishingPageTest, DocumentOpensInItsOwnFolder) {
  std::string pages = folder_.file("pages");
  std::string document = pages + "\\done.htm";
  ASSERT_TRUE(makeFolders(pages));
  ASSERT_TRUE(writeWholeFile(document, {'<', 'p', '>'}));
  TestPageType type("\"" + recorder_ + "\" \"%1\"");
  openFinishingPage(document.c_str(), ".htm");
  Record record = awaitRecord(record_);
  ASSERT_TRUE(record.present) << "the page was not opened";
  EXPECT_EQ(lower(pages), lower(record.folder));
  EXPECT_NE(std::string::npos, lower(record.line).find("done.htm")) << record.line;
}

TEST_F(FinishingPageTest, WebAddressGetsNoWorkingFolder) {
  // A backslash in the address would give a folder if it were taken for a path.
  const char* addresses[] = {"HTTPS://dravelix.invalid/a\\b", "http://dravelix.invalid/a\\b"};
  TestPageType type("\"" + recorder_ + "\" fallback");
  RegistryValueScope http(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", "");
  RegistryValueScope https(HKEY_CLASSES_ROOT, "https\\shell\\open\\command", "");
  ASSERT_TRUE(http.set("\"" + recorder_ + "\" \"%1\""));
  ASSERT_TRUE(https.set("\"" + recorder_ + "\" \"%1\""));
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    DeleteFileA(record_.c_str());
    openFinishingPage(address, ".htm");
    Record record = awaitRecord(record_);
    ASSERT_TRUE(record.present) << "the address was not opened";
    EXPECT_EQ(lower(folder_.path()), lower(record.folder)) << "the current folder, unchanged";
    EXPECT_EQ(std::string::npos, record.line.find("fallback")) << record.line;
  }
}

TEST_F(FinishingPageTest, LogsWhetherThePageOpened) {
  // A type the shell does not know: only the fallback can open it.
  const std::string document = folder_.file("done.dvxnone");
  ASSERT_TRUE(writeWholeFile(document, {'<', 'p', '>'}));
  const std::string log = folder_.file("page.log");
  struct Row {
    const char* note;
    std::string command;  // the type's open command; "": none
    std::string line;     // the log's one line, up to the error number when `error`
    bool error;
  };
  const Row rows[] = {
      {"opened by the type's command", "\"" + recorder_ + "\" \"%1\"", "opened page " + document,
       false},
      {"no way to open it", "", "not opened page " + document + " (error ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TestPageType type(row.command);
    ASSERT_EQ(1, openActionLog(log.c_str()));
    StartedProcesses started;
    openFinishingPage(document.c_str(), ".htm");
    std::string left;
    EXPECT_TRUE(started.ended(20000, &left)) << "still running: " << left;
    closeActionLog();
    const std::vector<std::string> lines = linesOf(readText(log));
    ASSERT_EQ(1u, lines.size());
    if (row.error) {
      EXPECT_EQ(row.line, lines[0].substr(0, row.line.size()));
      const std::string number = lines[0].substr(std::min(row.line.size(), lines[0].size()));
      EXPECT_GT(atoi(number.c_str()), 0) << "the platform's error, not 0: " << lines[0];
      EXPECT_EQ(')', lines[0].back());
    } else {
      EXPECT_EQ(row.line, lines[0]);
    }
  }
}

TEST_F(FinishingPageTest, FallbackStartsTheTypeOpenCommandWithTheDocumentInQuotes) {
  // A type the shell does not know: it cannot open the document itself.
  std::string document = folder_.file("my pages\\done.dvxnone");
  ASSERT_TRUE(makeFolders(folder_.file("my pages")));
  ASSERT_TRUE(writeWholeFile(document, {'<', 'p', '>'}));
  std::string program = "\"" + recorder_ + "\"";
  struct Row {
    const char* note;
    std::string command;
    std::string line;  // "": nothing starts
  };
  const Row rows[] = {
      {"quoted placeholder with more text after it", program + " \"%1\" --new-window",
       program + "  \"" + document + "\""},
      {"bare placeholder", program + " %1 --new-window", program + "  \"" + document + "\""},
      {"no placeholder", program + " --open", program + " --open \"" + document + "\""},
      {"no open command at all", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DeleteFileA(record_.c_str());
    TestPageType type(row.command);
    StartedProcesses started;
    openFinishingPage(document.c_str(), ".htm");
    if (row.line.empty()) {
      Record record = recordOnceEnded(record_, started);
      EXPECT_FALSE(record.present) << record.line;
      continue;
    }
    Record record = awaitRecord(record_);
    ASSERT_TRUE(record.present) << "the fallback started nothing";
    EXPECT_EQ(row.line, record.line);
  }
}

}  // namespace
