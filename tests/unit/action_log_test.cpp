// The action log's writer on real files: lines whole and in order across its buffer, what
// a stage's end puts on disk, data texts kept on their line, numbers, and the paths that
// give no log at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "base/action_log.h"
#include "base/run_state.h"
#include "folder_tree.h"
#include "support.h"

namespace {

// The file as it stands now, also while the log holds it open for writing.
std::string contentOf(const std::string& path) {
  return readWideText(codePageWide(path));
}

// Each line with the CR LF it ends with.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class ActionLogTest : public ::testing::Test {
 protected:
  void TearDown() override { closeActionLog(); }
  TempFolder folder_;
  RunStateScope state_;
  std::string path_ = folder_.file("run.log");
};

TEST_F(ActionLogTest, LinesAcrossTheBufferArriveWholeAndInOrder) {
  ASSERT_EQ(1, openActionLog(path_.c_str()));
  ASSERT_EQ(1, actionLogOpen());
  std::vector<std::string> expected;
  // Lines of many lengths, so that the buffer's end falls inside lines, inside their
  // line ends, and between them; one line alone is longer than the buffer twice over.
  for (int i = 0; i < 700; ++i) {
    const std::string subject = "C:\\f" + std::to_string(i) + std::string(i % 37, 'x');
    logAction(LOG_REMOVED, LOG_FILE, subject.c_str(), nullptr);
    expected.push_back("removed file " + subject);
    if (i == 350) {
      const std::string longSubject(20000, 'y');
      runState.dryRun = 1;  // the dry run's words come from the same writer
      logAction(LOG_SKIPPED, LOG_FOLDER, longSubject.c_str(), "too long");
      runState.dryRun = 0;
      expected.push_back("would skip folder " + longSubject + " (too long)");
    }
  }
  closeActionLog();
  EXPECT_EQ(0, actionLogOpen());
  const std::string text = contentOf(path_);
  ASSERT_GT(text.size(), 3u * 8192) << "the lines passed the buffer's size several times";
  EXPECT_EQ(crlfLines(expected), text);
}

TEST_F(ActionLogTest, AStagesEndPutsItsLinesOnDisk) {
  ASSERT_EQ(1, openActionLog(path_.c_str()));
  logStageStart("files");
  logAction(LOG_REMOVED, LOG_FILE, "C:\\a.txt", nullptr);
  logStageEnd("files");
  // Read while the log is still open, as after a run killed in its next stage.
  EXPECT_EQ(crlfLines({"stage files", "removed file C:\\a.txt", "stage files ended"}),
            contentOf(path_));
}

TEST_F(ActionLogTest, EveryLineFormKeepsDataTextsOnTheirLine) {
  ASSERT_EQ(1, openActionLog(path_.c_str()));
  logAction(LOG_REMOVED, LOG_FILE, "C:\\a\r\nremoved file C:\\b", "x\ry\nz");
  logActionJoined(LOG_SKIPPED, LOG_FILE, "C:\\dir\n", "name\r", "too long");
  logActionNumber(LOG_KEPT, LOG_FILE, "C:\\s.dll", "shared count now", 2);
  logActionNumber(LOG_FAILED, LOG_FILE, "C:\\x.dll", "error", 0xC0000005u);
  runState.dryRun = 1;
  logProtected(LOG_SKIPPED, LOG_FOLDER, "C:\\Windows\\.", "C:\\Windows");
  runState.dryRun = 0;
  logQuestion("read-only", "C:\\r\n.txt", answerWord(IDNO));
  logQuestion("confirmation", nullptr, answerWord(0));
  logNumberLine("exit code", -1);
  // A per-cent sign is a character like any other: no text is a format.
  logAction(LOG_NOT_THERE, LOG_VALUE, "HKCU\\Software\\%s%n%d", nullptr);
  closeActionLog();
  EXPECT_EQ(crlfLines({
                "removed file C:\\a  removed file C:\\b (x y z)",
                "skipped file C:\\dir \\name  (too long)",
                "kept file C:\\s.dll (shared count now 2)",
                "failed file C:\\x.dll (error 3221225477)",
                "would skip folder C:\\Windows\\. (protected: C:\\Windows)",
                "asked read-only C:\\r .txt: no",
                "asked confirmation: not shown",
                "exit code -1",
                "not there value HKCU\\Software\\%s%n%d",
            }),
            contentOf(path_));
}

