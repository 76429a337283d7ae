/*
 * Scales a stage's position to a percentage; 3 of 8 gives 37.
 */
#include "stage_steps.h"

#include <windows.h>

#include "../base/run_state.h"
#include "../ui/progress.h"

void reportStagePosition(uint32_t position) {
  if (runState.progressTotal) setProgress(position * 100u / runState.progressTotal);
}
