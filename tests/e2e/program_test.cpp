// The real program as a process under Wine: options, exit codes, the boxes it shows and
// answers it takes, and what its progress dialog shows, seen through a hook library set
// on its thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "uninstpack.h"

namespace {

const DWORD TIME_LIMIT_MS = 60000;

std::vector<std::string> texts(const std::string& title) {
  std::vector<std::string> table(16, "");
  table[0] = title;
  table[1] = "Remove the sample product?";
  table[2] = "The sample product was removed.";
  table[7] = "Out of memory reading %s.";
  table[8] = "The file %s is damaged.";
  table[11] = "Removing files...";
  table[12] = "Removing shortcuts...";
  table[13] = "Removing folders...";
  table[14] = "Cleaning the registry...";
  return table;
}

// One line of the window spy's record: "<window> <event> <detail>".
struct SpyEvent {
  std::string window;
  std::string event;
  std::string detail;
};

std::vector<SpyEvent> readSpyRecord(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  std::vector<SpyEvent> events;
  if (!uninstpack::readFile(path, &bytes, &error)) return events;
  std::string text(bytes.begin(), bytes.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      events.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
    }
    start = end + 1;
  }
  return events;
}

bool fileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(uninstpack::readFile(std::string("Z:") + DRAVELIX_PROGRAM, &stub_, &error))
        << error;
  }

  // A copy of the program with the stream appended, in the test's folder.
  std::string pack(const uninstpack::Bytes& stream, const std::string& name = "uninstall.exe") {
    uninstpack::Bytes program;
    std::string error;
    EXPECT_TRUE(uninstpack::pack(stub_, stream, &program, &error)) << error;
    std::string path = folder_.file(name);
    EXPECT_TRUE(writeWholeFile(path, program));
    return path;
  }

  using Decide = std::function<int(const BoxWatcher::Box&)>;
  static Decide always(int answer) {
    return [answer](const BoxWatcher::Box&) { return answer; };
  }

  // Answers a started program's boxes as `decide` says until it ends; the exit code, or a
  // marker when the program had to be stopped.
  DWORD waitAnswering(ChildProcess& child, std::vector<BoxWatcher::Box>* boxes, Decide decide) {
    BoxWatcher watcher(child.id(), std::move(decide));
    DWORD exitCode = NOT_ENDED;
    if (!child.wait(TIME_LIMIT_MS, &exitCode)) ADD_FAILURE() << "no end within the time limit";
    watcher.stop();
    if (boxes) *boxes = watcher.boxes();
    return exitCode;
  }

  // Runs the program to its end, answering its boxes with `answer`.
  DWORD run(const std::string& path, const std::string& tail, std::vector<BoxWatcher::Box>* boxes,
            int answer = IDOK) {
    return run(path, tail, boxes, always(answer));
  }
  DWORD run(const std::string& path, const std::string& tail, std::vector<BoxWatcher::Box>* boxes,
            Decide decide) {
    ChildProcess child;
    if (!child.start(path, tail)) {
      ADD_FAILURE() << "cannot start " << path;
      return NOT_ENDED;
    }
    return waitAnswering(child, boxes, std::move(decide));
  }

  // As run(), with the window spy hooked into the program's thread from its start: what
  // the program's dialogs were told lands in *events.
  DWORD runWatched(const std::string& path, const std::string& tail,
                   std::vector<BoxWatcher::Box>* boxes, std::vector<SpyEvent>* events,
                   int answer = IDOK) {
    return runWatched(path, tail, boxes, events, always(answer));
  }
  DWORD runWatched(const std::string& path, const std::string& tail,
                   std::vector<BoxWatcher::Box>* boxes, std::vector<SpyEvent>* events,
                   Decide decide) {
    std::string record = folder_.file("spy.log");
    SetEnvironmentVariableA("DRAVELIX_SPY_LOG", record.c_str());
    HMODULE spy = LoadLibraryA((std::string("Z:") + WINDOW_SPY).c_str());
    HOOKPROC hookProc = spy ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(
                                  GetProcAddress(spy, "spyCallWndProc")))
                            : NULL;
    EXPECT_NE(nullptr, hookProc) << "the window spy did not load";
    ChildProcess child;
    HHOOK hook = NULL;
    DWORD exitCode = NOT_ENDED;
    if (hookProc && child.start(path, tail, true)) {
      hook = SetWindowsHookExA(WH_CALLWNDPROC, hookProc, spy, child.threadId());
      EXPECT_NE(nullptr, hook);
      child.resume();
      exitCode = waitAnswering(child, boxes, std::move(decide));
    }
    if (hook) UnhookWindowsHookEx(hook);
    if (spy) FreeLibrary(spy);
    SetEnvironmentVariableA("DRAVELIX_SPY_LOG", NULL);
    *events = readSpyRecord(record);
    return exitCode;
  }

  static const DWORD NOT_ENDED = 0xDEAD;
  uninstpack::Bytes stub_;
  TempFolder folder_;
};

