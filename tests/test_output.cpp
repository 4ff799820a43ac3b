// The program's output layouts, byte for byte, and the PARNEW.DAT record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "mesfit/mesfit.h"
#include "support/tables.h"
#include "support/written.h"

using testsupport::TempDir;

namespace {

using testsupport::written;


// One table row: the values to write and the exact text expected, without the CR LF that the loop
// appends. The step is held unscaled; the loop multiplies it by 100000 before writing.
struct ProgressCase {
    int iter;
    double ss, step, p1;
    const char* line;
};

TEST(OutputLayouts, ProgressLine) {
    // The single-precision value nearest 1e-6, widened to double. Scaled it is 0.09999999975,
    // which still prints as 0.10000000 at eight decimals.
    const double first_step = 9.999999974752427e-07;
    // Fields are 4, 20, 12 and 12 characters wide, and a number too long for its field becomes all
    // asterisks: 100000 with 14 decimals needs 21 characters, -100 with 8 needs 13. The fourth row
    // just fits and shows zeros after the sixteenth significant digit.
    const ProgressCase cases[] = {
        {1, 1234.5678, first_step, 0.592, "   1 1234.56780000000000  0.10000000  0.59200000"},
        {12, 4.56219e-05, first_step * 0.949999988079071, 0.60012345678, "  12    0.00004562190000  0.09500000  0.60012346"},
        {1000, 100000.0, first_step, 999.99999999, "1000********************  0.10000000999.99999999"},
        {7, 99999.99999999999, first_step, 1000.0, "   799999.99999999999000  0.10000000************"},
        {8, 1.0, first_step, -100.0, "   8    1.00000000000000  0.10000000************"},
        {9, 1.0, first_step, -99.999999994, "   9    1.00000000000000  0.10000000-99.99999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](recio::Unit& u) {
                      recio::write(u, common::layout::progress_line, c.iter, c.ss, c.step * 100000.0, c.p1);
                  }),
                  std::string(c.line) + "\r\n");
    }
}

// The last value, -0.0004, rounds to zero at three decimals and must print without a minus sign.
TEST(OutputLayouts, FitLine) {
    EXPECT_EQ(written([](recio::Unit& u) {
                  recio::write(u, common::layout::fit_line, 7, -3, 1.23456789, 0.5, 0.25, -12.3456, 4.8, -0.0004);
              }),
              " 7  -3   1.23457     0.5000     0.2500   -12.346     4.800     0.000\r\n");
}

TEST(OutputLayouts, RmsLine) {
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, common::layout::rms_line, std::sqrt(0.25)); }),
              "RMS ERROR=   0.5000 MHz\r\n");
    // The number's field is nine characters wide; 123456.0000 would need eleven.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write(u, common::layout::rms_line, 123456.0); }),
              "RMS ERROR=********* MHz\r\n");
}

TEST(OutputLayouts, ParameterListingLine) {
    // Free format pads the integer to 12 characters and the real to 25, with 16 decimals here.
    EXPECT_EQ(written([](recio::Unit& u) { recio::write_free(u, 1, 0.592); }),
              "           1       0.5920000000000000\r\n");
}

// A run whose final residuals are 1, -1, 1, -1 MHz exactly: with the first
// quantity 0 both model terms are 0, so each residual is minus its shift.
TEST(OutputLayouts, RmsOfPlusMinusOne) {
    using testsupport::elem_line;
    using testsupport::meas_line;
    TempDir dir;
    dir.write("ELEMENT.DAT", testsupport::file_of({elem_line(1, 0, 0, 299.729458)}));
    dir.write("MESSHIFT.DAT", testsupport::file_of({meas_line(1, 0, 0, 100, 200, -1), meas_line(1, 2, 0, 300, 400, 1),
                                                    meas_line(1, -1, 0, 100, 50, -1), meas_line(1, 0, 0, 10, 20, 1)}));
    auto r = testsupport::run(MESFIT_NPAR0_BIN, dir.path(), "\n");
    // The mean of four squared residuals of 1 is 1, and no progress or listing line comes before
    // this one.
    EXPECT_EQ(r.out, "RMS ERROR=   1.0000 MHz\r\n");
    // The last three columns are model, observed and model minus observed. The fourth and fifth
    // input values appear swapped and divided by 1000: 100, 200 becomes 0.2000, 0.1000.
    EXPECT_EQ(dir.read("FIT.DAT"), testsupport::crlf({
                                       " 1   0   0.00000     0.2000     0.1000     0.000    -1.000     1.000",
                                       " 1   2   0.00000     0.4000     0.3000     0.000     1.000    -1.000",
                                       " 1  -1   0.00000     0.0500     0.1000     0.000    -1.000     1.000",
                                       " 1   0   0.00000     0.0200     0.0100     0.000     1.000    -1.000",
                                   }));
}

}  // namespace
