// Loading the uninstall data into RunState: what each record type gives, how repeated
// records combine, and every way a malformed stream or exhausted memory ends loading.
// Fixtures are real files written in a fresh temporary folder and made with uninstpack.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/le_bytes.h"
#include "data/loader.h"
#include "base/memory.h"
#include "data/settings.h"
#include "run/run_sequence.h"
#include "base/run_state.h"
#include "support.h"
#include "uninstpack.h"

namespace {

using uninstpack::Bytes;
using uninstpack::FileRec;
using uninstpack::Record;
using uninstpack::RegistryRec;
using uninstpack::SettingsRec;
using uninstpack::ShortcutRec;
using uninstpack::StreamBuilder;

using le_bytes::bytesOf;
using le_bytes::joined;
using le_bytes::u32le;
using le_bytes::withCount;
using le_bytes::withoutLast;

// The # form puts 0x in front of nonzero values and leaves zero as a plain 0, so flags 0 give "0"
// and root 0x80000002 gives "0x80000002". That longest form, ten characters and a NUL, fits the 16
// bytes.
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%#x", value);
  return text;
}

// Entries as comparable text: a wrong field, order or widening shows in the diff.
std::string key(const std::string& directory, const std::string& name, uint32_t flags) {
  // The bar marks where one field ends, so a byte that slipped from the directory into the name
  // changes the key. Test texts must not contain a bar themselves, or two different entries could
  // give the same key.
  return directory + "|" + name + "|" + hex(flags);
}
std::string key(const FileRec& r) {
  return key(r.directory, r.name, r.flags);
}
std::string key(uint32_t levels, const std::string& folder, const std::string& second,
                const std::string& file) {
  // The levels are written in decimal as an unsigned 32-bit number, so a byte widened with its
  // sign cannot pass: 255 would come out as 4294967295.
  return std::to_string(levels) + "|" + folder + "|" + second + "|" + file;
}
std::string key(const ShortcutRec& r) {
  return key(r.levels, r.folder, r.secondFolder, r.fileName);
}
std::string key(uint32_t root, const std::string& path) {
  return hex(root) + "|" + path;
}
std::string key(const RegistryRec& r) {
  return key(r.root, r.path);
}

// The key overloads for the record types have to be declared above this template. The records live
// in namespace uninstpack, so argument-dependent lookup would not find an overload added further
// down in this unnamed namespace.
template <typename R>
std::vector<std::string> keys(const std::vector<R>& records) {
  std::vector<std::string> out;
  for (const R& r : records) out.push_back(key(r));
  return out;
}

// The first list is taken by value and extended, so the caller's list stays as it was and can be
// used again for other expectations.
template <typename R>
std::vector<R> concat(std::vector<R> a, const std::vector<R>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every text of an entry lies inside the entry's own heap block, so that releasing
// the entry releases its texts too.
void expectInsideEntry(const void* entry, const char* text) {
  // HeapSize answers with the largest SIZE_T value when it fails, which is why the next check
  // compares with -1 and not with 0. The entry must come from the process heap for this to work.
  SIZE_T size = HeapSize(GetProcessHeap(), 0, entry);
  ASSERT_NE(static_cast<SIZE_T>(-1), size) << "entry is not a block of the process heap";
  const char* begin = static_cast<const char*>(entry);
  // This must be fatal and come before strlen, which may only run on a pointer known to lie in the
  // block. ASSERT leaves just this helper, so the calling loop still goes on to the next text or
  // entry.
  ASSERT_TRUE(text >= begin && text < begin + size) << "text outside its entry's block";
  // The sum is the address of the terminating NUL. Strictly less means that the NUL itself also
  // lies in the block: in a block of 10 bytes it may stand at offset 9, not at 10.
  EXPECT_LT(text + strlen(text), begin + size) << "text runs past its entry's block";
}

// Walks the array by its count and checks each text's place before turning the entry into a key.
// The keys have the same form as those from keys(), so a test can compare the loaded list with its
// records directly.
std::vector<std::string> loadedFiles() {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* e = runState.fileEntries[i];
    if (!e) {
      // An empty slot inside the counted range becomes a marker that matches no expected key, so
      // it fails the comparison instead of crashing the test program.
      out.push_back("<null>");
      continue;
    }
    expectInsideEntry(e, e->directory);
    expectInsideEntry(e, e->name);
    out.push_back(key(e->directory, e->name, e->flags));
  }
  return out;
}

std::vector<std::string> loadedShortcuts() {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < runState.shortcutCount; ++i) {
    // Same walk as for the files, with three texts to place. Any of them may be empty, but an
    // empty text must still be a NUL inside the entry's block and not a null pointer.
    const ShortcutEntry* e = runState.shortcutEntries[i];
    if (!e) {
      out.push_back("<null>");
      continue;
    }
    expectInsideEntry(e, e->folder);
    expectInsideEntry(e, e->secondFolder);
    expectInsideEntry(e, e->fileName);
    out.push_back(key(e->levels, e->folder, e->secondFolder, e->fileName));
  }
  return out;
}

std::vector<std::string> loadedRegistry() {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < runState.registryCount; ++i) {
    const RegistryEntry* e = runState.registryEntries[i];
    if (!e) {
      out.push_back("<null>");
      continue;
    }
    expectInsideEntry(e, e->path);
    out.push_back(key(e->root, e->path));
  }
  return out;
}

std::vector<std::string> loadedMessages() {
  std::vector<std::string> out;
  // The table has no count and ends at its first null pointer. An empty text is a pointer to a NUL
  // and does not end the walk. No table and a table without texts both give an empty list, so a
  // test that cares must look at messageTable as well.
  for (MessageTable* text = runState.messageTable; text && *text; ++text) out.push_back(*text);
  return out;
}

// The list's bytes up to extraPathsLength (the guard bytes behind them not included).
Bytes loadedExtraPaths() {
  // No list and a list of length 0 look the same to the caller here; tests that need the
  // difference check the pointer first.
  if (!runState.extraPaths) return {};
  return Bytes(runState.extraPaths, runState.extraPaths + runState.extraPathsLength);
}

// Reads two bytes beyond the counted length, so the block must be at least length + 2 bytes long.
// For a list of 18 bytes these are the bytes at index 18 and 19.
void expectGuardNuls(const void* block, uint32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  EXPECT_EQ(0, bytes[length]) << "first guard byte behind the counted length";
  EXPECT_EQ(0, bytes[length + 1]) << "second guard byte behind the counted length";
}

// Counts are checked as well as pointers, because the walks above trust the count: a count left at
// 2 beside a null array would make the next reader follow the null pointer.
void expectAllReleased() {
  EXPECT_EQ(nullptr, runState.messageTable);
  EXPECT_EQ(nullptr, runState.fileEntries);
  EXPECT_EQ(0u, runState.fileCount);
  EXPECT_EQ(nullptr, runState.shortcutEntries);
  EXPECT_EQ(0u, runState.shortcutCount);
  EXPECT_EQ(nullptr, runState.registryEntries);
  EXPECT_EQ(0u, runState.registryCount);
  EXPECT_EQ(nullptr, runState.extraPaths);
  EXPECT_EQ(0u, runState.extraPathsLength);
  EXPECT_EQ(nullptr, runState.settings);
  EXPECT_EQ(0u, runState.settingsLength);
}