TEST(DecimalText, SignedAndUnsigned) {
  struct Row {
    long number;
    const char* text;
  };
  const Row rows[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {3010, "3010"},
      {LONG_MAX, "2147483647"},
      {LONG_MIN, "-2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    char text[12];
    memset(text, '?', sizeof text);
    EXPECT_STREQ(row.text, decimalText(row.number, text));
  }
  struct UnsignedRow {
    uint32_t number;
    const char* text;
  };
  const UnsignedRow unsignedRows[] = {
      {0, "0"}, {259, "259"}, {0x80000000u, "2147483648"}, {0xFFFFFFFFu, "4294967295"}};
  for (const UnsignedRow& row : unsignedRows) {
    SCOPED_TRACE(row.text);
    char text[12];
    memset(text, '?', sizeof text);
    EXPECT_STREQ(row.text, unsignedDecimalText(row.number, text));
  }
}

// Paths that give no log: the run goes on, and nothing that stood there is changed. (A
// Unix link to a file is no link to this Wine, which lists and opens it as its target: only
// the folder link can be shown here.)
TEST_F(ActionLogTest, PathsThatGiveNoLog) {
  const std::string target = folder_.file("target.txt");
  const std::string folderLink = folder_.file("folder.log");
  const std::string secondName = folder_.file("second.log");
  const std::string folderPath = folder_.file("a folder.log");
  ASSERT_TRUE(writeWholeFile(target, {'k', 'e', 'e', 'p'}));
  ASSERT_TRUE(makeFolders(folderPath));
  ASSERT_TRUE(makeFolderLink(folderLink, folder_.file("a folder.log")));
  ASSERT_TRUE(CreateHardLinkA(secondName.c_str(), target.c_str(), NULL));
  struct Row {
    const char* note;
    std::string path;
  };
  const Row rows[] = {
      {"a link to a folder", folderLink},
      {"a second name of a file", secondName},
      {"a folder", folderPath},
      {"a folder that does not exist", folder_.file("missing\\run.log")},
      {"an empty path", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(0, openActionLog(row.path.c_str()));
    EXPECT_EQ(0, actionLogOpen());
    EXPECT_EQ(nullptr, runState.logBuffer) << "nothing is held";
    logAction(LOG_REMOVED, LOG_FILE, "C:\\a.txt", nullptr);
    logStageEnd("files");
    closeActionLog();
    EXPECT_EQ("keep", contentOf(target)) << "the file behind it is unchanged";
  }
  EXPECT_FALSE(exists(folder_.file("missing")));
  EXPECT_EQ(0, openActionLog(nullptr));
  removeFolderLink(folderLink);
}

// A folder on the way to the log may be a link that someone put there to have the run
// write over a file of another folder: the log goes nowhere then. The folders the links
// lead to hold a setup.log of their own, or none, where one would be made.
TEST_F(ActionLogTest, ALogPathThroughALinkGivesNoLog) {
  const struct {
    const char* note;
    const char* asked;    // the log path; this and the rest below the test folder
    const char* link;     // a link, "" for none
    const char* target;   // the folder it leads to
    const char* reached;  // the file the asked path names, through the link
    const char* content;  // of that file; null: there is none
    int opened;
  } rows[] = {
      {"the log's own folder is a link", "one\\logs\\setup.log", "one\\logs", "victim1",
       "victim1\\setup.log", "keep", 0},
      {"the same, no file behind it", "two\\logs\\setup.log", "two\\logs", "victim2",
       "victim2\\setup.log", nullptr, 0},
      {"a link higher up", "a\\logs\\setup.log", "a", "victim3", "victim3\\logs\\setup.log", "keep",
       0},
      {"a plain path", "plain\\logs\\setup.log", "", "plain", "plain\\logs\\setup.log", "old", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string target = folder_.file(row.target);
    const std::string reached = folder_.file(row.reached);
    ASSERT_TRUE(makeFolders(reached.substr(0, reached.rfind('\\'))));
    const std::string content = row.content ? row.content : "";
    if (row.content) {
      ASSERT_TRUE(writeWholeFile(reached, {content.begin(), content.end()}));
    }
    if (row.link[0]) {
      const std::string link = folder_.file(row.link);
      ASSERT_TRUE(makeFolders(link.substr(0, link.rfind('\\'))));
      ASSERT_TRUE(makeFolderLink(link, target));
    }
    const std::string asked = folder_.file(row.asked);
    ASSERT_EQ(content, contentOf(asked)) << "the path reaches the file";
    const std::set<std::string> before = listTree(target);
    EXPECT_EQ(row.opened, openActionLog(asked.c_str()));
    EXPECT_EQ(row.opened, actionLogOpen());
    logAction(LOG_REMOVED, LOG_FILE, "C:\\a.txt", nullptr);
    closeActionLog();
    if (row.opened) {
      EXPECT_EQ("removed file C:\\a.txt\r\n", contentOf(reached));
    } else {
      EXPECT_EQ(nullptr, runState.logBuffer) << "nothing is held";
      EXPECT_EQ(content, contentOf(reached));
      EXPECT_EQ(before, listTree(target)) << "nothing was made there";
    }
    if (row.link[0]) removeFolderLink(folder_.file(row.link));
  }
}

TEST_F(ActionLogTest, AnExistingFileIsEmptiedAndAClosedLogWritesNothing) {
  ASSERT_TRUE(writeWholeFile(path_, std::vector<uint8_t>(10000, 'o')));
  ASSERT_EQ(1, openActionLog(path_.c_str()));
  EXPECT_EQ(0, openActionLog(path_.c_str())) << "one log at a time";
  logNumberLine("exit code", 0);
  closeActionLog();
  closeActionLog();  // a second close finds nothing open
  logAction(LOG_REMOVED, LOG_FILE, "C:\\late.txt", nullptr);
  logStageEnd("registry");
  flushActionLog();
  EXPECT_EQ("exit code 0\r\n", contentOf(path_));
}

}  // namespace
