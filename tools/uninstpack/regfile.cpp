// A .reg export read into keys and value names, and the registry entries that remove them.
#include <algorithm>

#include "../../src/stages/shared_keys.h"
#include "authoring.h"
#include "names.h"

namespace uninstpack {

namespace {

// A root key in the spellings that readRegFile accepts at the front of a key, either of them in
// any mix of ASCII case.
struct RootName {
  const char* exported;  // as an export writes it
  // Goes into the notes and, through RegKey and RegEntry, into the manifest's "root" field.
  const char* shortName;
  // The number Windows predefines as this root's handle. Keys are compared and looked up as shared
  // by it, so HKLM and HKEY_LOCAL_MACHINE count as one root.
  uint32_t value;
};
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", 0x80000000u},   {"HKEY_CURRENT_USER", "HKCU", 0x80000001u},
    {"HKEY_LOCAL_MACHINE", "HKLM", 0x80000002u},  {"HKEY_USERS", "HKU", 0x80000003u},
    {"HKEY_CURRENT_CONFIG", "HKCC", 0x80000005u},
};

// Equality that ignores the case of A to Z only. Other bytes must match exactly, so two UTF-8
// names that differ in the case of a Cyrillic letter stay different names.
bool sameAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The export's text in UTF-8, from whichever of its encodings it is in.
bool exportText(const Bytes& data, const std::string& codepage, std::string* text,
                std::string* error) {
  // The byte order mark decides before the code page does: an export with the UTF-16 or the UTF-8
  // mark is read the same way whatever `codepage` says.
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    text->clear();
    // Little-endian units, from behind the mark. An odd last byte makes no unit and is dropped.
    for (size_t i = 2; i + 1 < data.size(); i += 2) {
      uint32_t unit = data[i] | data[i + 1] << 8;
      // A high surrogate joins with the low one behind it: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600. The extra step of 2 keeps the low half from being read again; a half
      // without its partner goes on as a unit of its own.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < data.size()) {
        const uint32_t low = data[i + 2] | data[i + 3] << 8;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      appendUtf8(*text, unit);
    }
    return true;
  }
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text->assign(data.begin() + 3, data.end());
    return true;
  }
  const std::string bytes(data.begin(), data.end());
  if (codepage == "utf-8" || codepage == "utf8") {
    *text = bytes;
    return true;
  }
  // Every name besides the UTF-8 and windows-1251 spellings is read as windows-1252 here.
  const bool cyrillic = codepage == "windows-1251" || codepage == "cp1251";
  auto utf8 =
      codepageToUtf8(bytes, cyrillic ? DumpCodepage::Windows1251 : DumpCodepage::Windows1252);
  if (!utf8) {
    *error = std::string("a byte that ") + (cyrillic ? "windows-1251" : "windows-1252") +
             " leaves undefined: an ANSI export is read in the manifest's code page";
    return false;
  }
  *text = *utf8;
  return true;
}

// Cuts at every backslash. There is at least one part even for an empty path, which is why
// readRegFile may look at parts[0] without a test.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = path.find('\\', from)) != std::string::npos; from = at + 1)
    parts.push_back(path.substr(from, at - from));
  parts.push_back(path.substr(from));
  return parts;
}

// The value name of a line `"name"=...` or `@=...`; false when the line is none.
bool valueName(const std::string& line, std::string* name, std::string* data) {
  // The caller has made sure that the line is not empty and starts with '"' or '@'; line[0] is
  // read unchecked, and whatever is not '@' is taken for the opening quote.
  size_t at = 0;
  if (line[0] == '@') {
    // The default value has the empty name.
    name->clear();
    at = 1;
  } else {
    name->clear();
    for (at = 1; at < line.size() && line[at] != '"'; ++at) {
      // A backslash gives way to the character behind it: "a\\b" is read as a\b, and \" does not
      // end the name.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      *name += line[at];
    }
    // The line ended before the closing quote.
    if (at >= line.size()) return false;
    ++at;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || line[at] != '=') return false;
  *data = line.substr(at + 1);
  return true;
}

}  // namespace

