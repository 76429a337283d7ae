// Saves a part of the screen as a 24-bit BMP file: the demo's picture of the uninstall and
// the pictures of the dialogs in docs/ are taken with it.
#ifndef DRAVELIX_SCREEN_PICTURE_H
#define DRAVELIX_SCREEN_PICTURE_H

#include <windows.h>

// Returns true when the whole file was written.
inline bool saveScreenPicture(const RECT& area, const char* path) {
  int width = area.right - area.left, height = area.bottom - area.top;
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
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    DWORD imageSize = static_cast<DWORD>((width * 3 + 3) & ~3) * height;
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageSize;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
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

#endif
