// The progress dialog.
#ifndef DRAVELIX_UI_PROGRESS_H
#define DRAVELIX_UI_PROGRESS_H

#include <windows.h>

INT_PTR CALLBACK progressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
