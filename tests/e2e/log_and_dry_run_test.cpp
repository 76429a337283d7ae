// The action log and the dry run of the real program under Wine: the lines of a run that
// meets every outcome an entry can have, the run's own lines around them, log paths with
// blanks or option characters inside, a log that cannot be made, a run killed part-way,
// and a dry run of the acceptance product that changes nothing and names everything that
// the real run then removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "log_fixtures.h"
#include "uninstpack.h"

namespace {

const char ONE_FILE_COUNTS[] =
    "1 file entries, 0 shortcut entries, 0 registry entries, 0 extra paths";
// The stages in the order a run goes through them, by the names the log gives them.
const char* const STAGES[] = {
    "files", "extra paths", "shortcut files", "shortcut folders", "install folders", "registry"};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The platform line cannot be written out beforehand (the version the platform reports
// to the program depends on its manifest): its form, and the program's width.
void expectPlatformLine(const std::string& line) {
  const std::string width = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex("platform Windows [0-9]+\\.[0-9]+ build [0-9]+ \\(NT\\), " + width + " program")))
      << line;
}

// The lines the run writes itself, in order: the first three (program, options, platform),
// the dry-run line, the data's counts, the questions of the confirmation, the stages'
// frames and the exit code. The entries' lines in between are left out.
std::vector<std::string> runOwnLines(const std::vector<std::string>& lines) {
  static const char* const OWN[] = {
      "program ", "options ",  "platform ",          "dry run:",          "data ",
      "stage ",   "exit code", "asked confirmation", "asked files in use"};
  std::vector<std::string> own;
  for (const std::string& line : lines) {
    for (const char* start : OWN) {
      if (startsWith(line, start)) {
        own.push_back(startsWith(line, "platform ") ? "platform" : line);
        break;
      }
    }
  }
  return own;
}

// What runOwnLines gives for a run that went through: `asked` after the data's counts,
// every stage framed, the exit code 0.
std::vector<std::string> expectedOwnLines(const std::string& program, const std::string& tail,
                                          const std::string& counts,
                                          const std::vector<std::string>& asked = {}) {
  std::vector<std::string> lines = {"program 1.0.0 " + program, "options " + tail, "platform"};
  if (tail.find("/N") != std::string::npos) lines.push_back("dry run: nothing is changed");
  lines.push_back("data " + counts);
  lines.insert(lines.end(), asked.begin(), asked.end());
  for (const char* stage : STAGES) {
    lines.push_back(std::string("stage ") + stage);
    lines.push_back(std::string("stage ") + stage + " ended");
  }
  lines.push_back("exit code 0");
  return lines;
}

// The subject of an entry's line: the text after "<outcome> <kind> " without the detail
// in brackets. "" when the line does not start so.
std::string subjectOf(const std::string& line, const std::string& start) {
  if (!startsWith(line, start)) return "";
  std::string subject = line.substr(start.size());
  size_t detail = subject.rfind(" (");
  if (detail != std::string::npos && subject.back() == ')') subject.erase(detail);
  return subject;
}

