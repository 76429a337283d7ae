// The self-deleting batch file: the folder it is made in, its text, the interpreter's
// command line read by the documented quote rules of cmd and run for real, and the bound
// on its retries.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/action_log.h"
#include "external/batch_place.h"
#include "external/external.h"
#include "external/external_seams.h"
#include "base/run_state.h"
#include "folder_security.h"
#include "support.h"

namespace {

enum { AREA_SIZE = 1040 };

const std::string PING = "C:\\windows\\system32\\ping.exe";

// `parents` as formBatchText takes them: each text ended by a NUL, the list by an empty one.
std::string form(const std::string& program, const char* folder, int number = 3,
                 size_t size = AREA_SIZE, const char* parents = nullptr) {
  std::vector<char> text(size, '?');
  int length =
      formBatchText(text.data(), size, program.c_str(), folder, parents, PING.c_str(), number);
  if (length == 0) return "";
  EXPECT_EQ(static_cast<size_t>(length), strlen(text.data()));
  return std::string(text.data(), length);
}

std::string expectedText(const std::string& program, const std::string& folder) {
  return "@echo off\r\n"
         "set tries=\r\n"
         ":Repeat\r\n"
         "del \"" +
         program +
         "\"\r\n"
         "if not exist \"" +
         program +
         "\" goto Done\r\n"
         "set tries=%tries%x\r\n"
         "if \"%tries%\"==\"" +
         std::string(60, 'x') +
         "\" goto Done\r\n"
         "\"" +
         PING +
         "\" -n 2 127.0.0.1 >nul\r\n"
         "goto Repeat\r\n"
         ":Done\r\n" +
         (folder.empty() ? "" : "rmdir \"" + folder + "\"\r\n");
}

TEST(BatchText, QuotesEveryPathNamesPingByItsPathAndEndsEveryLineWithCrLf) {
  struct Row {
    const char* note;
    std::string program;
    const char* folder;  // null: the folder stays
    std::string programInText, folderInText;
  };
  const Row rows[] = {
      {"short forms", "C:\\PROGRA~1\\SAMPLE~1\\UNINST~1.EXE", "C:\\PROGRA~1\\SAMPLE~1",
       "C:\\PROGRA~1\\SAMPLE~1\\UNINST~1.EXE", "C:\\PROGRA~1\\SAMPLE~1"},
      {"long forms with blanks, '&' and parentheses", "C:\\Program Files (x86)\\A & B\\un.exe",
       "C:\\Program Files (x86)\\A & B", "C:\\Program Files (x86)\\A & B\\un.exe",
       "C:\\Program Files (x86)\\A & B"},
      {"'%' is doubled so the interpreter keeps it", "C:\\100%\\%PATH%.exe", "C:\\100%",
       "C:\\100%%\\%%PATH%%.exe", "C:\\100%%"},
      {"a drive root keeps its backslash", "C:\\UNINST~1.EXE", "C:\\", "C:\\UNINST~1.EXE", "C:\\"},
      {"a protected folder is left out", "C:\\STARTUP\\UNINST~1.EXE", nullptr,
       "C:\\STARTUP\\UNINST~1.EXE", ""},
  };
  RunStateScope state;
  runState.isNt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string text = form(row.program, row.folder);
    EXPECT_EQ(expectedText(row.programInText, row.folderInText), text);
    EXPECT_EQ(std::string::npos, text.find("delme")) << "on NT the batch never names itself";
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      }
      if (text[i] == '\r') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
      }
    }
  }
  SCOPED_TRACE("before NT the batch deletes itself");
  runState.isNt = 0;
  EXPECT_EQ(expectedText("C:\\A\\UN.EXE", "C:\\A") + "del delme12\\delme12.bat\r\n",
            form("C:\\A\\UN.EXE", "C:\\A", 12));
}

TEST(BatchText, TextThatWouldNotFitIsNotFormed) {
  RunStateScope state;
  runState.isNt = 1;
  std::string program = "C:\\" + std::string(255, 'p');
  std::string folder = "C:\\" + std::string(255, 'f');
  size_t length = expectedText(program, folder).size();
  EXPECT_EQ(length, form(program, folder.c_str(), 3, length + 1).size()) << "exactly fits";
  EXPECT_EQ("", form(program, folder.c_str(), 3, length)) << "one byte short";
  EXPECT_EQ("", form(program + "%%%%", folder.c_str(), 3, length + 1)) << "doubled '%' counts";
}