const DWORD FAILED = static_cast<DWORD>(-1);

TEST_F(ProgramTest, QuietOptionsRunWithoutAnyBoxInEitherCase) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  struct Row {
    const char* tail;
    bool leavesProgram;
  };
  const Row rows[] = {
      {"/X", true},  {"-x", true},  {"/x", true},  {"-X /Q", true},
      {"/Q", false}, {"-q", false}, {"/q", false}, {"-Q", false},
  };
  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(texts("Quiet Run"))
                                 .files({{".", "readme.txt", 0}})
                                 .end()
                                 .bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    std::string program = pack(stream);
    std::vector<BoxWatcher::Box> boxes;
    std::vector<SpyEvent> events;
    EXPECT_EQ(0u, runWatched(program, row.tail, &boxes, &events));
    EXPECT_TRUE(boxes.empty()) << "a quiet run shows no box";
    for (const SpyEvent& event : events) EXPECT_NE("opened", event.event) << "nor any dialog";
    if (row.leavesProgram) {
      EXPECT_TRUE(fileExists(program)) << "/X never removes the program";
    }
  }
}

TEST_F(ProgramTest, RefusedConfirmationEndsTheRunWithSuccessAndKeepsEverything) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(texts("Refused Run"))
                                 .files({{".", "readme.txt", 0}})
                                 .end()
                                 .bytes());
  std::string listed = folder_.file("readme.txt");
  ASSERT_TRUE(writeWholeFile(listed, {'k', 'e', 'e', 'p'}));
  std::vector<BoxWatcher::Box> boxes;
  std::vector<SpyEvent> events;
  EXPECT_EQ(0u, runWatched(program, "", &boxes, &events, IDCANCEL));
  ASSERT_EQ(1u, boxes.size()) << "the confirmation, and nothing after a refusal";
  EXPECT_EQ("Refused Run", boxes[0].caption);
  EXPECT_EQ("Remove the sample product?", boxes[0].text);
  for (const SpyEvent& event : events)
    EXPECT_NE("text1000", event.event) << "no progress dialog after a refusal";
  EXPECT_TRUE(fileExists(listed)) << "a listed file stays";
  EXPECT_TRUE(fileExists(program));
}

TEST_F(ProgramTest, ConfirmedRunShowsProgressWithEachStageThenTheCompletionBox) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes and dialogs need an X display";
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(texts("Confirmed Run"))
                                 .files({{".", "readme.txt", 0}})
                                 .end()
                                 .bytes());
  std::vector<BoxWatcher::Box> boxes;
  std::vector<SpyEvent> events;
  EXPECT_EQ(0u, runWatched(program, "", &boxes, &events));
  ASSERT_EQ(2u, boxes.size()) << "the confirmation and the completion box";
  EXPECT_EQ("Confirmed Run", boxes[0].caption);
  EXPECT_EQ("Remove the sample product?", boxes[0].text);
  EXPECT_EQ("Confirmed Run", boxes[1].caption);
  EXPECT_EQ("The sample product was removed.", boxes[1].text);

  // The progress dialog: the one whose status line (control 1000) was set.
  std::string dialog;
  for (const SpyEvent& event : events)
    if (event.event == "text1000") dialog = event.window;
  ASSERT_FALSE(dialog.empty()) << "no progress dialog was seen";
  std::vector<std::string> seen;
  size_t destroyedAt = events.size(), lastOpenedAt = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].event == "opened") lastOpenedAt = i;
    if (events[i].window != dialog) continue;
    seen.push_back(events[i].event + " " + events[i].detail);
    if (events[i].event == "destroyed") destroyedAt = i;
  }
  const std::vector<std::string> expected = {
      "opened ",
      "caption Confirmed Run",
      "text1000 Removing files...",
      "text1000 Removing shortcuts...",
      "text1000 Removing folders...",
      "text1000 Cleaning the registry...",
      "destroyed ",
  };
  EXPECT_EQ(expected, seen);
  EXPECT_LT(destroyedAt, lastOpenedAt) << "the completion box opens after the dialog is gone";
}

