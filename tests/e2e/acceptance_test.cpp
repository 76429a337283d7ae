// Acceptance: a whole installed product (tests/fixtures/acceptance-product.json, laid out
// by the acceptance_product fixture with a control set around it) uninstalled by the real
// program, quietly, quietly from the product's own folder, and interactively. Each run must
// end in the state committed in acceptance-after-quiet.txt, which the 32-bit run compares
// with too, and that state must be the state before the run changed by exactly what the
// data names, worked out here from the data itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "log_fixtures.h"
#include "uninstpack.h"

namespace {

const std::string PRODUCT = "C:\\Program Files\\Kestrel Mapper";
const std::string PAGE = "C:\\ProgramData\\Tarnwell Labs\\Kestrel Mapper\\farewell.kmbye";
const char SHARED_FILES_KEY[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char FONTS_KEY[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Lines of one listing missing from the other, for a readable failure.
std::string difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
  std::set<std::string> want(expected.begin(), expected.end()), got(actual.begin(), actual.end());
  std::string text;
  for (const std::string& line : want)
    if (!got.count(line)) text += "  missing: " + line + "\n";
  for (const std::string& line : got)
    if (!want.count(line)) text += "  extra:   " + line + "\n";
  return text;
}

// One line of the listing: its kind ("folder", "file", "key", "value"), the path (a
// value's as "<key>\\<name>") and the whole line.
struct Item {
  std::string kind;
  std::string path;
  std::string line;
};

Item parseLine(const std::string& line) {
  size_t blank = line.find(' ');
  size_t details = line.find(" | ");
  return {line.substr(0, blank),
          line.substr(blank + 1,
                      details == std::string::npos ? std::string::npos : details - blank - 1),
          line};
}

// The listing before a run, changed as the data says the run changes it: a model of the
// stages over the listing, so that the expected state is derived rather than read back.
class ExpectedState {
 public:
  explicit ExpectedState(const std::vector<std::string>& before) {
    for (const std::string& line : before) {
      Item item = parseLine(line);
      items_[lower(item.path)] = item;
    }
  }

  void apply(const uninstpack::Decoded& data) {
    std::vector<uninstpack::FileRec> files;
    std::vector<uninstpack::ShortcutRec> shortcuts;
    std::vector<uninstpack::RegistryRec> registry;
    for (const uninstpack::DecodedRecord& record : data.records) {
      files.insert(files.end(), record.files.begin(), record.files.end());
      shortcuts.insert(shortcuts.end(), record.shortcuts.begin(), record.shortcuts.end());
      registry.insert(registry.end(), record.registry.begin(), record.registry.end());
    }
    for (const uninstpack::FileRec& file : files)
      if (!file.name.empty()) removeFile(file);
    for (const std::string& path : data.extraPaths) removeExtraPath(path);
    // All shortcut files first, then each entry's folder and up to `levels` above it.
    for (const uninstpack::ShortcutRec& shortcut : shortcuts)
      erase(shortcut.folder + "\\" + shortcut.fileName, "file");
    for (const uninstpack::ShortcutRec& shortcut : shortcuts) {
      std::string folder = shortcut.folder;
      for (int level = 0; level <= shortcut.levels && removeIfEmpty(folder); ++level)
        folder = folder.substr(0, folder.rfind('\\'));
    }
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
      for (std::string folder = file->directory; removeIfEmpty(folder);)
        folder = folder.substr(0, folder.rfind('\\'));
    }
    for (const uninstpack::RegistryRec& entry : registry) removeRegistryEntry(entry);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const auto& item : items_) result.push_back(item.second.line);
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  bool has(const std::string& path) const { return items_.count(lower(path)) != 0; }

  void erase(const std::string& path, const std::string& kind) {
    auto found = items_.find(lower(path));
    if (found == items_.end()) {
      ADD_FAILURE() << "the data names " << kind << " " << path << ", which was not laid out";
      return;
    }
    EXPECT_EQ(kind, found->second.kind) << path;
    items_.erase(found);
  }

  bool holdsAnything(const std::string& folder) const {
    std::string prefix = lower(folder) + "\\";
    auto next = items_.lower_bound(prefix);
    return next != items_.end() && next->first.compare(0, prefix.size(), prefix) == 0;
  }

  // A listed folder goes once nothing is left in it; a folder outside the listing (the
  // Program Files or Programs folder) is never touched.
  bool removeIfEmpty(const std::string& folder) {
    if (!has(folder) || holdsAnything(folder)) return false;
    erase(folder, "folder");
    return true;
  }

  // The count of a REG_DWORD value line, -1 when it is not one.
  static long countOf(const std::string& line) {
    if (line.find(" | REG_DWORD | 4 bytes | ") == std::string::npos) return -1;
    std::string hex = line.substr(line.rfind(" | ") + 3);
    long count = 0;
    for (int i = 3; i >= 0; --i) count = count * 256 + std::stol(hex.substr(2 * i, 2), nullptr, 16);
    return count;
  }

  void removeFile(const uninstpack::FileRec& file) {
    const std::string path = file.directory + "\\" + file.name;
    if (file.flags & 0x01) {  // shared: counted down, removed when nothing else counts it
      auto count = items_.find(lower(std::string(SHARED_FILES_KEY) + "\\\\" + path));
      ASSERT_NE(items_.end(), count) << "no count for " << path;
      long n = countOf(count->second.line);
      ASSERT_GT(n, 1) << "a quiet run would ask about " << path;
      ASSERT_LT(n, 256);
      char digits[3];
      snprintf(digits, sizeof digits, "%02lx", n - 1);
      std::string& line = count->second.line;
      line.replace(line.rfind(" | ") + 3, 2, digits);
      return;
    }
    if (file.flags & 0x02) {  // font: its registration names the file
      std::string registration;
      for (const auto& item : items_) {
        if (item.second.kind == "value" &&
            lower(item.first).rfind(lower(FONTS_KEY) + "\\\\", 0) == 0 &&
            item.second.line.size() > file.name.size() + 3 &&
            item.second.line.compare(item.second.line.size() - file.name.size() - 2,
                                     std::string::npos, "\"" + file.name + "\"") == 0) {
          registration = item.second.path;
        }
      }
      EXPECT_FALSE(registration.empty()) << "no registration for " << path;
      if (!registration.empty()) erase(registration, "value");
    }
    erase(path, "file");
  }

  // "<folder>\*.*": every file below the folder, then every folder left empty, itself too.
  void removeExtraPath(std::string path) {
    const std::string macro = "#Program Files#";
    ASSERT_EQ(0u, path.find(macro)) << path;
    path.replace(0, macro.size(), "C:\\Program Files");
    size_t cut = path.rfind('\\');
    ASSERT_EQ("*.*", path.substr(cut + 1));
    std::string root = path.substr(0, cut);
    std::string prefix = lower(root) + "\\";
    std::vector<std::string> folders;
    for (auto item = items_.begin(); item != items_.end();) {
      bool below = item->first.compare(0, prefix.size(), prefix) == 0;
      if (below && item->second.kind == "file") {
        item = items_.erase(item);
        continue;
      }
      if (below) folders.push_back(item->second.path);
      ++item;
    }
    // Deepest first, so that each folder is tried once those inside it are gone.
    std::sort(folders.rbegin(), folders.rend());
    for (const std::string& folder : folders) removeIfEmpty(folder);
    removeIfEmpty(root);
  }

  void removeRegistryEntry(const uninstpack::RegistryRec& entry) {
    std::string root = entry.root == 0x80000002u ? "HKLM" : entry.root == 0x80000001u ? "HKCU" : "";
    ASSERT_FALSE(root.empty()) << entry.path;
    std::string path = root + "\\" + entry.path;
    size_t value = path.find("\\\\");
    if (value != std::string::npos) {
      erase(path, "value");
      return;
    }
    erase(path, "key");
    std::string prefix = lower(path) + "\\";
    for (auto item = items_.begin(); item != items_.end();) {
      if (item->first.compare(0, prefix.size(), prefix) == 0)
        item = items_.erase(item);
      else
        ++item;
    }
  }

  std::map<std::string, Item> items_;
};

class AcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "the program's hidden window needs an X display";
    stub_ = readLinuxFile(DRAVELIX_PROGRAM);
    stream_ = manifestStream(ACCEPTANCE_MANIFEST);
    data_ = uninstpack::decodeStream(stream_, 0);
    ASSERT_TRUE(data_.complete) << data_.error;
    expectedAfter_ = linesOf(readText(std::string("Z:") + ACCEPTANCE_EXPECTED));
    ASSERT_FALSE(expectedAfter_.empty());

