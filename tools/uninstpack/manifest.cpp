// The manifest: a JSON description of the record stream, turned into records.
// docs/FORMAT.md describes the fields; every error names the field it is about.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>

#include "names.h"
#include "uninstpack.h"

namespace uninstpack {

namespace {

using json = nlohmann::json;

// Turns manifest JSON into the list of Records that build serializes. parseManifest reads the code
// page into a Context and gives each list element to parseRecord, which picks a body function by
// the type's name and then adds trailing bytes and header fields. The readers carry the path of
// the value they are at, so that fail can name it in the ManifestError it throws. The public
// functions catch that error and return false with its text. textInCodepage offers the same text
// conversion to other callers.
struct ManifestError {
  std::string message;
};

// ManifestError is no std::exception, so a handler for that type, like the one in main, does not
// catch it. Code that can get here has to run inside a try block that names ManifestError.
[[noreturn]] void fail(const std::string& path, const std::string& message) {
  throw ManifestError{path + ": " + message};
}

// Extends a path by a key, as in records[2].type. The manifest's top level has an empty path and
// gets no leading dot.
std::string member(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string element(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// from 0x80 up would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// ---- code pages ----

enum class Codepage { Ascii, Latin1, Windows1251, Windows1252, Utf8 };

// Names are compared without regard to case. "raw" is the same as latin1, where U+0000..U+00FF map
// to the bytes of the same value. The error repeats the name as the manifest spelled it.
Codepage codepageValue(const json& v, const std::string& path) {
  if (!v.is_string()) fail(path, "expected a code page name");
  const std::string name = lower(v.get<std::string>());
  if (name == "ascii") return Codepage::Ascii;
  if (name == "latin1" || name == "latin-1" || name == "iso-8859-1" || name == "raw")
    return Codepage::Latin1;
  if (name == "windows-1251" || name == "cp1251") return Codepage::Windows1251;
  if (name == "windows-1252" || name == "cp1252") return Codepage::Windows1252;
  if (name == "utf-8" || name == "utf8") return Codepage::Utf8;
  fail(path, "unknown code page \"" + v.get<std::string>() +
                 "\" (expected \"ascii\", \"latin1\", \"windows-1251\", \"windows-1252\" or "
                 "\"utf-8\")");
}

// Formats a code point for messages: the 0x in front is cut off and the digits are put in upper
// case, so 0x20ac becomes U+20AC.
std::string codePoint(uint32_t cp) {
  std::string hex = hexNumber(cp, 4).substr(2);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return "U+" + hex;
}

// The bytes of a JSON string (UTF-8, checked by the parser) in the given code page.
std::string encodeText(const std::string& utf8, Codepage cp, const std::string& path) {
  // The text already has the wanted bytes, so no character can fail here.
  if (cp == Codepage::Utf8) return utf8;
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many bytes follow it. This counts on valid UTF-8; a stray
    // continuation byte would be taken for a lead.
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For E2 82 AC the lead gives 2, the next byte makes it 0x82 and the last one
    // 0x20AC.
    uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    // The size test keeps a sequence cut off at the end of the string from being read past it.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<size_t>(extra) + 1;

    // ASCII is the same in the remaining code pages, so the switch deals with characters from
    // U+0080 up.
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    switch (cp) {
      case Codepage::Ascii:
        fail(path, "character " + codePoint(c) +
                       " is not ASCII; set \"codepage\" (\"windows-1252\", \"windows-1251\", "
                       "\"latin1\" or \"utf-8\") or give the bytes as {\"hex\": ...}");
      case Codepage::Latin1:
        if (c > 0xFF) fail(path, "character " + codePoint(c) + " has no byte in latin1");
        out += static_cast<char>(c);
        break;
      case Codepage::Windows1251: {
        // The reverse of codePointOf in the JSON dump: the letters U+0410..U+044F lie in one run
        // from 0xC0, so U+0416 becomes 0xC6.
        if (c >= 0x0410 && c <= 0x044F) {
          out += static_cast<char>(0xC0 + (c - 0x0410));
          break;
        }
        // The position in the table is the byte minus 0x80. Undefined bytes are held as 0 and
        // cannot match, since c is at least 0x80 here.
        const auto* hit = std::find(std::begin(kCp1251High), std::end(kCp1251High), c);
        if (hit == std::end(kCp1251High))
          fail(path, "character " + codePoint(c) + " has no byte in windows-1251");
        out += static_cast<char>(0x80 + (hit - std::begin(kCp1251High)));
        break;
      }
      case Codepage::Windows1252: {
        // In this range the byte equals the code point, as in Latin-1; the table is needed for the
        // characters at 0x80..0x9F.
        if (c >= 0xA0 && c <= 0xFF) {
          out += static_cast<char>(c);
          break;
        }
        const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
        // U+0080..U+009F are control characters and are refused whatever the table holds.
        if (c < 0xA0 || hit == std::end(kCp1252High))
          fail(path, "character " + codePoint(c) + " has no byte in windows-1252");
        out += static_cast<char>(0x80 + (hit - std::begin(kCp1252High)));
        break;
      }
      // Not reached, because UTF-8 returned at the top; the case completes the switch.
      case Codepage::Utf8:
        break;
    }
  }
  return out;
}

// ---- values ----

void checkKeys(const json& obj, const std::string& path,
               std::initializer_list<const char*> allowed) {
  // Refuses unknown keys, so a misspelled optional field is reported instead of being silently
  // ignored.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // "comment" is free for remarks in any object that is checked here.
    if (it.key() == "comment") continue;
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* a) { return it.key() == a; })) {
      std::string list;
      for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      fail(member(path, it.key()), "unknown field (expected " + list + ")");
    }
  }
}

