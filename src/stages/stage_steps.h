// Small steps the folder and registry stages share.
#ifndef DRAVELIX_STAGES_STAGE_STEPS_H
#define DRAVELIX_STAGES_STAGE_STEPS_H

#include <stdint.h>

// Reports `position` progress units as a percentage of progressTotal (unsigned integer
// division), and nothing at all while progressTotal is 0 (a quiet run).
void reportStagePosition(uint32_t position);

// Puts the process's current folder into buffer (PATH_BUFFER_SIZE bytes). Returns 0, with
// buffer empty, when the platform fails or the path does not fit.
int readCurrentFolder(char* buffer);

#endif
