// The findings about a manifest: what build warns about, named by the manifest's fields, and
// what an uninstall would leave behind of the installed tree and its registry export.
#include <algorithm>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>

#include "../../src/stages/shared_keys.h"
#include "authoring.h"
#include "protected_names.h"

namespace uninstpack {

namespace {

std::string fold(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool startsWithFolded(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && fold(text.substr(0, prefix.size())) == fold(prefix);
}

std::string parentOf(const std::string& rel) {
  const size_t split = rel.rfind('\\');
  return split == std::string::npos ? "" : rel.substr(0, split);
}

std::string stripTrailing(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// A long name against a pattern as the uninstaller matches them: `*` any run, `?` one
// character, "*.*" every name, a pattern that ends in a dot only names without one.
bool matches(const std::string& name, std::string pattern) {
  if (pattern == "*.*") return true;
  if (!pattern.empty() && pattern.back() == '.') {
    if (name.find('.') != std::string::npos) return false;
    pattern.pop_back();
  }
  const std::string n = fold(name), p = fold(pattern);
  size_t ni = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++ni;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// The build's notes of a decoded record in the manifest's terms: "entry 4: ..." of the
// records[1] is "records[1].entries[4]: ...".
std::string noteLine(const std::string& record, const std::string& note) {
  struct Prefix {
    const char* note;
    const char* field;
  };
  const Prefix prefixes[] = {{"entry ", ".entries["}, {"extra path ", ".paths["}};
  for (const Prefix& p : prefixes) {
    const size_t length = std::string(p.note).size();
    if (note.compare(0, length, p.note) != 0) continue;
    const size_t end = note.find(':', length);
    if (end == std::string::npos) break;
    const std::string number = note.substr(length, end - length);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) break;
    return record + p.field + number + "]" + note.substr(end);
  }
  return record + ": " + note;
}

struct Tree {
  std::vector<std::string> folders;        // below the root, in pre-order ("" the root)
  std::map<std::string, size_t> folderAt;  // folded -> index
  std::vector<std::string> files;
  std::map<std::string, size_t> fileAt;  // folded -> index
};

// The tree's names in the manifest's code page; a name it cannot spell stays in UTF-8,
// which no entry can name.
bool readTree(const std::string& root, const std::string& codepage, Tree* tree,
              std::string* error) {
  std::vector<TreeItem> items;
  std::vector<std::string> ignored;
  if (!listTree(root, &items, &ignored, error)) return false;
  for (const TreeItem& item : items) {
    std::string name;
    if (!textInCodepage(item.path, codepage, &name, nullptr)) name = item.path;
    if (item.folder) {
      tree->folderAt[fold(name)] = tree->folders.size();
      tree->folders.push_back(name);
    } else {
      tree->fileAt[fold(name)] = tree->files.size();
      tree->files.push_back(name);
    }
  }
  return true;
}

}  // namespace

bool checkManifest(const std::string& manifestText, const std::vector<Record>& records,
                   const CheckOptions& options, std::vector<std::string>* findings,
                   std::string* error) {
  std::string codepage = "ascii";
  {
    const auto top = nlohmann::json::parse(manifestText, nullptr, false, true);
    if (top.is_object() && top.contains("codepage") && top["codepage"].is_string())
      codepage = top["codepage"].get<std::string>();
  }
  // Which manifest record stands at which offset of the stream.
  std::map<uint32_t, size_t> recordAt;
  uint32_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    recordAt[offset] = i;
    offset += static_cast<uint32_t>((records[i].bare ? 0 : 8) + records[i].body.size());
  }
  const Decoded decoded = decodeStream(serialize(records), 0);
  auto recordName = [&](uint32_t at) {
    auto it = recordAt.find(at);
    return it == recordAt.end() ? "record at offset " + std::to_string(at)
                                : "records[" + std::to_string(it->second) + "]";
  };

  // What build warns about.
  for (const auto& r : decoded.records)
    for (const auto& note : r.notes) findings->push_back(noteLine(recordName(r.offset), note));
  if (!decoded.complete)
    findings->push_back(recordName(decoded.errorOffset) +
                        ": the uninstaller stops reading here: " + decoded.error);

  // Entries as the uninstaller takes them, each with the field it stands in.
  struct FileAt {
    std::string field;
    FileRec entry;
  };
  std::vector<FileAt> files;
  std::set<std::string> directories;  // folded
  std::vector<RegistryRec> registry;
  for (const auto& r : decoded.records) {
    for (size_t i = 0; i < r.files.size(); ++i) {
      files.push_back({recordName(r.offset) + ".entries[" + std::to_string(i) + "]", r.files[i]});
      if (r.files[i].name.empty()) directories.insert(fold(stripTrailing(r.files[i].directory)));
    }
    for (size_t i = 0; i < r.shortcuts.size(); ++i)
      if (r.shortcuts[i].folder.find('#') != std::string::npos)
        findings->push_back(recordName(r.offset) + ".entries[" + std::to_string(i) +
                            "]: the folder " + r.shortcuts[i].folder +
                            " holds a '#': shortcut folders take no macros, and the uninstaller "
                            "uses it as it stands");
    registry.insert(registry.end(), r.registry.begin(), r.registry.end());
  }

  for (const FileAt& f : files) {
    const FileRec& e = f.entry;
    if (e.directory.find('#') != std::string::npos)
      findings->push_back(f.field + ": the directory " + e.directory +
                          " holds a '#': file entries take no macros, and the uninstaller uses "
                          "it as it stands (write the folder's full path, or .\\ for the "
                          "uninstaller's folder)");
    // The climb of the install folders leaves fonts out: a font's folder goes only when a
    // directory entry names it.
    if ((e.flags & FE_FONT) && !e.name.empty() &&
        !directories.count(fold(stripTrailing(e.directory))) &&
        protectedFolderName(e.directory).empty())
      findings->push_back(f.field + ": the font's folder " + e.directory +
                          " is named by no directory entry, and no climb starts at a font: the "
                          "folder would stay");
  }

  if (!options.tree.empty()) {
    std::string as;
    if (!textInCodepage(stripTrailing(options.as), codepage, &as, error)) {
      *error = "--as " + options.as + ": " + *error;
      return false;
    }
    Tree tree;
    if (!readTree(options.tree, codepage, &tree, error)) return false;

    // A path of the data as a path below the tree's root ("" the root), when it lies in
    // the tree. The uninstaller is taken to lie in the root: "." and #InstallDir# name it.
    auto inTree = [&](const std::string& path) -> std::optional<std::string> {
      const std::string p = stripTrailing(path);
      if (!p.empty() && p[0] == '.') {
        if (p == ".") return std::string();
        if (p.compare(0, 2, ".\\") == 0) return p.substr(2);
        return std::nullopt;
      }
      if (as == ".") return std::nullopt;
      if (fold(p) == fold(as)) return std::string();
      if (startsWithFolded(p, as + "\\")) return p.substr(as.size() + 1);
      return std::nullopt;
    };
    auto shown = [&](const std::string& rel) { return targetPath(as, rel); };

    std::vector<bool> fileGone(tree.files.size(), false);
    std::vector<bool> tried(tree.folders.size(), false);
    tried[0] = true;  // the uninstaller's folder: its self-deletion removes it once empty
    // A climb that starts at a folder that is not there starts at the first parent that is.
    auto startClimb = [&](std::string rel) {
      for (;;) {
        auto it = tree.folderAt.find(fold(rel));
        if (it != tree.folderAt.end()) {
          tried[it->second] = true;
          return;
        }
        if (rel.empty()) return;
        rel = parentOf(rel);
      }
    };
    for (const FileAt& f : files) {
      const FileRec& e = f.entry;
      std::string full = e.directory;
      if (!e.name.empty()) full += (full.empty() || full.back() == '\\' ? "" : "\\") + e.name;
      const auto rel = inTree(full);
      if (!rel) continue;
      if (e.name.empty()) {
        if (!tree.folderAt.count(fold(*rel)))
          findings->push_back(f.field + ": " + full + " names nothing in the tree");
        startClimb(*rel);
        continue;
      }
      auto it = tree.fileAt.find(fold(*rel));
      if (it == tree.fileAt.end())
        findings->push_back(f.field + ": " + full + " names nothing in the tree");
      else
        fileGone[it->second] = true;
      if (!(e.flags & FE_FONT)) startClimb(parentOf(*rel));
    }
    for (const std::string& path : decoded.extraPaths) {
      std::string rel;
      if (startsWithFolded(path, "#InstallDir#\\"))
        rel = path.substr(13);
      else if (path.find('#') == std::string::npos)
        rel = path.compare(0, 2, ".\\") == 0 ? path.substr(2) : path;
      else
        continue;
      const size_t split = rel.rfind('\\');
      const std::string folder = split == std::string::npos ? "" : rel.substr(0, split);
      const std::string pattern = split == std::string::npos ? rel : rel.substr(split + 1);
      auto walked = [&](const std::string& item) {
        return fold(item) == fold(folder) || folder.empty() ||
               startsWithFolded(item, folder + "\\");
      };
      for (size_t i = 0; i < tree.files.size(); ++i) {
        const std::string& file = tree.files[i];
        const size_t at = file.rfind('\\');
        if (walked(parentOf(file)) &&
            matches(at == std::string::npos ? file : file.substr(at + 1), pattern))
          fileGone[i] = true;
      }
      for (size_t i = 0; i < tree.folders.size(); ++i)
        if (walked(tree.folders[i])) tried[i] = true;
      startClimb(folder);
    }

    // From the deepest folders up: a folder goes when it was tried and all in it went; its
    // parent is then tried by the climb.
    std::vector<bool> gone(tree.folders.size(), false);
    std::vector<size_t> keeps(tree.folders.size(), 0);
    for (size_t i = 0; i < tree.files.size(); ++i)
      if (!fileGone[i]) ++keeps[tree.folderAt[fold(parentOf(tree.files[i]))]];
    for (size_t i = tree.folders.size(); i-- > 0;) {
      gone[i] = tried[i] && keeps[i] == 0;
      if (i == 0) break;
      const size_t parent = tree.folderAt[fold(parentOf(tree.folders[i]))];
      if (gone[i])
        tried[parent] = true;
      else
        ++keeps[parent];
    }
    for (size_t i = 0; i < tree.files.size(); ++i)
      if (!fileGone[i])
        findings->push_back(shown(tree.files[i]) +
                            ": a file of the tree that the manifest does not name: it would stay");
    for (size_t i = 0; i < tree.folders.size(); ++i) {
      if (gone[i]) continue;
      if (keeps[i] == 0)
        findings->push_back(shown(tree.folders[i]) +
                            ": an empty folder that no directory entry names and no climb "
                            "reaches: it would stay (give it a directory entry)");
      else
        findings->push_back(shown(tree.folders[i]) + ": a folder that would stay, with " +
                            std::to_string(keeps[i]) +
                            (keeps[i] == 1 ? " item in it that stays" : " items in it that stay"));
    }
    if (!gone[0] && as != ".") {
      const std::string vendor = parentOf(as);
      if (vendor.size() > 3 && protectedFolderName(vendor).empty())
        findings->push_back(vendor +
                            ": the folder above the product's would stay too, as long "
                            "as the product's folder stays in it");
    }
  }

  // Keys and values of the exports that no entry removes.
  for (const std::string& reg : options.regFiles) {
    std::vector<RegKey> keys;
    std::vector<std::string> ignored;
    if (!readRegFile(reg, codepage, options.bits, &keys, &ignored, error)) return false;
    for (const RegKey& k : keys) {
      std::string path;
      if (!textInCodepage(k.path, codepage, &path, nullptr)) path = k.path;
      const bool shared = isSharedKey(k.root, path.c_str()) != 0;
      const bool covered = std::any_of(registry.begin(), registry.end(), [&](const RegistryRec& e) {
        return e.root == k.root && e.path.find("\\\\") == std::string::npos &&
               !hasEmptyPart(e.path.c_str()) && !isSharedKey(e.root, e.path.c_str()) &&
               (fold(e.path) == fold(path) || startsWithFolded(path, e.path + "\\"));
      });
      if (covered) continue;
      if (!shared) {
        findings->push_back(k.rootName + "\\" + path + ": a key of " + reg +
                            " that no entry removes: it would stay");
        continue;
      }
      for (const std::string& value : k.values) {
        std::string name;
        if (!textInCodepage(value, codepage, &name, nullptr)) name = value;
        const std::string entry = path + "\\\\" + name;
        if (std::none_of(registry.begin(), registry.end(), [&](const RegistryRec& e) {
              return e.root == k.root && fold(e.path) == fold(entry);
            }))
          findings->push_back(k.rootName + "\\" + entry + ": a value of " + reg +
                              " in a key every program shares that no entry removes: it would "
                              "stay");
      }
    }
  }
  return true;
}

}  // namespace uninstpack