// The program's folder's parents follow its own rmdir line, deepest first, each quoted with
// its '%' doubled; without the folder there are none. A text that would not fit with them
// is not formed: the caller forms it again without them.
TEST(BatchText, ParentsFollowTheProgramsFolderDeepestFirst) {
  RunStateScope state;
  runState.isNt = 1;
  const std::string program = "C:\\PROGRA~1\\MAKER\\SUITE\\PRODUCT\\UN.EXE";
  const std::string folder = "C:\\PROGRA~1\\MAKER\\SUITE\\PRODUCT";
  const std::string parents("C:\\PROGRA~1\\MAKER\\SUITE\0C:\\PROGRA~1\\MAKER\0", 43);
  const std::string withParents = expectedText(program, folder) +
                                  "rmdir \"C:\\PROGRA~1\\MAKER\\SUITE\"\r\n"
                                  "rmdir \"C:\\PROGRA~1\\MAKER\"\r\n";
  EXPECT_EQ(withParents, form(program, folder.c_str(), 3, AREA_SIZE, parents.c_str()));
  EXPECT_EQ(expectedText(program, ""), form(program, nullptr, 3, AREA_SIZE, parents.c_str()))
      << "no parents without the program's folder";
  EXPECT_EQ(expectedText(program, folder), form(program, folder.c_str(), 3, AREA_SIZE, "\0"))
      << "an empty list";
  EXPECT_EQ(expectedText("C:\\100%%\\A\\UN.EXE", "C:\\100%%\\A") + "rmdir \"C:\\100%%\"\r\n",
            form("C:\\100%\\A\\UN.EXE", "C:\\100%\\A", 3, AREA_SIZE, "C:\\100%\0"));
  EXPECT_EQ(withParents.size(),
            form(program, folder.c_str(), 3, withParents.size() + 1, parents.c_str()).size())
      << "exactly fits";
  EXPECT_EQ("", form(program, folder.c_str(), 3, withParents.size(), parents.c_str()))
      << "one byte short";
}

// What cmd runs of the text after "/C", by the rules that `cmd /?` documents:
// 1. the quotes are kept when there is no /S, exactly two quotes, no special character
//    (&<>()@^|) between them, a blank between them, and they enclose an executable's name;
// 2. otherwise, when the text begins with a quote, that quote and the last one go.
// Wine's cmd does not apply rule 2: a line that needs it looks fine under Wine.
std::string commandAfterQuoteRules(const std::string& line) {
  size_t at = line.find(" /C ");
  if (at == std::string::npos) return "<no /C>";
  std::string text = line.substr(at + 4);
  bool switchS = line.substr(0, at).find(" /S") != std::string::npos;
  size_t first = text.find('"');
  size_t last = text.rfind('"');
  if (!switchS && std::count(text.begin(), text.end(), '"') == 2) {
    std::string between = text.substr(first + 1, last - first - 1);
    std::string name = lower(between);
    bool executable = name.size() > 4 && (name.substr(name.size() - 4) == ".exe" ||
                                          name.substr(name.size() - 4) == ".bat");
    if (between.find_first_of("&<>()@^|") == std::string::npos &&
        between.find(' ') != std::string::npos && executable)
      return text;
  }
  if (!text.empty() && text[0] == '"') {
    text.erase(0, 1);
    size_t closing = text.rfind('"');
    if (closing != std::string::npos) text.erase(closing, 1);
  }
  return text;
}

TEST(InterpreterLine, QuoteRulesOfCmdHaveTheEffectsThatItsHelpDocuments) {
  // The checker itself, on the form the program used before: a quoted batch path whose
  // folder holds a special character loses its quotes, so "&" ends the command there.
  const struct {
    std::string line, command;
  } rows[] = {
      {"\"C:\\W\\cmd.exe\" /C \"C:\\Users\\Anna (Work)\\Temp\\delme1.bat\"",
       "C:\\Users\\Anna (Work)\\Temp\\delme1.bat"},
      {"\"C:\\W\\cmd.exe\" /C \"C:\\T & C:\\x.exe\\delme1.bat\"", "C:\\T & C:\\x.exe\\delme1.bat"},
      {"\"C:\\W\\cmd.exe\" /C \"C:\\My Temp\\delme1.bat\"", "\"C:\\My Temp\\delme1.bat\""},
      {"\"C:\\W\\cmd.exe\" /S /C \"C:\\My Temp\\delme1.bat\"", "C:\\My Temp\\delme1.bat"},
      {"\"C:\\W\\cmd.exe\" /C call \"C:\\A (B)\\x.bat\"", "call \"C:\\A (B)\\x.bat\""},
  };
  for (const auto& row : rows) EXPECT_EQ(row.command, commandAfterQuoteRules(row.line));
}

