// GCC has no __try. The guard is the handler frame that the platform's own compilers make
// for a __try block, built by hand: an exception that no frame of the called code handles
// reaches it before any frame of the program's start-up code (whose runtime frame would
// let a GCC throw continue, which ends in terminate). The frames of the failed call are
// then unwound by the platform, which runs their cleanups, and the call site goes on.
#include "exception_guard.h"

namespace {

volatile int exceptionCaught;

}  // namespace

#if defined(__x86_64__)

// The filter of the scope below: every exception is taken. Named for the assembler, and
// kept although only the scope table refers to it.
extern "C" __attribute__((used)) LONG dravelixGuardFilter(EXCEPTION_POINTERS*, void*) {
  exceptionCaught = 1;
  return EXCEPTION_EXECUTE_HANDLER;
}

namespace {

// The call lies in one scope of the function's unwind data, from the first label to the
// second, whose filter is dravelixGuardFilter and whose handler is the second label: the
// platform's language handler runs the filter, unwinds the frames below this one and
// resumes at that label with this frame as it was during the call. Nothing after the
// label depends on a register but the stack pointer. The file is built without a section
// per function, so that the assembler returns to ".text", the function's own section.
__attribute__((noinline)) void callInScope(GuardedEntry entry) {
  __asm__ __volatile__(
      ".l_dravelix_guard_start:\n"
      "\t.seh_handler __C_specific_handler, @except\n"
      "\t.seh_handlerdata\n"
      "\t.long 1\n"
      "\t.rva .l_dravelix_guard_start, .l_dravelix_guard_end, dravelixGuardFilter, "
      ".l_dravelix_guard_end\n"
      "\t.text\n" ::
          : "memory");
  entry();
  __asm__ __volatile__("nop\n.l_dravelix_guard_end:\n\tnop\n" ::: "memory");
}

}  // namespace

int callGuarded(GuardedEntry entry) {
  exceptionCaught = 0;
  callInScope(entry);
  return !exceptionCaught;
}

#elif defined(__i386__)

namespace {

// A record of the handler chain, which lives on the stack with its head at fs:0.
struct HandlerRecord {
  HandlerRecord* previous;
  void* handler;
};

void* jumpBuffer[5];
HandlerRecord* guardRecord;

HandlerRecord* chainHead() {
  HandlerRecord* head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setChainHead(HandlerRecord* head) {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Called while the exception is dispatched, and again while frames are unwound; only the
// first call acts. As a compiler's __except does, it has the platform unwind the frames
// below the guard (their handlers run their cleanups and leave the chain), then resumes
// at the call site.
EXCEPTION_DISPOSITION __cdecl takeException(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  exceptionCaught = 1;
  RtlUnwind(guardRecord, NULL, record, NULL);
  __builtin_longjmp(jumpBuffer, 1);
}

}  // namespace

int callGuarded(GuardedEntry entry) {
  HandlerRecord record;
  record.previous = chainHead();
  record.handler = reinterpret_cast<void*>(takeException);
  HandlerRecord* volatile before = record.previous;
  exceptionCaught = 0;
  guardRecord = &record;
  if (__builtin_setjmp(jumpBuffer) == 0) {
    setChainHead(&record);
    entry();
  }
  setChainHead(before);
  return !exceptionCaught;
}

#endif
