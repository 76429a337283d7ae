// Tests of uninstpack: the byte layout it writes, the manifest reader, the decoder's stop
// reasons, the locator handling, and the command line as a real process.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "uninstpack.h"

namespace fs = std::filesystem;
using namespace uninstpack;

namespace {

// ---- byte helpers ----

Bytes u16(uint16_t v) {
  // Low byte first, whatever the host's byte order: 0x1235 gives 35 12.
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes u32(uint32_t v) {
  // The narrowing casts keep the low 8 bits of each shifted value, so 1000 becomes e8 03 00 00.
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Copies the string's whole length, NUL bytes included, and adds no terminator. Callers that need
// a NUL append Bytes{0} or pass a std::string built with an explicit length.
Bytes str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  // The parts are copied into a new buffer, so a caller may pass the vector it then assigns the
  // result to, as makeStub does.
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  // Whitespace is dropped first, so the layout table can group its digits by field.
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  // Takes two digits at a time and stops when fewer than two remain, so the table must give whole
  // pairs.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Byte strings are compared as hex so that a failing assertion prints something readable. Each
// byte gives two lower-case digits, 0x0b as "0b", which makes the result comparable with
// toHex(fromHex(...)).
std::string toHex(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

uint32_t le32At(const Bytes& b, size_t at) {
  // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit. The caller must make sure that four bytes exist from `at`
  // on.
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

const Bytes kMarker = str("wwgT)H");
// Because this value means the stub's own size, makeStub cannot store 0xFFFFFFFF itself as a
// field.
constexpr uint32_t kSelf = 0xFFFFFFFFu;  // stub locator: the stub's own size

// A small stand-in for the uninstaller program: a header, code bytes, one or more
// locators and more code. `field` kSelf stores the file's own size.
Bytes makeStub(uint32_t field = kSelf, int markers = 1) {
  // The header is 2 + 62 = 64 bytes, which together with the 6-byte marker puts the first field at
  // 70, the value of kStubFieldAt. Changing either length means changing that constant.
  Bytes stub = cat({str("MZ"), Bytes(62, 0)});
  std::vector<size_t> fieldAt;
  for (int i = 0; i < markers; ++i) {
    stub = cat({stub, kMarker});
    // Recorded after the marker and before the field, so the position is that of the field itself.
    // With two markers the positions are 70 and 120.
    fieldAt.push_back(stub.size());
    stub = cat({stub, u32(field), Bytes(40, 0x90)});
  }
  for (size_t at : fieldAt) {
    // The size is taken after the last append, so it counts the whole stub: 114 bytes with one
    // marker, 164 with two. Any other field value is simply written over itself.
    const Bytes v = u32(field == kSelf ? static_cast<uint32_t>(stub.size()) : field);
    std::copy(v.begin(), v.end(), stub.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return stub;
}

constexpr size_t kStubFieldAt = 64 + 6;  // where makeStub puts the (first) locator field

// ---- temporary folder and the command line ----

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "uninstpack-test-XXXXXX").string();
    // mkdtemp fills in the X's inside the string's own buffer and creates the folder; the string
    // then holds the real name. If it fails, the constructor throws and no object exists, so the
    // destructor does not run.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Uses the error_code overload because an exception leaving a destructor would end the whole
  // test program.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Two copies would both remove the same folder, the first one while the other is still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Only forms the path and creates nothing, so it also serves for output files and for files
  // meant to be missing.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, const Bytes& data) const {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file. A process started afterwards therefore sees the complete contents.
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return file(name);
  }
  std::string write(const std::string& name, const std::string& text) const {
    // Converted to Bytes first, so the text goes through the same binary write and no line ending
    // is changed.
    return write(name, str(text));
  }
  Bytes read(const std::string& name) const {
    // Binary mode and the stream buffer iterators deliver the bytes as they are, without skipping
    // whitespace. A file that cannot be opened yields an empty result.
    std::ifstream in(file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path path_;
};

struct CliResult {
  // Stays -1 unless the shell exits normally, so a crash cannot be mistaken for one of the exit
  // codes the tests expect.
  int code = -1;
  std::string out, err;
};

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  // Nothing is special to the shell between single quotes except the quote itself. It is written
  // by closing the string, adding an escaped quote and opening it again: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An unreadable path gives an empty string and no failure of its own. A missing fixture therefore
// shows up later, when its text is parsed.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CliResult runCli(const TempDir& dir, const std::vector<std::string>& args) {
  // Program and arguments are quoted one by one, so paths with spaces, backslashes or # reach the
  // program unchanged.
  std::string command = shellQuote(UNINSTPACK_EXE);
  for (const auto& a : args) command += " " + shellQuote(a);
  // The names are fixed, so a second run in the same folder overwrites the first one's files. The
  // results stay valid because their text is copied into CliResult before returning.
  command += " >" + shellQuote(dir.file("cli.out")) + " 2>" + shellQuote(dir.file("cli.err"));
  const int status = std::system(command.c_str());
  CliResult r;
  // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(dir.file("cli.out"));
  r.err = slurp(dir.file("cli.err"));
  return r;
}

std::string sampleManifest() {
  return slurp(std::string(FIXTURES_DIR) + "/sample-product.json");
}

Bytes streamOf(const std::string& manifest) {
  std::vector<Record> records;
  std::string error;
  // EXPECT, not ASSERT, since ASSERT can only be used in functions returning void. After a failure
  // the function still returns the bytes of whatever records were read.
  EXPECT_TRUE(parseManifest(manifest, &records, &error)) << error;
  return serialize(records);
}

// ---- the layout written ----

struct LayoutCase {
  const char* name;
  const char* codepage;  // manifest code page, or null for the default
  const char* record;    // one record of the manifest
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
    {"per-text code page", nullptr,
     "{\"type\": \"extra_paths\", \"paths\": [{\"text\": \"\u00e9\", \"codepage\": \"latin1\"}]}",
     "3912 00 00 03000000 e9 00 00"},
};

// The first row shows how to read the hex. 3412 is type 0x1234 with its low byte first, then come
// one flag byte and one reserved byte, then 0b000000 as the body length. The body holds group
// count 1, text count 2, and the texts with their lengths in front: 2 + 2 + 3 + 4 = 11 bytes. In
// the settings rows the offsets count from the start of the body, so a command behind the three
// 4-byte fields stands at 12 and a page after "c" and its NUL at 14.
TEST(Layout, ManifestRecordsGiveTheDocumentedBytes) {
  for (const auto& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    std::string manifest = "{";
    // Without a code page the field is left out altogether, so those rows test the reader's
    // default.
    if (c.codepage) manifest += "\"codepage\": \"" + std::string(c.codepage) + "\", ";
    manifest += "\"records\": [" + std::string(c.record) + "]}";
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(parseManifest(manifest, &records, &error)) << error;
    // The expected hex goes through fromHex and toHex to lose its spacing; otherwise it could not
    // equal the unspaced text on the left.
    EXPECT_EQ(toHex(serialize(records)), toHex(fromHex(c.hex)));
  }
}

// The builder the program's tests use gives the same bytes as the manifest.
TEST(Layout, StreamBuilderMatchesTheManifest) {
  // The arguments of raw are type, body, flags and declared length. The declared length of 0x10
  // disagrees with the one-byte body on purpose: both ways of building must write it as given.
  // bare adds its byte with no header around it.
  const Bytes built = StreamBuilder()
                          .files({{"C:\\A", "x.dll", FE_SHARED | FE_FONT}})
                          .settings({3, "c", "p"})
                          .raw(0x4242, {0xaa}, 0x01, 0x10)
                          .end(0x80, {1, 2})
                          .bare({9})
                          .bytes();
  // The same five pieces in the same order, with numbers in decimal: 16962 is 0x4242, and flags 3
  // is FE_SHARED | FE_FONT.
  const Bytes expected = streamOf(R"({"records": [
      {"type": "files", "entries": [{"directory": "C:\\A", "name": "x.dll", "flags": 3}]},
      {"type": "settings", "flags": 3, "command": "c", "page": "p"},
      {"type": "raw", "recordType": 16962, "recordFlags": 1, "length": 16, "body": {"hex": "aa"}},
      {"type": "end", "recordFlags": 128, "body": {"hex": "0102"}},
      {"type": "bytes", "body": {"hex": "09"}}]})");
  EXPECT_EQ(toHex(built), toHex(expected));
}

// ---- manifest checks ----

struct ManifestCase {
  const char* name;
  // Owned by the row, because several manifests are put together at run time from repeated
  // characters.
  std::string manifest;
  const char* error;  // expected part of the error, or null when the manifest is accepted
};

// The record text is inserted as it stands, so it may be deliberately malformed.
std::string one(const std::string& record) {
  return "{\"records\": [" + record + "]}";
}

// Lets a row hit the shared limit of directory and name exactly: 500 + 18 = 518 passes and 500 +
// 19 = 519 does not.
std::string fileEntry(size_t dirLength, size_t nameLength) {
  // The quote at the end of each raw literal is the opening quote of the JSON string that follows,
  // not the end of the C++ literal.
  return one(R"({"type": "files", "entries": [{"directory": ")" + std::string(dirLength, 'd') +
             R"(", "name": ")" + std::string(nameLength, 'n') + "\"}]}");
}

// Rows that test a path use an index other than 0 where it matters: the misspelt FE_SHRED flag
// sits in records[2], which shows that the index is really counted. "MSG_CONFIRM" and "1" clash
// because both name the text with index 1. The hex text 6100 is the letter a followed by a NUL. A
// record marked "unchecked" may exceed the size limit, as its 600-byte directory shows.
const std::vector<ManifestCase>& manifestCases() {
  // Built on the first call and kept for the rest of the run, so the reference handed out does not
  // dangle.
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
      {"unchecked not a boolean", one(R"({"type": "files", "unchecked": 1, "entries": []})"),
       "records[0].unchecked: expected true or false"},
  };
  return cases;
}

TEST(Manifest, AcceptsOrRejectsNamingTheField) {
  for (const auto& c : manifestCases()) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records;
    std::string error;
    // The return value and the error text are checked separately: a refusal with the wrong
    // explanation fails as well.
    const bool ok = parseManifest(c.manifest, &records, &error);
    if (!c.error) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      // EXPECT lets the loop go on, so one run shows which rows fail instead of only the first.
      EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
  }
}

