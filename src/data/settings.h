// Reading the settings block. A missing or short block reads as zeros, and an offset
// that does not lead to a NUL-ended text inside the block reads as 0 (no text).
#ifndef DRAVELIX_DATA_SETTINGS_H
#define DRAVELIX_DATA_SETTINGS_H

#include <stdint.h>

uint32_t settingsFlags();
// The pre-uninstall command line, or null when there is none.
const char* settingsCommand();
// The finishing page, or null when there is none.
const char* settingsPage();

#endif
