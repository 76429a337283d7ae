// The folders the uninstaller never removes nor walks, as far as a path's text tells
// without the machine it will run on: drive roots, the folders the macros name, and the
// usual spellings of the system's and the users' folders.
#ifndef UNINSTPACK_PROTECTED_NAMES_H
#define UNINSTPACK_PROTECTED_NAMES_H

#include <string>

namespace uninstpack {

// What the folder `path` is when it is such a folder ("the drive root", "the folder of
// #UserDir#", "C:\Windows"...), or "" when the text names no protected folder that can be
// told. An unknown macro counts as the empty text, as the uninstaller expands it.
std::string protectedFolderName(const std::string& path);

// The first token of `text` that names no macro of the uninstaller ("#InstalDir#", "##"),
// the '#'s paired as the uninstaller pairs them; "" when every token names one.
std::string unknownMacro(const std::string& text);

}  // namespace uninstpack

#endif