// Works in two passes: the text is first cut into logical lines, then each one is read as a key, a
// value or a comment. What an uninstaller would not undo (removals, bare roots) goes to `notes`
// and reading goes on; a line that cannot be understood ends it with the file and line in `error`.
// `keys` is replaced only once the signature line has been accepted, and may be half filled after
// a later failure.
bool readRegFile(const std::string& path, const std::string& codepage, int bits,
                 std::vector<RegKey>* keys, std::vector<std::string>* notes, std::string* error) {
  Bytes data;
  if (!readFile(path, &data, error)) return false;
  std::string text;
  if (!exportText(data, codepage, &text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // Lines, with the continuations of long values joined.
  std::vector<std::pair<int, std::string>> lines;
  int number = 0;
  bool continued = false;
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Indentation goes, as the continuation lines of an export are indented and are to be joined
    // without the gap.
    const size_t first = line.find_first_not_of(" \t");
    line = first == std::string::npos ? "" : line.substr(first);
    if (continued)
      lines.back().second += line;
    else
      lines.push_back({number, line});
    // The backslash itself stays in the joined text. That does no harm, because of a value's data
    // only a lone "-" is ever looked at. A key line never continues.
    continued = !line.empty() && line.back() == '\\' && line[0] != '[';
    if (end == text.size()) break;
  }

  const std::string where = path + ":";
  size_t i = 0;
  while (i < lines.size() && lines[i].second.empty()) ++i;
  if (i == lines.size() || (lines[i].second != "REGEDIT4" &&
                            lines[i].second != "Windows Registry Editor Version 5.00")) {
    *error = where + std::to_string(i < lines.size() ? lines[i].first : 1) +
             ": not a registry export (it begins with neither REGEDIT4 nor \"Windows Registry "
             "Editor Version 5.00\")";
    return false;
  }
  keys->clear();
  RegKey* current = nullptr;
  for (++i; i < lines.size(); ++i) {
    const int at = lines[i].first;
    const std::string& line = lines[i].second;
    const std::string here = where + std::to_string(at) + ": ";
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Reset at each key line, so that the values under a key that is left out are dropped below
      // and not added to the key before it.
      current = nullptr;
      // The last bracket closes the key, since a key's name may hold one: [HKCU\A]B] names
      // HKCU\A]B.
      const size_t close = line.rfind(']');
      if (close == std::string::npos) {
        *error = here + "a key without its closing ]";
        return false;
      }
      std::string name = line.substr(1, close - 1);
      if (!name.empty() && name[0] == '-') {
        notes->push_back(here + "[" + name + "] removes a key: left out");
        continue;
      }
      std::vector<std::string> parts = splitPath(name);
      const RootName* root = nullptr;
      for (const auto& r : kRoots)
        if (sameAscii(parts[0], r.exported) || sameAscii(parts[0], r.shortName)) root = &r;
      if (!root) {
        *error = here + "\"" + parts[0] + "\" is no root key of the registry";
        return false;
      }
      parts.erase(parts.begin());
      if (parts.empty()) {
        notes->push_back(here + "the root key " + root->exported + " itself: left out");
        continue;
      }
      std::string keyPath;
      bool wow = false;
      // For a 32-bit uninstaller HKLM\Software\Wow6432Node\Acme becomes Software\Acme; with any
      // other `bits` the part stays.
      for (const auto& p : parts) {
        if (bits == 32 && sameAscii(p, "Wow6432Node")) {
          wow = true;
          continue;
        }
        keyPath += (keyPath.empty() ? "" : "\\") + p;
      }
      if (wow)
        notes->push_back(here + name + " is written as " + root->shortName + "\\" + keyPath +
                         ", the path by which the 32-bit uninstaller reaches the 32-bit view "
                         "(--bits 64 keeps Wow6432Node)");
      // A key that appears again, perhaps after Wow6432Node was taken out of its path, collects
      // its values in the first record, whose line number it keeps.
      for (auto& k : *keys)
        if (k.root == root->value && sameAscii(k.path, keyPath)) current = &k;
      if (!current) {
        keys->push_back({root->value, root->shortName, keyPath, {}, at});
        // Taken after the push, which may move the whole vector. No older pointer survives it, as
        // `current` is null at this point.
        current = &keys->back();
      }
      continue;
    }
    std::string value, valueData;
    if ((line[0] != '"' && line[0] != '@') || !valueName(line, &value, &valueData)) {
      *error = here + "neither a key nor a value: " + line;
      return false;
    }
    if (!current) continue;  // a value of a key left out
    if (valueData == "-") {
      notes->push_back(here + "\"" + value + "\"=- removes a value: left out");
      continue;
    }
    // Only the name is kept; the data plays no part in removing a value.
    current->values.push_back(value);
  }
  return true;
}

// A key that isSharedKey reports loses only the listed values; any other key is given as a whole,
// one entry for it and for the keys below it. A shared key without values yields no entry.
std::vector<RegEntry> registryEntries(const std::vector<RegKey>& keys) {
  std::vector<RegEntry> entries;
  for (const RegKey& k : keys) {
    if (isSharedKey(k.root, k.path.c_str())) {
      for (const auto& v : k.values)
        entries.push_back({k.rootName, k.root, k.path + "\\\\" + v, k.line});
      continue;
    }
    // Looks only at entries already made, so a key is dropped when its parent came earlier; a
    // parent that comes later gets its own entry beside the child's. Entries with a double
    // backslash name single values and cover nothing. The backslash test keeps whole names apart:
    // Software\Acme covers Software\Acme\Setup but not Software\AcmeTools.
    const bool covered = std::any_of(entries.begin(), entries.end(), [&](const RegEntry& e) {
      return e.root == k.root && e.path.find("\\\\") == std::string::npos &&
             (sameAscii(e.path, k.path) ||
              (k.path.size() > e.path.size() && k.path[e.path.size()] == '\\' &&
               sameAscii(e.path, k.path.substr(0, e.path.size()))));
    });
    if (!covered) entries.push_back({k.rootName, k.root, k.path, k.line});
  }
  return entries;
}

}  // namespace uninstpack
