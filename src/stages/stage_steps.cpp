#include "stage_steps.h"

#include <windows.h>

#include "../run/run_state.h"
#include "../ui/progress.h"

void reportStagePosition(uint32_t position) {
  if (runState.progressTotal) setProgress(position * 100u / runState.progressTotal);
}

int readCurrentFolder(char* buffer) {
  DWORD n = GetCurrentDirectoryA(PATH_BUFFER_SIZE, buffer);
  if (n == 0 || n >= PATH_BUFFER_SIZE) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}
