// The real program as a process under Wine: options, exit codes, the boxes it shows and
// answers it takes, and what its progress dialog shows, seen through a hook library set
// on its thread.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

MessageTexts texts(const std::string& title) {
  return MessageTexts()
      .set(MSG_TITLE, title)
      .set(MSG_CONFIRM, "Remove the sample product?")
      .set(MSG_FINISHED, "The sample product was removed.")
      .set(MSG_OUT_OF_MEMORY, "Out of memory reading %s.")
      .set(MSG_DATA_UNREADABLE, "The file %s is damaged.")
      .set(MSG_STAGE_FILES, "Removing files...")
      .set(MSG_STAGE_SHORTCUTS, "Removing shortcuts...")
      .set(MSG_STAGE_FOLDERS, "Removing folders...")
      .set(MSG_STAGE_REGISTRY, "Cleaning the registry...");
}

// A product of one file, `name` in the program's folder.
uninstpack::Bytes oneFileProduct(const std::string& title, const char* name) {
  return uninstpack::StreamBuilder().messages(texts(title)).files({{".", name, 0}}).end().bytes();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temporaryScope_->made()); }

  // A copy of the program with the stream appended, in the test's folder.
  std::string pack(const uninstpack::Bytes& stream, const std::string& name = "uninstall.exe") {
    return packProgram(stub_, stream, folder_.file(name));
  }

  // As runProgram, with the window spy recording into the test's folder.
  ProgramRun runWatched(const std::string& path, const std::string& tail, Decide decide) {
    return ::runWatched(path, tail, folder_.file("spy.log"), std::move(decide));
  }

  uninstpack::Bytes stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  TempFolder folder_;
  // The programs started here make their batch files in a temporary folder of the
  // test's own, where the test can look for them.
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_{new TemporaryFolderScope(temporary_)};
};

TEST_F(ProgramTest, QuietOptionsRunWithoutAnyBoxInEitherCase) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  struct Row {
    const char* tail;
    bool leavesProgram;
    const char* name = "uninstall";  // the program is started by its quoted path
  };
  // The last two start a program whose quoted name has blanks in it.
  const Row rows[] = {
      {"/X", true},
      {"-x", true},
      {"/x", true},
      {"-X /Q", true},
      {"/Q", false},
      {"-q", false},
      {"/q", false},
      {"-Q", false},
      {"/X", true, "un install"},
      {"-Q", false, "un install"},
  };
  uninstpack::Bytes stream = oneFileProduct("Quiet Run", "readme.txt");
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.tail);
    // A program of its own per run: a /Q run deletes its program once it has ended.
    std::string program = pack(stream, row.name + std::to_string(++number) + ".exe");
    ProgramRun run = runWatched(program, row.tail, always(IDOK));
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty()) << "a quiet run shows no box";
    for (const SpyEvent& event : run.events) EXPECT_NE("opened", event.event) << "nor any dialog";
    if (row.leavesProgram) {
      EXPECT_TRUE(exists(program)) << "/X never removes the program";
    }
  }
}

TEST_F(ProgramTest, RefusedConfirmationEndsTheRunWithSuccessAndKeepsEverything) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string program = pack(oneFileProduct("Refused Run", "readme.txt"));
  std::string listed = folder_.file("readme.txt");
  ASSERT_TRUE(writeWholeFile(listed, {'k', 'e', 'e', 'p'}));
  ProgramRun run = runWatched(program, "", always(IDCANCEL));
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size()) << "the confirmation, and nothing after a refusal";
  EXPECT_EQ("Refused Run", run.boxes[0].caption);
  EXPECT_EQ("Remove the sample product?", run.boxes[0].text);
  for (const SpyEvent& event : run.events)
    EXPECT_NE("text1000", event.event) << "no progress dialog after a refusal";
  EXPECT_TRUE(exists(listed)) << "a listed file stays";
  EXPECT_TRUE(exists(program));
}

