// Self-deletion: a hidden batch program in the temporary folder deletes the program file
// once this process has ended, then the program's folder when it is empty, then itself.
#include <windows.h>

#include "../data/file_ops.h"
#include "../folders/path_helpers.h"
#include "../run/bounded_text.h"
#include "../run/run_state.h"
#include "external.h"

namespace {

enum { LAST_BATCH_NUMBER = 998, AREA_SIZE = 4 * PATH_BUFFER_SIZE };

// The pattern with its "%d" replaced by the number; 0 when it does not fit.
int formatNumbered(char* out, size_t size, const char* pattern, int number) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  char reversed[12];
  for (int i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
  reversed[n] = '\0';
  out[0] = '\0';
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      if (!appendText(out, size, reversed)) return 0;
      ++p;
    } else if (!appendTextPart(out, size, p, 1)) {
      return 0;
    }
  }
  return 1;
}

// Appends a path in double quotes, each '%' doubled so that the interpreter takes it as
// it stands rather than as a variable.
int appendQuotedPath(char* text, size_t size, const char* path) {
  if (!appendText(text, size, "\"")) return 0;
  for (const char* p = path; *p; ++p) {
    if (*p == '%' && !appendText(text, size, "%")) return 0;
    if (!appendTextPart(text, size, p, 1)) return 0;
  }
  return appendText(text, size, "\"");
}

// The program's folder in short form without a trailing backslash (a drive root keeps
// it), and the program file's path in short form, in exeFolder and workPath. A path that
// has no short form stays long: the batch text quotes it. 0 when the program's own path
// cannot be had.
int findShortPaths() {
  char shortForm[PATH_BUFFER_SIZE];
  DWORD n = GetShortPathNameA(runState.exeFolder, shortForm, PATH_BUFFER_SIZE);
  if (n != 0 && n < PATH_BUFFER_SIZE) copyText(runState.exeFolder, PATH_BUFFER_SIZE, shortForm);
  stripTrailingBackslash(runState.exeFolder);
  n = GetModuleFileNameA(runState.instance, runState.workPath, PATH_BUFFER_SIZE);
  if (n == 0 || n >= PATH_BUFFER_SIZE) return 0;
  n = GetShortPathNameA(runState.workPath, shortForm, PATH_BUFFER_SIZE);
  if (n != 0 && n < PATH_BUFFER_SIZE) copyText(runState.workPath, PATH_BUFFER_SIZE, shortForm);
  return 1;
}

// Makes the System folder (NT) or the Windows folder current: the batch program inherits
// it, so it holds no folder it is to remove. The folder stays in `folder`.
int enterSystemFolder(char* folder) {
  UINT n = runState.isNt ? GetSystemDirectoryA(folder, PATH_BUFFER_SIZE)
                         : GetWindowsDirectoryA(folder, PATH_BUFFER_SIZE);
  if (n == 0 || n >= PATH_BUFFER_SIZE) return 0;
  stripTrailingBackslash(folder);
  return SetCurrentDirectoryA(folder) != 0;
}

// The interpreter's command line in `area`. On NT the interpreter is cmd.exe by its full
// path in the System folder, since command.com is missing from 64-bit Windows; elsewhere
// command.com, found in the Windows folder that is current.
int formInterpreterLine(char* area, const char* systemFolder, const char* batchPath) {
  if (!runState.isNt) {
    return copyText(area, AREA_SIZE, "command.com /C ") && appendText(area, AREA_SIZE, batchPath);
  }
  char interpreter[PATH_BUFFER_SIZE];
  if (!copyText(interpreter, sizeof interpreter, systemFolder) ||
      !addTrailingBackslash(interpreter, sizeof interpreter) ||
      !appendText(interpreter, sizeof interpreter, "cmd.exe")) {
    return 0;
  }
  area[0] = '\0';
  return appendQuotedPath(area, AREA_SIZE, interpreter) && appendText(area, AREA_SIZE, " /C ") &&
         appendQuotedPath(area, AREA_SIZE, batchPath);
}

