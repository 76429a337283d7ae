#include "message_box.h"

#include "../base/memory.h"
#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"

int showMessage(const char* text, UINT style) {
  int answer = MessageBoxA(runState.hiddenWindow, text, getMessage(MSG_TITLE), style);
  // A box whose dialog could not be made is reported as 0 by the platform, and as -1 by
  // implementations that pass the dialog's own failure on; both mean no box was shown.
  return answer > 0 ? answer : 0;
}

void reportLoadError(int code) {
  char* text = NULL;
  if (!allocateZeroedBlock(MESSAGE_BUFFER_SIZE, &text)) return;
  formatMessage(text, code, runState.exePath ? runState.exePath : "");
  showMessage(text, MB_OK | MB_ICONINFORMATION);
  releaseBlock(&text);
}