// Every byte of the upper half of windows-1251, as the C library's own converter reads
// it, comes back as that byte from the manifest's code page: the table has no slip.
TEST(Manifest, Windows1251AgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  // The failure value is -1 cast to iconv_t. The test has to stop here, because a converter that
  // was not opened must not be passed to iconv or iconv_close.
  ASSERT_NE(reinterpret_cast<iconv_t>(-1), converter) << "the C library has no CP1251";
  std::string text;
  Bytes expected;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    // Eight bytes are ample: a character of this code page needs at most three in UTF-8.
    char out[8] = {};
    // iconv takes pointers to these pointers and advances them, so separate copies are needed; the
    // arrays themselves cannot move.
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // This call converts nothing. It puts the converter back into its initial state before the
    // next single byte.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // An undefined byte is left out of both `text` and `expected`, so position n in one still
    // belongs to position n in the other.
    if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
      continue;  // a byte the code page leaves undefined (0x98)
    text.append(out, outPtr);
    expected.push_back(static_cast<uint8_t>(b));
  }
  iconv_close(converter);
  ASSERT_EQ(127u, expected.size()) << "all but one byte are defined";
  // Holds one record with one path that contains all the characters, so a single comparison covers
  // the whole upper half.
  const nlohmann::json manifest = {{"codepage", "windows-1251"},
                                   {"records", {{{"type", "extra_paths"}, {"paths", {text}}}}}};
  // The text travels as UTF-8 through dump and the manifest reader, and is turned back into single
  // bytes by the reader's own table.
  Bytes stream = streamOf(manifest.dump());
  const size_t header = 8;
  ASSERT_EQ(header + expected.size() + 2, stream.size());
  // Leaves out the 8-byte record header in front, and at the end the path's NUL and the list's
  // NUL.
  EXPECT_EQ(toHex(expected), toHex(Bytes(stream.begin() + header, stream.end() - 2)));
}

// ---- decoding ----

struct StopCase {
  const char* name;
  Bytes stream;
  // Counted from the stream, not from the program file, so that the rows do not depend on the
  // stub; the test adds the stub's size.
  int64_t stopAt;      // offset from the start of the data where decoding stops; -1: complete
  const char* reason;  // expected part of the reason
};