TEST_F(ProgramTest, ConfirmedRunShowsProgressWithEachStageThenTheCompletionBox) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes and dialogs need an X display";
  std::string program = pack(oneFileProduct("Confirmed Run", "readme.txt"));
  ProgramRun run = runWatched(program, "", always(IDOK));
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size()) << "the confirmation and the completion box";
  EXPECT_EQ("Confirmed Run", run.boxes[0].caption);
  EXPECT_EQ("Remove the sample product?", run.boxes[0].text);
  EXPECT_EQ("Confirmed Run", run.boxes[1].caption);
  EXPECT_EQ("The sample product was removed.", run.boxes[1].text);

  // The progress dialog: the one whose status line (control 1000) was set.
  ProgressDialogTrace progress = traceProgressDialog(run.events);
  ASSERT_TRUE(progress.found) << "no progress dialog was seen";
  const std::vector<std::string> expected = {
      "opened ",
      "caption Confirmed Run",
      "text1000 Removing files...",
      "text1000 Removing shortcuts...",
      "text1000 Removing folders...",
      // The one file entry's folder: position 1 (file, install folder) of 2 units.
      "position 50",
      "text1000 Cleaning the registry...",
      "destroyed ",
  };
  EXPECT_EQ(expected, progress.events);
  EXPECT_TRUE(progress.goneBeforeLastOpened) << "the completion box opens after the dialog is gone";
}

TEST_F(ProgramTest, UnreadableDataIsReportedWithTheProgramPath) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  // The message table, then the stream ends before its closing record. The text's other
  // per-cent sequences are the data's, and come out as they stand.
  std::string program =
      pack(uninstpack::StreamBuilder()
               .messages(texts("Damaged Data")
                             .set(MSG_DATA_UNREADABLE, "The file %s is damaged (%d %x %n %%)."))
               .bytes());
  ProgramRun run = runProgram(program, "");
  EXPECT_EQ(FAILED_RUN, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("Damaged Data", run.boxes[0].caption);
  // The program names itself by the path the platform started it from.
  EXPECT_EQ("The file " + program + " is damaged (%d %x %n %).", run.boxes[0].text);
}

// Damaged data in a quiet, a silent or a dry run, where nobody may be there to answer: no
// box and no window, the run ends at once with -1, and its log says where the data is
// damaged, in the packing tool's words. An interactive run shows the box, and logs the same.
TEST_F(ProgramTest, DamagedDataInAnUnattendedRunShowsNothingAndTheLogSaysWhy) {
  if (!haveDisplay()) GTEST_SKIP() << "the interactive run's box needs an X display";
  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(texts("Damaged Data"))
                                 .files({{".", "readme.txt", 0}})
                                 .settings({0, "\"#System#\\cmd.exe\" /c exit 0", ""})
                                 .end()
                                 .bytes();
  stream.resize(stream.size() - 20);  // into the settings' body
  uninstpack::Bytes bytes;
  std::string error;
  ASSERT_TRUE(uninstpack::pack(stub_, stream, &bytes, &error)) << error;
  const std::string program = folder_.file("uninstall.exe");
  ASSERT_TRUE(writeWholeFile(program, bytes));
  const uninstpack::Decoded decoded = uninstpack::decodeProgram(bytes);
  ASSERT_EQ(0u, decoded.error.rfind("RT_SETTINGS at offset ", 0)) << decoded.error;
  const std::string reason = "data could not be read: stops at offset " +
                             std::to_string(decoded.errorOffset) + ": " +
                             decoded.error.substr(0, decoded.error.find(": ") + 2) +
                             "the body runs past the end of the file";
  const std::string listed = folder_.file("readme.txt");
  ASSERT_TRUE(writeWholeFile(listed, {'k'}));
  for (const char* option : {"/Q", "/X", "/N", ""}) {
    SCOPED_TRACE(option[0] ? option : "interactive");
    const std::string log = folder_.file("run.log");
    const std::string tail = std::string(option) + (option[0] ? " " : "") + "/L=\"" + log + "\"";
    RunningProgram running(program, tail, always(IDOK), folder_.file("spy.log"));
    const ProgramRun run = running.finish(20000);
    EXPECT_EQ(FAILED_RUN, run.exitCode);
    if (option[0]) {
      EXPECT_TRUE(run.boxes.empty()) << "the box: " << run.boxes[0].text;
      for (const SpyEvent& event : run.events) EXPECT_NE("opened", event.event) << "a window";
    } else {
      EXPECT_EQ(1u, run.boxes.size()) << "the interactive run's box";
    }
    const std::string text = readText(log);
    EXPECT_NE(std::string::npos,
              text.find(reason + "\r\n"
                                 "summary: 0 removed, 0 not there, 0 kept, 0 skipped, 0 failed, 0 "
                                 "scheduled\r\n"
                                 "exit code -1\r\n"))
        << text;
    EXPECT_TRUE(exists(listed));
    DeleteFileA(log.c_str());
  }
}

