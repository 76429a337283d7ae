// dump --json: the manifest it writes builds the same bytes again.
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

}  // namespace
