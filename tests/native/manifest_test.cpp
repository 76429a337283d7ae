// The manifest reader: what it accepts, and every refusal naming its field.
#include <gtest/gtest.h>

#include <iconv.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/le_bytes.h"
#include "pack_harness.h"
#include "uninstpack.h"

using namespace le_bytes;
using namespace uninstpack;
using namespace uninstpack_test;

namespace {

// Feeds manifests to parseManifest and checks whether each is accepted or refused. A refused row
// must produce an error containing the text the row gives, which in most rows starts with the path
// of the field at fault. The rows sit in one table that a single loop walks, and small builders
// make the long or deeply nested manifests. A second test takes its expected bytes from the C
// library's iconv instead of a hand-written table, sends the text through streamOf and compares
// the body of the resulting record.
struct ManifestCase {
  const char* name;
  std::string manifest;
  const char* error;  // expected part of the error, or null when the manifest is accepted
};

// The two lengths are separate because the limit applies to their sum: 500 + 18 = 518 bytes is
// accepted and 500 + 19 = 519 is refused.
std::string fileEntry(size_t dirLength, size_t nameLength) {
  // Each raw literal ends in a quote just before its closing parenthesis. That quote opens the
  // JSON string, so the repeated letters land inside it.
  return one(R"({"type": "files", "entries": [{"directory": ")" + std::string(dirLength, 'd') +
             R"(", "name": ")" + std::string(nameLength, 'n') + "\"}]}");
}

// An extra path given as "p" inside `depth` lists.
std::string nestedPath(size_t depth) {
  // The list that belongs to "paths" is not counted in `depth`: a depth of 2 gives [[["p"]]]. A
  // depth of 100 is accepted and 101 is refused.
  return one(R"({"type": "extra_paths", "paths": [)" + std::string(depth, '[') + "\"p\"" +
             std::string(depth, ']') + "]}");
}

