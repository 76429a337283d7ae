// scan and check as an installer author runs them: an installed tree with blanks in its
// names and empty folders, registry exports in both encodings, and the ordinary mistakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// The folder the scanned tree stands for, given to --as. It is the plain path: check prints it
// like this, while the manifest's JSON doubles each backslash, so expectations on manifest text
// use an escaped spelling instead.
const char kAs[] = "C:\\Program Files\\Kestrel\\Kestrel Draw";

// The installed product: folders with blanks, an empty folder inside an empty one, files
// at every level.
std::string layTree(const TempDir& dir) {
  // The entry lists and counts further down rest on this tree: eight folders with the root and
  // five files make 13 file entries. A folder or file added here shifts them, and the entry
  // indexes too.
  const fs::path root = dir.file("Kestrel Draw");
  // create_directories makes the parents as well, so three paths give seven folders under the
  // root: Contrib, Graphics, Icons, Plugins, Custom, Empty Leaf and Help Files.
  for (const char* folder : {"Contrib/Graphics/Icons", "Plugins/Custom/Empty Leaf", "Help Files"})
    fs::create_directories(root / folder);
  // Contrib, Custom and Empty Leaf get no file of their own, so only a directory entry can name
  // them.
  for (const char* file :
       {"draw.exe", "Contrib/Graphics/Icons/app icon.png", "Contrib/Graphics/brushes.dat",
        "Help Files/read me.txt", "Plugins/std.dll"})
    dir.write("Kestrel Draw/" + std::string(file), std::string("x"));
  return root.string();
}

// A registry export as regedit writes it: a key of the product in the 32-bit view with a
// subkey, two values in the shared Run key (one with quotes in its name and its data
// continued on a second line, one with an accent) and the product's Uninstall key.
const char kExport[] =
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kestrel\\Draw]\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Kestrel\\\\Kestrel Draw\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kestrel\\Draw\\Recent]\r\n"
    "@=\"none\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
    "\"Kestrel \\\"Tray\\\"\"=hex(2):43,00,3a,00,5c,00,\\\r\n"
    "  6b,00,00,00\r\n"
    "\"Caf\xc3\xa9\"=dword:00000001\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel "
    "Draw]\r\n"
    "\"DisplayName\"=\"Kestrel Draw\"\r\n";

// Turns the export into UTF-16LE by reading its UTF-8 one character at a time. It handles one-byte
// and two-byte sequences only, so a character from U+0800 up in kExport would come out wrong.
Bytes utf16Export(const std::string& header) {
  const std::string text = header + "\r\n" + kExport;
  // The byte order mark of UTF-16LE.
  Bytes out = {0xFF, 0xFE};
  for (size_t i = 0; i < text.size();) {
    // Without the cast a byte such as 0xC3 would be negative where char is signed, and the test
    // against 0xC0 would miss it.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    if (c >= 0xC0) {  // the two-byte UTF-8 of this export's accent
      // For the accent, C3 A9: 0xC3 & 0x1F is 3, shifted to 0xC0, and 0xA9 & 0x3F is 0x29, which
      // together make U+00E9. The extra step of i passes over the second byte.
      cp = (c & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      ++i;
    }
    ++i;
    // Low byte first: U+00E9 is written as E9 00. One unit per character is enough, as a two-byte
    // sequence ends at U+07FF.
    out.push_back(static_cast<uint8_t>(cp & 0xFF));
    out.push_back(static_cast<uint8_t>(cp >> 8));
  }
  return out;
}

// The same text in one byte per character. Only the first accent is replaced, which is enough
// while kExport holds one; with none, find returns npos and replace throws std::out_of_range.
Bytes ansiExport(const std::string& header) {
  std::string text = header + "\r\n" + kExport;
  const size_t accent = text.find("\xc3\xa9");
  text.replace(accent, 2, "\xe9");  // windows-1252
  return bytesOf(text);
}

