// The progress and question dialogs on a real display: what they show, where they open,
// their font, and how they answer keys, buttons and the close box.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "dialog_driver.h"
#include "base/run_state.h"
#include "support.h"
#include "ui/hidden_window.h"
#include "ui/progress.h"
#include "ui/question.h"
#include "ui/resource_ids.h"

namespace {

const DWORD DIALOG_WAIT_MS = 10000;

// Entries not set here stay empty. MSG_STAGE_REGISTRY is one of them, and the progress test relies
// on that to check a status without text, so giving it a text here would break that test.
std::vector<std::string> englishTexts() {
  std::vector<std::string> texts(MSG_COUNT, "");
  texts[MSG_TITLE] = "Sample Product Uninstall";
  texts[MSG_BUTTON_YES] = "&Yes";
  texts[MSG_BUTTON_YES_TO_ALL] = "Yes to &all";
  texts[MSG_BUTTON_NO] = "&No";
  texts[MSG_BUTTON_NO_TO_ALL] = "N&o to all";
  texts[MSG_READ_ONLY_QUESTION] = "The file %s is read-only. Remove it anyway?";
  texts[MSG_STAGE_FILES] = "Removing files...";
  return texts;
}

// The commands that reach a dialog, whether sent or taken from the queue, with what the
// dialog answered to each.
struct CommandSeen {
  WORD id;
  LRESULT result;
  bool operator==(const CommandSeen& other) const {
    return id == other.id && result == other.result;
  }
};
std::vector<CommandSeen> commandsSeen;
WNDPROC originalDialogProc = NULL;

// Calls the replaced procedure first, because the record needs the dialog's own answer. The dialog
// belongs to the test's thread, so its messages are handled there and commandsSeen needs no lock.
LRESULT CALLBACK recordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CallWindowProcA(originalDialogProc, window, message, wParam, lParam);
  if (message == WM_COMMAND) commandsSeen.push_back({LOWORD(wParam), result});
  return result;
}

// Gives each test a loaded run state with the English texts and a hidden window to own the
// dialogs. A test that needs other texts calls useTexts again, which tears all of this down and
// rebuilds it around the new table.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before anything is created, yet TearDown still runs, so closeWindows
    // must cope with no window, no font and an empty state_.
    if (!haveDisplay()) GTEST_SKIP() << "dialogs need an X display";
    useTexts(englishTexts());
  }

  void useTexts(const std::vector<std::string>& texts) {
    closeWindows();
    // The old scope must end before the new one begins. With the next line alone, the new
    // RunStateScope would be constructed while the old one still lived, and the old one's
    // destructor would run after it.
    state_.reset();
    state_.reset(new RunStateScope);
    ASSERT_EQ(0, loadStream(folder_, uninstpack::StreamBuilder().messages(texts).end().bytes()));
    runState.instance = GetModuleHandleA(NULL);
    ASSERT_TRUE(registerWindowClass());
    ASSERT_TRUE(createHiddenWindow());
  }

  void TearDown() override {
    closeWindows();
    state_.reset();
  }

  // The order matters: the progress dialog is owned by the hidden window and goes first, the class
  // can be unregistered only once no window uses it, and the font is deleted after the progress
  // dialog that used it. Clearing the handle keeps a second call, as from TearDown after useTexts,
  // from deleting the font twice.
  void closeWindows() {
    closeProgressDialog();
    if (runState.hiddenWindow) closeHiddenWindow();
    UnregisterClassA(HIDDEN_WINDOW_CLASS, GetModuleHandleA(NULL));
    if (runState.dialogFont) DeleteObject(runState.dialogFont);
    runState.dialogFont = NULL;
  }

  // Serves the queue for a while, as the stages do through setProgress.
  void serveFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      pumpPendingMessages();
      Sleep(10);
    }
  }

  TempFolder folder_;
  std::unique_ptr<RunStateScope> state_;
};

void expectNormalWeightFontOnEveryControl(HWND dialog) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_NE(nullptr, runState.dialogFont);
  LOGFONTA font;
  ASSERT_EQ(static_cast<int>(sizeof font), GetObjectA(runState.dialogFont, sizeof font, &font));
  EXPECT_EQ(FW_NORMAL, font.lfWeight);
  EXPECT_STREQ("Arial", font.lfFaceName);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    SCOPED_TRACE(GetDlgCtrlID(child));
    // Compares handles, not font properties, so a control with an identical font of its own would
    // fail too.
    EXPECT_EQ(reinterpret_cast<LRESULT>(runState.dialogFont),
              SendMessageA(child, WM_GETFONT, 0, 0));
  }
}

