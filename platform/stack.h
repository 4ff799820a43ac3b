// The stack of the main program, and the console device.
//
// Contract:
// - start() measures the stack of the calling (main) thread: its top, and
//   its size, the process's stack size limit (8 MiB when that is
//   unlimited). It returns the lowest address that the frame of a routine
//   may have at the routine's entry so that `margin` bytes of stack are
//   still free below it; a routine whose frame lies below that address has
//   exhausted the stack.
// - start() also installs a backstop for exhaustion that no entry check
//   sees: a SIGSEGV handler on an alternate signal stack (on Windows, a
//   vectored handler of the stack overflow exception, with stack the
//   system keeps in reserve for it). A fault at an address in the stack's
//   region calls `on_overflow` there; any other fault keeps its default
//   action, so the process ends as it would without the handler.
// - `on_overflow` runs in a signal handler on a small stack of its own and
//   must not return.
// - write_console_device() writes straight to the controlling terminal (on
//   Windows the console, CONOUT$), not to standard output, or to standard
//   error when the process has none. Failures are ignored. It is safe in a signal handler and
//   needs little stack. Its calls go through platform::sys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::stack {

using OverflowHandler = void (*)();

std::uintptr_t start(OverflowHandler on_overflow, std::size_t margin);

void write_console_device(const char* text, std::size_t n);

// The console device opened for writing through platform::sys; -1 when
// there is none.
int open_console_device();

}  // namespace platform::stack