// The texts of the manifest's entries of one kind, in order.
std::vector<std::string> fieldsOf(const std::string& manifest, const std::string& type,
                                  const std::string& field) {
  // A text search and not a JSON parse: it depends on the spacing scan writes, a blank after
  // "type": and none before a field's value. Values come back still escaped, so one backslash of a
  // path is two characters here and four in a C++ literal.
  std::vector<std::string> out;
  // Only the first record of the type is read; with no such record the result is empty.
  const size_t record = manifest.find("{\"type\": \"" + type + "\"");
  if (record == std::string::npos) return out;
  // The end of the record's list of entries, which keeps the search from running into fields of
  // the same name in later records.
  const size_t end = manifest.find("]}", record);
  const std::string key = "\"" + field + "\":";
  for (size_t at = manifest.find(key, record); at != std::string::npos && at < end;
       at = manifest.find(key, at + 1)) {
    const size_t open = manifest.find('"', at + key.size());
    // A backslash is skipped together with the character after it, so the quotes in Kestrel
    // \"Tray\" do not end the value. The value has to be a closed JSON string for the loop to
    // stop.
    size_t close = open + 1;
    while (manifest[close] != '"') close += manifest[close] == '\\' ? 2 : 1;
    out.push_back(manifest.substr(open + 1, close - open - 1));
  }
  return out;
}

