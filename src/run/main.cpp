// Entry point of the uninstaller.
#include <windows.h>

#include "../data/loader.h"
#include "../data/memory.h"
#include "run_state.h"

namespace {

int allocatePathBuffers() {
  return allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exePath) &&
         allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.workPath) &&
         allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
}

void releasePathBuffers() {
  releaseBlock(&runState.exePath);
  releaseBlock(&runState.workPath);
  releaseBlock(&runState.exeFolder);
}

}  // namespace

// For now the run loads its data and ends: 0 when the data was read, -1 otherwise.
// The confirmation, the stages and the windows are added to this sequence as they land.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  runState.instance = instance;
  if (!allocatePathBuffers()) return -1;
  int loaded = loadUninstallData();
  if (loaded) freeUninstallData();
  releasePathBuffers();
  return loaded ? 0 : -1;
}
