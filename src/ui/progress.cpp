/*
 * Runs a modeless progress dialog beside the removal work. Opening it stores the dialog, its bar
 * and the unit total in runState, and closing clears them, after which reportStagePosition does
 * nothing. A changed percentage also pumps the waiting messages, so the dialog can repaint and
 * take input between steps.
 */
#include "progress.h"

#include <commctrl.h>

#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "resource_ids.h"

INT_PTR CALLBACK progressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    applyDialogFont(dialog);
    SetWindowTextA(dialog, getMessage(MSG_TITLE));
    return TRUE;
  }
  // Escape, Enter and the close box all arrive as commands: the dialog answers them
  // as handled and stays; only the run destroys it.
  if (message == WM_COMMAND) {
    // A dialog procedure hands back a message's result through DWLP_MSGRESULT; the TRUE below only
    // marks it as handled.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
    return TRUE;
  }
  return FALSE;
}

void openProgressDialog() {
  runState.progressDialog = CreateDialogParamA(runState.instance, MAKEINTRESOURCEA(IDD_PROGRESS),
                                               runState.hiddenWindow, progressDlgProc, 0);
  if (!runState.progressDialog) return;
  runState.progressBar = GetDlgItem(runState.progressDialog, IDC_PROGRESS_BAR);
  // Files weigh double: 4 registry entries, 5 files and 2 shortcuts make 4 + 10 + 2 = 16 units.
  runState.progressTotal = runState.registryCount + 2 * runState.fileCount + runState.shortcutCount;
  showProgressStatus(MSG_STAGE_FILES);
}

void showProgressStatus(int32_t index) {
  if (runState.progressDialog)
    SetDlgItemTextA(runState.progressDialog, IDC_TEXT, getMessage(index));
}

void closeProgressDialog() {
  if (runState.progressDialog) DestroyWindow(runState.progressDialog);
  runState.progressDialog = NULL;
  runState.progressBar = NULL;
  runState.progressTotal = 0;
}

void setProgress(uint32_t percentage) {
  if (percentage > 100) percentage = 100;
  // An unchanged percentage returns before the pump, so messages wait until the value moves.
  if (percentage == runState.lastProgress) return;
  runState.lastProgress = percentage;
  if (runState.progressBar) SendMessageA(runState.progressBar, PBM_SETPOS, percentage, 0);
  pumpPendingMessages();
}

void pumpPendingMessages() {
  MSG message;
  // Peeking without removal makes sure a message is waiting, so GetMessageA does not block the
  // run.
  while (PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE)) {
    // A quit message taken here (0) is dropped; an error (-1) leaves nothing to serve.
    BOOL taken = GetMessageA(&message, NULL, 0, 0);
    if (taken == -1) return;
    if (!taken) continue;
    // A message the dialog has processed must not be dispatched a second time.
    if (runState.progressDialog && IsDialogMessageA(runState.progressDialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void applyDialogFont(HWND dialog) {
  // The font is made once and reused; if that fails, the controls keep the font they have.
  if (!runState.dialogFont) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    LOGFONTA description;
    if (font && GetObjectA(font, sizeof description, &description) == sizeof description) {
      description.lfWeight = FW_NORMAL;
      runState.dialogFont = CreateFontIndirectA(&description);
    }
    if (!runState.dialogFont) return;
  }
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(runState.dialogFont), 0);
}
