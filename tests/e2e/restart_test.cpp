// Removal at the next restart, under the real program: a file that another process (this
// test) holds open, with and without the data's wish for it. The platform's list of what
// goes at the restart is this prefix's own; each test puts it back as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

const DWORD EXIT_RESTART_NEEDED = 3010;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A summary line ends with `end`.
bool summaryEndsWith(const std::vector<std::string>& lines, const std::string& end) {
  for (const std::string& line : lines) {
    if (line.rfind("summary: ", 0) == 0 && line.size() >= end.size() &&
        line.compare(line.size() - end.size(), end.size(), end) == 0)
      return true;
  }
  return false;
}

class RestartRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
    ASSERT_TRUE(pending_.remove());
    ASSERT_TRUE(CreateDirectoryA(product_.c_str(), NULL));
    ASSERT_TRUE(writeWholeFile(held_, {'d', 'l', 'l'}));
    ASSERT_TRUE(writeWholeFile(free_, {'t', 'x', 't'}));
  }

  // Runs the packed program with /X and a log while this process holds the file open,
  // sharing reading only, as a program that has loaded it would.
  ProgramRun runHolding(const std::vector<uninstpack::FileRec>& files, uint32_t settings) {
    uninstpack::StreamBuilder stream;
    stream.messages(MessageTexts().set(MSG_TITLE, "Restart")).files(files);
    if (settings) stream.settings({settings, "", ""});
    const std::string program = packProgram(readLinuxFile(DRAVELIX_PROGRAM), stream.end().bytes(),
                                            folder_.file("uninstall.exe"));
    HANDLE held =
        CreateFileA(held_.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(INVALID_HANDLE_VALUE, held);
    ProgramRun run = runProgram(program, "/X /L=\"" + log_ + "\"", IDOK);
    CloseHandle(held);
    return run;
  }

  std::vector<std::string> logLines() { return linesOf(readText(log_)); }

  RegistryValueScope pending_{HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, PENDING_RENAMES_VALUE};
  TempFolder folder_;
  std::string product_ = folder_.file("product");
  std::string held_ = product_ + "\\held.dll";
  std::string free_ = product_ + "\\free.txt";
  std::string log_ = folder_.file("restart run.log");
};

TEST_F(RestartRemovalTest, FileInUseAndItsListedFolderGoAtTheRestartAndTheRunSaysSo) {
  const ProgramRun run =
      runHolding({{product_, "", 0}, {product_, "held.dll", 0}, {product_, "free.txt", 0}},
                 ST_RESTART_COMPLETES);
  EXPECT_EQ(EXIT_RESTART_NEEDED, run.exitCode);
  EXPECT_EQ(deletionsAtRestart({held_, product_}), pendingRenames())
      << "the file, then its folder, so that the platform removes them in that order";
  EXPECT_TRUE(exists(held_)) << "it goes only at the restart";
  EXPECT_FALSE(exists(free_));
  const std::vector<std::string> lines = logLines();
  EXPECT_TRUE(contains(lines, "removed file " + free_));
  EXPECT_TRUE(contains(lines, "scheduled file " + held_ + " (at restart)"));
  EXPECT_TRUE(contains(lines, "scheduled folder " + product_ + " (at restart)"));
  EXPECT_TRUE(summaryEndsWith(lines, ", 0 failed, 2 scheduled")) << "the summary counts them";
  EXPECT_TRUE(contains(lines, "exit code 3010"));
}

// The folder is not listed: the install-folder stage, climbing from the file's folder,
// finds it holding only what goes at the restart.
TEST_F(RestartRemovalTest, FolderOfAFileInUseGoesAtTheRestartWithoutBeingListed) {
  const ProgramRun run =
      runHolding({{product_, "held.dll", 0}, {product_, "free.txt", 0}}, ST_RESTART_COMPLETES);
  EXPECT_EQ(EXIT_RESTART_NEEDED, run.exitCode);
  EXPECT_EQ(deletionsAtRestart({held_, product_}), pendingRenames());
}

TEST_F(RestartRemovalTest, WithoutTheFlagNothingIsScheduledAndTheRunEndsWith0) {
  const ProgramRun run =
      runHolding({{product_, "", 0}, {product_, "held.dll", 0}, {product_, "free.txt", 0}}, 0);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(pendingRenames().empty());
  EXPECT_TRUE(exists(held_));
  EXPECT_FALSE(exists(free_));
  const std::vector<std::string> lines = logLines();
  EXPECT_TRUE(contains(lines, "failed file " + held_ + " (in use)"));
  EXPECT_TRUE(contains(lines, "kept folder " + product_ + " (not empty)"));
  EXPECT_TRUE(summaryEndsWith(lines, ", 1 failed, 0 scheduled")) << "the summary counts it";
  EXPECT_TRUE(contains(lines, "exit code 0"));
}

}  // namespace
