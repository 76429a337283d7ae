// The real program as a process on damaged data: every stream here is a valid one with
// one kind of damage. Each run either completes (exit 0) or refuses the data (exit -1)
// with the data-unreadable box; it never crashes or hangs, and a refused run removes
// nothing that the data names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

const char TITLE[] = "Dravelix Robustness";
// How many programs run at once; each has its own folder and registry key.
const size_t AT_ONCE = 4;

enum Outcome { FAILS, COMPLETES, EITHER };

// Where the records of the valid stream lie (offsets from the start of the stream).
struct Layout {
  std::vector<uint32_t> offsets;  // header of each record, RT_END last
  std::vector<uint16_t> types;
  size_t size = 0;
  uint32_t offsetOf(uint16_t type) const {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == type) return offsets[i];
    return 0;
  }
  uint32_t bodyOf(uint16_t type) const { return offsetOf(type) + 8; }
};

void put16(uninstpack::Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(uninstpack::Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uninstpack::Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// One kind of damage. `stream` damages the record stream; `program`, when set, the packed
// program afterwards (the locator). `text`, when set, is the box text expected of a
// refused run, with "%p" for the program's path.
struct Damage {
  std::string name;
  Outcome outcome;
  std::function<void(uninstpack::Bytes& stream, const Layout& layout)> stream;
  std::function<void(uninstpack::Bytes& program, size_t marker, size_t stubSize)> program;
  const char* text = nullptr;
  // A refusal that comes before any window exists shows no box.
  bool noBox = false;
};

// The texts; 8 keeps format sequences that must come out as they stand.
MessageTexts messages() {
  return MessageTexts()
      .set(MSG_TITLE, TITLE)
      .set(MSG_OUT_OF_MEMORY, "Out of memory reading %s.")
      .set(MSG_DATA_UNREADABLE, "The file %s is damaged (%d %x %n %%).");
}
const char DAMAGED[] = "The file %p is damaged (%d %x %n %).";

// The valid stream for one case: its files relative to the program's folder, a shortcut
// and its folder in that folder, a registry key of its own directly below the root (so
// that a shortened path can only name keys that do not exist), an extra path.
uninstpack::Bytes validStream(const std::string& folder, const std::string& key) {
  return uninstpack::StreamBuilder()
      .messages(messages())
      .files({{".\\sub", "", 0}, {".", "a.txt", 0}, {".\\sub", "c.txt", 0}, {".", "b.txt", 0}})
      .shortcuts({{0, folder + "\\menu", "", "x.lnk"}})
      .registry({{0x80000001u, key}, {0x80000001u, key + "\\\\flag"}})
      .extraPaths({"#InstallDir#\\logs\\*.log"})
      .settings({})
      .end()
      .bytes();
}

Layout layoutOf(const uninstpack::Bytes& stream) {
  Layout layout;
  uninstpack::Decoded decoded = uninstpack::decodeStream(stream, 0);
  for (const uninstpack::DecodedRecord& r : decoded.records) {
    layout.offsets.push_back(r.offset);
    layout.types.push_back(r.record.type);
  }
  layout.size = stream.size();
  return layout;
}

// The files a case lays out; every one of them is named by the valid data.
const char* const CASE_FILES[] = {"a.txt", "b.txt", "sub\\c.txt", "logs\\1.log", "menu\\x.lnk"};

std::vector<Damage> damages(const Layout& base) {
  std::vector<Damage> rows;
  auto add = [&rows](std::string name, Outcome outcome,
                     std::function<void(uninstpack::Bytes&, const Layout&)> f,
                     const char* text = nullptr) {
    Damage d;
    d.name = std::move(name);
    d.outcome = outcome;
    d.stream = std::move(f);
    d.text = text;
    rows.push_back(std::move(d));
  };
  const uint16_t kinds[] = {RT_MESSAGES, RT_FILES,       RT_SHORTCUTS,
                            RT_REGISTRY, RT_EXTRA_PATHS, RT_SETTINGS};
  const char* const kindNames[] = {"messages", "files",       "shortcuts",
                                   "registry", "extra paths", "settings"};

  // Cut off at every record boundary and its neighbours, then at every 7th byte.
  std::vector<size_t> cuts;
  for (uint32_t at : base.offsets)
    for (int d : {-1, 0, 1, 4, 7, 8, 9})
      if (int64_t(at) + d >= 0 && size_t(at + d) < base.size) cuts.push_back(at + d);
  for (size_t at = 0; at < base.size; at += 7) cuts.push_back(at);
  cuts.push_back(base.size - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t cut : cuts) {
    // Before the messages are read, the box has no text.
    const char* text = cut < base.offsets[1] ? "" : DAMAGED;
    add(
        "cut off after " + std::to_string(cut) + " bytes", FAILS,
        [cut](uninstpack::Bytes& s, const Layout&) { s.resize(cut); }, text);
  }

  // Lengths that run past the end of the file, and lengths short of the fields.
  for (size_t k = 0; k < 6; ++k) {
    uint16_t type = kinds[k];
    std::string kind = kindNames[k];
    for (uint32_t length : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000000u}) {
      add(
          kind + " length " + std::to_string(length), FAILS,
          [type, length](uninstpack::Bytes& s, const Layout& l) {
            put32(s, l.offsetOf(type) + 4, length);
          },
          type == RT_MESSAGES ? "" : DAMAGED);
    }
    add(kind + " length one past the end of the file", FAILS,
        [type](uninstpack::Bytes& s, const Layout& l) {
          put32(s, l.offsetOf(type) + 4, uint32_t(s.size() - l.bodyOf(type) + 1));
        });
    add(kind + " length to the end of the file", FAILS,
        [type](uninstpack::Bytes& s, const Layout& l) {
          put32(s, l.offsetOf(type) + 4, uint32_t(s.size() - l.bodyOf(type)));
        });
    // Shorter bodies: the fields then run past the record, or what is left is read as
    // the next record; either a refusal or a run, never anything else.
    for (uint32_t less : {1u, 2u, 5u}) {
      add(kind + " length " + std::to_string(less) + " short", EITHER,
          [type, less](uninstpack::Bytes& s, const Layout& l) {
            uint32_t length = get32(s, l.offsetOf(type) + 4);
            put32(s, l.offsetOf(type) + 4, length >= less ? length - less : 0);
          });
    }
    add(kind + " length 0", EITHER,
        [type](uninstpack::Bytes& s, const Layout& l) { put32(s, l.offsetOf(type) + 4, 0); });
  }

  // Counts past what the body can hold.
  struct CountRow {
    const char* name;
    uint16_t type;
    uint32_t offset;  // of the count in the body
    bool wide;        // u32 (else u16)
  };
  const CountRow countRows[] = {
      {"file count", RT_FILES, 0, true},
      {"shortcut count", RT_SHORTCUTS, 0, true},
      {"registry count", RT_REGISTRY, 0, true},
      {"message count", RT_MESSAGES, 2, false},
  };
  for (const CountRow& c : countRows) {
    for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x33333334u, 0x10000u, 0xFFFFu, 100u, 5u}) {
      if (!c.wide && value > 0xFFFF) continue;
      // Five of the sixteen texts are a shorter table, not damage.
      if (c.type == RT_MESSAGES && value == 5) continue;
      add(
          std::string(c.name) + " " + std::to_string(value), FAILS,
          [c, value](uninstpack::Bytes& s, const Layout& l) {
            if (c.wide)
              put32(s, l.bodyOf(c.type) + c.offset, value);
            else
              put16(s, l.bodyOf(c.type) + c.offset, uint16_t(value));
          },
          c.type == RT_MESSAGES ? "" : DAMAGED);
    }
  }
  // The message group count only selects the first group: any count but 0 reads it.
  add("message group count 0xFFFF", COMPLETES,
      [](uninstpack::Bytes& s, const Layout& l) { put16(s, l.bodyOf(RT_MESSAGES), 0xFFFF); });
  // Counted texts whose length runs past their record.
  add(
      "first file directory length 0xFFFF", FAILS,
      [](uninstpack::Bytes& s, const Layout& l) { put16(s, l.bodyOf(RT_FILES) + 4, 0xFFFF); },
      DAMAGED);
  add(
      "shortcut folder length 0xFFFF", FAILS,
      [](uninstpack::Bytes& s, const Layout& l) { put16(s, l.bodyOf(RT_SHORTCUTS) + 5, 0xFFFF); },
      DAMAGED);
  add(
      "registry path length 0xFFFF", FAILS,
      [](uninstpack::Bytes& s, const Layout& l) { put16(s, l.bodyOf(RT_REGISTRY) + 8, 0xFFFF); },
      DAMAGED);
  add(
      "message title length 0xFFFF", FAILS,
      [](uninstpack::Bytes& s, const Layout& l) { put16(s, l.bodyOf(RT_MESSAGES) + 4, 0xFFFF); },
      "");

  // Record flags: bit 0 refuses extra paths and settings, and means nothing elsewhere.
  for (size_t k = 0; k < 6; ++k) {
    uint16_t type = kinds[k];
    bool refused = type == RT_EXTRA_PATHS || type == RT_SETTINGS;
    add(
        std::string(kindNames[k]) + " record flags 0xFF", refused ? FAILS : COMPLETES,
        [type](uninstpack::Bytes& s, const Layout& l) { s[l.offsetOf(type) + 2] = 0xFF; },
        refused ? DAMAGED : nullptr);
  }

  // Records of unknown types are skipped, whatever they hold; one that runs past the end
  // of the file is refused like any other.
  for (uint16_t type : {0x0000, 0x1238, 0x123B, 0x7F7E, 0xFFFF}) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04X", type);
    add(std::string("unknown record ") + hex + " before the files", COMPLETES,
        [type](uninstpack::Bytes& s, const Layout& l) {
          uninstpack::Bytes record =
              uninstpack::StreamBuilder().raw(type, {1, 2, 3, 0xFF, 0x12, 0x34}).bytes();
          s.insert(s.begin() + l.offsetOf(RT_FILES), record.begin(), record.end());
        });
    add(
        std::string("unknown record ") + hex + " running past the end", FAILS,
        [type](uninstpack::Bytes& s, const Layout& l) {
          uninstpack::Bytes record =
              uninstpack::StreamBuilder().raw(type, {1, 2, 3}, 0, 0x100000).bytes();
          s.insert(s.begin() + l.offsetOf(RT_FILES), record.begin(), record.end());
        },
        DAMAGED);
  }

  // Texts over the limits of the data model, and at them.
  auto replaceRecord = [](uninstpack::Bytes& s, const Layout& l, uint16_t type,
                          const uninstpack::Bytes& record) {
    size_t at = l.offsetOf(type);
    uint32_t length = get32(s, at + 4);
    s.erase(s.begin() + at, s.begin() + at + 8 + length);
    s.insert(s.begin() + at, record.begin(), record.end());
  };
  for (size_t total : {518u, 519u, 2000u}) {
    add(
        "file entry of " + std::to_string(total) + " bytes", total > 518 ? FAILS : COMPLETES,
        [=](uninstpack::Bytes& s, const Layout& l) {
          replaceRecord(s, l, RT_FILES,
                        uninstpack::StreamBuilder()
                            .files({{".", "a.txt", 0}, {".", std::string(total - 1, 'n'), 0}})
                            .bytes());
        },
        total > 518 ? DAMAGED : nullptr);
  }
  for (size_t total : {777u, 778u, 5000u}) {
    add(
        "shortcut entry of " + std::to_string(total) + " bytes", total > 777 ? FAILS : COMPLETES,
        [=](uninstpack::Bytes& s, const Layout& l) {
          replaceRecord(
              s, l, RT_SHORTCUTS,
              uninstpack::StreamBuilder()
                  .shortcuts({{0, "Z:\\dravelix-none\\" + std::string(total - 20, 'm'), "Z:", "x"}})
                  .bytes());
        },
        total > 777 ? DAMAGED : nullptr);
  }
  for (size_t total : {519u, 520u, 65535u}) {
    add(
        "registry path of " + std::to_string(total) + " bytes", total > 519 ? FAILS : COMPLETES,
        [=](uninstpack::Bytes& s, const Layout& l) {
          std::string path = "dravelix-robust-none\\" + std::string(total - 21, 'k');
          replaceRecord(s, l, RT_REGISTRY,
                        uninstpack::StreamBuilder().registry({{0x80000001u, path}}).bytes());
        },
        total > 519 ? DAMAGED : nullptr);
  }
  for (size_t size : {1023u, 1024u, 4000u, 65535u}) {
    add("box text of " + std::to_string(size) + " bytes, data cut off", FAILS,
        [=](uninstpack::Bytes& s, const Layout& l) {
          MessageTexts table =
              messages().set(MSG_DATA_UNREADABLE, std::string(size - 2, 'd') + "%s");
          replaceRecord(s, l, RT_MESSAGES, uninstpack::StreamBuilder().messages(table).bytes());
          s.resize(s.size() - 3);
        });
  }

  // Settings whose offsets lead outside the block or to no terminated text: they read as
  // none (and a /X run starts no command anyway).
  struct SettingsRow {
    const char* name;
    uint32_t command, page;
    uninstpack::Bytes rest;
  };
  const SettingsRow settingsRows[] = {
      {"settings offsets 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu, {}},
      {"settings offsets at the block's end", 12, 12, {}},
      {"settings offsets past the block", 13, 400, {'x', 0}},
      {"settings offsets into the fixed fields", 4, 8, {}},
      {"settings text without its terminator", 12, 0, {'a', 'b', 'c'}},
      {"settings page without its terminator", 0, 12, {'h', 't', 't', 'p'}},
      {"settings offsets 0x80000000", 0x80000000u, 0x7FFFFFFFu, {0}},
  };
  for (const SettingsRow& r : settingsRows) {
    add(r.name, COMPLETES, [r, replaceRecord](uninstpack::Bytes& s, const Layout& l) {
      uninstpack::Bytes body(12, 0);
      put32(body, 4, r.command);
      put32(body, 8, r.page);
      body.insert(body.end(), r.rest.begin(), r.rest.end());
      replaceRecord(s, l, RT_SETTINGS, uninstpack::StreamBuilder().raw(RT_SETTINGS, body).bytes());
    });
  }
  for (uint32_t size : {1u, 5u, 11u}) {
    add("settings block of " + std::to_string(size) + " bytes", COMPLETES,
        [size, replaceRecord](uninstpack::Bytes& s, const Layout& l) {
          replaceRecord(
              s, l, RT_SETTINGS,
              uninstpack::StreamBuilder().raw(RT_SETTINGS, uninstpack::Bytes(size, 0xFF)).bytes());
        });
  }
  // Extra paths without their list's final NUL, and a second list after such a one.
  add("extra-path list without its final NUL", COMPLETES,
      [](uninstpack::Bytes& s, const Layout& l) {
        size_t at = l.offsetOf(RT_EXTRA_PATHS);
        uint32_t length = get32(s, at + 4);
        s[at + 8 + length - 1] = 'x';
        s[at + 8 + length - 2] = 'x';
      });

  // A second message table that breaks off inside its texts has already replaced the
  // first: the box shows what it holds (here the title, and no text of its own).
  add("second message table cut inside its texts", FAILS,
      [](uninstpack::Bytes& s, const Layout& l) {
        uninstpack::Bytes record = uninstpack::StreamBuilder().messages({TITLE, "x", "y"}).bytes();
        put16(record, 8 + 2, 16);  // sixteen texts announced, three there
        s.insert(s.begin() + l.offsetOf(RT_FILES), record.begin(), record.end());
      });
  // A second extra-path list: joined, or left out after a list without its final NUL.
  add("second extra-path record", COMPLETES, [](uninstpack::Bytes& s, const Layout& l) {
    uninstpack::Bytes record =
        uninstpack::StreamBuilder().extraPaths({"#InstallDir#\\none\\*.*"}).bytes();
    s.insert(s.begin() + l.offsetOf(RT_SETTINGS), record.begin(), record.end());
  });
  add("second extra-path record after a list without its final NUL", COMPLETES,
      [](uninstpack::Bytes& s, const Layout& l) {
        size_t at = l.offsetOf(RT_EXTRA_PATHS);
        s[at + 8 + get32(s, at + 4) - 1] = 'x';
        uninstpack::Bytes record = uninstpack::StreamBuilder().raw(RT_EXTRA_PATHS, {'y'}).bytes();
        s.insert(s.begin() + l.offsetOf(RT_SETTINGS), record.begin(), record.end());
      });
  // Registry roots that are no predefined key, or keys the stage cannot remove from.
  for (uint32_t root : {0u, 0x80000004u, 0x80000006u, 0x80000010u, 0x12345678u, 0xFFFFFFFFu}) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08X", root);
    add(std::string("registry root ") + hex, EITHER, [root](uninstpack::Bytes& s, const Layout& l) {
      put32(s, l.bodyOf(RT_REGISTRY) + 4, root);
    });
  }

  // A few bytes changed at random places (a fixed seed: the same cases every run).
  std::mt19937 random(20261216);
  for (int i = 0; i < 60; ++i) {
    size_t changes = 1 + i % 4;
    std::vector<std::pair<size_t, uint8_t>> edits;
    std::string name = "changed bytes at";
    for (size_t k = 0; k < changes; ++k) {
      size_t at = random() % base.size;
      uint8_t value = uint8_t(random());
      edits.push_back({at, value});
      name += " " + std::to_string(at);
    }
    add(name, EITHER, [edits](uninstpack::Bytes& s, const Layout&) {
      for (const auto& e : edits) s[e.first] = e.second;
    });
  }

  // The locator of the packed program.
  auto locator = [&rows](std::string name, Outcome outcome,
                         std::function<uint32_t(size_t stubSize, size_t fileSize)> value,
                         const char* text, bool noBox = false) {
    Damage d;
    d.name = std::move(name);
    d.outcome = outcome;
    d.program = [value](uninstpack::Bytes& program, size_t marker, size_t stubSize) {
      uninstpack::writeLocatorField(program, marker, value(stubSize, program.size()));
    };
    d.text = text;
    d.noBox = noBox;
    rows.push_back(std::move(d));
  };
  locator(
      "locator 0", FAILS, [](size_t, size_t) { return 0u; }, nullptr, true);
  locator(
      "locator at the end of the file", FAILS, [](size_t, size_t size) { return uint32_t(size); },
      "");
  locator(
      "locator past the end of the file", FAILS,
      [](size_t, size_t size) { return uint32_t(size + 1000); }, "");
  locator(
      "locator 0xFFFFFFFF", FAILS, [](size_t, size_t) { return 0xFFFFFFFFu; }, "");
  locator(
      "locator 0x80000000", FAILS, [](size_t, size_t) { return 0x80000000u; }, "");
  locator(
      "locator 0x7FFFFFFF", FAILS, [](size_t, size_t) { return 0x7FFFFFFFu; }, "");
  locator(
      "locator 4 bytes before the end", FAILS,
      [](size_t, size_t size) { return uint32_t(size - 4); }, "");
  locator(
      "locator one byte into the stream", EITHER,
      [](size_t stub, size_t) { return uint32_t(stub + 1); }, nullptr);
  locator(
      "locator one byte before the stream", EITHER,
      [](size_t stub, size_t) { return uint32_t(stub - 1); }, nullptr);
  locator(
      "locator at the program's start", EITHER, [](size_t, size_t) { return 0x40u; }, nullptr);
  const uint32_t files = base.offsetOf(RT_FILES);
  locator(
      "locator past the messages", COMPLETES,
      [files](size_t stub, size_t) { return uint32_t(stub + files); }, nullptr);
  return rows;
}

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = readLinuxFile(DRAVELIX_PROGRAM);
    std::string error;
    ASSERT_TRUE(uninstpack::findLocator(stub_, &marker_, &error)) << error;
  }

  // One case while it runs.
  struct Case {
    const Damage* damage = nullptr;
    std::string folder;
    std::string program;
    uninstpack::Bytes bytes;  // the program as packed and damaged
    std::string log;
    bool quiet = true;  // run with /X; the data meant to be refused is run as a user would
    std::string key;
    std::unique_ptr<RunningProgram> running;
    ProgramRun run;
  };

  bool layOut(Case& c, int number) {
    char name[16];
    snprintf(name, sizeof name, "c%03d", number);
    c.folder = folder_.file(name);
    c.key = std::string("dravelix-robust-") + name;
    if (!CreateDirectoryA(c.folder.c_str(), NULL)) return false;
    for (const char* sub : {"sub", "logs", "menu"})
      if (!CreateDirectoryA((c.folder + "\\" + sub).c_str(), NULL)) return false;
    for (const char* file : CASE_FILES)
      if (!writeWholeFile(c.folder + "\\" + file, {'x'})) return false;
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, c.key.c_str(), &key) != ERROR_SUCCESS) return false;
    bool set = RegSetValueExA(key, "flag", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2) ==
               ERROR_SUCCESS;
    RegCloseKey(key);
    if (!set) return false;

    uninstpack::Bytes stream = validStream(c.folder, c.key);
    Layout layout = layoutOf(stream);
    if (c.damage->stream) c.damage->stream(stream, layout);
    uninstpack::Bytes program;
    std::string error;
    if (!uninstpack::pack(stub_, stream, &program, &error)) return false;
    if (c.damage->program) c.damage->program(program, marker_, stub_.size());
    c.program = c.folder + "\\uninstall.exe";
    c.log = folder_.file(std::string(name) + ".log");
    c.quiet = c.damage->outcome != FAILS;
    c.bytes = program;
    return writeWholeFile(c.program, program);
  }

  // Everything the case laid out is still there.
  void expectNothingRemoved(const Case& c) {
    for (const char* file : CASE_FILES)
      EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((c.folder + "\\" + file).c_str()))
          << file << " was removed";
    EXPECT_TRUE(registryValueExists(HKEY_CURRENT_USER, c.key, "flag"))
        << "the registry value was removed";
  }

  void check(const Case& c) {
    const Damage& d = *c.damage;
    SCOPED_TRACE(d.name);
    if (c.run.exitCode != 0 && c.run.exitCode != FAILED_RUN) {
      char code[16];
      snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(c.run.exitCode));
      ADD_FAILURE() << "ended with " << code << (c.run.exitCode == NOT_ENDED ? " (stopped)" : "");
      return;
    }
    if (d.outcome == FAILS) {
      EXPECT_EQ(FAILED_RUN, c.run.exitCode) << "the data was taken";
    }
    if (d.outcome == COMPLETES) {
      EXPECT_EQ(0u, c.run.exitCode) << "the data was refused";
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((c.folder + "\\a.txt").c_str()))
          << "the file stage did not run";
    }
    if (c.run.exitCode == FAILED_RUN) {
      expectNothingRemoved(c);
      expectReasonLine(c);
      if (d.noBox || c.quiet) {
        // A quiet run shows nothing, whatever it refused: its log says why.
        EXPECT_TRUE(c.run.boxes.empty());
      } else if (haveDisplay()) {
        ASSERT_EQ(1u, c.run.boxes.size()) << "one box for a refused load";
        if (d.text) {
          std::string expected = d.text;
          size_t at = expected.find("%p");
          if (at != std::string::npos) expected.replace(at, 2, c.program);
          EXPECT_EQ(expected, c.run.boxes[0].text);
          EXPECT_EQ(expected.empty() ? "" : TITLE, c.run.boxes[0].caption);
        }
      }
    } else if (c.quiet) {
      // No box on a completed /X run: its questions have no text.
      EXPECT_TRUE(c.run.boxes.empty()) << c.run.boxes.size() << " boxes";
    }
  }

  // The log of a refused run gives the reason as the packing tool reads the same file:
  // where the reading stops and in which record ("stops at offset N: RT_FILES at offset
  // M: ..."), or the tool's own words for a file whose locator names no data.
  void expectReasonLine(const Case& c) {
    const std::string text = readText(c.log);
    const std::string start = "data could not be read: ";
    const size_t at = text.find(start);
    ASSERT_NE(std::string::npos, at) << "no reason in the log:\n" << text;
    const std::string reason =
        text.substr(at + start.size(), text.find('\r', at) - at - start.size());
    const uninstpack::Decoded decoded = uninstpack::decodeProgram(c.bytes);
    if (decoded.error.empty()) {
      EXPECT_NE(std::string::npos, reason.find("not enough memory")) << reason;
      return;
    }
    if (reason.rfind("stops at offset ", 0) != 0) {
      EXPECT_EQ(decoded.error, reason);
      return;
    }
    // In a record, its name and offset as the tool gives them; otherwise the tool's words,
    // which may say more (how many bytes of a header there are).
    const bool inRecord =
        decoded.error.rfind("RT_", 0) == 0 || decoded.error.rfind("type 0x", 0) == 0;
    const std::string stop = "stops at offset " + std::to_string(decoded.errorOffset) + ": ";
    const std::string expected =
        inRecord ? stop + decoded.error.substr(0, decoded.error.find(": ") + 2) : stop;
    EXPECT_EQ(0u, reason.find(expected)) << reason << "\nthe tool: " << decoded.error;
    if (!inRecord && reason.rfind(stop, 0) == 0) {
      EXPECT_EQ(0u, decoded.error.find(reason.substr(stop.size())))
          << reason << "\nthe tool: " << decoded.error;
    }
  }

  uninstpack::Bytes stub_;
  size_t marker_ = 0;
  TempFolder folder_;
};

