// The run-time's endings on Windows: floating-point traps through the
// vectored handler (single and packed operations), and the stack's end at a
// routine's entry and at the system's own overflow, also under --batch.
// (The break key is tested on a terminal, from Linux:
// tests/cross/break_key.py.)
// Each ending runs in a child (the test program started again on its test).
#include <windows.h>
#include <emmintrin.h>

#include <gtest/gtest.h>

#include <float.h>

#include <cfenv>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "extras/options.h"
#include "platform/fpu.h"
#include "platform/sys.h"
#include "recio/files.h"
#include "runtime/runtime.h"
#include "support/run.h"

// The statement markers of this file's routines (ROUTINE, STMT).
using Markers = runtime::DefaultMarkers;

namespace {

volatile double zero = 0.0;
volatile double one = 1.0;
volatile double big = 1e300;
volatile double sink = 0.0;
volatile int depth_limit = 1 << 30;

std::string report(const char* code, const char* text, int line) {
    return std::string("*ERR* ") + code + " " + text + "\r\n - Executing line " + std::to_string(line) +
           " in file rtwin\r\n";
}

struct TrapCase {
    const char* name;
    const char* code;
    const char* text;
    void (*fault)(int& line);
};

// Each fault sits on the line it stores, so the report can name it.
void divide(int& line) {
    ROUTINE("rtwin");
    line = __LINE__ + 1;
    STMT; sink = one / zero;
}
void overflow(int& line) {
    ROUTINE("rtwin");
    line = __LINE__ + 1;
    STMT; sink = big * big;
}
// Two results at once: the system says "multiple traps"; the status
// register tells the division by zero from the overflow beside it.
void packed_divide_and_overflow(int& line) {
    ROUTINE("rtwin");
    line = __LINE__ + 1;
    STMT; sink = _mm_cvtsd_f64(_mm_div_pd(_mm_set_pd(big, one), _mm_set_pd(1e-300, zero)));
}
void packed_overflows(int& line) {
    ROUTINE("rtwin");
    line = __LINE__ + 1;
    STMT; sink = _mm_cvtsd_f64(_mm_mul_pd(_mm_set1_pd(big), _mm_set1_pd(big)));
}

TEST(WinRuntime, TrapsEndTheRunWithTheirReport) {
    const TrapCase cases[] = {
        {"division", "KO-01", "floating-point divide by zero", divide},
        {"overflow", "KO-02", "floating-point overflow", overflow},
        {"packed division and overflow", "KO-01", "floating-point divide by zero", packed_divide_and_overflow},
        {"packed overflows", "KO-02", "floating-point overflow", packed_overflows},
    };
    for (const TrapCase& c : cases) {
        static int line;
        auto r = testsupport::run_in_child([&] {
            runtime::start_run();
            ASSERT_FALSE(runtime::fp_poll);
            c.fault(line);
        });
        // Here nothing is armed: the fault only tells its line.
        int expected_line = 0;
        c.fault(expected_line);
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(r.out, report(c.code, c.text, expected_line)) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

int recurse(int depth) {
    runtime::RoutineRecord rec_{nullptr, 0, "rtwin"};
    runtime::RoutineScope scope(rec_);
    volatile char pad[512];
    pad[depth % 512] = static_cast<char>(depth);
    STMT; int r = depth < depth_limit ? recurse(depth + 1) : 0;
    return r + pad[depth % 512];
}

// No routine record, so no entry check: only the system's overflow
// exception sees the end.
int plain_recurse(int depth) {
    volatile char pad[2048];
    pad[depth % 2048] = static_cast<char>(depth);
    int r = depth < depth_limit ? plain_recurse(depth + 1) : 0;
    return r + pad[depth % 2048];
}

// Whether this process, and so the child started from it, has a console.
bool has_console() {
    HANDLE h = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// The message goes to the console device, or to standard error where the
// process has no console; either way the end is status 1, nothing on
// standard output but what came before, and the open file is not closed by
// the exit actions (it keeps what was flushed before).
TEST(WinRuntime, ExhaustedStackEndsWithItsMessageAndStatusOne) {
    const struct {
        const char* name;
        int (*recursion)(int);
    } cases[] = {{"entry check", recurse}, {"system's overflow", plain_recurse}};
    for (const auto& c : cases) {
        auto r = testsupport::run_in_child([&] {
            runtime::start_run();
            sink = c.recursion(0);
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, has_console() ? "" : "Stack Overflow!\r\n") << c.name;
    }
}

// With --batch the stack's end is status 1 as well, found either way: the
// program's own start-up (its options, the results' exit action) around a
// recursion in place of the fit. A run of the program itself cannot get
// there under Wine, which gives the main thread at least 1 MiB of stack
// whatever the program's header asks for, and a run takes a few dozen KiB.
// The entry check ends through the exit action, which writes the results
// with the ending; the system's overflow ends without it (its handler runs
// in the middle of whatever the thread was doing), so no results file.
TEST(WinRuntime, ExhaustedStackWithBatchIsStatusOne) {
    const struct {
        const char* name;
        int (*recursion)(int);
        bool results;
    } cases[] = {{"entry check", recurse, true}, {"system's overflow", plain_recurse, false}};
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        auto r = testsupport::run_in_child(
            [&] {
                char name[] = "mesfit", batch[] = "--batch", json_option[] = "--json", file[] = "r.json";
                char* argv[] = {name, batch, json_option, file, nullptr};
                if (extras::options::parse(4, argv) >= 0)
                    _exit(7);
                runtime::start_run();
                extras::options::prepare();
                sink = c.recursion(0);
            },
            dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, has_console() ? "" : "Stack Overflow!\r\n") << c.name;
        // No ASSERT: the child of a later case runs this loop again up to
        // its own call, and must get there.
        EXPECT_EQ(dir.exists("r.json"), c.results) << c.name;
        if (c.results && dir.exists("r.json")) {
            const nlohmann::json j = nlohmann::json::parse(dir.read("r.json"));
            EXPECT_EQ(j["ending"]["kind"], "stack");
            EXPECT_EQ(j["ending"]["text"], "Stack Overflow!");
            EXPECT_TRUE(j["ending"]["code"].is_null());
        }
    }
}

// A shield masks the traps of both units and gives back the environment
// as it found it: traps armed, flags clear.
TEST(WinFpu, ShieldMasksTheTrapsAndRestoresTheUnit) {
    auto r = testsupport::run_in_child([] {
        platform::fpu::start([](platform::fpu::Fault) { _exit(5); }, false);
        {
            platform::fpu::Shield shield;
            sink = one / zero;
            sink = big * big;
        }
        unsigned control = 0;
        _controlfp_s(&control, 0, 0);
        unsigned mxcsr;
        asm volatile("stmxcsr %0" : "=m"(mxcsr));
        const bool armed = (control & (_EM_ZERODIVIDE | _EM_OVERFLOW | _EM_INVALID)) == 0 &&
                           (mxcsr & 0x0600u) == 0 && (mxcsr & 0x0080u) == 0;
        const bool clear = std::fetestexcept(FE_ALL_EXCEPT & ~FE_INEXACT) == 0;
        const std::string said = std::string(armed ? "armed" : "masked") + (clear ? " clear\n" : " flagged\n");
        platform::write_fully(1, said.data(), said.size());
        sink = one / zero;  // traps again
    });
    EXPECT_EQ(r.out, "armed clear\n");
    EXPECT_EQ(r.status, 5);
}

}  // namespace
