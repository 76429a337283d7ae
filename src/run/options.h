// The command-line options of the program.
#ifndef DRAVELIX_RUN_OPTIONS_H
#define DRAVELIX_RUN_OPTIONS_H

// Reads "/Q" (quiet), "/X" (quiet, and nothing external), "/N" (a dry run, quiet) and
// "/L=<path>" (the action log; the path may be in double quotes) from the command-line
// tail into RunState. A dry run without "/L=" logs beside the program, under the
// program's name with ".log" in place of its extension. '-' serves as switch character
// too, and the letter may be small. The first word that does not begin with a switch
// character ends the options.
void parseOptions(const char* tail);

// The tail of a whole command line (as GetCommandLineA gives it): what follows the
// program's own name and the blanks behind it. The name ends at the first blank or
// control character outside double quotes; a quote anywhere in it opens or closes a
// quoted part. The same tail the C runtime's start-up code passes to WinMain, which the
// program does without.
const char* commandTail(const char* commandLine);

#endif
