// Entry point of the uninstaller.
#include <windows.h>

#include "run_sequence.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandTail, int) {
  return runUninstall(instance, commandTail);
}
