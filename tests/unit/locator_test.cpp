// The built programs: the locator's marker occurs exactly once, and its field holds the
// program file's own size, so data appended to an unchanged copy is found.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "uninstpack.h"

namespace {

TEST(Locator, MarkerOnceAndFieldHoldsTheFileSize) {
  std::vector<std::string> paths = builtPrograms(DRAVELIX_PROGRAMS);
  ASSERT_EQ(2u, paths.size()) << "both architectures' programs are checked";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    uninstpack::Bytes program;
    std::string error;
    ASSERT_TRUE(uninstpack::readFile(path, &program, &error)) << error;
    size_t marker = 0;
    ASSERT_TRUE(uninstpack::findLocator(program, &marker, &error)) << error;
    EXPECT_EQ(program.size(), uninstpack::readLocatorField(program, marker));
  }
}

}  // namespace
