// The confirmation box, the progress dialog and the question dialog at the screen's DPI
// (run by high_dpi_run at 144 and 192 DPI, in a copy of the prefix): with the English and
// the Russian table of the Lumora Notes fixtures, each in a locale of its code page, no
// text is cut and no control overlaps another or leaves its dialog, and the dialogs'
// texts are 8-point type at that DPI, as their templates ask. Each control's text is
// measured with the control's own font against the rectangle it is drawn in.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/run_state.h"
#include "data/messages.h"
#include "data/records.h"
#include "dialog_driver.h"
#include "support.h"
#include "support/packed_program.h"
#include "ui/hidden_window.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/question.h"
#include "ui/resource_ids.h"

namespace {

const DWORD DIALOG_WAIT_MS = 10000;
const int BOX_TEXT = 0xFFFF;

struct Language {
  const char* manifest;  // under tests/fixtures
  UINT codePage;
  const wchar_t* questionPath;  // the longest path the product's data makes
};

std::wstring unicodeText(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

// A window's text in UTF-8, for the messages of a failure.
std::string wideText(HWND window) {
  char text[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, unicodeText(window).c_str(), -1, text, sizeof text, NULL, NULL);
  return text;
}

std::string classOf(HWND window) {
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string describe(HWND control) {
  return classOf(control) + " " + std::to_string(GetDlgCtrlID(control));
}

std::string rectText(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// The rectangle the text needs when it is drawn as the control draws it, in the control's
// font, within the control's width.
RECT neededForText(HWND control, UINT format) {
  RECT client;
  GetClientRect(control, &client);
  RECT needed = {0, 0, client.right, 0};
  HDC dc = GetDC(control);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ before = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  std::wstring text = unicodeText(control);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, format | DT_CALCRECT);
  SelectObject(dc, before);
  ReleaseDC(control, dc);
  return needed;
}

// The height of the type in a control's font: its em, in pixels (the cell less its
// internal leading).
int emPixels(HWND control) {
  HDC dc = GetDC(control);
  HGDIOBJ before =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, before);
  ReleaseDC(control, dc);
  return metrics.tmHeight - metrics.tmInternalLeading;
}

// What does not fit in a dialog on the screen: a text its control cuts, controls that
// overlap or run past the dialog's client area, a dialog that runs past the screen. With
// `templateFont`, also each text control whose type is not 8 points at the screen's DPI.
std::vector<std::string> layoutFaults(HWND dialog, bool templateFont) {
  std::vector<std::string> faults;
  const std::string name = "dialog \"" + wideText(dialog) + "\": ";
  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  MapWindowPoints(dialog, NULL, reinterpret_cast<POINT*>(&client), 2);
  if (window.left < 0 || window.top < 0 || window.right > GetSystemMetrics(SM_CXSCREEN) ||
      window.bottom > GetSystemMetrics(SM_CYSCREEN))
    faults.push_back(name + "runs past the screen: " + rectText(window));
  HDC screen = GetDC(NULL);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(NULL, screen);

  std::vector<HWND> controls;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) controls.push_back(child);
  for (size_t i = 0; i < controls.size(); ++i) {
    HWND control = controls[i];
    const std::string what = name + describe(control) + " \"" + wideText(control) + "\": ";
    RECT rect, overlap;
    GetWindowRect(control, &rect);
    if (rect.left < client.left || rect.top < client.top || rect.right > client.right ||
        rect.bottom > client.bottom)
      faults.push_back(what + "runs past the dialog's client area " + rectText(client) + ": " +
                       rectText(rect));
    for (size_t j = i + 1; j < controls.size(); ++j) {
      RECT other;
      GetWindowRect(controls[j], &other);
      if (IntersectRect(&overlap, &rect, &other))
        faults.push_back(what + "overlaps " + describe(controls[j]) + ": " + rectText(rect) +
                         " and " + rectText(other));
    }

    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const std::string kind = classOf(control);
    RECT inside;
    GetClientRect(control, &inside);
    RECT needed;
    if (lstrcmpiA(kind.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT) {
      // A left-aligned static text wraps at word breaks and cuts what falls below it.
      needed = neededForText(control, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS |
                                          ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
      if (needed.right > inside.right || needed.bottom > inside.bottom)
        faults.push_back(what + "the text needs " + std::to_string(needed.right) + " x " +
                         std::to_string(needed.bottom) + " pixels, the control has " +
                         std::to_string(inside.right) + " x " + std::to_string(inside.bottom));
    } else if (lstrcmpiA(kind.c_str(), "Button") == 0) {
      // A push button draws its one line centred inside its frame and the focus rectangle
      // within it.
      needed = neededForText(control, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      const int marginX = 2 * GetSystemMetrics(SM_CXEDGE) + 1;
      const int marginY = 2 * GetSystemMetrics(SM_CYEDGE) + 1;
      if (needed.right - needed.left > inside.right - 2 * marginX ||
          needed.bottom - needed.top > inside.bottom - 2 * marginY)
        faults.push_back(what + "the text needs " + std::to_string(needed.right - needed.left) +
                         " x " + std::to_string(needed.bottom - needed.top) +
                         " pixels, the button has " + std::to_string(inside.right - 2 * marginX) +
                         " x " + std::to_string(inside.bottom - 2 * marginY) + " inside its frame");
    } else {
      continue;
    }
    const int wanted = MulDiv(8, dpi, 72);
    if (templateFont && std::abs(emPixels(control) - wanted) > 1)
      faults.push_back(what + "its type is " + std::to_string(emPixels(control)) +
                       " pixels, 8 points at " + std::to_string(dpi) + " DPI are " +
                       std::to_string(wanted));
  }
  return faults;
}

// The text in the process's ANSI code page.
std::string ansi(const std::wstring& text) {
  char out[1024] = {};
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, sizeof out, NULL, NULL);
  return out;
}

void expectNoFaults(const char* what, const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) ADD_FAILURE() << what << ": " << fault;
}

class HighDpi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "dialogs need an X display";
    const char* expected = getenv("DRAVELIX_EXPECTED_DPI");
    ASSERT_NE(nullptr, expected) << "high_dpi_run gives the DPI it set";
    HDC screen = GetDC(NULL);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    ASSERT_EQ(atoi(expected), dpi_) << "the prefix's LogPixels is in effect";
  }

