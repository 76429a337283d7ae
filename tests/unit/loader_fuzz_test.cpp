// Robustness of the loader against damaged data: many mutated and cut copies of a valid
// stream that holds every record type are loaded from a real file. Whatever the bytes,
// loading ends with 0, 7 or 8, takes nothing from outside what it read, keeps every text
// within its limit, and leaves nothing behind once released.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/le_bytes.h"
#include "data/loader.h"
#include "base/memory.h"
#include "data/settings.h"
#include "base/run_state.h"
#include "support.h"
#include "uninstpack.h"

namespace {

using uninstpack::Bytes;
using uninstpack::Record;
using uninstpack::StreamBuilder;

const uint32_t kSeed = 0x0D5A7E11u;  // each case runs on its own generator: kSeed + case
const int kCases = 30000;
const size_t kPrefix = 16;

// A field of the valid stream whose value is worth setting to a boundary.
struct Field {
  size_t offset;  // in the stream
  int width;      // 2 or 4 bytes, little-endian
};

struct Fixture {
  Bytes stream;
  std::vector<size_t> headers;  // offsets of the record headers
  std::vector<Field> fields;    // record lengths, entry counts and text lengths
};

// Positions of the counts and text lengths in an encoded body, found by walking it the
// way the encoder laid it out.
void collectBodyFields(const Record& r, size_t bodyStart, std::vector<Field>* fields) {
  const Bytes& b = r.body;
  auto u16 = [&](size_t p) { return static_cast<size_t>(le_bytes::readLe(b, p, 2)); };
  auto text = [&](size_t* p) {
    fields->push_back({bodyStart + *p, 2});
    *p += 2 + u16(*p);
  };
  size_t p = 0;
  switch (r.type) {
    case RT_MESSAGES: {
      fields->push_back({bodyStart, 2});
      fields->push_back({bodyStart + 2, 2});
      size_t count = u16(2);
      p = 4;
      for (size_t i = 0; i < count; ++i) text(&p);
      break;
    }
    case RT_FILES:
    case RT_SHORTCUTS:
    case RT_REGISTRY: {
      fields->push_back({bodyStart, 4});
      size_t count = le_bytes::readLe(b, 0, 4);
      p = 4;
      for (size_t i = 0; i < count; ++i) {
        if (r.type == RT_FILES) {
          text(&p);
          text(&p);
          p += 1;
        } else if (r.type == RT_SHORTCUTS) {
          p += 1;
          text(&p);
          text(&p);
          text(&p);
        } else {
          p += 4;
          text(&p);
        }
      }
      break;
    }
    case RT_SETTINGS:
      fields->push_back({bodyStart + 4, 4});
      fields->push_back({bodyStart + 8, 4});
      break;
    default:
      break;
  }
}

std::string text(size_t length, char first) {
  std::string s(length, ' ');
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(first + i % 17);
  return s;
}

Bytes withSpareBytes(Bytes body) {
  body.insert(body.end(), 8, 0x41);
  return body;
}

Fixture makeFixture() {
  StreamBuilder b;
  b.messages({"Dravelix", "Remove %s and all of its parts?", "", "Fertig \xFC\xE9\x80\xFF", "%s",
              "no", "yes"})
      .files({{"C:\\Program Files\\App", "app.exe", FE_CHECK_IN_USE},
              {".\\bin", "x.dll", FE_SHARED | FE_COM_SERVER},
              {"C:\\Windows\\Fonts", "f\xE9.ttf", FE_FONT},
              {".\\bin", "", 0}})
      .shortcuts(
          {{2, "C:\\Start\\Programs\\App", "C:\\Desktop", "App.lnk"}, {255, "C:\\S\xE4", "", ""}})
      .registry({{0x80000002u, "Software\\App"}, {0x80000001u, "Software\\App\\\\Value"}})
      .extraPaths({"%APP%\\logs", "*.tmp"})
      .raw(RT_UNUSED, Bytes(12, 0x5A))
      .settings({ST_WAIT_FOR_COMMAND, "cmd /c cleanup.bat", "http://help.example/done"})
      .files({{"D:\\data", "more.txt", 0}})
      .raw(0x4242, {1, 2, 3, 4, 5})
      .extraPaths({"%TEMP%\\app"})
      .messages({"Second title"})
      .registry({{0x80000002u, "Software\\Other"}})
      // Entries at their text limits in bodies with bytes to spare: one more byte
      // claimed by a length field is still inside the record.
      .raw(RT_FILES, withSpareBytes(uninstpack::encodeFiles({{text(300, 'D'), text(218, 'n'), 0}})))
      .raw(RT_SHORTCUTS, withSpareBytes(uninstpack::encodeShortcuts(
                             {{1, text(259, 'F'), text(259, 's'), text(259, 'l')}})))
      .raw(RT_REGISTRY, withSpareBytes(uninstpack::encodeRegistry({{0x80000002u, text(519, 'K')}})))
      .end(0, {9, 9, 9})
      .bare(Bytes(24, 0xA5));
  Fixture f;
  f.stream = b.bytes();
  size_t position = 0;
  for (const Record& r : b.records()) {
    if (r.bare) {
      position += r.body.size();
      continue;
    }
    f.headers.push_back(position);
    f.fields.push_back({position + 4, 4});
    collectBodyFields(r, position + RECORD_HEADER_SIZE, &f.fields);
    position += RECORD_HEADER_SIZE + r.body.size();
  }
  return f;
}

// Damages a copy of the fixture in one to four random ways and says how in *log.
class Mutator {
 public:
  Mutator(const Fixture& fixture, uint32_t seed) : fixture_(fixture), rng_(seed) {}

