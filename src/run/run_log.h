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

// Why the run ends with -1, behind `start`: runState.failure, with where the loader
// stopped ("stops at offset N: RT_FILES at offset M: ") when it noted that, and the
// platform's error when there is one ("(error N)").
void logFailure(const char* start);

// "summary: ..." and "exit code N", and the log is closed.
void closeRunLog(int exitCode);

#endif