const json& requireObject(const json& v, const std::string& path) {
  if (!v.is_object()) fail(path, "expected an object");
  return v;
}

// Null when the key is missing. A key whose value is JSON null is found and left to the reader of
// the value to refuse. The pointer leads into obj and is valid as long as that is not changed.
const json* find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const json& require(const json& obj, const char* key, const std::string& path) {
  const json* v = find(obj, key);
  if (!v) fail(member(path, key), "missing");
  return *v;
}

// An integer 0..max, written as a JSON number or as a string "0x..." / "123".
uint64_t uintValue(const json& v, const std::string& path, uint64_t max) {
  uint64_t value = 0;
  bool ok = false;
  // The parser stores integers without a minus sign as unsigned, so this test has to come first:
  // is_number_integer is true for them as well, and its branch is meant for negative numbers.
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
    ok = true;
  } else if (v.is_number_integer()) {
    fail(path, std::to_string(v.get<int64_t>()) + " is out of range 0.." + std::to_string(max));
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // "0x" without digits does not count as hex and fails the digit test below.
    const bool hex = s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0);
    const std::string digits = hex ? s.substr(2) : s;
    // Sixteen digits fit 64 bits in either base, so stoull cannot overflow, and the digit test
    // keeps out the signs and spaces it would accept. Leading zeros do not mean octal: "010" is
    // 10.
    if (!digits.empty() && digits.size() <= 16 &&
        std::all_of(digits.begin(), digits.end(),
                    [hex](unsigned char c) { return hex ? std::isxdigit(c) : std::isdigit(c); })) {
      value = std::stoull(digits, nullptr, hex ? 16 : 10);
      ok = true;
    }
  }
  // Reached by fractions, other JSON types and strings that are not plain numbers.
  if (!ok) fail(path, "expected an integer 0.." + std::to_string(max));
  if (value > max) fail(path, std::to_string(value) + " is out of range 0.." + std::to_string(max));
  return value;
}