// A product laid out in the test's folder, and the program packed with its data.
class ActionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "the program's hidden window needs an X display";
    ASSERT_TRUE(temporaryScope_->made());
  }

  void TearDown() override { removeEveryOutcomeKeys(key_); }

  std::string pack(const uninstpack::Bytes& stream, const std::string& name = "uninstall.exe") {
    return packProgram(stub_, stream, folder_.file(name));
  }

  // A file of the product (its folders made first) holding its own name.
  std::string make(const std::string& relative) {
    std::string path = folder_.file(relative);
    EXPECT_TRUE(makeFolders(path.substr(0, path.rfind('\\')))) << relative;
    EXPECT_TRUE(writeWholeFile(path, uninstpack::Bytes(relative.begin(), relative.end())))
        << relative;
    return path;
  }

  // A product of these files and extra paths, with the test's texts.
  static uninstpack::Bytes productOf(const std::vector<uninstpack::FileRec>& files,
                                     const std::vector<std::string>& extraPaths = {}) {
    uninstpack::StreamBuilder stream;
    stream.messages(actionLogTexts()).files(files);
    if (!extraPaths.empty()) stream.extraPaths(extraPaths);
    return stream.end().bytes();
  }

  // A product of one file, readme.txt in the program's folder (ONE_FILE_COUNTS in the log).
  static uninstpack::Bytes oneFileProduct() { return productOf({{".", "readme.txt", 0}}); }

  // Runs the program with the tail, answering every read-only question with `button`.
  DWORD runAnsweringQuestions(const std::string& program, const std::string& tail, int button,
                              std::vector<std::string>* questions) {
    ChildProcess child;
    if (!child.start(program, tail)) {
      ADD_FAILURE() << "cannot start " << program;
      return NOT_ENDED;
    }
    QuestionWatcher watcher(child.id(), button);
    DWORD exitCode = NOT_ENDED;
    EXPECT_TRUE(child.wait(RUN_LIMIT_MS, &exitCode)) << "no end within the time limit";
    *questions = watcher.stop();
    return exitCode;
  }

  uninstpack::Bytes stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_{new TemporaryFolderScope(temporary_)};
  std::string key_ = "Software\\DravelixActionLog-" + std::to_string(GetCurrentProcessId());
};

// One product whose entries meet every outcome: in each stage, the lines of the log are
// exactly those of its entries, in the order the stage handles them, and every line tells
// the truth about what is left on the disk.
TEST_F(ActionLogTest, EveryOutcomeOfEveryStageHasItsLine) {
  EveryOutcomeProduct laid;
  ASSERT_TRUE(layEveryOutcomeProduct(folder_, key_, stub_, &laid));
  const std::string &program = laid.program, &product = laid.product, &windows = laid.windows,
                    &longFolder = laid.longFolder, &held = laid.held, &readOnly = laid.readOnly,
                    &shared = laid.shared, &menu = laid.menu, &hkcu = laid.key;
  // Held open by the test, sharing nothing: for the program, a file another process uses.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  const std::string log = folder_.file("run.log");
  const std::string tail = "/X /L=" + log;
  std::vector<std::string> questions;
  const DWORD exitCode = runAnsweringQuestions(program, tail, IDNO, &questions);
  CloseHandle(holder);
  EXPECT_EQ(0u, exitCode);
  EXPECT_EQ(std::vector<std::string>{readOnly + " is read-only. Remove it?"}, questions);

  const LogFile run = readLog(log);
  ASSERT_TRUE(run.found);
  EXPECT_TRUE(run.wholeLines) << run.text;
  ASSERT_LE(3u, run.lines.size());
  expectPlatformLine(run.lines[2]);
  EXPECT_EQ(expectedOwnLines(program, tail, EVERY_OUTCOME_COUNTS), runOwnLines(run.lines))
      << run.text;

  std::vector<std::string> expected = {
      "program 1.0.0 " + program,
      "options " + tail,
      run.lines[2],
      std::string("data ") + EVERY_OUTCOME_COUNTS,
      "stage files",
      // Last entry first. Another product still counts the shared file.
      "lowered shared count " + shared + " (shared count now 2)",
      "kept file " + shared + " (shared count now 2)",
      "asked read-only " + readOnly + ": no",
      "declined file " + readOnly + " (read-only)",
      "failed file " + held + " (in use)",
      "not there file " + product + "\\gone\\absent.txt",
      "removed file " + product + "\\gone\\removed.txt",
      "skipped file " + longFolder + "\\too-long-name.txt (too long)",
      "removed folder " + product + "\\gone",
      "skipped folder " + product + "\\link (link)",
      "skipped folder " + windows + " (protected: " + windows + ")",
      "stage files ended",
      "stage extra paths",
      // Each subfolder before the folder's own files, and the folders left empty.
      "removed file " + product + "\\data\\sub\\b.dat",
      "removed folder " + product + "\\data\\sub",
      "removed file " + product + "\\data\\a.dat",
      "removed folder " + product + "\\data",
      // The climb above the folder that went: the product's folder holds more.
      "kept folder " + product + " (not empty)",
      "stage extra paths ended",
      "stage shortcut files",
      "removed shortcut " + menu + "\\Product.lnk",
      "not there shortcut " + menu + "\\Gone.lnk",
      "stage shortcut files ended",
      "stage shortcut folders",
      "removed folder " + menu,
      "removed folder " + product + "\\menu\\Vendor",
      // The second entry's folder went with the first: it has no line of its own.
      "stage shortcut folders ended",
      // First entry first; a folder that is not there ("gone") has no line and passes the
      // climb on to its parent, once; a path that does not fit was told in the file stage.
      "stage install folders",
      "skipped folder " + windows + " (protected: " + windows + ")",
      "skipped folder " + product + "\\link (link)",
      "kept folder " + product + " (not empty)",
      "kept folder " + product + "\\busy (not empty)",
      "kept folder " + product + "\\readonly (not empty)",
      "kept folder " + product + "\\shared (not empty)",
      "stage install folders ended",
      "stage registry",
      "removed key " + hkcu + "\\Product",
      "removed value " + hkcu + "\\Settings\\\\Size",
      "not there key " + hkcu + "\\Missing",
      "not there value " + hkcu + "\\Settings\\\\Gone",
      "stage registry ended",
      // Every entry's line above, counted once.
      "summary: 11 removed, 4 not there, 8 kept, 5 skipped, 1 failed, 0 scheduled",
      "exit code 0",
  };
  EXPECT_TRUE(expected == run.lines) << "expected:\n"
                                     << joined(expected) << "logged:\n"
                                     << run.text;

  // What the lines say of the disk is so.
  for (const std::string& line : run.lines) {
    for (const char* start : {"removed file ", "removed folder ", "removed shortcut "}) {
      const std::string subject = subjectOf(line, start);
      if (!subject.empty()) {
        EXPECT_FALSE(exists(subject)) << line;
      }
    }
    for (const char* start : {"kept file ", "declined file ", "failed file ", "kept folder "}) {
      const std::string subject = subjectOf(line, start);
      if (!subject.empty()) {
        EXPECT_TRUE(exists(subject)) << line;
      }
    }
  }
  EXPECT_TRUE(exists(folder_.file("elsewhere\\keep.txt"))) << "the link was not followed";
}

