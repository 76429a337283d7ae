#include "folder_macros.h"

#include <shlobj.h>

#include "../base/bounded_text.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "shell_folders.h"

namespace {

// Room for the longest folder a macro gives: a 259-character Windows folder, its
// backslash and the longest fallback text after it.
enum { FOLDER_SIZE = 320 };

// Writes a macro's folder into `folder` (FOLDER_SIZE bytes). Returns 1 with the folder,
// 0 when there is none and the token stays in the text.
typedef int (*FolderSource)(char* folder);

// A shell folder, and where it is looked for when the platform cannot locate it. On NT
// the profile folders come from the user's application-data folder, `profileLevels`
// components up, followed by `profileSuffix`; failing that, and always for the folders
// not derived that way, from the Windows folder followed by `ntSuffix`. Other platforms
// keep them in the Windows folder, followed by `otherSuffix`. A NULL suffix: no fallback.
struct ShellMacro {
  int csidl;
  int profileLevels;
  const char* profileSuffix;
  const char* ntSuffix;
  const char* otherSuffix;
};

// The Windows folder with its trailing backslash, followed by `suffix`.
int windowsFolderWith(char* folder, const char* suffix) {
  return getWindowsFolder(folder) && addTrailingBackslash(folder, FOLDER_SIZE) &&
         appendText(folder, FOLDER_SIZE, suffix);
}

// The user's application-data folder with its last `levels` components cut away: one
// level up was the user's profile on older NT systems, two levels the folder of all
// profiles. 0 when the folder cannot be located or has too few backslashes.
int applicationDataParent(char* folder, int levels) {
  if (!getSpecialFolder(folder, CSIDL_APPDATA)) return 0;
  for (int i = 0; i < levels; ++i) {
    if (!cutAtLastBackslash(folder)) return 0;
  }
  return 1;
}

// Where a shell folder the platform cannot locate is taken from, as `macro` describes.
int shellFallback(char* folder, const ShellMacro& macro) {
  if (!runState.isNt) return macro.otherSuffix && windowsFolderWith(folder, macro.otherSuffix);
  if (macro.profileLevels > 0 && applicationDataParent(folder, macro.profileLevels))
    return appendText(folder, FOLDER_SIZE, macro.profileSuffix);
  return macro.ntSuffix && windowsFolderWith(folder, macro.ntSuffix);
}

int shellFolder(char* folder, const ShellMacro& macro) {
  return getSpecialFolder(folder, macro.csidl) || shellFallback(folder, macro);
}

int programFilesFolder(char* folder) {
  FolderValuesKey values;
  return values.key && readFolderValue(values.key, "ProgramFilesDir", folder);
}

// "CommonFilesDir", or else "Common Files" in the Program Files folder. When neither
// value can be read the token stays, like every other macro without a folder.
int commonFilesFolder(char* folder) {
  FolderValuesKey values;
  if (!values.key) return 0;
  if (readFolderValue(values.key, "CommonFilesDir", folder)) return 1;
  return readFolderValue(values.key, "ProgramFilesDir", folder) &&
         addTrailingBackslash(folder, FOLDER_SIZE) &&
         appendText(folder, FOLDER_SIZE, "Common Files");
}

// The user's profile folder. Without it, NT takes the application-data folder one
// component up, or "c:\" when that cannot be formed; other platforms the Windows folder.
int userFolder(char* folder) {
  if (getSpecialFolder(folder, CSIDL_PROFILE)) return 1;
  if (!runState.isNt) return getWindowsFolder(folder);
  return applicationDataParent(folder, 1) || copyText(folder, FOLDER_SIZE, "c:\\");
}

// Cuts `path` to its parent folder; a parent that is a drive root keeps its backslash,
// and a path without any backslash becomes "c:\".
void cutToParentFolder(char* path) {
  char* last = lastBackslash(path);
  if (!last) {
    copyText(path, FOLDER_SIZE, "c:\\");
  } else if (last != path && last[-1] == ':') {
    last[1] = '\0';
  } else {
    last[0] = '\0';
  }
}

// The folder that holds the all-users folders: the parent of the all-users documents.
int allUsersFolder(char* folder) {
  static const ShellMacro fallback = {CSIDL_COMMON_DOCUMENTS, 2, "\\All Users",
                                      "Profiles\\All Users", "All Users"};
  if (!getSpecialFolder(folder, CSIDL_COMMON_DOCUMENTS)) return shellFallback(folder, fallback);
  cutToParentFolder(folder);
  return 1;
}

int installFolder(char* folder) {
  return copyText(folder, FOLDER_SIZE, runState.exeFolder);
}

// The macros in the order they are matched. A NULL source: the shell folder `shell`.
struct FolderMacro {
  const char* token;
  FolderSource source;
  ShellMacro shell;
};

const FolderMacro MACROS[] = {
    {"#Windows#", getWindowsFolder, {}},
    {"#System#", getSystemFolder, {}},
    {"#TempDir#", getTemporaryFolder, {}},
    {"#CommonFiles#", commonFilesFolder, {}},
    {"#Program Files#", programFilesFolder, {}},
    {"#MyDocuments#", NULL, {CSIDL_PERSONAL, 0, NULL, NULL, NULL}},
    {"#Desktop#", NULL, {CSIDL_DESKTOPDIRECTORY, 0, NULL, NULL, NULL}},
    {"#AppData#",
     NULL,
     {CSIDL_APPDATA, 0, NULL, "Profiles\\Administrator\\Application Data", "Application Data"}},
    {"#LocalAppData#",
     NULL,
     {CSIDL_LOCAL_APPDATA, 1, "\\Local Settings\\Application Data",
      "Profiles\\Administrator\\Local Settings\\Application Data", "Application Data"}},
    {"#AllUsersAppData#",
     NULL,
     {CSIDL_COMMON_APPDATA, 2, "\\All Users\\Application Data",
      "Profiles\\All Users\\Application Data", "All Users\\Application Data"}},
    {"#AllUsersDocuments#",
     NULL,
     {CSIDL_COMMON_DOCUMENTS, 2, "\\All Users\\Documents", "Profiles\\All Users\\Documents",
      "All Users\\Documents"}},
    {"#AllUsersDesktop#",
     NULL,
     {CSIDL_COMMON_DESKTOPDIRECTORY, 2, "\\All Users\\Desktop", "Profiles\\All Users\\Desktop",
      "All Users\\Desktop"}},
    {"#UserDir#", userFolder, {}},
    {"#AllUsersDir#", allUsersFolder, {}},
    {"#InstallDir#", installFolder, {}},
};

// 1 when the `length` bytes at `token` are a macro's token, in any case of ASCII letters.
int isKnownToken(const char* token, size_t length) {
  for (const FolderMacro& macro : MACROS) {
    size_t i = 0;
    while (i < length && macro.token[i] && foldAscii(token[i]) == foldAscii(macro.token[i])) ++i;
    if (i == length && macro.token[i] == '\0') return 1;
  }
  return 0;
}

// The folder `token` stands for; the empty text for a token that names no macro.
// Returns 0 when the macro has no folder and the token stays.
int folderOfToken(const char* token, char* folder) {
  folder[0] = '\0';
  for (const FolderMacro& macro : MACROS) {
    if (!sameTextIgnoringCase(token, macro.token)) continue;
    return macro.source ? macro.source(folder) : shellFolder(folder, macro.shell);
  }
  return 1;
}

// The expansion while it is built: `used` bytes of text in the work area, terminated.
struct Expansion {
  char* text;
  size_t used;
};

// Appends `count` bytes of `source`; 0 when they and a terminator would not fit.
int appendBytes(Expansion* expansion, const char* source, size_t count) {
  if (count >= MACRO_WORK_AREA_SIZE - expansion->used) return 0;
  char* end = expansion->text + expansion->used;
  for (size_t i = 0; i < count; ++i) end[i] = source[i];
  end[count] = '\0';
  expansion->used += count;
  return 1;
}

const char* findHash(const char* text) {
  while (*text && *text != '#') ++text;
  return *text ? text : NULL;
}

// Copies `source` into the work area with every token resolved in place. A resolved
// folder is not scanned again. Returns 0 when the expansion would not fit.
int buildExpansion(Expansion* expansion, const char* source) {
  const char* rest = source;
  for (;;) {
    const char* open = findHash(rest);
    const char* close = open ? findHash(open + 1) : NULL;
    if (!close) return appendBytes(expansion, rest, textLength(rest));
    const size_t token = expansion->used + static_cast<size_t>(open - rest);
    if (!appendBytes(expansion, rest, static_cast<size_t>(close + 1 - rest))) return 0;
    char* place = expansion->text + token;
    if (!resolveFolderMacro(place, MACRO_WORK_AREA_SIZE - token)) return 0;
    expansion->used = token + textLength(place);
    rest = close + 1;
  }
}

}  // namespace

