// The run's own lines of the action log: how it was started, what data it read, and how
// it ended. The stages write their entries' lines themselves.
#ifndef DRAVELIX_RUN_RUN_LOG_H
#define DRAVELIX_RUN_RUN_LOG_H

// Opens the log the options ask for ("/L=", or beside the program in a dry run) and
// writes the program's version and path, the options and the platform. Without a log
// nothing happens.
void openRunLog(const char* commandTail);

// The counts of the data just read, or that it could not be read.
void logDataRead(int loaded);

// "exit code N", and the log is closed.
void closeRunLog(int exitCode);

#endif
