#include "dialog_driver.h"

#include <algorithm>
#include <utility>

#include "support.h"

HWND waitForDialog(DWORD processId, int controlId, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND found = findProcessWindow(processId, "#32770", controlId, true);
    if (found) return found;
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
  std::sort(buttons.begin(), buttons.end());
  std::vector<std::string> texts;
  for (const auto& button : buttons) texts.push_back(button.second);
  return texts;
}

bool saveWindowPicture(HWND window, const std::string& path) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(NULL);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = NULL;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  bool saved = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    DWORD imageSize = static_cast<DWORD>((width * 3 + 3) & ~3) * height;
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageSize;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      saved = WriteFile(file, &header, sizeof header, &written, NULL) &&
              WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &written, NULL) &&
              WriteFile(file, bits, imageSize, &written, NULL) && written == imageSize;
      CloseHandle(file);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  return saved;
}
