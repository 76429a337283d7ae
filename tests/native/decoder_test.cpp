// The decoder: where and why it stops as the uninstaller's loader does, and what it
// reads and notes on the way.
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

// Runs hand-built record streams through the decoder and checks where it stops, what it reads and
// what it notes. The first test packs its streams behind a stub and decodes the whole program; the
// others hand the stream and a data offset straight to decodeStream. A problem that ends decoding
// shows in complete, error and errorOffset, while odd data that the loader tolerates leaves
// decoding complete and shows as notes on the records. The tests of settings, notes and extra
// paths therefore assert complete before they look at results. Each test builds its own data, so
// no state passes between them.
struct StopCase {
  const char* name;
  Bytes stream;
  // Signed so that -1 can mark a stream that decodes to its end. The test adds the stub's size
  // before comparing, because the decoder reports offsets from the start of the program.
  int64_t stopAt;      // offset from the start of the data where decoding stops; -1: complete
  // Matched as a substring, so two rows can share one stream and each pin a different part of the
  // same message. Rows with stopAt -1 leave it empty, and the test does not look at it.
  const char* reason;  // expected part of the reason
};

// The expected offsets follow from the layout: a record header takes 8 bytes, and an entry count
// in files, shortcuts and registry records takes 4. A fault in the header, a body longer than the
// file, or a refused record is reported at the record's start; a bad count or text at the field
// itself. The order of checks is pinned too: a body running past the file is reported before
// refusal and before any field inside it. Refusal needs bit 0 of the flags on a settings or
// extra-paths record with a non-empty body, so 0x03 refuses settings and 0xFE does not.
std::vector<StopCase> stopCases() {
  // With its true length of 9 the record fits the file but its directory does not fit the record,
  // so decoding stops at 14: 8 for the header, 4 for the count, 2 for the text's length. The
  // RT_END record behind it supplies enough bytes for the missing 2, so this row fails if the
  // decoder checks against the file's end instead of the record's. Declared as 40 bytes, the same
  // body stops at 0.
  const Bytes fileBody =
      joined({u32le(1), u16le(5), bytesOf("abc")});  // directory of 5 bytes, 3 present
  // The limit rows come in pairs on either side of the edge. Directory and name may take 518 bytes
  // together: 300 + 218 passes, 300 + 219 stops at the name's length field, 8 + 4 + 2 + 300 = 314.
  // A directory of 519 still gets past its own check and fails only at the name, at 533, while one
  // of 520 fails at once, at 12. Shortcut texts share 777 bytes (400 + 300 + 77), and a registry
  // path may take 519.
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
       StreamBuilder()
           .raw(RT_FILES, joined({u32le(1000), u16le(0), u16le(0), Bytes{0}}))
           .end()
           .bytes(),
       8, "entry count 1000 cannot fit in the record"},
      {"string count that cannot fit",
       StreamBuilder().raw(RT_MESSAGES, joined({u16le(1), u16le(100), u16le(0)})).end().bytes(), 10,
       "string count 100 cannot fit"},
      {"message past its record",
       StreamBuilder()
           .raw(RT_MESSAGES, joined({u16le(1), u16le(1), u16le(10), bytesOf("abc")}))
           .end()
           .bytes(),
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
           .raw(RT_MESSAGES, joined({encodeMessages({"a"}, 2), u16le(1), u16le(0xFFFF)}))
           .end()
           .bytes(),
       -1, ""},
  };
}

// Each stream is appended to the same stub and decoded from the finished program, so the data
// offset is found the way it is in a real file. The text dump is checked along with the decoder's
// own fields, since its last line has to report the same outcome.
TEST(Decoder, StopsWhereTheLoaderStops) {
  const Bytes stub = makeStub();
  for (const auto& c : stopCases()) {
    SCOPED_TRACE(c.name);
    Bytes program;
    std::string error;
    // Packing has to accept malformed streams as they are, or the decoder would not get to see
    // them. A failure here ends the whole test, including the rows still to come.
    ASSERT_TRUE(pack(stub, c.stream, &program, &error)) << error;
    const Decoded d = decodeProgram(program);
    const std::string text = dumpText(d);
    // The search starts at size() - 2 to step over the newline that ends the dump. For "a\nb\n" it
    // finds the newline at index 1 and yields "b\n". If the dump has a single line, rfind returns
    // npos, and npos + 1 wraps to 0, which takes the whole text.
    const std::string lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    if (c.stopAt < 0) {
      EXPECT_TRUE(d.complete) << d.error;
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // The offset after the prefix is left unchecked.
      EXPECT_EQ(lastLine.rfind("end of data at offset ", 0), 0u) << text;
      continue;
    }
    EXPECT_FALSE(d.complete);
    // The stream begins right behind the stub, so the row without RT_END, for example, must stop
    // at the stub's size + 12.
    EXPECT_EQ(d.errorOffset, stub.size() + static_cast<uint64_t>(c.stopAt)) << d.error;
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    // Compared in full, newline included: the dump must repeat the decoder's error and offset word
    // for word, not a shortened form.
    EXPECT_EQ(lastLine, "stops at offset " + std::to_string(d.errorOffset) + ": " + d.error + "\n");
  }
}

