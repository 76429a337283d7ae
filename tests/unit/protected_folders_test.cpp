#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "folders/protected_folders.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "support.h"

namespace {

const char QUICK_LAUNCH[] = "\\Microsoft\\Internet Explorer\\Quick Launch";

// The answer for `path` in a 260-byte buffer of the caller's, which must come back as it
// was given whatever the answer.
int askProtected(const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
  int result = isProtectedFolder(buffer);
  EXPECT_EQ(path, std::string(buffer)) << "the caller's path changed";
  return result;
}

struct Folder {
  const char* note;
  std::string path;
};

// The folder of the 32-bit system programs of 64-bit Windows.
std::string wow64Folder() {
  char path[MAX_PATH] = {};
  UINT n = GetSystemWow64DirectoryA(path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? "" : path;
}

// Every protected folder as the platform reports it.
std::vector<Folder> protectedFolders() {
  const std::string profile = shellFolderPath(CSIDL_PROFILE);
  const std::string commonDocuments = shellFolderPath(CSIDL_COMMON_DOCUMENTS);
  const std::string appData = shellFolderPath(CSIDL_APPDATA);
  const std::string commonAppData = shellFolderPath(CSIDL_COMMON_APPDATA);
  return {
      {"Windows folder", windowsFolderPath()},
      {"System folder", systemFolderPath()},
      {"desktop", shellFolderPath(CSIDL_DESKTOP)},
      {"user's desktop folder", shellFolderPath(CSIDL_DESKTOPDIRECTORY)},
      {"all users' desktop folder", shellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY)},
      {"fonts", shellFolderPath(CSIDL_FONTS)},
      {"user's Programs menu", shellFolderPath(CSIDL_PROGRAMS)},
      {"all users' Programs menu", shellFolderPath(CSIDL_COMMON_PROGRAMS)},
      {"user's Start menu", shellFolderPath(CSIDL_STARTMENU)},
      {"all users' Start menu", shellFolderPath(CSIDL_COMMON_STARTMENU)},
      {"user's Startup", shellFolderPath(CSIDL_STARTUP)},
      {"all users' Startup", shellFolderPath(CSIDL_COMMON_STARTUP)},
      {"user's application data", appData},
      {"user's Quick Launch", appData + QUICK_LAUNCH},
      {"all users' application data", commonAppData},
      {"all users' Quick Launch", commonAppData + QUICK_LAUNCH},
      {"all users' documents", shellFolderPath(CSIDL_COMMON_DOCUMENTS)},
      {"Program Files", folderValue("ProgramFilesDir")},
      {"Common Files", folderValue("CommonFilesDir")},
      {"user's documents (#MyDocuments#)", shellFolderPath(CSIDL_PERSONAL)},
      {"user's local application data (#LocalAppData#)", shellFolderPath(CSIDL_LOCAL_APPDATA)},
      {"user's profile (#UserDir#)", profile},
      {"the folder that holds the profiles", profile.substr(0, profile.find_last_of('\\'))},
      {"the all-users folder (#AllUsersDir#)",
       commonDocuments.substr(0, commonDocuments.find_last_of('\\'))},
      {"SysWOW64", wow64Folder()},
      {"Sysnative", windowsFolderPath() + "\\Sysnative"},
  };
}

TEST(ProtectedFolder, EveryPlatformFolderInEveryForm) {
  RunStateScope scope;
  runState.isNt = 1;
  for (const Folder& folder : protectedFolders()) {
    SCOPED_TRACE(std::string(folder.note) + ": " + folder.path);
    ASSERT_GT(folder.path.size(), 3u) << "the platform does not report this folder";
    EXPECT_EQ(1, askProtected(folder.path));
    EXPECT_EQ(1, askProtected(folder.path + "\\"));
    EXPECT_EQ(1, askProtected(upper(folder.path)));
    EXPECT_EQ(1, askProtected(lower(folder.path) + "\\"));
  }
}

TEST(ProtectedFolder, PathsShorterThanFourBytes) {
  RunStateScope scope;
  for (const char* path : {"", "c", "c:", "c:\\", "\\\\\\", "ab/"}) {
    SCOPED_TRACE(std::string("\"") + path + "\"");
    EXPECT_EQ(1, askProtected(path));
  }
}

// Only the whole folder counts, written as the platform writes it.
TEST(ProtectedFolder, OtherPathsAreNotProtected) {
  RunStateScope scope;
  runState.isNt = 1;
  TempFolder temp;
  const std::string windows = windowsFolderPath();
  const std::string appData = shellFolderPath(CSIDL_APPDATA);
  const std::string commonAppData = shellFolderPath(CSIDL_COMMON_APPDATA);
  std::string slashed = windows;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  char shortName[MAX_PATH] = {};
  const std::string programFiles = folderValue("ProgramFilesDir");
  DWORD n = GetShortPathNameA(programFiles.c_str(), shortName, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_NE(programFiles, std::string(shortName));
  const Folder rows[] = {
      {"a folder of our own", temp.path()},
      {"a subfolder of the Windows folder", windows + "\\Dravelix"},
      {"the same with a backslash", windows + "\\Dravelix\\"},
      {"Windows folder with two backslashes", windows + "\\\\"},
      {"Windows folder with forward slashes", slashed},
      {"Windows folder and a full-stop component", windows + "\\."},
      {"short name of Program Files", shortName},
      {"parent of the user's Quick Launch", appData + "\\Microsoft\\Internet Explorer"},
      {"grandparent of the user's Quick Launch", appData + "\\Microsoft"},
      {"parent of the all users' Quick Launch", commonAppData + "\\Microsoft\\Internet Explorer"},
      {"259 characters", "C:\\" + std::string(256, 'x')},
  };
  for (const Folder& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.path);
    EXPECT_EQ(0, askProtected(row.path));
  }
}

// The all-users shell folders count only on NT; the all-users application data, its
// Quick Launch, the all-users documents and desktop (folders the macros name) count
// everywhere.
TEST(ProtectedFolder, AllUsersFoldersOutsideNt) {
  RunStateScope scope;
  runState.isNt = 0;
  const std::string commonAppData = shellFolderPath(CSIDL_COMMON_APPDATA);
  struct Row {
    const char* note;
    std::string path;
    int expected;
  } rows[] = {
      // #AllUsersDesktop# names it on every platform.
      {"all users' desktop", shellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), 1},
      {"all users' Programs menu", shellFolderPath(CSIDL_COMMON_PROGRAMS), 0},
      {"all users' Start menu", shellFolderPath(CSIDL_COMMON_STARTMENU), 0},
      {"all users' Startup", shellFolderPath(CSIDL_COMMON_STARTUP), 0},
      {"all users' application data", commonAppData, 1},
      {"all users' Quick Launch", commonAppData + QUICK_LAUNCH, 1},
      {"all users' documents", shellFolderPath(CSIDL_COMMON_DOCUMENTS), 1},
      {"user's Programs menu", shellFolderPath(CSIDL_PROGRAMS), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.path);
    ASSERT_GT(row.path.size(), 3u);
    EXPECT_EQ(row.expected, askProtected(row.path));
  }
}

