// A program of the program's own in a process of its own: a part that
// brings in libraries whose faults must not end the run (the window).
//
// Contract (POSIX systems; Windows starts no helper):
// - start_helper(name, screen_fd, helper) looks for the program `name`
//   beside the running executable only, never through the current folder
//   or PATH: first <dir>/name, then <dir>/../lib/mesfit/name, where <dir> is
//   the folder of the executable. It starts it with one argument, this
//   process's number (for settle_helper()), and the environment of this
//   process, and returns true with `helper` filled: its
//   process and this side of a stream socket whose other side is the
//   helper's descriptor 3 (helper_channel_fd); `screen_fd`, when not -1, is
//   its descriptor 4 (helper_screen_fd). This side of the channel does not
//   block (reads and writes through platform::sys say EAGAIN instead).
//   False, with nothing started, when there is no such program or it
//   cannot be started.
// - The helper's standard input, output and error are /dev/null, and the
//   break key (SIGINT) is ignored.
// - settle_helper(argc, argv) is what a helper calls first: it leaves no
//   core file when it crashes (the limit, and where the system has one,
//   the process's dump flag, which a core pattern that pipes ignores no
//   limit for), its signals are unblocked, it keeps no descriptor of the
//   program but its own, and where the system can, it is killed when the
//   program ends, whatever its state (ending at once if that has happened
//   already).
// - end_helper(helper, grace_ms) closes the channel, gives the helper up to
//   `grace_ms` to end on its own (it ends when it reads the channel's end),
//   then kills it, and reaps it: nothing of it outlives the call. It says
//   how the helper ended: `in_time` whether it ended within the grace,
//   `could_not_run` whether its program could not be run at all (exit
//   status 127: no such program any more, or a library it needs missing).
// - shared_screen(bytes) is a descriptor of `bytes` of memory that another
//   process may map (closed on exec unless passed), -1 with errno.
// Nothing here writes to standard output or standard error.
#pragma once

#include <cstddef>

namespace platform {

constexpr int helper_channel_fd = 3;
constexpr int helper_screen_fd = 4;

struct Helper {
    int pid = -1;
    int channel = -1;
};

struct HelperEnd {
    bool in_time = true;
    bool could_not_run = false;
};

bool start_helper(const char* name, int screen_fd, Helper& helper);
HelperEnd end_helper(Helper& helper, int grace_ms);
void settle_helper(int argc, char** argv);
int shared_screen(std::size_t bytes);

}  // namespace platform
