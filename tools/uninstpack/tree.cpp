// The folders and files of an installed tree, in the order a manifest lists them.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "authoring.h"

namespace uninstpack {

namespace fs = std::filesystem;

namespace {

// Folds A to Z only, so the order of a listing does not hang on the locale of the machine.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The tree's own folder is the empty text, and the names in it get no leading backslash.
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "\\" + name;
}

// What the recursion gathers. The two lists grow together: filesOfFolder[i] holds the files of
// folders[i].
struct Walk {
  std::vector<std::string> folders;                     // pre-order
  std::vector<std::vector<std::string>> filesOfFolder;  // by folder index
  // Borrowed from the caller; it must be set before the walk starts.
  std::vector<std::string>* notes;
  std::string error;
};

// Lists `dir` (the tree's folder `rel`), then the folders in it, each before its own.
bool walk(const fs::path& dir, const std::string& rel, Walk& w) {
  std::error_code ec;
  struct Child {
    std::string name;
    bool folder;
  };
  std::vector<Child> children;
  // Errors come back in `ec` instead of being thrown. A failure to open, to step or to read a
  // status ends the loop and is reported below, so a folder is never listed in part.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().u8string();
    const std::string shown = join(rel, name);
    // The status of the entry itself, not of what it points to; otherwise a link to a folder would
    // be walked as a folder.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      w.notes->push_back(shown + ": a link, left out: the uninstaller never removes or enters one");
      continue;
    }
    // The paths are joined with backslashes, so such a name would read as a folder and a file in
    // it.
    if (name.find('\\') != std::string::npos) {
      w.notes->push_back(shown +
                         ": a name with a backslash, which no Windows name holds: left out");
      continue;
    }
    children.push_back({name, fs::is_directory(status)});
  }
  if (ec) {
    w.error = dir.u8string() + ": cannot be listed: " + ec.message();
    return false;
  }
  // The file system gives names in no set order. Names that differ only in case, as README and
  // readme, are ordered by their bytes, which keeps the result the same on every run.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    const std::string la = lowerAscii(a.name), lb = lowerAscii(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  // Taken before the recursion adds further folders.
  const size_t index = w.folders.size();
  w.folders.push_back(rel);
  w.filesOfFolder.emplace_back();
  for (const Child& c : children)
    if (!c.folder) w.filesOfFolder[index].push_back(join(rel, c.name));
  for (const Child& c : children)
    if (c.folder && !walk(dir / fs::u8path(c.name), join(rel, c.name), w)) return false;
  return true;
}

}  // namespace

// All folders come first, then the files in the order of their folders: "", bin, then a.txt,
// bin\b.exe. The first item, with the empty path, is the tree itself. `items` changes only on
// success.
bool listTree(const std::string& root, std::vector<TreeItem>* items,
              std::vector<std::string>* notes, std::string* error) {
  std::error_code ec;
  const fs::path top = fs::u8path(root);
  // A root that is itself a link is refused too, as symlink_status does not follow it.
  if (!fs::is_directory(fs::symlink_status(top, ec)) || ec) {
    *error = root + ": not a folder";
    return false;
  }
  Walk w;
  w.notes = notes;
  if (!walk(top, "", w)) {
    *error = w.error;
    return false;
  }
  items->clear();
  for (const auto& f : w.folders) items->push_back({f, true});
  for (const auto& files : w.filesOfFolder)
    for (const auto& f : files) items->push_back({f, false});
  return true;
}

std::string targetPath(const std::string& as, const std::string& itemPath) {
  if (itemPath.empty()) return as;
  if (!as.empty() && as.back() == '\\') return as + itemPath;
  return as + "\\" + itemPath;
}

}  // namespace uninstpack