const std::vector<ManifestCase>& manifestCases() {
  // Static, so the long strings are built once, on the first call, and the returned reference
  // stays valid afterwards.
  static const std::vector<ManifestCase> cases = {
      {"not JSON", R"({"records": [)", "not valid JSON: "},
      {"not an object", "[]", "manifest: expected an object"},
      {"no records", "{}", "records: missing"},
      {"misspelt top-level field", R"({"records": [], "codpage": "latin1"})",
       "codpage: unknown field"},
      {"record without a type", one("{}"), "records[0].type: missing"},
      {"unknown record type", one(R"({"type": "filez"})"),
       "records[0].type: unknown record type \"filez\""},
      {"misspelt record field", one(R"({"type": "files", "entires": []})"),
       "records[0].entires: unknown field"},
      {"unknown file flag",
       R"({"records": [{"type": "end"}, {"type": "end"}, {"type": "files", "entries": [
           {"directory": "C:\\A", "flags": ["FE_SHARED", "FE_SHRED"]}]}]})",
       "records[2].entries[0].flags: unknown flag \"FE_SHRED\""},
      {"settings flag name on a file",
       one(R"({"type": "files", "entries": [{"directory": "A", "flags": "ST_VISUAL_STYLES"}]})"),
       "records[0].entries[0].flags: unknown flag \"ST_VISUAL_STYLES\""},
      {"file flags above a byte",
       one(R"({"type": "files", "entries": [{"directory": "A", "flags": 256}]})"),
       "records[0].entries[0].flags: 256 is out of range 0..255"},
      {"missing directory", one(R"({"type": "files", "entries": [{"name": "x"}]})"),
       "records[0].entries[0].directory: missing"},
      {"text given as a number", one(R"({"type": "files", "entries": [{"directory": 5}]})"),
       "records[0].entries[0].directory: expected a text"},
      {"entries not a list", one(R"({"type": "registry", "entries": {}})"),
       "records[0].entries: expected a list"},
      {"levels above a byte",
       one(R"({"type": "shortcuts", "entries": [{"folder": "F", "levels": 256}]})"),
       "records[0].entries[0].levels: 256 is out of range 0..255"},
      {"negative levels",
       one(R"({"type": "shortcuts", "entries": [{"folder": "F", "levels": -1}]})"),
       "records[0].entries[0].levels: -1 is out of range"},
      {"fractional levels",
       one(R"({"type": "shortcuts", "entries": [{"folder": "F", "levels": 1.5}]})"),
       "records[0].entries[0].levels: expected an integer"},
      {"unknown message name", one(R"({"type": "messages", "texts": {"MSG_TITEL": "x"}})"),
       "records[0].texts.MSG_TITEL: unknown message \"MSG_TITEL\""},
      {"message given by name and index",
       one(R"({"type": "messages", "texts": {"MSG_CONFIRM": "a", "1": "b"}})"), "is given twice"},
      {"texts with no group", one(R"({"type": "messages", "groups": 0, "texts": ["a"]})"),
       "records[0].texts: no text is written when \"groups\" is 0"},
      {"text longer than its length field",
       one(R"({"type": "messages", "texts": [")" + std::string(65536, 'm') + "\"]}"),
       "records[0].texts[0]: 65536 bytes; its length field holds at most 65535"},
      {"text as long as its length field",
       one(R"({"type": "messages", "texts": [")" + std::string(65535, 'm') + "\"]}"), nullptr},
      {"unknown registry root",
       one(R"({"type": "registry", "entries": [{"root": "HKLX", "path": "K"}]})"),
       "records[0].entries[0].root: unknown registry root \"HKLX\""},
      {"file texts at the limit", fileEntry(500, 18), nullptr},
      {"file texts over the limit", fileEntry(500, 19),
       "records[0].entries[0]: directory and name are 519 bytes together; the uninstaller "
       "refuses more than 518"},
      {"over the limit on purpose",
       one(R"({"type": "files", "unchecked": true, "entries": [{"directory": ")" +
           std::string(600, 'd') + "\"}]}"),
       nullptr},
      {"shortcut texts over the limit",
       one(R"({"type": "shortcuts", "entries": [{"folder": ")" + std::string(400, 'f') +
           R"(", "secondFolder": ")" + std::string(300, 's') + R"(", "fileName": ")" +
           std::string(78, 'n') + "\"}]}"),
       "records[0].entries[0]: folder, second folder and file name are 778 bytes together"},
      {"registry path at the limit",
       one(R"({"type": "registry", "entries": [{"root": "HKLM", "path": ")" +
           std::string(519, 'p') + "\"}]}"),
       nullptr},
      {"registry path over the limit",
       one(R"({"type": "registry", "entries": [{"root": "HKLM", "path": ")" +
           std::string(520, 'p') + "\"}]}"),
       "records[0].entries[0].path: 520 bytes"},
      {"non-ASCII text without a code page",
       one("{\"type\": \"messages\", \"texts\": [\"caf\u00e9\"]}"),
       "records[0].texts[0]: character U+00E9 is not ASCII"},
      {"character beyond latin1",
       "{\"codepage\": \"latin1\", \"records\": [{\"type\": \"extra_paths\", \"paths\": "
       "[\"\u20ac\"]}]}",
       "records[0].paths[0]: character U+20AC has no byte in latin1"},
      {"character beyond windows-1252",
       "{\"codepage\": \"windows-1252\", \"records\": [{\"type\": \"extra_paths\", \"paths\": "
       "[\"\u0081\"]}]}",
       "records[0].paths[0]: character U+0081 has no byte in windows-1252"},
      {"character beyond windows-1251",
       "{\"codepage\": \"cp1251\", \"records\": [{\"type\": \"extra_paths\", \"paths\": "
       "[\"caf\u00e9\"]}]}",
       "records[0].paths[0]: character U+00E9 has no byte in windows-1251"},
      {"unknown code page", R"({"codepage": "latin9", "records": []})",
       "codepage: unknown code page \"latin9\""},
      {"bad hex digit", one(R"({"type": "bytes", "body": {"hex": "0z"}})"),
       "records[0].body.hex: 'z' is not a hex digit"},
      {"odd hex", one(R"({"type": "bytes", "body": {"hex": "012"}})"),
       "records[0].body.hex: odd number of hex digits"},
      {"empty extra path", one(R"({"type": "extra_paths", "paths": ["a", ""]})"),
       "records[0].paths[1]: an empty path would end the list"},
      {"NUL inside an extra path", one(R"({"type": "extra_paths", "paths": ["a\u0000b"]})"),
       "records[0].paths[0]: contains a NUL byte"},
      {"NUL inside the command", one(R"({"type": "settings", "command": {"hex": "6100"}})"),
       "records[0].command: contains a NUL byte"},
      {"settings in both layouts", one(R"({"type": "settings", "command": "c", "pageOffset": 12})"),
       "records[0]: give either"},
      {"record type out of range", one(R"({"type": "raw", "recordType": 70000})"),
       "records[0].recordType: 70000 is out of range 0..65535"},
      {"unknown record type constant", one(R"({"type": "raw", "recordType": "RT_FILEZ"})"),
       "records[0].recordType: expected a record type"},
      {"declared length out of range", one(R"({"type": "end", "length": 4294967296})"),
       "records[0].length: 4294967296 is out of range 0..4294967295"},
      {"text in lists nested to the limit", nestedPath(100), nullptr},
      {"text in lists nested past the limit", nestedPath(101),
       "records[0].paths[0]: lists nested more than 100 deep"},
      {"unchecked not a boolean", one(R"({"type": "files", "unchecked": 1, "entries": []})"),
       "records[0].unchecked: expected true or false"},
  };
  return cases;
}