// The log path in quotes holds blanks, or option characters that start no option: the
// log is written there, and an interactive run still asks for confirmation.
TEST_F(ActionLogTest, LogPathWithBlanksOrOptionCharactersInsideIt) {
  struct Row {
    const char* note;
    std::string written;  // the path after "/L=", below the test's folder
    std::string log;      // where the log is, below the test's folder
    bool quoted;
    bool interactive;
  };
  // A slash inside a path separates its folders, as a backslash does.
  const Row rows[] = {
      {"blanks in quotes, quiet", "some folder\\my log.log", "some folder\\my log.log", true,
       false},
      {"\" -q\" and \"/x\" in quotes", "logs -q/x.log", "logs -q\\x.log", true, true},
      {"\"-q\" and \"/x\" in an unquoted word", "plain-q/x.log", "plain-q\\x.log", false, true},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string log = folder_.file(row.log);
    ASSERT_TRUE(makeFolders(log.substr(0, log.rfind('\\'))));
    const std::string listed = make("readme.txt");
    const std::string program = pack(oneFileProduct(), "un" + std::to_string(++number) + ".exe");
    const std::string path = folder_.file(row.written);
    const std::string option = "/L=" + (row.quoted ? "\"" + path + "\"" : path);
    const std::string tail = row.interactive ? option : "/X " + option;
    ProgramRun run = runProgram(program, tail, IDOK);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(row.interactive ? 2u : 0u, run.boxes.size())
        << "the confirmation and the completion box, or none";
    if (row.interactive && !run.boxes.empty()) {
      EXPECT_EQ("Remove the logged product?", run.boxes[0].text);
    }
    EXPECT_FALSE(exists(listed));

    const LogFile written = readLog(log);
    ASSERT_TRUE(written.found) << log;
    EXPECT_TRUE(written.wholeLines) << written.text;
    ASSERT_LE(3u, written.lines.size()) << written.text;
    expectPlatformLine(written.lines[2]);
    std::vector<std::string> asked;
    if (row.interactive) asked.push_back("asked confirmation: ok");
    EXPECT_EQ(expectedOwnLines(program, tail, ONE_FILE_COUNTS, asked), runOwnLines(written.lines))
        << written.text;
    if (row.interactive) {
      EXPECT_TRUE(startedProcessesEnded(run));
    }
  }
}