// Flags: a number, a flag name, or a list of names and numbers that are ORed together.
uint32_t flagsValue(const json& v, const std::string& path, const NamedValue* names, size_t count,
                    uint32_t max) {
  // Reads a single flag. Lists are left to the code below, so a list inside a list is refused.
  auto one = [&](const json& x, const std::string& at) -> uint32_t {
    if (x.is_string()) {
      const std::string s = x.get<std::string>();
      // Names must match exactly, including case, and are tried before the string is read as a
      // number.
      for (size_t i = 0; i < count; ++i)
        if (s == names[i].name) return names[i].value;
      if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0]))))
        return static_cast<uint32_t>(uintValue(x, at, max));
      fail(path, "unknown flag \"" + s + "\"");
    }
    if (x.is_number()) return static_cast<uint32_t>(uintValue(x, at, max));
    fail(at, "expected a number, a flag name or a list of them");
  };
  if (!v.is_array()) return one(v, path);
  // An empty list gives 0. Callers pass a max with every bit set, 0xFF or 0xFFFFFFFF, so values
  // that each fit also fit after the OR.
  uint32_t flags = 0;
  for (size_t i = 0; i < v.size(); ++i) flags |= one(v[i], element(path, i));
  return flags;
}

// Spaces may stand anywhere, so "0a 1b", the way the dump writes it, and "0a1b" both give 0x0A
// 0x1B.
Bytes hexValue(const json& v, const std::string& path) {
  if (!v.is_string()) fail(path, "expected a string of hex digits");
  std::string digits;
  for (char c : v.get<std::string>()) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      fail(path, std::string("'") + c + "' is not a hex digit");
    digits += c;
  }
  // Tested after the spaces are gone, since the loop below takes two digits at a time.
  if (digits.size() % 2 != 0) fail(path, "odd number of hex digits");
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// What the whole manifest sets for its texts, handed down to the functions that read them. ASCII
// holds until "codepage" is given, so other characters are refused rather than guessed at.
struct Context {
  Codepage codepage = Codepage::Ascii;
};

// How deep the lists of one text may nest. Each level is read by a call of its own, so a
// deeper nest is refused by the text's name before it can exhaust the stack.
constexpr size_t kTextNestLimit = 100;

// One piece of a text at `path`, inside `depth` lists of the text `field`.
std::string textPiece(const json& v, const std::string& path, const Context& ctx,
                      const std::string& field, size_t depth) {
  if (v.is_string()) return encodeText(v.get<std::string>(), ctx.codepage, path);
  if (v.is_array()) {
    // depth counts the lists already entered: the outermost is read at 0, the hundredth at 99, and
    // one more is refused. The message names the field, because the path would carry an index for
    // each level.
    if (depth == kTextNestLimit)
      fail(field, "lists nested more than " + std::to_string(kTextNestLimit) + " deep");
    std::string out;
    for (size_t i = 0; i < v.size(); ++i)
      out += textPiece(v[i], element(path, i), ctx, field, depth + 1);
    return out;
  }
  if (v.is_object()) {
    // An object with "hex" is bytes and nothing else; checkKeys then refuses "text" or "codepage"
    // beside it.
    if (find(v, "hex")) {
      checkKeys(v, path, {"hex"});
      const Bytes b = hexValue(v["hex"], member(path, "hex"));
      return std::string(b.begin(), b.end());
    }
    checkKeys(v, path, {"text", "codepage"});
    const json& text = require(v, "text", path);
    if (!text.is_string()) fail(member(path, "text"), "expected a string");
    // A code page in the object holds for this piece alone, so a list can join texts from
    // different code pages.
    Codepage cp = ctx.codepage;
    if (const json* c = find(v, "codepage")) cp = codepageValue(*c, member(path, "codepage"));
    return encodeText(text.get<std::string>(), cp, member(path, "text"));
  }
  fail(path, "expected a text, {\"hex\": ...}, {\"text\": ..., \"codepage\": ...} or a list");
}

// Bytes given as a text (in the manifest's code page), as {"hex": "..."}, as
// {"text": "...", "codepage": "..."}, or as a list of those joined together.
std::string bytesValue(const json& v, const std::string& path, const Context& ctx) {
  // The path is passed twice: once to grow with the nesting, once to stay as the field's name.
  return textPiece(v, path, ctx, path, 0);
}

