// Folder trees for the tests of the folder stages: laid out from a list of names, listed
// back, and the process's current folder kept for the length of a test.
#ifndef DRAVELIX_TESTS_FOLDER_TREE_H
#define DRAVELIX_TESTS_FOLDER_TREE_H

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"

// Names relative to `root`: one ending in a backslash is a folder, any other a file
// holding its own name. Parent folders are made as needed.
inline bool makeTree(const std::string& root, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
      CreateDirectoryA((root + "\\" + name.substr(0, at)).c_str(), NULL);
    }
    if (name.back() == '\\') continue;
    if (!writeWholeFile(root + "\\" + name, std::vector<uint8_t>(name.begin(), name.end())))
      return false;
  }
  return true;
}

// Everything below `root`, relative to it, folders (and links to folders) with a trailing
// backslash.
inline void listTreeInto(const std::string& root, const std::string& prefix,
                         std::set<std::string>* names) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((root + "\\" + prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names->insert(prefix + name + "\\");
      // A link is listed as a folder and not entered: it may lead anywhere, itself included.
      // So is a folder whose name the code page spells with a separator: that spelling
      // names another folder.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          name.find_first_of("\\/") == std::string::npos)
        listTreeInto(root, prefix + name + "\\", names);
    } else {
      names->insert(prefix + name);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

inline std::set<std::string> listTree(const std::string& root) {
  std::set<std::string> names;
  listTreeInto(root, "", &names);
  return names;
}

// The tree below root as it should be once `gone` is removed from it. False, with each
// name that is not part of the tree reported, when the table row is wrong.
inline bool treeWithout(const std::string& root, const std::vector<std::string>& gone,
                        std::set<std::string>* expected) {
  *expected = listTree(root);
  bool known = true;
  for (const std::string& name : gone) {
    if (expected->erase(name) != 1) {
      ADD_FAILURE() << name << " is not part of the tree";
      known = false;
    }
  }
  return known;
}

// Links to folders below `root`: each pair is the link and the folder it leads to, both
// relative to `root`.
inline bool makeLinks(const std::string& root,
                      const std::vector<std::pair<std::string, std::string>>& links) {
  for (const auto& link : links) {
    if (!makeFolderLink(root + "\\" + link.first, root + "\\" + link.second)) {
      ADD_FAILURE() << "cannot make the link " << link.first;
      return false;
    }
  }
  return true;
}

// `path` with its folders' letters as the platform keeps them, for comparisons with the
// current folder.
inline std::string longPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  DWORD n = GetLongPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer) : path;
}

#endif