// The platform line gives the version that the platform reports to this program. Windows
// 8.1 and later report 6.2 build 9200 to a program whose manifest does not name them, and
// their own version to one whose manifest does, as the program's does; Wine does the same
// for a program it is told to be such a version for (its AppDefaults key, by file name).
TEST_F(ActionLogTest, PlatformLineGivesTheVersionOfAPlatformTheManifestNames) {
  struct Row {
    const char* version;  // as Wine names it
    const char* line;     // how the platform line starts
  };
  const Row rows[] = {
      {"win81", "platform Windows 6.3 build 9600 (NT), "},
      {"win10", "platform Windows 10.0 build "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    const std::string name = std::string("as-") + row.version + ".exe";
    const std::string key = "Software\\Wine\\AppDefaults\\" + name;
    {
      RegistryValueScope version(HKEY_CURRENT_USER, key, "Version");
      ASSERT_TRUE(version.set(row.version));
      const std::string listed = make("readme.txt");
      const std::string program = pack(oneFileProduct(), name);
      const std::string log = folder_.file(std::string(row.version) + ".log");
      EXPECT_EQ(0u, runProgram(program, "/X /L=" + log).exitCode);
      EXPECT_FALSE(exists(listed));
      const LogFile written = readLog(log);
      ASSERT_LE(3u, written.lines.size()) << written.text;
      EXPECT_TRUE(startsWith(written.lines[2], row.line)) << written.lines[2];
      expectPlatformLine(written.lines[2]);
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  }
}

// A log that cannot be made: the run goes on without one, removes what it removes and
// ends with the code it ends with when no log is asked for.
TEST_F(ActionLogTest, LogThatCannotBeMadeChangesNothingElse) {
  ASSERT_TRUE(CreateDirectoryA(folder_.file("a folder").c_str(), NULL));
  const std::string readOnly = make("read-only.log");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Row {
    const char* note;
    std::string log;
  };
  const Row rows[] = {
      {"no log asked for", ""},
      {"its folder does not exist", folder_.file("no such folder\\run.log")},
      {"a read-only file in the way", readOnly},
      {"a folder in the way", folder_.file("a folder")},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string listed = make("readme.txt");
    const std::string name = "un" + std::to_string(++number);
    const std::string program = pack(oneFileProduct(), name + ".exe");
    const std::string tail = row.log.empty() ? "/X" : "/X /L=\"" + row.log + "\"";
    ProgramRun run = runProgram(program, tail);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_FALSE(exists(listed)) << "the run went on";
    EXPECT_FALSE(exists(folder_.file(name + ".log"))) << "nor is the log written elsewhere";
  }
  EXPECT_EQ("read-only.log", readText(readOnly)) << "the file in the way is as it was";
  EXPECT_FALSE(exists(folder_.file("no such folder")));
}

// A run killed part-way: the log holds every line written before the stage it was killed
// in, every stage that ended whole with its end line, and no line cut in two. Of the stage
// it was killed in, only its first lines may be there.
class KilledRunTest : public ActionLogTest {
 protected:
  // The run's own lines up to the data's counts, then the stages that ended, each framed.
  void expectWholeUpTo(const LogFile& log, const std::string& program, const std::string& tail) {
    EXPECT_TRUE(log.wholeLines) << "a line was cut:\n" << log.text;
    ASSERT_LE(4u, log.lines.size()) << "the run's own lines were lost:\n" << log.text;
    EXPECT_EQ("program 1.0.0 " + program, log.lines[0]);
    EXPECT_EQ("options " + tail, log.lines[1]);
    expectPlatformLine(log.lines[2]);
    EXPECT_EQ(0u, log.lines[3].find("data ")) << log.lines[3];
    size_t stage = 0;
    std::string open;
    for (size_t i = 4; i < log.lines.size(); ++i) {
      const std::string& line = log.lines[i];
      if (!startsWith(line, "stage ")) continue;
      if (open.empty()) {
        ASSERT_LT(stage, sizeof STAGES / sizeof STAGES[0]) << line;
        EXPECT_EQ(std::string("stage ") + STAGES[stage], line) << "the stages in their order";
        open = line;
      } else {
        EXPECT_EQ(open + " ended", line) << "a stage starts only after the last one ended";
        open.clear();
        ++stage;
      }
    }
    for (const std::string& line : log.lines) EXPECT_NE(0u, line.find("exit code")) << line;
  }
};

TEST_F(KilledRunTest, KilledWhileTheFileStageAsksKeepsTheRunsOwnLines) {
  const std::string readOnly = make("product\\notes.txt");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string program = pack(productOf({{folder_.file("product"), "notes.txt"}}));
  const std::string log = folder_.file("killed.log");
  const std::string tail = "/Q /L=" + log;
  ChildProcess child;
  ASSERT_TRUE(child.start(program, tail));
  // A quiet run still asks before it removes a read-only file: the question waits, and a
  // deployment tool ends the run that does not come back.
  ASSERT_TRUE(waitFor([&] { return findQuestionWindow(child.id()) != NULL; }, RUN_LIMIT_MS));
  DWORD exitCode = 0;
  EXPECT_FALSE(child.wait(0, &exitCode)) << "the run was still running, and was killed";

  const LogFile killed = readLog(log);
  ASSERT_TRUE(killed.found);
  expectWholeUpTo(killed, program, tail);
  EXPECT_TRUE(exists(readOnly));
}

TEST_F(KilledRunTest, KilledInALaterStageKeepsEveryStageThatEnded) {
  // An extra path over a tree large enough to take the run a while: the run is killed
  // while it walks the tree, after the file stage's end is in the log.
  const int FOLDERS = 20, FILES = 100;
  for (int folder = 0; folder < FOLDERS; ++folder) {
    for (int file = 0; file < FILES; ++file)
      make("product\\data\\folder " + std::to_string(folder) + "\\a file with a long name " +
           std::to_string(file) + ".dat");
  }
  make("product\\readme.txt");
  const std::string program =
      pack(productOf({{folder_.file("product"), "readme.txt"}}, {"product\\data\\*.*"}));
  const std::string log = folder_.file("killed.log");
  const std::string tail = "/X /L=" + log;
  ChildProcess child;
  ASSERT_TRUE(child.start(program, tail));
  // The wait ends too when the run does, which the kill below then tells.
  size_t endedAt = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string text = readText(log);
        endedAt = text.size();
        return text.find("stage files ended") != std::string::npos ||
               text.find("exit code") != std::string::npos;
      },
      RUN_LIMIT_MS));
  // The kill comes once the stage after it has written out part of its lines (its buffer
  // ran full), or, when it writes none, once it has removed a quarter of the tree.
  waitFor(
      [&] {
        int gone = 0;
        for (int folder = 0; folder < FOLDERS; ++folder)
          gone += !exists(folder_.file("product\\data\\folder " + std::to_string(folder)));
        return readText(log).size() > endedAt || gone >= FOLDERS / 4;
      },
      RUN_LIMIT_MS);
  DWORD exitCode = 0;
  EXPECT_FALSE(child.wait(0, &exitCode)) << "the run ended before it was killed";

  const LogFile killed = readLog(log);
  expectWholeUpTo(killed, program, tail);
  EXPECT_NE(killed.lines.end(),
            std::find(killed.lines.begin(), killed.lines.end(), "stage files ended"));
  EXPECT_FALSE(exists(folder_.file("product\\readme.txt")));
  EXPECT_TRUE(exists(folder_.file("product\\data"))) << "the run was killed part-way";
}