  Bytes mutate(std::string* log) {
    Bytes s = fixture_.stream;
    int steps = 1 + below(4);
    for (int i = 0; i < steps && !s.empty(); ++i) apply(&s, log);
    return s;
  }

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  void note(std::string* log, const char* what, size_t where, uint32_t value) {
    char text[96];
    snprintf(text, sizeof text, "%s@%zu=%#x; ", what, where, value);
    *log += text;
  }

  uint32_t boundary(uint32_t original, size_t size) {
    static const uint32_t values[] = {0,       1,          2,          0x7F,       0x80,
                                      0xFF,    0x100,      0x206,      0x207,      0x208,
                                      0x309,   0x30A,      0x7FFF,     0x8000,     0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    switch (below(4)) {
      case 0:
        return original + 1;
      case 1:
        return original - 1;
      case 2:
        return static_cast<uint32_t>(size);
      default:
        return values[below(sizeof values / sizeof values[0])];
    }
  }

  void apply(Bytes* s, std::string* log) {
    const size_t size = s->size();
    switch (below(10)) {
      case 0: {  // flip one bit
        size_t at = below(size);
        uint8_t bit = static_cast<uint8_t>(1u << below(8));
        (*s)[at] ^= bit;
        note(log, "flip", at, bit);
        break;
      }
      case 1: {  // a few random bytes
        size_t at = below(size);
        size_t n = std::min<size_t>(1 + below(8), size - at);
        for (size_t i = 0; i < n; ++i) (*s)[at + i] = static_cast<uint8_t>(rng_());
        note(log, "random", at, static_cast<uint32_t>(n));
        break;
      }
      case 2: {  // cut the file short
        size_t keep = below(size);
        s->resize(keep);
        note(log, "truncate", keep, 0);
        break;
      }
      case 3:
      case 4: {  // a counted field set to a boundary value
        const Field& f = fixture_.fields[below(fixture_.fields.size())];
        if (f.offset + f.width > size) break;
        uint32_t value = boundary(le_bytes::readLe(*s, f.offset, f.width), size);
        le_bytes::writeLe(*s, f.offset, value, f.width);
        note(log, f.width == 4 ? "u32" : "u16", f.offset, value);
        break;
      }
      case 5: {  // a header's type or flags changed
        size_t at = fixture_.headers[below(fixture_.headers.size())];
        if (at + 4 > size) break;
        static const uint16_t types[] = {RT_MESSAGES,    RT_FILES,    RT_SHORTCUTS, RT_REGISTRY,
                                         RT_EXTRA_PATHS, RT_SETTINGS, RT_END,       0x1238};
        if (below(2)) {
          uint16_t type = types[below(8)];
          le_bytes::writeLe(*s, at, type, 2);
          note(log, "type", at, type);
        } else {
          (*s)[at + 2] = static_cast<uint8_t>(rng_());
          note(log, "flags", at + 2, (*s)[at + 2]);
        }
        break;
      }
      case 6: {  // bytes inserted
        size_t at = below(size + 1);
        size_t n = 1 + below(16);
        Bytes extra(n);
        for (uint8_t& byte : extra) byte = static_cast<uint8_t>(rng_());
        s->insert(s->begin() + at, extra.begin(), extra.end());
        note(log, "insert", at, static_cast<uint32_t>(n));
        break;
      }
      case 7: {  // bytes deleted
        size_t at = below(size);
        size_t n = std::min<size_t>(1 + below(16), size - at);
        s->erase(s->begin() + at, s->begin() + at + n);
        note(log, "delete", at, static_cast<uint32_t>(n));
        break;
      }
      case 8: {  // a piece copied over another place
        size_t from = below(size), to = below(size);
        size_t n = std::min<size_t>({1 + below(32), size - from, size - to});
        std::copy(s->begin() + from, s->begin() + from + n, s->begin() + to);
        note(log, "copy-from", from, static_cast<uint32_t>(to));
        break;
      }
      default: {  // one byte set to a value that means something in this format
        static const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x12, 0x34, 0x35, 0x3A};
        size_t at = below(size);
        (*s)[at] = values[below(sizeof values)];
        note(log, "byte", at, (*s)[at]);
        break;
      }
    }
  }

