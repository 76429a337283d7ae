/*
 * Creates the window kept in runState.hiddenWindow and takes it down again. The class has to be
 * registered before the window is created, because creation finds it by name. Closing destroys the
 * window, whose procedure posts the quit message that ends the closing loop.
 */
#include "hidden_window.h"

#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "resource_ids.h"

const char HIDDEN_WINDOW_CLASS[] = "DravelixClass";

int registerWindowClass() {
  WNDCLASSA windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = hiddenWndProc;
  windowClass.hInstance = runState.instance;
  windowClass.hIcon = LoadIconA(runState.instance, MAKEINTRESOURCEA(IDI_PROGRAM));
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  windowClass.lpszClassName = HIDDEN_WINDOW_CLASS;
  return RegisterClassA(&windowClass) != 0;
}

POINT hiddenWindowOrigin(int screenWidth, int screenHeight) {
  POINT origin;
  // A screen 1024 wide gives (1024 - 320) / 2 = 352; one 300 wide gives -10, raised to 0 below.
  origin.x = (screenWidth - HIDDEN_WINDOW_WIDTH) / 2;
  origin.y = (screenHeight - HIDDEN_WINDOW_HEIGHT) / 2;
  if (origin.x < 0) origin.x = 0;
  if (origin.y < 0) origin.y = 0;
  return origin;
}

int createHiddenWindow() {
  POINT origin = hiddenWindowOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  runState.hiddenWindow = CreateWindowExA(0, HIDDEN_WINDOW_CLASS, getMessage(MSG_TITLE),
                                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, origin.x, origin.y,
                                          HIDDEN_WINDOW_WIDTH, HIDDEN_WINDOW_HEIGHT, NULL, NULL,
                                          runState.instance, NULL);
  return runState.hiddenWindow != NULL;
}

LRESULT CALLBACK hiddenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This runs inside DestroyWindow, so the quit message is already posted when closeHiddenWindow
  // starts its loop.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

void closeHiddenWindow() {
  HWND window = runState.hiddenWindow;
  // Cleared before the destruction, so a second call finds no window and returns without waiting.
  runState.hiddenWindow = NULL;
  // Only a destroyed window posts the quit message; waiting for it otherwise would
  // never end.
  if (!window || !DestroyWindow(window)) return;
  MSG message;
  // GetMessageA gives -1 on an error: that ends the loop as the quit message does.
  while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
}