// The dry run without /L writes its log beside the program, under the program's name.
TEST_F(ActionLogTest, DryRunWithoutLogPathWritesBesideTheProgram) {
  const std::string listed = make("readme.txt");
  const std::string program = pack(oneFileProduct(), "my uninstaller.exe");
  ProgramRun run = runProgram(program, "/N");
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.boxes.empty()) << "a dry run is quiet";
  EXPECT_TRUE(startedProcessesEnded(run));
  EXPECT_TRUE(run.started.empty()) << "nothing is started";
  EXPECT_TRUE(exists(program)) << "no self-deletion";
  EXPECT_TRUE(batchFilesIn(temporary_).empty());

  const LogFile log = readLog(folder_.file("my uninstaller.log"));
  ASSERT_TRUE(log.found);
  EXPECT_TRUE(log.wholeLines) << log.text;
  ASSERT_LE(3u, log.lines.size());
  expectPlatformLine(log.lines[2]);
  EXPECT_EQ(expectedOwnLines(program, "/N", ONE_FILE_COUNTS), runOwnLines(log.lines)) << log.text;
  EXPECT_NE(log.lines.end(),
            std::find(log.lines.begin(), log.lines.end(), "would remove file " + listed))
      << log.text;
  EXPECT_TRUE(exists(listed)) << "a dry run removes nothing";
}

