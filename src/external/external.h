// What the run starts outside itself: the product's pre-uninstall program, the
// finishing page, and the batch file that removes the program after it has ended.
#ifndef DRAVELIX_EXTERNAL_EXTERNAL_H
#define DRAVELIX_EXTERNAL_EXTERNAL_H

#include <windows.h>

// Starts the pre-uninstall command of the settings, and waits for it when they ask to.
// Nothing with "/X"; a dry run starts nothing and logs the command line it would run.
void runPreUninstallCommand();

// Opens the document with the shell, or with the open command of the extension's type, and
// logs whether it opened. A dry run opens nothing: it logs "would open page <document>".
void openFinishingPage(const char* document, const char* extension);

// Starts a hidden batch program that deletes the program file and its folder once the
// process has ended, and the folder's parents that hold nothing else (findBatchParents);
// then the interpreter removes the batch file and its folder. Logs "started self-deletion
// <batch path>" and then "scheduled folder <path> (self-deletion)" for each folder the
// batch removes when it is empty, the program's first; "not started self-deletion (error
// N)" or, when no temporary folder it may use keeps access lists, "not started
// self-deletion (no temporary folder with access lists)". A dry run makes and starts
// nothing: it logs "would start self-deletion" and "would remove if empty folder <path>
// (self-deletion)" for the folders the batch would name.
void scheduleSelfDeletion();

#endif