// Runs the interpreter's command line from `folder`, as the program starts it (from the
// temporary folder); true when it ended within its time limit.
bool runLineIn(const std::string& interpreter, char* line, const std::string& folder) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(interpreter.c_str(), line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                      folder.c_str(), &startup, &started))
    return false;
  const bool ended = WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(started.hProcess, 1);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return ended;
}

// The command after /C for batch number 1: only when its folder could be entered does
// anything else run.
const char* const CHAINED_COMMAND =
    "cd delme1 && if not errorlevel 1 (call .\\delme1.bat & cd .. & del delme1\\delme1.bat & "
    "rd delme1)";

// The interpreter's command line for temporary folders of every kind of name: whatever
// the name, the command after /C is the same text, which no quote rule changes, and run
// for real under Wine's cmd from the batch folder it gets, the batch runs and its file
// and folder go.
TEST(InterpreterLine, BatchRunsAndGoesWhateverTheTemporaryFolderIsCalled) {
  const char* names[] = {
      "plain",  "with blank", "Anna (Work)", "a & b",   "caret ^ here", "at @ sign",
      "100% x", "%PATH%",     "bang !x",     "caf\xe9", "euro \x80",
  };
  RunStateScope state;
  runState.isNt = 1;
  TempFolder base;
  const std::string interpreter = systemFolderPath() + "\\cmd.exe";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string temporary = base.file(name);
    TemporaryFolderScope scope(temporary);
    ASSERT_TRUE(scope.made());
    BatchPlace place;
    ASSERT_EQ(PLACE_MADE, makeBatchPlace(&place));
    EXPECT_EQ(lower(temporary + "\\delme1"), lower(place.folder));
    const std::string marker = "ran.txt";
    std::string text = "@echo off\r\ncd>..\\" + marker + "\r\n";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(place.file, text.data(), static_cast<DWORD>(text.size()), &written, NULL));
    std::string folder = place.folder;
    releaseBatchPlace(&place, 0);

    char line[AREA_SIZE];
    ASSERT_TRUE(formInterpreterLine(line, sizeof line, interpreter.c_str(), 1));
    const std::string command = CHAINED_COMMAND;
    EXPECT_EQ("\"" + interpreter + "\" /D /E:ON /V:OFF /C " + command, std::string(line));
    EXPECT_EQ(command, commandAfterQuoteRules(line));

    ASSERT_TRUE(runLineIn(interpreter, line, temporary));
    std::vector<char> oem(folder.size() + 1);
    CharToOemA(folder.c_str(), oem.data());  // what cmd writes
    EXPECT_EQ(lower(std::string(oem.data()) + "\r\n"), lower(readText(temporary + "\\" + marker)))
        << "the batch ran in its own folder";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.c_str())) << "its folder went";
  }
}

// A batch folder that is gone (or a file in its place) when the interpreter starts: the
// line runs nothing, not even a "delme1.bat" that anybody may have put in the temporary
// folder itself. (Wine's cmd runs what follows "&&" whatever came before; the line holds
// under it as well as under the documented rule.)
TEST(InterpreterLine, BatchFolderThatCannotBeEnteredRunsNothing) {
  struct Row {
    const char* note;
    bool fileInItsPlace;
  };
  const Row rows[] = {
      {"the folder is gone", false},
      {"a file has its name", true},
  };
  RunStateScope state;
  runState.isNt = 1;
  const std::string interpreter = systemFolderPath() + "\\cmd.exe";
  char line[AREA_SIZE];
  ASSERT_TRUE(formInterpreterLine(line, sizeof line, interpreter.c_str(), 1));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder temporary;
    const std::string planted = temporary.file("delme1.bat");
    const std::string marker = temporary.file("planted ran.txt");
    const std::string plantedText = "@echo off\r\necho ran>\"planted ran.txt\"\r\n";
    ASSERT_TRUE(
        writeWholeFile(planted, std::vector<uint8_t>(plantedText.begin(), plantedText.end())));
    if (row.fileInItsPlace) {
      ASSERT_TRUE(writeWholeFile(temporary.file("delme1"), {'f'}));
    }

    ASSERT_TRUE(runLineIn(interpreter, line, temporary.path()));
    EXPECT_FALSE(exists(marker)) << "the planted batch ran";
    EXPECT_EQ(plantedText, readText(planted)) << "the planted batch was touched";
  }
}