// A scanned product is built as it stands, and its dump builds the same bytes again; its
// folders come before their files, each before the folders in it; the keys of an export
// in either encoding become the same entries, the 32-bit view's keys without Wow6432Node
// for the 32-bit uninstaller (with a note) and with it for the 64-bit one.
TEST(Scan, ATreeAndItsRegistryExportBecomeAManifestThatBuildsAndRoundTrips) {
  TempDir dir;
  const std::string tree = layTree(dir);
  dir.write("stub.exe", makeStub());
  struct Row {
    const char* note;
    Bytes exported;
    const char* bits;
    // The first registry path expected, as it is spelt in the manifest's JSON text.
    const char* productKey;
  };
  // The same keys in two encodings for 32 bits, then for 64 bits, so that the product key's path
  // is the only expectation on the manifest that differs between rows.
  const Row rows[] = {
      {"UTF-16LE, version 5", utf16Export("Windows Registry Editor Version 5.00"), "32",
       "SOFTWARE\\\\Kestrel\\\\Draw"},
      {"ANSI, REGEDIT4", ansiExport("REGEDIT4"), "32", "SOFTWARE\\\\Kestrel\\\\Draw"},
      {"UTF-16LE for the 64-bit uninstaller", utf16Export("Windows Registry Editor Version 5.00"),
       "64", "SOFTWARE\\\\WOW6432Node\\\\Kestrel\\\\Draw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // Each row overwrites the same file, so the name in the note stays product.reg.
    dir.write("product.reg", row.exported);
    CliResult r = runCli(dir, {"scan", tree, "--as", kAs, "--reg", dir.file("product.reg"),
                               "--extra", "#LocalAppData#\\Kestrel\\Draw\\*.*", "--shortcut",
                               "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"
                               "Kestrel\\Kestrel Draw.lnk",
                               "--levels", "1", "--bits", row.bits});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string manifest = r.out;
    // The 32-bit uninstaller's own view already leads to WOW6432Node, so the key is rewritten
    // without it and the note tells where. For 64 bits nothing is rewritten and stderr must be
    // empty.
    if (std::string(row.bits) == "32")
      EXPECT_NE(r.err.find("product.reg:3: HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kestrel\\Draw"
                           " is written as HKLM\\SOFTWARE\\Kestrel\\Draw"),
                std::string::npos)
          << r.err;
    else
      EXPECT_EQ(r.err, "");

    // kAs with its backslashes doubled, as the manifest's JSON spells it.
    const std::string base = "C:\\\\Program Files\\\\Kestrel\\\\Kestrel Draw";
    // Eight directory entries, depth first, then the folders of the five files. Contrib is missing
    // from the second part because it holds only a folder.
    const std::vector<std::string> directories = {base,
                                                  base + "\\\\Contrib",
                                                  base + "\\\\Contrib\\\\Graphics",
                                                  base + "\\\\Contrib\\\\Graphics\\\\Icons",
                                                  base + "\\\\Help Files",
                                                  base + "\\\\Plugins",
                                                  base + "\\\\Plugins\\\\Custom",
                                                  base + "\\\\Plugins\\\\Custom\\\\Empty Leaf",
                                                  base,
                                                  base + "\\\\Contrib\\\\Graphics",
                                                  base + "\\\\Contrib\\\\Graphics\\\\Icons",
                                                  base + "\\\\Help Files",
                                                  base + "\\\\Plugins"};
    EXPECT_EQ(fieldsOf(manifest, "files", "directory"), directories) << manifest;
    // An empty name marks a directory entry: eight of them, then the files in the order of the
    // folders above.
    EXPECT_EQ(fieldsOf(manifest, "files", "name"),
              (std::vector<std::string>{"", "", "", "", "", "", "", "", "draw.exe", "brushes.dat",
                                        "app icon.png", "read me.txt", "std.dll"}));
    // The Recent subkey gets no entry, as the entry for its parent covers it. The Run key is
    // shared with other programs, so each of its values has an entry and the key itself has none;
    // two backslashes part key and value, which makes four in JSON and eight in this literal.
    EXPECT_EQ(fieldsOf(manifest, "registry", "path"),
              (std::vector<std::string>{
                  row.productKey,
                  "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\\\\\Kestrel "
                  "\\\"Tray\\\"",
                  "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\\\\\Caf\xc3\xa9",
                  "SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Kestrel "
                  "Draw"}));
    // The .lnk path is split, and the folder field holds it without the file name.
    EXPECT_EQ(
        fieldsOf(manifest, "shortcuts", "folder"),
        (std::vector<std::string>{
            "C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\\\\Programs\\\\Kestrel"}));
    EXPECT_NE(manifest.find("\"levels\":1"), std::string::npos);

    // The manifest goes to build unedited, and neither build nor check may have anything to say
    // about it.
    dir.write("product.json", manifest);
    r = runCli(dir, {"build", dir.file("product.json"), dir.file("stub.exe"), dir.file("out.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // check needs the same --as and --bits as the scan: they decide which paths the tree's files
    // and the export's keys are compared under.
    r = runCli(dir, {"check", dir.file("product.json"), "--tree", tree, "--as", kAs, "--reg",
                     dir.file("product.reg"), "--bits", row.bits});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = runCli(dir, {"dump", dir.file("out.exe"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    dir.write("dumped.json", r.out);
    r = runCli(dir,
               {"build", dir.file("dumped.json"), dir.file("stub.exe"), dir.file("again.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Equal bytes show that the dump kept whatever build writes into the program for this product.
    EXPECT_EQ(toHex(dir.read("again.exe")), toHex(dir.read("out.exe")));
  }
}

// Entries relative to the uninstaller's folder, and the files record alone, which drops
// into a manifest of one's own.
TEST(Scan, MakesEntriesRelativeToTheUninstallersFolderAndTheFilesRecordAlone) {
  TempDir dir;
  const std::string tree = layTree(dir);
  const CliResult r = runCli(dir, {"scan", tree, "--as", ".", "--files-only"});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the files record, with no manifest around it.
  EXPECT_EQ(r.out.rfind("{\"type\": \"files\"", 0), 0u) << r.out;
  const std::vector<std::string> directories = fieldsOf(r.out, "files", "directory");
  // Eight folders and five files. This is an ASSERT because the lines after it index the list.
  ASSERT_EQ(directories.size(), 13u) << r.out;
  EXPECT_EQ(directories[0], ".");
  EXPECT_EQ(directories[1], ".\\\\Contrib");
  // Entries 0 to 7 are the folders, so 8 is the first file.
  EXPECT_EQ(directories[8], ".");  // draw.exe
  EXPECT_NE(r.out.find("{\"directory\":\".\",\"name\":\"\"}"), std::string::npos) << r.out;
  // The record has to be wrapped as a manifest before it can be turned into a stream; the decoded
  // stream then holds that one record with all 13 entries.
  const Bytes stream = streamOf(one(r.out));
  const Decoded d = decodeStream(stream, 0);
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0].files.size(), 13u);
}

// A name the manifest's code page cannot spell is said, and left out with what is in it;
// never written with '?' in its place. A name with a backslash, possible only on Linux,
// names nothing on Windows.
TEST(Scan, LeavesOutAndNamesWhatTheCodePageCannotSpell) {
  TempDir dir;
  const std::string tree = layTree(dir);
  // A Cyrillic folder name in UTF-8. Its first character, D0 9F, is 0x10 << 6 | 0x1F, the U+041F
  // that the warning must name.
  fs::create_directories(
      fs::path(tree) / "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0\xb0");
  // This file's own name is plain ASCII; it has to go because its folder does, and without a
  // warning of its own.
  dir.write(
      "Kestrel Draw/\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0\xb0/a.txt",
      std::string("x"));
  // A file whose name starts with E6 97 A5, which is U+65E5. The warning for a file ends at "left
  // out;", without the words about its content that a folder gets.
  dir.write("Kestrel Draw/\xe6\x97\xa5\xe6\x9c\xac.txt", std::string("x"));
  dir.write("Kestrel Draw/caf\xc3\xa9.txt", std::string("x"));
  dir.write("Kestrel Draw/back\\slash.txt", std::string("x"));
  const CliResult r = runCli(dir, {"scan", tree, "--as", kAs});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.err.find("warning: \xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0"
                 "\xb0: character U+041F has no byte in windows-1252: left out, with "
                 "everything in it"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: \xe6\x97\xa5\xe6\x9c\xac.txt: character U+65E5 has no byte in "
                       "windows-1252: left out;"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("back\\slash.txt: a name with a backslash"), std::string::npos) << r.err;
  // One line each for the folder, the file and the name with a backslash. A fourth would mean that
  // a.txt was reported apart from its folder.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  // The search starts at the files record, so a question mark earlier in the manifest does not
  // count.
  EXPECT_EQ(r.out.find('?', r.out.find("{\"type\": \"files\"")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("a.txt"), std::string::npos);
  EXPECT_NE(r.out.find("\"caf\xc3\xa9.txt\""), std::string::npos);  // windows-1252 has it
  // The 13 entries of the plain tree and the one for the accented name. The files record is the
  // second one in a scanned manifest.
  EXPECT_EQ(decodeStream(streamOf(r.out), 0).records[1].files.size(), 14u);

  // In windows-1251 the Cyrillic folder is spelt, the accent is not.
  const CliResult cyrillic = runCli(dir, {"scan", tree, "--as", kAs, "--codepage", "windows-1251"});
  ASSERT_EQ(cyrillic.code, 0) << cyrillic.err;
  // The choice turns round with the code page: the folder and its a.txt are now in, and the
  // accented file is the one left out.
  EXPECT_NE(cyrillic.out.find("a.txt"), std::string::npos);
  EXPECT_NE(cyrillic.err.find("caf\xc3\xa9.txt: character U+00E9 has no byte in windows-1251"),
            std::string::npos)
      << cyrillic.err;
}

// The three mistakes of a hand-made manifest, each of which build takes without a word and
// the uninstall ends with 0 over: a misspelt macro, a wrong folder in a file entry, and no
// directory entry for an empty folder. check names each, and the folders that stay.
TEST(Check, NamesEachOrdinaryMistakeAndWhatItLeavesBehind) {
  TempDir dir;
  const std::string tree = layTree(dir);
  CliResult r =
      runCli(dir, {"scan", tree, "--as", kAs, "--extra", "#LocalAppData#\\Kestrel\\Draw\\*.*"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string good = r.out;
  // Starts from the clean manifest every time, so no row carries another's mistake. It replaces
  // until nothing is found, so the new text must not contain the old one, or the loop would never
  // end.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  // Single backslashes here, since check prints plain paths, unlike the JSON text that the
  // replacements work on.
  const std::string base = std::string(kAs);
  struct Row {
    const char* note;
    std::string manifest;
    std::vector<std::string> lines;  // each a whole line of the output
  };
  // Has to match scan's layout to the blank. The comma before the entry goes with it, so the list
  // stays valid JSON; that works because the entry is not the first.
  const std::string leafEntry =
      ",\n      {\"directory\":\"C:\\\\Program Files\\\\Kestrel\\\\Kestrel "
      "Draw\\\\Plugins\\\\Custom\\\\Empty Leaf\",\"name\":\"\"}";
  // The wrong folder is entry 10: folders 0 to 7, draw.exe 8, brushes.dat 9, app icon.png 10. Its
  // pattern runs on into the name, so the directory entry for Icons stays as it was. One thing
  // left behind keeps each folder above it, and each of those counts 1 item, its direct child.
  const Row rows[] = {
      {"clean", good, {}},
      {"misspelt macro",
       replaced("#LocalAppData#", "#LocalAppDta#"),
       {"records[2].paths[0]: #LocalAppDta# names no macro: the uninstaller skips the entry"}},
      {"wrong folder in a file entry",
       replaced("Graphics\\\\Icons\",\"name\":\"app", "Graphic\\\\Icons\",\"name\":\"app"),
       {"records[1].entries[10]: " + base +
            "\\Contrib\\Graphic\\Icons\\app icon.png names nothing "
            "in the tree",
        base + "\\Contrib\\Graphics\\Icons\\app icon.png: a file of the tree that the manifest "
               "does not name: it would stay",
        base + "\\Contrib\\Graphics\\Icons: a folder that would stay, with 1 item in it that stays",
        base + "\\Contrib\\Graphics: a folder that would stay, with 1 item in it that stays",
        base + "\\Contrib: a folder that would stay, with 1 item in it that stays",
        base + ": a folder that would stay, with 1 item in it that stays",
        "C:\\Program Files\\Kestrel: the folder above the product's would stay too, as long as "
        "the product's folder stays in it"}},
      {"no directory entry for an empty folder",
       replaced(leafEntry, ""),
       {base + "\\Plugins\\Custom\\Empty Leaf: an empty folder that no directory entry names and "
               "no climb reaches: it would stay (give it a directory entry)",
        base + "\\Plugins\\Custom: a folder that would stay, with 1 item in it that stays",
        base + "\\Plugins: a folder that would stay, with 1 item in it that stays",
        base + ": a folder that would stay, with 1 item in it that stays",
        "C:\\Program Files\\Kestrel: the folder above the product's would stay too, as long as "
        "the product's folder stays in it"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // When scan's layout changes, a replacement may find nothing and return the clean manifest;
    // this stops such a row instead of letting it test no mistake.
    ASSERT_TRUE(row.lines.empty() || row.manifest != good);
    const std::string path = dir.write("product.json", row.manifest);
    // build writes it without a word (but for the macro, which it warns about too).
    dir.write("stub.exe", makeStub());
    r = runCli(dir, {"build", path, dir.file("stub.exe"), dir.file("out.exe")});
    EXPECT_EQ(r.code, 0) << r.err;

    r = runCli(dir, {"check", path, "--tree", tree, "--as", kAs});
    // Findings are check's result and go to stdout; stderr stays empty even when there are some.
    EXPECT_EQ(r.err, "");
    // 3 means that check ran and found something, which sets it apart from the failures, 1 and 2.
    EXPECT_EQ(r.code, row.lines.empty() ? 0 : 3) << r.out;
    std::vector<std::string> lines;
    // Steps to one past each newline and ends when that is the output's size: "ab\ncd\n" gives 0,
    // 3 and then 6. It relies on the last line ending in a newline.
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
      lines.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    std::vector<std::string> expected;
    for (const auto& l : row.lines) expected.push_back("uninstpack: " + path + ": " + l);
    // Both sides are sorted, so the order of the findings is free, but a missing, extra or
    // repeated line still fails.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << r.out;
  }
}

// The acceptance product and the demo's sample product draw no finding.
TEST(Check, IsSilentOnTheAcceptanceAndSampleProducts) {
  TempDir dir;
  for (const char* name : {"acceptance-product.json", "sample-product.json"}) {
    SCOPED_TRACE(name);
    // No tree and no export are given, so only what the manifest itself tells is checked.
    const CliResult r = runCli(dir, {"check", std::string(FIXTURES_DIR) + "/" + name});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Without a tree: a macro in a file entry (which takes none), a font whose folder no
// directory entry names (the climb leaves fonts out), the keys of an export that no entry
// removes; and what build says, under the manifest's field names.
TEST(Check, FindsWhatTheManifestAloneAndAnExportTell) {
  TempDir dir;
  dir.write("product.reg", utf16Export("Windows Registry Editor Version 5.00"));
  // In a raw string the doubled backslashes are JSON's, so Run\\\\Other is the value Other of the
  // Run key. That entry covers neither of the export's two Run values, so both must be reported.
  const std::string manifest = dir.write("m.json", std::string(R"({"records": [
    {"type": "files", "entries": [
      {"directory": "#LocalAppData#\\Kestrel", "name": "cache.db"},
      {"directory": "C:\\Program Files\\Kestrel\\Fonts", "name": "Kestrel.ttf", "flags": "FE_FONT"},
      {"directory": "C:\\Windows\\Fonts", "name": "Kestrel.ttf", "flags": "FE_FONT"},
      {"directory": "C:\\Program Files", "name": ""}]},
    {"type": "registry", "entries": [
      {"root": "HKLM", "path": "SOFTWARE\\Kestrel\\Draw"},
      {"root": "HKCU", "path": "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Other"}]},
    {"type": "end"}]})"));
  const CliResult r = runCli(dir, {"check", manifest, "--reg", dir.file("product.reg")});
  EXPECT_EQ(r.code, 3);
  const std::string prefix = "uninstpack: " + manifest + ": ";
  for (const std::string& line : std::vector<std::string>{
           "records[0].entries[3]: its directory is c:\\program files, a protected folder: the "
           "uninstaller never removes it",
           "records[0].entries[0]: the directory #LocalAppData#\\Kestrel holds a '#': file entries "
           "take no macros",
           "records[0].entries[1]: the font's folder C:\\Program Files\\Kestrel\\Fonts is named by "
           "no directory entry, and no climb starts at a font: the folder would stay",
           "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Kestrel \"Tray\": a value "
           "of " +
               dir.file("product.reg") +
               " in a key every program shares that no entry "
               "removes: it would stay",
           "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Caf\xc3\xa9: a value "
           "of " +
               dir.file("product.reg") +
               " in a key every program shares that no entry "
               "removes: it would stay",
           "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel Draw: a key "
           "of " +
               dir.file("product.reg") + " that no entry removes: it would stay"})
    EXPECT_NE(r.out.find(prefix + line), std::string::npos) << line << "\n" << r.out;
  // The system's own font folder is not the product's to remove, so the font in it draws no
  // finding although no directory entry names the folder.
  EXPECT_EQ(r.out.find("Windows\\Fonts"), std::string::npos) << r.out;
  // The export has this key under WOW6432Node, and the entry without it still matches: with no
  // --bits, check compares as for the 32-bit uninstaller.
  EXPECT_EQ(r.out.find("Kestrel\\Draw:"), std::string::npos) << r.out;  // its entry removes it
  // The six lines above and nothing more, so the Recent subkey is not reported either.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
}

// In these cases 2 stands for a wrong command line, an option that is missing, misplaced or
// outside its set of values, and 1 for a folder or file that cannot be used.
TEST(Authoring, ReportsErrorsWithTheRightExitCode) {
  TempDir dir;
  const std::string tree = layTree(dir);
  dir.write("empty.reg", std::string("REGEDIT5\r\n"));
  dir.write("badkey.reg", std::string("REGEDIT4\r\n\r\n[HKEY_NOWHERE\\Software]\r\n"));
  dir.write("undefined.reg", std::string("REGEDIT4\r\n[HKEY_CURRENT_USER\\A\x81]\r\n"));
  // A valid manifest, so the error in the case that uses it can only come from the options.
  dir.write("m.json", one(R"({"type": "end"})"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    // Part of the message; the case passes when stderr holds it anywhere.
    std::string err;
  };
  const Case cases[] = {
      {"scan without --as", {"scan", tree}, 2, "scan needs a tree and --as FOLDER"},
      {"scan as a relative folder",
       {"scan", tree, "--as", "Program Files\\X"},
       1,
       "give the folder the tree stands for as a full path"},
      {"scan as a macro",
       {"scan", tree, "--as", "C:\\#ProgramFiles#\\X"},
       1,
       "file entries take no macros"},
      {"scan of no tree", {"scan", dir.file("none"), "--as", kAs}, 1, "none: not a folder"},
      {"scan with levels before any shortcut",
       {"scan", tree, "--as", kAs, "--levels", "1"},
       2,
       "--levels follows the --shortcut it is for"},
      {"scan with an unknown code page",
       {"scan", tree, "--as", kAs, "--codepage", "koi8-r"},
       2,
       "--codepage needs"},
      {"scan with bits 16",
       {"scan", tree, "--as", kAs, "--bits", "16"},
       2,
       "--bits needs 32 or 64"},
      {"no export",
       {"scan", tree, "--as", kAs, "--reg", dir.file("empty.reg")},
       1,
       "empty.reg:1: not a registry export"},
      {"export with an unknown root",
       {"scan", tree, "--as", kAs, "--reg", dir.file("badkey.reg")},
       1,
       "badkey.reg:3: \"HKEY_NOWHERE\" is no root key of the registry"},
      {"ANSI export with an undefined byte",
       {"scan", tree, "--as", kAs, "--reg", dir.file("undefined.reg")},
       1,
       "undefined.reg: a byte that windows-1252 leaves undefined"},
      {"check with a tree and no --as",
       {"check", dir.file("m.json"), "--tree", tree},
       2,
       "--tree and --as go together"},
      {"check of a missing manifest",
       {"check", dir.file("none.json")},
       1,
       "none.json: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = runCli(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A failed scan must not leave part of a manifest on stdout, where it could be redirected into
    // a file.
    EXPECT_EQ(r.out, "");
    // A failure with 1 is a single line. For 2 the number of lines is left open.
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

}  // namespace
