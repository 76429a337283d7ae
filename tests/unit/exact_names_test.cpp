// Paths the platform gives in UTF-16, made into the code page's text only where that text
// names the same item: as it is, by its short form, or not at all. Names are made from
// the wide side, in scripts windows-1252 has no letters for.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/exact_names.h"
#include "base/run_state.h"
#include "folders/folder_macros.h"
#include "folders/protected_folders.h"
#include "support.h"

namespace {

const wchar_t CYRILLIC_CJK[] = L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430 \u65e5\u672c";

std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// The platform's short form, which Wine makes of ASCII letters only.
std::string shortFormOf(const std::wstring& path) {
  wchar_t form[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), form, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? "" : std::string(form, form + n);
}

DWORD WINAPI noShortForms(LPCWSTR, LPWSTR, DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Puts the platform's short forms back when the scope ends.
struct ShortFormsRefused {
  ShortFormsRefused() { shortPathOfWide = noShortForms; }
  ~ShortFormsRefused() { shortPathOfWide = GetShortPathNameW; }
};

class ExactNames : public ::testing::Test {
 protected:
  void SetUp() override {
    runState.isNt = 1;
    odd_ = wide(root_.path()) + L"\\" + CYRILLIC_CJK;
    ASSERT_TRUE(CreateDirectoryW(odd_.c_str(), NULL));
    shortOdd_ = shortFormOf(odd_);
    ASSERT_NE("", shortOdd_) << "this volume makes short names";
  }
  void TearDown() override { RemoveDirectoryW(odd_.c_str()); }

  RunStateScope scope_;
  TempFolder root_;
  std::wstring odd_;
  std::string shortOdd_;
};

TEST_F(ExactNames, APathIsWrittenAsItIsOrByItsShortFormOrNotAtAll) {
  const std::string plain = root_.file("caf\xe9");
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), NULL));
  struct Row {
    const char* note;
    std::wstring path;
    bool refuseShortForms;
    int result;
    std::string text;
  };
  const Row rows[] = {
      {"a path the code page spells", wide(root_.path()) + L"\\caf\u00e9", false, 1, plain},
      {"a folder named in Cyrillic and CJK, by its short form", odd_, false, 2, shortOdd_},
      {"one that is not there has no short form", odd_ + L"\\x", false, 0, ""},
      {"a volume that makes no short names", odd_, true, 0, ""},
      {"a best-fit look-alike of a separator", wide(root_.path()) + L"\\a\u2216b", false, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    char path[PATH_BUFFER_SIZE] = "unchanged";
    int result;
    if (row.refuseShortForms) {
      ShortFormsRefused refused;
      result = exactPathOf(row.path.c_str(), path);
    } else {
      result = exactPathOf(row.path.c_str(), path);
    }
    EXPECT_EQ(row.result, result);
    EXPECT_EQ(row.text, path);
  }
  RemoveDirectoryA(plain.c_str());
}

// A macro's folder named in such a script resolves to its short form, and stays
// protected however it is written; with no exact form its token stays, and the path is
// then no full path that any stage would use.
TEST_F(ExactNames, AMacroFolderNamedInAnotherScript) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, &key));
  RegistryValueScope saved(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "ProgramFilesDir");
  const std::wstring value = odd_ + L"\\";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"ProgramFilesDir", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.c_str()),
                                          DWORD((value.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);

  char path[MACRO_WORK_AREA_SIZE];
  ASSERT_LT(expandFolderMacros(path, "#Program Files#\\Vendor", sizeof path), MACRO_WORK_AREA_SIZE);
  EXPECT_EQ(shortOdd_ + "\\Vendor", std::string(path));

  char shortForm[PATH_BUFFER_SIZE];
  strcpy(shortForm, shortOdd_.c_str());
  EXPECT_EQ(1, isProtectedFolder(shortForm)) << "by its text";
  EXPECT_EQ(1, isProtectedRemovalTarget(shortForm));
  {
    ProtectedFolderSnapshot snapshot;
    EXPECT_EQ(1, isProtectedRemovalTarget(shortForm)) << "in a stage's snapshot too";
  }

  ShortFormsRefused refused;
  ASSERT_LT(expandFolderMacros(path, "#Program Files#\\Vendor", sizeof path), MACRO_WORK_AREA_SIZE);
  EXPECT_EQ("#Program Files#\\Vendor", std::string(path)) << "never the ? spelling";
}

}  // namespace