  void TearDown() override {
    closeProgressDialog();
    if (runState.hiddenWindow) closeHiddenWindow();
    UnregisterClassA(HIDDEN_WINDOW_CLASS, GetModuleHandleA(NULL));
    if (runState.dialogFont) DeleteObject(runState.dialogFont);
    runState.dialogFont = NULL;
  }

  // Every dialog of the product in one language, as the run shows them.
  void checkLanguage(const Language& language) {
    ASSERT_EQ(language.codePage, GetACP()) << "run in a locale of the table's code page";
    const std::string manifest = std::string(FIXTURES_DIR) + "/" + language.manifest;
    ASSERT_EQ(0, loadStream(folder_, manifestStream(manifest.c_str())));
    runState.instance = GetModuleHandleA(NULL);
    ASSERT_TRUE(registerWindowClass());
    ASSERT_TRUE(createHiddenWindow());

    // The confirmation: the platform's box, with the run's style.
    std::vector<std::string> faults;
    bool measured = false;
    std::thread user([&] {
      HWND box = waitForDialog(GetCurrentProcessId(), BOX_TEXT, DIALOG_WAIT_MS);
      if (!box) return;
      measured = true;
      faults = layoutFaults(box, false);
      PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
    showMessage(getMessage(MSG_CONFIRM), MB_OKCANCEL | MB_ICONINFORMATION);
    user.join();
    ASSERT_TRUE(measured) << "the confirmation box opened";
    expectNoFaults("the confirmation box", faults);

    // The progress dialog with each stage's status.
    openProgressDialog();
    ASSERT_NE(nullptr, runState.progressDialog);
    for (int32_t stage : {MSG_STAGE_FILES, MSG_STAGE_SHORTCUTS, MSG_STAGE_FOLDERS,
                          MSG_STAGE_REGISTRY}) {
      showProgressStatus(stage);
      pumpPendingMessages();
      expectNoFaults(("the progress dialog, status " + std::to_string(stage)).c_str(),
                     layoutFaults(runState.progressDialog, true));
    }
    closeProgressDialog();

    // The read-only question about the longest path of the product's data.
    measured = false;
    std::thread answerer([&] {
      HWND dialog = waitForDialog(GetCurrentProcessId(), IDC_YES_TO_ALL, DIALOG_WAIT_MS);
      if (!dialog) return;
      measured = true;
      faults = layoutFaults(dialog, true);
      PostMessageA(GetDlgItem(dialog, IDNO), BM_CLICK, 0, 0);
    });
    const std::string path = ansi(language.questionPath);
    askQuestion(path.c_str());
    answerer.join();
    ASSERT_TRUE(measured) << "the question opened";
    expectNoFaults("the question", faults);
  }

  int dpi_ = 0;
  TempFolder folder_;
  RunStateScope state_;
};

TEST_F(HighDpi, EnglishDialogsFitTheirTexts) {
  checkLanguage({"lumora-notes-en.json", 1252,
                 L"C:\\Program Files\\Lumora Notes\\Templates\\letter.lnt"});
}

TEST_F(HighDpi, RussianDialogsFitTheirTexts) {
  checkLanguage({"lumora-notes-ru.json", 1251,
                 L"C:\\Program Files\\Заметки Lumora\\Templates\\letter.lnt"});
}

}  // namespace
