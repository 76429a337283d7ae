// The file stage's read-only policy with the real question dialog: the answers, the
// remembered decision, the questions that are not shown, and their log lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "action_log_file.h"
#include "base/held_items.h"
#include "effects/effects.h"
#include "file_stage.h"
#include "ui/resource_ids.h"

namespace {

// Runs the file stage over read-only files while a second thread presses the question dialog's
// buttons, then checks which files remain, the remembered decision and the log. A test loads its
// records into the global run state and starts a QuestionAnswerer before it calls the stage,
// because the dialog holds the calling thread until it is answered. The recorded questions are
// read after the answering thread has been joined. Tests that call deleteUnderReadOnlyPolicy
// directly put the path into runState.workPath with this helper; it returns void because
// ASSERT_TRUE needs that.
void setWorkPath(const std::string& path) {
  ASSERT_TRUE(copyText(runState.workPath, PATH_BUFFER_SIZE, path.c_str()));
}

// Answers the read-only question dialogs of this process, one answer each, by clicking the
// answer's button; records the question each showed.
class QuestionAnswerer {
 public:
  // The thread starts in the constructor's body, when the answers, the question list and the stop
  // flag are already initialised. It captures this, so the object has to outlive the thread, which
  // the join in stop() ensures.
  explicit QuestionAnswerer(std::vector<int> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { run(); });
  }
  ~QuestionAnswerer() { stop(); }
  // run() looks at the flag only between dialogs, so a dialog already found is answered before the
  // join returns. A second call finds no joinable thread and does nothing, which lets questions(),
  // a test and the destructor all call it.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Joins before reading, since questions_ has no lock. No dialog is answered after this call, so
  // it belongs after the stage has returned.
  std::vector<std::string> questions() {
    stop();
    return questions_;
  }

 private:
  void run() {
    size_t next = 0;
    while (!stopping_) {
      // "#32770" is the window class the system gives to dialog boxes. While none is found the
      // loop sleeps 20 ms and looks at the stop flag again.
      HWND dialog = findProcessWindow(GetCurrentProcessId(), "#32770", IDC_YES_TO_ALL, true);
      if (!dialog) {
        Sleep(20);
        continue;
      }
      char text[1024] = {};
      GetDlgItemTextA(dialog, IDC_TEXT, text, sizeof text);
      questions_.push_back(text);
      // More questions than answers: the close box, which the test then reports.
      int answer = next < answers_.size() ? answers_[next++] : IDCANCEL;
      HWND button = GetDlgItem(dialog, answer);
      // Both messages are posted, not sent, so this thread does not wait inside the dialog's
      // message handling. An answer that has no control in the dialog goes as the WM_COMMAND such
      // a button would have caused.
      if (button) {
        PostMessageA(button, BM_CLICK, 0, 0);
      } else {
        PostMessageA(dialog, WM_COMMAND, answer, 0);
      }
      // Waits up to 500 times 10 ms, five seconds, for the answered dialog to close. Without this
      // the next pass could find the same window, record its question twice and use up the next
      // answer on it.
      for (int i = 0; i < 500 && IsWindow(dialog); ++i) Sleep(10);
    }
  }

