// pack: the stub's locator set to its size, the stream behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/le_bytes.h"
#include "pack_harness.h"
#include "uninstpack.h"

using namespace le_bytes;
using namespace uninstpack;
using namespace uninstpack_test;

namespace {

// Packs one small stream behind stubs whose locator field is right, zero or stale, and expects the
// same result each time: the stub with its own size in the field, then the stream. A stub with two
// markers must be refused.
TEST(Pack, SetsTheLocatorToTheStubSizeAndLeavesACorrectOneAlone) {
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
    Bytes expected = c.stub;
    const Bytes size = u32le(static_cast<uint32_t>(c.stub.size()));
    // Only these 4 bytes, at 70, may differ from the stub given; for a 114-byte stub they become
    // 72 00 00 00.
    std::copy(size.begin(), size.end(), expected.begin() + kStubFieldAt);
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_EQ(toHex(out), toHex(expected));
    EXPECT_TRUE(decodeProgram(out).complete);
  }
  Bytes out;
  std::string error;
  EXPECT_FALSE(pack(makeStub(kSelf, 2), stream, &out, &error));
  EXPECT_NE(error.find("occurs 2 times"), std::string::npos) << error;
}

}  // namespace