// Writes the whole text; 0 when any of it did not reach the file.
int writeWhole(HANDLE file, const char* text, DWORD length) {
  DWORD written = 0;
  return WriteFile(file, text, length, &written, NULL) && written == length;
}

// Starts the batch program hidden and lets it run on its own.
int startHidden(char* commandLine) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started;
  ZeroMemory(&started, sizeof started);
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    return 0;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 1;
}

// Writes the batch text and starts it. 0 when the batch file is of no use and is to go:
// a text that would not fit, or did not reach the file whole, is never run.
int writeAndStart(HANDLE file, const char* batchPath, const char* systemFolder) {
  char area[AREA_SIZE];
  CharToOemA(runState.exeFolder, runState.exeFolder);
  CharToOemA(runState.workPath, runState.workPath);
  // The batch program reads its text in the OEM code page, its own path included.
  char oemBatchPath[PATH_BUFFER_SIZE];
  CharToOemA(batchPath, oemBatchPath);
  int length = formBatchText(area, AREA_SIZE, runState.workPath, runState.exeFolder, oemBatchPath);
  int written = length > 0 && writeWhole(file, area, static_cast<DWORD>(length));
  closeFile(file);
  if (!written) return 0;
  if (!formInterpreterLine(area, systemFolder, batchPath)) return 0;
  return startHidden(area);
}

}  // namespace

HANDLE createBatchFile(char* path, const char* pattern) {
  char name[PATH_BUFFER_SIZE];
  for (int number = 1; number <= LAST_BATCH_NUMBER; ++number) {
    DWORD n = GetTempPathA(PATH_BUFFER_SIZE, path);
    if (n == 0 || n >= PATH_BUFFER_SIZE || !addTrailingBackslash(path, PATH_BUFFER_SIZE) ||
        !formatNumbered(name, sizeof name, pattern, number) ||
        !appendText(path, PATH_BUFFER_SIZE, name)) {
      return INVALID_HANDLE_VALUE;
    }
    HANDLE existing = openExistingFile(path, READ_ACCESS);
    if (existing != INVALID_HANDLE_VALUE) {
      closeFile(existing);
      continue;
    }
    HANDLE created = createFileForWriting(path);
    if (created != INVALID_HANDLE_VALUE) return created;
  }
  return INVALID_HANDLE_VALUE;
}

int formBatchText(char* text, size_t size, const char* program, const char* folder,
                  const char* batch) {
  // About a minute of tries, one a second: a file that can never go (no right to delete
  // it, a read-only medium) does not keep the batch program running.
  const char* giveUp =
      "if \"%tries%\"==\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" goto "
      "Done\r\n";
  int fits = copyText(text, size, "@echo off\r\nset tries=\r\n:Repeat\r\ndel ") &&
             appendQuotedPath(text, size, program) && appendText(text, size, "\r\nif not exist ") &&
             appendQuotedPath(text, size, program) &&
             appendText(text, size, " goto Done\r\nset tries=%tries%x\r\n") &&
             appendText(text, size, giveUp) &&
             appendText(text, size, "ping -n 2 127.0.0.1 >nul\r\ngoto Repeat\r\n:Done\r\nrmdir ") &&
             appendQuotedPath(text, size, folder) && appendText(text, size, "\r\ndel ") &&
             appendQuotedPath(text, size, batch) && appendText(text, size, "\r\n");
  return fits ? static_cast<int>(textLength(text)) : 0;
}

void scheduleSelfDeletion() {
  if (!findShortPaths()) return;
  char systemFolder[PATH_BUFFER_SIZE];
  if (!enterSystemFolder(systemFolder)) return;
  char batchPath[PATH_BUFFER_SIZE];
  HANDLE file = createBatchFile(batchPath, "delme%d.bat");
  if (file == INVALID_HANDLE_VALUE) return;
  if (!writeAndStart(file, batchPath, systemFolder)) DeleteFileA(batchPath);
}