TEST_F(ProgramTest, UnchangedStubShowsAnEmptyBoxAndFails) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string program = folder_.file("stub.exe");
  ASSERT_TRUE(writeWholeFile(program, stub_));
  ProgramRun run = runProgram(program, "");
  EXPECT_EQ(FAILED_RUN, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size()) << "the data-unreadable box, without any text to show";
  EXPECT_EQ("", run.boxes[0].caption);
  EXPECT_EQ("", run.boxes[0].text);
}

TEST_F(ProgramTest, DataOffsetZeroFailsWithoutAnyWindow) {
  uninstpack::Bytes program = stub_;
  size_t marker = 0;
  std::string error;
  ASSERT_TRUE(uninstpack::findLocator(program, &marker, &error)) << error;
  uninstpack::writeLocatorField(program, marker, 0);
  std::string path = folder_.file("nodata.exe");
  ASSERT_TRUE(writeWholeFile(path, program));
  ProgramRun run = runProgram(path, "");
  EXPECT_EQ(FAILED_RUN, run.exitCode);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(exists(path));
}

// The file stage end to end: every kind of file entry, removed by the real program as the
// data says, and nothing else.
class FileStageProgramTest : public ProgramTest {
 protected:
  std::string make(const std::string& relative, const std::vector<uint8_t>& bytes = {'d'}) {
    std::string path = folder_.file(relative);
    EXPECT_TRUE(writeWholeFile(path, bytes)) << relative;
    return path;
  }
  void makeFolder(const std::string& relative) {
    ASSERT_TRUE(CreateDirectoryA(folder_.file(relative).c_str(), NULL)) << relative;
  }
  static MessageTexts inUseTexts(const std::string& title) {
    return texts(title)
        .set(MSG_SHARED_FILE_QUESTION, "Shared: %s")
        .set(MSG_FILES_IN_USE, "Still in use.");
  }
};

const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char FONTS_KEY_NT[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

uninstpack::Bytes fontNamed(const std::string& name) {
  // Offset table, one directory record ("name" at 28), a naming table with one Macintosh
  // full-name record and its string.
  uninstpack::Bytes bytes(28 + 6 + 12, 0);
  bytes[5] = 1;
  bytes[12] = 'n', bytes[13] = 'a', bytes[14] = 'm', bytes[15] = 'e';
  bytes[23] = 28;
  bytes[28 + 3] = 1;       // one record
  bytes[28 + 5] = 6 + 12;  // storage after it
  bytes[34 + 1] = 1;       // Macintosh
  bytes[34 + 7] = 4;       // full name
  bytes[34 + 9] = static_cast<uint8_t>(name.size());
  for (char c : name) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

DWORD sharedCount(const std::string& name) {
  HKEY key;
  DWORD count = 0xFFFFFFFF, size = sizeof count;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, KEY_QUERY_VALUE, &key) != 0)
    return count;
  RegQueryValueExA(key, name.c_str(), NULL, NULL, reinterpret_cast<BYTE*>(&count), &size);
  RegCloseKey(key);
  return count;
}

