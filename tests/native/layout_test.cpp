// The byte layout that the manifest reader and the stream builder write, row by row
// against the format tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/le_bytes.h"
#include "pack_harness.h"
#include "uninstpack.h"

using namespace le_bytes;
using namespace uninstpack;
using namespace uninstpack_test;

namespace {

// Pins the exact bytes that manifests and StreamBuilder produce. The first test wraps each table
// row's record in a manifest, parses and serializes it, and compares the result with hex written
// by hand. The second builds one stream with StreamBuilder and again from a manifest, and expects
// the two to agree. The table ties the manifest to the format and the second test ties the builder
// to the manifest, so a change of layout has to be made in the table as well as in the code.
struct LayoutCase {
  const char* name;
  const char* codepage;  // manifest code page, or null for the default
  const char* record;    // one record of the manifest
  // Spaces only set the fields apart for reading. The first row, for example, has type 0x1234
  // stored low byte first as 3412, zero flags and reserved bytes, then the length 0b000000. That
  // is 11: 2 for the group count, 2 for the string count, 2 + 1 for "A" and 2 + 2 for "BC".
  const char* hex;       // the bytes it must give, header included
};

// Each row is checked against the byte layout written out by hand from the format tables,
// so a field swapped or written big-endian in both writer and decoder still shows.
const LayoutCase kLayoutCases[] = {
    {"messages as a list", nullptr, R"({"type": "messages", "texts": ["A", "BC"]})",
     "3412 00 00 0b000000  0100 0200  0100 41  0200 4243"},
    {"messages by name leave gaps empty", nullptr,
     R"({"type": "messages", "texts": {"MSG_CONFIRM": "x"}})",
     "3412 00 00 09000000  0100 0200  0000  0100 78"},
    {"messages by index", nullptr, R"({"type": "messages", "texts": {"2": "y", "0": "t"}})",
     "3412 00 00 0c000000  0100 0300  0100 74  0000  0100 79"},
    {"messages with no group", nullptr, R"({"type": "messages", "groups": 0})",
     "3412 00 00 02000000  0000"},
    {"file flags by name", nullptr,
     R"({"type": "files", "entries": [{"directory": "C:\\A", "name": "x.dll",
         "flags": ["FE_SHARED", "FE_FONT"]}]})",
     "3512 00 00 12000000  01000000  0400 433a5c41  0500 782e646c6c  03"},
    {"file flags as numbers, directory entry", nullptr,
     R"({"type": "files", "entries": [{"directory": "D", "flags": 12},
         {"directory": "E", "flags": ["0x04", 8]}]})",
     "3512 00 00 10000000  02000000  0100 44 0000 0c  0100 45 0000 0c"},
    {"shortcut", nullptr,
     R"({"type": "shortcuts", "entries": [{"levels": 2, "folder": "F", "fileName": "s.lnk"}]})",
     "3612 00 00 11000000  01000000  02  0100 46  0000  0500 732e6c6e6b"},
    {"registry roots by name and number", nullptr,
     R"({"type": "registry", "entries": [{"root": "HKCU", "path": "K"},
         {"root": "HKEY_CLASSES_ROOT", "path": ""}, {"root": "0x80000003", "path": "U"},
         {"root": 2147483650, "path": ""}]})",
     "3712 00 00 1e000000  04000000  01000080 0100 4b  00000080 0000  03000080 0100 55"
     "  02000080 0000"},
    {"extra paths", nullptr, R"({"type": "extra_paths", "paths": ["a", "bc"]})",
     "3912 00 00 06000000  6100 626300 00"},
    {"empty extra-path list", nullptr, R"({"type": "extra_paths", "paths": []})",
     "3912 00 00 01000000  00"},
    {"settings with command and page", nullptr,
     R"({"type": "settings", "flags": ["ST_WAIT_FOR_COMMAND", "ST_VISUAL_STYLES"],
         "command": "c", "page": "p"})",
     "3a12 00 00 10000000  03000000 0c000000 0e000000  6300 7000"},
    {"settings with a page only", nullptr, R"({"type": "settings", "page": "p"})",
     "3a12 00 00 0e000000  00000000 00000000 0c000000  7000"},
    {"settings laid out by hand", nullptr,
     R"({"type": "settings", "flags": 1, "commandOffset": 40, "bytes": "x"})",
     "3a12 00 00 0d000000  01000000 28000000 00000000  78"},
    {"end with every header field set", nullptr,
     R"({"type": "end", "recordFlags": 255, "reserved": 7, "length": 99, "body": {"hex": "01 02"}})",
     "7f7f ff 07 63000000  0102"},
    {"raw record from text and hex pieces", nullptr,
     R"({"type": "raw", "recordType": "0x1238", "body": ["ab", {"hex": "00ff"}]})",
     "3812 00 00 04000000  6162 00ff"},
    {"raw record by constant name with the refused flag", nullptr,
     R"({"type": "raw", "recordType": "RT_EXTRA_PATHS", "recordFlags": ["RECORD_FLAG_REFUSED"]})",
     "3912 01 00 00000000"},
    {"typed record with trailing bytes and a declared length", nullptr,
     R"({"type": "files", "entries": [], "trailing": {"hex": "eeee"}, "length": 3})",
     "3512 00 00 03000000  00000000 eeee"},
    {"loose bytes", nullptr, R"({"type": "bytes", "body": {"hex": "7f 7f 00"}})", "7f7f00"},
    {"windows-1252 text", "windows-1252",
     "{\"type\": \"extra_paths\", \"paths\": [\"\u20ac\u00e9\u2019\"]}",
     "3912 00 00 05000000 80e992 00 00"},
    {"windows-1251 text", "windows-1251",
     "{\"type\": \"extra_paths\", \"paths\": [\"\u0423\u0434\u0430\u043b\u0438\u0442\u044c "
     "\u2116\u0401\"]}",
     "3912 00 00 0c000000 d3e4e0ebe8f2fc20b9a8 00 00"},
    {"latin1 text", "latin1", "{\"type\": \"extra_paths\", \"paths\": [\"\u00e9\u0085\"]}",
     "3912 00 00 04000000 e985 00 00"},
    {"utf-8 text", "utf-8", "{\"type\": \"extra_paths\", \"paths\": [\"\u00e9\"]}",
     "3912 00 00 04000000 c3a9 00 00"},
    {"text from nested lists", nullptr,
     R"({"type": "extra_paths", "paths": [["a", ["b", [{"hex": "63"}]]]]})",
     "3912 00 00 05000000 616263 00 00"},
    {"per-text code page", nullptr,
     "{\"type\": \"extra_paths\", \"paths\": [{\"text\": \"\u00e9\", \"codepage\": \"latin1\"}]}",
     "3912 00 00 03000000 e9 00 00"},
};

