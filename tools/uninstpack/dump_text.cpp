// The human-readable dump of a decoded stream: one line a record, one a field or entry,
// and the notes.
#include <cstdio>
#include <iterator>

#include "decode.h"
#include "names.h"

namespace uninstpack {

namespace {

// A text in double quotes; bytes outside printable ASCII and the quote appear as \xNN.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // The quote is written as a backslash and a quote, not in the hex form.
    if (c == '"') {
      out += "\\\"";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Five bytes are needed: backslash, x, two digits and the closing NUL. The loop variable is
      // unsigned, so 0xE9 prints as \xe9; a negative char would be widened and print more digits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Names joined by "|", with the bits that no name covers as one hex number at the end. Flags of 5
// with a name for bit 1 give that name, then the remaining 4.
std::string flagNames(uint32_t flags, const NamedValue* names, size_t count) {
  // Without this case zero flags would print as nothing at all.
  if (flags == 0) return "0";
  std::string out;
  uint32_t rest = flags;
  for (size_t i = 0; i < count; ++i) {
    if (flags & names[i].value) {
      out += (out.empty() ? "" : "|") + std::string(names[i].name);
      rest &= ~names[i].value;
    }
  }
  // Unknown bits are printed too, so a reader sees that the record holds more than the names tell.
  if (rest != 0) out += (out.empty() ? "" : "|") + hexNumber(rest, 2);
  return out;
}

// Says what a registry path refers to. A double backslash as the last separator splits key from
// value: in Software\Maker\\Version the last backslash is at 15 and the one before it at 14, so
// the value starts at 16 and the key is the first 14 characters. Any other path that is not empty
// is a key.
std::string registryTarget(const std::string& path) {
  const size_t last = path.rfind('\\');
  if (path.empty()) return "(empty: removes nothing)";
  // The test for last > 0 keeps path[last - 1] inside the string when the sole backslash comes
  // first.
  if (last != std::string::npos && last > 0 && path[last - 1] == '\\') {
    const std::string value = path.substr(last + 1);
    // A path that ends in the double backslash has an empty value name, which is the key's default
    // value.
    return "value " + (value.empty() ? std::string("(default)") : quoted(value)) + " of key " +
           quoted(path.substr(0, last - 1));
  }
  return "key " + quoted(path);
}

}  // namespace

// Writes the lines in the order a reader needs them: where the data starts, the signature, the
// records with their notes, and how reading ended. It works from the Decoded alone and changes
// nothing.
std::string dumpText(const Decoded& d) {
  std::string out;
  auto line = [&out](const std::string& s) { out += s + "\n"; };
  // The locator is known when the stream was found through a program; a bare stream has just the
  // data offset.
  if (d.locatorOffset)
    line("locator at offset " + std::to_string(*d.locatorOffset) + ", data offset " +
         std::to_string(d.dataOffset));
  else
    line("data offset " + std::to_string(d.dataOffset));
  // Whether the program is signed, and whether its signature can hold: only a table that
  // stands behind the whole stream was made after the data was appended.
  if (d.locatorOffset) {
    const CertificateTable& table = d.signature;
    const std::string where = std::to_string(table.size) + " bytes at offset " +
                              std::to_string(table.offset);
    // The order of these tests matters. trailingOffset is the end of the data only if decoding
    // completed, so the incomplete case comes before the comparison. With data ending at 5000, a
    // table at 5008 lies behind it and one at 4000 does not.
    if (!table.present)
      line("not signed: no certificate table");
    else if (!d.complete)
      line("signed: certificate table of " + where + "; the data does not read to its end");
    else if (table.offset >= d.trailingOffset)
      line("signed: certificate table of " + where + ", after the end of the data: the " +
           "signature covers the data, and the uninstaller never reads the table");
    else
      line("signed, but the certificate table (" + where + ") does not follow the data, " +
           "which ends at offset " + std::to_string(d.trailingOffset) +
           ": the data was added after signing, and the signature does not verify");
  }

  for (const auto& r : d.records) {
    const Record& rec = r.record;
    // The declared length wins where there is one, since it is what the header says; otherwise the
    // length is that of the bytes present.
    const uint32_t length = rec.declaredLength.value_or(static_cast<uint32_t>(rec.body.size()));
    std::string head = "offset " + std::to_string(r.offset) + ": " + typeName(rec.type) +
                       ", flags " + hexNumber(rec.flags, 2);
    if (rec.reserved) head += ", reserved " + hexNumber(rec.reserved, 2);
    head += ", length " + std::to_string(length);
    // With a declared length the two sizes may differ, so the real one is printed beside it.
    if (rec.declaredLength)
      head += " (" + std::to_string(rec.body.size()) + " present in the file)";
    line(head);

    switch (rec.type) {
      case RT_MESSAGES:
        // The count line is left out when there are no groups.
        if (r.messageGroups > 0)
          line("  " + std::to_string(r.messageGroups) +
               (r.messageGroups == 1 ? " group, " : " groups, ") +
               std::to_string(r.messages.size()) + " texts");
        for (size_t i = 0; i < r.messages.size(); ++i)
          line("  [" + std::to_string(i) + "] " + messageName(i) + " " + quoted(r.messages[i]));
        break;
      case RT_FILES:
        for (size_t i = 0; i < r.files.size(); ++i) {
          const auto& e = r.files[i];
          std::string s = "  [" + std::to_string(i) + "] directory " + quoted(e.directory);
          // An empty name is meaningful: the entry then stands for the directory and not for a
          // file in it.
          s += e.name.empty() ? " (the directory itself)" : ", name " + quoted(e.name);
          s += ", flags " + flagNames(e.flags, kFileFlags, std::size(kFileFlags));
          line(s);
        }
        break;
      case RT_SHORTCUTS:
        for (size_t i = 0; i < r.shortcuts.size(); ++i) {
          const auto& e = r.shortcuts[i];
          line("  [" + std::to_string(i) + "] levels " + std::to_string(e.levels) + ", folder " +
               quoted(e.folder) + ", second folder " + quoted(e.secondFolder) + ", file name " +
               quoted(e.fileName));
        }
        break;
      case RT_REGISTRY:
        for (size_t i = 0; i < r.registry.size(); ++i) {
          const auto& e = r.registry[i];
          const char* root = registryRootName(e.root);
          line("  [" + std::to_string(i) + "] " + (root ? root : hexNumber(e.root, 8)) + ", " +
               registryTarget(e.path));
        }
        break;
      case RT_EXTRA_PATHS:
        for (size_t i = 0; i < r.extraPaths.size(); ++i)
          line("  [" + std::to_string(i) + "] " + quoted(r.extraPaths[i]));
        break;
      case RT_SETTINGS:
        // Without decoded settings the record keeps its head line and gets no field lines.
        if (r.settings) {
          line("  flags " + hexNumber(r.settings->flags, 8) + " " +
               flagNames(r.settings->flags, kSettingsFlags, std::size(kSettingsFlags)));
          // "none" stands for an empty text, and the offset is printed just beside a text that was
          // found.
          line("  command: " + (r.settings->command.empty()
                                    ? std::string("none")
                                    : quoted(r.settings->command) + " (offset " +
                                          std::to_string(r.commandOffset) + ")"));
          line("  finishing page: " +
               (r.settings->page.empty()
                    ? std::string("none")
                    : quoted(r.settings->page) + " (offset " + std::to_string(r.pageOffset) + ")"));
        }
        break;
      default:
        break;
    }
    // Outside the switch, so a record of unknown type shows its notes as well.
    for (const auto& n : r.notes) line("  note: " + n);
  }

  if (d.complete) {
    line("end of data at offset " + std::to_string(d.trailingOffset));
    // Bytes after the end record are reported and are no error.
    if (!d.trailing.empty())
      line(std::to_string(d.trailing.size()) + " bytes follow RT_END; they are never read");
  } else {
    // The reason is taken from the whole result, not from the record where decoding stopped, which
    // also covers a stop that belongs to no record.
    line("stops at offset " + std::to_string(d.errorOffset) + ": " + d.error);
  }
  return out;
}

}  // namespace uninstpack
