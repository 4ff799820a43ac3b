// A thread that ends the run on behalf of the signals' thread (or, where
// that could not be started, of a signal handler).
//
// The ending may wait (its results written to a FIFO nobody reads); run
// here, it leaves the signals' thread free to end that wait. A handler may
// interrupt the program anywhere, also inside the allocator or a library
// that holds a lock, so it must not build anything itself: it only wakes
// this thread, and the ending runs here, on a thread that interrupted
// nobody: it may allocate and write files like the program's own flow.
//
// Contract:
// - start(run) is called on the program's own flow, never in a handler. On
//   POSIX systems it starts, once, a thread that waits for a request with
//   every signal blocked (so that no signal is ever delivered to it); it
//   returns false when the thread cannot be made. On Windows nothing is
//   started: the console's control handler runs on a thread of its own
//   already, and request() calls `run` there.
// - request() is safe in a signal handler: it wakes the thread, which calls
//   `run` once. `run` ends the process and never returns. A request before
//   start() succeeded returns false and does nothing.
// - wait_for_end() never returns: the calling thread waits until another
//   thread ends the process (the program's flow, when it comes back from a
//   wait whose ending already runs elsewhere).
#pragma once

namespace platform::ending_thread {

using Run = void (*)();

bool start(Run run);

bool request();

[[noreturn]] void wait_for_end();

}  // namespace platform::ending_thread
