// What the run starts outside itself: the product's pre-uninstall program, the
// finishing page, and the batch file that removes the program after it has ended.
#ifndef DRAVELIX_EXTERNAL_EXTERNAL_H
#define DRAVELIX_EXTERNAL_EXTERNAL_H

// Starts the pre-uninstall command of the settings, and waits for it when they ask to.
void runPreUninstallCommand();

// Opens the document with the shell, or with the open command of the extension's type.
void openFinishingPage(const char* document, const char* extension);

// Starts a hidden batch program that deletes the program file and its folder once the
// process has ended.
void scheduleSelfDeletion();

#endif