    temporaryScope_.reset(new TemporaryFolderScope(temporary_));
    ASSERT_TRUE(temporaryScope_->made());
    SetEnvironmentVariableA("DRAVELIX_RECORD", record_.c_str());
    SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", trace_.c_str());
    // The finishing page's type opens it with the recorder, which notes that it was opened.
    registerAcceptancePageType(RECORDER_PROGRAM);
    laid_ = true;
    ASSERT_TRUE(fixture("lay \"Z:" + std::string(COMPONENT_RETURNS) + "\""))
        << "lay: " << fixtureOutcome_;
    before_ = state();
    ASSERT_FALSE(before_.empty());
  }

  void TearDown() override {
    if (laid_) {
      EXPECT_TRUE(fixture("clean")) << "clean: " << fixtureOutcome_;
    }
    removeAcceptancePageType();
    SetEnvironmentVariableA("DRAVELIX_RECORD", NULL);
    SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", NULL);
    temporaryScope_.reset();
  }

  // Runs the acceptance_product fixture with the arguments; true when it ends with 0.
  // When it fails, fixtureOutcome_ says how.
  bool fixture(const std::string& arguments) {
    return runFixtureProgram(ACCEPTANCE_PRODUCT, arguments, &fixtureOutcome_);
  }

  std::vector<std::string> state() {
    std::string listing = folder_.file("state.txt");
    DeleteFileA(listing.c_str());
    EXPECT_TRUE(fixture("state \"" + listing + "\"")) << "state: " << fixtureOutcome_;
    return linesOf(readText(listing));
  }

  // The state after the run: the committed file, and the state before changed by what
  // the data names.
  void expectRemovedExactly() {
    std::vector<std::string> after = state();
    EXPECT_TRUE(expectedAfter_ == after) << "against the committed listing:\n"
                                         << difference(expectedAfter_, after);
    ExpectedState model(before_);
    model.apply(data_);
    std::vector<std::string> derived = model.lines();
    EXPECT_TRUE(derived == after) << "against the state before, less what the data names:\n"
                                  << difference(derived, after);
    EXPECT_NE(before_, after);
  }

  std::string pack(const std::string& path) { return packProgram(stub_, stream_, path); }

  // The program and a real pre-uninstall program (the recorder) in the product's folder.
  std::string placeInProduct() {
    EXPECT_TRUE(CopyFileA((std::string("Z:") + RECORDER_PROGRAM).c_str(),
                          (PRODUCT + "\\Bin\\prepare.exe").c_str(), FALSE));
    return pack(PRODUCT + "\\uninstall.exe");
  }

  // Self-deletion: the program, then its emptied folder, then the batch file go.
  void expectSelfDeleted(const std::string& program) {
    EXPECT_TRUE(waitFor(
        [&] { return !exists(program) && !exists(PRODUCT) && batchFilesIn(temporary_).empty(); },
        SELF_DELETION_LIMIT_MS))
        << "program " << exists(program) << ", folder " << exists(PRODUCT) << ", batch files "
        << batchFilesIn(temporary_).size();
  }

  // The pre-uninstall program ran to its end in its own folder, with the data's
  // arguments, and then the finishing page was opened.
  void expectExternalsRan() {
    std::vector<RecorderStart> starts;
    waitFor(
        [&] {
          starts = readRecorderStarts(record_);
          return starts.size() >= 2 && starts[1].ended;
        },
        20000);
    ASSERT_EQ(2u, starts.size()) << readText(record_);
    EXPECT_EQ(lower("\"" + PRODUCT + "\\Bin\\prepare.exe\" /before-removal \"Kestrel Mapper 5.2\""),
              lower(starts[0].line));
    EXPECT_EQ(lower(PRODUCT + "\\Bin"), lower(starts[0].folder));
    EXPECT_TRUE(starts[0].ended);
    EXPECT_NE(std::string::npos, lower(starts[1].line).find(lower("page \"" + PAGE + "\"")))
        << starts[1].line;
  }

  // What the progress dialog is told, worked out from the data: its caption, each stage's
  // status, and between them the bar's positions as percentages of two units per file
  // entry, one per shortcut and one per registry entry. Files report their index; shortcut
  // files and then their folders the file count plus theirs; install folders (not fonts)
  // the file, shortcut and registry counts plus theirs, so the bar goes back when the
  // registry stage (keys only) reports the file and shortcut counts plus its index. A
  // position equal to the last one is not sent again; the bar starts at 0.
  std::vector<std::string> expectedProgress() const {
    std::vector<uninstpack::FileRec> files;
    std::vector<uninstpack::RegistryRec> registry;
    uint32_t shortcuts = 0;
    for (const uninstpack::DecodedRecord& record : data_.records) {
      files.insert(files.end(), record.files.begin(), record.files.end());
      registry.insert(registry.end(), record.registry.begin(), record.registry.end());
      shortcuts += static_cast<uint32_t>(record.shortcuts.size());
    }
    const uint32_t fileCount = static_cast<uint32_t>(files.size());
    const uint32_t registryCount = static_cast<uint32_t>(registry.size());
    const uint32_t total = registryCount + 2 * fileCount + shortcuts;
    std::vector<std::string> events = {"opened ", "caption Kestrel Mapper Uninstall",
                                       "text1000 Removing Kestrel Mapper's files..."};
    uint32_t last = 0;
    auto report = [&](uint32_t position) {
      uint32_t percentage = position * 100 / total;
      if (percentage != last) events.push_back("position " + std::to_string(percentage));
      last = percentage;
    };
    for (uint32_t i = 0; i < fileCount; ++i) report(i);
    events.push_back("text1000 Removing its shortcuts...");
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t i = 0; i < shortcuts; ++i) report(fileCount + i);
    events.push_back("text1000 Removing its folders...");
    for (uint32_t i = 0; i < fileCount; ++i)
      if (!(files[i].flags & 0x02)) report(fileCount + shortcuts + registryCount + i);
    events.push_back("text1000 Removing its registry entries...");
    for (uint32_t i = 0; i < registryCount; ++i)
      if (registry[i].path.find("\\\\") == std::string::npos) report(fileCount + shortcuts + i);
    events.push_back("destroyed ");
    return events;
  }

  uninstpack::Bytes stub_;
  uninstpack::Bytes stream_;
  uninstpack::Decoded data_;
  std::vector<std::string> expectedAfter_;
  std::vector<std::string> before_;
  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::string record_ = folder_.file("record.txt");
  std::string trace_ = folder_.file("component.txt");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_;
  std::string fixtureOutcome_;
  bool laid_ = false;
};