TEST_F(ProgramTest, UnreadableDataIsReportedWithTheProgramPath) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  // The message table, then the stream ends before its closing record.
  std::string program = pack(uninstpack::StreamBuilder().messages(texts("Damaged Data")).bytes());
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(FAILED, run(program, "/X", &boxes));
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Damaged Data", boxes[0].caption);
  // The program names itself by the path the platform started it from.
  EXPECT_EQ("The file " + program + " is damaged.", boxes[0].text);
}

TEST_F(ProgramTest, UnchangedStubShowsAnEmptyBoxAndFails) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string program = folder_.file("stub.exe");
  ASSERT_TRUE(writeWholeFile(program, stub_));
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(FAILED, run(program, "", &boxes));
  ASSERT_EQ(1u, boxes.size()) << "the data-unreadable box, without any text to show";
  EXPECT_EQ("", boxes[0].caption);
  EXPECT_EQ("", boxes[0].text);
}

TEST_F(ProgramTest, DataOffsetZeroFailsWithoutAnyWindow) {
  uninstpack::Bytes program = stub_;
  size_t marker = 0;
  std::string error;
  ASSERT_TRUE(uninstpack::findLocator(program, &marker, &error)) << error;
  uninstpack::writeLocatorField(program, marker, 0);
  std::string path = folder_.file("nodata.exe");
  ASSERT_TRUE(writeWholeFile(path, program));
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(FAILED, run(path, "", &boxes));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(fileExists(path));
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
  std::vector<std::string> inUseTexts(const std::string& title) {
    std::vector<std::string> table = texts(title);
    table[10] = "Shared: %s";
    table[15] = "Still in use.";
    return table;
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

std::string readText(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  if (!uninstpack::readFile(path, &bytes, &error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

bool valueExists(const char* keyName, const std::string& name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, &key) != 0) return false;
  bool found = RegQueryValueExA(key, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

DWORD sharedCount(const std::string& name) {
  HKEY key;
  DWORD count = 0xFFFFFFFF, size = sizeof count;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, KEY_QUERY_VALUE, &key) != 0) return count;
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

  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(inUseTexts("Quiet Files"))
                                 .files({{folder_.file("app"), "", 0},
                                         {folder_.file("app\\bin"), "", 0},
                                         {folder_.file("data"), "", 0},
                                         {".\\app", "readme.txt", FE_CHECK_IN_USE},
                                         {".\\app\\bin", "tool.exe", 0},
                                         {folder_.file("shared"), "common.dll", FE_SHARED},
                                         {folder_.file("shared"), "last.dll", FE_SHARED},
                                         {folder_.file("shared"), "e2e face.ttf", FE_FONT},
                                         {folder_.file("Common Files"), "e2e component.dll",
                                          FE_COM_SERVER | FE_SHARED}})
                                 .end()
                                 .bytes());
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(0u, run(program, "/X", &boxes, IDYES));
  SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", NULL);

  EXPECT_FALSE(fileExists(folder_.file("app"))) << "files, then their emptied folders";
  const std::string keptText = readText(kept);
  EXPECT_EQ(control, uninstpack::Bytes(keptText.begin(), keptText.end()))
      << "an unlisted file is untouched, and its folder stays";
  EXPECT_TRUE(fileExists(stillUsed));
  EXPECT_EQ(2u, sharedCount(stillUsed)) << "another product still counts it";
  EXPECT_FALSE(fileExists(lastUser));
  EXPECT_FALSE(valueExists(SHARED_FILES_KEY, lastUser)) << "the last user's count goes with it";
  EXPECT_FALSE(fileExists(font));
  EXPECT_FALSE(valueExists(FONTS_KEY_NT, "Dravelix E2E Face (TrueType)"));
  EXPECT_FALSE(fileExists(component));
  EXPECT_NE(std::string::npos, readText(trace).find("unregister "))
      << "the component unregistered itself before it went";
  ASSERT_EQ(2u, boxes.size()) << "one question for each file that no product counts any more";
  EXPECT_EQ("Shared: " + component, boxes[0].text);
  EXPECT_EQ("Shared: " + lastUser, boxes[1].text);
  EXPECT_TRUE(fileExists(program));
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
  std::string program =
      pack(uninstpack::StreamBuilder()
               .messages(inUseTexts("Retried Run"))
               .files({{".\\app", "main.exe", FE_CHECK_IN_USE},
                       {".\\app", "help.txt", 0},
                       {".\\app", "notes.txt", 0}})
               .shortcuts({{0, folder_.file("no menu"), "", "none.lnk"}})
               .registry({{0x80000001u, "Software\\Dravelix Tests\\Absent One"},
                          {0x80000001u, "Software\\Dravelix Tests\\Absent Two"}})
               .end()
               .bytes());
  std::vector<BoxWatcher::Box> boxes;
  std::vector<SpyEvent> events;
  DWORD exitCode = runWatched(program, "", &boxes, &events, [&](const BoxWatcher::Box& box) {
    if (box.text != "Still in use.") return IDOK;
    CloseHandle(holder);  // the user closed the program, then chose Retry
    holder = INVALID_HANDLE_VALUE;
    return IDRETRY;
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  EXPECT_EQ(0u, exitCode);
  std::vector<std::string> texts;
  for (const BoxWatcher::Box& box : boxes) texts.push_back(box.text);
  const std::vector<std::string> expected = {"Remove the sample product?", "Still in use.",
                                             "The sample product was removed."};
  EXPECT_EQ(expected, texts);
  EXPECT_FALSE(fileExists(main));
  EXPECT_FALSE(fileExists(help));
  EXPECT_FALSE(fileExists(notes));
  std::vector<std::string> positions;
  for (const SpyEvent& event : events)
    if (event.event == "position") positions.push_back(event.detail);
  // 0 is where the bar starts, so the first entry sends nothing.
  ASSERT_LE(2u, positions.size());
  EXPECT_EQ("11", positions[0]);
  EXPECT_EQ("22", positions[1]);
}

TEST_F(FileStageProgramTest, InUseNoticeCancelledEndsTheRunAndKeepsEverything) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  makeFolder("app");
  std::string main = make("app\\main.exe");
  std::string help = make("app\\help.txt");
  HANDLE holder = CreateFileA(main.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  std::string program = pack(uninstpack::StreamBuilder()
                                 .messages(inUseTexts("Cancelled Run"))
                                 .files({{".\\app", "main.exe", FE_CHECK_IN_USE},
                                         {".\\app", "help.txt", 0}})
                                 .end()
                                 .bytes());
  std::vector<BoxWatcher::Box> boxes;
  DWORD exitCode = run(program, "", &boxes, [](const BoxWatcher::Box& box) {
    return box.text == "Still in use." ? IDCANCEL : IDOK;
  });
  CloseHandle(holder);
  EXPECT_EQ(0u, exitCode) << "cancelling is the user's choice, not a failure";
  ASSERT_EQ(2u, boxes.size()) << "the confirmation and the notice, no completion box";
  EXPECT_EQ("Still in use.", boxes[1].text);
  EXPECT_TRUE(fileExists(main));
  EXPECT_TRUE(fileExists(help)) << "nothing is removed";
}

}  // namespace
