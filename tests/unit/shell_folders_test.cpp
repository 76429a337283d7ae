/*
 * Compares getSpecialFolder with the path the helper shellFolderPath finds for the same number,
 * then checks that a failing call returns 0 and writes nothing.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>

#include "folders/shell_folders.h"
#include "support.h"

namespace {

// Each folder here must have a path on the test machine: an empty expected path ends the test at
// that entry.
const int LOCATED[] = {
    CSIDL_DESKTOP,
    CSIDL_PROGRAMS,
    CSIDL_PERSONAL,
    CSIDL_STARTUP,
    CSIDL_STARTMENU,
    CSIDL_DESKTOPDIRECTORY,
    CSIDL_FONTS,
    CSIDL_COMMON_STARTMENU,
    CSIDL_COMMON_PROGRAMS,
    CSIDL_COMMON_STARTUP,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_APPDATA,
    CSIDL_LOCAL_APPDATA,
    CSIDL_COMMON_APPDATA,
    CSIDL_PROFILE,
    CSIDL_COMMON_DOCUMENTS,
};

TEST(SpecialFolders, GivesThePathThePlatformReports) {
  for (int csidl : LOCATED) {
    SCOPED_TRACE("CSIDL " + std::to_string(csidl));
    const std::string expected = shellFolderPath(csidl);
    ASSERT_FALSE(expected.empty());
    char buffer[MAX_PATH] = "stale";
    EXPECT_EQ(1, getSpecialFolder(buffer, csidl));
    // The path comes as the shell gives it, which under Wine may end in a backslash
    // (the documents folder does); its users remove that themselves.
    std::string path = buffer;
    // A drive root keeps its backslash: "C:\" is 3 characters long, and without it "C:" would mean
    // the drive's current folder.
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    EXPECT_EQ(expected, path);
  }
}

TEST(SpecialFolders, FailsForFoldersWithoutAPath) {
  char buffer[MAX_PATH] = "stale";
  // This call must come first, while the buffer still holds "stale" for the check below.
  EXPECT_EQ(0, getSpecialFolder(buffer, 0x3E)) << "a number no folder has";
  EXPECT_STREQ("stale", buffer) << "a folder that cannot be located leaves the buffer alone";
  EXPECT_EQ(0, getSpecialFolder(buffer, CSIDL_DRIVES)) << "a virtual folder has no path";
}

}  // namespace