TEST_F(AcceptanceTest, QuietRunRemovesWhatTheDataNamesAndKeepsTheRest) {
  std::string program = pack(folder_.file("uninstall.exe"));
  ProgramRun run = runProgram(program, "/X");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.boxes.empty()) << "the quiet run asked " << run.boxes[0].text;
  EXPECT_TRUE(exists(program)) << "/X leaves the program";
  expectRemovedExactly();
  EXPECT_NE(std::string::npos, readText(trace_).find("unregister "))
      << "the plug-in unregistered itself before it went";
  // Whatever the run started has ended, so a recorder started late has written too.
  EXPECT_TRUE(startedProcessesEnded(run));
  EXPECT_FALSE(exists(record_)) << "/X starts neither the pre-uninstall program nor the page:\n"
                                << readText(record_);
  EXPECT_TRUE(batchFilesIn(temporary_).empty());
}

// Every removal of the run has its line in the log of a dry run made before it: "removed
// <kind> P" as "would remove <kind> P".
TEST_F(AcceptanceTest, TheDryRunsLogNamesEverythingTheRunRemoves) {
  std::string program = pack(folder_.file("uninstall.exe"));
  const std::string dryLog = folder_.file("dry.log"), runLog = folder_.file("run.log");
  ProgramRun dry = runProgram(program, "/N /L=\"" + dryLog + "\"");
  EXPECT_EQ(0u, dry.exitCode);
  ProgramRun run = runProgram(program, "/X /L=\"" + runLog + "\"");
  EXPECT_EQ(0u, run.exitCode);
  const std::vector<std::string> dryLines = linesOf(readText(dryLog));
  const std::set<std::string> said(dryLines.begin(), dryLines.end());
  size_t removals = 0;
  for (const std::string& line : linesOf(readText(runLog))) {
    if (line.compare(0, 8, "removed ") != 0) continue;
    ++removals;
    const std::string rest = line.substr(8);
    EXPECT_TRUE(said.count("would remove " + rest)) << line;
  }
  EXPECT_GT(removals, 0u) << readText(runLog);
}

