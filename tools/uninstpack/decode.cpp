// Decoding of the record stream, walked the way the uninstaller's loader walks it.
#include <algorithm>
#include <cctype>

#include "decode.h"
#include "names.h"
#include "protected_names.h"
#include "../../src/stages/shared_keys.h"

namespace uninstpack {

namespace {

// Positions in the program file are signed 32-bit values for the uninstaller.
constexpr uint64_t kPositionLimit = 0x80000000u;

// Smallest encoded size of one entry, used to refuse counts that cannot fit the body.
constexpr uint64_t kMinFileEntry = 2 + 2 + 1;
constexpr uint64_t kMinShortcutEntry = 1 + 2 + 2 + 2;
constexpr uint64_t kMinRegistryEntry = 4 + 2;
constexpr uint64_t kMinMessage = 2;

// Reads the fields of one record body, which lies wholly inside the file (the record was
// refused otherwise). Every read is checked against the end of the record; the first
// read that does not fit stops decoding with the field's name and position.
class BodyReader {
 public:
  BodyReader(const Bytes& file, uint64_t start, uint64_t recordEnd)
      : file_(file), pos_(start), recordEnd_(recordEnd) {}

  uint64_t pos() const { return pos_; }
  uint64_t left() const { return recordEnd_ - pos_; }  // bytes left in the record
  bool stopped() const { return stopped_; }
  uint64_t stopOffset() const { return stopOffset_; }
  const std::string& stopReason() const { return stopReason_; }

  void stop(uint64_t offset, std::string reason) {
    if (stopped_) return;
    stopped_ = true;
    stopOffset_ = offset;
    stopReason_ = std::move(reason);
  }