  const Fixture& fixture_;
  std::mt19937 rng_;
};

bool occursIn(const Bytes& file, const char* text, size_t length) {
  if (length == 0) return true;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  return std::search(file.begin(), file.end(), bytes, bytes + length) != file.end();
}

// The length of a text that must end within limit bytes; limit + 1 when it does not.
size_t boundedLength(const char* text, size_t limit) {
  return strnlen(text, limit + 1);
}

// Checks what a successful load left in RunState against the file it was read from.
// Returns the first problem, or an empty text.
std::string checkLoaded(const Bytes& file) {
  char why[160];
  auto text = [&](const char* what, uint32_t i, const char* t, size_t limit, size_t* length) {
    if (!t) {
      snprintf(why, sizeof why, "%s of entry %u is null", what, i);
      return false;
    }
    *length = boundedLength(t, limit);
    if (*length > limit) {
      snprintf(why, sizeof why, "%s of entry %u is longer than %zu bytes", what, i, limit);
      return false;
    }
    if (!occursIn(file, t, *length)) {
      snprintf(why, sizeof why, "%s of entry %u holds bytes the file does not", what, i);
      return false;
    }
    return true;
  };
  if (runState.fileCount && !runState.fileEntries) return "files counted without an array";
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* e = runState.fileEntries[i];
    if (!e) return "null file entry";
    size_t a = 0, b = 0;
    if (!text("file directory", i, e->directory, FILE_ENTRY_TEXT_LIMIT, &a)) return why;
    if (!text("file name", i, e->name, FILE_ENTRY_TEXT_LIMIT, &b)) return why;
    if (a + b > FILE_ENTRY_TEXT_LIMIT) return "file entry texts over their limit";
  }
  if (runState.shortcutCount && !runState.shortcutEntries) return "shortcuts without an array";
  for (uint32_t i = 0; i < runState.shortcutCount; ++i) {
    const ShortcutEntry* e = runState.shortcutEntries[i];
    if (!e) return "null shortcut entry";
    size_t a = 0, b = 0, c = 0;
    if (!text("shortcut folder", i, e->folder, SHORTCUT_ENTRY_TEXT_LIMIT, &a)) return why;
    if (!text("shortcut second folder", i, e->secondFolder, SHORTCUT_ENTRY_TEXT_LIMIT, &b))
      return why;
    if (!text("shortcut file name", i, e->fileName, SHORTCUT_ENTRY_TEXT_LIMIT, &c)) return why;
    if (a + b + c > SHORTCUT_ENTRY_TEXT_LIMIT) return "shortcut texts over their limit";
    if (e->levels > 255) return "shortcut levels not widened from one byte";
  }
  if (runState.registryCount && !runState.registryEntries) return "registry without an array";
  for (uint32_t i = 0; i < runState.registryCount; ++i) {
    const RegistryEntry* e = runState.registryEntries[i];
    if (!e) return "null registry entry";
    size_t a = 0;
    if (!text("registry path", i, e->path, REGISTRY_ENTRY_TEXT_LIMIT, &a)) return why;
  }
  if (runState.messageTable) {
    uint32_t i = 0;
    for (; i <= 0xFFFF && runState.messageTable[i]; ++i) {
      size_t a = 0;
      if (!text("message", i, runState.messageTable[i], 0xFFFF, &a)) return why;
    }
    if (i > 0xFFFF) return "message table does not end";
  }
  if (runState.extraPaths) {
    const uint8_t* list = reinterpret_cast<const uint8_t*>(runState.extraPaths);
    if (runState.extraPathsLength == 0) return "extra paths of length 0";
    if (runState.extraPathsLength > file.size()) return "extra paths longer than the file";
    if (list[runState.extraPathsLength] || list[runState.extraPathsLength + 1])
      return "extra paths without their guard NULs";
  } else if (runState.extraPathsLength) {
    return "extra paths length without a list";
  }
  if (runState.settings) {
    if (!occursIn(file, reinterpret_cast<const char*>(runState.settings), runState.settingsLength))
      return "settings block holds bytes the file does not";
    if (runState.settings[runState.settingsLength] ||
        runState.settings[runState.settingsLength + 1])
      return "settings block without its guard NULs";
    const char* begin = reinterpret_cast<const char*>(runState.settings);
    const char* end = begin + runState.settingsLength;
    for (const char* t : {settingsCommand(), settingsPage()}) {
      if (t && (t < begin || t >= end || t + strnlen(t, end - t) >= end))
        return "settings text not inside the block";
    }
  } else if (runState.settingsLength) {
    return "settings length without a block";
  }
  return "";
}