// A dry run changes nothing, its own log included: without /L it never replaces a file
// that has the log's usual name, and takes the first free numbered one, which its log
// names. A path given with /L= is the caller's choice and is written over.
TEST_F(ActionLogTest, DryRunNeverReplacesAFileWithItsLogsName) {
  make("readme.txt");
  const std::string program = pack(oneFileProduct(), "un.exe");
  const std::string usual = folder_.file("un.log");
  const std::string earlier = "earlier";
  ASSERT_TRUE(writeWholeFile(usual, uninstpack::Bytes(earlier.begin(), earlier.end())));
  for (const char* number : {"2", "3"}) {
    SCOPED_TRACE(number);
    ProgramRun run = runProgram(program, "/N");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(earlier, readText(usual)) << "the file with the usual name is as it was";
    const std::string taken = folder_.file(std::string("un-") + number + ".log");
    const LogFile log = readLog(taken);
    ASSERT_TRUE(log.found) << taken;
    EXPECT_EQ(expectedOwnLines(program, "/N", ONE_FILE_COUNTS), runOwnLines(log.lines)) << log.text;
    EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(),
                                         "log " + taken + " (" + usual + " exists)"))
        << log.text;
  }
  ProgramRun named = runProgram(program, "/N /L=" + usual);
  EXPECT_EQ(0u, named.exitCode);
  const LogFile log = readLog(usual);
  ASSERT_TRUE(log.found);
  EXPECT_EQ(expectedOwnLines(program, "/N /L=" + usual, ONE_FILE_COUNTS), runOwnLines(log.lines))
      << "the named path is written over: " << log.text;
}