// The offsets follow from the layout. The cut-off header is reported at 12 because an empty files
// record takes 8 header bytes and a 4-byte count. A message that runs past its record is reported
// at 14, where its text starts: 8 + 2 for the group count + 2 for the text count + 2 for its
// length.
std::vector<StopCase> stopCases() {
  // The body is 9 bytes: a count of 1, a length of 5 and only 3 letters. The directory's text
  // begins at 8 + 4 + 2 = 14, which is the offset these rows expect.
  const Bytes fileBody = cat({u32(1), u16(5), str("abc")});  // directory of 5 bytes, 3 present
  // A text above a size limit is reported at its length field, not at its first letter: 12 for a
  // directory of 520 bytes, 16 for a registry path behind its 4-byte root. When only the sum is
  // too large, the offset is that of the last length field: 8 + 4 + 2 + 300 = 314 for the file
  // name. Bit 0 of the record flags matters only for extra paths and settings: 0xFE passes there,
  // 0x03 does not, and a files record passes with 0xFF. RT_END finishes the data even with a
  // declared length of 0xFFFFFFFF.
  return {
      {"well-formed stream",
       StreamBuilder().messages({"t"}).files({{"C:\\A", "b", 0}}).end().bytes(), -1, ""},
      {"nothing appended", {}, 0, "the file ends before an RT_END record"},
      {"no RT_END", StreamBuilder().files({}).bytes(), 12, "the file ends before an RT_END"},
      {"cut-off header", StreamBuilder().files({}).bare({0x7f, 0x7f, 0}).bytes(), 12,
       "the record header runs past the end of the file: 3 of 8 bytes present"},
      {"body past the end of the file, whatever the type",
       StreamBuilder().raw(0x4242, {1, 2}, 0, 100).bytes(), 0, "type 0x4242 at offset"},
      {"body past the end of the file names the length",
       StreamBuilder().raw(0x4242, {1, 2}, 0, 100).bytes(), 0,
       "the body (100 bytes) runs past the end of the file"},
      {"length far past the end of the file",
       StreamBuilder().raw(0x4242, {}, 0, 0x7FFFFFFFu).bytes(), 0,
       "the body (2147483647 bytes) runs past the end of the file"},
      {"field past its record", StreamBuilder().raw(RT_FILES, fileBody).end().bytes(), 14,
       "RT_FILES at offset"},
      {"field past its record names the field",
       StreamBuilder().raw(RT_FILES, fileBody).end().bytes(), 14,
       "entry 0 directory (5 bytes) runs past the end of its record"},
      {"body past the end of the file is refused before its fields",
       StreamBuilder().raw(RT_FILES, fileBody, 0, 40).bytes(), 0,
       "the body (40 bytes) runs past the end of the file"},
      {"count that cannot fit",
       StreamBuilder().raw(RT_FILES, cat({u32(1000), u16(0), u16(0), Bytes{0}})).end().bytes(), 8,
       "entry count 1000 cannot fit in the record"},
      {"string count that cannot fit",
       StreamBuilder().raw(RT_MESSAGES, cat({u16(1), u16(100), u16(0)})).end().bytes(), 10,
       "string count 100 cannot fit"},
      {"message past its record",
       StreamBuilder().raw(RT_MESSAGES, cat({u16(1), u16(1), u16(10), str("abc")})).end().bytes(),
       14, "message MSG_TITLE (10 bytes) runs past the end of its record"},
      {"file texts at the limit",
       StreamBuilder().files({{std::string(300, 'd'), std::string(218, 'n'), 0}}).end().bytes(), -1,
       ""},
      {"file texts over the limit",
       StreamBuilder().files({{std::string(300, 'd'), std::string(219, 'n'), 0}}).end().bytes(),
       8 + 4 + 2 + 300, "entry 0: directory and name take 519 bytes, above the limit of 518"},
      {"directory that leaves no room for the name's terminator",
       StreamBuilder().files({{std::string(519, 'd'), "", 0}}).end().bytes(), 8 + 4 + 2 + 519,
       "entry 0: directory and name take 519 bytes, above the limit of 518"},
      {"directory that does not fit the area alone",
       StreamBuilder().files({{std::string(520, 'd'), "", 0}}).end().bytes(), 12,
       "entry 0: directory takes 520 bytes, above the limit of 518"},
      {"shortcut texts at the limit",
       StreamBuilder()
           .shortcuts({{0, std::string(400, 'f'), std::string(300, 's'), std::string(77, 'n')}})
           .end()
           .bytes(),
       -1, ""},
      {"shortcut texts over the limit",
       StreamBuilder()
           .shortcuts({{0, std::string(400, 'f'), std::string(300, 's'), std::string(78, 'n')}})
           .end()
           .bytes(),
       8 + 4 + 1 + 2 + 400 + 2 + 300,
       "entry 0: folder, second folder and file name take 778 bytes, above the limit of 777"},
      {"registry path at the limit",
       StreamBuilder().registry({{0x80000002u, std::string(519, 'p')}}).end().bytes(), -1, ""},
      {"registry path over the limit",
       StreamBuilder().registry({{0x80000002u, std::string(520, 'p')}}).end().bytes(), 16,
       "entry 0: path takes 520 bytes, above the limit of 519"},
      {"refused extra paths",
       StreamBuilder().raw(RT_EXTRA_PATHS, encodeExtraPaths({"a"}), 0x01).end().bytes(), 0,
       "RT_EXTRA_PATHS at offset"},
      {"refused settings", StreamBuilder().raw(RT_SETTINGS, encodeSettings({}), 0x03).end().bytes(),
       0, "bit 0 of its flags is set: the body is refused"},
      {"refused body past the end of the file",
       StreamBuilder().raw(RT_EXTRA_PATHS, {0}, 0x01, 40).bytes(), 0,
       "the body (40 bytes) runs past the end of the file"},
      {"settings flags without bit 0",
       StreamBuilder().raw(RT_SETTINGS, encodeSettings({}), 0xFE).end().bytes(), -1, ""},
      {"flags of other types are ignored",
       StreamBuilder().raw(RT_FILES, encodeFiles({}), 0xFF).end().bytes(), -1, ""},
      {"settings body past the end of the file",
       StreamBuilder().raw(RT_SETTINGS, Bytes(12, 0), 0, 40).bytes(), 0,
       "the body (40 bytes) runs past the end of the file"},
      {"RT_END whatever its flags and length",
       StreamBuilder().raw(RT_END, {}, 0xFF, 0xFFFFFFFFu).bytes(), -1, ""},
      {"unused, unknown and empty records are skipped",
       StreamBuilder()
           .raw(RT_UNUSED, {1, 2, 3})
           .raw(0x4242, {9})
           .raw(RT_FILES, {})
           .raw(RT_EXTRA_PATHS, {}, 0x01)
           .registry({})
           .end()
           .bytes(),
       -1, ""},
      {"groups after the first are skipped",
       StreamBuilder()
           .raw(RT_MESSAGES, cat({encodeMessages({"a"}, 2), u16(1), u16(0xFFFF)}))
           .end()
           .bytes(),
       -1, ""},
  };
}