  bool u8(uint8_t* v, const std::string& what) {
    if (!fits(1, what)) return false;
    *v = file_[pos_++];
    return true;
  }
  bool u16(uint16_t* v, const std::string& what) {
    if (!fits(2, what)) return false;
    *v = static_cast<uint16_t>(file_[pos_] | file_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t* v, const std::string& what) {
    if (!fits(4, what)) return false;
    *v = static_cast<uint32_t>(file_[pos_]) | static_cast<uint32_t>(file_[pos_ + 1]) << 8 |
         static_cast<uint32_t>(file_[pos_ + 2]) << 16 |
         static_cast<uint32_t>(file_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool text(size_t n, std::string* v, const std::string& what) {
    if (!fits(n, what)) return false;
    v->assign(file_.begin() + static_cast<std::ptrdiff_t>(pos_),
              file_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }

  // A count of entries of at least minEntry bytes each must fit in what is left.
  bool countFits(uint64_t countOffset, uint64_t count, uint64_t minEntry, const char* what) {
    if (count * minEntry <= left()) return true;
    stop(countOffset, std::string(what) + " " + std::to_string(count) +
                          " cannot fit in the record: that many need at least " +
                          std::to_string(count * minEntry) + " bytes, " + std::to_string(left()) +
                          " are left");
    return false;
  }

 private:
  bool fits(uint64_t n, const std::string& what) {
    if (stopped_) return false;
    if (pos_ + n <= recordEnd_) return true;
    stop(pos_, what + " (" + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
                   ") runs past the end of its record at offset " + std::to_string(recordEnd_));
    return false;
  }

  const Bytes& file_;
  uint64_t pos_;
  uint64_t recordEnd_;
  bool stopped_ = false;
  uint64_t stopOffset_ = 0;
  std::string stopReason_;
};

// The loader assembles an entry's texts, each with its terminator, in an area of
// limit + textCount bytes, and refuses a text length as soon as that text would not fit
// behind the ones before it. `total` counts the text lengths so far, this one included;
// `index` is this text's place in the entry. Once all texts are read this is exactly
// "the texts together hold at most `limit` bytes".
bool fitsArea(BodyReader& in, uint64_t lengthOffset, size_t total, size_t index, uint32_t limit,
              size_t textCount, const std::string& what) {
  if (total + index + 1 <= limit + textCount) return true;
  in.stop(lengthOffset, what + " " + std::to_string(total) + " bytes, above the limit of " +
                            std::to_string(limit));
  return false;
}

// How often "%s" stands in a text, and whether any other per-cent sequence than "%%" does.
void countPlaceholders(const std::string& t, int* placeholders, bool* otherPercent) {
  *placeholders = 0;
  *otherPercent = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    if (i + 1 < t.size() && t[i + 1] == 's') {
      ++*placeholders;
      ++i;
    } else if (i + 1 < t.size() && t[i + 1] == '%') {
      ++i;
    } else {
      *otherPercent = true;
    }
  }
}

void decodeMessages(BodyReader& in, DecodedRecord& r) {
  if (!in.u16(&r.messageGroups, "group count")) return;
  if (r.messageGroups == 0) {
    r.notes.push_back("no group: the message table stays as it was");
    return;
  }
  const uint64_t countOffset = in.pos();
  uint16_t count = 0;
  if (!in.u16(&count, "string count")) return;
  if (!in.countFits(countOffset, count, kMinMessage, "string count")) return;
  for (size_t i = 0; i < count; ++i) {
    const std::string what = "message " + messageName(i);
    uint16_t length = 0;
    std::string text;
    if (!in.u16(&length, what + " length") || !in.text(length, &text, what)) return;
    r.messages.push_back(std::move(text));
  }
  if (r.messageGroups > 1)
    r.notes.push_back("only the first of " + std::to_string(r.messageGroups) + " groups is read");
  if (count == 0) {
    r.notes.push_back("the first group holds no text: the message table stays as it was");
    return;
  }
  if (count < kRequiredMessages)
    r.notes.push_back(std::to_string(count) + " texts: " + messageName(count) + " to " +
                      messageName(kRequiredMessages - 1) + " read as empty");
  for (size_t i = 0; i < r.messages.size(); ++i) {
    if (!isFormattedMessage(i) || r.messages[i].empty()) continue;
    int placeholders = 0;
    bool otherPercent = false;
    countPlaceholders(r.messages[i], &placeholders, &otherPercent);
    if (placeholders != 1)
      r.notes.push_back(messageName(i) + " holds \"%s\" " + std::to_string(placeholders) +
                        " times; the uninstaller fills it with a path and expects it once");
    if (otherPercent)
      r.notes.push_back(messageName(i) +
                        " holds a per-cent sign that is neither \"%s\" nor \"%%\"");
  }
}

// A directory entry naming a folder the uninstaller will never remove: the data probably
// means another one. (A shortcut's folder is not one: a shortcut on the desktop names the
// desktop, and the climb that starts there ends there, as it should.) A directory that
// begins with a full stop lies in the program's folder and cannot be told.
void noteProtectedRemoval(DecodedRecord& r, const std::string& what, const std::string& folder) {
  if (folder.empty() || folder[0] == '.') return;
  const std::string name = protectedFolderName(folder);
  if (!name.empty())
    r.notes.push_back(what + " is " + name +
                      ", a protected folder: the uninstaller never removes it");
}

bool isFullPath(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      path[2] == '\\')
    return true;
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

// Why the uninstaller will not use a text whose tokens it expands ("" when it will): a
// token that names no macro expands to nothing, which would move or widen the path, so
// the uninstaller skips it. Only "##" that opens the text may stand before a text that
// needs no macro, when what follows satisfies `standsAlone`.
std::string refusedMacro(const std::string& text, bool (*standsAlone)(const std::string&)) {
  const bool leadingEmpty = text.compare(0, 2, "##") == 0;
  const std::string token = unknownMacro(leadingEmpty ? text.substr(2) : text);
  if (!token.empty()) return token + " names no macro";
  if (leadingEmpty && !standsAlone(text.substr(2))) return "\"##\" stands before no full path";
  return "";
}

// An extra path with an unknown macro or a pattern of the platform's own wildcards is
// skipped whole, and so is one whose folder is protected. Only a path with a macro can
// be told protected: any other is taken relative to the program's folder.
void noteProtectedWalk(DecodedRecord& r, size_t index) {
  const std::string& path = r.extraPaths[index];
  const std::string what = "extra path " + std::to_string(index) + ": ";
  const size_t split = path.find_last_of('\\');
  if (split != std::string::npos && path.find_first_of("<>\"", split + 1) != std::string::npos) {
    r.notes.push_back(what +
                      "its pattern holds <, > or \", which the uninstaller does not "
                      "match: it skips the entry");
    return;
  }
  const size_t open = path.find('#');
  if (open != std::string::npos && path.find('#', open + 1) != std::string::npos) {
    const std::string refused = refusedMacro(path, isFullPath);
    if (!refused.empty()) {
      r.notes.push_back(what + refused + ": the uninstaller skips the entry");
      return;
    }
  }
  if (path.find('#') == std::string::npos) return;
  if (split == std::string::npos) return;
  const std::string name = protectedFolderName(path.substr(0, split));
  if (!name.empty())
    r.notes.push_back(what + "its folder is " + name +
                      ", a protected folder: the uninstaller skips the entry whole");
}

// A program that "##" leaves is found as it stands: a full path, or a bare name that the
// platform's search finds.
bool programStandsAlone(const std::string& rest) {
  const size_t quote = rest.find('"');
  const std::string program = quote == std::string::npos ? rest : rest.substr(0, quote);
  std::string trimmed = program;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
  return isFullPath(trimmed) || trimmed.find_first_of("\\/:") == std::string::npos;
}

// A pre-uninstall command that opens with a macro is expanded; with a token that names no
// macro it is not started at all.
void noteCommandMacro(DecodedRecord& r, const std::string& command) {
  size_t first = command.compare(0, 1, "\"") == 0 ? 1 : 0;
  while (first < command.size() && command[first] == ' ') ++first;
  if (first >= command.size() || command[first] != '#') return;
  const std::string refused = refusedMacro(command.substr(first), programStandsAlone);
  if (!refused.empty())
    r.notes.push_back("commandOffset: " + refused + ": the uninstaller starts nothing");
}

void decodeFiles(BodyReader& in, DecodedRecord& r) {
  const uint64_t countOffset = in.pos();
  uint32_t count = 0;
  if (!in.u32(&count, "entry count")) return;
  if (!in.countFits(countOffset, count, kMinFileEntry, "entry count")) return;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string what = "entry " + std::to_string(i);
    FileRec e;
    uint16_t dirLength = 0, nameLength = 0;
    uint64_t at = in.pos();
    if (!in.u16(&dirLength, what + " directory length")) return;
    if (!fitsArea(in, at, dirLength, 0, FILE_ENTRY_TEXT_LIMIT, 2, what + ": directory takes"))
      return;
    if (!in.text(dirLength, &e.directory, what + " directory")) return;
    at = in.pos();
    if (!in.u16(&nameLength, what + " name length")) return;
    if (!fitsArea(in, at, size_t{dirLength} + nameLength, 1, FILE_ENTRY_TEXT_LIMIT, 2,
                  what + ": directory and name take"))
      return;
    if (!in.text(nameLength, &e.name, what + " name")) return;
    if (!in.u8(&e.flags, what + " flags")) return;
    // Absolute directories compose to directory + "\" + name; the uninstaller skips
    // an entry whose full path would not fit its 260-byte buffer.
    if (e.directory.empty() || e.directory[0] != '.') {
      size_t composed = e.directory.size();
      if (!e.name.empty())
        composed += (e.directory.empty() || e.directory.back() == '\\' ? 0 : 1) + e.name.size();
      if (composed > 259)
        r.notes.push_back(what + ": its full path is " + std::to_string(composed) +
                          " characters; the uninstaller skips entries over 259");
    }
    if (e.name.empty()) noteProtectedRemoval(r, what + ": its directory", e.directory);
    r.files.push_back(std::move(e));
  }
}

void decodeShortcuts(BodyReader& in, DecodedRecord& r) {
  const uint64_t countOffset = in.pos();
  uint32_t count = 0;
  if (!in.u32(&count, "entry count")) return;
  if (!in.countFits(countOffset, count, kMinShortcutEntry, "entry count")) return;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string what = "entry " + std::to_string(i);
    ShortcutRec e;
    if (!in.u8(&e.levels, what + " levels")) return;
    size_t total = 0;
    struct Field {
      std::string* text;
      const char* name;
      const char* soFar;  // the texts up to this one, for a refusal
    };
    const Field fields[] = {{&e.folder, "folder", "folder takes"},
                            {&e.secondFolder, "second folder", "folder and second folder take"},
                            {&e.fileName, "file name", "folder, second folder and file name take"}};
    for (size_t index = 0; index < 3; ++index) {
      const Field& f = fields[index];
      const uint64_t at = in.pos();
      uint16_t length = 0;
      if (!in.u16(&length, what + " " + f.name + " length")) return;
      total += length;
      if (!fitsArea(in, at, total, index, SHORTCUT_ENTRY_TEXT_LIMIT, 3, what + ": " + f.soFar))
        return;
      if (!in.text(length, f.text, what + " " + f.name)) return;
    }
    r.shortcuts.push_back(std::move(e));
  }
}

// A key entry the uninstaller skips: its path has an empty part (a trailing backslash
// names the key above, with every product in it), or names a key every program shares.
// A value entry is the last backslash doubled, and names one value wherever it is.
void noteSkippedKey(DecodedRecord& r, const std::string& what, const RegistryRec& e) {
  const size_t last = e.path.find_last_of('\\');
  if (e.path.empty() || (last != std::string::npos && last > 0 && e.path[last - 1] == '\\')) return;
  const char* root = registryRootName(e.root);
  const std::string key = (root ? std::string(root) : hexNumber(e.root, 8)) + "\\" + e.path;
  if (hasEmptyPart(e.path.c_str()))
    r.notes.push_back(what + ": the key path " + key +
                      " has an empty part (a backslash at its start or end, or two in a row" +
                      " before its last one): the uninstaller skips the entry");
  else if (isSharedKey(e.root, e.path.c_str()))
    r.notes.push_back(what + ": " + key +
                      " is a key every program shares: the uninstaller skips the entry and" +
                      " never removes it (a value in it can be named as key\\\\value)");
}

void decodeRegistry(BodyReader& in, DecodedRecord& r) {
  const uint64_t countOffset = in.pos();
  uint32_t count = 0;
  if (!in.u32(&count, "entry count")) return;
  if (count == 0) return;
  if (!in.countFits(countOffset, count, kMinRegistryEntry, "entry count")) return;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string what = "entry " + std::to_string(i);
    RegistryRec e;
    uint16_t length = 0;
    if (!in.u32(&e.root, what + " root")) return;
    const uint64_t at = in.pos();
    if (!in.u16(&length, what + " path length")) return;
    if (!fitsArea(in, at, length, 0, REGISTRY_ENTRY_TEXT_LIMIT, 1, what + ": path takes")) return;
    if (!in.text(length, &e.path, what + " path")) return;
    if (!registryRootName(e.root))
      r.notes.push_back(what + ": root " + hexNumber(e.root, 8) + " is not a predefined key");
    noteSkippedKey(r, what, e);
    r.registry.push_back(std::move(e));
  }
}

// The texts of a NUL-separated list, up to the empty text that ends it. *terminated
// tells whether that empty text was there.
std::vector<std::string> splitList(const Bytes& list, bool* terminated) {
  std::vector<std::string> out;
  size_t i = 0;
  *terminated = false;
  while (i < list.size()) {
    auto nul = std::find(list.begin() + static_cast<std::ptrdiff_t>(i), list.end(), 0);
    const size_t j = static_cast<size_t>(nul - list.begin());
    if (j == i) {
      *terminated = true;
      break;
    }
    out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(i), nul);
    i = j + 1;
  }
  return out;
}

// The NUL-terminated text at `offset` of a settings block, or nullopt when the offset
// does not point at one inside the block (the uninstaller then reads it as 0).
std::optional<std::string> settingsText(const Bytes& block, uint32_t offset) {
  if (offset == 0 || offset >= block.size()) return std::nullopt;
  auto start = block.begin() + offset;
  auto nul = std::find(start, block.end(), 0);
  if (nul == block.end()) return std::nullopt;
  return std::string(start, nul);
}

uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void decodeSettings(DecodedRecord& r) {
  const Bytes& block = r.record.body;
  // A block shorter than its three fields reads as all zeros.
  const bool whole = block.size() >= SETTINGS_FIXED_SIZE;
  auto field = [&block, whole](uint32_t at) { return whole ? le32(block, at) : 0; };
  SettingsRec s;
  if (!whole)
    r.notes.push_back("a block of " + std::to_string(block.size()) + " bytes is shorter than " +
                      std::to_string(SETTINGS_FIXED_SIZE) + ": it reads as all zeros");
  s.flags = field(SETTINGS_FLAGS_OFFSET);
  r.commandOffset = field(SETTINGS_COMMAND_FIELD);
  r.pageOffset = field(SETTINGS_PAGE_FIELD);
  struct Field {
    uint32_t offset;
    std::string* text;
    const char* name;
  };
  const Field fields[] = {{r.commandOffset, &s.command, "commandOffset"},
                          {r.pageOffset, &s.page, "pageOffset"}};
  for (const auto& f : fields) {
    if (f.offset == 0) continue;
    if (auto t = settingsText(block, f.offset)) {
      *f.text = *t;
      if (f.offset < SETTINGS_FIXED_SIZE)
        r.notes.push_back(std::string(f.name) + " " + std::to_string(f.offset) +
                          " points into the block's fixed fields");
    } else {
      r.notes.push_back(std::string(f.name) + " " + std::to_string(f.offset) +
                        " does not point at a NUL-terminated text inside the block: it "
                        "reads as 0");
    }
  }
  if (!s.command.empty()) noteCommandMacro(r, s.command);
  r.settings = s;
}

}  // namespace