// The run holds its log open. A stage that meets the log file, named by a file entry or
// matched by an extra path, keeps it: it is not "in use" by anybody else, and scheduling
// it would remove the record of the run at the next restart.
TEST_F(ActionLogTest, TheRunKeepsItsOwnLogFile) {
  struct Row {
    const char* note;
    std::vector<uninstpack::FileRec> files;
    std::vector<std::string> extraPaths;
    std::string log;  // below the program's folder
  };
  const Row rows[] = {
      {"named by a file entry",
       {{".", "readme.txt", 0}, {".", "product.log", 0}},
       {},
       "product.log"},
      {"matched by an extra path", {{".", "readme.txt", 0}}, {"logs\\*.log"}, "logs\\run.log"},
  };
  int number = 0;
  for (const Row& row : rows) {
    for (const char* mode : {"/N", "/X"}) {
      SCOPED_TRACE(std::string(row.note) + " " + mode);
      const std::string listed = make("readme.txt");
      const std::string logPath = folder_.file(row.log);
      ASSERT_TRUE(makeFolders(logPath.substr(0, logPath.rfind('\\'))));
      uninstpack::StreamBuilder stream;
      stream.messages(actionLogTexts()).files(row.files).settings({ST_RESTART_COMPLETES, "", ""});
      if (!row.extraPaths.empty()) stream.extraPaths(row.extraPaths);
      const std::string program =
          pack(stream.end().bytes(), "keep" + std::to_string(++number) + ".exe");
      const std::string tail = std::string(mode) + " /L=\"" + logPath + "\"";
      ProgramRun run = runProgram(program, tail);
      EXPECT_EQ(0u, run.exitCode) << "nothing waits for a restart";
      const LogFile log = readLog(logPath);
      ASSERT_TRUE(log.found) << logPath;
      const bool dry = std::string(mode) == "/N";
      const std::string kept =
          (dry ? "would keep file " : "kept file ") + logPath + " (action log)";
      EXPECT_EQ(1, std::count(log.lines.begin(), log.lines.end(), kept)) << log.text;
      for (const std::string& line : log.lines) {
        if (startsWith(line, "summary: ")) {
          EXPECT_NE(std::string::npos, line.find(", 0 scheduled")) << line;
        } else {
          EXPECT_EQ(std::string::npos, line.find("schedule")) << line;
        }
      }
      EXPECT_EQ(dry, exists(listed)) << "the rest of the product goes as always";
    }
  }
}

// The dry run of the acceptance product (tests/fixtures/acceptance-product.json, laid out
// by the acceptance_product fixture), run from the product's folder as an administrator
// would before the real run: it changes nothing the listing shows and starts nothing, and
// its log names everything that the real run then removes.
class DryRunTest : public ActionLogTest {
 protected:
  void SetUp() override {
    ActionLogTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The pre-uninstall program is the recorder: a start would leave its record.
    SetEnvironmentVariableA("DRAVELIX_RECORD", record_.c_str());
    laid_ = true;
    ASSERT_TRUE(productFixture("lay \"Z:" COMPONENT_RETURNS "\""));
  }

  void TearDown() override {
    if (laid_) {
      EXPECT_TRUE(productFixture("clean"));
    }
    SetEnvironmentVariableA("DRAVELIX_RECORD", NULL);
    ActionLogTest::TearDown();
  }

  // Runs the acceptance_product fixture; true when it ends with 0.
  bool productFixture(const std::string& arguments) {
    ChildProcess child;
    DWORD exitCode = 1;
    return child.start("Z:" ACCEPTANCE_PRODUCT, arguments) && child.wait(RUN_LIMIT_MS, &exitCode) &&
           exitCode == 0;
  }

  // Every place the product and its control set touch, one sorted line each:
  // "<kind> <path>[ | <details>]".
  std::vector<std::string> state() {
    const std::string listing = folder_.file("state.txt");
    DeleteFileA(listing.c_str());
    EXPECT_TRUE(productFixture("state \"" + listing + "\""));
    return linesOf(readText(listing));
  }

  std::string record_ = folder_.file("record.txt");
  bool laid_ = false;
};

const std::string PRODUCT = "C:\\Program Files\\Kestrel Mapper";
const char FONTS_KEY[] = "hklm\\software\\microsoft\\windows nt\\currentversion\\fonts\\\\";

// A listing line's place, "<kind> <path>", without its details.
std::string placeOf(const std::string& line) {
  return line.substr(0, line.find(" | "));
}

// The lines of `before` that `after` lacks; with `byPlace`, those whose place it lacks (a
// value whose data changed is still there).
std::vector<std::string> gone(const std::vector<std::string>& before,
                              const std::vector<std::string>& after, bool byPlace = false) {
  std::set<std::string> left;
  for (const std::string& line : after) left.insert(byPlace ? placeOf(line) : line);
  std::vector<std::string> result;
  for (const std::string& line : before)
    if (!left.count(byPlace ? placeOf(line) : line)) result.push_back(line);
  return result;
}

