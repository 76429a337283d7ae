// Small steps the stages share.
#ifndef DRAVELIX_STAGES_STAGE_STEPS_H
#define DRAVELIX_STAGES_STAGE_STEPS_H

#include <stdint.h>

// Reports `position` progress units as a percentage of progressTotal (unsigned integer
// division), and nothing at all while progressTotal is 0 (a quiet run).
void reportStagePosition(uint32_t position);

#endif
