// The progress dialog, the progress call of the stages and the dispatch of pending
// messages while the work goes on.
#ifndef DRAVELIX_UI_PROGRESS_H
#define DRAVELIX_UI_PROGRESS_H

#include <windows.h>
#include <stdint.h>

INT_PTR CALLBACK progressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the modeless progress dialog over the hidden window. When it exists, the bar
// is looked up, progressTotal counts the entries and the status line shows the
// file-stage text; otherwise progressTotal stays 0 and the run goes on without it.
void openProgressDialog();

// Puts the text of a message index into the status line, when the dialog exists.
void showProgressStatus(int32_t index);

// Destroys the dialog; afterwards no stage reports progress.
void closeProgressDialog();

// Shows a percentage (above 100 counts as 100) on the bar and serves pending messages;
// the same percentage as last time does nothing at all.
void setProgress(uint32_t percentage);

// Dispatches every message already queued for this thread and returns; it never waits.
// Keyboard messages of the progress dialog go through the dialog's own handling.
void pumpPendingMessages();

// Gives every control of a dialog the normal-weight form of the dialog's font. The font
// is made once, from the first dialog that asks, and serves every later one. It follows
// the DPI: the dialog manager makes the dialog's font, and the dialog units that place the
// controls, at the system DPI of this system-aware program (its manifest), so the copy
// is 8-point type at that DPI, and it stays right for the process's life.
void applyDialogFont(HWND dialog);

#endif
