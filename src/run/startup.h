// Start-up and shutdown of the run context.
#ifndef DRAVELIX_RUN_STARTUP_H
#define DRAVELIX_RUN_STARTUP_H

#include <windows.h>

// The first call of the run, before OLE and anything else loads a library: libraries
// loaded by name come from the System folder only, never from the program's own folder,
// which its installer's users may be able to write. Where the platform lacks that
// (SetDefaultDllDirectories, looked up at run time), at least the current folder leaves
// the search (SetDllDirectoryA ""). Sets componentLoadFlags to match.
void restrictLibrarySearch();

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