TEST_F(FileStageProgramTest, QuietRunRemovesTheListedFilesCountsFontAndComponent) {
  if (!haveDisplay()) GTEST_SKIP() << "the shared-file question needs an X display";
  makeFolder("app");
  makeFolder("app\\bin");
  makeFolder("data");
  makeFolder("shared");
  makeFolder("Common Files");
  make("app\\readme.txt");
  make("app\\bin\\tool.exe");
  const uninstpack::Bytes control = {'k', 'e', 'e', 'p', 0, 0xFF};
  std::string kept = make("data\\settings.ini", control);
  std::string stillUsed = make("shared\\common.dll");
  std::string lastUser = make("shared\\last.dll");
  std::string font = make("shared\\e2e face.ttf", fontNamed("Dravelix E2E Face"));
  std::string component = folder_.file("Common Files\\e2e component.dll");
  ASSERT_TRUE(CopyFileA((std::string("Z:") + COMPONENT_RETURNS).c_str(), component.c_str(), FALSE));
  std::string trace = folder_.file("component.log");
  SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", trace.c_str());

  RegistryValueScope stillUsedCount(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, stillUsed);
  RegistryValueScope lastUserCount(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, lastUser);
  RegistryValueScope fontValue(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, "Dravelix E2E Face (TrueType)");
  ASSERT_TRUE(stillUsedCount.setBytes(std::string("\x03\0\0\0", 4), REG_DWORD));
  ASSERT_TRUE(lastUserCount.setBytes(std::string("\x01\0\0\0", 4), REG_DWORD));
  ASSERT_TRUE(fontValue.set("e2e face.ttf"));

  std::string program = pack(
      uninstpack::StreamBuilder()
          .messages(inUseTexts("Quiet Files"))
          .files({{folder_.file("app"), "", 0},
                  {folder_.file("app\\bin"), "", 0},
                  {folder_.file("data"), "", 0},
                  {".\\app", "readme.txt", FE_CHECK_IN_USE},
                  {".\\app\\bin", "tool.exe", 0},
                  {folder_.file("shared"), "common.dll", FE_SHARED},
                  {folder_.file("shared"), "last.dll", FE_SHARED},
                  {folder_.file("shared"), "e2e face.ttf", FE_FONT},
                  {folder_.file("Common Files"), "e2e component.dll", FE_COM_SERVER | FE_SHARED}})
          .end()
          .bytes());
  ProgramRun run = runProgram(program, "/X", IDYES);
  EXPECT_EQ(0u, run.exitCode);
  SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", NULL);

  EXPECT_FALSE(exists(folder_.file("app"))) << "files, then their emptied folders";
  const std::string keptText = readText(kept);
  EXPECT_EQ(control, uninstpack::Bytes(keptText.begin(), keptText.end()))
      << "an unlisted file is untouched, and its folder stays";
  EXPECT_TRUE(exists(stillUsed));
  EXPECT_EQ(2u, sharedCount(stillUsed)) << "another product still counts it";
  EXPECT_FALSE(exists(lastUser));
  EXPECT_FALSE(registryValueExists(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, lastUser))
      << "the last user's count goes with it";
  EXPECT_FALSE(exists(font));
  EXPECT_FALSE(
      registryValueExists(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, "Dravelix E2E Face (TrueType)"));
  EXPECT_FALSE(exists(component));
  EXPECT_NE(std::string::npos, readText(trace).find("unregister "))
      << "the component unregistered itself before it went";
  ASSERT_EQ(2u, run.boxes.size()) << "one question for each file that no product counts any more";
  EXPECT_EQ("Shared: " + component, run.boxes[0].text);
  EXPECT_EQ("Shared: " + lastUser, run.boxes[1].text);
  EXPECT_TRUE(exists(program));
}