TEST(InterpreterLine, BeforeNtCommandComRunsTheBatchByItsRelativePath) {
  RunStateScope state;
  runState.isNt = 0;
  char line[AREA_SIZE];
  ASSERT_TRUE(formInterpreterLine(line, sizeof line, "C:\\WINDOWS\\command.com", 7));
  EXPECT_EQ("\"C:\\WINDOWS\\command.com\" /C delme7\\delme7.bat", std::string(line));
}

// The batch place's test hooks for the length of a scope.
class BatchPlaceHooks {
 public:
  BatchPlaceHooks(const char* noAccessLists, bool unelevated) {
    noAccessListsUnder = noAccessLists;
    runCountsAsUnelevated = unelevated;
  }
  ~BatchPlaceHooks() {
    noAccessListsUnder = nullptr;
    runCountsAsUnelevated = 0;
  }
  BatchPlaceHooks(const BatchPlaceHooks&) = delete;
  BatchPlaceHooks& operator=(const BatchPlaceHooks&) = delete;
};

// The SIDs that a descriptor's access list allows, as text, and whether it is protected
// from the entries of the folder above.
std::vector<std::string> allowedSids(PSECURITY_DESCRIPTOR descriptor, bool* isProtected) {
  std::vector<std::string> sids;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = NULL;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present) return sids;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = NULL;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    EXPECT_EQ(FILE_ALL_ACCESS, ace->Mask);
    EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags);
    char* text = NULL;
    if (ConvertSidToStringSidA(&ace->SidStart, &text)) {
      sids.push_back(text);
      LocalFree(text);
    }
  }
  return sids;
}

std::string processUserSid() {
  HANDLE token = NULL;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  std::string sid;
  char* text = NULL;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

bool processIsElevated() {
  HANDLE token = NULL;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

// Runs the self-deletion with an action log at `log`, waits until every process it
// started has ended, and gives the log's lines.
void runSelfDeletionLogged(const std::string& log, std::vector<std::string>* lines) {
  ASSERT_EQ(1, openActionLog(log.c_str()));
  StartedProcesses started;
  scheduleSelfDeletion();
  closeActionLog();
  std::string left;
  EXPECT_TRUE(started.ended(5000, &left)) << "still running: " << left;
  *lines = linesOf(readText(log));
}

TEST(BatchPlace, NewFolderAndNewFileNeverAnExistingOne) {
  struct Row {
    const char* note;
    std::vector<int> files;    // delme<n> planted as files beforehand
    std::vector<int> folders;  // delme<n> planted as folders holding their delme<n>.bat
    int expected;
  };
  const Row rows[] = {
      {"none taken", {}, {}, 1},
      {"a file and a folder of the names taken", {1}, {2}, 3},
      {"taken ones need not be in a row", {1, 3}, {}, 2},
  };
  RunStateScope state;
  runState.isNt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    TemporaryFolderScope temporary(folder.path());  // no trailing backslash: one is added
    std::vector<std::string> planted;
    for (int n : row.files) planted.push_back(folder.file("delme" + std::to_string(n)));
    for (int n : row.folders) {
      std::string name = "delme" + std::to_string(n);
      ASSERT_TRUE(CreateDirectoryA(folder.file(name).c_str(), NULL));
      planted.push_back(folder.file(name + "\\" + name + ".bat"));
    }
    for (const std::string& path : planted) ASSERT_TRUE(writeWholeFile(path, {'x'}));
    BatchPlace place;
    ASSERT_EQ(PLACE_MADE, makeBatchPlace(&place));
    std::string name = "delme" + std::to_string(row.expected);
    EXPECT_EQ(row.expected, place.number);
    EXPECT_EQ(lower(folder.file(name)), lower(place.folder));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(place.file, "ok", 2, &written, NULL)) << "open for writing";
    releaseBatchPlace(&place, 0);
    EXPECT_EQ("ok", readText(folder.file(name + "\\" + name + ".bat")));
    for (const std::string& path : planted) EXPECT_EQ("x", readText(path)) << path;
    releaseBatchPlace(&place, 1);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.file(name).c_str()));
  }
}

// The access list the folder is made with. (Wine keeps a folder's access list only where
// the file system takes extended attributes, and checks it little: the descriptor is
// checked here, the folder's own list is not.)
TEST(BatchPlace, AccessListAllowsOnlySystemAdministratorsAndAnUnelevatedUser) {
  for (bool unelevated : {false, true}) {
    SCOPED_TRACE(unelevated ? "counted as not elevated" : "as the process is");
    BatchPlaceHooks hooks(nullptr, unelevated);
    PSECURITY_DESCRIPTOR descriptor = batchFolderDescriptor();
    ASSERT_NE(nullptr, descriptor);
    bool isProtected = false;
    std::vector<std::string> sids = allowedSids(descriptor, &isProtected);
    LocalFree(descriptor);
    EXPECT_TRUE(isProtected) << "nothing inherited from the temporary folder";
    std::vector<std::string> expected = {"S-1-5-18", "S-1-5-32-544"};
    if (unelevated || !processIsElevated()) expected.push_back(processUserSid());
    EXPECT_EQ(expected, sids);
  }
}