// A folder the platform cannot locate protects nothing, not even the Quick Launch folder
// that would lie below it.
TEST(ProtectedFolder, UnlocatedFoldersProtectNothing) {
  RunStateScope scope;
  runState.isNt = 1;
  const std::string appData = shellFolderPath(CSIDL_APPDATA);
  const std::string commonAppData = shellFolderPath(CSIDL_COMMON_APPDATA);
  struct Row {
    const char* note;
    int refused;
    std::string path;
  } rows[] = {
      {"user's application data", CSIDL_APPDATA, appData},
      {"user's Quick Launch", CSIDL_APPDATA, appData + QUICK_LAUNCH},
      {"all users' application data", CSIDL_COMMON_APPDATA, commonAppData},
      {"all users' Quick Launch", CSIDL_COMMON_APPDATA, commonAppData + QUICK_LAUNCH},
      {"fonts", CSIDL_FONTS, shellFolderPath(CSIDL_FONTS)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.path);
    RefusedSpecialFolders refused(1ull << row.refused);
    EXPECT_EQ(0, askProtected(row.path));
  }
}

// Only ASCII letters fold: a folder that differs in the case of another letter of the
// code page is a different folder.
TEST(ProtectedFolder, NonAsciiLettersDoNotFold) {
  RunStateScope scope;
  RegistryValueScope value(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "ProgramW6432Dir");
  const std::string stored = "C:\\Dravelix \xC4pfel";
  ASSERT_TRUE(value.set(stored));
  ASSERT_EQ(stored, folderValue("ProgramW6432Dir")) << "the code page does not keep the letter";
  EXPECT_EQ(1, askProtected("c:\\DRAVELIX \xC4pfel"));
  EXPECT_EQ(0, askProtected("C:\\Dravelix \xE4pfel"));
}

