#include "restart_removal.h"

int restartRemovalWanted() {
  return 0;
}

int scheduleFileAtRestart(const char*) {
  return 0;
}

int scheduleFolderAtRestart(const char*) {
  return 0;
}