std::string windowsTemporaryFolder() {
  char folder[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryA(folder, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(folder) + "\\Temp" : "";
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('\\'));
}

// The batch folder is only ever on a volume that keeps access lists, where its own list
// holds. When the process's temporary folder is not, an elevated run takes the Windows
// one, checked the same way; an unelevated run, or one that finds neither, starts no
// self-deletion, leaves no folder behind in either, and says why in the log.
TEST(BatchPlace, OnlyOnAVolumeThatKeepsAccessLists) {
  enum Lacking { NEITHER, PROCESS_TEMP, BOTH };
  struct Row {
    const char* note;
    Lacking lacking;  // whose volume keeps no access lists
    bool elevated;
    BatchPlaceResult expected;
    bool inWindowsTemp;
  };
  const Row rows[] = {
      {"both keep them: the process's own", NEITHER, true, PLACE_MADE, false},
      {"the process's own keeps none: the Windows one", PROCESS_TEMP, true, PLACE_MADE, true},
      {"the process's own keeps none, the run is not elevated", PROCESS_TEMP, false,
       PLACE_NO_ACCESS_LISTS, false},
      {"neither keeps them", BOTH, true, PLACE_NO_ACCESS_LISTS, false},
  };
  RunStateScope state;
  runState.isNt = 1;
  const std::string windowsTemp = windowsTemporaryFolder();
  ASSERT_TRUE(exists(windowsTemp)) << windowsTemp;
  ASSERT_TRUE(processIsElevated()) << "Wine elevates every process; the rows count on it";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempFolder folder;
    TemporaryFolderScope temporary(folder.path());
    // One drive holds both here: its root stands for the volume of both.
    const std::string drive = windowsTemp.substr(0, 3);
    ASSERT_EQ(lower(drive), lower(folder.path().substr(0, 3)));
    const char* lacking = row.lacking == NEITHER        ? nullptr
                          : row.lacking == PROCESS_TEMP ? folder.path().c_str()
                                                        : drive.c_str();
    const std::vector<std::string> windowsBefore = batchFilesIn(windowsTemp);
    BatchPlaceHooks hooks(lacking, !row.elevated);
    BatchPlace place;
    const BatchPlaceResult result = makeBatchPlace(&place);
    EXPECT_EQ(row.expected, result);
    if (result == PLACE_MADE) {
      EXPECT_EQ(lower(row.inWindowsTemp ? windowsTemp : folder.path()),
                lower(parentOf(place.folder)));
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(place.file, "ok", 2, &written, NULL)) << "open for writing";
      releaseBatchPlace(&place, 1);
    } else {
      EXPECT_EQ(INVALID_HANDLE_VALUE, place.file);
      EXPECT_EQ(INVALID_HANDLE_VALUE, place.pin);
      std::vector<std::string> lines;
      ASSERT_NO_FATAL_FAILURE(runSelfDeletionLogged(folder.file("run.log"), &lines));
      EXPECT_EQ(std::vector<std::string>{"not started self-deletion (no temporary folder with "
                                         "access lists)"},
                lines);
    }
    EXPECT_TRUE(batchFilesIn(folder.path()).empty()) << "left in the process's temporary folder";
    EXPECT_EQ(windowsBefore, batchFilesIn(windowsTemp)) << "left in the Windows one";
  }
}

TEST(BatchPlace, FolderIsHeldAgainstRenamingWhileTheRunUsesIt) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  TemporaryFolderScope temporary(folder.path());
  BatchPlace place;
  ASSERT_EQ(PLACE_MADE, makeBatchPlace(&place));
  std::string moved = folder.file("moved");
  EXPECT_FALSE(MoveFileA(place.folder, moved.c_str())) << "renamed while pinned";
  releaseBatchPlace(&place, 0);
  EXPECT_TRUE(MoveFileA(place.folder, moved.c_str())) << "once released it can be";
}