// A stream with every record type, texts with bytes outside ASCII, every file flag and
// levels above 127 (which must widen to 32 bits without a sign).
const std::vector<std::string> kMessages = {"Dravelix", "Remove %s?", "", "caf\xE9 \xFC\x80\xFF"};
// The entries differ in each field and include a relative directory, combined flags, bytes above
// 0x7F and an empty name with flags 0. An entry with nothing in its name still has to be counted
// and kept.
const std::vector<FileRec> kFiles = {
    {"C:\\Program Files\\App", "app.exe", FE_CHECK_IN_USE},
    {".\\bin", "x.dll", FE_SHARED | FE_COM_SERVER},
    {"C:\\Fonts", "f\xE9\xA0.ttf", FE_FONT},
    {".\\empty", "", 0},
};
// Levels are one byte in the stream and 32 bits in the entry. Read as a signed byte, 128 would
// become 4294967168 and 255 would become 4294967295, and both would show in the keys.
const std::vector<ShortcutRec> kShortcuts = {
    {0, "C:\\Start\\App", "", "App.lnk"},
    {255, "C:\\S\xE4rt", "C:\\Desk", ""},
    {128, "", "", ""},
};
// The four bytes of 0x12345678 all differ, so a wrong byte order shows; it is also no predefined
// registry root, so the loader has to store the value unjudged. The doubled backslash in the
// second path must arrive as it stands.
const std::vector<RegistryRec> kRegistry = {
    {0x80000002u, "Software\\App"},
    {0x80000001u, "Software\\App\\\\Value"},
    {0x12345678u, "p\xF6\xFF"},
};
const std::vector<std::string> kExtraPaths = {"%APP%\\logs", "*.tmp"};
const SettingsRec kSettings = {ST_WAIT_FOR_COMMAND | ST_VISUAL_STYLES, "cmd /c \xE9x",
                               "http://help.example/done"};

// The order matters to the tests that use it only in that RT_END comes last. Adding a record type
// here means adding its check to the decoding test too.
StreamBuilder richStream() {
  StreamBuilder b;
  b.messages(kMessages)
      .files(kFiles)
      .shortcuts(kShortcuts)
      .registry(kRegistry)
      .extraPaths(kExtraPaths)
      .settings(kSettings)
      .end();
  return b;
}

class LoaderTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the run state's scope ends while the temporary
  // folder still exists. Keep the folder first.
  TempFolder folder;
  RunStateScope state;
};

TEST_F(LoaderTest, DecodesEveryRecordTypeIntoItsFields) {
  // Fatal, because the comparisons below would only repeat the failure for each list if loading
  // had stopped early.
  ASSERT_EQ(LOAD_OK, loadStream(folder, richStream().bytes()));

  EXPECT_EQ(kMessages, loadedMessages());
  EXPECT_EQ(keys(kFiles), loadedFiles());
  EXPECT_EQ(keys(kShortcuts), loadedShortcuts());
  EXPECT_EQ(keys(kRegistry), loadedRegistry());

  // The size has to be given, since a string built from the bare literal would end at the first
  // NUL. The count is 10 for the first path, 1 NUL, 5 for the second, 1 NUL, and 1 more NUL that
  // ends the list: 18.
  Bytes paths = bytesOf(std::string("%APP%\\logs\0*.tmp\0\0", 18));
  EXPECT_EQ(paths, loadedExtraPaths());
  EXPECT_EQ(18u, runState.extraPathsLength);
  expectGuardNuls(runState.extraPaths, runState.extraPathsLength);

  Bytes settings = uninstpack::encodeSettings(kSettings);
  // Both checks are fatal since the next line copies settingsLength bytes from the pointer. The
  // block is compared byte for byte first, and only then read through the accessors, so a failure
  // tells storing from reading.
  ASSERT_NE(nullptr, runState.settings);
  ASSERT_EQ(settings.size(), runState.settingsLength);
  EXPECT_EQ(settings, Bytes(runState.settings, runState.settings + runState.settingsLength));
  expectGuardNuls(runState.settings, runState.settingsLength);
  EXPECT_EQ(ST_WAIT_FOR_COMMAND | ST_VISUAL_STYLES, settingsFlags());
  EXPECT_STREQ(kSettings.command.c_str(), settingsCommand());
  EXPECT_STREQ(kSettings.page.c_str(), settingsPage());

  freeUninstallData();
  expectAllReleased();
  freeUninstallData();  // a second release finds nothing to release
  expectAllReleased();
}

TEST_F(LoaderTest, RepeatedEntryRecordsAppendInStreamOrder) {
  // Interleaved, so each list must keep its own count across records of other types;
  // the registry record of count 0 in between adds nothing.
  const std::vector<FileRec> files2 = {{"C:\\a", "1", 1}, {"C:\\a", "2", 2}};
  const std::vector<FileRec> files3 = {{"C:\\b", "3", 4}, {"C:\\b", "4", 8}, {"C:\\b", "", 0}};
  const std::vector<ShortcutRec> links2 = {{1, "s1", "", "1.lnk"}, {2, "s2", "d2", "2.lnk"}};
  const std::vector<ShortcutRec> links3 = {
      {3, "s3", "", "3.lnk"}, {4, "s4", "", ""}, {200, "s5", "d5", "5.lnk"}};
  const std::vector<RegistryRec> keys2 = {{0x80000001u, "k1"}, {0x80000002u, "k2"}};
  const std::vector<RegistryRec> keys3 = {
      {0x80000000u, "k3"}, {0x80000003u, "k4"}, {0x80000002u, "k5\\\\v"}};
  // Every type comes first with two entries and then with three. The second record must therefore
  // write at index 2 to 4 of a grown array and keep what stands at 0 and 1.
  StreamBuilder b;
  b.files(files2)
      .shortcuts(links2)
      .registry(keys2)
      .registry({})
      .files(files3)
      .shortcuts(links3)
      .registry(keys3)
      .end();
  ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
  EXPECT_EQ(keys(concat(files2, files3)), loadedFiles());
  EXPECT_EQ(keys(concat(links2, links3)), loadedShortcuts());
  EXPECT_EQ(keys(concat(keys2, keys3)), loadedRegistry());
}

TEST_F(LoaderTest, RegistryRecordWithCountZeroChangesNothing) {
  ASSERT_EQ(LOAD_OK, loadStream(folder, StreamBuilder().registry({}).end().bytes()));
  // The array pointer must stay null too: a record without entries is not a reason to allocate.
  EXPECT_EQ(nullptr, runState.registryEntries);
  EXPECT_EQ(0u, runState.registryCount);
}

