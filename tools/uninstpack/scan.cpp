// The manifest of an installed tree: a directory entry for every folder, parents first, then
// the files, so that the uninstaller (which goes from the last entry to the first) removes
// the files, then each folder after the folders in it.
#include <nlohmann/json.hpp>

#include "authoring.h"
#include "names.h"

namespace uninstpack {

namespace {

using ojson = nlohmann::ordered_json;

// Accepts a drive with its backslash (C:\App) or a network path (\\server\share). C:App and \App
// are refused, as they depend on a current folder or drive.
bool isFullFolder(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      path[2] == '\\')
    return true;
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

// The texts of an English table, with the product's name.
std::vector<std::pair<const char*, std::string>> englishTexts(const std::string& product) {
  // The product's name is put in here, while each %s stays in the text as it is. The first of each
  // pair becomes a key of the messages record, in this order.
  return {
      {"MSG_TITLE", product + " Uninstall"},
      {"MSG_CONFIRM", "This will remove " + product +
                          " and all of its components from your computer.\r\n\r\nDo you want to "
                          "continue?"},
      {"MSG_FINISHED", product + " has been removed from your computer."},
      {"MSG_BUTTON_YES", "&Yes"},
      {"MSG_BUTTON_YES_TO_ALL", "Yes to &All"},
      {"MSG_BUTTON_NO", "&No"},
      {"MSG_BUTTON_NO_TO_ALL", "N&o to All"},
      {"MSG_OUT_OF_MEMORY",
       "There is not enough memory to read the uninstall information in "
       "%s.\r\n\r\nClose some programs and try again."},
      {"MSG_DATA_UNREADABLE",
       "The uninstall information in %s cannot be read. It may be "
       "damaged.\r\n\r\nReinstall " +
           product + ", then uninstall it again."},
      {"MSG_READ_ONLY_QUESTION",
       "The file %s is read-only.\r\n\r\nDo you want to remove it anyway?"},
      {"MSG_SHARED_FILE_QUESTION",
       "No program seems to use the shared file %s any "
       "more.\r\n\r\nDo you want to remove it? If you are not sure, "
       "choose No: keeping it does no harm."},
      {"MSG_STAGE_FILES", "Removing program files..."},
      {"MSG_STAGE_SHORTCUTS", "Removing shortcuts..."},
      {"MSG_STAGE_FOLDERS", "Removing empty folders..."},
      {"MSG_STAGE_REGISTRY", "Removing registry entries..."},
      {"MSG_FILES_IN_USE", product + " is still running.\r\n\r\nClose it, then choose Retry. "
                                     "Choose Cancel to stop uninstalling."},
  };
}

// A record whose entries stand one a line.
std::string listRecord(const char* type, const char* field, const std::vector<ojson>& items) {
  // The brackets are laid out by hand because dump() would put the record on one line. `type` and
  // `field` are not escaped, so they must be plain words; the items are escaped by dump(). No
  // items give "[]".
  std::string out = "{\"type\": \"" + std::string(type) + "\", \"" + field + "\": [";
  for (size_t i = 0; i < items.size(); ++i)
    out += std::string(i ? "," : "") + "\n      " + items[i].dump();
  return out + "]}";
}

}  // namespace

bool scanTree(const ScanOptions& o, std::string* manifest, std::vector<std::string>* notes,
              std::string* error) {
  std::string as = o.as;
  if (as != "." && !isFullFolder(as)) {
    *error = "--as " + as +
             ": give the folder the tree stands for as a full path (C:\\...) or "
             "as . for the uninstaller's own folder";
    return false;
  }
  if (as.find('#') != std::string::npos) {
    *error = "--as " + as + ": file entries take no macros; give the folder as a full path";
    return false;
  }
  while (as.size() > 3 && as.back() == '\\') as.pop_back();
  // Only whether the conversion works matters, here and below; the manifest keeps the text it was
  // given, and `bytes` is not used further.
  std::string bytes;
  // Checked before the tree, because every target path begins with this folder: a failure here
  // would otherwise leave out each item one by one. It also means the tree's own folder, whose
  // target is `as` itself, passes below.
  if (!textInCodepage(as, o.codepage, &bytes, error)) {
    *error = "--as " + as + ": " + *error;
    return false;
  }

  std::vector<TreeItem> items;
  if (!listTree(o.tree, &items, notes, error)) return false;

  // Names the code page cannot spell are left out with everything below them: an entry
  // can only name what the code page spells, and a "?" would name another file or none.
  std::vector<std::string> leftOut;
  // True for what lies inside the folder, not for the folder itself. The backslash test keeps
  // data2\x from counting as below data.
  auto below = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '\\';
  };
  std::vector<ojson> files;
  // listTree gives all folders first, each before those in it, so a folder is in `leftOut` by the
  // time anything below it comes up.
  for (const TreeItem& item : items) {
    if (std::any_of(leftOut.begin(), leftOut.end(),
                    [&](const std::string& f) { return below(item.path, f); }))
      continue;
    const std::string target = targetPath(as, item.path);
    std::string problem;
    if (!textInCodepage(target, o.codepage, &bytes, &problem)) {
      notes->push_back(item.path + ": " + problem + ": left out" +
                       (item.folder ? ", with everything in it" : "") +
                       "; an extra path over its folder removes it (the walk reaches every name)");
      if (item.folder) leftOut.push_back(item.path);
      continue;
    }
    ojson e;
    // A folder is an entry with its full path and an empty name.
    if (item.folder) {
      e["directory"] = target;
      e["name"] = "";
    } else {
      // A file's target holds a backslash because targetPath joins with one: C:\App\bin\a.exe
      // splits into C:\App\bin and a.exe.
      const size_t split = target.rfind('\\');
      e["directory"] = target.substr(0, split);
      e["name"] = target.substr(split + 1);
    }
    files.push_back(e);
  }
  const std::string filesRecord = listRecord("files", "entries", files);
  // The bare record, without a manifest around it. Shortcuts, .reg files, extra paths and the
  // product's name are not looked at in this case.
  if (o.filesOnly) {
    *manifest = filesRecord + "\n";
    return true;
  }

