// The command-line options of the program.
#ifndef DRAVELIX_RUN_OPTIONS_H
#define DRAVELIX_RUN_OPTIONS_H

#include <windows.h>

// Reads "/Q" (quiet), "/X" (quiet, and nothing external), "/N" (a dry run, quiet) and
// "/L=<path>" (the action log; the path may be in double quotes) from the command-line
// tail into RunState. A dry run without "/L=" logs beside the program, under the
// program's name with ".log" in place of its extension. '-' serves as switch character
// too, and the letter may be small. The first word that does not begin with a switch
// character ends the options.
// On NT the options are read from `wideTail`, the wide form of the same tail (of
// GetCommandLineW), and `tail` is not used: in the code page's text a character it cannot
// spell may have become a blank, a quote or a switch character, and so another option. A
// log path the code page spells exactly goes to runState.logPath; one it cannot spell is
// kept in runState.logPathWide, through which the log is made.
void parseOptions(const char* tail, const WCHAR* wideTail = NULL);

// The tail of a whole command line (as GetCommandLineA gives it): what follows the
// program's own name and the blanks behind it. The name ends at the first blank or
// control character outside double quotes; a quote anywhere in it opens or closes a
// quoted part. The same tail the C runtime's start-up code passes to WinMain, which the
// program does without.
const char* commandTail(const char* commandLine);
const WCHAR* commandTail(const WCHAR* commandLine);

#endif
