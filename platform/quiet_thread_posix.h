// The POSIX adapters' threads of their own (the signals' thread, the
// ending's thread): started with every signal blocked, so that no signal
// is ever delivered to them by a handler (the signals' thread takes its
// own with sigwait), and detached.
//
// Contract: start_quiet_thread(body) starts `body` on such a thread and
// says whether it could; the calling thread's signal mask is as before.
#pragma once

namespace platform {

bool start_quiet_thread(void* (*body)(void*));

}  // namespace platform
