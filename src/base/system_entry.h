// Entries of the platform's own libraries that not every system has, looked up at run
// time so that the program still starts where they are missing.
#ifndef DRAVELIX_BASE_SYSTEM_ENTRY_H
#define DRAVELIX_BASE_SYSTEM_ENTRY_H

typedef void (*SystemEntry)();

// The entry `name` of the loaded system library `module` ("kernel32.dll", "ntdll.dll",
// "advapi32.dll": every process has them), or null when this system lacks it. The library
// is never loaded by name: a search could find a copy in the program's writable folder.
SystemEntry systemEntry(const char* module, const char* name);

#endif