TEST(Manifest, AcceptsOrRejectsNamingTheField) {
  for (const auto& c : manifestCases()) {
    // The rows share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    std::vector<Record> records;
    std::string error;
    const bool ok = parseManifest(c.manifest, &records, &error);
    // A null `error` marks an accepted manifest. Testing it first also keeps the null pointer out
    // of find below.
    if (!c.error) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      // Only a part has to match, so a row may leave out wording that it does not test, such as
      // the JSON parser's own message.
      EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
  }
}

// Every byte of the upper half of windows-1251, as the C library's own converter reads
// it, comes back as that byte from the manifest's code page: the table has no slip.
TEST(Manifest, Windows1251AgreesWithTheSystemConverter) {
  // The target encoding comes first and the source second, so this converts from windows-1251 to
  // UTF-8.
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  // iconv_open reports failure as -1 cast to iconv_t, not as null. ASSERT leaves the test before
  // that value can be used as a converter.
  ASSERT_NE(reinterpret_cast<iconv_t>(-1), converter) << "the C library has no CP1251";
  std::string text;
  Bytes expected;
  // An int counter is needed: a uint8_t would wrap from 0xFF to 0 and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    // iconv moves both pointers and lowers both counters, so they are set up afresh for each byte.
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // With null buffers iconv returns to its initial state, so a byte that failed leaves nothing
    // behind for the next one.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // On failure both appends below are skipped, which keeps `text` and `expected` in step, one
    // character for one byte.
    if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
      continue;  // a byte the code page leaves undefined (0x98)
    // `outPtr` now stands just past the last byte written, so this appends only the UTF-8 bytes of
    // the one character.
    text.append(out, outPtr);
    expected.push_back(static_cast<uint8_t>(b));
  }
  // Closed before the assertions, since a failing ASSERT returns from the test at once.
  iconv_close(converter);
  // 0x80 to 0xFF are 128 values, and one undefined byte leaves 127. The check also stops a
  // converter that rejects more bytes from quietly shrinking the test.
  ASSERT_EQ(127u, expected.size()) << "all but one byte are defined";
  // The nested braces become an object with "codepage" and "records", the latter a list holding
  // one extra_paths record whose only path is the whole text.
  const nlohmann::json manifest = {{"codepage", "windows-1251"},
                                   {"records", {{{"type", "extra_paths"}, {"paths", {text}}}}}};
  Bytes stream = streamOf(manifest.dump());
  // The record header takes 8 bytes: type in 2, flags in 1, reserved in 1, body length in 4.
  const size_t header = 8;
  // 8 + 127 + 2 = 137 bytes. The last two are the NUL that ends the path and the NUL that ends the
  // list. Checking the size first keeps the iterator range below valid.
  ASSERT_EQ(header + expected.size() + 2, stream.size());
  EXPECT_EQ(toHex(expected), toHex(Bytes(stream.begin() + header, stream.end() - 2)));
}

}  // namespace
