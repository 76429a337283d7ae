// Plays the user of an interactive uninstall for scripts/demo: starts the uninstaller,
// answers each of its boxes and dialogs as a user who goes ahead would (OK, Retry, Yes),
// says on its output what each one asked, and saves a picture of the screen while the
// progress dialog is up (when the first read-only question opens above it, or else once
// the progress dialog has been up alone for a moment).
//
//   demo_driver PROGRAM PICTURE.bmp [OPTION...]     the options are passed to PROGRAM
//
// Runs inside a Wine desktop window, so that the picture holds the windows' frames and
// captions as Wine draws them. Exits with the uninstaller's exit code, or 3 when the
// uninstaller could not be started or did not end within five minutes.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screen_picture.h"

namespace {

constexpr int kBoxText = 0xFFFF;    // the text of a message box
constexpr int kStatusLine = 1000;   // the progress dialog's status line (and question text)
constexpr int kYesToAll = 1001;     // a button only the question dialog has
constexpr int kProgressBar = 1009;  // the progress dialog's bar

struct Windows {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
  Windows* windows = reinterpret_cast<Windows*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == windows->process && IsWindowVisible(window)) windows->found.push_back(window);
  return TRUE;
}

// The window's text on one line, without the accelerator marks of a button label.
std::string textOf(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  std::string flat;
  for (const char* c = text; *c; ++c) {
    if (*c == '\r' || *c == '&') continue;
    flat += *c == '\n' ? ' ' : *c;
  }
  return flat;
}

// The whole screen (the Wine desktop) as a BMP file.
bool saveScreen(const std::string& path) {
  HDC screen = GetDC(NULL);
  RECT area = {0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES)};
  ReleaseDC(NULL, screen);
  return saveScreenPicture(area, path.c_str());
}

void press(HWND dialog, int button) {
  HWND control = GetDlgItem(dialog, button);
  if (control) SendMessageA(control, BM_CLICK, 0, 0);
}

// The button a user who goes ahead presses in a message box.
int goAheadButton(HWND box) {
  static const int order[] = {IDOK, IDRETRY, IDYES};
  for (int button : order) {
    if (GetDlgItem(box, button)) return button;
  }
  return IDCANCEL;
}

const char* buttonName(int button) {
  switch (button) {
    case IDOK:
      return "OK";
    case IDRETRY:
      return "Retry";
    case IDYES:
      return "Yes";
    default:
      return "Cancel";
  }
}

class Driver {
 public:
  Driver(DWORD process, std::string picture) : process_(process), picture_(std::move(picture)) {}

  // One look at the program's windows; answers what waits for an answer.
  void look() {
    Windows windows = {process_, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    HWND progress = NULL;
    for (HWND window : windows.found) {
      if (GetDlgItem(window, kProgressBar)) progress = window;
    }
    if (progress && status_ != textOf(GetDlgItem(progress, kStatusLine))) {
      status_ = textOf(GetDlgItem(progress, kStatusLine));
      std::printf("progress: %s\n", status_.c_str());
    }
    for (HWND window : windows.found) {
      if (window == progress) continue;
      bool question = GetDlgItem(window, kYesToAll) != NULL;
      if (!question && !GetDlgItem(window, kBoxText)) continue;
      Sleep(500);  // lets it paint
      if (progress && !pictured_ && question) pictureBoth(progress, window);
      if (question) {
        answerQuestion(window);
      } else {
        answerBox(window);
      }
    }
    // Without a question the progress dialog is pictured once it has been up alone a while.
    if (progress && windows.found.size() == 1 && !pictured_ && ++progressLooks_ >= 3) {
      paintNow(progress);
      takePicture();
    }
  }

 private:
  // The dialog's thread is busy removing and paints between its steps: the picture waits
  // until the dialog and its controls have painted what they show now (or two seconds).
  static void paintNow(HWND dialog) {
    RedrawWindow(dialog, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    DWORD_PTR ignored;
    SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    RedrawWindow(dialog, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(200);
  }

  void takePicture() {
    pictured_ = saveScreen(picture_);
    std::printf("%s the screen in %s\n", pictured_ ? "saved" : "could not save", picture_.c_str());
  }

  // A box or question opens centred over the progress dialog: it is moved below the
  // dialog first, as a user would drag it, so that the picture shows both.
  void pictureBoth(HWND progress, HWND box) {
    RECT under, over;
    if (GetWindowRect(progress, &under) && GetWindowRect(box, &over)) {
      SetWindowPos(box, NULL, over.left, under.bottom + 12, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Sleep(500);
    }
    takePicture();
  }

  void answerQuestion(HWND dialog) {
    std::printf("question: %s -> %s\n", textOf(GetDlgItem(dialog, kStatusLine)).c_str(),
                textOf(GetDlgItem(dialog, IDYES)).c_str());
    press(dialog, IDYES);
    Sleep(300);
  }

  void answerBox(HWND box) {
    int button = goAheadButton(box);
    std::printf("box: %s -> %s\n", textOf(GetDlgItem(box, kBoxText)).c_str(), buttonName(button));
    press(box, button);
    Sleep(300);
  }

  DWORD process_;
  std::string picture_;
  std::string status_;
  bool pictured_ = false;
  int progressLooks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: demo_driver PROGRAM PICTURE.bmp [OPTION...]\n");
    return 2;
  }
  std::setvbuf(stdout, NULL, _IONBF, 0);
  // The options go to the program as they stand, after its quoted path.
  std::string command = std::string("\"") + argv[1] + "\"";
  for (int i = 3; i < argc; ++i) command += std::string(" ") + argv[i];
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(argv[1], &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
    std::printf("could not start %s (error %lu)\n", argv[1], GetLastError());
    return 3;
  }
  Driver driver(info.dwProcessId, argv[2]);
  DWORD waited = 0;
  while (WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT) {
    waited += 100;
    if (waited > 300000) {
      TerminateProcess(info.hProcess, 3);
      std::printf("the uninstaller did not end within five minutes\n");
      return 3;
    }
    driver.look();
  }
  DWORD code = 3;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::printf("the uninstaller ended with exit code %ld\n", static_cast<long>(code));
  return static_cast<int>(code);
}