TEST_F(DialogTest, ProgressDialogShowsTitleStatusAndBarAtTheHiddenWindowsClientOrigin) {
  // Counts only: the lists stay empty, so the counts go back to 0 before the data is freed.
  runState.fileCount = 3;
  runState.shortcutCount = 2;
  runState.registryCount = 4;
  openProgressDialog();
  runState.fileCount = runState.shortcutCount = runState.registryCount = 0;
  HWND dialog = runState.progressDialog;
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(IsWindowVisible(dialog)) << "visible from its creation";
  EXPECT_EQ(runState.hiddenWindow, GetWindow(dialog, GW_OWNER));
  EXPECT_NE(0u, GetClassLongPtrA(runState.hiddenWindow, GCLP_HICON))
      << "the hidden window's class icon comes from the program's icon group";
  EXPECT_EQ("Sample Product Uninstall", windowText(dialog));
  EXPECT_EQ("Removing files...", controlText(dialog, IDC_TEXT));
  EXPECT_EQ(GetDlgItem(dialog, IDC_PROGRESS_BAR), runState.progressBar);
  // 4 + 2 x 3 + 2 = 12. The counts are already back at 0 here, so the total must have been taken
  // while the dialog opened.
  EXPECT_EQ(12u, runState.progressTotal) << "registry + 2 x files + shortcuts";
  PBRANGE range = {};
  SendMessageA(runState.progressBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(0, range.iLow);
  EXPECT_EQ(100, range.iHigh);

  // The template's (0, 0) counts from the hidden window, which stands centred on the
  // screen: the dialog opens at its top-left corner, between the frame and the client
  // area's origin (where exactly is the platform's frame arithmetic).
  POINT origin = {0, 0};
  ASSERT_TRUE(ClientToScreen(runState.hiddenWindow, &origin));
  RECT owner, rect;
  ASSERT_TRUE(GetWindowRect(runState.hiddenWindow, &owner));
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  EXPECT_GE(rect.left, owner.left);
  EXPECT_LE(rect.left, origin.x);
  EXPECT_GE(rect.top, owner.top);
  EXPECT_LE(rect.top, origin.y);
  expectNormalWeightFontOnEveryControl(dialog);

  runState.lastProgress = 0;
  setProgress(64);
  EXPECT_EQ(64, SendMessageA(runState.progressBar, PBM_GETPOS, 0, 0));
  // The status was "Removing files..." until now, so the empty text also shows that the old status
  // is replaced and not left standing.
  showProgressStatus(MSG_STAGE_REGISTRY);
  EXPECT_EQ("", controlText(dialog, IDC_TEXT)) << "an index without text shows nothing";

  closeProgressDialog();
  // Uses the handle saved at the start, since closing sets runState.progressDialog to NULL.
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(nullptr, runState.progressDialog);
  EXPECT_EQ(nullptr, runState.progressBar);
  EXPECT_EQ(0u, runState.progressTotal);
}

TEST_F(DialogTest, ProgressDialogStaysOpenOnEscapeEnterAndTheCloseBox) {
  openProgressDialog();
  HWND dialog = runState.progressDialog;
  ASSERT_NE(nullptr, dialog);
  // Replaces the window procedure of this one dialog. The handle returned is kept in
  // originalDialogProc, through which recordCommands passes every message on, so the dialog
  // behaves as before while its commands are noted.
  originalDialogProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordCommands)));
  struct Row {
    const char* note;
    std::function<void()> act;
    WORD command;
  };
  // Escape and the close box are both expected to arrive as IDCANCEL, Enter as IDOK. The rows
  // share one dialog, so each also depends on the dialog having survived the row before it.
  const Row rows[] = {
      {"Escape", [&] { pressKey(dialog, VK_ESCAPE); }, IDCANCEL},
      {"Enter", [&] { pressKey(dialog, VK_RETURN); }, IDOK},
      {"the close box", [&] { pressCloseBox(dialog); }, IDCANCEL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    commandsSeen.clear();
    row.act();
    // The key or close command is only queued when act returns; the dialog handles it while this
    // thread serves the queue.
    serveFor(500);
    // Must stop the test on failure, because the next lines read element 0. Exactly one entry also
    // rules out a command delivered twice.
    ASSERT_EQ(1u, commandsSeen.size()) << "the dialog got the command";
    EXPECT_EQ(row.command, commandsSeen[0].id);
    EXPECT_EQ(1, commandsSeen[0].result) << "and answered it as handled";
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(dialog, runState.progressDialog);
  }
}

// What a question dialog showed, seen from another thread while it waited.
struct QuestionSeen {
  // Stays false when the wait runs out, which lets a test tell a dialog that never appeared from
  // one with empty texts.
  bool opened = false;
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;
  bool sharedFont = false;
};