TEST_F(RobustnessTest, DamagedDataIsRefusedOrRunButNeverCrashesHangsOrRemovesOnRefusal) {
  uninstpack::Bytes stream = validStream(folder_.file("c000"), "dravelix-robust-c000");
  uninstpack::Decoded decoded = uninstpack::decodeStream(stream, 0);
  ASSERT_TRUE(decoded.complete) << decoded.error;
  std::vector<Damage> rows = damages(layoutOf(stream));
  std::cout << rows.size() << " damaged streams\n";
  ASSERT_GE(rows.size(), 200u);

  int number = 0;
  int refused = 0, completed = 0;
  for (size_t first = 0; first < rows.size(); first += AT_ONCE) {
    std::vector<Case> cases(std::min(AT_ONCE, rows.size() - first));
    for (size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[i];
      c.damage = &rows[first + i];
      ASSERT_TRUE(layOut(c, number++)) << c.damage->name;
      const std::string logOption = "/L=\"" + c.log + "\"";
      c.running.reset(
          new RunningProgram(c.program, c.quiet ? "/X " + logOption : logOption, always(IDOK)));
    }
    // One time limit for the programs that run at once.
    DWORD started = GetTickCount();
    for (Case& c : cases) {
      SCOPED_TRACE(c.damage->name);
      DWORD used = GetTickCount() - started;
      c.run = c.running->finish(used < RUN_LIMIT_MS ? RUN_LIMIT_MS - used : 1);
    }
    for (const Case& c : cases) {
      check(c);
      if (c.run.exitCode == FAILED_RUN) ++refused;
      if (c.run.exitCode == 0) ++completed;
      RegDeleteKeyA(HKEY_CURRENT_USER, c.key.c_str());
    }
  }
  std::cout << refused << " refused, " << completed << " completed\n";
}

}  // namespace