// The stream is a lone RT_END record of 8 bytes, so the offsets tried are 8, 18 and 2^31. Offset 8
// is exactly the end of the file and counts as data with no records, while 18 lies beyond it and
// gets a different reason. From 2^31 on, the offset is rejected under a reason of its own,
// although it also lies beyond the file.
TEST(Decoder, StopsAtADataOffsetOutsideTheFile) {
  const Bytes stream = StreamBuilder().end().bytes();
  const struct {
    uint32_t dataOffset;
    const char* reason;
  } cases[] = {
      {static_cast<uint32_t>(stream.size()), "the file ends before an RT_END record"},
      {static_cast<uint32_t>(stream.size()) + 10, "lies beyond the end of the file"},
      {0x80000000u, "the data offset is at or beyond 2^31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataOffset);
    const Decoded d = decodeStream(stream, c.dataOffset);
    EXPECT_FALSE(d.complete);
    // Nothing is decoded in these cases, so the offset reported is the data offset itself, even
    // where it lies outside the file.
    EXPECT_EQ(d.errorOffset, c.dataOffset);
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
  }
}

// A malformed settings block does not stop decoding: the faulty part reads as zero or empty and a
// note says why. The block starts with three 32-bit values, the flags, commandOffset and
// pageOffset, so texts start at offset 12 at the earliest.
TEST(Decoder, ReadsSettingsAsTheLoaderDoes) {
  struct Case {
    const char* name;
    Bytes block;
    uint32_t flags;
    std::string command, page;
    const char* note;  // expected part of a note, or "" for none
  };
  // A block of fewer than 12 bytes loses its flags as well: 8 bytes holding flags 3 still read as
  // 0. With a full header only the bad text is lost, so flags 2 survive a commandOffset of 99 in a
  // 14-byte block. In the last row the page sits at 12 and the command at 14, which shows that the
  // texts are found by their offsets and not by their order.
  const Case cases[] = {
      {"written by the encoder", encodeSettings({1, "run.exe", "http://x"}), 1, "run.exe",
       "http://x", ""},
      {"short block reads as all zeros", joined({u32le(3), u32le(12)}), 0, "", "",
       "shorter than 12: it reads as all zeros"},
      {"block shorter than its flags", Bytes{1, 0, 0}, 0, "", "", "it reads as all zeros"},
      {"offset past the block", joined({u32le(2), u32le(99), u32le(0), bytesOf("c"), Bytes{0}}), 2,
       "", "", "commandOffset 99 does not point at a NUL-terminated text"},
      {"text without its NUL", joined({u32le(0), u32le(12), u32le(0), bytesOf("cmd")}), 0, "", "",
       "commandOffset 12 does not point"},
      {"page before command",
       joined({u32le(0), u32le(14), u32le(12), bytesOf("p"), Bytes{0}, bytesOf("c"), Bytes{0}}), 0,
       "c", "p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = StreamBuilder().raw(RT_SETTINGS, c.block).end().bytes();
    const Decoded d = decodeStream(stream, 0);
    ASSERT_TRUE(d.complete) << d.error;
    // The settings record is the first in the stream, ahead of RT_END. The two ASSERT checks
    // around this line guard the index and the optional, which must not be read after a failed
    // decode.
    const DecodedRecord& r = d.records[0];
    ASSERT_TRUE(r.settings.has_value());
    EXPECT_EQ(r.settings->flags, c.flags);
    EXPECT_EQ(r.settings->command, c.command);
    EXPECT_EQ(r.settings->page, c.page);
    std::string notes;
    for (const auto& n : r.notes) notes += n + "\n";
    // Tests the first character, so an empty string means that no note at all is allowed, not that
    // any note will do.
    if (*c.note)
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    else
      EXPECT_EQ(notes, "");
  }
}

// Folders the uninstaller never removes nor walks, named where the data asks it to: the
// build warns, as far as the text tells. Files in such folders, shortcut folders, and
// paths relative to the program's folder draw nothing.
// The notes of every record, one a line: they hold `note` when it is not empty, else none.
void expectNote(const Decoded& d, const char* note) {
  std::string notes;
  for (const auto& r : d.records)
    for (const auto& n : r.notes) notes += n + "\n";
  // An empty `note` demands silence, which guards against false warnings; a non-empty one may
  // match anywhere, and further notes beside it do not fail the check.
  if (*note)
    EXPECT_NE(notes.find(note), std::string::npos) << notes;
  else
    EXPECT_EQ(notes, "");
}

// Paths are compared after being reduced to a plain lower-case form, and the note shows that form.
// The "\\?\" prefix goes, "." and "x\.." fold away, and "\\localhost\C$" becomes "c:". The silent
// rows matter as much: a file inside a protected folder, a shortcut on the desktop or a product's
// subfolder must not draw a warning.
TEST(Decoder, NotesProtectedFoldersNamedForRemoval) {
  struct Case {
    const char* name;
    std::vector<FileRec> files;
    std::vector<ShortcutRec> shortcuts;
    std::vector<std::string> extraPaths;
    const char* note;  // expected part of the notes, or "" for none
  };
  // Indexes in the expected notes count from 0 within their list, so "#Nope#" behind a valid
  // "#InstallDir#" path is extra path 1.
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
      {"an extra path with a token that names no macro",
       {},
       {},
       {"#InstallDir#\\logs\\*.*", "#Nope#\\*.*"},
       "extra path 1: #Nope# names no macro: the uninstaller skips the entry"},
      {"a misspelt macro further in",
       {},
       {},
       {"#LocalAppData#\\Maker\\#Prodct#\\*.*"},
       "extra path 0: #Prodct# names no macro: the uninstaller skips the entry"},
      {"\"##\" before a relative path",
       {},
       {},
       {"##Data\\*.*"},
       "extra path 0: \"##\" stands before no full path: the uninstaller skips the entry"},
      {"\"##\" before a full path names a folder no macro names", {}, {}, {"##D:\\Data\\*.*"}, ""},
      {"a pattern with the platform's own wildcards",
       {},
       {},
       {"#InstallDir#\\logs\\*<"},
       "extra path 0: its pattern holds <, > or \", which the uninstaller does not match"},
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
    StreamBuilder b;
    // An empty list adds no record, so a row that sets only extra paths is decoded without files
    // or shortcuts records that could draw notes of their own.
    if (!c.files.empty()) b.files(c.files);
    if (!c.shortcuts.empty()) b.shortcuts(c.shortcuts);
    if (!c.extraPaths.empty()) b.extraPaths(c.extraPaths);
    const Decoded d = decodeStream(b.end().bytes(), 0);
    ASSERT_TRUE(d.complete) << d.error;
    expectNote(d, c.note);
  }
}

// Key entries the uninstaller skips, with the entry's index: a path with an empty part,
// and a key every program shares. Value entries in such keys, and product keys below
// them, draw nothing.
TEST(Decoder, NotesRegistryKeysTheUninstallerSkips) {
  struct Case {
    const char* name;
    std::vector<RegistryRec> entries;
    const char* note;  // expected part of the notes, or "" for none
  };
  // A doubled backslash with no other backslash after it splits a key from a value name, so
  // "Software\Maker\\" names a value with an empty name and draws nothing, while "Software\Maker\"
  // is a key with an empty last part. In "Software\\Maker\Product" a single backslash follows the
  // pair, so the path is read as a key with an empty part in the middle. An unknown root is shown
  // as its number, 0x80000050.
  const Case cases[] = {
      {"a trailing backslash",
       {{0x80000002u, "Software\\Maker\\Product"}, {0x80000001u, "Software\\Maker\\"}},
       "entry 1: the key path HKEY_CURRENT_USER\\Software\\Maker\\ has an empty part"},
      {"a doubled backslash before a single one",
       {{0x80000002u, "Software\\\\Maker\\Product"}},
       "entry 0: the key path HKEY_LOCAL_MACHINE\\Software\\\\Maker\\Product has an empty "
       "part (a backslash at its start or end, or two in a row before its last one): the "
       "uninstaller skips the entry"},
      {"a leading backslash", {{0x80000002u, "\\Software\\Maker"}}, "has an empty part"},
      {"Software",
       {{0x80000002u, "SOFTWARE"}},
       "entry 0: HKEY_LOCAL_MACHINE\\SOFTWARE is a key every program shares: the uninstaller "
       "skips the entry and never removes it"},
      {"the Uninstall key",
       {{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}},
       "CurrentVersion\\Uninstall is a key every program shares"},
      {"a class root", {{0x80000000u, "CLSID"}}, "HKEY_CLASSES_ROOT\\CLSID is a key every"},
      {"a user's hive", {{0x80000003u, "S-1-5-21-1-2-3-1001"}}, "is a key every program shares"},
      {"an unknown root", {{0x80000050u, "Software"}}, "0x80000050\\Software is a key every"},
      {"values of shared keys, and the root's",
       {{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Maker"},
        {0x80000000u, "CLSID\\\\"},
        {0x80000001u, "\\\\Maker"},
        {0x80000001u, "Software\\Maker\\\\"}},
       ""},
      {"product keys below shared ones",
       {{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Maker"},
        {0x80000000u, "CLSID\\{F00D0000-0000-0000-0000-000000000001}"},
        {0x80000001u, "Software\\Wow6432Node\\Maker"},
        {0x80000001u, ""}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decodeStream(StreamBuilder().registry(c.entries).end().bytes(), 0);
    ASSERT_TRUE(d.complete) << d.error;
    expectNote(d, c.note);
  }
}

// Several RT_EXTRA_PATHS records act as one list, in stream order, and each row gives the raw
// bodies and the list they must form. A text ends with a NUL, and an empty text ends a list.
TEST(Decoder, JoinsExtraPathListsAsTheLoaderDoes) {
  struct Case {
    const char* name;
    std::vector<Bytes> bodies;
    std::vector<std::string> joined;
  };
  // The explicit lengths keep the embedded NULs, which a std::string made from the bare literal
  // would drop. An empty first body, a lone NUL, does not hide the list after it, but a first body
  // "a" without its NULs does: "b" is lost. Within one body, "c" behind the empty text is lost
  // too.
  const Case cases[] = {
      {"two lists",
       {bytesOf(std::string("a\0\0", 3)), bytesOf(std::string("b\0\0", 3))},
       {"a", "b"}},
      {"empty list first", {Bytes{0}, bytesOf(std::string("b\0\0", 3))}, {"b"}},
      {"first list without its final NUL keeps later lists out",
       {bytesOf("a"), bytesOf(std::string("b\0\0", 3))},
       {"a"}},
      {"list ended early by an empty text", {bytesOf(std::string("a\0\0c\0\0", 6))}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder b;
    for (const auto& body : c.bodies) b.raw(RT_EXTRA_PATHS, body);
    const Decoded d = decodeStream(b.end().bytes(), 0);
    ASSERT_TRUE(d.complete) << d.error;
    EXPECT_EQ(d.extraPaths, c.joined);
  }
}

}  // namespace

// A pre-uninstall command that opens with a macro which names none is not started: the
// author hears of it when building.
TEST(Decoder, NotesACommandWithAnUnknownMacro) {
  struct Case {
    const char* command;
    const char* note;  // "": none
  };
  // A known macro at the start does not excuse an unknown one later in the program's path:
  // "#InstallDir#" is accepted and "#Tool#" is reported. "##" draws a note before the relative
  // path "bin\x.exe", but not before "msiexec.exe" or a full path.
  const Case cases[] = {
      {"\"#InstalDir#\\bin\\cleanup.exe\" /all",
       "commandOffset: #InstalDir# names no macro: the uninstaller starts nothing"},
      {"\"#InstallDir#\\bin\\#Tool#.exe\"",
       "commandOffset: #Tool# names no macro: the uninstaller starts nothing"},
      {"\"##bin\\x.exe\"",
       "commandOffset: \"##\" stands before no full path: the uninstaller starts nothing"},
      {"\"##msiexec.exe\" /x {12345678-1234-1234-1234-123456789012}", ""},
      {"\"##C:\\Tools\\x.exe\" /q", ""},
      {"\"#InstallDir#\\cleanup.exe\" /all", ""},
      {"cleanup.exe #NotAMacro#", ""},  // relative: the uninstaller expands nothing in it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Decoded d = decodeStream(StreamBuilder().settings({0, c.command, ""}).end().bytes(), 0);
    ASSERT_TRUE(d.complete) << d.error;
    std::string notes;
    for (const auto& r : d.records)
      for (const auto& n : r.notes) notes += n;
    // Unlike the other note checks this compares the whole text, and the notes are joined without
    // separators. A second note, or extra words in the expected one, would fail the row.
    EXPECT_EQ(c.note, notes);
  }
}
