// What the suites of the action log share: a log read back line by line, the texts of
// their small products, the product whose entries meet every outcome of every stage, and
// the acceptance product's fixture program with the type of its finishing page.
#ifndef DRAVELIX_TESTS_E2E_LOG_FIXTURES_H
#define DRAVELIX_TESTS_E2E_LOG_FIXTURES_H

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/message_table.h"
#include "support/registry.h"
#include "uninstpack.h"

// A log file read back: its lines without their ends, and whether every line ended in
// CR LF (the last one too: a line cut by a kill has no end).
struct LogFile {
  bool found = false;
  std::string text;
  std::vector<std::string> lines;
  bool wholeLines = true;
};

LogFile readLog(const std::string& path);

// The message texts of the action log's small products.
MessageTexts actionLogTexts();

// A product whose entries meet every outcome an entry can have, laid out below a test's
// folder (`product`), with keys below HKCU\<key>, and the program packed with its data
// beside it. Its read-only file is asked about; `held` is for the test to hold open.
struct EveryOutcomeProduct {
  std::string program;
  std::string product;
  std::string windows;     // the Windows folder, named by a directory entry
  std::string longFolder;  // a directory of 250 characters: with a file's name too long
  std::string held;
  std::string readOnly;
  std::string shared;                         // counted by three products
  std::string menu;                           // the shortcuts' folder
  std::string key;                            // "HKCU\<key>", as the log names it
  std::unique_ptr<RegistryValueScope> count;  // the shared file's count, put back at the end
};

// Lays the product out and packs `stub` as uninstall.exe in `folder`; false (with the
// failures added) when any part could not be made.
bool layEveryOutcomeProduct(const TempFolder& folder, const std::string& key,
                            const uninstpack::Bytes& stub, EveryOutcomeProduct* product);
// The data's counts line of that product, after "data ".
extern const char EVERY_OUTCOME_COUNTS[];
// Removes the product's keys below HKCU\<key>.
void removeEveryOutcomeKeys(const std::string& key);

// Runs a fixture program (a Linux path, reached through drive Z:) with the arguments
// within RUN_LIMIT_MS; true when it ended with 0. *outcome says how it ended.
bool runFixtureProgram(const char* linuxPath, const std::string& arguments, std::string* outcome);

// The type of the acceptance product's finishing page (".kmbye"), opened by the recorder
// (a Linux path), which notes that it was opened; and its removal.
void registerAcceptancePageType(const char* recorderLinuxPath);
void removeAcceptancePageType();

#endif
