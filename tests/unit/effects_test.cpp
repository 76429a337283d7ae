// The effects, the one place where the run changes the machine: a dry run through them
// changes nothing on disk, in the registry or in the restart list, starts nothing and
// shows nothing, and answers each call as the run's call answers it on the same items.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/held_items.h"
#include "base/run_state.h"
#include "effects/effects.h"
#include "file_stage.h"
#include "ui/resource_ids.h"
#include "support.h"

namespace {

const char SESSION_MANAGER[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The process id keeps test processes that run at the same time away from each other's key.
std::string keyPath() {
  return "Software\\DravelixEffectsTest-" + std::to_string(GetCurrentProcessId());
}

// The items every case meets: files (one read-only), folders (one empty), and a key with
// a subkey and values.
struct Items {
  // Must stay declared before tree, which is initialised from it.
  TempFolder temp;
  std::string tree;
  Items() : tree(temp.file("tree")) {
    CreateDirectoryA(tree.c_str(), NULL);
    CreateDirectoryA((tree + "\\sub").c_str(), NULL);
    CreateDirectoryA((tree + "\\empty").c_str(), NULL);
    makeFile(tree + "\\a.txt");
    makeFile(tree + "\\sub\\b.txt");
    makeFile(tree + "\\ro.txt", true);
    HKEY key = NULL;
    // Creating the subkey creates its parent as well. The second call below therefore opens a key
    // that already exists, to give it a value of its own.
    RegCreateKeyExA(HKEY_CURRENT_USER, (keyPath() + "\\Sub").c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                    NULL, &key, NULL);
    // The size of 2 counts the letter and its terminator.
    RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2);
    RegCloseKey(key);
    RegCreateKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                    NULL);
    RegSetValueExA(key, "W", 0, REG_SZ, reinterpret_cast<const BYTE*>("w"), 2);
    RegCloseKey(key);
  }
  ~Items() {
    // This body runs before temp is destroyed, so the read-only attribute is gone by the time the
    // folder's files are deleted. If a case has already removed the file, the call just fails.
    SetFileAttributesA((tree + "\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath().c_str());
  }
  std::string at(const std::string& name) const { return tree + "\\" + name; }
};

// What an answer means to the stages: it went, it was not there, the folder was not
// empty, the file was refused as read-only, or another error (its number).
std::string meaning(long answer) {
  // The effects answer with platform error numbers. The two numbers for a missing file and a
  // missing path become one phrase, so the dry run may give either where the run gives the other.
  const DWORD error = static_cast<DWORD>(answer);
  if (error == ERROR_SUCCESS) return "done";
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "not there";
  if (error == ERROR_DIR_NOT_EMPTY) return "not empty";
  if (error == ERROR_ACCESS_DENIED) return "refused";
  return "error " + std::to_string(error);
}

// One case: the effects it calls on fresh items, each answer put into words.
struct Case {
  const char* note;
  // Returns words instead of checking them, so the same steps can run dry and for real and the two
  // lists be compared.
  std::function<std::vector<std::string>(const Items&)> steps;
};

// An error on opening is returned as the answer, so a folder that is already gone reads as "not
// there" without the removal being called.
LONG removeHeldFolderAt(const std::string& path) {
  HeldItem folder;
  const DWORD error = openFolderAt(path.c_str(), FILE_LIST_DIRECTORY, &folder);
  return error ? static_cast<LONG>(error) : static_cast<LONG>(removeHeldFolderEffect(folder));
}

const std::vector<Case> CASES = {
    {"files, then their folders: a folder goes once all it held went",
     [](const Items& items) {
       // Items in braces are evaluated from left to right, so the calls run in the order written.
       // The second removal of a file or folder asks for something already gone. The tree still
       // holds ro.txt when its own turn comes, so it is not empty, and of the last two answers
       // only the one for ro.txt finds a file.
       return std::vector<std::string>{
           meaning(removeFileEffect(items.at("sub\\b.txt").c_str())),
           meaning(removeFileEffect(items.at("sub\\b.txt").c_str())),
           meaning(removeFolderEffect(items.at("sub").c_str())),
           meaning(removeFolderEffect(items.at("sub").c_str())),
           meaning(removeFileEffect(items.at("a.txt").c_str())),
           meaning(removeFolderEffect(items.at("empty").c_str())),
           meaning(removeFolderEffect(items.tree.c_str())),
           meaning(removeFileEffect(items.at("missing.txt").c_str())),
           std::to_string(attributesEffect(items.at("a.txt").c_str()) != INVALID_FILE_ATTRIBUTES),
           std::to_string(attributesEffect(items.at("ro.txt").c_str()) != INVALID_FILE_ATTRIBUTES),
       };
     }},
    {"a read-only file is refused until its attribute is cleared",
     [](const Items& items) {
       const std::string ro = items.at("ro.txt");
       // Asked before the attribute is cleared, and the same removal is asked again after it.
       std::vector<std::string> answers{meaning(removeFileEffect(ro.c_str()))};
       setReadOnlyEffect(ro.c_str(), 0);
       answers.push_back(meaning(removeFileEffect(ro.c_str())));
       return answers;
     }},
    {"a held folder, by its handle",
     [](const Items& items) {
       // The first attempt meets b.txt inside the folder, the second comes after that file went.
       // The last answer tells whether the folder can still be seen.
       return std::vector<std::string>{
           meaning(removeHeldFolderAt(items.at("sub"))),
           meaning(removeFileEffect(items.at("sub\\b.txt").c_str())),
           meaning(removeHeldFolderAt(items.at("sub"))),
           std::to_string(attributesEffect(items.at("sub").c_str()) != INVALID_FILE_ATTRIBUTES),
       };
     }},
    {"a file in use",
     [](const Items& items) {
       // Stays open until the lambda returns, so both calls below meet the file while it is held.
       HeldFile held(items.at("a.txt"), GENERIC_READ, 0);
       return std::vector<std::string>{
           std::to_string(fileInUseEffect(items.at("a.txt").c_str())),
           meaning(removeFileEffect(items.at("a.txt").c_str())),
       };
     }},
    {"values and keys: a key goes once all it held went",
     [](const Items&) {
       RegistryKey key;
       const std::string path = keyPath();
       RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0,
                     changeAccess(DELETE | KEY_QUERY_VALUE | KEY_SET_VALUE), &key.key);
       // The order matters: the key is first asked about while it holds W and Sub, then W is
       // deleted twice and a name that never existed once.
       std::vector<std::string> answers{
           std::to_string(isEmptyKeyEffect(key.key, HKEY_CURRENT_USER, path.c_str())),
           meaning(deleteValueEffect(key.key, "W", HKEY_CURRENT_USER, path.c_str())),
           meaning(deleteValueEffect(key.key, "W", HKEY_CURRENT_USER, path.c_str())),
           meaning(deleteValueEffect(key.key, "none", HKEY_CURRENT_USER, path.c_str())),
       };
       int opened = 0;
       answers.push_back(
           meaning(deleteKeyTreeEffect(HKEY_CURRENT_USER, (path + "\\Sub").c_str(), &opened)));
       // Whether the key was opened is part of the answer, so it is compared as well, before the
       // second call can change it.
       answers.push_back(std::to_string(opened));
       answers.push_back(
           meaning(deleteKeyTreeEffect(HKEY_CURRENT_USER, (path + "\\Sub").c_str(), &opened)));
       // With W and Sub both gone the key counts as empty. In a dry run they are still in the
       // registry, so the answer has to take the earlier dry removals into account.
       answers.push_back(
           std::to_string(isEmptyKeyEffect(key.key, HKEY_CURRENT_USER, path.c_str())));
       answers.push_back(meaning(deleteHeldKeyEffect(key.key, HKEY_CURRENT_USER, path.c_str())));
       return answers;
     }},
};

// The bytes of the platform's list of what goes at the next restart ("" when none).
std::string pendingRemovals() {
  RegistryKey key;
  // Any result but 0 is an error, and then the list counts as empty.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SESSION_MANAGER, 0, KEY_QUERY_VALUE, &key.key)) return "";
  std::string bytes(65536, '\0');
  DWORD size = static_cast<DWORD>(bytes.size());
  if (RegQueryValueExA(key.key, "PendingFileRenameOperations", NULL, NULL,
                       reinterpret_cast<BYTE*>(&bytes[0]), &size))
    return "";
  // Cut to the size the platform reported. The list contains zero bytes, and comparing whole
  // strings takes those in too.
  bytes.resize(size);
  return bytes;
}

TEST(EffectsTest, TheDryRunAnswersAsTheRunDoes) {
  for (const Case& row : CASES) {
    SCOPED_TRACE(row.note);
    std::vector<std::string> dry, real;
    {
      // Each block destroys its items before the next one builds its own. Both use the same
      // registry key, so without the braces the second set would meet what the first left.
      RunStateScope state;
      Items items;
      runState.dryRun = 1;
      dry = row.steps(items);
    }
    {
      // Nothing sets dryRun here: the real run depends on the scope starting it with 0.
      RunStateScope state;
      Items items;
      real = row.steps(items);
    }
    EXPECT_EQ(real, dry);
  }
}

TEST(EffectsTest, ADryRunChangesNothingAndStartsNothing) {
  RunStateScope state;
  Items items;
  // The log gets a folder of its own, because a line written below the watched folder would count
  // as a change.
  TempFolder logFolder;
  ActionLogScope log(logFolder);
  RegistryKey watched;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_ALL_ACCESS, &watched.key));
  // A manual-reset event stays signalled, so a change early in the test is still seen by the wait
  // at the end.
  HANDLE keyChanged = CreateEventA(NULL, TRUE, FALSE, NULL);
  // Has to be registered before the first effect. It covers the subkeys too, and reports keys made
  // or deleted and values written or deleted.
  ASSERT_EQ(ERROR_SUCCESS,
            RegNotifyChangeKeyValue(watched.key, TRUE,
                                    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, keyChanged,
                                    TRUE));
  const std::string pendingBefore = pendingRemovals();
  runState.dryRun = 1;
  StartedProcesses started;
  {
    ChangeWatch watch(items.temp.path());
    // The answers are dropped here, since the other test compares them; this one only looks at
    // what the calls leave behind.
    for (const Case& row : CASES) row.steps(items);
    const std::string a = items.at("a.txt"), ro = items.at("ro.txt");
    EXPECT_EQ(0, fileInUseEffect(ro.c_str()));
    setReadOnlyEffect(ro.c_str(), 1);
    // The answer is the one for success, yet the flag that asks for a restart must stay 0.
    EXPECT_EQ(1, scheduleAtRestartEffect(a.c_str()));
    EXPECT_EQ(0, runState.restartPending) << "a dry run asks for no restart";
    removeFontResourceEffect(a.c_str());
    BYTE count[4] = {1, 0, 0, 0};
    EXPECT_EQ(ERROR_SUCCESS,
              writeValueEffect(watched.key, "Written", REG_DWORD, count, sizeof count));
    EXPECT_EQ(ERROR_SUCCESS,
              writeValueEffectWide(watched.key, L"Written", REG_DWORD, count, sizeof count));
    EXPECT_EQ(ERROR_SUCCESS, deleteValueEffectWide(watched.key, L"W"));
    deleteKeyByNameEffect(HKEY_CURRENT_USER, keyPath().c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // Stays zeroed: the dry run answers that no process was started, so there are no handles to
    // close.
    PROCESS_INFORMATION process = {};
    char command[] = "cmd.exe /c exit 0";
    EXPECT_FALSE(startProcessEffect(NULL, command, 0, 0, NULL, &startup, &process));
    EXPECT_EQ(0u, startLegacyEffect("cmd.exe /c exit 0"));
    EXPECT_EQ(0, openDocumentEffect(a.c_str(), NULL));
    // Calls that would make something answer with failure, so that a caller doesn't go on to use a
    // folder or handle that doesn't exist.
    EXPECT_FALSE(makeFolderEffect(items.at("made").c_str(), NULL));
    EXPECT_EQ(INVALID_HANDLE_VALUE, makeNewFileEffect(items.at("made.txt").c_str()));
    // A real handle with write access, so that the refused write is due to the dry run and not to
    // a bad handle. Opening an existing file this way changes nothing in it.
    FileHandle file(
        CreateFileA(a.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    EXPECT_FALSE(writeWholeEffect(file.handle, "x", 1));
    EXPECT_FALSE(deleteFileByNameEffect(a.c_str()));
    EXPECT_FALSE(removeFolderByNameEffect(items.at("empty").c_str()));
    // Both questions are answered without being shown, with the answer that lets the removal go
    // on, so a dry run covers what would go if the user agreed.
    EXPECT_EQ(IDC_YES_TO_ALL, askReadOnlyEffect(ro.c_str()));
    EXPECT_EQ(IDYES, askYesNoEffect("shared file", a.c_str(), "Remove it?", MB_YESNO));
    // Checked inside the block, while the items still exist: their destructor changes an attribute
    // and removes the key.
    EXPECT_FALSE(watch.changed()) << "no name, attribute, size or time changed";
  }
  // Running into the 200 ms timeout is the good outcome: no change was signalled during the dry
  // run or shortly after it.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(keyChanged, 200)) << "the registry is as it was";
  CloseHandle(keyChanged);
  EXPECT_EQ(pendingBefore, pendingRemovals()) << "nothing was scheduled at the restart";
  std::string left;
  EXPECT_TRUE(started.ended(0, &left)) << "nothing was started: " << left;
  const std::vector<std::string> lines = log.lines();
  // This is the whole log. Of the effects called above, only the yes-or-no question writes a line
  // of its own.
  EXPECT_EQ((std::vector<std::string>{"would ask shared file " + items.at("a.txt")}), lines)
      << "the read-only question has no text here, and is not asked either";
}

}  // namespace
