// Calling into code that is not ours without letting its exceptions end the program.
#ifndef DRAVELIX_EFFECTS_EXCEPTION_GUARD_H
#define DRAVELIX_EFFECTS_EXCEPTION_GUARD_H

#include <windows.h>

typedef HRESULT(WINAPI* GuardedEntry)();

// Calls entry. Returns 1 when it returned, 0 when an exception that nothing in it handled
// (an access violation, a C++ throw) ended the call; the program then goes on as if the
// call had returned. Not reentrant: one guarded call at a time, on one thread.
int callGuarded(GuardedEntry entry);

#endif
