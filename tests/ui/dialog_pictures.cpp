// Saves pictures of what the user sees: the real program's confirmation, and the
// progress and question dialogs opened from the program's own templates and code.
//
//   dialog_pictures OUTPUT_FOLDER
//
// Writes confirmation.bmp, progress.bmp and question.bmp; scripts/screenshots turns them
// into the PNG files under docs/.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "dialog_driver.h"
#include "run/run_state.h"
#include "support.h"
#include "ui/hidden_window.h"
#include "ui/progress.h"
#include "ui/question.h"
#include "ui/resource_ids.h"
#include "uninstpack.h"

namespace {

std::vector<std::string> sampleTexts() {
  std::vector<std::string> texts(MSG_COUNT, "");
  texts[MSG_TITLE] = "Sample Product Uninstall";
  texts[MSG_CONFIRM] = "Do you want to remove Sample Product and all of its components?";
  texts[MSG_FINISHED] = "Sample Product was removed from your computer.";
  texts[MSG_BUTTON_YES] = "&Yes";
  texts[MSG_BUTTON_YES_TO_ALL] = "Yes to &all";
  texts[MSG_BUTTON_NO] = "&No";
  texts[MSG_BUTTON_NO_TO_ALL] = "N&o to all";
  texts[MSG_READ_ONLY_QUESTION] = "The file %s is read-only. Do you want to remove it anyway?";
  texts[MSG_STAGE_FILES] = "Removing files...";
  return texts;
}

// Lets the window paint, then saves it.
bool picture(HWND window, const std::string& path) {
  Sleep(500);
  bool saved = saveWindowPicture(window, path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", path.c_str());
  return saved;
}

bool confirmation(const TempFolder& folder, const std::string& out) {
  uninstpack::Bytes stub, program;
  std::string error;
  if (!uninstpack::readFile(std::string("Z:") + DRAVELIX_PROGRAM, &stub, &error)) return false;
  uninstpack::Bytes stream = uninstpack::StreamBuilder().messages(sampleTexts()).end().bytes();
  if (!uninstpack::pack(stub, stream, &program, &error)) return false;
  std::string path = folder.file("uninstall.exe");
  if (!writeWholeFile(path, program)) return false;
  ChildProcess child;
  if (!child.start(path, "")) return false;
  // The box is the dialog with a box text (control 0xFFFF).
  HWND box = waitForDialog(child.id(), 0xFFFF, 30000);
  bool saved = box && picture(box, out + "\\confirmation.bmp");
  if (box) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
  DWORD exitCode = 0;
  child.wait(60000, &exitCode);
  return saved;
}

bool progress(const std::string& out) {
  openProgressDialog();
  if (!runState.progressDialog) return false;
  setProgress(40);
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 300) {
    pumpPendingMessages();
    Sleep(10);
  }
  std::string path = out + "\\progress.bmp";
  bool saved = saveWindowPicture(runState.progressDialog, path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", path.c_str());
  closeProgressDialog();
  return saved;
}

bool question(const std::string& out) {
  bool saved = false;
  std::thread user([&] {
    HWND dialog = waitForDialog(GetCurrentProcessId(), IDC_YES_TO_ALL, 10000);
    if (!dialog) return;
    saved = picture(dialog, out + "\\question.bmp");
    PostMessageA(GetDlgItem(dialog, IDNO), BM_CLICK, 0, 0);
  });
  askQuestion("C:\\Program Files\\Sample Product\\settings.ini");
  user.join();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_pictures OUTPUT_FOLDER\n");
    return 2;
  }
  std::string out = argv[1];
  TempFolder folder;
  RunStateScope state;
  if (loadStream(folder, uninstpack::StreamBuilder().messages(sampleTexts()).end().bytes()) != 0)
    return 1;
  runState.instance = GetModuleHandleA(NULL);
  if (!registerWindowClass() || !createHiddenWindow()) return 1;
  bool ok = confirmation(folder, out);
  ok = progress(out) && ok;
  ok = question(out) && ok;
  closeHiddenWindow();
  return ok ? 0 : 1;
}
