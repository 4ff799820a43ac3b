// The break key: the keyboard interrupt, delivered as SIGINT (on Windows:
// Ctrl+C and Ctrl+Break, through the console's control handler).
//
// Contract:
// - install() replaces the key's default action (ending the process) for
//   the rest of the run: every break request calls `on_break` inside the
//   signal handler (on Windows, on a thread the system starts for it).
//   `on_break` sets lock-free atomic flags and returns, or
//   ends the process with calls that are safe in a signal handler.
// - A key that the caller set to be ignored (a script's background job,
//   `trap '' INT`) stays ignored: install() changes nothing then.
// - A system call that a request interrupts is not resumed: it fails with
//   EINTR, and its caller decides whether to make it again (a keyboard read
//   goes on waiting for its line) or to end a wait that may never end.
// - Nothing else is done on a request: no output, no change of state.
// - install_stop() does the same for the signals that ask a process to
//   stop (SIGTERM, SIGHUP: a scheduler's stop, a closed terminal), each
//   handed to `on_stop` with its number; one that the caller set to be
//   ignored stays ignored. While one of them runs, the others wait. On
//   Windows there are no such signals, and nothing is installed.
// - signal_name() is the signal's name ("SIGTERM"), a constant text.
#pragma once

namespace platform::breakkey {

using BreakHandler = void (*)();

void install(BreakHandler on_break);

using StopHandler = void (*)(int signal);

void install_stop(StopHandler on_stop);

const char* signal_name(int signal);

}  // namespace platform::breakkey