// A counted text: at most what its u16 length field holds.
std::string countedText(const json& v, const std::string& path, const Context& ctx) {
  std::string s = bytesValue(v, path, ctx);
  // Counts bytes after conversion, not characters: in UTF-8 a text of 40000 two-byte letters is
  // too long.
  if (s.size() > 0xFFFF)
    fail(path, std::to_string(s.size()) + " bytes; its length field holds at most 65535");
  return s;
}

// A missing text is the same as an empty one.
std::string optionalText(const json& obj, const char* key, const std::string& path,
                         const Context& ctx) {
  const json* v = find(obj, key);
  return v ? countedText(*v, member(path, key), ctx) : std::string();
}

// A text that the uninstaller reads up to a NUL byte.
std::string terminatedText(const json& v, const std::string& path, const Context& ctx) {
  std::string s = bytesValue(v, path, ctx);
  // The NUL may come from an escape in the JSON string or from hex. It would silently cut off the
  // rest of the text, so it is refused.
  if (s.find('\0') != std::string::npos) fail(path, "contains a NUL byte, which would end it");
  return s;
}

// Enforces the uninstaller's limit on the texts of one entry taken together; a total equal to the
// limit passes. "unchecked" lifts it for the record, but the 65535 bytes of a single text still
// hold.
void checkEntryLimit(size_t total, uint32_t limit, bool unchecked, const std::string& path,
                     const char* what) {
  if (unchecked || total <= limit) return;
  fail(path, std::string(what) + " " + std::to_string(total) +
                 " bytes together; the uninstaller refuses more than " + std::to_string(limit) +
                 " (add \"unchecked\": true to the record to write it anyway)");
}

// Takes the word or the constant from the table, spelled exactly, or a number that fits 16 bits. A
// string has to start with a digit to be read as a number, so an unknown word gets the message
// that lists the accepted forms.
uint16_t recordTypeValue(const json& v, const std::string& path) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    for (const auto& t : kRecordTypes)
      if (s == t.word || s == t.constant) return t.value;
  }
  if (v.is_number() || (v.is_string() && !v.get<std::string>().empty() &&
                        std::isdigit(static_cast<unsigned char>(v.get<std::string>()[0]))))
    return static_cast<uint16_t>(uintValue(v, path, 0xFFFF));
  fail(path, "expected a record type: a number 0..65535, \"0x1238\", \"RT_FILES\" or \"files\"");
}

uint32_t registryRootValue(const json& v, const std::string& path) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    for (const auto& r : kRegistryRoots)
      if (s == r.name) return r.value;
    // A string that starts with a digit goes on to uintValue, as does a value of another JSON
    // type, which is refused there if it is no number.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
      fail(path, "unknown registry root \"" + s + "\"");
  }
  return static_cast<uint32_t>(uintValue(v, path, 0xFFFFFFFFu));
}

// ---- records ----

std::vector<std::string> messageTexts(const json& v, const std::string& path, const Context& ctx) {
  std::vector<std::string> texts;
  // In list form the position is the index, so a text that should stay empty still needs its
  // place.
  if (v.is_array()) {
    if (v.size() > 0xFFFF) fail(path, "more than 65535 texts");
    for (size_t i = 0; i < v.size(); ++i) texts.push_back(countedText(v[i], element(path, i), ctx));
    return texts;
  }
  if (!v.is_object())
    fail(path,
         "expected a list of texts in index order, or an object keyed by MSG_ names or "
         "indices");
  // Kept beside texts because an empty text may be given on purpose, so emptiness does not show
  // whether an index was used.
  std::vector<bool> given;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = it.key();
    const std::string at = member(path, key);
    size_t index = 0;
    const auto* named = std::find(std::begin(kMessageNames), std::end(kMessageNames), key);
    if (named != std::end(kMessageNames)) {
      index = static_cast<size_t>(named - std::begin(kMessageNames));
    } else if (!key.empty() && key.size() <= 5 &&
               std::all_of(key.begin(), key.end(),
                           [](unsigned char c) { return std::isdigit(c); })) {
      index = std::stoul(key);
      // Index 65534 makes 65535 texts, the same bound as in the list form.
      if (index > 0xFFFE) fail(at, "index out of range 0..65534");
    } else {
      fail(at, "unknown message \"" + key + "\" (expected MSG_TITLE ... " +
                   kMessageNames[MSG_COUNT - 1] + " or an index)");
    }
    // Grows the list to reach the index, and the gaps become empty texts: with index 3 alone, four
    // texts are written and the first three are empty.
    if (index >= texts.size()) {
      texts.resize(index + 1);
      given.resize(index + 1);
    }
    // One message can be named in several ways, by its name and its number or as "7" and "07".
    // JSON sees different keys there, so the clash is caught here.
    if (given[index]) fail(at, "message " + std::to_string(index) + " is given twice");
    given[index] = true;
    texts[index] = countedText(*it, at, ctx);
  }
  return texts;
}

