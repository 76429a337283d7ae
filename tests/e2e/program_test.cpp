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
    // The programs started here make their batch files in a temporary folder of the
    // test's own, where the test can look for them.
    ASSERT_TRUE(CreateDirectoryA(temporary_.c_str(), NULL));
    for (const char* name : {"TMP", "TEMP"}) {
      char value[MAX_PATH] = {};
      DWORD n = GetEnvironmentVariableA(name, value, MAX_PATH);
      savedTemporary_.push_back(n > 0 && n < MAX_PATH ? value : "");
      SetEnvironmentVariableA(name, temporary_.c_str());
    }
  }

  void TearDown() override {
    const char* names[] = {"TMP", "TEMP"};
    for (size_t i = 0; i < savedTemporary_.size(); ++i)
      SetEnvironmentVariableA(names[i],
                              savedTemporary_[i].empty() ? NULL : savedTemporary_[i].c_str());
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

  // Answers a started program's boxes with `answer` until it ends; the exit code, or a
  // marker when the program had to be stopped.
  DWORD waitAnswering(ChildProcess& child, std::vector<BoxWatcher::Box>* boxes, int answer) {
    BoxWatcher watcher(child.id(), answer);
    DWORD exitCode = NOT_ENDED;
    if (!child.wait(TIME_LIMIT_MS, &exitCode)) ADD_FAILURE() << "no end within the time limit";
    watcher.stop();
    if (boxes) *boxes = watcher.boxes();
    return exitCode;
  }

  // Runs the program to its end, answering its boxes with `answer`.
  DWORD run(const std::string& path, const std::string& tail, std::vector<BoxWatcher::Box>* boxes,
            int answer = IDOK) {
    ChildProcess child;
    if (!child.start(path, tail)) {
      ADD_FAILURE() << "cannot start " << path;
      return NOT_ENDED;
    }
    return waitAnswering(child, boxes, answer);
  }

  // As run(), with the window spy hooked into the program's thread from its start: what
  // the program's dialogs were told lands in *events.
  DWORD runWatched(const std::string& path, const std::string& tail,
                   std::vector<BoxWatcher::Box>* boxes, std::vector<SpyEvent>* events,
                   int answer = IDOK) {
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
      exitCode = waitAnswering(child, boxes, answer);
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
  std::string temporary_ = folder_.file("temp");
  std::vector<std::string> savedTemporary_;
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
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    // A program of its own per run: a /Q run deletes its program once it has ended.
    std::string program = pack(stream, "uninstall" + std::to_string(++number) + ".exe");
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

// Self-deletion: the run ends, and a hidden batch file in the temporary folder deletes
// the program, then its folder when empty, then itself.

bool waitFor(const std::function<bool()>& done, DWORD limitMs) {
  DWORD started = GetTickCount();
  while (!done()) {
    if (GetTickCount() - started >= limitMs) return false;
    Sleep(200);
  }
  return true;
}

std::vector<std::string> batchFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\delme*.bat").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// The short form of a path in the OEM code page, as the batch text holds it.
std::string shortOemPath(const std::string& path) {
  char shortForm[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(path.c_str(), shortForm, MAX_PATH);
  std::string text = n > 0 && n < MAX_PATH ? shortForm : path;
  std::vector<char> oem(text.size() + 1);
  CharToOemA(text.c_str(), oem.data());
  return oem.data();
}

std::string oemText(const std::string& text) {
  std::vector<char> oem(text.size() + 1);
  CharToOemA(text.c_str(), oem.data());
  return oem.data();
}

std::string fileText(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  if (!uninstpack::readFile(path, &bytes, &error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// The loop gives up after about a minute; the program's files go long before that.
const DWORD REMOVAL_LIMIT_MS = 90000;

uninstpack::Bytes smallProduct(const std::string& title) {
  return uninstpack::StreamBuilder()
      .messages(texts(title))
      .files({{".", "uninstall.exe", 0}})
      .end()
      .bytes();
}

TEST_F(ProgramTest, QuietRunDeletesTheProgramAndItsFolderThroughABatchFile) {
  struct Row {
    const char* note;
    std::string product;    // the program's folder, below the test's folder
    std::string temporary;  // the temporary folder, below the test's folder
  };
  const Row rows[] = {
      {"plain names", "product", "temp"},
      {"blanks and a letter outside ASCII", "Sample Product \xe9", "temp files \xe9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string product = folder_.file(row.product);
    std::string temporary = folder_.file(row.temporary);
    CreateDirectoryA(temporary.c_str(), NULL);
    SetEnvironmentVariableA("TMP", temporary.c_str());
    SetEnvironmentVariableA("TEMP", temporary.c_str());
    // Names 1 and 2 are taken: the batch file gets number 3, and the others stay.
    std::string taken[] = {temporary + "\\delme1.bat", temporary + "\\delme2.bat"};
    for (const std::string& path : taken) ASSERT_TRUE(writeWholeFile(path, {'k', 'e', 'e', 'p'}));
    std::string batch = temporary + "\\delme3.bat";
    ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
    std::string program = pack(smallProduct("Self Deletion"), row.product + "\\uninstall.exe");

    // Held open without delete sharing, the program file cannot go yet: the batch file
    // keeps trying, and stays to be read.
    HANDLE held =
        CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::vector<BoxWatcher::Box> boxes;
    EXPECT_EQ(0u, run(program, "/Q", &boxes));
    EXPECT_TRUE(boxes.empty());
    std::string text = fileText(batch);
    EXPECT_NE(std::string::npos, text.find("del \"" + shortOemPath(program) + "\"\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("rmdir \"" + shortOemPath(product) + "\"\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("del \"" + oemText(batch) + "\"\r\n")) << text;
    CloseHandle(held);

    EXPECT_TRUE(
        waitFor([&] { return !fileExists(program) && !fileExists(product) && !fileExists(batch); },
                REMOVAL_LIMIT_MS))
        << "program " << fileExists(program) << ", folder " << fileExists(product)
        << ", batch file " << fileExists(batch);
    for (const std::string& path : taken) EXPECT_EQ("keep", fileText(path)) << path;
  }
}

TEST_F(ProgramTest, OtherFilesInTheFolderKeepIt) {
  std::string product = folder_.file("product");
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
  std::string program = pack(smallProduct("Self Deletion"), "product\\uninstall.exe");
  std::string other = product + "\\notes.txt";
  ASSERT_TRUE(writeWholeFile(other, {'n'}));
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(0u, run(program, "/Q", &boxes));
  EXPECT_TRUE(waitFor([&] { return !fileExists(program) && batchFilesIn(temporary_).empty(); },
                      REMOVAL_LIMIT_MS));
  EXPECT_TRUE(fileExists(other));
  EXPECT_TRUE(fileExists(product));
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
    std::string program = pack(smallProduct("No Deletion"));
    std::vector<BoxWatcher::Box> boxes;
    EXPECT_EQ(0u, run(program, row.tail, &boxes, row.answer));
    EXPECT_TRUE(batchFilesIn(temporary_).empty());
    Sleep(1000);
    EXPECT_TRUE(fileExists(program));
  }
}

}  // namespace
