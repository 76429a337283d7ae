/*
 * Takes the module's existing handle without adding a reference to it.
 */
#include "system_entry.h"

#include <windows.h>

SystemEntry systemEntry(const char* module, const char* name) {
  HMODULE library = GetModuleHandleA(module);
  return library ? reinterpret_cast<SystemEntry>(GetProcAddress(library, name)) : NULL;
}
