// dump --json: the manifest it writes builds the same bytes again; and the data that asks for
// removal at restart, from manifest to dump and back.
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

TEST(DumpJson, ReproducesEveryStreamByteForByte) {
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
           .raw(RT_FILES, joined({encodeFiles({{"d", "n", 1}}), Bytes{0xee}}), 0x7e)
           .record({RT_REGISTRY, 0, 0x55, std::nullopt, encodeRegistry({{7, "k"}})})
           .raw(RT_MESSAGES, joined({encodeMessages({"a"}, 2), u16le(1)}))
           .raw(RT_MESSAGES, encodeMessages({}, 0))
           .end()
           .bytes()},
      {"settings and extra paths in odd shapes",
       StreamBuilder()
           .raw(RT_SETTINGS, joined({u32le(0), u32le(14), u32le(12), bytesOf("p"), Bytes{0},
                                     bytesOf("c"), Bytes{0}}))
           .raw(RT_SETTINGS, joined({u32le(3), u32le(99)}))
           .raw(RT_SETTINGS, joined({encodeSettings({0, "c", ""}), Bytes{0xaa}}))
           .raw(RT_EXTRA_PATHS, bytesOf("a"))
           .raw(RT_EXTRA_PATHS, bytesOf(std::string("b\0", 2)))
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
    ASSERT_TRUE(pack(stub, c.stream, &program, &error)) << error;
    const std::string json = dumpJson(decodeProgram(program));
    std::vector<Record> records;
    ASSERT_TRUE(parseManifest(json, &records, &error)) << error << "\n" << json;
    EXPECT_EQ(toHex(serialize(records)), toHex(c.stream)) << json;
  }
}

// A messages record with the texts 0 to `last`, "t0 %s", "t1 %s" and so on (a path goes
// into some of them).
std::string textsUpTo(int last) {
  std::string texts;
  for (int i = 0; i <= last; ++i)
    texts += std::string(i ? ", " : "") + "\"t" + std::to_string(i) + " %s\"";
  return R"({"type": "messages", "texts": [)" + texts + "]}";
}

// The restart flag and the restart text: the manifest takes them by name, the dumps show
// them by name, and the dump's manifest builds the same bytes. The restart text is optional:
// only a table that leaves out a text the uninstaller has no default for draws a note.
TEST(DumpJson, RestartFlagAndTextByName) {
  const struct {
    const char* name;
    std::string manifest;  // one record
    std::string dumped;    // expected part of the text dump
    std::string json;      // expected part of the dump's manifest
    std::string note;      // expected part of the notes, or "" for none
  } cases[] = {
      {"the restart flag alone", R"({"type": "settings", "flags": "ST_RESTART_COMPLETES"})",
       "ST_RESTART_COMPLETES", R"("ST_RESTART_COMPLETES")", ""},
      {"the restart flag among the others",
       R"({"type": "settings", "flags": ["ST_WAIT_FOR_COMMAND", "ST_RESTART_COMPLETES"],
           "command": "c.exe"})",
       "ST_WAIT_FOR_COMMAND|ST_RESTART_COMPLETES", R"("ST_RESTART_COMPLETES")", ""},
      {"every text, the restart text too", textsUpTo(MSG_RESTART_COMPLETES),
       "[16] MSG_RESTART_COMPLETES \"t16 %s\"", R"("MSG_RESTART_COMPLETES": "t16 %s")", ""},
      {"every text up to the files-in-use notice", textsUpTo(MSG_FILES_IN_USE),
       "[15] MSG_FILES_IN_USE \"t15 %s\"", R"("MSG_FILES_IN_USE": "t15 %s")", ""},
      {"one text short of it", textsUpTo(MSG_STAGE_REGISTRY), "15 texts",
       R"("MSG_STAGE_REGISTRY": "t14 %s")",
       "15 texts: MSG_FILES_IN_USE to MSG_FILES_IN_USE read as empty"},
      {"the restart text alone, by index",
       R"({"type": "messages", "texts": {"16": "At restart."}})",
       "[16] MSG_RESTART_COMPLETES \"At restart.\"", R"("MSG_RESTART_COMPLETES": "At restart.")",
       ""},
  };
  const Bytes stub = makeStub();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = streamOf(R"({"records": [)" + c.manifest + R"(, {"type": "end"}]})");
    Bytes program;
    std::string error;
    ASSERT_TRUE(pack(stub, stream, &program, &error)) << error;
    const Decoded decoded = decodeProgram(program);
    ASSERT_TRUE(decoded.complete) << decoded.error;
    const std::string text = dumpText(decoded);
    EXPECT_NE(text.find(c.dumped), std::string::npos) << text;
    std::string notes;
    for (const auto& r : decoded.records)
      for (const auto& n : r.notes) notes += n + "\n";
    if (c.note.empty())
      EXPECT_EQ(notes, "");
    else
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    const std::string json = dumpJson(decoded);
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
    std::vector<Record> records;
    ASSERT_TRUE(parseManifest(json, &records, &error)) << error << "\n" << json;
    EXPECT_EQ(toHex(serialize(records)), toHex(stream)) << json;
  }
}

}  // namespace