Bytes messagesBody(const json& r, const std::string& path, const Context& ctx) {
  // One group unless the manifest says otherwise, matching the JSON dump, which leaves out a count
  // of 1.
  const uint16_t groups =
      find(r, "groups")
          ? static_cast<uint16_t>(uintValue(r["groups"], member(path, "groups"), 0xFFFF))
          : 1;
  std::vector<std::string> texts;
  if (const json* t = find(r, "texts")) texts = messageTexts(*t, member(path, "texts"), ctx);
  // The texts would be dropped without a word, so the contradiction is refused.
  if (groups == 0 && !texts.empty())
    fail(member(path, "texts"), "no text is written when \"groups\" is 0");
  return encodeMessages(texts, groups);
}

const json& entriesOf(const json& r, const std::string& path) {
  const json& entries = require(r, "entries", path);
  if (!entries.is_array()) fail(member(path, "entries"), "expected a list");
  return entries;
}

bool uncheckedOf(const json& r, const std::string& path) {
  const json* v = find(r, "unchecked");
  if (!v) return false;
  // A number or the string "true" is refused instead of being interpreted.
  if (!v->is_boolean()) fail(member(path, "unchecked"), "expected true or false");
  return v->get<bool>();
}

// Builds the body from the entries in the order given. The directory is required, while a missing
// name is written as empty, the form the text dump shows as the directory itself.
Bytes filesBody(const json& r, const std::string& path, const Context& ctx) {
  const bool unchecked = uncheckedOf(r, path);
  const json& list = entriesOf(r, path);
  std::vector<FileRec> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = element(member(path, "entries"), i);
    const json& e = requireObject(list[i], at);
    checkKeys(e, at, {"directory", "name", "flags"});
    FileRec f;
    f.directory = countedText(require(e, "directory", at), member(at, "directory"), ctx);
    f.name = optionalText(e, "name", at, ctx);
    if (const json* v = find(e, "flags"))
      f.flags = static_cast<uint8_t>(
          flagsValue(*v, member(at, "flags"), kFileFlags, std::size(kFileFlags), 0xFF));
    // The limit is on directory and name together, so two texts that each fit can still be too
    // long.
    checkEntryLimit(f.directory.size() + f.name.size(), FILE_ENTRY_TEXT_LIMIT, unchecked, at,
                    "directory and name are");
    entries.push_back(std::move(f));
  }
  return encodeFiles(entries);
}

