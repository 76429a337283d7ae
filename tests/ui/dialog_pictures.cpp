// Saves pictures of what the user sees: the real program's confirmation, and the
// progress and question dialogs opened from the program's own templates and code.
//
//   dialog_pictures OUTPUT_FOLDER [MANIFEST [QUESTION_PATH]]
//
// Writes confirmation.bmp, progress.bmp and question.bmp; scripts/screenshots turns them
// into the PNG files under docs/. With a manifest, its records (message table included)
// stand in for the sample texts, and QUESTION_PATH for the read-only file's path; a table
// in another code page is shown right when the process runs in a locale of that code page.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "dialog_driver.h"
#include "base/run_state.h"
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

// The records of a manifest file; an empty stream (after saying why) when it cannot be read.
uninstpack::Bytes manifestStream(const std::string& path) {
  uninstpack::Bytes text;
  std::vector<uninstpack::Record> records;
  std::string error;
  if (!uninstpack::readFile(path, &text, &error) ||
      !uninstpack::parseManifest(std::string(text.begin(), text.end()), &records, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return {};
  }
  return uninstpack::serialize(records);
}

bool confirmation(const TempFolder& folder, const uninstpack::Bytes& stream,
                  const std::string& out) {
  uninstpack::Bytes stub, program;
  std::string error;
  if (!uninstpack::readFile(std::string("Z:") + DRAVELIX_PROGRAM, &stub, &error)) return false;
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

bool question(const std::string& out, const std::string& path) {
  bool saved = false;
  std::thread user([&] {
    HWND dialog = waitForDialog(GetCurrentProcessId(), IDC_YES_TO_ALL, 10000);
    if (!dialog) return;
    saved = picture(dialog, out + "\\question.bmp");
    PostMessageA(GetDlgItem(dialog, IDNO), BM_CLICK, 0, 0);
  });
  askQuestion(path.c_str());
  user.join();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: dialog_pictures OUTPUT_FOLDER [MANIFEST [QUESTION_PATH]]\n");
    return 2;
  }
  std::string out = argv[1];
  uninstpack::Bytes stream =
      argc > 2 ? manifestStream(argv[2])
               : uninstpack::StreamBuilder().messages(sampleTexts()).end().bytes();
  std::string path = argc > 3 ? argv[3] : "C:\\Program Files\\Sample Product\\settings.ini";
  if (stream.empty()) return 1;
  TempFolder folder;
  RunStateScope state;
  if (loadStream(folder, stream) != 0) return 1;
  runState.instance = GetModuleHandleA(NULL);
  if (!registerWindowClass() || !createHiddenWindow()) return 1;
  bool ok = confirmation(folder, stream, out);
  ok = progress(out) && ok;
  ok = question(out, path) && ok;
  closeHiddenWindow();
  return ok ? 0 : 1;
}