int resolveFolderMacro(char* token, size_t size) {
  char folder[FOLDER_SIZE];
  if (!folderOfToken(token, folder)) return 1;
  if (folder[0]) stripTrailingBackslash(folder);
  if (textLength(folder) >= size) return 0;
  copyText(token, size, folder);
  return 1;
}

int expandFolderMacros(char* destination, const char* source, int capacity) {
  const bool writes = destination && capacity > 0;
  Expansion expansion = {NULL, 0};
  if (!allocateWorkBlock(MACRO_WORK_AREA_SIZE, &expansion.text)) {
    if (writes) copyText(destination, static_cast<size_t>(capacity), source);
    return static_cast<int>(textLength(source));
  }
  const int length =
      buildExpansion(&expansion, source) ? static_cast<int>(expansion.used) : MACRO_WORK_AREA_SIZE;
  if (writes) {
    destination[0] = '\0';
    if (length < MACRO_WORK_AREA_SIZE)
      copyText(destination, static_cast<size_t>(capacity), expansion.text);
  }
  releaseBlock(&expansion.text);
  return length;
}

int findUnknownMacro(const char* source, char* reason, size_t size) {
  for (const char* rest = source;;) {
    const char* open = findHash(rest);
    const char* close = open ? findHash(open + 1) : NULL;
    if (!close) return 0;
    const size_t length = static_cast<size_t>(close + 1 - open);
    if (!isKnownToken(open, length)) {
      copyText(reason, size, "unknown macro ");
      if (!appendTextPart(reason, size, open, length) && size > 4) {
        reason[size - 4] = '\0';  // too long for the line: as much as fits, then "..."
        appendText(reason, size, "...");
      }
      return 1;
    }
    rest = close + 1;
  }
}
