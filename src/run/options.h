// The command-line options of the program.
#ifndef DRAVELIX_RUN_OPTIONS_H
#define DRAVELIX_RUN_OPTIONS_H

// Reads "/Q" (quiet) and "/X" (quiet, and nothing external) from the command-line tail
// into RunState. '-' serves as switch character too, and the letter may be small.
// The first word that does not begin with a switch character ends the options.
void parseOptions(const char* tail);

#endif