TEST_F(LoaderTest, FailedRecordCountsNoneOfItsEntries) {
  // The second record's third entry claims a name longer than the record holds.
  const std::vector<FileRec> first = {{"C:\\a", "1", 0}, {"C:\\a", "2", 0}};
  // Cutting 2 bytes removes the last entry's flags byte and the one character of its name, while
  // the name's length still says 1. The record's own length is that of the cut body, so the error
  // lies inside the record.
  Bytes second = uninstpack::encodeFiles({{"C:\\b", "3", 0}, {"C:\\b", "4", 0}, {"C:\\b", "5", 0}});
  StreamBuilder b;
  b.files(first).raw(RT_FILES, withoutLast(second, 2)).end();
  EXPECT_EQ(LOAD_UNREADABLE, loadStream(folder, b.bytes()));
  // The entries named 3 and 4 were well formed, yet they must not appear: the count moves on only
  // when a whole record has been read. What the first record gave stays in place, and the release
  // below has to cope with this half-loaded state.
  EXPECT_EQ(keys(first), loadedFiles());
  freeUninstallData();
  expectAllReleased();
}

// Each row ends its stream with a different RT_END record. Loading must succeed with just the one
// file from before it, whatever the flags, reserved byte, length or body of that record say.
TEST_F(LoaderTest, EndRecordEndsTheStreamWhateverItsHeader) {
  // Behind RT_END stand bytes that would add a file, or fail, if they were read.
  const Bytes moreFiles = StreamBuilder().files({{"C:\\after", "end", 0}}).end().bytes();
  const Bytes garbage(40, 0xEE);
  Record reserved;
  reserved.type = RT_END;
  reserved.reserved = 0xFF;
  // Claims a body of 2^32 - 1 bytes that the file does not have. For other record types a body
  // past the end of the file is an error, so this row shows that the length of RT_END is not
  // followed.
  Record hugeLength;
  hugeLength.type = RT_END;
  hugeLength.declaredLength = 0xFFFFFFFFu;
  struct Row {
    const char* name;
    Record end;
    Bytes behind;  // loose bytes after the RT_END record
  };
  // Fills only the flags and the body; the rows that need an odd reserved byte or length use the
  // two records built above.
  auto end = [](uint8_t flags, const Bytes& body) {
    Record r;
    r.type = RT_END;
    r.flags = flags;
    r.body = body;
    return r;
  };
  const Row rows[] = {
      {"plain, file ends behind it", end(0, {}), {}},
      {"all flag bits set", end(0xFF, {}), garbage},
      {"bit 0 set", end(0x01, {}), garbage},
      {"reserved byte set", reserved, garbage},
      {"body of garbage", end(0, garbage), {}},
      {"body holding a files record", end(0, moreFiles), moreFiles},
      {"length far past the end of the file", hugeLength, {}},
      {"header followed by a records stream", end(0, {}), moreFiles},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Entry lists append to what is already there, so each row needs a run state of its own;
    // otherwise the second row would see the file of the first.
    RunStateScope scope;
    StreamBuilder b;
    // There is no call to end() here on purpose, because the row's own record is the end. An
    // additional regular RT_END would hide a loader that read past the first one.
    b.files({{"C:\\before", "end", 0}}).record(row.end).bare(row.behind);
    EXPECT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    EXPECT_EQ(std::vector<std::string>{key(FileRec{"C:\\before", "end", 0})}, loadedFiles());
  }
}

TEST_F(LoaderTest, RecordsWithoutHandlerOrWithoutBodyAddNothing) {
  // Each row's record stands between two file records; the stream must go on behind it
  // and the record must add nothing. Zero-length bodies are never handled, so even a
  // refused flag on an empty blob record is not looked at.
  const Bytes filesBody = uninstpack::encodeFiles({{"C:\\inside", "skipped", 0}});
  struct Row {
    const char* name;
    uint16_t type;
    uint8_t flags;
    Bytes body;
  };
  const Row rows[] = {
      {"empty RT_MESSAGES", RT_MESSAGES, 0, {}},
      {"empty RT_FILES", RT_FILES, 0, {}},
      {"empty RT_SHORTCUTS", RT_SHORTCUTS, 0, {}},
      {"empty RT_REGISTRY", RT_REGISTRY, 0, {}},
      {"empty RT_EXTRA_PATHS", RT_EXTRA_PATHS, 0, {}},
      {"empty RT_EXTRA_PATHS with bit 0", RT_EXTRA_PATHS, 1, {}},
      {"empty RT_SETTINGS", RT_SETTINGS, 0, {}},
      {"empty RT_SETTINGS with bit 0", RT_SETTINGS, 1, {}},
      {"empty 0x1238", RT_UNUSED, 0, {}},
      {"empty type 0", 0x0000, 0, {}},
      {"0x1238 with a files body", RT_UNUSED, 0, filesBody},
      {"0x1238 with garbage", RT_UNUSED, 0xFF, Bytes(100, 0xAB)},
      {"type 0 with a files body", 0x0000, 0, filesBody},
      {"type 0x1233 with a files body", 0x1233, 0, filesBody},
      {"type 0x123B with a files body", 0x123B, 0, filesBody},
      {"type 0x7F7E with a files body", 0x7F7E, 0, filesBody},
      {"type 0xFFFF with a files body", 0xFFFF, 0, filesBody},
      {"type 0x3512 (RT_FILES byte-swapped)", 0x3512, 0, filesBody},
  };
  const std::vector<FileRec> before = {{"C:\\x", "before", 0}};
  const std::vector<FileRec> after = {{"C:\\x", "after", 0}};
  // The record behind the tested one proves that the skip was exact: if the loader stepped over
  // too few or too many bytes, it would look for the next header in the wrong place and the entry
  // "after" would not arrive.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    StreamBuilder b;
    b.files(before).raw(row.type, row.body, row.flags).files(after).end();
    // The tested record sits between the two file records, with its flags passed last. Fatal, so
    // that the list comparison below speaks only for streams that loaded.
    ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    EXPECT_EQ(keys(concat(before, after)), loadedFiles());
    EXPECT_EQ(nullptr, runState.messageTable);
    EXPECT_EQ(0u, runState.shortcutCount);
    EXPECT_EQ(0u, runState.registryCount);
    EXPECT_EQ(nullptr, runState.extraPaths);
    EXPECT_EQ(nullptr, runState.settings);
  }
}