// Whether the lines of a log (in lower case) name the removal of one listed place,
// "<kind> <path>": as "<removal> <kind> <path>", a shortcut's file as a shortcut, a folder
// or a key as one that goes if empty, a key or value by the removal of a key above it, and
// a font's registration by a font's removal.
bool namesRemoval(const std::set<std::string>& log, const std::string& listed,
                  const std::string& removal) {
  const std::string place = lower(placeOf(listed));
  const std::string path = place.substr(place.find(' ') + 1);
  if (log.count(removal + " " + place)) return true;
  if (startsWith(place, "file ") && log.count(removal + " shortcut " + path)) return true;
  if ((startsWith(place, "folder ") || startsWith(place, "key ")) &&
      log.count(removal + " if empty " + place))
    return true;
  if (startsWith(path, FONTS_KEY)) {
    for (const std::string& line : log)
      if (startsWith(line, removal + " font ")) return true;
  }
  for (size_t cut = path.rfind('\\'); cut != std::string::npos && cut > 0;
       cut = path.rfind('\\', cut - 1)) {
    if (log.count(removal + " key " + path.substr(0, cut))) return true;
  }
  return false;
}

std::set<std::string> lowerLines(const LogFile& log) {
  std::set<std::string> lines;
  for (const std::string& line : log.lines) lines.insert(lower(line));
  return lines;
}

TEST_F(DryRunTest, ChangesNothingAndNamesEverythingTheRealRunRemoves) {
  ASSERT_TRUE(CopyFileA("Z:" RECORDER_PROGRAM, (PRODUCT + "\\Bin\\prepare.exe").c_str(), FALSE));
  const std::string program =
      packProgram(stub_, manifestStream(ACCEPTANCE_MANIFEST), PRODUCT + "\\uninstall.exe");
  const std::vector<std::string> before = state();
  ASSERT_FALSE(before.empty());

  const std::string dryLog = folder_.file("dry run.log");
  ProgramRun dry = runProgram(program, "/N /L=\"" + dryLog + "\"");
  EXPECT_EQ(0u, dry.exitCode);
  EXPECT_TRUE(dry.boxes.empty()) << "a dry run is quiet";
  EXPECT_TRUE(dry.started.empty()) << "nothing is started";
  EXPECT_TRUE(startedProcessesEnded(dry));
  EXPECT_FALSE(exists(record_)) << "the pre-uninstall program ran:\n" << readText(record_);
  EXPECT_TRUE(batchFilesIn(temporary_).empty()) << "no self-deletion";
  const std::vector<std::string> afterDry = state();
  EXPECT_TRUE(before == afterDry) << "gone:\n"
                                  << joined(gone(before, afterDry)) << "new:\n"
                                  << joined(gone(afterDry, before));
  EXPECT_TRUE(exists(program));

  const std::string realLog = folder_.file("real run.log");
  ProgramRun real = runProgram(program, "/X /L=\"" + realLog + "\"");
  EXPECT_EQ(0u, real.exitCode);
  const std::vector<std::string> removed = gone(afterDry, state(), true);
  EXPECT_LE(20u, removed.size()) << "the real run removed the product";

  const LogFile dryRun = readLog(dryLog);
  const LogFile realRun = readLog(realLog);
  ASSERT_TRUE(dryRun.found && realRun.found);
  EXPECT_TRUE(dryRun.wholeLines && realRun.wholeLines);
  const std::set<std::string> dryLines = lowerLines(dryRun);
  const std::set<std::string> realLines = lowerLines(realRun);
  // Each place the real run removed is named in both logs.
  for (const std::string& place : removed) {
    EXPECT_TRUE(namesRemoval(realLines, place, "removed")) << "the real run's log: " << place;
    EXPECT_TRUE(namesRemoval(dryLines, place, "would remove")) << "the dry run's log: " << place;
  }
  // Each removal the real run logged, the dry run said it would make.
  for (const std::string& line : realRun.lines) {
    if (!startsWith(line, "removed ")) continue;
    const std::string what = lower(line.substr(line.find(' ') + 1));
    EXPECT_TRUE(dryLines.count("would remove " + what)) << line;
  }
}

}  // namespace