  std::vector<int> answers_;
  std::vector<std::string> questions_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The two decisions are runState.readOnlyDecision as set before the run and as expected after it;
// the last field is the number of dialogs expected.
struct PolicyRow {
  const char* note;
  ReadOnlyDecision before;
  std::vector<int> answers;
  ReadOnlyDecision after;
  std::vector<bool> remains;  // per file, in the order of the list below
  size_t questions;
};

// Answers run against the order of the list. In the close-box row IDCANCEL meets second.txt and
// keeps it, so remains[3] is true; IDYES then meets first.txt and removes it, so remains[2] is
// false.
TEST_F(FileStageTest, ReadOnlyFilesGoAsTheAnswersAndTheRememberedDecisionSay) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  // Handled last to first: the two plain files, then the font and the component, which
  // follow any decision without a question.
  const PolicyRow rows[] = {
      {"Yes for each", ASK, {IDYES, IDYES}, ASK, {false, false, false, false}, 2},
      {"No for each", ASK, {IDNO, IDNO}, ASK, {false, false, true, true}, 2},
      {"Yes to all: asked once",
       ASK,
       {IDC_YES_TO_ALL},
       YES_TO_ALL,
       {false, false, false, false},
       1},
      {"No to all: asked once, fonts and components still go",
       ASK,
       {IDC_NO_TO_ALL},
       NO_TO_ALL,
       {false, false, true, true},
       1},
      {"the close box counts as No", ASK, {IDCANCEL, IDYES}, ASK, {false, false, false, true}, 2},
      {"Yes to all already decided", YES_TO_ALL, {}, YES_TO_ALL, {false, false, false, false}, 0},
      {"No to all already decided", NO_TO_ALL, {}, NO_TO_ALL, {false, false, true, true}, 0},
  };
  int n = 0;
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.note);
    // Each row has a folder of its own, because the read-only files that a No keeps would
    // otherwise be in the way of the next row's files.
    std::string folder = path("row" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const char* names[] = {"font.ttf", "component.dll", "first.txt", "second.txt"};
    for (const char* name : names) makeFile(folder + "\\" + name, true);
    RunStateScope state;
    loadFiles(folder_, {{folder, "font.ttf", FE_FONT},
                        {folder, "component.dll", FE_COM_SERVER},
                        {folder, "first.txt", 0},
                        {folder, "second.txt", 0}});
    runState.isVistaOrLater = 0;  // the component is no library: nothing to start
    runState.readOnlyDecision = row.before;
    // Started for the rows without answers too: a dialog shown against expectation is then closed
    // and counted, where it would otherwise hold removeFiles() up.
    QuestionAnswerer answerer(row.answers);
    removeFiles();
    std::vector<std::string> questions = answerer.questions();
    EXPECT_EQ(row.questions, questions.size());
    if (!questions.empty()) {
      EXPECT_EQ("Read-only: " + folder + "\\second.txt", questions[0]);
    }
    EXPECT_EQ(row.after, runState.readOnlyDecision);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(names[i]);
      std::string file = folder + "\\" + names[i];
      EXPECT_EQ(row.remains[i], exists(file));
      if (row.remains[i]) {
        EXPECT_TRUE(isReadOnly(file)) << "a kept file keeps its attribute";
      }
    }
  }
}

// The answers held ready are both No, so the files can go only if no dialog appears. The empty
// text yields yes to all for the first file handled, and the decision remembered from it covers
// the other.
TEST_F(FileStageTest, EmptyReadOnlyQuestionAnswersYesToAllWithoutADialog) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  makeFile(path("one.txt"), true);
  makeFile(path("two.txt"), true);
  loadFiles(folder_, {{folder_.path(), "one.txt", 0}, {folder_.path(), "two.txt", 0}},
            messageTexts(""));
  QuestionAnswerer answerer({IDNO, IDNO});
  removeFiles();
  EXPECT_TRUE(answerer.questions().empty());
  EXPECT_EQ(YES_TO_ALL, runState.readOnlyDecision);
  EXPECT_FALSE(exists(path("one.txt")));
  EXPECT_FALSE(exists(path("two.txt")));
}

TEST_F(FileStageTest, DeletionThatFailsOtherwiseThanReadOnlyAsksNothing) {
  if (!haveDisplay()) GTEST_SKIP() << "a dialog would need an X display";
  // A reader that does not share deletion: the lock test passes, the deletion fails with
  // a sharing violation, and the file is not read-only.
  std::string file = makeFile(path("reader.txt"));
  HeldFile reader(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  loadFiles(folder_, {{folder_.path(), "reader.txt", 0}});
  // Checks the set-up: the file has to pass the lock test, so that the failure comes from the
  // deletion itself.
  ASSERT_EQ(0, isFileLocked(file.c_str()));
  QuestionAnswerer answerer({IDYES});
  removeFiles();
  EXPECT_TRUE(answerer.questions().empty());
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(ASK, runState.readOnlyDecision);
}

TEST_F(FileStageTest, ReadOnlyAttributeThatCannotBeClearedBringsTheQuestionBackAfterYes) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  std::string file = makeFile(path("stuck.txt"), true);
  loadFiles(folder_, {});
  setWorkPath(file);
  // With the attribute change refused, a Yes cannot make the file deletable, so the policy asks
  // again. The three answers give three questions, and the decision stays ASK because none of them
  // was a "to all" answer.
  readOnlyChangesRefused = 1;
  QuestionAnswerer answerer({IDYES, IDYES, IDNO});
  deleteUnderReadOnlyPolicy(runState.workPath, 0, 0);
  std::vector<std::string> questions = answerer.questions();
  // The switch is global and no scope object restores it here, so it is put back by hand before
  // the checks.
  readOnlyChangesRefused = 0;
  EXPECT_EQ(3u, questions.size()) << "asked again after each Yes, until the No";
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(ASK, runState.readOnlyDecision);
}

