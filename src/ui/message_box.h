// The program's message boxes: owned by the hidden window, captioned with the title text.
#ifndef DRAVELIX_UI_MESSAGE_BOX_H
#define DRAVELIX_UI_MESSAGE_BOX_H

#include <windows.h>

// A message box owned by the hidden window (none while it does not exist), captioned
// with the title text. Returns the chosen button's identifier, 0 when no box was shown.
int showMessage(const char* text, UINT style);

// Shows the message whose index is the loading error code, with exePath for its "%s".
void reportLoadError(int code);

#endif
