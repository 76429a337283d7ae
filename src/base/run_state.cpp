/*
 * Holds the run context; a reset restores member defaults, releasing no blocks.
 */
#include "run_state.h"

RunState runState = {};

void resetRunState() {
  runState = RunState{};
}