// Asks the question on this thread while another thread looks at the dialog and then
// answers it with `answer`.
int askAndAnswer(const char* path, const std::function<void(HWND)>& answer, QuestionSeen* seen) {
  // The thread must start before askQuestion, which holds this thread until the question is
  // answered. It finds the dialog by its "Yes to all" button, a control id that does not depend on
  // the texts loaded.
  std::thread user([&] {
    HWND dialog = waitForDialog(GetCurrentProcessId(), IDC_YES_TO_ALL, DIALOG_WAIT_MS);
    if (!dialog) return;
    seen->opened = true;
    seen->caption = windowText(dialog);
    seen->text = controlText(dialog, IDC_TEXT);
    seen->buttons = buttonsLeftToRight(dialog);
    seen->sharedFont =
        runState.dialogFont && SendMessageA(GetDlgItem(dialog, IDNO), WM_GETFONT, 0, 0) ==
                                   reinterpret_cast<LRESULT>(runState.dialogFont);
    // Comes last, because the answer closes the dialog and its controls could no longer be read.
    answer(dialog);
  });
  int result = askQuestion(path);
  // The join comes before the return because the thread uses this call's parameters by reference
  // and writes to *seen; the caller may read it only after that.
  user.join();
  return result;
}

// The click is posted, not sent, so the helper thread does not wait while the dialog handles it
// and closes.
void click(HWND dialog, int id) {
  PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

TEST_F(DialogTest, QuestionShowsItsTextsAndEachWayOfAnsweringGivesItsResult) {
  struct Row {
    const char* note;
    std::function<void(HWND)> answer;
    int result;
  };
  // Each row opens a new question. Dismissing it by Escape or the close box must give IDCANCEL,
  // which a caller can tell from the IDNO of the No button.
  const Row rows[] = {
      {"Yes", [](HWND d) { click(d, IDYES); }, IDYES},
      {"Yes to all", [](HWND d) { click(d, IDC_YES_TO_ALL); }, IDC_YES_TO_ALL},
      {"No", [](HWND d) { click(d, IDNO); }, IDNO},
      {"No to all", [](HWND d) { click(d, IDC_NO_TO_ALL); }, IDC_NO_TO_ALL},
      {"Enter takes the default button, Yes", [](HWND d) { pressKey(d, VK_RETURN); }, IDYES},
      {"Escape", [](HWND d) { pressKey(d, VK_ESCAPE); }, IDCANCEL},
      {"the close box", [](HWND d) { pressCloseBox(d); }, IDCANCEL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    QuestionSeen seen;
    EXPECT_EQ(row.result, askAndAnswer("C:\\Product\\readme.txt", row.answer, &seen));
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ("Sample Product Uninstall", seen.caption);
    EXPECT_EQ("The file C:\\Product\\readme.txt is read-only. Remove it anyway?", seen.text);
    // The ampersands that mark the access keys are part of the window text, so they are expected
    // here.
    EXPECT_EQ((std::vector<std::string>{"&Yes", "Yes to &all", "&No", "N&o to all"}), seen.buttons);
    EXPECT_TRUE(seen.sharedFont);
  }
}

TEST_F(DialogTest, QuestionWithEmptyButtonAndTitleTextsStillAnswersById) {
  std::vector<std::string> texts(MSG_COUNT, "");
  texts[MSG_READ_ONLY_QUESTION] = "Remove %s?";
  // SetUp has already loaded the English table; this replaces it, together with the hidden window,
  // before the question is asked.
  useTexts(texts);
  QuestionSeen seen;
  EXPECT_EQ(IDC_NO_TO_ALL, askAndAnswer(
                               "a.txt", [](HWND d) { click(d, IDC_NO_TO_ALL); }, &seen));
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ("", seen.caption);
  EXPECT_EQ("Remove a.txt?", seen.text);
  // Four empty strings still prove that four buttons exist; a missing button would shorten the
  // list.
  EXPECT_EQ((std::vector<std::string>{"", "", "", ""}), seen.buttons);
}

TEST_F(DialogTest, TheFontIsMadeOnceAndServesEveryLaterDialog) {
  openProgressDialog();
  ASSERT_NE(nullptr, runState.progressDialog);
  // Kept to compare with the handle after the question: the font has to outlive the progress
  // dialog that first needed it, and closeWindows deletes it only at the end.
  HFONT first = runState.dialogFont;
  ASSERT_NE(nullptr, first);
  closeProgressDialog();
  QuestionSeen seen;
  askAndAnswer(
      "a.txt", [](HWND d) { click(d, IDNO); }, &seen);
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(first, runState.dialogFont);
  EXPECT_TRUE(seen.sharedFont);
}

}  // namespace