TEST_F(LoaderTest, ExtraPathBodiesJoinIntoOneList) {
  // Takes an explicit size because the lists hold NULs, and some rows need a body that lacks its
  // final one.
  auto text = [](const char* bytes, size_t size) { return Bytes(bytes, bytes + size); };
  struct Row {
    const char* name;
    std::vector<Bytes> bodies;
    Bytes expected;  // the list up to extraPathsLength
  };
  // A body is joined by writing it over the last NUL of the list so far, so each join adds the
  // body's size less one: 3 + 3 - 1 = 5 for two bodies, and 3 + 6 - 1 = 8, then 8 + 3 - 1 = 10,
  // for three. A list that does not end in a NUL takes no further bodies, but loading still
  // succeeds.
  const Row rows[] = {
      {"one body kept whole", {text("a\0\0", 3)}, text("a\0\0", 3)},
      {"two bodies: the first list's end gives way",
       {text("a\0\0", 3), text("b\0\0", 3)},
       text("a\0b\0\0", 5)},
      {"three bodies",
       {text("a\0\0", 3), text("bc\0d\0\0", 6), text("e\0\0", 3)},
       text("a\0bc\0d\0e\0\0", 10)},
      {"empty list first", {text("\0", 1), text("a\0\0", 3)}, text("a\0\0", 3)},
      {"empty list second", {text("a\0\0", 3), text("\0", 1)}, text("a\0\0", 3)},
      {"first body without a final NUL: later bodies left out",
       {text("a", 1), text("b\0\0", 3), text("c\0\0", 3)},
       text("a", 1)},
      {"a joined body without a final NUL stops further joins",
       {text("a\0\0", 3), text("x", 1), text("b\0\0", 3)},
       text("a\0x", 3)},
      {"bytes outside ASCII kept",
       {text("\xE9\xFF\0\0", 4), text("\x80\0\0", 3)},
       text("\xE9\xFF\0\x80\0\0", 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    StreamBuilder b;
    // The bodies go in raw, since extraPaths() encodes a list of paths and could not express a
    // body without its final NUL.
    for (const Bytes& body : row.bodies) b.raw(RT_EXTRA_PATHS, body);
    b.end();  // non-NUL header bytes stand right behind the last body in the file
    ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    ASSERT_NE(nullptr, runState.extraPaths);
    EXPECT_EQ(row.expected.size(), runState.extraPathsLength);
    EXPECT_EQ(row.expected, loadedExtraPaths());
    // The bytes behind the last body in the file are not NUL, so these two can only be right if
    // the loader puts them there itself, after the last join as well as after the first body.
    expectGuardNuls(runState.extraPaths, runState.extraPathsLength);
  }
}

TEST_F(LoaderTest, LaterSettingsBlockReplacesTheEarlier) {
  const SettingsRec first = {ST_WAIT_FOR_COMMAND, "first.exe /uninstall", "first.html"};
  // The empty command matters: the accessor must then give null, and not the command of the first
  // block. The second block thus replaces the first as a whole, and nothing is merged field by
  // field.
  const SettingsRec second = {ST_VISUAL_STYLES, "", "second.html"};
  ASSERT_EQ(LOAD_OK,
            loadStream(folder, StreamBuilder().settings(first).settings(second).end().bytes()));
  Bytes expected = uninstpack::encodeSettings(second);
  ASSERT_EQ(expected.size(), runState.settingsLength);
  EXPECT_EQ(expected, Bytes(runState.settings, runState.settings + runState.settingsLength));
  EXPECT_EQ(ST_VISUAL_STYLES, settingsFlags());
  EXPECT_EQ(nullptr, settingsCommand());
  EXPECT_STREQ("second.html", settingsPage());
}

TEST_F(LoaderTest, MessageTableIsReplacedOnlyByARecordWithTexts) {
  const std::vector<std::string> first = {"T1", "confirm 1", "done 1"};
  const std::vector<std::string> second = {"T2", "\xC4rger"};
  // Group count 2: the body also holds a second group, which is skipped with the rest.
  Bytes nextGroup = uninstpack::encodeMessages({"never", "read"}, 1);
  // Removes the two bytes of the group count, so that what is left can stand as a second group
  // directly behind the first in one body.
  nextGroup.erase(nextGroup.begin(), nextGroup.begin() + 2);  // a group has no group count
  // The body's group count says 2, the texts of the first group follow, and then the bare second
  // group. Only the record's length leads the loader past that second group.
  const Bytes twoGroups = joined({uninstpack::encodeMessages(second, 2), nextGroup});
  struct Row {
    const char* name;
    StreamBuilder stream;  // without RT_END; a files record and RT_END follow
    std::vector<std::string> expected;
    bool table;  // whether a table exists at all
  };
  // Returns the builder without RT_END, so a row can chain another messages record to it and the
  // loop can add the files record behind.
  auto messages = [](const std::vector<std::string>& texts, uint16_t groups) {
    StreamBuilder b;
    b.messages(texts, groups);
    return b;
  };
  // In the row with more body behind group count 0, the bytes read on would claim 3 texts and hold
  // only one, "x". A loader that ignored the zero would therefore fail instead of passing
  // unnoticed. A group of 0 texts creates no table and also leaves an existing one alone.
  const Row rows[] = {
      {"no RT_MESSAGES", StreamBuilder(), {}, false},
      {"group count 0", messages({}, 0), {}, false},
      {"group count 0 with more body",
       StreamBuilder().raw(RT_MESSAGES, {0, 0, 3, 0, 1, 0, 'x'}),
       {},
       false},
      {"first group of 0 texts", messages({}, 1), {}, false},
      {"one table", messages(first, 1), first, true},
      {"empty texts are kept as texts", messages({"", "", "x"}, 1), {"", "", "x"}, true},
      {"group count 0 leaves the table", messages(first, 1).messages({}, 0), first, true},
      {"0 texts leave the table", messages(first, 1).messages({}, 1), first, true},
      {"a table with texts replaces the whole table", messages(first, 1).messages(second, 1),
       second, true},
      {"group count 2: only the first group is read", StreamBuilder().raw(RT_MESSAGES, twoGroups),
       second, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    // The rows are const, and adding records changes a builder, so the loop works on a copy.
    StreamBuilder b = row.stream;
    b.files({{"C:\\next", "record", 0}}).end();
    ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    // Checked apart from the texts, because loadedMessages gives the same empty list for no table
    // and for a table that holds nothing.
    EXPECT_EQ(row.table, runState.messageTable != nullptr);
    EXPECT_EQ(row.expected, loadedMessages());
    EXPECT_EQ(1u, runState.fileCount) << "the next record is found through the length";
  }
}

TEST_F(LoaderTest, BodyLongerThanItsFieldsIsSkippedToItsEnd) {
  // The surplus is itself a well-formed files record: a loader that went on where the
  // fields end would add its entry, or stumble on it.
  const Bytes surplus = StreamBuilder().files({{"C:\\surplus", "no", 0}}).bytes();
  struct Row {
    const char* name;
    uint16_t type;
    Bytes body;
    std::function<size_t()> loaded;  // how many items the record gave
    size_t expected;
  };
  // Only the four record types with fields of their own are listed. Extra paths and settings are
  // kept as whole bodies, so for them no byte of the body is surplus.
  const Row rows[] = {
      {"RT_MESSAGES", RT_MESSAGES, uninstpack::encodeMessages({"a", "b"}),
       [] { return loadedMessages().size(); }, 2},
      {"RT_FILES", RT_FILES, uninstpack::encodeFiles({{"C:\\d", "n", 0}}),
       [] { return static_cast<size_t>(runState.fileCount); }, 1},
      {"RT_SHORTCUTS", RT_SHORTCUTS, uninstpack::encodeShortcuts({{1, "f", "", "l"}}),
       [] { return static_cast<size_t>(runState.shortcutCount); }, 1},
      {"RT_REGISTRY", RT_REGISTRY, uninstpack::encodeRegistry({{0x80000002u, "k"}}),
       [] { return static_cast<size_t>(runState.registryCount); }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    StreamBuilder b;
    b.raw(row.type, joined({row.body, surplus})).end();
    ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    EXPECT_EQ(row.expected, row.loaded());
    // For the RT_FILES row the count is 1 from the record itself and would be 2 with the surplus;
    // for the other types any file at all comes from the surplus.
    EXPECT_EQ(row.type == RT_FILES ? 1u : 0u, runState.fileCount)
        << "the surplus files record was read";
  }
}

TEST_F(LoaderTest, DataOffsetIsAnAbsolutePositionInTheFile) {
  const Bytes stream = StreamBuilder().files({{"C:\\a", "b", 0}}).end().bytes();
  // Read from position 0, the filler forms a header of type 0xCCCC with length 0xCCCCCCCC. An
  // unknown type alone would be skipped, but this length leads past the end of the file, so
  // loading fails.
  const Bytes behindFiller = joined({Bytes(64, 0xCC), stream});
  const uint32_t size = static_cast<uint32_t>(behindFiller.size());
  struct Row {
    const char* name;
    const Bytes* file;
    uint32_t offset;
    int expected;
  };
  // The offsets around 2^31 are negative when taken as signed 32-bit numbers. They must be refused
  // like every other position past the end, and not be taken as a distance back from somewhere.
  // The end of the file itself is refused too, since no header can be read there.
  const Row rows[] = {
      {"offset 0, stream at the start of the file", &stream, 0, LOAD_OK},
      {"offset 0, file starts with other bytes", &behindFiller, 0, LOAD_UNREADABLE},
      {"offset at the stream", &behindFiller, 64, LOAD_OK},
      {"offset at the end of the file", &behindFiller, size, LOAD_UNREADABLE},
      {"offset one past the end", &behindFiller, size + 1, LOAD_UNREADABLE},
      {"offset far past the end", &behindFiller, 0x10000000u, LOAD_UNREADABLE},
      {"offset 2^31 - 1", &behindFiller, 0x7FFFFFFFu, LOAD_UNREADABLE},
      {"offset 2^31", &behindFiller, 0x80000000u, LOAD_UNREADABLE},
      {"offset 2^32 - 1", &behindFiller, 0xFFFFFFFFu, LOAD_UNREADABLE},
  };
  const std::string path = folder.file("program.bin");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    ASSERT_TRUE(writeWholeFile(path, *row.file));
    // Offset 0 is a valid position for this function. Only loadUninstallData, which takes the
    // offset from the locator, treats 0 as having no data.
    EXPECT_EQ(row.expected, readUninstallData(path.c_str(), row.offset));
    EXPECT_EQ(row.expected == LOAD_OK ? 1u : 0u, runState.fileCount);
  }
  // A file that cannot be opened has its own result, apart from one that opens but holds no
  // readable stream.
  EXPECT_EQ(LOAD_NOT_OPENED, readUninstallData(folder.file("missing.bin").c_str(), 0));
}

TEST(LoaderLocatorTest, NoPathOrNoDataOffsetLoadsNothingAndSaysWhy) {
  RunStateScope scope;
  ASSERT_EQ(0u, locatorDataOffset()) << "test programs are not stamped";
  // Without a path to the program's own file there is nothing to open.
  ASSERT_STREQ("", runState.exePath);
  // The offset is 0 at this point as well, so the message also shows that the path is judged
  // before the offset.
  EXPECT_EQ(0, loadUninstallData());
  EXPECT_STREQ("the program's own path cannot be read", runState.failure);
  // The locator of a program that was never stamped holds 0, which means "no data".
  ASSERT_NE(0u, GetModuleFileNameA(NULL, runState.exePath, PATH_BUFFER_SIZE));
  // The path is now that of the running test program, so the offset is the only reason left to
  // fail.
  EXPECT_EQ(0, loadUninstallData());
  EXPECT_STREQ("the data offset is 0: the file holds no data", runState.failure);
  expectAllReleased();
}

TEST_F(LoaderTest, MalformedStreamsEndWithUnreadable) {
  // Where a row cuts a field at its record's length, RT_END follows directly: its first
  // byte 0x7F is what an unchecked read would take for the missing byte, after which
  // the stream would seem to end well.
  const Bytes files = uninstpack::encodeFiles({{"d", "n", 0}});
  const Bytes links = uninstpack::encodeShortcuts({{1, "f", "s", "x"}});
  const Bytes keysBody = uninstpack::encodeRegistry({{0x80000002u, "k"}});
  const Bytes texts = uninstpack::encodeMessages({"t"});
  const Bytes paths = uninstpack::encodeExtraPaths({"p"});
  const Bytes settings = uninstpack::encodeSettings({0, "c", ""});
  // Here the record's length matches the shortened body, so the file goes on but the record does
  // not. The loader has to compare each field with the end of the record, not with the end of the
  // file.
  auto cutAtLength = [](uint16_t type, const Bytes& body, size_t cut) {
    return StreamBuilder().raw(type, withoutLast(body, cut)).end().bytes();
  };
  // The record as encoded, but the file ends `cut` bytes before its body does.
  auto cutAtFileEnd = [](uint16_t type, const Bytes& body, size_t cut) {
    // The header keeps the full length while the file stops early and has no RT_END. This is the
    // opposite case to the one above: the record would allow the read, but the file cannot supply
    // it.
    return withoutLast(StreamBuilder().raw(type, body).bytes(), cut);
  };
  struct Row {
    const char* name;
    Bytes stream;
  };
  // The large counts must end as unreadable and not as out of memory. With 4-byte pointers, 2^30
  // entries would need 2^32 bytes, which is 0 in 32-bit arithmetic, so a count cannot be trusted
  // to size an array. The row with count 2 holds one entry and two zero bytes: an empty directory,
  // after which the name's length is not there.
  const Row rows[] = {
      {"file flags past the record's length", cutAtLength(RT_FILES, files, 1)},
      {"file name past the record's length", cutAtLength(RT_FILES, files, 2)},
      {"file entry count past the record's length", cutAtLength(RT_FILES, files, files.size() - 2)},
      {"shortcut file name past the record's length", cutAtLength(RT_SHORTCUTS, links, 1)},
      {"shortcut levels past the record's length",
       cutAtLength(RT_SHORTCUTS, links, links.size() - 4)},
      {"registry path past the record's length", cutAtLength(RT_REGISTRY, keysBody, 1)},
      {"registry root past the record's length", cutAtLength(RT_REGISTRY, keysBody, 5)},
      {"message text past the record's length", cutAtLength(RT_MESSAGES, texts, 1)},
      {"message string count past the record's length", cutAtLength(RT_MESSAGES, texts, 5)},
      {"message text past the record's length behind a text larger than the read buffer",
       cutAtLength(RT_MESSAGES, uninstpack::encodeMessages({std::string(65535, 'L'), "t"}), 1)},
      {"message group count past the record's length",
       StreamBuilder().raw(RT_MESSAGES, {1}).end().bytes()},
      {"files body past the end of the file", cutAtFileEnd(RT_FILES, files, 1)},
      {"shortcuts body past the end of the file", cutAtFileEnd(RT_SHORTCUTS, links, 1)},
      {"registry body past the end of the file", cutAtFileEnd(RT_REGISTRY, keysBody, 1)},
      {"messages body past the end of the file", cutAtFileEnd(RT_MESSAGES, texts, 1)},
      {"short extra-paths body", cutAtFileEnd(RT_EXTRA_PATHS, paths, 1)},
      {"short settings body", cutAtFileEnd(RT_SETTINGS, settings, 1)},
      {"settings length far past the end of the file",
       StreamBuilder().raw(RT_SETTINGS, settings, 0, 0x7FFFFFF0u).end().bytes()},
      {"0x1238 body past the end of the file", cutAtFileEnd(RT_UNUSED, Bytes(10, 1), 1)},
      {"file count 2^32 - 1",
       StreamBuilder().raw(RT_FILES, withCount(files, 0xFFFFFFFFu)).end().bytes()},
      {"file count one more than the body holds",
       StreamBuilder().raw(RT_FILES, joined({withCount(files, 2), Bytes(2, 0)})).end().bytes()},
      {"shortcut count 2^30",
       StreamBuilder().raw(RT_SHORTCUTS, withCount(links, 0x40000000u)).end().bytes()},
      {"registry count 2^31",
       StreamBuilder().raw(RT_REGISTRY, withCount(keysBody, 0x80000000u)).end().bytes()},
      {"message string count 65535",
       StreamBuilder().raw(RT_MESSAGES, joined({{1, 0, 0xFF, 0xFF}, Bytes(8, 0)})).end().bytes()},
      {"header cut after 1 byte", StreamBuilder().files({{"d", "n", 0}}).bare({0x7F}).bytes()},
      {"header cut after 4 bytes",
       StreamBuilder().files({{"d", "n", 0}}).bare({0x7F, 0x7F, 0, 0}).bytes()},
      {"header cut after 7 bytes",
       StreamBuilder().files({{"d", "n", 0}}).bare({0x7F, 0x7F, 0, 0, 0, 0, 0}).bytes()},
      {"no RT_END", StreamBuilder().files({{"d", "n", 0}}).registry({{0x80000002u, "k"}}).bytes()},
      {"nothing at all", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    EXPECT_EQ(LOAD_UNREADABLE, loadStream(folder, row.stream));
    // Many rows fail in the middle of a record, and some after earlier records were kept.
    // Releasing must bring RunState back to empty from each of these states.
    freeUninstallData();
    expectAllReleased();
  }
}

TEST_F(LoaderTest, EntryTextsUpToTheirLimitLoadAndOneByteMoreIsRefused) {
  // A text of n bytes, different in each position so a cut or a shift shows.
  auto text = [](size_t n, char first) {
    std::string s(n, ' ');
    // The pattern repeats every 23 characters, starting at the given one: 'A' runs to 'W' and then
    // starts again. Different first characters per field make it visible when two fields are mixed
    // up.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
  };
  enum Kind { FILE_ROW, SHORTCUT_ROW, REGISTRY_ROW };
  struct Row {
    const char* name;
    Kind kind;
    std::vector<size_t> sizes;  // text lengths in field order
    int expected;
  };
  // The limit applies to the sum of an entry's texts, not to each of them: 300 + 218 = 518 loads
  // and 300 + 219 = 519 does not, though both names are far below 518. For shortcuts the sum may
  // be 777, for a registry path 519. The rows with 65535 use the largest length that two bytes can
  // state.
  const Row rows[] = {
      {"file directory 518", FILE_ROW, {518, 0}, LOAD_OK},
      {"file name 518", FILE_ROW, {0, 518}, LOAD_OK},
      {"file 300 + 218", FILE_ROW, {300, 218}, LOAD_OK},
      {"file 300 + 219", FILE_ROW, {300, 219}, LOAD_UNREADABLE},
      {"file directory 519", FILE_ROW, {519, 0}, LOAD_UNREADABLE},
      {"file name 519", FILE_ROW, {0, 519}, LOAD_UNREADABLE},
      {"file directory 65535", FILE_ROW, {65535, 0}, LOAD_UNREADABLE},
      {"shortcut folder 777", SHORTCUT_ROW, {777, 0, 0}, LOAD_OK},
      {"shortcut file name 777", SHORTCUT_ROW, {0, 0, 777}, LOAD_OK},
      {"shortcut 259 + 259 + 259", SHORTCUT_ROW, {259, 259, 259}, LOAD_OK},
      {"shortcut 259 + 259 + 260", SHORTCUT_ROW, {259, 259, 260}, LOAD_UNREADABLE},
      {"shortcut second folder 778", SHORTCUT_ROW, {0, 778, 0}, LOAD_UNREADABLE},
      {"shortcut 1 + 1 + 776", SHORTCUT_ROW, {1, 1, 776}, LOAD_UNREADABLE},
      {"registry path 519", REGISTRY_ROW, {519}, LOAD_OK},
      {"registry path 520", REGISTRY_ROW, {520}, LOAD_UNREADABLE},
      {"registry path 65535", REGISTRY_ROW, {65535}, LOAD_UNREADABLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    StreamBuilder b;
    std::vector<std::string> expected;
    switch (row.kind) {
      case FILE_ROW: {
        FileRec r{text(row.sizes[0], 'A'), text(row.sizes[1], 'a'), FE_SHARED};
        b.files({r});
        // The template argument is written out because it cannot be deduced from a braced list.
        expected = keys<FileRec>({r});
        break;
      }
      case SHORTCUT_ROW: {
        ShortcutRec r{9, text(row.sizes[0], 'A'), text(row.sizes[1], 'a'), text(row.sizes[2], '0')};
        b.shortcuts({r});
        expected = keys<ShortcutRec>({r});
        break;
      }
      case REGISTRY_ROW: {
        RegistryRec r{0x80000002u, text(row.sizes[0], 'A')};
        b.registry({r});
        expected = keys<RegistryRec>({r});
        break;
      }
    }
    b.end();
    ASSERT_EQ(row.expected, loadStream(folder, b.bytes()));
    // The expected keys were built for refused rows too, but there nothing was loaded to compare
    // them with.
    if (row.expected != LOAD_OK) continue;
    EXPECT_EQ(expected, row.kind == FILE_ROW       ? loadedFiles()
                        : row.kind == SHORTCUT_ROW ? loadedShortcuts()
                                                   : loadedRegistry());
  }
}

TEST_F(LoaderTest, HeaderFlagBitZeroRefusesOnlyBlobBodies) {
  struct Row {
    const char* name;
    uint16_t type;
    uint8_t flags;
    uint8_t reserved;
    int expected;
  };
  // The rows with 0xFE and a reserved byte of 0xFF show that only bit 0 counts, and the last four
  // rows show that it counts for extra paths and settings alone.
  const Row rows[] = {
      {"extra paths, bit 0", RT_EXTRA_PATHS, 0x01, 0, LOAD_UNREADABLE},
      {"extra paths, all bits", RT_EXTRA_PATHS, 0xFF, 0, LOAD_UNREADABLE},
      {"extra paths, every bit but 0", RT_EXTRA_PATHS, 0xFE, 0xFF, LOAD_OK},
      {"settings, bit 0", RT_SETTINGS, 0x01, 0, LOAD_UNREADABLE},
      {"settings, bits 0 and 1", RT_SETTINGS, 0x03, 0, LOAD_UNREADABLE},
      {"settings, every bit but 0", RT_SETTINGS, 0xFE, 0xFF, LOAD_OK},
      {"messages, all bits", RT_MESSAGES, 0xFF, 0xFF, LOAD_OK},
      {"files, bit 0", RT_FILES, 0x01, 0, LOAD_OK},
      {"shortcuts, bit 0", RT_SHORTCUTS, 0x01, 0, LOAD_OK},
      {"registry, all bits", RT_REGISTRY, 0xFF, 0xFF, LOAD_OK},
  };
  // Every body must be nonempty, since a record without a body is not handled and its flags would
  // go unseen. The default stands for RT_REGISTRY, so a new type in the rows needs a case both
  // here and in the check below.
  auto bodyOf = [](uint16_t type) -> Bytes {
    switch (type) {
      case RT_EXTRA_PATHS:
        return uninstpack::encodeExtraPaths({"p"});
      case RT_SETTINGS:
        return uninstpack::encodeSettings({1, "c", "p"});
      case RT_MESSAGES:
        return uninstpack::encodeMessages({"m"});
      case RT_FILES:
        return uninstpack::encodeFiles({{"d", "n", 0}});
      case RT_SHORTCUTS:
        return uninstpack::encodeShortcuts({{0, "f", "", ""}});
      default:
        return uninstpack::encodeRegistry({{0x80000002u, "k"}});
    }
  };
  // Each body holds exactly one item, so the entry lists are compared with 1, while the other
  // types only have a pointer to look at.
  auto arrived = [](uint16_t type) {
    switch (type) {
      case RT_EXTRA_PATHS:
        return runState.extraPaths != nullptr;
      case RT_SETTINGS:
        return runState.settings != nullptr;
      case RT_MESSAGES:
        return runState.messageTable != nullptr;
      case RT_FILES:
        return runState.fileCount == 1;
      case RT_SHORTCUTS:
        return runState.shortcutCount == 1;
      default:
        return runState.registryCount == 1;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    Record r;
    r.type = row.type;
    r.flags = row.flags;
    r.reserved = row.reserved;
    r.body = bodyOf(row.type);
    EXPECT_EQ(row.expected, loadStream(folder, StreamBuilder().record(r).end().bytes()));
    // For a refused row this also checks that nothing was stored: the flag has to be judged before
    // the body is kept.
    EXPECT_EQ(row.expected == LOAD_OK, arrived(row.type));
  }
}

TEST_F(LoaderTest, LargeRecordsLoadExactlyWhereverTheyFallInTheFile) {
  // Bodies larger than the loader's read buffer, and data offsets on both sides of
  // a buffer's size, so records straddle every kind of refill.
  std::vector<FileRec> files;
  // The texts of one entry come to at most 253 + 247 = 500 bytes, which stays below the 518
  // allowed for a file. All 150 together are well over 64 KB, so the record spans several refills.
  for (int i = 0; i < 150; ++i)
    files.push_back({std::string(250, static_cast<char>('A' + i % 26)) + std::to_string(i),
                     "file" + std::to_string(i) + std::string(240, '\xE9'),
                     static_cast<uint8_t>(i % 16)});
  // Texts larger than the buffer, each followed by more fields of the same record.
  std::vector<std::string> messages;
  // The sizes run from 65531 to 65535, the largest a two-byte length can state. Growing by one
  // each time shifts where the next field begins.
  for (int i = 0; i < 5; ++i)
    messages.push_back(std::string(65531 + i, static_cast<char>('a' + i)));
  messages.push_back("short");
  const std::string longPath(50000, 'p');
  const SettingsRec settings = {ST_VISUAL_STYLES, std::string(40000, 'c'), "page"};
  StreamBuilder b;
  b.messages(messages)
      .files(files)
      .extraPaths({longPath, "x"})
      .settings(settings)
      .extraPaths({"y"})
      .end();
  const Bytes stream = b.bytes();
  // The first record ends in two NULs after "x", and the later one is written over the second of
  // them, so "y" follows "x" after a single NUL although a settings record stood between the two.
  const Bytes expectedPaths = joined({bytesOf(longPath), {0, 'x', 0, 'y', 0, 0}});
  // With 32760 bytes in front, the first 8-byte header ends exactly at position 32768; with 32773
  // it begins 5 bytes behind it. The same stream must load identically from every offset.
  for (size_t prefix : {size_t(0), size_t(16), size_t(32760), size_t(32768 + 5), size_t(100000)}) {
    SCOPED_TRACE("data offset " + std::to_string(prefix));
    RunStateScope scope;
    ASSERT_EQ(LOAD_OK, loadStream(folder, stream, prefix));
    EXPECT_EQ(messages, loadedMessages());
    EXPECT_EQ(keys(files), loadedFiles());
    EXPECT_EQ(expectedPaths, loadedExtraPaths());
    EXPECT_STREQ(settings.command.c_str(), settingsCommand());
    EXPECT_STREQ("page", settingsPage());
  }
}

TEST_F(LoaderTest, OutOfMemoryAtAnyRequestEndsWithSevenAndReleasesCleanly) {
  // Lets the first n heap requests succeed, for every n until loading gets through.
  // Each failing run must stop at its first refused request (which is tried once more
  // after compaction), keep what it loaded consistent, and release everything.
  // A second record of each entry type, so that arrays grow and lists are joined.
  StreamBuilder rich;
  rich.messages(kMessages)
      .files(kFiles)
      .shortcuts(kShortcuts)
      .registry(kRegistry)
      .extraPaths(kExtraPaths)
      .settings(kSettings)
      .files(kFiles)
      .shortcuts(kShortcuts)
      .registry(kRegistry)
      .extraPaths({"later"})
      .messages({"second"})
      .end();
  const std::string path = folder.file("program.bin");
  ASSERT_TRUE(writeWholeFile(path, rich.bytes()));
  const auto allFiles = keys(concat(kFiles, kFiles));
  const auto allLinks = keys(concat(kShortcuts, kShortcuts));
  const auto allKeys = keys(concat(kRegistry, kRegistry));
  auto isPrefix = [](const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    // The size is compared first, since std::equal reads as many elements from the second range as
    // the first one has and would otherwise run past a shorter list.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
  };

  long succeeding = 0;
  for (; succeeding < 1000; ++succeeding) {
    SCOPED_TRACE("requests allowed: " + std::to_string(succeeding));
    RunStateScope scope;
    // Counted after the trace text and the run state's scope have been set up, so that blocks of
    // theirs are in both counts and only the loader's can make a difference.
    const size_t blocksBefore = busyHeapBlocks();
    unsigned long refusedBefore = heapRequestsRefused;
    int code;
    {
      // The inner scope ends the refusals before the checks begin; code is declared outside it so
      // that the result outlives the scope.
      HeapFailureScope failing(succeeding);
      code = readUninstallData(path.c_str(), 0);
    }
    // The first successful run ends the loop, and succeeding then holds the smallest number of
    // requests that is enough to load the stream.
    if (code == LOAD_OK) {
      EXPECT_EQ(allFiles, loadedFiles());
      EXPECT_EQ(allLinks, loadedShortcuts());
      EXPECT_EQ(allKeys, loadedRegistry());
      EXPECT_EQ((std::vector<std::string>{"second"}), loadedMessages());
      break;
    }
    ASSERT_EQ(LOAD_OUT_OF_MEMORY, code);
    EXPECT_EQ(2u, heapRequestsRefused - refusedBefore) << "one request and one retry";
    EXPECT_TRUE(isPrefix(loadedFiles(), allFiles));
    EXPECT_TRUE(isPrefix(loadedShortcuts(), allLinks));
    EXPECT_TRUE(isPrefix(loadedRegistry(), allKeys));
    // The stream has two message tables, so the run may have stopped with the first one or with
    // its replacement, complete or partly filled. An empty list counts as a prefix of either.
    EXPECT_TRUE(isPrefix(loadedMessages(), kMessages) || isPrefix(loadedMessages(), {"second"}));
    freeUninstallData();
    expectAllReleased();
    EXPECT_EQ(blocksBefore, busyHeapBlocks()) << "a block of the failed run was not released";
  }
  // Without a successful run the loop leaves the counter at 1000. The next check keeps the test
  // honest from below: 2 * (4 + 3 + 3) + 4 = 24 blocks are needed for the entries and first texts
  // alone, so fewer requests would mean that some were not counted.
  ASSERT_LT(succeeding, 1000) << "loading never got through";
  // Each entry and each message text is a block of its own.
  EXPECT_GT(static_cast<size_t>(succeeding),
            2 * (kFiles.size() + kShortcuts.size() + kRegistry.size()) + kMessages.size());
}

TEST_F(LoaderTest, SettingsAccessorsReadOnlyWhatTheBlockHolds) {
  // Three 4-byte numbers come first, so the texts begin at offset 12, and offsets count from the
  // start of the block.
  auto block = [](uint32_t flags, uint32_t command, uint32_t page, const std::string& texts) {
    return joined({u32le(flags), u32le(command), u32le(page), bytesOf(texts)});
  };
  // Here "run.exe" and its NUL take 8 bytes, which puts "page.html" at 12 + 8 = 20, and the whole
  // block is 12 + 18 = 30 bytes long.
  const std::string twoTexts("run.exe\0page.html\0", 18);
  struct Row {
    const char* name;
    std::optional<Bytes> body;  // no RT_SETTINGS record when empty
    uint32_t flags;
    const char* command;  // null: no text
    const char* page;
  };
  // A block shorter than its 12 bytes of numbers gives nothing, not even the flags, although in
  // the 11-byte row the command offset 8 points at a real text. Offset 30 equals the block's
  // length and is already outside. Offset 2^31 would pass a signed comparison as a negative
  // number. An offset to a lone NUL gives an empty text, while offset 0 gives none.
  const Row rows[] = {
      {"no settings record", std::nullopt, 0, nullptr, nullptr},
      {"3-byte block", Bytes{0x03, 0, 0}, 0, nullptr, nullptr},
      {"11-byte block with a command text in it",
       joined({u32le(ST_WAIT_FOR_COMMAND), u32le(8), bytesOf(std::string("ab\0", 3))}), 0, nullptr,
       nullptr},
      {"both texts", block(3, 12, 20, twoTexts), 3, "run.exe", "page.html"},
      {"offsets 0", block(1, 0, 0, twoTexts), 1, nullptr, nullptr},
      {"both offsets at one text", block(0, 20, 20, twoTexts), 0, "page.html", "page.html"},
      {"command offset at the block's length", block(0, 30, 20, twoTexts), 0, nullptr, "page.html"},
      {"page offset past the block", block(0, 12, 31, twoTexts), 0, "run.exe", nullptr},
      {"offsets 2^32 - 1", block(0, 0xFFFFFFFFu, 0xFFFFFFFFu, twoTexts), 0, nullptr, nullptr},
      {"offsets 2^31", block(0, 0x80000000u, 0x80000000u, twoTexts), 0, nullptr, nullptr},
      // The loader's guard NULs end this text in memory, but not inside the block.
      {"command without NUL before the block's end", block(0, 12, 0, "run.exe"), 0, nullptr,
       nullptr},
      {"page ending in the block's last byte", block(0, 0, 12, std::string("p\0", 2)), 0, nullptr,
       "p"},
      {"empty text", block(0, 12, 0, std::string("\0", 1)), 0, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunStateScope scope;
    StreamBuilder b;
    if (row.body) b.raw(RT_SETTINGS, *row.body);
    b.end();
    // Odd settings blocks are no loading error: the loader keeps the bytes as they are, and it is
    // the accessors that judge them at each call.
    ASSERT_EQ(LOAD_OK, loadStream(folder, b.bytes()));
    EXPECT_EQ(row.flags, settingsFlags());
    const char* command = settingsCommand();
    const char* page = settingsPage();
    if (row.command) {
      EXPECT_STREQ(row.command, command);
    } else {
      // EXPECT_STREQ would need a text to compare with, so the null case is checked apart, and an
      // unexpected text is printed to show where the accessor read.
      EXPECT_EQ(nullptr, command) << command;
    }
    if (row.page) {
      EXPECT_STREQ(row.page, page);
    } else {
      EXPECT_EQ(nullptr, page) << page;
    }
  }
}

}  // namespace