// Works like filesBody, but the limit covers three texts. Only the folder is required, and levels
// keeps the ShortcutRec's own value when it is missing.
Bytes shortcutsBody(const json& r, const std::string& path, const Context& ctx) {
  const bool unchecked = uncheckedOf(r, path);
  const json& list = entriesOf(r, path);
  std::vector<ShortcutRec> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = element(member(path, "entries"), i);
    const json& e = requireObject(list[i], at);
    checkKeys(e, at, {"levels", "folder", "secondFolder", "fileName"});
    ShortcutRec s;
    if (const json* v = find(e, "levels"))
      s.levels = static_cast<uint8_t>(uintValue(*v, member(at, "levels"), 0xFF));
    s.folder = countedText(require(e, "folder", at), member(at, "folder"), ctx);
    s.secondFolder = optionalText(e, "secondFolder", at, ctx);
    s.fileName = optionalText(e, "fileName", at, ctx);
    checkEntryLimit(s.folder.size() + s.secondFolder.size() + s.fileName.size(),
                    SHORTCUT_ENTRY_TEXT_LIMIT, unchecked, at,
                    "folder, second folder and file name are");
    entries.push_back(std::move(s));
  }
  return encodeShortcuts(entries);
}

// Both fields are required. There is one text to measure, so the limit is tested here and the
// message names the path field rather than the entry.
Bytes registryBody(const json& r, const std::string& path, const Context& ctx) {
  const bool unchecked = uncheckedOf(r, path);
  const json& list = entriesOf(r, path);
  std::vector<RegistryRec> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = element(member(path, "entries"), i);
    const json& e = requireObject(list[i], at);
    checkKeys(e, at, {"root", "path"});
    RegistryRec g;
    g.root = registryRootValue(require(e, "root", at), member(at, "root"));
    g.path = countedText(require(e, "path", at), member(at, "path"), ctx);
    if (!unchecked && g.path.size() > REGISTRY_ENTRY_TEXT_LIMIT)
      fail(member(at, "path"), std::to_string(g.path.size()) +
                                   " bytes; the uninstaller refuses more than " +
                                   std::to_string(REGISTRY_ENTRY_TEXT_LIMIT) +
                                   " (add \"unchecked\": true to the record to write it anyway)");
    entries.push_back(std::move(g));
  }
  return encodeRegistry(entries);
}

// The paths are written with terminators instead of lengths, so no path may hold a NUL byte or be
// empty.
Bytes extraPathsBody(const json& r, const std::string& path, const Context& ctx) {
  const json& list = require(r, "paths", path);
  if (!list.is_array()) fail(member(path, "paths"), "expected a list");
  std::vector<std::string> paths;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = element(member(path, "paths"), i);
    std::string p = terminatedText(list[i], at, ctx);
    if (p.empty()) fail(at, "an empty path would end the list");
    paths.push_back(std::move(p));
  }
  return encodeExtraPaths(paths);
}

