// The shared data block and its defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "mesfit/mesfit.h"
#include "common/shared.h"

using common::blk;

namespace {

TEST(SharedBlock, IsZeroAtProgramStart) {
    // Static storage is zeroed before initialisation, padding included, so memcmp can compare
    // whole blocks; blk must not have been written earlier in this process.
    static const common::SharedBlock zero{};
    EXPECT_EQ(std::memcmp(&blk, &zero, sizeof blk), 0);
}

TEST(SharedBlock, DefaultsOfInitParameters) {
    // Clears whatever an earlier test left in blk, so the values checked below come from
    // init_parameters() alone.
    blk = common::SharedBlock{};
    mesfit::init_parameters();
    EXPECT_EQ(blk.npar, 1);
    const double params[] = {0.592, 0.698, 23.0, -0.887, 0.18};
    // The increments, each the double these 17 digits name.
    const double deltas[] = {6.919999997429841e-07, 7.979999994753598e-07, 2.3099999943168222e-05,
                             9.869999989981807e-07, 2.8000000078318405e-07};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(blk.params(i), params[i - 1]) << i;
        EXPECT_EQ(blk.deltas(i), deltas[i - 1]) << i;
    }
    // Slots past the five parameters in use hold 0.0 but still carry a nonzero increment.
    for (int i = 6; i <= 20; ++i) {
        EXPECT_EQ(blk.params(i), 0.0) << i;
        EXPECT_EQ(blk.deltas(i), 1.0000000123764039e-07) << i;
    }
}

TEST(SharedBlock, TablesAreIndexedFromOne) {
    common::Table<int, 3> t{};
    t(1) = 10;
    t(3) = 30;
    EXPECT_EQ(t.v[0], 10);
    EXPECT_EQ(t.v[2], 30);
    common::Matrix<double, 4, 2> m{};
    m(2, 1) = 5.0;
    m(2, 2) = 6.0;
    // The coefficients of one equation are adjacent.
    EXPECT_EQ(&m(2, 2) - &m(2, 1), 1);
    // Subscripts (2, 1) map to v[1][0]: each drops by one and the row comes first.
    EXPECT_EQ(m.v[1][0], 5.0);
}

#if defined(MESFIT_CHECKED_INDEX)
TEST(SharedBlockDeathTest, IndexOutsideATableStopsACheckedBuild) {
    EXPECT_DEATH(blk.elem_a(0) = 1.0, "");
    EXPECT_DEATH(blk.elem_a(11) = 1.0, "");
    // One subscript is out of range while the other stays at 1, so each bound is tested
    // separately.
    EXPECT_DEATH(blk.design(1001, 1) = 1.0, "");
    EXPECT_DEATH(blk.design(1, 21) = 1.0, "");
}
#endif

}  // namespace
