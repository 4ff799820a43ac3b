// The stack limit of the main thread, against the kernel's own account of
// the stack: the end of the "[stack]" line of /proc/self/maps, less the size
// limit in force. Each case runs in a forked copy of this process under its
// own RLIMIT_STACK (the stack mapping stays where it is).
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/stack.h"
#include "support/run.h"

namespace {

// The end of the main thread's stack mapping; 0 when it is not listed.
std::uintptr_t mapped_stack_end() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("[stack]") == std::string::npos)
            continue;
        const std::size_t dash = line.find('-');
        return std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
    }
    return 0;
}

void never_called() { ::_exit(3); }

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(StackLimit, FollowsTheMappingEndAndTheSizeLimit) {
    rlimit hard{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &hard), 0);
    struct Case {
        rlim_t limit;
        std::size_t expected_size;  // what the limit allows the stack
    };
    const Case cases[] = {
        {8 * MiB, 8 * MiB}, {1 * MiB, 1 * MiB}, {3 * MiB + 4096, 3 * MiB + 4096},
        {64 * MiB, 64 * MiB}, {RLIM_INFINITY, 8 * MiB},
    };
    for (const std::size_t margin : {std::size_t{0}, std::size_t{64 * 1024}}) {
        for (const Case& c : cases) {
            if (hard.rlim_max != RLIM_INFINITY && (c.limit == RLIM_INFINITY || c.limit > hard.rlim_max))
                continue;  // beyond the hard limit of this machine
            SCOPED_TRACE(std::to_string(c.limit) + " margin " + std::to_string(margin));
            const testsupport::RunResult r = testsupport::run_in_child([&] {
                rlimit rl = hard;
                rl.rlim_cur = c.limit;
                if (setrlimit(RLIMIT_STACK, &rl) != 0)
                    ::_exit(2);
                // qemu-user accepts a new stack limit without applying it.
                rlimit now{};
                if (getrlimit(RLIMIT_STACK, &now) != 0 || now.rlim_cur != c.limit) {
                    std::printf("not applied");
                    std::fflush(stdout);
                    ::_exit(0);
                }
                const std::uintptr_t got = platform::stack::start(never_called, margin);
                const std::uintptr_t end = mapped_stack_end();
                std::printf("%s", end == 0 ? "no [stack]" : got == end - c.expected_size + margin ? "ok" : "differs");
                std::printf(" %#jx %#jx\n", static_cast<std::uintmax_t>(got), static_cast<std::uintmax_t>(end));
                std::fflush(stdout);
                ::_exit(0);
            });
            EXPECT_EQ(r.status, 0);
            if (r.out == "not applied")
                continue;
            EXPECT_EQ(r.out.substr(0, 3), "ok ") << r.out;
        }
    }
}

}  // namespace
