// What the run starts outside itself: the product's pre-uninstall program, the
// finishing page, and the batch file that removes the program after it has ended.
#ifndef DRAVELIX_EXTERNAL_EXTERNAL_H
#define DRAVELIX_EXTERNAL_EXTERNAL_H

#include <windows.h>
#include <stddef.h>

// Starts the pre-uninstall command of the settings, and waits for it when they ask to.
void runPreUninstallCommand();

// Starts "\"program\" arguments" with the program's folder as the current folder, which is
// put back afterwards; with `wait`, returns only after the program has ended and serves
// this program's windows meanwhile. 1 when started, 0 when it could not be (also when the
// program path or the command line would not fit their areas).
int runCommand(const char* program, const char* arguments, int wait);

// Opens the document with the shell, or with the open command of the extension's type.
void openFinishingPage(const char* document, const char* extension);

// The working folder for opening a document: the document's folder, cut out of a copy in
// `area` (520 bytes), or null for a web address ("http://" or "https://" in any letter
// case) or a path without a backslash. 0 when the document does not fit the area: it is
// then not opened at all.
int findPageFolder(const char* document, char* area, const char** folder);

// Reads the default value of a key into `output` (at least 260 bytes). 0 when done; else
// the platform's error code, and `output` is unchanged: the key could not be opened, or
// its value is missing or longer than 259 characters.
LONG readDefaultValue(HKEY root, const char* subKey, char* output);

// Starts a hidden batch program that deletes the program file and its folder once the
// process has ended.
void scheduleSelfDeletion();

// Creates the first free name of the pattern (one "%d", numbers 1 to 998) in the temporary
// folder, writing its path into `path` (260 bytes). A name is free when no file of that
// name opens for reading. The handle of the new, empty file, or INVALID_HANDLE_VALUE.
HANDLE createBatchFile(char* path, const char* pattern);

// The batch text in `text` (size bytes): retries deleting the program for about a minute,
// then removes the folder when empty and deletes the batch file; every path quoted.
// Returns its length, or 0 when it would not fit.
int formBatchText(char* text, size_t size, const char* program, const char* folder,
                  const char* batch);

#endif
