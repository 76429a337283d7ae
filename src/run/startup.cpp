#include "startup.h"

#include <commctrl.h>
#include <ole2.h>

#include "../base/bounded_text.h"
#include "../base/exact_names.h"
#include "../base/folder_trust.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../effects/effects.h"
#include "../base/system_entry.h"
#include "../base/system_folders.h"

namespace {

const DWORD ALLOW_NONCLIENT_STYLES = 1;  // STAP_ALLOW_NONCLIENT

// The visual-styles library is loaded by its full path: the search order would try the
// program's own folder first, and that folder is writable by whoever installed the product.
void loadThemeLibrary() {
  char path[PATH_BUFFER_SIZE];
  if (!systemFilePath(path, "uxtheme.dll")) return;
  runState.themeLibrary = LoadLibraryA(path);
  if (!runState.themeLibrary) return;
  runState.setThemeAppPropertiesProc = reinterpret_cast<SetThemeAppPropertiesProc>(
      reinterpret_cast<void*>(GetProcAddress(runState.themeLibrary, "SetThemeAppProperties")));
}

int allocatePathBuffers() {
  return allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exePath) &&
         allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.workPath) &&
         allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
}

// The program's own path in exePath, read once for the whole run. On NT it is read in
// the platform's own form and kept in the code page's text only where that text names
// the file: a folder named in a script the code page cannot spell is written in its short
// form. 0 when the path has no such form or does not fit: the run cannot open itself then.
int readProgramPath() {
  char* path = runState.exePath;
  path[0] = '\0';
  if (!runState.isNt) {
    const DWORD n = GetModuleFileNameA(runState.instance, path, PATH_BUFFER_SIZE);
    if (fitsWhole(n, PATH_BUFFER_SIZE)) return 1;
    path[0] = '\0';
    return 0;
  }
  WCHAR wide[PATH_BUFFER_SIZE];
  const DWORD n = GetModuleFileNameW(runState.instance, wide, PATH_BUFFER_SIZE);
  return fitsWhole(n, PATH_BUFFER_SIZE) && exactPathOf(wide, path);
}

// exeFolder = the program's folder with one trailing backslash; empty without the
// program's path, and the loader, which needs the same path, then gives up.
void findProgramFolder() {
  char* folder = runState.exeFolder;
  folder[0] = '\0';
  if (!readProgramPath() || !copyText(folder, PATH_BUFFER_SIZE, runState.exePath)) return;
  cutAtLastBackslash(folder);
  addTrailingBackslash(folder, PATH_BUFFER_SIZE);
}

typedef BOOL(WINAPI* SetDefaultDllDirectoriesProc)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryProc)(LPCSTR);

}  // namespace

void restrictLibrarySearch() {
  SetDefaultDllDirectoriesProc setDefault = reinterpret_cast<SetDefaultDllDirectoriesProc>(
      systemEntry("kernel32.dll", "SetDefaultDllDirectories"));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    runState.componentLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    return;
  }
  runState.componentLoadFlags = LOAD_WITH_ALTERED_SEARCH_PATH;
  SetDllDirectoryProc setDirectory =
      reinterpret_cast<SetDllDirectoryProc>(systemEntry("kernel32.dll", "SetDllDirectoryA"));
  if (setDirectory) setDirectory("");
}

void detectPlatform() {
  OSVERSIONINFOA version;
  ZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);  // a failed call leaves the zeros: not NT
  runState.isNt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  runState.isVistaOrLater = runState.isNt && version.dwMajorVersion > 5;
  // Before Vista an administrator's run has all the administrators' rights.
  runState.elevated = runState.isNt && (!runState.isVistaOrLater || processIsElevated());
}

int initialize(HINSTANCE instance) {
  runState.instance = instance;
  OleInitialize(NULL);
  loadThemeLibrary();
  InitCommonControls();
  if (!allocatePathBuffers()) return 0;
  findProgramFolder();
  return 1;
}

void restrictVisualStyles() {
  if (runState.setThemeAppPropertiesProc)
    runState.setThemeAppPropertiesProc(ALLOW_NONCLIENT_STYLES);
}

void shutdown() {
  if (runState.instance) OleUninitialize();
  runState.instance = NULL;
  releaseBlock(&runState.exePath);
  releaseBlock(&runState.exeFolder);
  releaseBlock(&runState.workPath);
  releaseBlock(&runState.restartPaths);
  forgetDryRunRecord();
  if (runState.dialogFont) DeleteObject(runState.dialogFont);
  runState.dialogFont = NULL;
  if (runState.themeLibrary) FreeLibrary(runState.themeLibrary);
  runState.themeLibrary = NULL;
  runState.setThemeAppPropertiesProc = NULL;
}
