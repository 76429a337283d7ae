/*
 * Asks about one path in a modal dialog: askQuestion formats the text and passes its pointer as
 * the creation parameter to questionDlgProc, whose EndDialog value comes back as the answer.
 */
#include "question.h"

#include "../base/memory.h"
#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "progress.h"
#include "resource_ids.h"

INT_PTR CALLBACK questionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    applyDialogFont(dialog);
    SetWindowTextA(dialog, getMessage(MSG_TITLE));
    SetDlgItemTextA(dialog, IDC_TEXT, reinterpret_cast<const char*>(lParam));
    SetDlgItemTextA(dialog, IDYES, getMessage(MSG_BUTTON_YES));
    SetDlgItemTextA(dialog, IDNO, getMessage(MSG_BUTTON_NO));
    SetDlgItemTextA(dialog, IDC_YES_TO_ALL, getMessage(MSG_BUTTON_YES_TO_ALL));
    SetDlgItemTextA(dialog, IDC_NO_TO_ALL, getMessage(MSG_BUTTON_NO_TO_ALL));
    // TRUE lets the dialog manager set the initial keyboard focus.
    return TRUE;
  }
  // Every command ends the dialog with its own identifier: the four buttons, and
  // IDCANCEL for Escape and the close box.
  if (message == WM_COMMAND) {
    // The high word holds the notification code, so only the low word is the answer, such as 1001
    // for IDC_YES_TO_ALL.
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

int askQuestion(const char* path) {
  char* text = NULL;
  if (!allocateZeroedBlock(MESSAGE_BUFFER_SIZE, &text)) return IDNO;
  formatMessage(text, MSG_READ_ONLY_QUESTION, path);
  if (!text[0]) {
    releaseBlock(&text);
    return IDC_YES_TO_ALL;
  }
  INT_PTR answer =
      DialogBoxParamA(runState.instance, MAKEINTRESOURCEA(IDD_QUESTION), runState.hiddenWindow,
                      questionDlgProc, reinterpret_cast<LPARAM>(text));
  // The modal call has returned, so the dialog no longer needs the text; releasing here covers
  // both returns below.
  releaseBlock(&text);
  if (answer == -1) return IDNO;
  return static_cast<int>(answer);
}