std::string checkReleased() {
  if (runState.messageTable) return "message table left";
  if (runState.fileEntries || runState.fileCount) return "file entries left";
  if (runState.shortcutEntries || runState.shortcutCount) return "shortcut entries left";
  if (runState.registryEntries || runState.registryCount) return "registry entries left";
  if (runState.extraPaths || runState.extraPathsLength) return "extra paths left";
  if (runState.settings || runState.settingsLength) return "settings left";
  return "";
}

// The file as loaded: filler bytes, then the stream at the data offset kPrefix.
Bytes behindFiller(const Bytes& stream) {
  Bytes file(kPrefix + stream.size(), 0xCC);
  std::copy(stream.begin(), stream.end(), file.begin() + kPrefix);
  return file;
}

TEST(LoaderFuzz, DamagedStreamsEndInZeroSevenOrEightAndReleaseCleanly) {
  const Fixture fixture = makeFixture();
  TempFolder folder;
  RunStateScope scope;
  const std::string path = folder.file("fuzz.bin");

  {  // The undamaged stream loads, and every check below holds for it.
    Bytes file = behindFiller(fixture.stream);
    ASSERT_TRUE(writeWholeFile(path, file));
    ASSERT_EQ(LOAD_OK, readUninstallData(path.c_str(), kPrefix));
    ASSERT_EQ("", checkLoaded(file));
    ASSERT_EQ(6u, runState.fileCount);
    freeUninstallData();
  }
  // Busy blocks of the process heap, where the loader's blocks live: failed loads that
  // leave blocks behind would add up over the cases.
  const size_t blocksBefore = busyHeapBlocks();

  int outcomes[3] = {0, 0, 0};  // 0, 7, 8
  for (int i = 0; i < kCases; ++i) {
    const uint32_t seed = kSeed + static_cast<uint32_t>(i);
    Mutator mutator(fixture, seed);
    std::string log;
    Bytes stream = mutator.mutate(&log);
    Bytes file = behindFiller(stream);
    uint32_t offset = kPrefix;
    if (mutator.below(20) == 0) offset = mutator.below(static_cast<uint32_t>(file.size()) + 8);
    long failAfter = mutator.below(16) == 0 ? static_cast<long>(mutator.below(40)) : -1;

    ASSERT_TRUE(writeWholeFile(path, file));
    int code;
    {
      HeapFailureScope failing(failAfter);
      code = readUninstallData(path.c_str(), offset);
    }

    std::string problem;
    if (code == LOAD_OK) {
      problem = checkLoaded(file);
    } else if (code != LOAD_OUT_OF_MEMORY && code != LOAD_UNREADABLE) {
      problem = "result " + std::to_string(code);
    }
    freeUninstallData();
    if (problem.empty()) problem = checkReleased();
    ASSERT_EQ("", problem) << "seed " << kSeed << " case " << i << " (case seed " << seed
                           << "), data offset " << offset << ", heap failing after " << failAfter
                           << ", result " << code << ", damage: " << log;
    ++outcomes[code == LOAD_OK ? 0 : code == LOAD_OUT_OF_MEMORY ? 1 : 2];
  }
  EXPECT_LE(busyHeapBlocks(), blocksBefore + 16) << "blocks not released by failed loads";
  printf("seed %#x, %d cases: %d loaded, %d out of memory, %d unreadable; heap blocks %zu -> %zu\n",
         kSeed, kCases, outcomes[0], outcomes[1], outcomes[2], blocksBefore, busyHeapBlocks());
  // The damage must reach both sides: copies that still load and copies that do not,
  // and the heap failures must be met.
  EXPECT_GT(outcomes[0], kCases / 20) << "seed " << kSeed;
  EXPECT_GT(outcomes[2], kCases / 20) << "seed " << kSeed;
  EXPECT_GT(outcomes[1], 0) << "seed " << kSeed;
}

}  // namespace