TEST_F(FileStageProgramTest, InUseNoticeRetriedOnceTheFileIsFreeGoesOnWithProgress) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes and dialogs need an X display";
  makeFolder("app");
  std::string main = make("app\\main.exe");
  std::string help = make("app\\help.txt");
  std::string notes = make("app\\notes.txt");
  HANDLE holder = CreateFileA(main.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  // Three file entries, one shortcut and two registry entries: nine steps in all, of
  // which the files take 0, 11 and 22 percent. The others name nothing that exists.
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(inUseTexts("Retried Run"))
                                 .files({{".\\app", "main.exe", FE_CHECK_IN_USE},
                                         {".\\app", "help.txt", 0},
                                         {".\\app", "notes.txt", 0}})
                                 .shortcuts({{0, folder_.file("no menu"), "", "none.lnk"}})
                                 .registry({{0x80000001u, "Software\\Dravelix Tests\\Absent One"},
                                            {0x80000001u, "Software\\Dravelix Tests\\Absent Two"}})
                                 .end()
                                 .bytes());
  ProgramRun run = runWatched(program, "", [&](const BoxWatcher::Box& box) {
    if (box.text != "Still in use.") return IDOK;
    CloseHandle(holder);  // the user closed the program, then chose Retry
    holder = INVALID_HANDLE_VALUE;
    return IDRETRY;
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  EXPECT_EQ(0u, run.exitCode);
  std::vector<std::string> texts;
  for (const BoxWatcher::Box& box : run.boxes) texts.push_back(box.text);
  const std::vector<std::string> expected = {"Remove the sample product?", "Still in use.",
                                             "The sample product was removed."};
  EXPECT_EQ(expected, texts);
  EXPECT_FALSE(exists(main));
  EXPECT_FALSE(exists(help));
  EXPECT_FALSE(exists(notes));
  std::vector<std::string> positions;
  for (const SpyEvent& event : run.events)
    if (event.event == "position") positions.push_back(event.detail);
  // 0 is where the bar starts, so the first entry sends nothing.
  ASSERT_LE(2u, positions.size());
  EXPECT_EQ("11", positions[0]);
  EXPECT_EQ("22", positions[1]);
}

// A top-level window of another program that never serves its messages, while the run
// removes a font: the font change is told without waiting for any window, so the run
// ends at once instead of waiting for that window for ever.
TEST_F(ProgramTest, HungWindowOfAnotherProgramDoesNotHoldTheRun) {
  if (!haveDisplay()) GTEST_SKIP() << "windows need an X display";
  const std::string title = "Dravelix Hung Window " + std::to_string(GetCurrentProcessId());
  ChildProcess hung;
  ASSERT_TRUE(hung.start(std::string("Z:") + HUNG_WINDOW, "\"" + title + "\""));
  HWND window = NULL;
  ASSERT_TRUE(waitFor(
      [&] { return (window = FindWindowA(NULL, title.c_str())) && IsWindowVisible(window); },
      20000));
  DWORD_PTR answer = 0;
  ASSERT_EQ(0, SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &answer))
      << "the window answers: it is not hung";

  std::string font = folder_.file("hung face.ttf");
  ASSERT_TRUE(writeWholeFile(font, fontNamed("Dravelix Hung Face")));
  RegistryValueScope value(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, "Dravelix Hung Face (TrueType)");
  ASSERT_TRUE(value.set("hung face.ttf"));
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(texts("Hung Window"))
                                 .files({{folder_.path(), "hung face.ttf", FE_FONT}})
                                 .end()
                                 .bytes());
  DWORD started = GetTickCount();
  ProgramRun run = runProgram(program, "/X");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_LT(GetTickCount() - started, 30000u) << "well within a minute";
  EXPECT_FALSE(exists(font));
  EXPECT_FALSE(
      registryValueExists(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, "Dravelix Hung Face (TrueType)"));
  EXPECT_TRUE(IsWindow(window)) << "still there, still hung";
}

TEST_F(FileStageProgramTest, InUseNoticeCancelledEndsTheRunAndKeepsEverything) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  makeFolder("app");
  std::string main = make("app\\main.exe");
  std::string help = make("app\\help.txt");
  HANDLE holder = CreateFileA(main.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  std::string program =
      pack(uninstpack::StreamBuilder()
               .messages(inUseTexts("Cancelled Run"))
               .files({{".\\app", "main.exe", FE_CHECK_IN_USE}, {".\\app", "help.txt", 0}})
               .end()
               .bytes());
  ProgramRun run = runProgram(program, "", [](const BoxWatcher::Box& box) {
    return box.text == "Still in use." ? IDCANCEL : IDOK;
  });
  CloseHandle(holder);
  EXPECT_EQ(0u, run.exitCode) << "cancelling is the user's choice, not a failure";
  ASSERT_EQ(2u, run.boxes.size()) << "the confirmation and the notice, no completion box";
  EXPECT_EQ("Still in use.", run.boxes[1].text);
  EXPECT_TRUE(exists(main));
  EXPECT_TRUE(exists(help)) << "nothing is removed";
}