TEST(BatchPlace, GivesUpAfterNumber998) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  TemporaryFolderScope temporary(folder.path());
  for (int n = 1; n <= 997; ++n)
    ASSERT_TRUE(writeWholeFile(folder.file("delme" + std::to_string(n)), {}));
  BatchPlace place;
  ASSERT_EQ(PLACE_MADE, makeBatchPlace(&place)) << "998 is still free";
  EXPECT_EQ(998, place.number);
  releaseBatchPlace(&place, 0);
  // With 998 taken too, 999 is never tried.
  EXPECT_EQ(PLACE_NOT_MADE, makeBatchPlace(&place));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.file("delme999").c_str()));
}

// Without its temporary folder there is no place for the batch; self-deletion then starts
// nothing and says why in the log, with the platform's error (3, "path not found").
TEST(BatchPlace, MissingTemporaryFolderGivesNoPlace) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  TemporaryFolderScope temporary(folder.file("gone"));
  ASSERT_TRUE(RemoveDirectoryA(folder.file("gone").c_str()));
  BatchPlace place;
  EXPECT_EQ(PLACE_NOT_MADE, makeBatchPlace(&place));
  EXPECT_EQ(INVALID_HANDLE_VALUE, place.file);

  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(runSelfDeletionLogged(folder.file("run.log"), &lines));
  EXPECT_EQ(std::vector<std::string>{"not started self-deletion (error 3)"}, lines);
  EXPECT_FALSE(exists(folder.file("gone")));
}

