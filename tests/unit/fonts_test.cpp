// The font name reader on font files made by the test, and the font's removal from the
// platform's registration key with the change told to the windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/run_state.h"
#include "stages/fonts.h"
#include "support.h"

namespace {

// Both keys get the same value in each removal row, and runState.isNt picks the one removeFont may
// touch: this one when it is 1, FONTS_KEY when it is 0. A deletion under the wrong key therefore
// shows.
const char FONTS_KEY_NT[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char FONTS_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";

// One entry of the naming table. The rows use platform 1 for Macintosh and 3 for Windows, name ID
// 4 for the full name and 1 for the family; text is stored byte for byte.
struct NameRecord {
  uint16_t platform;
  uint16_t nameId;
  std::string text;
};

// Font files are big-endian, so the high byte goes first: 0x0104 is stored as 01 04. Bits above
// the low 16 are dropped, and the two bytes must already exist in the vector.
void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  put16(bytes, at, value >> 16);
  put16(bytes, at + 2, value & 0xFFFF);
}

// A font file in the TrueType layout with `tables` directory records, the one at
// `nameIndex` tagged "name", and a naming table holding the records. Only what the
// reader looks at is filled in.
std::vector<uint8_t> makeFont(const std::vector<NameRecord>& names, uint32_t tables = 1,
                              uint32_t nameIndex = 0) {
  // The directory follows a 12-byte header with 16 bytes a record, so one table puts the naming
  // table at 28, and 40 put it at 652.
  const size_t table = 12 + 16 * static_cast<size_t>(tables);
  // Where the strings begin, counted from the start of the naming table: a 6-byte header and 12
  // bytes a record, so 18 for one name.
  const size_t storage = 6 + 12 * names.size();
  std::vector<uint8_t> bytes(table + storage, 0);
  put32(bytes, 0, 0x00010000);
  put16(bytes, 4, tables);
  for (uint32_t i = 0; i < tables; ++i) {
    size_t record = 12 + 16 * static_cast<size_t>(i);
    const char* tag = i == nameIndex ? "name" : "glyf";
    for (int c = 0; c < 4; ++c) bytes[record + c] = static_cast<uint8_t>(tag[c]);
    // The table's offset counts from the start of the file. The other records keep offset 0, since
    // only their tags matter here.
    put32(bytes, record + 8, i == nameIndex ? static_cast<uint32_t>(table) : 0);
  }
  put16(bytes, table + 2, static_cast<uint32_t>(names.size()));
  put16(bytes, table + 4, static_cast<uint32_t>(storage));
  std::string strings;
  for (size_t i = 0; i < names.size(); ++i) {
    size_t record = table + 6 + 12 * i;
    put16(bytes, record, names[i].platform);
    put16(bytes, record + 6, names[i].nameId);
    put16(bytes, record + 8, static_cast<uint32_t>(names[i].text.size()));
    // The offset counts from the start of the strings, so it has to be taken before this text is
    // appended: "Erste" gets 0 and the next one 5.
    put16(bytes, record + 10, static_cast<uint32_t>(strings.size()));
    strings += names[i].text;
  }
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  return bytes;
}

// Takes the bytes by value, so the caller's font stays whole for the next row.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The buffer is filled with X first, so an empty result proves that the reader wrote the
// terminator itself even when it found no name.
std::string readName(const std::string& path) {
  char buffer[FONT_NAME_BUFFER_SIZE];
  memset(buffer, 'X', sizeof buffer);
  readFontFullName(path.c_str(), buffer);
  return buffer;
}

// A full name counts only with platform 1 and name ID 4. The last such record decides even when it
// is too long: the result is then empty, not the earlier name that would fit.
TEST(ReadFontFullName, TakesTheLastMacintoshFullNameOfTheNamingTable) {
  const NameRecord mac = {1, 4, "Dravelix Sans Bold"};
  const std::vector<uint8_t> plain = makeFont({mac});
  // The cuts are placed from here. The plain font is 64 bytes: directory record at 12, naming
  // header at 28, name record at 34, string at 46. Cutting to table + 3 splits the record count,
  // and to table + 6 + 7 the name ID. The 508-byte limit leaves room for the 11 characters of "
  // (TrueType)" and a terminator, 520 in all.
  const size_t table = 12 + 16;  // the naming table of a one-table font
  const struct {
    const char* note;
    std::vector<uint8_t> bytes;
    std::string expected;
  } rows[] = {
      {"one Macintosh full name", plain, "Dravelix Sans Bold"},
      {"several languages: the last one wins",
       makeFont({{1, 4, "Erste"}, {3, 4, "Windows"}, {1, 4, "Second"}, {1, 1, "Family"}}),
       "Second"},
      {"Windows records only", makeFont({{3, 4, "Dravelix Sans"}, {3, 1, "Dravelix"}}), ""},
      {"Macintosh family name only", makeFont({{1, 1, "Dravelix"}}), ""},
      {"bytes taken as they are", makeFont({{1, 4, "Caf\xE9 \x01"}}), "Caf\xE9 \x01"},
      {"empty full name", makeFont({{1, 4, ""}}), ""},
      {"no name records", makeFont({}), ""},
      {"name as the 40th directory record", makeFont({mac}, 40, 39), "Dravelix Sans Bold"},
      {"name as the 41st directory record", makeFont({mac}, 41, 40), ""},
      {"no tables", makeFont({mac}, 0), ""},
      {"shorter than its offset table", cut(plain, 8), ""},
      {"cut inside the first directory record", cut(plain, 20), ""},
      {"naming header cut short", cut(plain, table + 3), ""},
      {"name record cut short", cut(plain, table + 6 + 7), ""},
      {"string runs past the end", cut(plain, plain.size() - 1), ""},
      {"508 bytes fit with the suffix", makeFont({{1, 4, std::string(508, 'n')}}),
       std::string(508, 'n')},
      {"509 bytes do not fit", makeFont({{1, 4, std::string(509, 'n')}}), ""},
      {"a later name that does not fit", makeFont({mac, {1, 4, std::string(600, 'n')}}), ""},
  };
  TempFolder folder;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    std::string path = folder.file("font" + std::to_string(n++) + ".ttf");
    ASSERT_TRUE(writeWholeFile(path, row.bytes));
    EXPECT_EQ(row.expected, readName(path));
  }
  SCOPED_TRACE("missing file");
  EXPECT_EQ("", readName(folder.file("missing.ttf")));
}

