// The floating-point environment's adapter, read back through the C
// library's <cfenv>: an account of the same registers made independently.
#include "platform/fenv.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <string>

#include "platform/sys.h"
#include "support/run.h"

namespace {

namespace fenv = platform::fenv;

volatile double one = 1.0, zero = 0.0, big = 1e300, sink;
volatile long double one_x87 = 1.0L, zero_x87 = 0.0L, sink_x87;

constexpr int faults = fenv::divide_by_zero | fenv::overflow | fenv::invalid;

void say(const std::string& s) { platform::write_fully(1, s.data(), s.size()); }

TEST(Fenv, ResetLeavesRoundingToNearestNoFlagAndNoTrap) {
    std::fesetround(FE_UPWARD);
    sink = one / zero;
    fenv::reset();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    sink = one / zero;  // masked: a flag, no trap
    EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
    fenv::reset();
}

// Each fault flag of the double unit and of the x87 unit (long double on
// x86-64) is told as the library tells it, and alone.
TEST(Fenv, RaisedTellsEachFaultFlagAsTheLibraryDoes) {
    const struct {
        const char* name;
        void (*raise)();
        int bit, library_bit;
    } cases[] = {
        {"1/0", [] { sink = one / zero; }, fenv::divide_by_zero, FE_DIVBYZERO},
        {"0/0", [] { sink = zero / zero; }, fenv::invalid, FE_INVALID},
        {"1e300^2", [] { sink = big * big; }, fenv::overflow, FE_OVERFLOW},
        {"1/0 in long double", [] { sink_x87 = one_x87 / zero_x87; }, fenv::divide_by_zero, FE_DIVBYZERO},
        {"0/0 in long double", [] { sink_x87 = zero_x87 / zero_x87; }, fenv::invalid, FE_INVALID},
        {"the library's overflow", [] { std::feraiseexcept(FE_OVERFLOW); }, fenv::overflow, FE_OVERFLOW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fenv::reset();
        EXPECT_EQ(fenv::raised(faults), 0);
        c.raise();
        EXPECT_EQ(fenv::raised(faults), c.bit);
        EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID), c.library_bit);
        EXPECT_EQ(fenv::raised(faults & ~c.bit), 0);
    }
    fenv::reset();
}

TEST(Fenv, HoldClearsTheFlagsAndKeepsRoundingRestoreGivesThemBack) {
    fenv::reset();
    std::fesetround(FE_DOWNWARD);
    sink = one / zero;
    fenv::Env saved;
    fenv::hold(saved);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    sink = big * big;  // held: neither kept nor trapped
    std::fesetround(FE_UPWARD);
    fenv::restore(saved);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID), FE_DIVBYZERO);
    fenv::reset();
}

// Armed traps are masked while held and armed again after: the division
// inside the hold ends nothing, the one after it traps.
TEST(Fenv, TrapsArmedBeforeAHoldTrapAgainAfterIt) {
    const testsupport::RunResult r = testsupport::run_in_child([] {
        fenv::reset();
        if (!fenv::enable_traps(faults)) {
            say("no traps\n");
            return;
        }
        fenv::Env saved;
        fenv::hold(saved);
        sink = one / zero;
        sink_x87 = one_x87 / zero_x87;
        fenv::restore(saved);
        say("held\n");
        sink = one / zero;
        say("not trapped\n");
    });
    // The system may add its own account of the trap (Wine's debugger does).
    const bool held = r.out.rfind("held\n", 0) == 0;
#if defined(__x86_64__)
    EXPECT_TRUE(held) << r.out;
#else
    EXPECT_TRUE(held || r.out == "no traps\n") << r.out;
#endif
    if (held) {
        EXPECT_EQ(r.out.find("not trapped"), std::string::npos);
        EXPECT_NE(r.status, 99);
    }
}

}  // namespace