// One data set that reaches every removal stage, run with /X: afterwards exactly what the
// data names is gone, and a control set of files, folders, keys and values around it that
// the data does not name is unchanged, byte for byte. The file entries name files already
// gone, so that only their folders are left to the install-folder stage.
class RemovalRunTest : public ProgramTest {
 protected:
  void TearDown() override {
    typedef LONG(WINAPI * DeleteTree)(HKEY, const char*);
    DeleteTree deleteTree = reinterpret_cast<DeleteTree>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegDeleteTreeA")));
    if (deleteTree) deleteTree(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
  }

  // Files hold their own names; folders end in a backslash.
  void makeFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
        CreateDirectoryA(folder_.file(name.substr(0, at)).c_str(), NULL);
      if (name.back() == '\\') continue;
      ASSERT_TRUE(writeWholeFile(folder_.file(name), uninstpack::Bytes(name.begin(), name.end())));
    }
  }

  // "key" makes the key, "key=name" its value `name` holding "data of <key=name>".
  void makeRegistry(const std::vector<std::string>& items) {
    for (const std::string& item : items) {
      size_t equals = item.find('=');
      HKEY handle;
      ASSERT_EQ(ERROR_SUCCESS,
                RegCreateKeyExA(HKEY_CURRENT_USER, (key_ + "\\" + item.substr(0, equals)).c_str(),
                                0, NULL, 0, KEY_ALL_ACCESS, NULL, &handle, NULL));
      if (equals != std::string::npos) {
        std::string data = "data of " + item;
        RegSetValueExA(handle, item.substr(equals + 1).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
      }
      RegCloseKey(handle);
    }
  }

  // The whole state of a registry item: "absent", or the key's presence or the value's
  // type and bytes.
  std::string registryState(const std::string& item) {
    size_t equals = item.find('=');
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (key_ + "\\" + item.substr(0, equals)).c_str(), 0,
                      KEY_READ, &handle) != ERROR_SUCCESS)
      return "absent";
    std::string state = "key";
    if (equals != std::string::npos) {
      DWORD type = 0, size = 0;
      std::string name = item.substr(equals + 1);
      if (RegQueryValueExA(handle, name.c_str(), NULL, &type, NULL, &size) != ERROR_SUCCESS) {
        state = "absent";
      } else {
        std::string data(size, '\0');
        RegQueryValueExA(handle, name.c_str(), NULL, &type, reinterpret_cast<BYTE*>(&data[0]),
                         &size);
        state = std::to_string(type) + ":" + data;
      }
    }
    RegCloseKey(handle);
    return state;
  }

  // Every file and folder below the test folder with its bytes ("<folder>" for a folder).
  void listInto(const std::string& relative, std::map<std::string, std::string>* tree) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder_.path() + "\\" + relative + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        (*tree)[relative + name + "\\"] = "<folder>";
        listInto(relative + name + "\\", tree);
      } else {
        uninstpack::Bytes bytes;
        std::string error;
        uninstpack::readFile(folder_.file(relative + name), &bytes, &error);
        (*tree)[relative + name] = std::string(bytes.begin(), bytes.end());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> result;
    listInto("", &result);
    return result;
  }

  std::string key_ = "Software\\DravelixRemovalRun-" + std::to_string(GetCurrentProcessId());
};