// The records are serialized without being decoded, so rows may hold values a decoder would object
// to. One gives a commandOffset of 40 in a 13-byte settings block, and another an end record with
// a length of 99 and a body of 2 bytes; both must come out as written. Where the manifest gives
// only texts, the offsets are worked out: "c" and "p" land at 12 and 14 in a block of 16 bytes.
TEST(Layout, ManifestRecordsGiveTheDocumentedBytes) {
  for (const auto& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    std::string manifest = "{";
    // With a null code page the key is left out altogether, so the row exercises the parser's
    // default and not an explicitly named one.
    if (c.codepage) manifest += "\"codepage\": \"" + std::string(c.codepage) + "\", ";
    manifest += "\"records\": [" + std::string(c.record) + "]}";
    std::vector<Record> records;
    std::string error;
    // Stops the test at the first manifest that does not parse, since the records would then say
    // nothing about the layout.
    ASSERT_TRUE(parseManifest(manifest, &records, &error)) << error;
    // The expected hex goes through fromHex and toHex so that its spacing does not count, and a
    // mismatch prints as readable hex on both sides.
    EXPECT_EQ(toHex(serialize(records)), toHex(fromHex(c.hex)));
  }
}

// The builder the program's tests use gives the same bytes as the manifest.
TEST(Layout, StreamBuilderMatchesTheManifest) {
  // Each call has its counterpart at the same place in the manifest below, so the two must be
  // changed together. The raw record declares 0x10 bytes but carries one, which checks that the
  // builder writes the declared length and does not correct it. The final bare byte has no header.
  const Bytes built = StreamBuilder()
                          .files({{"C:\\A", "x.dll", FE_SHARED | FE_FONT}})
                          .settings({3, "c", "p"})
                          .raw(0x4242, {0xaa}, 0x01, 0x10)
                          .end(0x80, {1, 2})
                          .bare({9})
                          .bytes();
  // The same values in the manifest's notation: 16962 is 0x4242, the length 16 is 0x10, the end
  // record's flags 128 are 0x80, and file flags 3 stand for FE_SHARED | FE_FONT.
  const Bytes expected = streamOf(R"({"records": [
      {"type": "files", "entries": [{"directory": "C:\\A", "name": "x.dll", "flags": 3}]},
      {"type": "settings", "flags": 3, "command": "c", "page": "p"},
      {"type": "raw", "recordType": 16962, "recordFlags": 1, "length": 16, "body": {"hex": "aa"}},
      {"type": "end", "recordFlags": 128, "body": {"hex": "0102"}},
      {"type": "bytes", "body": {"hex": "09"}}]})");
  // Other tests take their input from the builder, so a difference here would mean that they run
  // on data a manifest does not produce.
  EXPECT_EQ(toHex(built), toHex(expected));
}

}  // namespace
