#include "protected_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace uninstpack {

namespace {

// The macros of the uninstaller with the usual spelling of the folder each names; the
// product's own folder and the temporary folder have none and are not protected.
struct Macro {
  const char* token;
  const char* usual;
};
const Macro kMacros[] = {
    {"#windows#", "c:\\windows"},
    {"#system#", "c:\\windows\\system32"},
    {"#tempdir#", nullptr},
    {"#commonfiles#", "c:\\program files\\common files"},
    {"#program files#", "c:\\program files"},
    {"#mydocuments#", "c:\\users\\user\\documents"},
    {"#desktop#", "c:\\users\\user\\desktop"},
    {"#appdata#", "c:\\users\\user\\appdata\\roaming"},
    {"#localappdata#", "c:\\users\\user\\appdata\\local"},
    {"#allusersappdata#", "c:\\programdata"},
    {"#allusersdocuments#", "c:\\users\\public\\documents"},
    {"#allusersdesktop#", "c:\\users\\public\\desktop"},
    {"#userdir#", "c:\\users\\user"},
    {"#allusersdir#", "c:\\users\\public"},
    {"#installdir#", nullptr},
};

// The usual spellings (below a drive, any letter) of the system's folders.
const char* const kSystemFolders[] = {
    "windows",
    "windows\\system32",
    "windows\\syswow64",
    "windows\\sysnative",
    "windows\\fonts",
    "program files",
    "program files (x86)",
    "program files\\common files",
    "program files (x86)\\common files",
    "programdata",
    "users",
    "users\\public",
    "users\\public\\documents",
    "users\\public\\desktop",
    "documents and settings",
};

// Folders of a profile, below "users\<name>" or "documents and settings\<name>".
const char* const kProfileFolders[] = {
    "",
    "documents",
    "my documents",
    "desktop",
    "appdata",
    "appdata\\roaming",
    "appdata\\local",
    "application data",
    "local settings\\application data",
};

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const Macro* findMacro(const std::string& token) {
  for (const Macro& m : kMacros) {
    if (token == m.token) return &m;
  }
  return nullptr;
}

// The path as the uninstaller expands it, as far as the text tells: an unknown macro is
// removed, a known one becomes the usual spelling of its folder (the product's own and
// the temporary folder stay tokens). `onlyMacro` is set to the token when the path is
// one macro and nothing else.
std::string expanded(const std::string& path, std::string* onlyMacro) {
  std::string out;
  std::string lastToken;
  int tokens = 0;
  size_t at = 0;
  while (at < path.size()) {
    const size_t open = path.find('#', at);
    const size_t close = open == std::string::npos ? open : path.find('#', open + 1);
    if (close == std::string::npos) {
      out += path.substr(at);
      break;
    }
    out += path.substr(at, open - at);
    const std::string token = lowerAscii(path.substr(open, close + 1 - open));
    if (const Macro* m = findMacro(token)) {
      out += m->usual ? m->usual : token;
      lastToken = token;
      ++tokens;
    }
    at = close + 1;
  }
  std::string rest = out;
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  const Macro* m = tokens == 1 ? findMacro(lastToken) : nullptr;
  *onlyMacro = m && rest == (m->usual ? m->usual : m->token) ? lastToken : "";
  return out;
}

// The path's components with "." and ".." applied, separators of both kinds, a prefix
// "\\?\", "\\.\", "\\?\UNC\" or a share of a drive ("\\localhost\C$") taken away, trailing
// full stops and blanks dropped. Returns false when ".." climbs above the start.
bool components(std::string path, std::vector<std::string>* parts) {
  std::replace(path.begin(), path.end(), '/', '\\');
  path = lowerAscii(path);
  for (const char* prefix : {"\\\\?\\unc\\", "\\\\?\\", "\\\\.\\", "\\\\"}) {
    if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
      path = path.substr(std::char_traits<char>::length(prefix));
      break;
    }
  }
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    while (!part.empty() &&
           (part.back() == ' ' || (part.back() == '.' && part != "." && part != "..")))
      part.pop_back();
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    at = end + 1;
  }
  // A share of a drive: "localhost\c$\..." or "127.0.0.1\c$\..." is that drive.
  if (parts->size() >= 2 && (*parts)[1].size() == 2 && (*parts)[1][1] == '$') {
    (*parts)[1] = std::string(1, (*parts)[1][0]) + ":";
    parts->erase(parts->begin());
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += (i > from ? "\\" : "") + parts[i];
  return out;
}

}  // namespace

std::string unknownMacro(const std::string& text) {
  size_t at = 0;
  for (;;) {
    const size_t open = text.find('#', at);
    const size_t close = open == std::string::npos ? open : text.find('#', open + 1);
    if (close == std::string::npos) return "";
    const std::string token = text.substr(open, close + 1 - open);
    if (!findMacro(lowerAscii(token))) return token;
    at = close + 1;
  }
}

std::string protectedFolderName(const std::string& path) {
  std::string onlyMacro;
  const std::string expansion = expanded(path, &onlyMacro);
  if (!onlyMacro.empty()) {
    return onlyMacro == "#installdir#" || onlyMacro == "#tempdir#" ? ""
                                                                   : "the folder of " + onlyMacro;
  }
  std::vector<std::string> parts;
  if (!components(expansion, &parts)) return "";
  if (parts.empty()) return "the drive root (an empty folder)";
  const std::string& first = parts[0];
  const bool drive =
      first.size() == 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]));
  if (!drive) return "";
  if (parts.size() == 1) return "the drive root " + first + "\\";
  const std::string rest = joined(parts, 1);
  for (const char* folder : kSystemFolders) {
    if (rest == folder) return first + "\\" + rest;
  }
  if (parts.size() >= 3 && (parts[1] == "users" || parts[1] == "documents and settings")) {
    const std::string inProfile = joined(parts, 3);
    for (const char* folder : kProfileFolders) {
      if (inProfile == folder) return first + "\\" + rest;
    }
  }
  return "";
}

}  // namespace uninstpack