// Overwrites the table offset in the first directory record, at byte 20. The first value is still
// positive as a signed 32-bit number; the second is negative as one, and adding the 18 bytes of
// header and first record to it wraps round to 2.
TEST(ReadFontFullName, NamingTableBeyondTheFileGivesNoName) {
  std::vector<uint8_t> bytes = makeFont({{1, 4, "Far Away"}});
  put32(bytes, 12 + 8, 0x7FFFFFF0);
  TempFolder folder;
  ASSERT_TRUE(writeWholeFile(folder.file("far.ttf"), bytes));
  EXPECT_EQ("", readName(folder.file("far.ttf")));
  put32(bytes, 12 + 8, 0xFFFFFFF0);
  ASSERT_TRUE(writeWholeFile(folder.file("farther.ttf"), bytes));
  EXPECT_EQ("", readName(folder.file("farther.ttf")));
}

// A top-level window of the test that counts the font-change broadcasts it is sent.
int fontChanges = 0;
// The test runs no message loop, so the count relies on the broadcast being sent straight to this
// procedure; a message merely posted would stay uncounted.
LRESULT CALLBACK countFontChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_FONTCHANGE) ++fontChanges;
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(RemoveFont, DeletesTheRegistrationOfTheNameFoundOnlyWhenItNamesTheFile) {
  if (!haveDisplay()) GTEST_SKIP() << "the broadcast needs a window, which needs an X display";
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = countFontChanges;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "FontChangeCounter";
  RegisterClassA(&windowClass);
  // The window has no parent because broadcasts reach only top-level windows. It is never shown.
  HWND window = CreateWindowExA(0, "FontChangeCounter", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  ASSERT_NE(nullptr, window);

  // The value's name is the font's full name with " (TrueType)" added, so it matches only if the
  // reader finds the Macintosh name.
  const std::string value = "Dravelix Test Face (TrueType)";
  TempFolder folder;
  ASSERT_TRUE(writeWholeFile(folder.file("named.ttf"), makeFont({{1, 4, "Dravelix Test Face"}})));
  // The same name in a Windows record only: the reader finds none, so the registration stays
  // although its data names this very file.
  ASSERT_TRUE(writeWholeFile(folder.file("windows.ttf"), makeFont({{3, 4, "Dravelix Test Face"}})));
  const struct {
    const char* note;
    int isNt;
    std::string font;
    std::string data;  // what both values name
    // The value under the key that isNt does not pick stays in every row.
    bool ntValueStays;
    bool otherValueStays;
  } rows[] = {
      {"NT: its own key only", 1, "named.ttf", "named.ttf", false, true},
      {"before NT: the other key only", 0, "named.ttf", "named.ttf", true, false},
      {"its full path in other letters", 1, "named.ttf", upper(folder.file("named.ttf")), false,
       true},
      {"a value that names another file stays", 1, "named.ttf", "segoeui.ttf", true, true},
      {"the same name in another folder stays", 1, "named.ttf", "C:\\elsewhere\\named.ttf", true,
       true},
      {"a value whose name only begins with the file's stays", 1, "named.ttf", "named.ttf2", true,
       true},
      {"no Macintosh name: both stay", 1, "windows.ttf", "windows.ttf", true, true},
      {"missing file: both stay", 1, "missing.ttf", "missing.ttf", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RegistryValueScope ntValue(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, value);
    RegistryValueScope otherValue(HKEY_LOCAL_MACHINE, FONTS_KEY, value);
    ASSERT_TRUE(ntValue.set(row.data));
    ASSERT_TRUE(otherValue.set(row.data));
    RunStateScope state;
    runState.isNt = row.isNt;
    // One window serves all rows, so the count starts again for each.
    fontChanges = 0;
    // The registration that goes is the one the dry run finds, and the one the log names.
    const bool goes = row.isNt ? !row.ntValueStays : !row.otherValueStays;
    const std::string font = folder.file(row.font);
    // Asked before the removal, while the registration is still there to be found.
    EXPECT_EQ(goes, fontRegistered(font.c_str()) != 0);
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    EXPECT_EQ(goes, removeFont(font.c_str()) != 0);
    EXPECT_EQ(goes ? std::vector<std::string>{"removed font " + font} : std::vector<std::string>{},
              log.lines());
    EXPECT_EQ(1, fontChanges) << "the change is told in every case";
    EXPECT_EQ(row.ntValueStays, registryValueExists(HKEY_LOCAL_MACHINE, FONTS_KEY_NT, value))
        << FONTS_KEY_NT;
    EXPECT_EQ(row.otherValueStays, registryValueExists(HKEY_LOCAL_MACHINE, FONTS_KEY, value))
        << FONTS_KEY;
  }
  DestroyWindow(window);
}

}  // namespace
