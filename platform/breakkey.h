// The break key and the signals that ask a process to stop: the keyboard
// interrupt SIGINT (on Windows: Ctrl+C and Ctrl+Break, through the
// console's control handler), SIGTERM and SIGHUP (a scheduler's stop, a
// closed terminal).
//
// Contract:
// - start(on_break, on_stop) takes these signals over for the rest of the
//   run; on POSIX systems it is called on the main thread before any other
//   thread is started. It blocks them in the calling thread, and so in
//   every thread started after it, and starts one thread that takes them
//   (sigwait) and calls `on_break` for SIGINT and `on_stop` with the
//   signal's number for the others, one at a time, on that thread: no
//   handler runs for them, so neither callback ever interrupts the program
//   (it may allocate and take locks), and no system call of the program is
//   cut short by them. It returns true.
// - When that thread cannot be started, start() returns false and the
//   signals get handlers instead, which call the callbacks inside the
//   handler, on whatever thread the signal interrupted; a system call they
//   interrupt fails with EINTR. The callbacks then use only what is safe
//   in a signal handler.
// - A signal that the caller set to be ignored (a script's background job,
//   `trap '' INT`) stays ignored; it is not taken over.
// - On Windows the console's control handler runs on a thread the system
//   starts for each event and calls `on_break`; there are no stop signals.
//   start() returns true.
// - taken() counts the signals whose callback has returned, for a test
//   that sends one to its own process (kill, never raise: a signal sent to
//   one thread stays with it) and must know when it has been taken.
// - signal_name() is the signal's name ("SIGTERM"), a constant text.
#pragma once

namespace platform::breakkey {

using BreakHandler = void (*)();
using StopHandler = void (*)(int signal);

bool start(BreakHandler on_break, StopHandler on_stop);

unsigned taken();

const char* signal_name(int signal);

}  // namespace platform::breakkey