TEST(Decoder, StopsWhereTheLoaderStops) {
  const Bytes stub = makeStub();
  for (const auto& c : stopCases()) {
    SCOPED_TRACE(c.name);
    Bytes program;
    std::string error;
    // pack does not judge the stream, so broken rows must pass through it too. An ASSERT here
    // would therefore point at the stub or at pack, not at the row's data.
    ASSERT_TRUE(pack(stub, c.stream, &program, &error)) << error;
    const Decoded d = decodeProgram(program);
    const std::string text = dumpText(d);
    // The search starts at size - 2 to step over the final newline. For "a\nb\n" it finds index 1
    // and yields "b\n". With a single line rfind returns npos, and npos + 1 wraps to 0, which
    // selects the whole text.
    const std::string lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    // Rows with -1 must decode to the end; their reason is empty and is not looked at.
    if (c.stopAt < 0) {
      EXPECT_TRUE(d.complete) << d.error;
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(lastLine.rfind("end of data at offset ", 0), 0u) << text;
      continue;
    }
    EXPECT_FALSE(d.complete);
    // errorOffset counts from the start of the file. With the 114-byte stub a row that stops at 12
    // must report 126.
    EXPECT_EQ(d.errorOffset, stub.size() + static_cast<uint64_t>(c.stopAt)) << d.error;
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    // Compares the complete last line, so the text dump must show the same offset and reason as
    // the decoder's fields, with nothing after them.
    EXPECT_EQ(lastLine, "stops at offset " + std::to_string(d.errorOffset) + ": " + d.error + "\n");
  }
}

