// What an installer author needs besides build and dump: a manifest made from an installed
// tree and a registry export (scan), and a manifest checked against the tree (check).
//   tree.cpp     listTree: the folders and files of a tree on disk, in the order of a manifest
//   regfile.cpp  readRegFile: the keys and values of a .reg export
//   scan.cpp     scanTree: the manifest of a tree
//   check.cpp    checkManifest: the findings about a manifest
#ifndef UNINSTPACK_AUTHORING_H
#define UNINSTPACK_AUTHORING_H

#include <cstdint>
#include <string>
#include <vector>

#include "uninstpack.h"

namespace uninstpack {

// ---- tree.cpp ----

// One folder or file of a tree: its path below the tree's root, the parts joined with a
// backslash, in UTF-8 ("" is the root itself).
struct TreeItem {
  std::string path;
  bool folder = false;
};

// Every folder of the tree, the root first and each folder before the folders in it, then
// every file, grouped by folder in the same order; the names of a folder sorted without
// regard to the case of ASCII letters. A link (to a file or a folder) is no item of the
// tree: the uninstaller removes none and enters none; it is named in *notes, as is a
// name that no Windows name can be (one holding a backslash). False with *error when the
// tree cannot be read.
bool listTree(const std::string& root, std::vector<TreeItem>* items,
              std::vector<std::string>* notes, std::string* error);

// The path of a tree item on the target: `as` (a full path, or "." for the uninstaller's
// own folder) and the item's path below it.
std::string targetPath(const std::string& as, const std::string& itemPath);

// ---- regfile.cpp ----

// A key of a registry export with the names of its values ("" for the default value).
struct RegKey {
  uint32_t root = 0;
  std::string rootName;  // as the manifest writes it: "HKLM", "HKCU", ...
  std::string path;      // below the root, UTF-8
  std::vector<std::string> values;
  int line = 0;  // where the export names it
};

// The keys of a .reg export, REGEDIT4 or "Windows Registry Editor Version 5.00", in
// UTF-16LE with its byte-order mark, UTF-8 with its mark, or ANSI in `codepage` (the
// manifest's). A path part "Wow6432Node" is left out for the 32-bit uninstaller (`bits`
// 32), which reaches the 32-bit view under the plain path, with a note; the 64-bit one
// keeps it. Removals in the export ([-key], "name"=-) are left out with a note. False
// with *error ("file:line: ...") for what is no registry export.
bool readRegFile(const std::string& path, const std::string& codepage, int bits,
                 std::vector<RegKey>* keys, std::vector<std::string>* notes, std::string* error);

// A registry entry of the manifest in UTF-8, and the key it comes from.
struct RegEntry {
  std::string rootName;
  uint32_t root = 0;
  std::string path;  // a key path, or key\\value
  int line = 0;
};

// The entries that remove what an export holds: a key entry for each key whose parent
// key has none, and where a key every program shares holds values, an entry for each
// value. A key every program shares without values of its own adds nothing.
std::vector<RegEntry> registryEntries(const std::vector<RegKey>& keys);

// ---- scan.cpp ----

struct ScanOptions {
  std::string tree;                       // the installed tree on disk
  std::string as;                         // the folder it stands for on the target, or "."
  std::string codepage = "windows-1252";  // the manifest's code page
  std::string product;                    // the name in the texts; default: the last part of `as`
  std::vector<std::string> extraPaths;    // UTF-8
  std::vector<ShortcutRec> shortcuts;     // UTF-8
  std::vector<std::string> regFiles;
  int bits = 32;           // the uninstaller the data is for: the shipped 32-bit one, or 64
  bool filesOnly = false;  // only the files record
};

// The manifest (or its files record) of a tree, with what was left out and why in *notes.
// False with *error when something cannot be read.
bool scanTree(const ScanOptions& options, std::string* manifest, std::vector<std::string>* notes,
              std::string* error);

// ---- check.cpp ----

struct CheckOptions {
  std::string tree;  // empty: no tree to compare with
  std::string as;    // the folder the tree stands for, or "."
  std::vector<std::string> regFiles;
  int bits = 32;
};

// One line for each finding, in the form "records[1].entries[4]: ..." or "<path>: ...":
// what build warns about, what the uninstaller would leave behind, and (with a tree or an
// export) what the tree holds that the manifest does not name, and what it names that is
// not there. False with *error when the tree or an export cannot be read.
bool checkManifest(const std::string& manifestText, const std::vector<Record>& records,
                   const CheckOptions& options, std::vector<std::string>* findings,
                   std::string* error);

}  // namespace uninstpack

#endif