// A dry run whose read-only file is found in use only by the deletion's own open (held by
// another program from just before it): after the Yes, the file counts as cleared, and the
// run's answer follows, "in use", where the question came back for ever.
TEST_F(FileStageTest, ADryRunAsksOnceAboutAReadOnlyFileFoundInUseByItsDeletion) {
  // Static, so that the hook below can reach both variables without capturing anything.
  static std::string file;
  static HANDLE holder = INVALID_HANDLE_VALUE;
  file = makeFile(path("held late.txt"), true);
  loadFiles(folder_, {});
  setWorkPath(file);
  runState.dryRun = 1;
  ActionLogFile log;
  // The hook opens the file with share mode 0, so any later open for deletion meets a sharing
  // violation. The test on holder makes it act once, and the paths are compared without regard to
  // case.
  betweenTestAndUse = [](const char* at) {
    if (holder == INVALID_HANDLE_VALUE && lower(at) == lower(file))
      holder = CreateFileA(file.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  };
  // No answerer and no display check are needed: a dry run logs the question it would ask and
  // shows no dialog.
  deleteUnderReadOnlyPolicy(runState.workPath, 0, 0);
  betweenTestAndUse = nullptr;
  ASSERT_NE(INVALID_HANDLE_VALUE, holder) << "the hook held the file";
  CloseHandle(holder);
  holder = INVALID_HANDLE_VALUE;
  forgetDryRunRecord();
  EXPECT_EQ((std::vector<std::string>{"would ask read-only <R>\\held late.txt",
                                      "would fail file <R>\\held late.txt (in use)"}),
            log.lines(folder_.path()));
  EXPECT_TRUE(isReadOnly(file)) << "a dry run changes nothing";
}

TEST_F(FileStageTest, ReadOnlyQuestionsAreLoggedWithTheirAnswers) {
  if (!haveDisplay()) GTEST_SKIP() << "the question dialog needs an X display";
  const struct {
    const char* note;
    std::string question;
    std::vector<int> answers;
    std::vector<std::string> lines;  // S: second.txt, F: first.txt
  } rows[] = {
      {"Yes, then No",
       "Read-only: %s",
       {IDYES, IDNO},
       {"asked read-only S: yes", "removed file S", "asked read-only F: no",
        "declined file F (read-only)"}},
      {"Yes to all",
       "Read-only: %s",
       {IDC_YES_TO_ALL},
       {"asked read-only S: yes to all", "removed file S", "removed file F"}},
      {"No to all",
       "Read-only: %s",
       {IDC_NO_TO_ALL},
       {"asked read-only S: no to all", "declined file S (read-only)",
        "declined file F (read-only)"}},
      {"the close box, then Yes",
       "Read-only: %s",
       {IDCANCEL, IDYES},
       {"asked read-only S: cancel", "declined file S (read-only)", "asked read-only F: yes",
        "removed file F"}},
      {"no question text: not shown, and every file goes",
       "",
       {},
       {"asked read-only S: not shown", "removed file S", "removed file F"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string folder = path("row" + std::to_string(n++));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    makeFile(folder + "\\first.txt", true);
    makeFile(folder + "\\second.txt", true);
    RunStateScope state;
    loadFiles(folder_, {{folder, "first.txt", 0}, {folder, "second.txt", 0}},
              messageTexts(row.question));
    // Declared before the log scope and therefore destroyed after it.
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    QuestionAnswerer answerer(row.answers);
    removeFiles();
    answerer.stop();
    std::vector<std::string> expected;
    // Works on a copy of the line, whose one-letter mark becomes the full path. In "removed file
    // S" the search finds " S" at 12, and the letter at 13 is replaced; the small f of "file" is
    // no match for " F".
    for (std::string line : row.lines) {
      const size_t at = line.find(line.find(" S") != std::string::npos ? " S" : " F");
      const std::string name = line[at + 1] == 'S' ? "second.txt" : "first.txt";
      expected.push_back(line.replace(at + 1, 1, folder + "\\" + name));
    }
    EXPECT_EQ(expected, log.lines());
  }
}

}  // namespace