TEST_F(AcceptanceTest, QuietRunFromTheProductsFolderTakesItselfAway) {
  std::string program = placeInProduct();
  ProgramRun run = runProgram(program, "/Q");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.boxes.empty());
  expectSelfDeleted(program);
  expectRemovedExactly();
  expectExternalsRan();
}

TEST_F(AcceptanceTest, InteractiveRunAsksConfirmsShowsProgressAndEndsTheSame) {
  std::string program = placeInProduct();
  ProgramRun run = runWatched(program, "", folder_.file("spy.log"), always(IDOK));
  EXPECT_EQ(0u, run.exitCode);

  std::vector<std::string> boxes;
  for (const BoxWatcher::Box& box : run.boxes) {
    EXPECT_EQ("Kestrel Mapper Uninstall", box.caption);
    boxes.push_back(box.text);
  }
  const std::vector<std::string> expectedBoxes = {
      "This will remove Kestrel Mapper 5.2 and all of its components.\r\n\r\nDo you want to "
      "continue?",
      "Kestrel Mapper was removed from your computer."};
  EXPECT_EQ(expectedBoxes, boxes) << "the confirmation, no question, the completion box";

  // The progress dialog: the window whose status line (control 1000) was set.
  ProgressDialogTrace progress = traceProgressDialog(run.events);
  ASSERT_TRUE(progress.found) << "no progress dialog was seen";
  EXPECT_EQ(expectedProgress(), progress.events);
  EXPECT_TRUE(progress.goneBeforeLastOpened) << "the completion box opens after the dialog is gone";

  expectSelfDeleted(program);
  expectRemovedExactly();
  expectExternalsRan();
}

}  // namespace
