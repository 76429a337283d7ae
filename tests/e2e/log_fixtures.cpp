/*
 * Sets up and takes down what the action log tests work on, and reads a finished log back into
 * lines. The product's files, registry keys and link are made first, then a program is packed
 * whose entries name some of these and others that were never made. The setup steps report
 * failures through gtest expectations and carry on, so one call can show several. Keys made here
 * stay in the registry until the matching remove function is called.
 */
#include "log_fixtures.h"

#include <gtest/gtest.h>

#include "support/packed_program.h"

namespace {

// HKEY_CURRENT_USER as the plain 32-bit number given to the packed registry entries; setText takes
// the handle type instead.
const uint32_t HKCU_ROOT = 0x80000001u;
const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char PAGE_TYPE[] = "DravelixAcceptancePage";
const char PAGE_EXTENSION[] = ".kmbye";

// A file below `folder` (its folders made first) holding its own relative path.
std::string makeFile(const TempFolder& folder, const std::string& relative) {
  // `relative` needs a folder part: the text before the last backslash is what makeFolders
  // creates.
  const std::string path = folder.file(relative);
  EXPECT_TRUE(makeFolders(path.substr(0, path.rfind('\\')))) << relative;
  EXPECT_TRUE(writeWholeFile(path, uninstpack::Bytes(relative.begin(), relative.end())))
      << relative;
  return path;
}

// A NULL name sets the key's default value. The size passed counts the closing NUL, so "1" is
// stored as two bytes.
bool setText(HKEY root, const std::string& key, const char* name, const std::string& text) {
  HKEY opened;
  if (RegCreateKeyExA(root, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &opened, NULL) !=
      ERROR_SUCCESS)
    return false;
  const LONG result =
      RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
  RegCloseKey(opened);
  return result == ERROR_SUCCESS;
}

}  // namespace

// Must agree with the lists packed in layEveryOutcomeProduct: three directory entries with an
// empty name and six named files make the 9.
const char EVERY_OUTCOME_COUNTS[] =
    "9 file entries, 2 shortcut entries, 4 registry entries, 1 extra paths";

LogFile readLog(const std::string& path) {
  LogFile log;
  log.found = exists(path);
  log.text = readText(path);
  size_t start = 0;
  while (start < log.text.size()) {
    size_t end = log.text.find('\n', start);
    std::string line = log.text.substr(start, end == std::string::npos ? end : end - start);
    // Without a line feed or a CR before it the line is kept as it stands: "a\r\nb" gives "a" and
    // "b" with wholeLines false. An empty log gives no lines and leaves wholeLines true.
    if (end == std::string::npos || line.empty() || line.back() != '\r') {
      log.wholeLines = false;
    } else {
      line.pop_back();
    }
    if (line.find('\r') != std::string::npos) log.wholeLines = false;
    log.lines.push_back(line);
    start = end == std::string::npos ? log.text.size() : end + 1;
  }
  return log;
}

MessageTexts actionLogTexts() {
  return MessageTexts()
      .set(MSG_TITLE, "Action Log")
      .set(MSG_CONFIRM, "Remove the logged product?")
      .set(MSG_FINISHED, "The logged product was removed.")
      .set(MSG_READ_ONLY_QUESTION, "%s is read-only. Remove it?")
      .set(MSG_SHARED_FILE_QUESTION, "Nothing counts %s any more. Remove it?");
}