  // Texts the author gives must be spelt; what is left out is said.
  auto spelt = [&](const std::string& text, const std::string& what) {
    std::string problem, ignored;
    if (textInCodepage(text, o.codepage, &ignored, &problem)) return true;
    notes->push_back(what + ": " + problem + ": left out");
    return false;
  };
  std::vector<ojson> shortcuts, registry, extras;
  for (const ShortcutRec& s : o.shortcuts) {
    // Folder and file name are checked as one text, so a shortcut gets one note even when both are
    // at fault.
    if (!spelt(s.folder + "\\" + s.fileName, "shortcut " + s.folder + "\\" + s.fileName)) continue;
    shortcuts.push_back({{"levels", s.levels}, {"folder", s.folder}, {"fileName", s.fileName}});
  }
  for (const std::string& reg : o.regFiles) {
    // A fresh list for each file: a key is merged or covered only within its own export, not
    // across two of them.
    std::vector<RegKey> keys;
    if (!readRegFile(reg, o.codepage, o.bits, &keys, notes, error)) return false;
    for (const RegEntry& e : registryEntries(keys))
      if (spelt(e.path, reg + ":" + std::to_string(e.line) + ": " + e.rootName + "\\" + e.path))
        registry.push_back({{"root", e.rootName}, {"path", e.path}});
  }
  // These are plain strings in the record, not objects like the entries of the others.
  for (const std::string& p : o.extraPaths)
    if (spelt(p, "extra path " + p)) extras.push_back(p);

  std::string product = o.product;
  // Without a given name the last part of the folder serves: C:\Program Files\Acme gives "Acme".
  // For "." that says nothing, so the scanned tree's own path is used.
  if (product.empty()) {
    std::string named = as == "." ? o.tree : as;
    while (named.size() > 1 && (named.back() == '\\' || named.back() == '/')) named.pop_back();
    // Without a separator find_last_of returns npos, and npos + 1 is 0, so the whole text is
    // taken.
    product = named.substr(named.find_last_of("\\/") + 1);
  }
  std::string texts;
  // Testing the name is enough, since the rest of every text is ASCII. If it cannot be spelt, the
  // messages record is still written, with no texts in it.
  if (spelt(product, "the product's name " + product))
    for (const auto& [name, text] : englishTexts(product))
      texts += std::string(texts.empty() ? "" : ",") + "\n      " + ojson(name).dump() + ": " +
               ojson(text).dump();

  // The frame is laid out by hand for reading and editing; each value that comes from outside
  // passes through dump(), which quotes and escapes it.
  std::string out = "{\n  \"comment\": " +
                    ojson(
                        "made by uninstpack scan: check it, then edit the texts to your "
                        "product's")
                        .dump() +
                    ",\n  \"codepage\": " + ojson(o.codepage).dump() + ",\n  \"records\": [\n";
  out += "    {\"type\": \"messages\", \"texts\": {" + texts + "}},\n";
  out += "    " + filesRecord + ",\n";
  // Records with nothing to list are not written. Each one ends in a comma, which is right because
  // the settings and end records always follow.
  if (!shortcuts.empty()) out += "    " + listRecord("shortcuts", "entries", shortcuts) + ",\n";
  if (!registry.empty()) out += "    " + listRecord("registry", "entries", registry) + ",\n";
  if (!extras.empty()) out += "    " + listRecord("extra_paths", "paths", extras) + ",\n";
  out += "    {\"type\": \"settings\"},\n    {\"type\": \"end\"}\n  ]\n}\n";
  *manifest = out;
  return true;
}

}  // namespace uninstpack