TEST_F(RemovalRunTest, EveryStageRemovesWhatTheDataNamesAndNothingElse) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  // Entries reach the test's folder through the platform's temporary folder, which the
  // program takes from its environment: both use the suite's, not the test's own.
  temporaryScope_.reset();
  char base[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, base);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_EQ(0u, folder_.path().find(base));
  const std::string viaTemp = "#TempDir#\\" + folder_.path().substr(n);
  const std::string root = folder_.path();

  const std::vector<std::string> named = {
      // install folders: the folders of files already gone
      "app\\bin\\",
      "app\\lib\\x86\\",
      // extra paths: a whole tree of the program's folder, and the logs of another
      "data\\a.dat",
      "data\\sub\\b.dat",
      "data\\sub\\deep\\c.dat",
      "data\\empty\\",
      "logs\\one.log",
      "logs\\old\\two.log",
      // shortcuts: the file and two folders above it, in the menu and on the desktop
      "menu\\Vendor\\Product\\Product.lnk",
      "desk\\Vendor\\Product\\",
  };
  const std::vector<std::string> control = {
      "readme.txt",       "app\\keep\\settings.ini",
      "logs\\keep.txt",   "logs\\old\\notes.txt",
      "menu\\Other.lnk",  "menu\\Vendor2\\Product\\Product.lnk",
      "desk\\Vendor.lnk", "datafile.dat",
      "data2\\a.dat",
  };
  makeFiles(named);
  makeFiles(control);
  makeRegistry({"Product=Version", "Product\\Settings=Size", "Product\\Settings\\Window=Left",
                "Product\\Settings\\Window\\Deep", "Shared=Installed", "Shared=Other",
                "Shared\\Keep=Value", "Control=Value", "Control\\Product=Value"});
  const std::vector<std::string> registryControl = {"Shared=Other", "Shared\\Keep=Value",
                                                    "Control=Value", "Control\\Product=Value"};
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(texts("Removal Run"))
                                 .files({{root + "\\app\\bin", "tool.exe"},
                                         {root + "\\app\\bin", "tool.dll"},
                                         {root + "\\app\\lib\\x86", "helper.dll"},
                                         {".", "uninstall.log"}})
                                 .extraPaths({"data\\*.*", viaTemp + "\\logs\\*.log"})
                                 .shortcuts({{1, root + "\\menu\\Vendor\\Product",
                                              root + "\\desk\\Vendor\\Product", "Product.lnk"}})
                                 .registry({{0x80000001u, key_ + "\\Product"},
                                            {0x80000001u, key_ + "\\Shared\\\\Installed"},
                                            {0x80000001u, key_ + "\\Missing"}})
                                 .end()
                                 .bytes());
  std::map<std::string, std::string> before = tree();
  std::map<std::string, std::string> registryBefore;
  for (const std::string& item : registryControl) registryBefore[item] = registryState(item);
  ProgramRun run = runProgram(program, "/X");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.boxes.empty());

  // Everything named is gone, with the folders each stage may remove: the folders of the
  // file entries up to the first one still holding something ("app" holds "keep"), the
  // extra-path trees that ended empty ("logs" keeps its other files), the shortcut
  // folders `levels` + 1 deep.
  const std::vector<std::string> gone = {
      "app\\bin\\",
      "app\\lib\\",
      "app\\lib\\x86\\",
      "data\\",
      "data\\a.dat",
      "data\\sub\\",
      "data\\sub\\b.dat",
      "data\\sub\\deep\\",
      "data\\sub\\deep\\c.dat",
      "data\\empty\\",
      "logs\\one.log",
      "logs\\old\\two.log",
      "menu\\Vendor\\",
      "menu\\Vendor\\Product\\",
      "menu\\Vendor\\Product\\Product.lnk",
      "desk\\Vendor\\",
      "desk\\Vendor\\Product\\",
  };
  std::map<std::string, std::string> expected = before;
  for (const std::string& name : gone) EXPECT_EQ(1u, expected.erase(name)) << name;
  EXPECT_EQ(expected, tree());
  EXPECT_TRUE(exists(program)) << "/X leaves the program";

  for (const char* item :
       {"Product", "Product\\Settings", "Product\\Settings\\Window\\Deep", "Shared=Installed"}) {
    EXPECT_EQ("absent", registryState(item)) << item;
  }
  for (const std::string& item : registryControl)
    EXPECT_EQ(registryBefore[item], registryState(item)) << item;
}

// Self-deletion: the run ends, and a hidden batch file in the temporary folder deletes
// the program, then its folder when empty, then itself.

