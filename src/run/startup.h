// Start-up and shutdown of the run context.
#ifndef DRAVELIX_RUN_STARTUP_H
#define DRAVELIX_RUN_STARTUP_H

#include <windows.h>

// Sets isNt and isVistaOrLater from the platform's version.
void detectPlatform();

// Starts OLE and the common controls, loads the visual-styles library from the System
// folder, allocates the three path buffers and puts the program's folder, ending in a
// backslash, into exeFolder. Returns 0 only when the path buffers cannot be had.
int initialize(HINSTANCE instance);

// Keeps the classic look for controls while window frames keep visual styles.
void restrictVisualStyles();

// Releases what initialize and the dialogs acquired. Safe to call more than once.
void shutdown();

#endif
