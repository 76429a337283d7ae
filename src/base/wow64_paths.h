// The file-system redirection of a 32-bit program on 64-bit Windows, done on a path's text
// so that a path can be opened one folder at a time: the platform redirects only a whole
// path it is given, never a name opened relative to a folder.
#ifndef DRAVELIX_BASE_WOW64_PATHS_H
#define DRAVELIX_BASE_WOW64_PATHS_H

#include <windows.h>

// Rewrites the full path `full` (MAX_PATH characters) as the redirector would for this
// process: the System folder ("<Windows>\System32") and what lies below it become the
// 32-bit System folder ("SysWOW64"), but for the subfolders the redirector leaves alone
// (catroot, catroot2, driverstore, drivers\etc, logfiles, spool), and "<Windows>\Sysnative"
// becomes the real System folder. Nothing changes in a process that is not redirected.
// 0 when the result would not fit.
int redirectAsWow64(WCHAR* full);

// For as long as it lives, the calling thread's redirection is off: every path is opened
// as it is written. Nothing happens where there is no redirection.
struct RedirectionOff {
  void* saved;
  int off;
  RedirectionOff();
  ~RedirectionOff();
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;
};

#endif