Decoded decodeStream(const Bytes& file, uint32_t dataOffset) {
  Decoded d;
  d.dataOffset = dataOffset;
  const uint64_t fileEnd = file.size();
  uint64_t pos = dataOffset;
  auto stopAt = [&d](uint64_t offset, std::string reason) {
    d.errorOffset = static_cast<uint32_t>(std::min<uint64_t>(offset, 0xFFFFFFFFu));
    d.error = std::move(reason);
  };
  // The loader's joined extra-path list, and where the settings and messages came from.
  Bytes joined;
  bool haveExtraPaths = false;
  std::optional<uint32_t> settingsAt, messagesAt;

  if (pos >= kPositionLimit) {
    stopAt(pos, "the data offset is at or beyond 2^31");
  }
  while (d.error.empty()) {
    if (pos + RECORD_HEADER_SIZE > fileEnd) {
      std::string reason;
      if (pos == fileEnd) {
        reason = "the file ends before an RT_END record";
      } else if (pos > fileEnd) {
        reason = "the record header lies beyond the end of the file at offset " +
                 std::to_string(fileEnd);
      } else {
        reason =
            "the record header runs past the end of the file: " + std::to_string(fileEnd - pos) +
            " of 8 bytes present";
      }
      stopAt(pos, reason);
      break;
    }
    DecodedRecord r;
    r.offset = static_cast<uint32_t>(pos);
    r.record.type = static_cast<uint16_t>(file[pos] | file[pos + 1] << 8);
    r.record.flags = file[pos + 2];
    r.record.reserved = file[pos + 3];
    const uint32_t length = le32(file, pos + 4);
    const uint64_t bodyStart = pos + RECORD_HEADER_SIZE;
    const uint64_t present = std::min<uint64_t>(length, fileEnd - bodyStart);
    r.record.body.assign(file.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                         file.begin() + static_cast<std::ptrdiff_t>(bodyStart + present));
    if (present != length) r.record.declaredLength = length;
    const uint64_t next = bodyStart + length;
    pos = bodyStart + present;  // where the bytes of this record end, for a stop

    if (r.record.type == RT_END) {
      d.records.push_back(std::move(r));
      d.complete = true;
      break;
    }
    if (length == 0) {
      d.records.push_back(std::move(r));
      continue;  // pos is already the next header
    }
    // Checks on the record as a whole, in the loader's order: a body that the file does
    // not hold leaves no header behind it, whatever the type; then the position limit;
    // then the refusal of a marked blob body.
    const bool blob = r.record.type == RT_EXTRA_PATHS || r.record.type == RT_SETTINGS;
    if (present != length) {
      r.error = "the body (" + std::to_string(length) +
                " bytes) runs past the end of the file at offset " + std::to_string(fileEnd);
    } else if (next >= kPositionLimit) {
      r.error = "length " + std::to_string(length) + " takes the next record to offset " +
                std::to_string(next) + ", at or beyond 2^31";
    } else if (blob && (r.record.flags & RECORD_FLAG_REFUSED)) {
      r.error = "bit 0 of its flags is set: the body is refused";
    }
    if (!r.error.empty()) {
      stopAt(r.offset,
             typeName(r.record.type) + " at offset " + std::to_string(r.offset) + ": " + r.error);
      d.records.push_back(std::move(r));
      break;
    }

    BodyReader in(file, bodyStart, next);
    switch (r.record.type) {
      case RT_MESSAGES:
        decodeMessages(in, r);
        if (!in.stopped() && !r.messages.empty()) {
          if (messagesAt)
            r.notes.push_back("replaces the message table of the record at offset " +
                              std::to_string(*messagesAt));
          messagesAt = r.offset;
        }
        break;
      case RT_FILES:
        decodeFiles(in, r);
        break;
      case RT_SHORTCUTS:
        decodeShortcuts(in, r);
        break;
      case RT_REGISTRY:
        decodeRegistry(in, r);
        break;
      case RT_EXTRA_PATHS: {
        bool terminated = false;
        r.extraPaths = splitList(r.record.body, &terminated);
        for (size_t i = 0; i < r.extraPaths.size(); ++i) noteProtectedWalk(r, i);
        if (!terminated) r.notes.push_back("the list does not end with an empty text");
        if (!haveExtraPaths) {
          joined = r.record.body;
          haveExtraPaths = true;
        } else if (joined.back() != 0) {
          r.notes.push_back("not joined: the list read so far does not end with a NUL byte");
        } else {
          joined.pop_back();
          joined.insert(joined.end(), r.record.body.begin(), r.record.body.end());
        }
        break;
      }
      case RT_SETTINGS:
        decodeSettings(r);
        if (settingsAt)
          r.notes.push_back("replaces the settings of the record at offset " +
                            std::to_string(*settingsAt));
        settingsAt = r.offset;
        break;
      case RT_UNUSED:
        r.notes.push_back("no meaning to the uninstaller: skipped");
        break;
      default:
        r.notes.push_back("unknown type: skipped");
        break;
    }
    if (in.stopped()) {
      r.error = in.stopReason();
      stopAt(in.stopOffset(), typeName(r.record.type) + " at offset " + std::to_string(r.offset) +
                                  ": " + in.stopReason());
      d.records.push_back(std::move(r));
      break;
    }
    d.records.push_back(std::move(r));
    pos = next;
  }

  d.trailingOffset = static_cast<uint32_t>(std::min<uint64_t>(pos, fileEnd));
  d.trailing.assign(file.begin() + d.trailingOffset, file.end());
  if (haveExtraPaths) {
    bool terminated = false;
    d.extraPaths = splitList(joined, &terminated);
  }
  return d;
}

Decoded decodeProgram(const Bytes& program) {
  size_t marker = 0;
  std::string error;
  if (!findLocator(program, &marker, &error)) {
    Decoded d;
    d.error = error;
    return d;
  }
  const uint32_t dataOffset = readLocatorField(program, marker);
  Decoded d;
  if (dataOffset == 0) {
    d.error = "the data offset is 0: the file holds no data";
  } else {
    d = decodeStream(program, dataOffset);
  }
  d.locatorOffset = static_cast<uint32_t>(marker);
  d.signature = certificateTable(program);
  return d;
}

}  // namespace uninstpack
