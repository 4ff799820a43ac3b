// The break key: the keyboard interrupt, delivered as SIGINT (on Windows:
// Ctrl+C and Ctrl+Break, through the console's control handler).
//
// Contract:
// - install() replaces the key's default action (ending the process) for
//   the rest of the run: every break request calls `on_break` inside the
//   signal handler (on Windows, on a thread the system starts for it).
//   `on_break` may only set flags of type volatile sig_atomic_t; it must
//   return.
// - A system call that a request interrupts resumes by itself, so a
//   keyboard read in progress goes on waiting for its line.
// - Nothing else is done on a request: no output, no change of state.
#pragma once

namespace platform::breakkey {

using BreakHandler = void (*)();

void install(BreakHandler on_break);

}  // namespace platform::breakkey