// The short form of a path in the OEM code page, as the batch text holds it.
std::string shortOemPath(const std::string& path) {
  char shortForm[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(path.c_str(), shortForm, MAX_PATH);
  std::string text = n > 0 && n < MAX_PATH ? shortForm : path;
  std::vector<char> oem(text.size() + 1);
  CharToOemA(text.c_str(), oem.data());
  return oem.data();
}

TEST_F(ProgramTest, QuietRunDeletesTheProgramAndItsFolderThroughABatchFile) {
  struct Row {
    const char* note;
    std::string product;    // the program's folder, below the test's folder
    std::string temporary;  // the temporary folder, below the test's folder
  };
  // The parentheses would make Windows' cmd strip the quotes of a quoted batch path after
  // /C; Wine's does not, so only the command line's text shows that (self_delete_test).
  const Row rows[] = {
      {"plain names", "product", "temp"},
      {"blanks and a letter outside ASCII", "Sample Product \xe9", "temp files \xe9"},
      {"a blank and parentheses in the temporary folder", "Sample (Product)", "Temp (Anna Work)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string product = folder_.file(row.product);
    std::string temporary = folder_.file(row.temporary);
    CreateDirectoryA(temporary.c_str(), NULL);
    SetEnvironmentVariableA("TMP", temporary.c_str());
    SetEnvironmentVariableA("TEMP", temporary.c_str());
    // Names 1 and 2 are taken, by a file and by a folder with a batch file in it: the
    // batch gets a folder of its own, number 3, and the planted files stay as they are.
    ASSERT_TRUE(CreateDirectoryA((temporary + "\\delme2").c_str(), NULL));
    std::string planted[] = {temporary + "\\delme1", temporary + "\\delme2\\delme2.bat"};
    for (const std::string& path : planted) ASSERT_TRUE(writeWholeFile(path, {'k', 'e', 'e', 'p'}));
    std::string batchFolder = temporary + "\\delme3";
    std::string batch = batchFolder + "\\delme3.bat";
    ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
    std::string program =
        pack(oneFileProduct("Self Deletion", "uninstall.exe"), row.product + "\\uninstall.exe");

    // Held open without delete sharing, the program file cannot go yet: the batch file
    // keeps trying, and stays to be read.
    HANDLE held =
        CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ProgramRun run = runProgram(program, "/Q");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    std::string text = readText(batch);
    EXPECT_NE(std::string::npos, text.find("del \"" + shortOemPath(program) + "\"\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("rmdir \"" + shortOemPath(product) + "\"\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\"" + systemFolderPath() + "\\ping.exe\" -n 2"))
        << text;
    CloseHandle(held);

    EXPECT_TRUE(
        waitFor([&] { return !exists(program) && !exists(product) && !exists(batchFolder); },
                SELF_DELETION_LIMIT_MS))
        << "program " << exists(program) << ", folder " << exists(product) << ", batch folder "
        << exists(batchFolder);
    for (const std::string& path : planted) EXPECT_EQ("keep", readText(path)) << path;
  }
}

// A program straight in a protected folder that holds nothing else (a Startup folder):
// the program goes, the folder stays.
TEST_F(ProgramTest, ProtectedFolderOfTheProgramStays) {
  std::string startup = folder_.file("Startup");
  MovedShellFolder moved(HKEY_CURRENT_USER, "Startup", startup);
  ASSERT_TRUE(moved.moved());
  std::string program =
      pack(oneFileProduct("Self Deletion", "uninstall.exe"), "Startup\\uninstall.exe");
  ProgramRun run = runProgram(program, "/Q");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(waitFor([&] { return !exists(program) && batchFilesIn(temporary_).empty(); },
                      SELF_DELETION_LIMIT_MS));
  EXPECT_TRUE(exists(startup)) << "the protected folder went with the program";
}

TEST_F(ProgramTest, OtherFilesInTheFolderKeepIt) {
  std::string product = folder_.file("product");
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
  std::string program =
      pack(oneFileProduct("Self Deletion", "uninstall.exe"), "product\\uninstall.exe");
  std::string other = product + "\\notes.txt";
  ASSERT_TRUE(writeWholeFile(other, {'n'}));
  ProgramRun run = runProgram(program, "/Q");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(waitFor([&] { return !exists(program) && batchFilesIn(temporary_).empty(); },
                      SELF_DELETION_LIMIT_MS));
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(exists(product));
}

TEST_F(ProgramTest, NoBatchFileWithoutACompletedRun) {
  struct Row {
    const char* note;
    const char* tail;
    int answer;
    bool needsDisplay;
  };
  const Row rows[] = {
      {"/X", "/X", IDOK, false},
      {"cancelled at the confirmation", "", IDCANCEL, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    if (row.needsDisplay && !haveDisplay()) continue;
    std::string program = pack(oneFileProduct("No Deletion", "uninstall.exe"));
    ProgramRun run = runProgram(program, row.tail, row.answer);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(batchFilesIn(temporary_).empty());
    // Whatever the run started has done what it would do.
    EXPECT_TRUE(startedProcessesEnded(run));
    EXPECT_TRUE(exists(program));
  }
}

}  // namespace
