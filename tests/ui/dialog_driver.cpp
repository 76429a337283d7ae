/*
 * Polls for a dialog, reads the texts of its windows, sends it input and saves its picture. A
 * caller gets the dialog's handle from waitForDialog and passes it to the other functions, which
 * keep no state between calls. Key presses go through the system's input queue and the close
 * command through the window's message queue, so both may return before the dialog has reacted.
 */
#include "dialog_driver.h"

#include <algorithm>
#include <utility>

#include "../../tools/demo_driver/screen_picture.h"
#include "support.h"

HWND waitForDialog(DWORD processId, int controlId, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND found = findProcessWindow(processId, "#32770", controlId, true);
    if (found) return found;
    // The check follows the search, so a timeout of 0 still gets one look. The unsigned difference
    // stays right when the tick count wraps to 0.
    if (GetTickCount() - start > timeoutMs) return NULL;
    Sleep(20);
  }
}

std::string windowText(HWND window) {
  char buffer[2048] = {};
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

std::string controlText(HWND dialog, int controlId) {
  return windowText(GetDlgItem(dialog, controlId));
}

void pressKey(HWND dialog, WORD virtualKey) {
  SetForegroundWindow(dialog);
  INPUT inputs[2] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

void pressCloseBox(HWND dialog) {
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

std::vector<std::string> buttonsLeftToRight(HWND dialog) {
  std::vector<std::pair<LONG, std::string>> buttons;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char windowClass[32] = {};
    GetClassNameA(child, windowClass, sizeof windowClass);
    if (_stricmp(windowClass, "Button") != 0) continue;
    RECT rect;
    GetWindowRect(child, &rect);
    buttons.push_back({rect.left, windowText(child)});
  }
  // Pairs compare by left edge first; buttons with the same edge come out in order of their texts.
  std::sort(buttons.begin(), buttons.end());
  std::vector<std::string> texts;
  for (const auto& button : buttons) texts.push_back(button.second);
  return texts;
}

bool saveWindowPicture(HWND window, const std::string& path) {
  RECT rect;
  return GetWindowRect(window, &rect) && saveScreenPicture(rect, path.c_str());
}