// Takes one of two forms: the texts, for which encodeSettings lays out the offsets, or offsets and
// bytes given by hand. The second form brings back settings that the JSON dump found laid out
// differently.
Bytes settingsBody(const json& r, const std::string& path, const Context& ctx) {
  uint32_t flags = 0;
  if (const json* v = find(r, "flags"))
    flags = flagsValue(*v, member(path, "flags"), kSettingsFlags, std::size(kSettingsFlags),
                       0xFFFFFFFFu);
  const bool texts = find(r, "command") || find(r, "page");
  const bool laidOut = find(r, "commandOffset") || find(r, "pageOffset") || find(r, "bytes");
  // Mixing the forms is refused, because the offsets would then be both computed and given.
  if (texts && laidOut)
    fail(path,
         "give either \"command\"/\"page\" or \"commandOffset\"/\"pageOffset\"/\"bytes\", "
         "not both");
  if (!laidOut) {
    SettingsRec s;
    s.flags = flags;
    if (const json* v = find(r, "command"))
      s.command = terminatedText(*v, member(path, "command"), ctx);
    if (const json* v = find(r, "page")) s.page = terminatedText(*v, member(path, "page"), ctx);
    return encodeSettings(s);
  }
  // The block as given: the three fields, then the bytes they point into.
  Bytes out;
  auto put32 = [&out](uint32_t v) {
    // Lowest byte first: 0x1234 is written as 34 12 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto offset = [&](const char* key) -> uint32_t {
    const json* v = find(r, key);
    // A missing offset is written as 0.
    return v ? static_cast<uint32_t>(uintValue(*v, member(path, key), 0xFFFFFFFFu)) : 0;
  };
  put32(flags);
  put32(offset("commandOffset"));
  put32(offset("pageOffset"));
  if (const json* v = find(r, "bytes")) {
    const std::string b = bytesValue(*v, member(path, "bytes"), ctx);
    // The offsets are not compared with the length of these bytes, so a layout that points
    // elsewhere is written as given.
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A missing body is an empty one. The bytes do not go through countedText, so its limit of 65535
// does not apply.
Bytes bodyOf(const json& r, const std::string& path, const Context& ctx) {
  const json* v = find(r, "body");
  if (!v) return {};
  const std::string b = bytesValue(*v, member(path, "body"), ctx);
  return Bytes(b.begin(), b.end());
}

// The header fields that every record may set: flags byte, reserved byte, declared length.
void headerFields(const json& r, const std::string& path, Record& rec) {
  if (const json* v = find(r, "recordFlags"))
    rec.flags = static_cast<uint8_t>(
        flagsValue(*v, member(path, "recordFlags"), kRecordFlags, std::size(kRecordFlags), 0xFF));
  if (const json* v = find(r, "reserved"))
    rec.reserved = static_cast<uint8_t>(uintValue(*v, member(path, "reserved"), 0xFF));
  // A given length is stored even when it differs from the body's size, so a length of 0 is not
  // the same as no length.
  if (const json* v = find(r, "length"))
    rec.declaredLength = static_cast<uint32_t>(uintValue(*v, member(path, "length"), 0xFFFFFFFFu));
}

// Handles three kinds of entry: "bytes" without a header, "raw" and "end" with a body given as
// bytes, and the named types whose body is built from fields. Unknown keys are refused in each of
// them before values are read.
Record parseRecord(const json& r, const std::string& path, const Context& ctx) {
  requireObject(r, path);
  const json& typeField = require(r, "type", path);
  if (!typeField.is_string()) fail(member(path, "type"), "expected a record type name");
  const std::string type = typeField.get<std::string>();

  Record rec;
  if (type == "bytes") {
    checkKeys(r, path, {"type", "body"});
    // Required here, while "raw" and "end" may go without a body: an entry of bare bytes consists
    // of nothing else.
    require(r, "body", path);
    rec.bare = true;
    rec.body = bodyOf(r, path, ctx);
    // Returns before headerFields, as there is no header for those fields to go into.
    return rec;
  }
  if (type == "raw") {
    checkKeys(r, path, {"type", "recordType", "recordFlags", "reserved", "length", "body"});
    rec.type = recordTypeValue(require(r, "recordType", path), member(path, "recordType"));
    rec.body = bodyOf(r, path, ctx);
  } else if (type == "end") {
    checkKeys(r, path, {"type", "recordFlags", "reserved", "length", "body"});
    rec.type = RT_END;
    rec.body = bodyOf(r, path, ctx);
  } else {
    // One row a named type: its word in the manifest, its number, the function that builds its
    // body, and the keys that function reads. A new key has to be added to the row as well, or the
    // check below refuses it.
    struct Kind {
      const char* word;
      uint16_t value;
      Bytes (*body)(const json&, const std::string&, const Context&);
      std::vector<const char*> keys;
    };
    static const Kind kinds[] = {
        {"messages", RT_MESSAGES, messagesBody, {"texts", "groups"}},
        {"files", RT_FILES, filesBody, {"entries", "unchecked"}},
        {"shortcuts", RT_SHORTCUTS, shortcutsBody, {"entries", "unchecked"}},
        {"registry", RT_REGISTRY, registryBody, {"entries", "unchecked"}},
        {"extra_paths", RT_EXTRA_PATHS, extraPathsBody, {"paths"}},
        {"settings",
         RT_SETTINGS,
         settingsBody,
         {"flags", "command", "page", "commandOffset", "pageOffset", "bytes"}},
    };
    const Kind* kind = nullptr;
    for (const auto& k : kinds)
      if (type == k.word) kind = &k;
    if (!kind)
      fail(member(path, "type"),
           "unknown record type \"" + type +
               "\" (expected messages, files, shortcuts, registry, extra_paths, settings, end, "
               "raw or bytes)");
    // Does the work of checkKeys for two lists, the keys common to the named types and those of
    // this type, so that the message can show both.
    for (auto it = r.begin(); it != r.end(); ++it) {
      static const char* const common[] = {"type",     "comment", "recordFlags",
                                           "reserved", "length",  "trailing"};
      const std::string& key = it.key();
      if (std::find(std::begin(common), std::end(common), key) != std::end(common)) continue;
      if (std::none_of(kind->keys.begin(), kind->keys.end(),
                       [&](const char* k) { return key == k; })) {
        std::string list;
        for (const char* k : kind->keys) list += std::string(k) + ", ";
        fail(member(path, key),
             "unknown field (expected " + list + "recordFlags, reserved, length or trailing)");
      }
    }
    rec.type = kind->value;
    rec.body = kind->body(r, path, ctx);
    if (const json* t = find(r, "trailing")) {
      const std::string b = bytesValue(*t, member(path, "trailing"), ctx);
      // Appended behind the encoded fields, where the JSON dump cut them off, so the order of the
      // two steps matters.
      rec.body.insert(rec.body.end(), b.begin(), b.end());
    }
  }
  headerFields(r, path, rec);
  return rec;
}

std::string jsonErrorText(const std::exception& e) {
  // "[json.exception.parse_error.101] parse error at line 2, ..." without the bracket tag.
  std::string s = e.what();
  // The tag ends at the first "] ", and the two characters are skipped with it. A message without
  // a tag is returned whole.
  const size_t tag = s.find("] ");
  return s[0] == '[' && tag != std::string::npos ? s.substr(tag + 2) : s;
}

}  // namespace

// On failure *records keeps its old content, since the new list is moved in after the last record
// has parsed. error may be null.
bool parseManifest(const std::string& text, std::vector<Record>* records, std::string* error) {
  json manifest;
  try {
    // The arguments stand for no callback, exceptions on bad input, and comments in the JSON being
    // allowed.
    manifest = json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception& e) {
    if (error) *error = "not valid JSON: " + jsonErrorText(e);
    return false;
  }
  try {
    if (!manifest.is_object()) fail("manifest", "expected an object with \"records\"");
    checkKeys(manifest, "", {"codepage", "records"});
    Context ctx;
    // Read before the records wherever it stands in the manifest, because their texts depend on
    // it.
    if (const json* v = find(manifest, "codepage")) ctx.codepage = codepageValue(*v, "codepage");
    const json& list = require(manifest, "records", "");
    if (!list.is_array()) fail("records", "expected a list");
    std::vector<Record> out;
    for (size_t i = 0; i < list.size(); ++i)
      out.push_back(parseRecord(list[i], element("records", i), ctx));
    *records = std::move(out);
    return true;
  } catch (const ManifestError& e) {
    if (error) *error = e.message;
  } catch (const json::exception& e) {
    // Errors the JSON library raises while values are read, as opposed to the syntax errors caught
    // above.
    if (error) *error = "manifest: " + jsonErrorText(e);
  }
  return false;
}

// False when the code page name is unknown or a character has no byte in it; *bytes is then
// unchanged. error may be null.
bool textInCodepage(const std::string& utf8, const std::string& codepage, std::string* bytes,
                    std::string* error) {
  try {
    *bytes = encodeText(utf8, codepageValue(json(codepage), "codepage"), "text");
    return true;
  } catch (const ManifestError& e) {
    // Drops the path in front, which is "text" or "codepage" here and means nothing to a caller
    // without a manifest. Neither contains ": ", so the first one found ends the path: "text:
    // character U+20AC ..." becomes "character U+20AC ...".
    if (error) *error = e.message.substr(e.message.find(": ") + 2);
  }
  return false;
}

}  // namespace uninstpack