// longFolder is padded to 250 characters: a product path of 60 gets a backslash and 189 letters.
// The product path must therefore stay below 250. That folder is only named in the data, never
// made, like absent.txt, Gone.lnk and the Missing key.
bool layEveryOutcomeProduct(const TempFolder& folder, const std::string& key,
                            const uninstpack::Bytes& stub, EveryOutcomeProduct* laid) {
  EveryOutcomeProduct& p = *laid;
  p.product = folder.file("product");
  p.windows = windowsFolderPath();
  EXPECT_FALSE(p.windows.empty());
  // With the file's name the path would not fit.
  p.longFolder = p.product + "\\" + std::string(250 - p.product.size() - 1, 'd');
  makeFile(folder, "product\\gone\\removed.txt");
  p.held = makeFile(folder, "product\\busy\\held.txt");
  p.readOnly = makeFile(folder, "product\\readonly\\notes.txt");
  p.shared = makeFile(folder, "product\\shared\\common.dll");
  makeFile(folder, "elsewhere\\keep.txt");
  EXPECT_TRUE(makeFolderLink(p.product + "\\link", folder.file("elsewhere")));
  makeFile(folder, "product\\data\\a.dat");
  makeFile(folder, "product\\data\\sub\\b.dat");
  makeFile(folder, "product\\menu\\Vendor\\Product\\Product.lnk");
  // Set only after the file is written, since a read-only file cannot be opened for writing.
  EXPECT_TRUE(SetFileAttributesA(p.readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  p.count.reset(new RegistryValueScope(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, p.shared));
  // The explicit length 4 keeps the zero bytes, which a plain C string would drop; little-endian,
  // they read as the DWORD 3.
  EXPECT_TRUE(p.count->setBytes(std::string("\x03\0\0\0", 4), REG_DWORD));
  for (const char* sub : {"\\Product\\Window", "\\Settings"})
    EXPECT_TRUE(setText(HKEY_CURRENT_USER, key + sub, "Size", "1")) << sub;
  p.menu = p.product + "\\menu\\Vendor\\Product";
  p.key = "HKCU\\" + key;
  p.program =
      packProgram(stub,
                  uninstpack::StreamBuilder()
                      .messages(actionLogTexts())
                      .files({{p.windows, ""},
                              {p.product + "\\link", ""},
                              {p.product + "\\gone", ""},
                              {p.longFolder, "too-long-name.txt"},
                              {p.product + "\\gone", "removed.txt"},
                              {p.product + "\\gone", "absent.txt"},
                              {p.product + "\\busy", "held.txt"},
                              {p.product + "\\readonly", "notes.txt"},
                              {p.product + "\\shared", "common.dll", FE_SHARED}})
                      .extraPaths({"product\\data\\*.*"})
                      .shortcuts({{1, p.menu, "", "Product.lnk"}, {0, p.menu, "", "Gone.lnk"}})
                      .registry({{HKCU_ROOT, key + "\\Product"},
                                 {HKCU_ROOT, key + "\\Settings\\\\Size"},
                                 {HKCU_ROOT, key + "\\Missing"},
                                 {HKCU_ROOT, key + "\\Settings\\\\Gone"}})
                      .end()
                      .bytes(),
                  folder.file("uninstall.exe"));
  // HasFailure covers the whole current test, so a failure from before this call also gives false.
  return !::testing::Test::HasFailure();
}

// RegDeleteKeyA refuses a key that still has subkeys, so the tree goes first. Results are ignored,
// so keys already gone do no harm.
void removeEveryOutcomeKeys(const std::string& key) {
  RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

bool runFixtureProgram(const char* linuxPath, const std::string& arguments, std::string* outcome) {
  ChildProcess child;
  if (!child.start(std::string("Z:") + linuxPath, arguments)) {
    *outcome = "not started, error " + std::to_string(GetLastError());
    return false;
  }
  // Starts as a failure code, so only a code reported by the child can make the result true.
  DWORD exitCode = 1;
  if (!child.wait(RUN_LIMIT_MS, &exitCode)) {
    *outcome = "did not end in time";
    return false;
  }
  *outcome = "exit code " + std::to_string(exitCode);
  return exitCode == 0;
}

void registerAcceptancePageType(const char* recorderLinuxPath) {
  // For /opt/rec this gives "Z:/opt/rec" page "%1", where the shell puts the opened file's path
  // for %1; the quotes keep a path with spaces one argument.
  const std::string command = "\"Z:" + std::string(recorderLinuxPath) + "\" page \"%1\"";
  EXPECT_TRUE(setText(HKEY_CLASSES_ROOT, PAGE_EXTENSION, NULL, PAGE_TYPE));
  EXPECT_TRUE(
      setText(HKEY_CLASSES_ROOT, std::string(PAGE_TYPE) + "\\shell\\open\\command", NULL, command));
}

void removeAcceptancePageType() {
  RegDeleteTreeA(HKEY_CLASSES_ROOT, PAGE_TYPE);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, PAGE_TYPE);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, PAGE_EXTENSION);
}
