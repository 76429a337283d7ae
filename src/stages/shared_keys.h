// The registry keys every program shares, which the registry stage never removes as a
// tree and at which its climb of empty parent keys ends, and the key paths it cannot use.
// Plain text rules without Win32: uninstpack's build warnings apply the same ones.
#ifndef DRAVELIX_STAGES_SHARED_KEYS_H
#define DRAVELIX_STAGES_SHARED_KEYS_H

#include <stdint.h>

// 1 when `path` below the root `root` (its handle value, as the data gives it) names a
// key every program shares, the ASCII letters compared without regard to case:
// - the root itself (an empty path), and a key directly below HKLM or HKU (a hive: a
//   user's whole hive, the machine's SOFTWARE or SYSTEM);
// - below HKCU, HKCC and any other root: the standard keys directly below a user's hive
//   (Software, Control Panel, Environment, ...) and the shared keys of Software;
// - below HKU\<user>: the same as below HKCU; below HKU\<user>_Classes: those of HKCR;
// - the shared keys of Software: Software itself, Classes, Microsoft, Microsoft\Windows,
//   Microsoft\Windows\CurrentVersion and its Run, RunOnce, Uninstall, App Paths and
//   SharedDLLs, Policies, each also below Software\Wow6432Node (the 32-bit view), and
//   Wow6432Node itself; below Software\Classes those of HKCR;
// - below HKCR: CLSID, Interface, TypeLib, AppID, *, Directory, Folder and
//   AllFilesystemObjects, each also below Wow6432Node, and Wow6432Node itself.
// A key below a shared one is not shared: Software\Maker, CLSID\{...}.
int isSharedKey(uint32_t root, const char* path);

// 1 when the key path has an empty part: it begins or ends with a backslash, or holds
// two in a row. The platform's reading of an empty part is not the same everywhere (a
// trailing backslash names the key before it), so such a path names no key for certain.
int hasEmptyPart(const char* path);

#endif