// The short form of a path in the OEM code page, as the batch text holds it.
std::string shortOem(const std::string& path) {
  char shortForm[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(path.c_str(), shortForm, MAX_PATH);
  std::string text = n > 0 && n < MAX_PATH ? shortForm : path;
  std::vector<char> oem(text.size() + 1);
  CharToOemA(text.c_str(), oem.data());
  return std::string(oem.data());
}

// A path goes into the batch text as its short form in the OEM code page, and not at all
// when that text would name another file.
TEST(BatchPathText, ShortOemFormOrNothing) {
  ASSERT_TRUE(GetOEMCP() == 437 || GetOEMCP() == 850) << "the rows expect a Western OEM table";
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  std::string plain = folder.file("Plain Name Longer Than Eight.txt");
  std::string accented = folder.file("caf\xe9");
  ASSERT_TRUE(writeWholeFile(plain, {'p'}));
  ASSERT_TRUE(CreateDirectoryA(accented.c_str(), NULL));
  struct Row {
    const char* note;
    std::string path;
    std::string expected;  // "": left out
  };
  const Row rows[] = {
      {"a long name: its short form", plain, shortOem(plain)},
      {"a letter the OEM table has", accented, shortOem(accented)},
      {"no short form: the long one", "C:\\no such folder\\un.exe", "C:\\no such folder\\un.exe"},
      {"no short form, a letter the OEM table lacks", "C:\\no such \x80\\un.exe", ""},
      {"a wildcard that an ANSI call put for a letter", "C:\\no such ?\\un.exe", ""},
      {"a star", "C:\\a*\\un.exe", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    char out[MAX_PATH];
    int done = batchPathText(row.path.c_str(), out);
    EXPECT_EQ(!row.expected.empty(), done != 0);
    if (done) {
      EXPECT_EQ(row.expected, std::string(out));
    }
  }
}

// The batch text run by the interpreter on a program file that can never go: it gives up
// within its bound and leaves the file and the folder.
TEST(BatchText, RetriesEndWhenTheProgramFileCanNeverGo) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  std::string product = folder.file("product");
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
  std::string program = product + "\\uninstall.exe";
  ASSERT_TRUE(writeWholeFile(program, {'M', 'Z'}));
  HANDLE held =
      CreateFileA(program.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, held) << "held without delete sharing, so del fails";
  std::string batch = folder.file("delme1.bat");
  std::string text = form(program, product.c_str(), 1);
  ASSERT_TRUE(writeWholeFile(batch, std::vector<uint8_t>(text.begin(), text.end())));

  ChildProcess interpreter;
  ASSERT_TRUE(interpreter.start(systemFolderPath() + "\\cmd.exe", "/D /C \"" + batch + "\""));
  DWORD exitCode = 0;
  // About a minute of tries; the limit leaves room for a slow machine.
  EXPECT_TRUE(interpreter.wait(180000, &exitCode)) << "the retries did not end";
  CloseHandle(held);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(program.c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(product.c_str()));
}

// The program's folder is named in the batch only when it is a folder of its own: never
// a link, which rmdir would act through (Wine's removes the folder it leads to) or which
// is not the product's to remove, and never one that cannot be looked at. Run for real,
// the batch of a program in a linked folder deletes the program and leaves the link and
// the folder it leads to.
TEST(BatchText, ProgramFolderThatIsALinkStays) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  const std::string product = folder.file("product");
  const std::string link = folder.file("linked product");
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), NULL));
  ASSERT_TRUE(makeFolderLink(link, product));
  struct Row {
    const char* note;
    std::string exeFolder;
    std::string expected;  // "": left out of the batch
  };
  const Row rows[] = {
      {"a folder of its own", product + "\\", shortOem(product)},
      {"a link to it", link + "\\", ""},
      {"a link, without the trailing backslash", link, ""},
      {"not there", folder.file("gone\\"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    char text[MAX_PATH] = "?";
    findBatchFolder(row.exeFolder.c_str(), text);
    EXPECT_EQ(row.expected, std::string(text));
  }

  const std::string program = link + "\\uninstall.exe";
  ASSERT_TRUE(writeWholeFile(program, {'M', 'Z'}));
  char programText[MAX_PATH], folderText[MAX_PATH];
  ASSERT_TRUE(batchPathText(program.c_str(), programText));
  findBatchFolder((link + "\\").c_str(), folderText);
  std::string text = form(programText, folderText[0] ? folderText : nullptr, 1);
  EXPECT_EQ(std::string::npos, text.find("rmdir")) << text;
  std::string batch = folder.file("delme1.bat");
  ASSERT_TRUE(writeWholeFile(batch, std::vector<uint8_t>(text.begin(), text.end())));
  ChildProcess interpreter;
  ASSERT_TRUE(interpreter.start(systemFolderPath() + "\\cmd.exe", "/D /C \"" + batch + "\""));
  DWORD exitCode = 0;
  EXPECT_TRUE(interpreter.wait(60000, &exitCode));
  EXPECT_FALSE(exists(product + "\\uninstall.exe")) << "the program went";
  EXPECT_TRUE(exists(product)) << "the folder behind the link stays";
  EXPECT_TRUE(exists(link)) << "the link stays";
}

// A program straight in the temporary folder leaves that folder in place: the protected
// folders leave it out, but it never goes, even empty. The platform may name it by its
// short form while the program's folder is written long.
TEST(BatchText, TemporaryFolderOfTheProgramStays) {
  RunStateScope state;
  runState.isNt = 1;
  TempFolder folder;
  const std::string temporary = folder.file("Temporary Place");
  ASSERT_TRUE(CreateDirectoryA(temporary.c_str(), NULL));
  char shortForm[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameA(temporary.c_str(), shortForm, MAX_PATH), 0u);
  for (const std::string& named : {temporary, std::string(shortForm)}) {
    SCOPED_TRACE(named);
    TemporaryFolderScope scope(named);
    char text[MAX_PATH] = "?";
    findBatchFolder((temporary + "\\").c_str(), text);
    EXPECT_EQ("", std::string(text));
  }
  char text[MAX_PATH] = "?";
  findBatchFolder((temporary + "\\").c_str(), text);
  EXPECT_EQ(shortOem(temporary), std::string(text)) << "once it is not the temporary folder";
}

// The parents the batch removes after the program's folder: each that will be empty once
// the folder below it has gone (it holds nothing else), up to the first that is protected,
// a link, the temporary folder, or, for an elevated run, reached through a folder that
// others can change, the one that holds it included (told by folder security as data:
// Wine keeps no access lists). "pf" is the Common Files folder for the test.
TEST(BatchParents, EachThatHoldsNothingButTheChainUpToTheFirstThatMustStay) {
  struct Row {
    const char* note;
    std::vector<std::string> tree;
    std::string exeFolder;
    std::vector<std::string> chosen;  // relative to the test folder, deepest first
    const char* temporary = "";       // a folder made the temporary folder
    std::vector<std::pair<std::string, std::string>> links = {};
    const char* openFolder = "";  // a folder that others can change (the run is elevated)
  };
  const Row rows[] = {
      {"the vendor's folder holds only the product",
       {"pf\\Maker\\Product\\un.exe"},
       "pf\\Maker\\Product\\",
       {"pf\\Maker"}},
      {"a chain of such folders, deepest first",
       {"pf\\Maker\\Suite\\Product\\un.exe"},
       "pf\\Maker\\Suite\\Product",
       {"pf\\Maker\\Suite", "pf\\Maker"}},
      {"the vendor's folder holds another product",
       {"pf\\Maker\\Product\\un.exe", "pf\\Maker\\Other\\keep.txt"},
       "pf\\Maker\\Product\\",
       {}},
      {"the vendor's folder holds a file",
       {"pf\\Maker\\Product\\un.exe", "pf\\Maker\\read.me"},
       "pf\\Maker\\Product\\",
       {}},
      {"a parent that holds more ends the chain",
       {"pf\\Maker\\Suite\\Product\\un.exe", "pf\\Maker\\read.me"},
       "pf\\Maker\\Suite\\Product\\",
       {"pf\\Maker\\Suite"}},
      {"a protected parent", {"pf\\Product\\un.exe"}, "pf\\Product\\", {}},
      {"the temporary folder, which the platform names by its short form",
       {"pf\\Temporary Place\\Product\\un.exe"},
       "pf\\Temporary Place\\Product\\",
       {},
       "pf\\Temporary Place"},
      {"a parent that is a link",
       {"pf\\Maker\\Product\\un.exe", "pf\\Via\\"},
       "pf\\Via\\Link\\Product\\",
       {},
       "",
       {{"pf\\Via\\Link", "pf\\Maker"}}},
      {"others can change the folder that holds the parent",
       {"pf\\Maker\\Product\\un.exe"},
       "pf\\Maker\\Product\\",
       {},
       "",
       {},
       "pf"},
      {"others can change a folder higher on the way",
       {"pf\\Maker\\Product\\un.exe"},
       "pf\\Maker\\Product\\",
       {},
       "",
       {},
       "."},
      {"others can change a folder of the chain above its parent",
       {"pf\\Maker\\Suite\\Product\\un.exe"},
       "pf\\Maker\\Suite\\Product\\",
       {},
       "",
       {},
       "pf\\Maker"},
      // A plain rmdir removes an empty folder or a link itself, never what an entry of the
      // folder leads to: only the folders that hold the way to it matter.
      {"others can change the parent itself",
       {"pf\\Maker\\Suite\\Product\\un.exe"},
       "pf\\Maker\\Suite\\Product\\",
       {"pf\\Maker\\Suite", "pf\\Maker"},
       "",
       {},
       "pf\\Maker\\Suite"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    runState.isNt = 1;
    runState.elevated = 1;
    TempFolder temp;
    const std::string root = temp.path();
    for (const std::string& name : row.tree) {
      ASSERT_TRUE(makeFolders(root + "\\" + name.substr(0, name.rfind('\\'))));
      if (name.back() != '\\') {
        ASSERT_TRUE(writeWholeFile(root + "\\" + name, {'x'}));
      }
    }
    for (const auto& link : row.links)
      ASSERT_TRUE(makeFolderLink(root + "\\" + link.first, root + "\\" + link.second));
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    ASSERT_TRUE(commonFiles.set(root + "\\pf"));
    std::unique_ptr<TemporaryFolderScope> temporary;
    if (row.temporary[0]) {
      // By the short form, where the chain holds the long one.
      char shortForm[MAX_PATH] = {};
      const std::string path = root + "\\" + row.temporary;
      ASSERT_GT(GetShortPathNameA(path.c_str(), shortForm, MAX_PATH), 0u);
      temporary.reset(new TemporaryFolderScope(shortForm));
    }
    FolderSecurityScope security(ADMINISTRATORS_ONLY);
    if (row.openFolder[0]) {
      security.give(root + "\\" + row.openFolder,
                    "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)");
    }
    char parents[BATCH_PARENTS_SIZE];
    memset(parents, '?', sizeof parents);
    const int count = findBatchParents((root + "\\" + row.exeFolder).c_str(), parents);
    std::vector<std::string> expected, found;
    for (const std::string& chosen : row.chosen) expected.push_back(shortOem(root + "\\" + chosen));
    for (const char* text = parents; *text; text += strlen(text) + 1) found.push_back(text);
    EXPECT_EQ(expected, found);
    EXPECT_EQ(static_cast<int>(expected.size()), count);
    for (const auto& link : row.links) removeFolderLink(root + "\\" + link.first);
  }
}

// Without elevation no user but the run's own could be the one to swap a folder: the way
// is not asked about.
TEST(BatchParents, AnUnelevatedRunDoesNotAskWhoCanChangeTheWay) {
  RunStateScope state;
  runState.isNt = 1;
  runState.elevated = 0;
  TempFolder temp;
  const std::string root = temp.path();
  ASSERT_TRUE(makeFolders(root + "\\pf\\Maker\\Product"));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(root + "\\pf"));
  FolderSecurityScope security("O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)");
  char parents[BATCH_PARENTS_SIZE];
  EXPECT_EQ(1, findBatchParents((root + "\\pf\\Maker\\Product\\").c_str(), parents));
  EXPECT_EQ(shortOem(root + "\\pf\\Maker"), std::string(parents));
  EXPECT_EQ(0, security.reads());
}

}  // namespace
