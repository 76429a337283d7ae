// The command line as a real process: build, dump and stamp, and their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/le_bytes.h"
#include "pack_harness.h"
#include "uninstpack.h"

namespace fs = std::filesystem;
using namespace le_bytes;
using namespace uninstpack;
using namespace uninstpack_test;

namespace {

// Each step builds on the one before. The built file is compared byte for byte with the stub plus
// the library's own stream, then decoded, then dumped as text, and last dumped as JSON and built
// again. A failed run ends the test through ASSERT, because the later steps read the file it
// should have written.
TEST(Cli, BuildAndDumpRoundTripTheSampleProduct) {
  TempDir dir;
  const Bytes stub = makeStub();
  dir.write("stub.exe", stub);
  const std::string manifest = std::string(FIXTURES_DIR) + "/sample-product.json";

  CliResult r = runCli(dir, {"build", manifest, dir.file("stub.exe"), dir.file("out.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the sample draws no warning
  const Bytes out = dir.read("out.exe");
  // Must hold before the next two checks: the three-iterator std::equal reads stub.size() bytes of
  // out, and the copy after it starts at that same position.
  ASSERT_GT(out.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), out.begin()));
  // Nothing stands between stub and data or after the data, so the bytes from stub.size() to the
  // end are the whole stream.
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
  // Flattens the records into one list per kind. Files, registry entries and shortcuts add up in
  // stream order, while a later record with messages or settings replaces the earlier one.
  for (const auto& rec : d.records) {
    if (!rec.messages.empty()) messages = rec.messages;
    files.insert(files.end(), rec.files.begin(), rec.files.end());
    registry.insert(registry.end(), rec.registry.begin(), rec.registry.end());
    shortcuts.insert(shortcuts.end(), rec.shortcuts.begin(), rec.shortcuts.end());
    if (rec.settings) settings = rec.settings;
  }
  // Every text the uninstaller shows without a default of its own.
  ASSERT_EQ(messages.size(), static_cast<size_t>(MSG_FILES_IN_USE + 1));
  // The bound is inclusive because MSG_FILES_IN_USE is the last index; the size check above keeps
  // messages[i] in range.
  for (int i = 0; i <= MSG_FILES_IN_USE; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(messages[i].empty());
    size_t placeholders = 0;
    // Stepping on by 2 skips the "%s" just counted: in "%s%s" the finds land at 0 and 2, which
    // gives 2.
    for (size_t at = messages[i].find("%s"); at != std::string::npos;
         at = messages[i].find("%s", at + 2))
      ++placeholders;
    // These four texts must hold exactly one "%s" and all others none. A new message that takes an
    // argument has to be added here, or its placeholder fails the check.
    const bool formatted = i == MSG_OUT_OF_MEMORY || i == MSG_DATA_UNREADABLE ||
                           i == MSG_READ_ONLY_QUESTION || i == MSG_SHARED_FILE_QUESTION;
    EXPECT_EQ(placeholders, formatted ? 1u : 0u);
  }
  EXPECT_EQ(messages[MSG_TITLE], "Sample Editor Uninstall");
  // Gives the flags of the first entry with that name, or -1 if there is none, so a missing file
  // fails the comparison instead of passing as an entry without flags.
  auto fileFlags = [&files](const std::string& name) {
    for (const auto& f : files)
      if (f.name == name) return static_cast<int>(f.flags);
    return -1;
  };
  // Compares the whole flag value, so an additional flag on one of these files fails as well as a
  // missing one.
  EXPECT_EQ(fileFlags("lkrender.dll"), FE_SHARED);
  EXPECT_EQ(fileFlags("SampleMono.ttf"), FE_FONT);
  EXPECT_EQ(fileFlags("SampleEditor.exe"), FE_CHECK_IN_USE);
  // The first entry has a directory and an empty name, so this pair also pins which entry comes
  // first in the stream.
  EXPECT_EQ(files.front().directory, "C:\\Program Files\\Sample Editor");
  EXPECT_EQ(files.front().name, "");
  ASSERT_FALSE(registry.empty());
  EXPECT_EQ(registry.front().root, 0x80000002u);
  EXPECT_EQ(registry.front().path, "Software\\Larkspur Softworks\\Sample Editor");
  // Only the first registry entry has a fixed place; an entry under this second root may stand
  // anywhere in the list.
  EXPECT_TRUE(std::any_of(registry.begin(), registry.end(),
                          [](const RegistryRec& e) { return e.root == 0x80000001u; }));
  ASSERT_FALSE(shortcuts.empty());
  EXPECT_EQ(shortcuts.front().fileName, "Sample Editor.lnk");
  // Comparing whole vectors allows exactly one extra path, and its #InstallDir# must still be in
  // the data unexpanded.
  EXPECT_EQ(d.extraPaths, std::vector<std::string>{"#InstallDir#\\logs\\*.*"});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->flags, static_cast<uint32_t>(ST_WAIT_FOR_COMMAND));
  EXPECT_EQ(settings->command, "\"#InstallDir#\\SampleEditor.exe\" /remove-file-associations");
  EXPECT_EQ(settings->page, "https://www.example.com/sample-editor/uninstalled");

  r = runCli(dir, {"dump", dir.file("out.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("name \"lkrender.dll\", flags FE_SHARED\n"), std::string::npos) << r.out;
  // The data runs to the last byte of the file, so the end offset the dump prints equals the file
  // size.
  EXPECT_NE(r.out.find("end of data at offset " + std::to_string(out.size()) + "\n"),
            std::string::npos)
      << r.out;

  // The JSON dump goes to stdout and is itself a manifest: fed to build with the same stub, it
  // must give the same file.
  r = runCli(dir, {"dump", dir.file("out.exe"), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  dir.write("dumped.json", r.out);
  r = runCli(dir, {"build", dir.file("dumped.json"), dir.file("stub.exe"), dir.file("again.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Compared as hex, so a mismatch prints as readable text.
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
  const Bytes built = dir.read("out.exe");

  struct Row {
    const char* codepage;
    const char* title;  // MSG_TITLE as the dump writes it
  };
  // Both rows show the same stored bytes. Byte 0xD3, for example, is "У" in windows-1251 and "Ó"
  // in windows-1252, while the quotation marks « and » have the same codes in both.
  const Row rows[] = {
      {"windows-1251", "\"MSG_TITLE\": \"Удаление программы «Заметки Lumora»\""},
      {"windows-1252", "\"MSG_TITLE\": \"Óäàëåíèå ïðîãðàììû «Çàìåòêè Lumora»\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codepage);
    r = runCli(dir, {"dump", dir.file("out.exe"), "--json", "--codepage", row.codepage});
    ASSERT_EQ(r.code, 0) << r.err;
    // The dump has to name its code page, because the build below gets no such option and must
    // still turn the text back into the original bytes.
    EXPECT_NE(r.out.find(std::string("\"codepage\": \"") + row.codepage + "\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(row.title), std::string::npos) << r.out;
    dir.write("dump.json", r.out);
    r = runCli(dir, {"build", dir.file("dump.json"), dir.file("stub.exe"), dir.file("again.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(toHex(dir.read("again.exe")), toHex(built));
  }

  Bytes program;
  std::string error;
  // 0xC4 is a letter in windows-1251 but 0x98 is undefined there. The text is expected as "c4 98",
  // so one undefined byte turns the whole text into hex, not just itself.
  ASSERT_TRUE(
      pack(makeStub(), StreamBuilder().extraPaths({"\xc4\x98"}).end().bytes(), &program, &error))
      << error;
  const std::string json = dumpJson(decodeProgram(program), DumpCodepage::Windows1251);
  EXPECT_NE(json.find("\"hex\": \"c4 98\""), std::string::npos) << json;

  // An unsupported code page is a usage error and exits with 2, unlike unreadable data, which
  // exits with 1.
  r = runCli(dir, {"dump", dir.file("out.exe"), "--json", "--codepage", "koi8-r"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--codepage needs windows-1252 or windows-1251"), std::string::npos)
      << r.err;
}

TEST(Cli, DumpOfDataTheUninstallerRefusesStillRoundTrips) {
  TempDir dir;
  const Bytes stub = makeStub();
  // The RT_FILES record holds only its little-endian count, 1, and no bytes for the entry it
  // announces. There is no end record either.
  const Bytes stream = StreamBuilder().messages({"t"}).raw(RT_FILES, {1, 0, 0, 0}).bytes();
  Bytes program;
  std::string error;
  ASSERT_TRUE(pack(stub, stream, &program, &error)) << error;
  dir.write("stub.exe", stub);
  dir.write("bad.exe", program);

  // Exit code 1 reports the bad data, yet stdout still carries a full JSON dump, which the rebuild
  // below depends on.
  CliResult r = runCli(dir, {"dump", dir.file("bad.exe"), "--json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("entry count 1 cannot fit in the record"), std::string::npos) << r.err;
  dir.write("bad.json", r.out);
  // Unreadable data draws a warning but does not stop build, so the damaged record comes back byte
  // for byte.
  r = runCli(dir, {"build", dir.file("bad.json"), dir.file("stub.exe"), dir.file("again.exe")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: "), std::string::npos);  // the builder says it is unreadable
  EXPECT_EQ(toHex(dir.read("again.exe")), toHex(program));
}

TEST(Cli, StampWritesTheFileSizeOnlyWhenTheMarkerIsUnique) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
    const char* err;  // expected part of stderr
  };
  // Only two bytes follow the marker where the field needs four. The marker is unique here, so
  // this reaches the check for room and not the one for the count.
  Bytes atEnd = joined({bytesOf("MZ"), Bytes(10, 0), kMarker, Bytes{1, 2}});
  const Case cases[] = {
      {"one marker", makeStub(0), 0, ""},
      {"stale value", makeStub(12345), 0, ""},
      {"no marker", joined({bytesOf("MZ"), Bytes(100, 0)}), 1,
       "locator marker \"wwgT)H\" not found"},
      {"two markers", makeStub(0, 2), 1, "occurs 2 times; it must occur exactly once"},
      {"marker without room for the field", atEnd, 1, "has no room for the 4-byte data offset"},
  };
  // Each case gets a directory of its own, since stamp changes the file in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("stub.exe", c.file);
    const CliResult r = runCli(dir, {"stamp", path});
    EXPECT_EQ(r.code, c.code) << r.err;
    const Bytes after = dir.read("stub.exe");
    // A refusal must name the cause and the file's path, and must leave the file as it was.
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      EXPECT_EQ(after, c.file);  // untouched
      continue;
    }
    // Stamp overwrites the field and never lengthens the file; equal sizes also keep the read
    // below within the file.
    ASSERT_EQ(after.size(), c.file.size());
    EXPECT_EQ(readLe(after, kStubFieldAt, 4), c.file.size());
    // Patches the four size bytes, low byte first, into a copy of the input: a size of 0x1234
    // would become 34 12 00 00.
    Bytes expected = c.file;
    const Bytes size = u32le(static_cast<uint32_t>(c.file.size()));
    std::copy(size.begin(), size.end(), expected.begin() + kStubFieldAt);
    EXPECT_EQ(after, expected);  // nothing else changed
  }
}

// A stub that is signed, or that already carries data, is no stub to pack: the result's
// signature would fail, or its data would sit behind data of another product. build
// says why and writes nothing; an unsigned stub of either PE kind packs.
TEST(Cli, BuildRefusesASignedStubAndAPackedUninstaller) {
  TempDir dir;
  const std::string text = one(R"({"type": "files", "entries": []})");
  const std::string manifest = dir.write("m.json", text);
  Bytes packed;
  std::string error;
  ASSERT_TRUE(pack(makePeStub(false), streamOf(text), &packed, &error)) << error;
  struct Row {
    const char* note;
    Bytes stub;
    const char* cause;  // in the message; empty when the stub packs
  };
  // The last row is both signed and packed and expects the message about signing, so that check
  // has to come before the one for existing data.
  const Row rows[] = {
      {"PE32 stub", makePeStub(false), ""},
      {"PE32+ stub", makePeStub(true), ""},
      {"signed PE32 stub", signedCopy(makePeStub(false)), "the stub is signed: it carries a "
                                                          "certificate table (24 bytes at offset "},
      {"signed PE32+ stub", signedCopy(makePeStub(true)), "the stub is signed"},
      {"packed uninstaller", packed,
       "the stub already carries uninstall data: its locator points at offset "},
      {"packed and signed uninstaller", signedCopy(packed), "the stub is signed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    dir.write("stub.exe", row.stub);
    // All rows share one directory. Without this, the output of a row that packs would still be
    // there when a later row checks that nothing was written.
    std::filesystem::remove(dir.file("out.exe"));
    const CliResult r = runCli(dir, {"build", manifest, dir.file("stub.exe"), dir.file("out.exe")});
    // An empty cause marks a stub that must pack.
    if (!*row.cause) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(std::filesystem::exists(dir.file("out.exe")));
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(std::string(row.cause)), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.exe")));
  }
}

// dump says whether the program is signed, and whether its certificate table follows the
// data (signed after packing, as it must be) or stands before it (data added after).
TEST(Cli, DumpSaysWhetherTheProgramIsSignedAndWhereItsTableStands) {
  TempDir dir;
  const Bytes stream = StreamBuilder().files({{"C:\\A", "b", 0}}).end().bytes();
  Bytes packed;
  std::string error;
  ASSERT_TRUE(pack(makePeStub(true), stream, &packed, &error)) << error;
  // What a writer that does not check makes of a signed stub: the table, then the data.
  const Bytes signedFirst = signedCopy(makePeStub(true));
  struct Row {
    const char* note;
    Bytes program;
    std::string line;
  };
  const Bytes afterPacking = signedCopy(packed);
  // Puts the stream behind the signed stub by hand and points the locator at signedFirst.size(),
  // where the stream begins. The check inside is an EXPECT because ASSERT needs a function
  // returning void, and this lambda returns Bytes.
  const Bytes tableFirst = [&] {
    Bytes program = joined({signedFirst, stream});
    size_t marker = 0;
    std::string ignored;
    EXPECT_TRUE(findLocator(program, &marker, &ignored));
    writeLocatorField(program, marker, static_cast<uint32_t>(signedFirst.size()));
    return program;
  }();
  // The table is the last 24 bytes of a signed copy, so its offset is that copy's size less 24: a
  // copy of 1,024 bytes would have it at 1,000. In the last row it is counted from signedFirst,
  // before the stream was added.
  const Row rows[] = {
      {"unsigned", packed, "not signed: no certificate table\n"},
      {"signed after packing", afterPacking,
       "signed: certificate table of 24 bytes at offset " +
           std::to_string(afterPacking.size() - 24) +
           ", after the end of the data: the signature covers the data, and the uninstaller "
           "never reads the table\n"},
      {"signed before the data was added", tableFirst,
       "signed, but the certificate table (24 bytes at offset " +
           std::to_string(signedFirst.size() - 24) +
           ") does not follow the data, which ends at offset " + std::to_string(tableFirst.size()) +
           ": the data was added after signing, and the signature does not verify\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    dir.write("program.exe", row.program);
    const CliResult r = runCli(dir, {"dump", dir.file("program.exe")});
    // The state of the signature is information, not an error: all three programs exit with 0 and
    // still list their entries.
    EXPECT_EQ(r.code, 0) << r.err;
    // The leading newline ties the match to the start of a line, so the text cannot match in the
    // middle of another one.
    EXPECT_NE(r.out.find("\n" + row.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[0] directory \"C:\\A\", name \"b\""), std::string::npos) << r.out;
  }
}

// A stream without a program around it (as an installer may keep it) dumps from an offset.
TEST(Cli, DumpsABareStreamFromAnOffset) {
  TempDir dir;
  // Five filler bytes put the first record at offset 5.
  const Bytes stream =
      joined({Bytes(5, 0xcc), StreamBuilder().files({{"C:\\A", "b", 0}}).end().bytes()});
  dir.write("data.bin", stream);
  // The offset may be decimal or hexadecimal. Both spellings must report "offset 5", and the end
  // offset counts from the start of the file, filler included.
  for (const char* offset : {"5", "0x5"}) {
    SCOPED_TRACE(offset);
    const CliResult r = runCli(dir, {"dump", dir.file("data.bin"), "--offset", offset});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("offset 5: RT_FILES"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("end of data at offset " + std::to_string(stream.size())),
              std::string::npos)
        << r.out;
  }
}

// The synopsis of docs/FORMAT.md section 7 is the one the program prints, line for line.
TEST(Cli, UsageAgreesWithTheFormatDocument) {
  const std::string doc = slurp(std::string(FIXTURES_DIR) + "/../../docs/FORMAT.md");
  const size_t section = doc.find("## 7. `uninstpack`");
  ASSERT_NE(section, std::string::npos);
  // The 4 skips the opening fence, three backticks and a newline, so from is the start of the
  // first synopsis line.
  const size_t from = doc.find("```\n", section) + 4;
  const size_t to = doc.find("```", from);
  std::vector<std::string> synopsis;
  for (size_t at = from; at < to; at = doc.find('\n', at) + 1)
    synopsis.push_back(doc.substr(at, doc.find('\n', at) - at));
  // Shows that the right block was found, and has to change together with the number of synopsis
  // lines.
  ASSERT_EQ(synopsis.size(), 5u) << doc.substr(from, to - from);

  TempDir dir;
  const CliResult r = runCli(dir, {"--help"});
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> usage;
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // rfind at position 0 is a prefix test. Only the indented command lines count, and substr(2)
    // drops their indent so that they compare equal to the document's lines.
    if (line.rfind("  uninstpack ", 0) == 0) usage.push_back(line.substr(2));
  }
  EXPECT_EQ(usage, synopsis) << r.out;
}

// Pins the two failure codes: 2 for a command line that cannot be understood, 1 for a valid
// command whose input fails.
TEST(Cli, ReportsErrorsWithTheRightExitCode) {
  TempDir dir;
  dir.write("stub.exe", makeStub());
  dir.write("bad.json",
            one(R"({"type": "files", "entries": [{"directory": "A", "flags": ["FE_SHRED"]}]})"));
  dir.write("nomarker.exe", Bytes(50, 0));
  const size_t deep = 200000;  // far past the limit: before it, such a nest overflowed the stack
  // The brackets balance, so the JSON is well formed and only its depth can be refused.
  dir.write("deep.json", one(R"({"type": "messages", "texts": {"MSG_TITLE": )" +
                             std::string(deep, '[') + "\"t\"" + std::string(deep, ']') + "}}"));
  const std::string ok = std::string(FIXTURES_DIR) + "/sample-product.json";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;  // expected part of the one stderr line (usage errors print the usage too)
  };
  // Manifest errors are expected with the file and the path to the faulty value, such as
  // records[0].entries[0].flags. For the stub without data, the stop offset is the stub's own
  // size.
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
      {"text nested 200,000 lists deep",
       {"build", dir.file("deep.json"), dir.file("stub.exe"), dir.file("o.exe")},
       1,
       dir.file("deep.json") + ": records[0].texts.MSG_TITLE: lists nested more than 100 deep"},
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
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // Checked once after the loop, since the failing builds that name an output all name this one. A
  // row that builds successfully would need another file name.
  EXPECT_FALSE(fs::exists(dir.file("o.exe")));
}

}  // namespace
