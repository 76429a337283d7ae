// Entry point of the uninstaller. The program is linked without the C runtime's start-up
// code, which it does not need: it has no static constructors, no thread-local data, no
// atexit handlers and no use for argv; it reads its command line with GetCommandLineA (and
// with GetCommandLineW, for a log path the code page cannot spell) and allocates from the
// process heap. What the start-up code would still do for it is done
// here: the instance, the command-line tail WinMain would get, and ExitProcess with the
// run's exit code, which is how the code reaches the caller.
#include <windows.h>

#include "options.h"
#include "run_sequence.h"

// Named by the linker's entry option (-e). The platform calls it with the stack aligned
// to 4 bytes on i686, where the compiler assumes 16, so it realigns.
extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void dravelixEntry() {
  const int code = runUninstall(GetModuleHandleA(NULL), commandTail(GetCommandLineA()),
                                commandTail(GetCommandLineW()));
  ExitProcess(static_cast<UINT>(code));
}
