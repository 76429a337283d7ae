// The four-button question about a read-only file.
#ifndef DRAVELIX_UI_QUESTION_H
#define DRAVELIX_UI_QUESTION_H

#include <windows.h>

INT_PTR CALLBACK questionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Asks the read-only question for a path. Returns IDYES, IDNO, IDC_YES_TO_ALL,
// IDC_NO_TO_ALL or IDCANCEL (Escape or the close box). An empty question text answers
// IDC_YES_TO_ALL without a dialog; no memory for the text or no dialog gives IDNO.
int askQuestion(const char* path);

#endif