// The folder values of the registry, each changed for the test and put back afterwards.
TEST(ProtectedFolder, RegistryFolderValues) {
  RunStateScope scope;
  const std::string long259 = "C:\\" + std::string(256, 'v');
  struct Row {
    const char* note;
    const char* name;
    std::string stored;  // bytes as written, terminator included where there is one
    DWORD type;
    std::string path;
    int expected;
  } rows[] = {
      {"Program Files", "ProgramFilesDir", std::string("C:\\Dravelix PF", 15), REG_SZ,
       "c:\\dravelix pf\\", 1},
      // The value never equals a path, which has lost its backslash; but it is the
      // folder #Program Files# names, which comes without it.
      {"Program Files kept with a backslash", "ProgramFilesDir",
       std::string("C:\\Dravelix PF\\", 16), REG_SZ, "C:\\Dravelix PF", 1},
      {"the same asked with a backslash", "ProgramFilesDir", std::string("C:\\Dravelix PF\\", 16),
       REG_SZ, "C:\\Dravelix PF\\", 1},
      {"a 64-bit folder kept with a backslash", "ProgramW6432Dir",
       std::string("C:\\Dravelix PF64\\", 18), REG_SZ, "C:\\Dravelix PF64", 0},
      {"Common Files", "CommonFilesDir", std::string("C:\\Dravelix CF", 15), REG_SZ,
       "C:\\DRAVELIX CF", 1},
      {"64-bit Program Files", "ProgramW6432Dir", std::string("C:\\Dravelix PF64", 17), REG_SZ,
       "C:\\Dravelix PF64\\", 1},
      {"64-bit Common Files", "CommonW6432Dir", std::string("C:\\Dravelix CF64", 17), REG_SZ,
       "C:\\Dravelix CF64", 1},
      {"variables are not expanded", "CommonW6432Dir", std::string("%SystemDrive%\\Dravelix", 23),
       REG_EXPAND_SZ, "C:\\Dravelix", 0},
      {"the text as stored counts", "CommonW6432Dir", std::string("%SystemDrive%\\Dravelix", 23),
       REG_EXPAND_SZ, "%SystemDrive%\\Dravelix", 1},
      {"stored without a terminator", "CommonFilesDir", std::string("C:\\Dravelix Bin"), REG_BINARY,
       "C:\\Dravelix Bin", 1},
      {"259 characters", "ProgramFilesDir", long259 + std::string(1, '\0'), REG_SZ, long259, 1},
      {"260 characters do not fit", "ProgramFilesDir", long259 + "w" + std::string(1, '\0'), REG_SZ,
       long259, 0},
      {"260 bytes without a terminator", "ProgramFilesDir", long259 + "w", REG_BINARY, long259, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    RegistryValueScope value(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, row.name);
    ASSERT_TRUE(value.setBytes(row.stored, row.type));
    EXPECT_EQ(row.expected, askProtected(row.path));
  }
}

// The user's application data moved, through the registry value the platform reads it
// from, to a folder so long that its Quick Launch folder would not fit a path buffer: that
// row is skipped, and no cut form of it may count, while the other rows still do.
TEST(ProtectedFolder, QuickLaunchTooLongForAPathIsSkipped) {
  RunStateScope scope;
  runState.isNt = 1;
  TempFolder temp;
  const std::string commonDocuments = shellFolderPath(CSIDL_COMMON_DOCUMENTS);
  struct Row {
    const char* note;
    size_t appDataLength;
    bool quickLaunchFits;
  } rows[] = {
      {"Quick Launch of exactly 259 characters", 218, true},
      {"Quick Launch of 260 characters", 219, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string appData =
        temp.path() + "\\" + std::string(row.appDataLength - temp.path().size() - 1, 'a');
    MovedShellFolder moved(HKEY_CURRENT_USER, "AppData", appData);
    ASSERT_TRUE(moved.moved());
    ASSERT_EQ(appData, shellFolderPath(CSIDL_APPDATA));
    const std::string quickLaunch = appData + QUICK_LAUNCH;
    EXPECT_EQ(1, askProtected(appData));
    if (row.quickLaunchFits) {
      EXPECT_EQ(1, askProtected(quickLaunch));
    } else {
      EXPECT_EQ(0, askProtected(quickLaunch.substr(0, 259))) << "a cut Quick Launch counted";
    }
    EXPECT_EQ(1, askProtected(commonDocuments)) << "the rows after it were not tested";
  }
}

// The folder that holds the profiles as the profile list names it, with its variables
// expanded.
TEST(ProtectedFolder, TheProfileListsFolder) {
  RunStateScope scope;
  RegistryValueScope value(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                           "ProfilesDirectory");
  ASSERT_TRUE(value.set("%SystemRoot%\\DravelixProfiles", REG_EXPAND_SZ));
  EXPECT_EQ(1, askProtected(windowsFolderPath() + "\\DravelixProfiles"));
  EXPECT_EQ(0, askProtected("%SystemRoot%\\DravelixProfiles"));
}

}  // namespace

// The stages' test of a folder the data names: a path the platform resolves to a
// protected folder counts as that folder; other folders, however written, do not.
namespace {

int askRemovalTarget(const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
  int result = isProtectedRemovalTarget(buffer);
  EXPECT_EQ(path, std::string(buffer)) << "the caller's path changed";
  return result;
}

TEST(ProtectedRemovalTarget, OtherFormsOfAProtectedFolderCountAndOtherFoldersDoNot) {
  RunStateScope scope;
  runState.isNt = 1;
  TempFolder temp;
  const std::string windows = windowsFolderPath();
  const std::string programFiles = folderValue("ProgramFilesDir");
  std::string slashed = windows;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  char shortName[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(programFiles.c_str(), shortName, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_TRUE(CreateDirectoryA((temp.path() + "\\own").c_str(), NULL));
  ASSERT_TRUE(makeFolderLink(temp.path() + "\\to-windows", windows));
  ASSERT_TRUE(makeFolderLink(temp.path() + "\\to-documents", shellFolderPath(CSIDL_PERSONAL)));
  ASSERT_TRUE(makeFolderLink(temp.path() + "\\to-root", windows.substr(0, 3)));
  ASSERT_TRUE(makeFolderLink(temp.path() + "\\to-own", temp.path() + "\\own"));
  struct Row {
    const char* note;
    std::string path;
    int expected;
  };
  const Row rows[] = {
      {"Windows folder", windows, 1},
      {"with a full-stop component", windows + "\\.", 1},
      {"through a subfolder and '..'", windows + "\\Dravelix\\..", 1},
      {"with forward slashes", slashed, 1},
      {"with a doubled backslash", windows.substr(0, 3) + "\\" + windows.substr(3), 1},
      {"with a trailing full stop", windows + ".", 1},
      {"short name of Program Files", shortName, 1},
      {"drive root through '..'", windows + "\\..", 1},
      {"Windows folder in the \\\\?\\ form", "\\\\?\\" + windows, 1},
      {"Windows folder in the \\\\.\\ form", "\\\\.\\" + windows, 1},
      {"short name of Program Files in the \\\\?\\ form", std::string("\\\\?\\") + shortName, 1},
      {"drive root in the \\\\?\\ form", "\\\\?\\" + windows.substr(0, 3), 1},
      {"a link to the Windows folder", temp.path() + "\\to-windows", 1},
      {"a link to the user's documents", temp.path() + "\\to-documents", 1},
      {"a link to the drive root", temp.path() + "\\to-root", 1},
      {"a folder of our own", temp.path(), 0},
      {"the same with a full-stop component", temp.path() + "\\.", 0},
      {"the same in the \\\\?\\ form", "\\\\?\\" + temp.path(), 0},
      {"a link to a folder of our own", temp.path() + "\\to-own", 0},
      {"a subfolder of the Windows folder", windows + "\\Dravelix", 0},
      {"the parent of a subfolder of our own", temp.path() + "\\sub\\..", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.path);
    EXPECT_EQ(row.expected, askRemovalTarget(row.path));
    ProtectedFolderSnapshot kept;
    EXPECT_EQ(row.expected, askRemovalTarget(row.path)) << "with the folders kept";
  }
}

// The identity rule by itself, as the stages apply it to every form of a path: a folder
// is protected when its identity is that of a protected folder, whatever path reached it.
// (A share of the drive, \\localhost\C$\..., rests on this alone: Wine cannot open
// it.) The identities are read here through the wide calls.
FolderIdentity identityOf(const std::string& path) {
  FolderIdentity identity = {};
  std::wstring wide(path.begin(), path.end());
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
  BY_HANDLE_FILE_INFORMATION info = {};
  EXPECT_TRUE(GetFileInformationByHandle(handle, &info)) << path;
  CloseHandle(handle);
  identity.volume = info.dwVolumeSerialNumber;
  identity.indexHigh = info.nFileIndexHigh;
  identity.indexLow = info.nFileIndexLow;
  return identity;
}

TEST(ProtectedIdentity, EveryProtectedFolderThatExistsAndNoOtherFolder) {
  RunStateScope scope;
  runState.isNt = 1;
  TempFolder temp;
  std::vector<Folder> rows = protectedFolders();
  const std::string windows = windowsFolderPath();
  rows.push_back({"the root of the Windows folder's drive", windows.substr(0, 3)});
  for (const Folder& row : rows) {
    if (GetFileAttributesA(row.path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // Quick Launch
    SCOPED_TRACE(std::string(row.note) + ": " + row.path);
    const FolderIdentity identity = identityOf(row.path);
    EXPECT_EQ(1, isProtectedIdentity(identity));
    ProtectedFolderSnapshot kept;
    EXPECT_EQ(1, isProtectedIdentity(identity)) << "with the folders kept";
  }
  for (const std::string& path : {temp.path(), windows + "\\Fonts\\..\\Temp",
                                  shellFolderPath(CSIDL_APPDATA) + "\\Microsoft"}) {
    SCOPED_TRACE(path);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const FolderIdentity identity = identityOf(path);
    EXPECT_EQ(0, isProtectedIdentity(identity));
    ProtectedFolderSnapshot kept;
    EXPECT_EQ(0, isProtectedIdentity(identity)) << "with the folders kept";
  }
}

}  // namespace

namespace {

std::string nameOf(const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
  char folder[PATH_BUFFER_SIZE] = {};
  EXPECT_EQ(1, isProtectedRemovalTarget(buffer, folder)) << path;
  EXPECT_EQ(path, std::string(buffer)) << "the caller's path changed";
  return folder;
}

std::string shortForm(const std::string& path) {
  char buffer[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer) : "";
}

// The log names the protected folder a path is or reaches: the candidate it matched by
// text, in any of the forms the removal test resolves, or by identity; a drive root and a
// path that cannot be resolved by words.
TEST(NameProtectedFolder, TheFolderAPathIsOrReaches) {
  const std::string windows = windowsFolderPath();
  const std::string programFiles = folderValue("ProgramFilesDir");
  ASSERT_GT(windows.size(), 3u);
  ASSERT_NE(std::string::npos, programFiles.find(' ')) << "a folder with a short name of its own";
  const std::string programFilesShort = shortForm(programFiles);
  ASSERT_NE(programFiles, programFilesShort);
  const std::string drive = windows.substr(0, 3);
  TempFolder temp;
  const std::string link = temp.file("windows link");
  ASSERT_TRUE(makeFolderLink(link, windows));
  struct Row {
    const char* note;
    std::string path;
    std::string folder;
  };
  const Row rows[] = {
      {"the text as the platform gives it", windows, windows},
      {"in other letters, with a trailing backslash", upper(windows) + "\\", windows},
      {"with a '..' component", windows + "\\system32\\..", windows},
      {"a short name", programFilesShort, programFiles},
      {"a \\\\?\\ form, by identity", "\\\\?\\" + windows, windows},
      {"a link that leads to it, by identity", link, windows},
      {"a drive root", drive, "a drive root"},
      {"a drive root in its \\\\?\\ form, by identity", "\\\\?\\" + drive, "a drive root"},
      {"a path the platform cannot give whole", "a\\" + std::string(255, 'x'),
       "a path that cannot be resolved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(row.folder, nameOf(row.path)) << row.path;
  }
  removeFolderLink(link);
}

}  // namespace