TEST(Decoder, StopsAtADataOffsetOutsideTheFile) {
  // A lone RT_END record is just its 8-byte header, so the offsets tried are 8, 18 and 2^31. At
  // offset 0 the same stream would decode completely.
  const Bytes stream = StreamBuilder().end().bytes();
  // An offset equal to the size is a valid position with no data left, and so gets a different
  // reason from one beyond the end.
  const struct {
    uint32_t dataOffset;
    const char* reason;
  } cases[] = {
      {static_cast<uint32_t>(stream.size()), "the file ends before an RT_END record"},
      {static_cast<uint32_t>(stream.size()) + 10, "lies beyond the end of the file"},
      {0x80000000u, "data offset 2147483648 is at or beyond 2^31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataOffset);
    const Decoded d = decodeStream(stream, c.dataOffset);
    EXPECT_FALSE(d.complete);
    // Even when nothing could be read, the reported offset is the one that was asked for.
    EXPECT_EQ(d.errorOffset, c.dataOffset);
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
  }
}

TEST(Decoder, ReadsSettingsAsTheLoaderDoes) {
  struct Case {
    const char* name;
    // The raw body of the settings record: flags, command offset and page offset in 4 bytes each,
    // then the texts. Offsets count from the start of this block.
    Bytes block;
    uint32_t flags;
    std::string command, page;
    const char* note;  // expected part of a note, or "" for none
  };
  // In the short block the flags value 3 is present, yet 0 is expected: below 12 bytes the whole
  // block counts as zeros. The last row shows that the order of the texts is free: the page stands
  // at 12 and the command at 14, after "p" and its NUL.
  const Case cases[] = {
      {"written by the encoder", encodeSettings({1, "run.exe", "http://x"}), 1, "run.exe",
       "http://x", ""},
      {"short block reads as all zeros", cat({u32(3), u32(12)}), 0, "", "",
       "shorter than 12: it reads as all zeros"},
      {"block shorter than its flags", Bytes{1, 0, 0}, 0, "", "", "it reads as all zeros"},
      {"offset past the block", cat({u32(2), u32(99), u32(0), str("c"), Bytes{0}}), 2, "", "",
       "commandOffset 99 does not point at a NUL-terminated text"},
      {"text without its NUL", cat({u32(0), u32(12), u32(0), str("cmd")}), 0, "", "",
       "commandOffset 12 does not point"},
      {"page before command",
       cat({u32(0), u32(14), u32(12), str("p"), Bytes{0}, str("c"), Bytes{0}}), 0, "c", "p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = StreamBuilder().raw(RT_SETTINGS, c.block).end().bytes();
    const Decoded d = decodeStream(stream, 0);
    // Damaged settings do not stop decoding. They turn up only as empty values and as notes on the
    // record.
    ASSERT_TRUE(d.complete) << d.error;
    const DecodedRecord& r = d.records[0];
    // Checked with ASSERT because the lines below dereference the optional.
    ASSERT_TRUE(r.settings.has_value());
    EXPECT_EQ(r.settings->flags, c.flags);
    EXPECT_EQ(r.settings->command, c.command);
    EXPECT_EQ(r.settings->page, c.page);
    std::string notes;
    for (const auto& n : r.notes) notes += n + "\n";
    // An empty `note` is a demand as well: such a row must draw no note at all.
    if (*c.note)
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    else
      EXPECT_EQ(notes, "");
  }
}

// Folders the uninstaller never removes nor walks, named where the data asks it to: the
// build warns, as far as the text tells. Files in such folders, shortcut folders, and
// paths relative to the program's folder draw nothing.
TEST(Decoder, NotesProtectedFoldersNamedForRemoval) {
  struct Case {
    const char* name;
    std::vector<FileRec> files;
    std::vector<ShortcutRec> shortcuts;
    std::vector<std::string> extraPaths;
    // Checked against the notes of the whole stream, so a row with an empty text fails if any of
    // its records draws a note.
    const char* note;  // expected part of the notes, or "" for none
  };
  const Case cases[] = {
      {"a directory entry of the Windows folder",
       {{"C:\\WINDOWS\\", "", 0}},
       {},
       {},
       "entry 0: its directory is c:\\windows, a protected folder"},
      {"the same through a prefix and dots",
       {{"\\\\?\\c:\\Program Files\\.\\x\\..", "", 0}},
       {},
       {},
       "is c:\\program files, a protected"},
      {"a share of the drive",
       {{"\\\\localhost\\C$\\Windows\\System32", "", 0}},
       {},
       {},
       "is c:\\windows\\system32"},
      {"a user's documents",
       {{"D:\\Users\\ann\\Documents", "", 0}},
       {},
       {},
       "d:\\users\\ann\\documents"},
      {"a file in the Windows folder", {{"C:\\Windows", "app.ini", 0}}, {}, {}, ""},
      {"a product folder", {{"C:\\Program Files\\Maker\\App", "", 0}}, {}, {}, ""},
      {"a folder of the program's own", {{".\\Windows", "", 0}}, {}, {}, ""},
      {"shortcut folders: a shortcut on the desktop names it",
       {},
       {{0, "#Desktop#", "", "x.lnk"}, {0, "C:\\Users\\Public\\Desktop", "", "y.lnk"}},
       {},
       ""},
      {"an extra path through '..'",
       {},
       {},
       {"#Windows#\\..\\ProgramData\\*.*"},
       "extra path 0: its folder is c:\\programdata"},
      {"an extra path over the user's profile",
       {},
       {},
       {"#UserDir#\\*.txt"},
       "extra path 0: its folder is the folder of #userdir#"},
      {"an extra path whose macro expanded to nothing",
       {},
       {},
       {"#InstallDir#\\logs\\*.*", "#Nope#\\*.*"},
       "extra path 1: its folder is the drive root (an empty folder)"},
      {"Sysnative through a macro",
       {},
       {},
       {"#Windows#\\Sysnative\\*.dll"},
       "its folder is c:\\windows\\sysnative"},
      {"product folders under the macros' folders",
       {},
       {},
       {"#MyDocuments#\\Maker\\*.*", "#InstallDir#\\*.*", "#TempDir#\\*.*", "logs\\*.*"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calls add to `b` itself, so their return values can be ignored. Empty lists are skipped
    // and each row's stream holds only the record kinds it tests.
    StreamBuilder b;
    if (!c.files.empty()) b.files(c.files);
    if (!c.shortcuts.empty()) b.shortcuts(c.shortcuts);
    if (!c.extraPaths.empty()) b.extraPaths(c.extraPaths);
    const Decoded d = decodeStream(b.end().bytes(), 0);
    // A protected folder is a matter for a note only; the data itself must still decode to its
    // end.
    ASSERT_TRUE(d.complete) << d.error;
    std::string notes;
    for (const auto& r : d.records)
      for (const auto& n : r.notes) notes += n + "\n";
    if (*c.note)
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    else
      EXPECT_EQ(notes, "");
  }
}

TEST(Decoder, JoinsExtraPathListsAsTheLoaderDoes) {
  struct Case {
    const char* name;
    // One extra-paths record per element, given as raw bytes so that terminators can be left out
    // or misplaced.
    std::vector<Bytes> bodies;
    std::vector<std::string> joined;
  };
  // A list is a run of NUL-terminated texts closed by an empty one, so "a\0\0" is the list with
  // just a. The literals need an explicit length, since a std::string made from a plain literal
  // ends at the first NUL. A first list without its closing NUL hides the record after it, and an
  // empty text in the middle hides c.
  const Case cases[] = {
      {"two lists", {str(std::string("a\0\0", 3)), str(std::string("b\0\0", 3))}, {"a", "b"}},
      {"empty list first", {Bytes{0}, str(std::string("b\0\0", 3))}, {"b"}},
      {"first list without its final NUL keeps later lists out",
       {str("a"), str(std::string("b\0\0", 3))},
       {"a"}},
      {"list ended early by an empty text", {str(std::string("a\0\0c\0\0", 6))}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder b;
    for (const auto& body : c.bodies) b.raw(RT_EXTRA_PATHS, body);
    const Decoded d = decodeStream(b.end().bytes(), 0);
    ASSERT_TRUE(d.complete) << d.error;
    // Compares the list joined over the whole stream, not the paths of a single record.
    EXPECT_EQ(d.extraPaths, c.joined);
  }
}

// ---- dump --json reproduces the bytes ----

TEST(DumpJson, ReproducesEveryStreamByteForByte) {
  // The rows collect what a plain manifest field cannot express directly: bytes 0x81 and 0x8d,
  // which windows-1252 leaves undefined, NULs inside texts, body bytes beyond the last field, a
  // nonzero reserved byte, and streams on which decoding stops halfway.
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"sample product", streamOf(sampleManifest())},
      {"texts outside windows-1252 and with NULs",
       StreamBuilder()
           .messages({std::string("a\x81z", 3), std::string("n\0l", 3), "\xe9\x80"})
           .files({{"\x8d", std::string("\0", 1), 0xF3}})
           .end()
           .bytes()},
      {"header fields and extra body bytes",
       StreamBuilder()
           .raw(RT_FILES, cat({encodeFiles({{"d", "n", 1}}), Bytes{0xee}}), 0x7e)
           .record({RT_REGISTRY, 0, 0x55, std::nullopt, encodeRegistry({{7, "k"}})})
           .raw(RT_MESSAGES, cat({encodeMessages({"a"}, 2), u16(1)}))
           .raw(RT_MESSAGES, encodeMessages({}, 0))
           .end()
           .bytes()},
      {"settings and extra paths in odd shapes",
       StreamBuilder()
           .raw(RT_SETTINGS,
                cat({u32(0), u32(14), u32(12), str("p"), Bytes{0}, str("c"), Bytes{0}}))
           .raw(RT_SETTINGS, cat({u32(3), u32(99)}))
           .raw(RT_SETTINGS, cat({encodeSettings({0, "c", ""}), Bytes{0xaa}}))
           .raw(RT_EXTRA_PATHS, str("a"))
           .raw(RT_EXTRA_PATHS, str(std::string("b\0", 2)))
           .end()
           .bytes()},
      {"empty, unused and unknown records, bytes after the end", StreamBuilder()
                                                                     .raw(RT_FILES, {})
                                                                     .raw(RT_UNUSED, {1})
                                                                     .raw(0x0001, {2, 3})
                                                                     .end(0x10, {4, 5})
                                                                     .bare({6, 7, 8})
                                                                     .bytes()},
      {"stopped by an over-limit entry",
       StreamBuilder().files({{std::string(519, 'd'), "", 0}}).bytes()},
      {"stopped by a cut-off header", StreamBuilder().messages({"t"}).bare({0x35, 0x12}).bytes()},
      {"stopped by a record running past the file",
       StreamBuilder().messages({"t"}).raw(RT_SETTINGS, {1, 2}, 0, 50).bytes()},
      {"stopped by a refused record",
       StreamBuilder().raw(RT_EXTRA_PATHS, encodeExtraPaths({"x"}), 1).end().bytes()},
  };
  const Bytes stub = makeStub();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes program;
    std::string error;
    // The round trip starts from a packed program, so the dump has to find the data through the
    // locator and must leave the stub's bytes out.
    ASSERT_TRUE(pack(stub, c.stream, &program, &error)) << error;
    const std::string json = dumpJson(decodeProgram(program));
    std::vector<Record> records;
    // The reader applies its usual checks to the dump. It refuses file texts above 518 bytes by
    // default, so for the 519-byte row the dump must take a form that the reader accepts.
    ASSERT_TRUE(parseManifest(json, &records, &error)) << error << "\n" << json;
    // Equality covers the part after the stopping point too: what the decoder could not interpret
    // must still come back byte for byte.
    EXPECT_EQ(toHex(serialize(records)), toHex(c.stream)) << json;
  }
}

// ---- the command line ----

TEST(Cli, BuildAndDumpRoundTripTheSampleProduct) {
  TempDir dir;
  const Bytes stub = makeStub();
  dir.write("stub.exe", stub);
  const std::string manifest = std::string(FIXTURES_DIR) + "/sample-product.json";

  // The arguments of build are manifest, stub and output file, in that order.
  CliResult r = runCli(dir, {"build", manifest, dir.file("stub.exe"), dir.file("out.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the sample draws no warning
  const Bytes out = dir.read("out.exe");
  ASSERT_GT(out.size(), stub.size());
  // Holds because makeStub() already stores its own size in the locator, so pack has nothing to
  // change in the stub.
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), out.begin()));
  // The process must write the same stream that the library gives in this test program for the
  // same manifest.
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(stub.size()), out.end()),
            streamOf(sampleManifest()));

  // What the uninstaller will read.
  const Decoded d = decodeProgram(out);
  ASSERT_TRUE(d.complete) << d.error;
  EXPECT_EQ(d.dataOffset, stub.size());
  std::vector<std::string> messages;
  std::vector<FileRec> files;
  std::vector<RegistryRec> registry;
  std::vector<ShortcutRec> shortcuts;
  std::optional<SettingsRec> settings;
  // Lists are appended over all records, while messages and settings are replaced, so for these
  // two the last record that has them counts.
  for (const auto& rec : d.records) {
    if (!rec.messages.empty()) messages = rec.messages;
    files.insert(files.end(), rec.files.begin(), rec.files.end());
    registry.insert(registry.end(), rec.registry.begin(), rec.registry.end());
    shortcuts.insert(shortcuts.end(), rec.shortcuts.begin(), rec.shortcuts.end());
    if (rec.settings) settings = rec.settings;
  }
  // Must come before the loop, which indexes `messages` up to MSG_COUNT.
  ASSERT_EQ(messages.size(), static_cast<size_t>(MSG_COUNT));
  for (int i = 0; i < MSG_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(messages[i].empty());
    size_t placeholders = 0;
    // Continues two characters after each hit, so a "%s" is counted once.
    for (size_t at = messages[i].find("%s"); at != std::string::npos;
         at = messages[i].find("%s", at + 2))
      ++placeholders;
    // These four messages must hold exactly one "%s" and the others none, so a placeholder lost or
    // added in the sample fails here.
    const bool formatted = i == MSG_OUT_OF_MEMORY || i == MSG_DATA_UNREADABLE ||
                           i == MSG_READ_ONLY_QUESTION || i == MSG_SHARED_FILE_QUESTION;
    EXPECT_EQ(placeholders, formatted ? 1u : 0u);
  }
  EXPECT_EQ(messages[MSG_TITLE], "Sample Editor Uninstall");
  // Looks a file up by name and gives the flags of the first match. An unknown name gives -1,
  // which no flag byte can equal, so a missing entry fails the comparison instead of passing as 0.
  auto fileFlags = [&files](const std::string& name) {
    for (const auto& f : files)
      if (f.name == name) return static_cast<int>(f.flags);
    return -1;
  };
  EXPECT_EQ(fileFlags("lkrender.dll"), FE_SHARED);
  EXPECT_EQ(fileFlags("SampleMono.ttf"), FE_FONT);
  EXPECT_EQ(fileFlags("SampleEditor.exe"), FE_CHECK_IN_USE);
  EXPECT_EQ(files.front().directory, "C:\\Program Files\\Sample Editor");
  // An empty name marks the entry as the directory itself; the sample lists the product folder
  // first.
  EXPECT_EQ(files.front().name, "");
  // front() on an empty vector is undefined, hence ASSERT before the first access.
  ASSERT_FALSE(registry.empty());
  // 0x80000002 is HKEY_LOCAL_MACHINE; the any_of below looks for 0x80000001, HKEY_CURRENT_USER.
  EXPECT_EQ(registry.front().root, 0x80000002u);
  EXPECT_EQ(registry.front().path, "Software\\Larkspur Softworks\\Sample Editor");
  EXPECT_TRUE(std::any_of(registry.begin(), registry.end(),
                          [](const RegistryRec& e) { return e.root == 0x80000001u; }));
  ASSERT_FALSE(shortcuts.empty());
  EXPECT_EQ(shortcuts.front().fileName, "Sample Editor.lnk");
  EXPECT_EQ(d.extraPaths, std::vector<std::string>{"#InstallDir#\\logs\\*.*"});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->flags, static_cast<uint32_t>(ST_WAIT_FOR_COMMAND));
  EXPECT_EQ(settings->command, "\"#InstallDir#\\SampleEditor.exe\" /remove-file-associations");
  EXPECT_EQ(settings->page, "https://www.example.com/sample-editor/uninstalled");

  r = runCli(dir, {"dump", dir.file("out.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("name \"lkrender.dll\", flags FE_SHARED\n"), std::string::npos) << r.out;
  // The data must end exactly at the end of the file, so nothing may follow the RT_END record.
  EXPECT_NE(r.out.find("end of data at offset " + std::to_string(out.size()) + "\n"),
            std::string::npos)
      << r.out;

  r = runCli(dir, {"dump", dir.file("out.exe"), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // With --json the manifest goes to standard output, so the captured text can be saved and built
  // again as it is.
  dir.write("dumped.json", r.out);
  r = runCli(dir, {"build", dir.file("dumped.json"), dir.file("stub.exe"), dir.file("again.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Compares whole files, stub included: build, dump and build again must change nothing.
  EXPECT_EQ(toHex(dir.read("again.exe")), toHex(out));
}

// The Russian product: its windows-1251 texts come back readable from a dump in that code
// page (in the default windows-1252 they would read as Latin letters), and either dump
// builds the same bytes again. A byte that windows-1251 leaves undefined comes out as hex.
TEST(Cli, DumpInWindows1251RoundTripsTheRussianProduct) {
  TempDir dir;
  dir.write("stub.exe", makeStub());
  const std::string manifest = std::string(FIXTURES_DIR) + "/lumora-notes-ru.json";
  CliResult r = runCli(dir, {"build", manifest, dir.file("stub.exe"), dir.file("out.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Kept in memory as the reference for both passes of the loop, each of which writes again.exe
  // anew.
  const Bytes built = dir.read("out.exe");

  struct Row {
    const char* codepage;
    const char* title;  // MSG_TITLE as the dump writes it
  };
  // Both titles are the same bytes read through different tables: the first letter is byte d3,
  // which is У in windows-1251 and Ó in windows-1252.
  const Row rows[] = {
      {"windows-1251", "\"MSG_TITLE\": \"Удаление программы «Заметки Lumora»\""},
      {"windows-1252", "\"MSG_TITLE\": \"Óäàëåíèå ïðîãðàììû «Çàìåòêè Lumora»\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codepage);
    r = runCli(dir, {"dump", dir.file("out.exe"), "--json", "--codepage", row.codepage});
    ASSERT_EQ(r.code, 0) << r.err;
    // The dump has to name its code page, because the second build reads nothing else that tells
    // how the letters become bytes.
    EXPECT_NE(r.out.find(std::string("\"codepage\": \"") + row.codepage + "\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(row.title), std::string::npos) << r.out;
    dir.write("dump.json", r.out);
    r = runCli(dir, {"build", dir.file("dump.json"), dir.file("stub.exe"), dir.file("again.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Even the unreadable windows-1252 form must give the original bytes, since characters and
    // bytes are mapped back through the same table.
    EXPECT_EQ(toHex(dir.read("again.exe")), toHex(built));
  }

  Bytes program;
  std::string error;
  ASSERT_TRUE(
      pack(makeStub(), StreamBuilder().extraPaths({"\xc4\x98"}).end().bytes(), &program, &error))
      << error;
  const std::string json = dumpJson(decodeProgram(program), DumpCodepage::Windows1251);
  EXPECT_NE(json.find("\"hex\": \"c4 98\""), std::string::npos) << json;

  r = runCli(dir, {"dump", dir.file("out.exe"), "--json", "--codepage", "koi8-r"});
  // An unsupported code page is a mistake in the command line and exits with 2; data that cannot
  // be used exits with 1.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--codepage needs windows-1252 or windows-1251"), std::string::npos)
      << r.err;
}

TEST(Cli, DumpOfDataTheUninstallerRefusesStillRoundTrips) {
  TempDir dir;
  const Bytes stub = makeStub();
  // The files record claims one entry but ends right after its count, and no RT_END follows.
  const Bytes stream = StreamBuilder().messages({"t"}).raw(RT_FILES, {1, 0, 0, 0}).bytes();
  Bytes program;
  std::string error;
  ASSERT_TRUE(pack(stub, stream, &program, &error)) << error;
  dir.write("stub.exe", stub);
  dir.write("bad.exe", program);

  CliResult r = runCli(dir, {"dump", dir.file("bad.exe"), "--json"});
  // The exit code reports the refused data, but the JSON is still written to standard output, and
  // the rebuild below relies on that.
  EXPECT_EQ(r.code, 1);
  // Counting newlines makes sure that the failure is reported in a single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("entry count 1 cannot fit in the record"), std::string::npos) << r.err;
  dir.write("bad.json", r.out);
  r = runCli(dir, {"build", dir.file("bad.json"), dir.file("stub.exe"), dir.file("again.exe")});
  // Building succeeds with a warning: the manifest is well formed, and only the stream it
  // describes is unreadable to the uninstaller.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: "), std::string::npos);  // the builder says it is unreadable
  EXPECT_EQ(toHex(dir.read("again.exe")), toHex(program));
}

TEST(Cli, StampWritesTheFileSizeOnlyWhenTheMarkerIsUnique) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
    // Only compared in the rows that fail; for a successful stamp it is left empty and ignored.
    const char* err;  // expected part of stderr
  };
  // The marker is followed by 2 bytes where the field needs 4, so writing it would run past the
  // end of the file.
  Bytes atEnd = cat({str("MZ"), Bytes(10, 0), kMarker, Bytes{1, 2}});
  const Case cases[] = {
      {"one marker", makeStub(0), 0, ""},
      {"stale value", makeStub(12345), 0, ""},
      {"no marker", cat({str("MZ"), Bytes(100, 0)}), 1, "locator marker \"wwgT)H\" not found"},
      {"two markers", makeStub(0, 2), 1, "occurs 2 times; it must occur exactly once"},
      {"marker without room for the field", atEnd, 1, "has no room for the 4-byte data offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no file or output is left over from the row before.
    TempDir dir;
    const std::string path = dir.write("stub.exe", c.file);
    const CliResult r = runCli(dir, {"stamp", path});
    EXPECT_EQ(r.code, c.code) << r.err;
    // stamp changes the file in place, so the file is read again to see its effect.
    const Bytes after = dir.read("stub.exe");
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      // A refused file must keep its exact contents, with no partial write.
      EXPECT_EQ(after, c.file);  // untouched
      continue;
    }
    ASSERT_EQ(after.size(), c.file.size());
    // For the one-marker stub the field at 70 must hold 114, whether it held 0 or 12345 before.
    EXPECT_EQ(le32At(after, kStubFieldAt), c.file.size());
    // Builds the wanted file by changing just the 4 field bytes of the input, so a stray write
    // elsewhere would show.
    Bytes expected = c.file;
    const Bytes size = u32(static_cast<uint32_t>(c.file.size()));
    std::copy(size.begin(), size.end(), expected.begin() + kStubFieldAt);
    EXPECT_EQ(after, expected);  // nothing else changed
  }
}

TEST(Pack, SetsTheLocatorToTheStubSizeAndLeavesACorrectOneAlone) {
  // An empty files record and RT_END, 12 + 8 = 20 bytes: the shortest mix of a record and a proper
  // end.
  const Bytes stream = StreamBuilder().files({}).end().bytes();
  const struct {
    const char* name;
    Bytes stub;
  } cases[] = {
      {"already the stub's size", makeStub()},
      {"zero", makeStub(0)},
      {"stale", makeStub(777)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    std::string error;
    ASSERT_TRUE(pack(c.stub, stream, &out, &error)) << error;
    // Assembled by hand rather than taken from pack: the stub, its size in the locator field, then
    // the stream. In the first row the copy below changes nothing, which is the case where pack
    // must leave the field alone.
    Bytes expected = c.stub;
    const Bytes size = u32(static_cast<uint32_t>(c.stub.size()));
    std::copy(size.begin(), size.end(), expected.begin() + kStubFieldAt);
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_EQ(toHex(out), toHex(expected));
    // Decoding finds the data only through the locator, so this also proves that the stored size
    // points at the first stream byte.
    EXPECT_TRUE(decodeProgram(out).complete);
  }
  Bytes out;
  std::string error;
  // With two markers it is not clear which field the uninstaller reads, so pack must refuse and
  // say how many it found.
  EXPECT_FALSE(pack(makeStub(kSelf, 2), stream, &out, &error));
  EXPECT_NE(error.find("occurs 2 times"), std::string::npos) << error;
}

// A stream without a program around it (as an installer may keep it) dumps from an offset.
TEST(Cli, DumpsABareStreamFromAnOffset) {
  TempDir dir;
  // Five filler bytes stand in front, and there is neither a stub nor a marker, so only --offset
  // can tell where the data begins. The stream is 22 + 8 bytes, which makes the file 35 bytes
  // long.
  const Bytes stream =
      cat({Bytes(5, 0xcc), StreamBuilder().files({{"C:\\A", "b", 0}}).end().bytes()});
  dir.write("data.bin", stream);
  // The offset is accepted in decimal and in hex, and both spellings must lead to the same record.
  for (const char* offset : {"5", "0x5"}) {
    SCOPED_TRACE(offset);
    const CliResult r = runCli(dir, {"dump", dir.file("data.bin"), "--offset", offset});
    EXPECT_EQ(r.code, 0) << r.err;
    // Printed offsets count from the start of the file, not from the start of the stream.
    EXPECT_NE(r.out.find("offset 5: RT_FILES"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("end of data at offset " + std::to_string(stream.size())),
              std::string::npos)
        << r.out;
  }
}

TEST(Cli, ReportsErrorsWithTheRightExitCode) {
  TempDir dir;
  dir.write("stub.exe", makeStub());
  dir.write("bad.json",
            one(R"({"type": "files", "entries": [{"directory": "A", "flags": ["FE_SHRED"]}]})"));
  // Fifty zero bytes hold no marker, so a build has to fail on the stub although the manifest is
  // good.
  dir.write("nomarker.exe", Bytes(50, 0));
  const std::string ok = std::string(FIXTURES_DIR) + "/sample-product.json";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 2 stands for a wrong command line, 1 for input that cannot be used.
    int code;
    std::string err;  // expected part of the one stderr line (usage errors print the usage too)
  };
  // The builds that fail with code 1 fail at different points, on reading, on the manifest and on
  // the stub, and each message must name the file concerned. The last row dumps a stub whose
  // locator gives its own size, 114, so decoding starts at the end of the file and stops there.
  const Case cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"pack"}, 2, "unknown command \"pack\""},
      {"build with too few arguments", {"build", ok, dir.file("stub.exe")}, 2, "build takes"},
      {"dump with an unknown option",
       {"dump", dir.file("stub.exe"), "--xml"},
       2,
       "unknown option --xml"},
      {"dump with an offset that is not a number",
       {"dump", dir.file("stub.exe"), "--offset", "12x"},
       2,
       "--offset needs a number"},
      {"bad manifest",
       {"build", dir.file("bad.json"), dir.file("stub.exe"), dir.file("o.exe")},
       1,
       dir.file("bad.json") + ": records[0].entries[0].flags: unknown flag \"FE_SHRED\""},
      {"stub without a marker",
       {"build", ok, dir.file("nomarker.exe"), dir.file("o.exe")},
       1,
       "nomarker.exe: locator marker \"wwgT)H\" not found"},
      {"missing manifest",
       {"build", dir.file("none.json"), dir.file("stub.exe"), dir.file("o.exe")},
       1,
       "none.json: cannot open"},
      {"dump of a stub without data",
       {"dump", dir.file("stub.exe")},
       1,
       "stops at offset " + std::to_string(makeStub().size()) +
           ": the file ends before an RT_END record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = runCli(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Usage errors are left out of this count, as they print the usage text after their message.
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // Checked after the loop, so it covers each failing build above: none may leave an output file
  // behind.
  EXPECT_FALSE(fs::exists(dir.file("o.exe")));
}

}  // namespace
