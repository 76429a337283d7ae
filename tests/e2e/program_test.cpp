// The real program as a process under Wine: options, exit codes and the boxes of a run
// whose data cannot be read.
#include <gtest/gtest.h>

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
  return table;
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

  // Runs the program to its end, answering its boxes with `answer`; the exit code, or
  // a marker when the program had to be stopped.
  DWORD run(const std::string& path, const std::string& tail, std::vector<BoxWatcher::Box>* boxes,
            int answer = IDOK) {
    ChildProcess child;
    if (!child.start(path, tail)) {
      ADD_FAILURE() << "cannot start " << path;
      return NOT_ENDED;
    }
    BoxWatcher watcher(child.id(), answer);
    DWORD exitCode = NOT_ENDED;
    if (!child.wait(TIME_LIMIT_MS, &exitCode)) ADD_FAILURE() << "no end within the time limit";
    watcher.stop();
    if (boxes) *boxes = watcher.boxes();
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
    EXPECT_EQ(0u, run(program, row.tail, &boxes));
    EXPECT_TRUE(boxes.empty()) << "a quiet run shows no box";
    if (row.leavesProgram) {
      EXPECT_TRUE(fileExists(program)) << "/X never removes the program";
    }
  }
}

TEST_F(ProgramTest, RefusedConfirmationEndsTheRunWithSuccessAndKeepsEverything) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  std::string program =
      pack(uninstpack::StreamBuilder().messages(texts("Refused Run")).end().bytes());
  std::vector<BoxWatcher::Box> boxes;
  EXPECT_EQ(0u, run(program, "", &boxes, IDCANCEL));
  ASSERT_EQ(1u, boxes.size()) << "the confirmation, and nothing after a refusal";
  EXPECT_EQ("Refused Run", boxes[0].caption);
  EXPECT_EQ("Remove the sample product?", boxes[0].text);
  EXPECT_TRUE(fileExists(program));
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

}  // namespace
