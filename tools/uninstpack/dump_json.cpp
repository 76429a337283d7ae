// The dump of a decoded stream in the manifest form, which build turns back into the
// same bytes.
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "decode.h"
#include "names.h"

namespace uninstpack {

namespace {

using ojson = nlohmann::ordered_json;

// Turns a decoded stream into manifest JSON that build can read back. dumpJson walks the records
// and asks typedRecord for the named form; typedRecord encodes the decoded fields again and gives
// up when the result is not the start of the body, so that rawRecord writes the body as hex
// instead. Texts go through textValue, which falls back to hex for bytes the code page leaves
// undefined. The JSON type keeps its keys in the order they are set, so a record opens with its
// type.
std::string hexString(const Bytes& b, size_t from = 0) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = from; i < b.size(); ++i) {
    if (i > from) s += ' ';
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// The code point of a byte in the dump's code page; 0 for a byte it leaves undefined.
uint32_t codePointOf(unsigned char c, DumpCodepage codepage) {
  // Both code pages share ASCII. A NUL byte also yields 0 here, so the caller has to look at the
  // byte to tell it from an undefined one.
  if (c < 0x80) return c;
  // From 0xC0 up windows-1251 runs in step with U+0410..U+044F, so 0xC1 gives U+0411; the table
  // serves 0x80..0xBF.
  if (codepage == DumpCodepage::Windows1251)
    return c >= 0xC0 ? 0x0410 + (c - 0xC0) : kCp1251High[c - 0x80];
  // From 0xA0 up windows-1252 equals Latin-1, so 0xE9 is U+00E9, and the table is indexed for
  // 0x80..0x9F alone.
  return c < 0xA0 ? kCp1252High[c - 0x80] : c;
}

// A text as the manifest writes it: a string read in the dump's code page, or
// {"hex": ...} when a byte has no character there.
ojson textValue(const std::string& bytes, DumpCodepage codepage) {
  if (auto utf8 = codepageToUtf8(bytes, codepage)) return *utf8;
  return ojson{{"hex", hexString(Bytes(bytes.begin(), bytes.end()))}};
}

// Flags as names, with the bits no name covers as one number at the end: 5 with a name for bit 1
// gives that name and 4. A name is taken as soon as one of its bits is set, so the names have to
// stand for single bits if flagsValue is to OR the list back to the same value.
ojson flagValue(uint32_t flags, const NamedValue* names, size_t count) {
  ojson list = ojson::array();
  uint32_t rest = flags;
  for (size_t i = 0; i < count; ++i) {
    if (flags & names[i].value) {
      list.push_back(names[i].name);
      rest &= ~names[i].value;
    }
  }
  if (rest != 0) list.push_back(rest);
  return list;
}

// The sizes are compared first because std::equal would otherwise read past a body shorter than
// the prefix.
bool startsWith(const Bytes& body, const Bytes& prefix) {
  return prefix.size() <= body.size() && std::equal(prefix.begin(), prefix.end(), body.begin());
}

// The header fields that differ from what a plain record has.
void headerExtras(ojson& j, const Record& rec) {
  // Zero flags and a zero reserved byte are left out, since headerFields leaves the Record's own
  // value when the key is missing.
  if (rec.flags != 0) j["recordFlags"] = rec.flags;
  if (rec.reserved != 0) j["reserved"] = rec.reserved;
  // The test is on presence, so a declared length of 0 is still written.
  if (rec.declaredLength) j["length"] = *rec.declaredLength;
}

// The fallback that fits a body of any content: nothing in it is interpreted. A type without a
// word goes out as a hex number, which recordTypeValue reads back.
ojson rawRecord(const Record& rec) {
  ojson j;
  j["type"] = "raw";
  const char* word = recordTypeWord(rec.type);
  j["recordType"] = word ? typeName(rec.type) : hexNumber(rec.type, 4);
  headerExtras(j, rec);
  j["body"] = ojson{{"hex", hexString(rec.body)}};
  return j;
}

// The typed form of a decoded record, or nullopt when only the raw form reproduces it.
std::optional<ojson> typedRecord(const DecodedRecord& r, DumpCodepage codepage) {
  const Record& rec = r.record;
  // Decoding stopped in this record, so its fields may be incomplete and the bytes themselves are
  // kept.
  if (!r.error.empty()) return std::nullopt;
  ojson j;
  Bytes encoded;
  switch (rec.type) {
    case RT_END:
      j["type"] = "end";
      headerExtras(j, rec);
      // This type has no decoded fields to encode again, so a body it carries is written as bytes
      // and the case returns before the comparison at the end.
      if (!rec.body.empty()) j["body"] = ojson{{"hex", hexString(rec.body)}};
      return j;
    case RT_MESSAGES: {
      j["type"] = "messages";
      // messagesBody assumes one group when the key is missing.
      if (r.messageGroups != 1) j["groups"] = r.messageGroups;
      if (r.messageGroups != 0) {
        ojson texts = ojson::object();
        // Texts past the named messages are keyed by their decimal index; messageTexts accepts
        // both kinds of key.
        for (size_t i = 0; i < r.messages.size(); ++i)
          texts[i < MSG_COUNT ? kMessageNames[i] : std::to_string(i)] =
              textValue(r.messages[i], codepage);
        j["texts"] = texts;
      }
      // What build would write for these fields; the check after the switch compares it with the
      // body that was read.
      encoded = encodeMessages(r.messages, r.messageGroups);
      break;
    }
    case RT_FILES: {
      j["type"] = "files";
      ojson entries = ojson::array();
      for (const auto& e : r.files) {
        ojson x;
        x["directory"] = textValue(e.directory, codepage);
        x["name"] = textValue(e.name, codepage);
        if (e.flags) x["flags"] = flagValue(e.flags, kFileFlags, std::size(kFileFlags));
        entries.push_back(x);
      }
      j["entries"] = entries;
      encoded = encodeFiles(r.files);
      break;
    }
    case RT_SHORTCUTS: {
      j["type"] = "shortcuts";
      ojson entries = ojson::array();
      for (const auto& e : r.shortcuts) {
        ojson x;
        x["levels"] = e.levels;
        x["folder"] = textValue(e.folder, codepage);
        x["secondFolder"] = textValue(e.secondFolder, codepage);
        x["fileName"] = textValue(e.fileName, codepage);
        entries.push_back(x);
      }
      j["entries"] = entries;
      encoded = encodeShortcuts(r.shortcuts);
      break;
    }
    case RT_REGISTRY: {
      j["type"] = "registry";
      ojson entries = ojson::array();
      for (const auto& e : r.registry) {
        ojson x;
        const char* root = registryRootName(e.root);
        // A root without a name is written as a hex number, which registryRootValue accepts.
        x["root"] = root ? ojson(root) : ojson(hexNumber(e.root, 8));
        x["path"] = textValue(e.path, codepage);
        entries.push_back(x);
      }
      j["entries"] = entries;
      encoded = encodeRegistry(r.registry);
      break;
    }
    case RT_EXTRA_PATHS: {
      j["type"] = "extra_paths";
      ojson paths = ojson::array();
      for (const auto& p : r.extraPaths) paths.push_back(textValue(p, codepage));
      j["paths"] = paths;
      encoded = encodeExtraPaths(r.extraPaths);
      break;
    }
    case RT_SETTINGS: {
      // The slice below starts at SETTINGS_FIXED_SIZE and would begin past the end of a shorter
      // body.
      if (!r.settings || rec.body.size() < SETTINGS_FIXED_SIZE) return std::nullopt;
      j["type"] = "settings";
      j["flags"] = flagValue(r.settings->flags, kSettingsFlags, std::size(kSettingsFlags));
      encoded = encodeSettings(*r.settings);
      if (!startsWith(rec.body, encoded)) {
        // Offsets laid out otherwise than the writer does: keep them and the bytes as they are.
        j["commandOffset"] = r.commandOffset;
        j["pageOffset"] = r.pageOffset;
        // Everything behind the fixed fields goes out in one piece, so the offsets keep pointing
        // at the same bytes. Nothing is left over for "trailing", hence the early return.
        j["bytes"] = textValue(std::string(rec.body.begin() + SETTINGS_FIXED_SIZE, rec.body.end()),
                               codepage);
        headerExtras(j, rec);
        return j;
      }
      if (!r.settings->command.empty()) j["command"] = textValue(r.settings->command, codepage);
      if (!r.settings->page.empty()) j["page"] = textValue(r.settings->page, codepage);
      break;
    }
    default:
      return std::nullopt;
  }
  // Typed output is allowed when the encoded fields are the start of the body; otherwise building
  // the manifest would change bytes. An empty body that gets here goes out raw as well.
  if (rec.body.empty() || !startsWith(rec.body, encoded)) return std::nullopt;
  // Bytes behind the encoded fields are kept: with 10 bytes encoded and 12 in the body, the last
  // two become "trailing", which parseRecord appends again.
  if (encoded.size() < rec.body.size())
    j["trailing"] = ojson{{"hex", hexString(rec.body, encoded.size())}};
  headerExtras(j, rec);
  return j;
}

}  // namespace

std::optional<std::string> codepageToUtf8(const std::string& bytes, DumpCodepage codepage) {
  std::string utf8;
  for (unsigned char c : bytes) {
    const uint32_t cp = codePointOf(c, codepage);
    // 0 marks an undefined byte unless the byte itself is NUL, which is a valid character and is
    // kept. One undefined byte rejects the whole text, so a text is never half converted.
    if (cp == 0 && c != 0) return std::nullopt;
    appendUtf8(utf8, cp);
  }
  return utf8;
}

// The JSON library throws from dump when a string is not valid UTF-8. Texts are converted
// beforehand, but d.error is inserted as it is and has to be valid already.
std::string dumpJson(const Decoded& d, DumpCodepage codepage) {
  ojson m;
  // The remark goes under "comment", a key that checkKeys skips, so build ignores it.
  if (d.complete)
    m["comment"] = "decoded from offset " + std::to_string(d.dataOffset);
  else
    m["comment"] = "decoded from offset " + std::to_string(d.dataOffset) + "; the uninstaller " +
                   "stops at offset " + std::to_string(d.errorOffset) + ": " + d.error;
  // Has to name the page the texts were read in, because encodeText uses it to turn them back into
  // bytes.
  m["codepage"] = codepage == DumpCodepage::Windows1251 ? "windows-1251" : "windows-1252";
  ojson records = ojson::array();
  for (const auto& r : d.records) {
    if (auto typed = typedRecord(r, codepage))
      records.push_back(*typed);
    else
      records.push_back(rawRecord(r.record));
  }
  // Bytes behind the last record become an entry of type "bytes", which parseRecord takes as a
  // bare record without header fields.
  if (!d.trailing.empty())
    records.push_back({{"type", "bytes"}, {"body", {{"hex", hexString(d.trailing)}}}});
  m["records"] = records;
  return m.dump(2) + "\n";
}

}  // namespace uninstpack
