// The hidden window that owns every box and dialog of the program.
#ifndef DRAVELIX_UI_HIDDEN_WINDOW_H
#define DRAVELIX_UI_HIDDEN_WINDOW_H

#include <windows.h>

extern const char HIDDEN_WINDOW_CLASS[];  // "DravelixClass"

enum { HIDDEN_WINDOW_WIDTH = 320, HIDDEN_WINDOW_HEIGHT = 200 };

// Registers the window class; non-zero on success.
int registerWindowClass();

// Creates the window, centred on the screen, into hiddenWindow; it is never shown.
// Non-zero on success.
int createHiddenWindow();

// Where the window goes on a screen of the given size: centred, and never at a
// negative position on an axis where the screen is smaller than the window.
POINT hiddenWindowOrigin(int screenWidth, int screenHeight);

LRESULT CALLBACK hiddenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Destroys the window and dispatches what is left in the queue up to the quit message
// that the window's destruction posts.
void closeHiddenWindow();

#endif
