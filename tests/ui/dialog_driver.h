// Drives the program's dialogs from the outside, as a user would: finds them on screen,
// reads what they show, presses their buttons and keys.
#ifndef DRAVELIX_TESTS_DIALOG_DRIVER_H
#define DRAVELIX_TESTS_DIALOG_DRIVER_H

#include <windows.h>

#include <string>
#include <vector>

// The first visible dialog of a process that has a control with `controlId`; waits at
// most timeoutMs for it. NULL when none came.
HWND waitForDialog(DWORD processId, int controlId, DWORD timeoutMs);

std::string windowText(HWND window);
std::string controlText(HWND dialog, int controlId);

// A real key press (down and up) through the platform's input, to the dialog brought to
// the foreground.
void pressKey(HWND dialog, WORD virtualKey);

// The close box: the system command that it sends.
void pressCloseBox(HWND dialog);

// The texts of the dialog's buttons, from left to right on the screen.
std::vector<std::string> buttonsLeftToRight(HWND dialog);

// Saves the dialog as it is on the screen, frame included, as a 24-bit BMP file.
bool saveWindowPicture(HWND window, const std::string& path);

#endif
