// The keys every program shares, by the text of their paths.
#include "shared_keys.h"

#include <stddef.h>

namespace {

const uint32_t CLASSES_ROOT = 0x80000000u;
const uint32_t LOCAL_MACHINE = 0x80000002u;
const uint32_t USERS = 0x80000003u;

// The standard keys directly below a user's hive.
const char* const USER_HIVE_KEYS[] = {
    "AppEvents", "Console",  "Control Panel", "Environment", "Keyboard Layout",
    "Network",   "Printers", "Software",      "System",      "Volatile Environment",
    NULL};

// Below Software (and Software\Wow6432Node); Classes has its own list.
const char* const SOFTWARE_KEYS[] = {"Microsoft",
                                     "Microsoft\\Windows",
                                     "Microsoft\\Windows\\CurrentVersion",
                                     "Microsoft\\Windows\\CurrentVersion\\Run",
                                     "Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                     "Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                     "Microsoft\\Windows\\CurrentVersion\\App Paths",
                                     "Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                                     "Policies",
                                     NULL};

// Below a classes tree (HKCR, Software\Classes and their Wow6432Node).
const char* const CLASS_KEYS[] = {"CLSID", "Interface", "TypeLib", "AppID",
                                  "*",     "Directory", "Folder",  "AllFilesystemObjects",
                                  NULL};

// foldAscii of the program's path helpers, again: uninstpack builds this file without them.
char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The rest of `path` after its leading part `part` (several parts may be given, with
// single backslashes): after the backslash that follows it, or the empty end when the
// path is that part. Null when the path does not begin with that part.
const char* afterPart(const char* path, const char* part) {
  for (; *part; ++path, ++part) {
    if (folded(*path) != folded(*part)) return NULL;
  }
  if (*path == '\\') return path + 1;
  return *path ? NULL : path;
}

// 1 when `path` is one of `keys` (a list that ends with null).
int isOneOf(const char* path, const char* const* keys) {
  for (; *keys; ++keys) {
    const char* rest = afterPart(path, *keys);
    if (rest && !*rest) return 1;
  }
  return 0;
}

// `path` without the part before its first backslash, or null when it has one part.
const char* belowFirstPart(const char* path) {
  for (; *path; ++path) {
    if (*path == '\\') return path + 1;
  }
  return NULL;
}

// A path that may lead with Wow6432Node: the rest after it, or the path as it is.
const char* belowWow64Node(const char* path) {
  const char* rest = afterPart(path, "Wow6432Node");
  return rest ? rest : path;
}

// `path` relative to a classes tree.
int isSharedClassKey(const char* path) {
  path = belowWow64Node(path);
  return !*path || isOneOf(path, CLASS_KEYS);
}

// `path` relative to a user's hive or the machine's.
int isSharedSoftwareKey(const char* path) {
  const char* rest = afterPart(path, "Software");
  if (!rest) return 0;
  rest = belowWow64Node(rest);
  if (!*rest) return 1;
  const char* classes = afterPart(rest, "Classes");
  if (classes) return isSharedClassKey(classes);
  return isOneOf(rest, SOFTWARE_KEYS);
}

// `path` relative to a user's hive (HKCU, a user below HKU).
int isSharedUserKey(const char* path) {
  return !*path || isOneOf(path, USER_HIVE_KEYS) || isSharedSoftwareKey(path);
}

// The hive's name ends in "_Classes": the user's classes, which HKCR merges in.
int isClassesHive(const char* path, const char* rest) {
  const char* suffix = "_Classes";
  const size_t suffixLength = 8;
  const size_t length = static_cast<size_t>(rest - 1 - path);
  if (length < suffixLength) return 0;
  const char* end = afterPart(path + length - suffixLength, suffix);
  return end == rest;
}

}  // namespace

int isSharedKey(uint32_t root, const char* path) {
  if (!*path) return 1;
  if (root == CLASSES_ROOT) return isSharedClassKey(path);
  const char* rest = belowFirstPart(path);
  if (root == LOCAL_MACHINE) return !rest || isSharedSoftwareKey(path);
  if (root != USERS) return isSharedUserKey(path);
  if (!rest) return 1;
  return isClassesHive(path, rest) ? isSharedClassKey(rest) : isSharedUserKey(rest);
}

int hasEmptyPart(const char* path) {
  if (*path == '\\') return 1;
  for (; *path; ++path) {
    if (*path == '\\' && (path[1] == '\\' || !path[1])) return 1;
  }
  return 0;
}
