// The element and measurement readers: their tables, colours and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mesfit/mesfit.h"
#include "common/shared.h"
#include "support/tables.h"

using common::blk;
using testsupport::elem_line;
using testsupport::file_of;
using testsupport::meas_line;
using testsupport::TempDir;

namespace {

// Exercises the two readers in two ways. The fixture's tests write a table into a temporary
// folder, read it in this process and then look at the shared block the readers fill. The later
// tests start the built program in a folder of its own and judge it by its console output, exit
// status and the files it leaves. Small builders make the records, so a test can state the
// expected rows by formula. The shared block is global, so it has to be reset before a read whose
// results are checked for untouched rows.
class Tables : public ::testing::Test {
protected:
    // The block outlives a single test. Without this reset, rows, counts and colours from an
    // earlier test would still be there, and the checks for zero would depend on test order.
    void SetUp() override { blk = common::SharedBlock{}; }

    // The file is rewritten on each call, but the block is not cleared. A test that reads twice
    // has to reset the block itself in between.
    void read_elements(const std::string& content) {
        dir.write("ELEMENT.DAT", content);
        recio::Unit u;
        recio::open(u, dir.file("ELEMENT.DAT"));
        mesfit::read_element_table(u);
        recio::close(u);
    }
    void read_measurements(const std::string& content) {
        dir.write("MESSHIFT.DAT", content);
        recio::Unit u;
        recio::open(u, dir.file("MESSHIFT.DAT"));
        mesfit::read_measurement_table(u);
        recio::close(u);
    }
    TempDir dir;
};

// Numbers run from 1 and each value is derived from the number, so a misplaced row shows up:
// element 3 gets 300, 6 and 303. A count of 0 gives no records.
std::vector<std::string> elements(int count) {
    std::vector<std::string> v;
    for (int k = 1; k <= count; ++k)
        v.push_back(elem_line(k, 100.0 * k, 2.0 * k, 300.0 + k));
    return v;
}

TEST_F(Tables, ElementRowsFollowTheRecordsAndTheEndRecordStays) {
    auto lines = elements(3);
    // The record numbered 0 ends the table, yet its values are still stored, in the row after the
    // last element: here row 4.
    lines.push_back(elem_line(0, 7.5, 8.5, 9.5));
    lines.push_back(elem_line(4, 1, 1, 1));  // after the end record: never read
    read_elements(file_of(lines));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(blk.elem_a(k), 100.0 * k);
        EXPECT_EQ(blk.elem_b(k), 2.0 * k);
        EXPECT_EQ(blk.elem_c(k), 300.0 + k);
    }
    EXPECT_EQ(blk.elem_a(4), 7.5);
    EXPECT_EQ(blk.elem_b(4), 8.5);
    EXPECT_EQ(blk.elem_c(4), 9.5);
    for (int k = 5; k <= 10; ++k)
        EXPECT_EQ(blk.elem_a(k) + blk.elem_b(k) + blk.elem_c(k), 0.0);
}

TEST_F(Tables, EmptyElementFileGivesZeroRows) {
    read_elements("");
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(blk.elem_c(k), 0.0);
}

// Nine is the highest count accepted. Row 10 exists to take the values of an end record that
// follows a full table, and it stays zero when the file simply ends.
TEST_F(Tables, NineElementsThenEndOrZeroRecordAreAccepted) {
    read_elements(file_of(elements(9)));
    EXPECT_EQ(blk.elem_c(9), 309.0);
    EXPECT_EQ(blk.elem_c(10), 0.0);
    blk = common::SharedBlock{};
    auto lines = elements(9);
    lines.push_back(elem_line(0, 1.0, 2.0, 3.0));
    read_elements(file_of(lines));
    EXPECT_EQ(blk.elem_c(10), 3.0);
}

TEST_F(Tables, UnreadableFieldEndsTheElementTableKeepingConvertedFields) {
    auto lines = elements(2);
    // Fields are converted from left to right into row 3. The 55 is stored before the letter stops
    // the conversion, so the second value stays 0 and the readable 77 is not stored either.
    lines.push_back(" 3    55.000      x.00    77.000");
    lines.push_back(elem_line(4, 1, 1, 1));
    read_elements(file_of(lines));
    EXPECT_EQ(blk.elem_c(2), 302.0);
    EXPECT_EQ(blk.elem_a(3), 55.0);
    EXPECT_EQ(blk.elem_b(3), 0.0);
    EXPECT_EQ(blk.elem_c(3), 0.0);
    EXPECT_EQ(blk.elem_a(4), 0.0);
}

TEST_F(Tables, BlankLineEndsTheElementTable) {
    auto lines = elements(2);
    lines.push_back("");
    lines.push_back(elem_line(3, 1, 1, 1));
    read_elements(file_of(lines));
    EXPECT_EQ(blk.elem_c(2), 302.0);
    EXPECT_EQ(blk.elem_c(3), 0.0);
}

// The first value is 1000 plus the index from 0, while the block counts slots from 1, so slot 2
// holds 1001. That makes the order of the slots checkable.
std::vector<std::string> measurements(const std::vector<int>& elems) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < elems.size(); ++i)
        v.push_back(meas_line(elems[i], 1, 1000.0 + i, 200.0, 300.0, 1.5));
    return v;
}

// The first new element takes colour 12 and the next ones 13 and 14. Repeats keep theirs, and
// elements that do not appear stay at 0.
TEST_F(Tables, ColoursInOrderOfFirstAppearance) {
    read_measurements(file_of(measurements({5, 2, 5, 7, 2, 7})));
    EXPECT_EQ(blk.nmeas, 6);
    EXPECT_EQ(blk.elem_colour(5), 12);
    EXPECT_EQ(blk.elem_colour(2), 13);
    EXPECT_EQ(blk.elem_colour(7), 14);
    for (int k : {1, 3, 4, 6, 8, 32})
        EXPECT_EQ(blk.elem_colour(k), 0);
}

TEST_F(Tables, MeasurementSlotsAndTheEndRecord) {
    auto lines = measurements({1, 1});
    // The end record fills slot 3 but is not counted, so code that walks the table must stop at
    // the count and not at the first empty slot.
    lines.push_back(meas_line(0, 3, 4.0, 5.0, 6.0, 7.0));
    read_measurements(file_of(lines));
    EXPECT_EQ(blk.nmeas, 2);
    EXPECT_EQ(blk.meas_elem(1), 1);
    EXPECT_EQ(blk.meas_n(1), 1);
    EXPECT_EQ(blk.meas_v1(2), 1001.0);
    EXPECT_EQ(blk.meas_v2(2), 200.0);
    EXPECT_EQ(blk.meas_v3(2), 300.0);
    EXPECT_EQ(blk.meas_shift(2), 1.5);
    EXPECT_EQ(blk.meas_n(3), 3);
    EXPECT_EQ(blk.meas_shift(3), 7.0);
}

TEST_F(Tables, LetterInTheShiftFieldEndsTheTableUncounted) {
    auto lines = measurements({1, 2});
    // The last field fails after the others have been stored. Slot 3 therefore keeps its element
    // and third value, but the record adds nothing to the count and element 3 gets no colour.
    lines.push_back(" 3 1         11.000      22.000     33.000     4x.00");
    lines.push_back(meas_line(1, 1, 1, 1, 1, 1));
    read_measurements(file_of(lines));
    EXPECT_EQ(blk.nmeas, 2);
    EXPECT_EQ(blk.meas_elem(3), 3);
    EXPECT_EQ(blk.meas_v3(3), 33.0);
    EXPECT_EQ(blk.meas_shift(3), 0.0);
    EXPECT_EQ(blk.elem_colour(3), 0);
}

TEST_F(Tables, NinetyNineMeasurementsAreAccepted) {
    // One element throughout keeps the limit on different elements out of play, so the count alone
    // is tested.
    std::vector<int> elems(99, 4);
    read_measurements(file_of(measurements(elems)));
    EXPECT_EQ(blk.nmeas, 99);
    auto lines = measurements(elems);
    lines.push_back(meas_line(0, 0, 0, 0, 0, 0));
    // Clearing the block here ensures that the second 99 comes from the second read and is not
    // left over from the first.
    blk = common::SharedBlock{};
    read_measurements(file_of(lines));
    EXPECT_EQ(blk.nmeas, 99);
}

TEST_F(Tables, HighAndNegativeElementNumbers) {
    // If -3 took a colour, 11 would be a fourth different element and the read would stop. The
    // number 32 is the highest one accepted.
    read_measurements(file_of(measurements({32, -3, 9, -3, 11})));
    EXPECT_EQ(blk.nmeas, 5);
    EXPECT_EQ(blk.elem_colour(32), 12);
    EXPECT_EQ(blk.elem_colour(9), 13);
    EXPECT_EQ(blk.elem_colour(11), 14);  // negative numbers take no colour
    EXPECT_EQ(blk.meas_elem(2), -3);
}

TEST_F(Tables, BlankLineEndsTheMeasurementTable) {
    auto lines = measurements({1});
    lines.push_back("");
    lines.push_back(meas_line(1, 1, 1, 1, 1, 1));
    read_measurements(file_of(lines));
    EXPECT_EQ(blk.nmeas, 1);
}

// The rule violations stop the real program with their one line, before
// any output file is written.
struct StopCase {
    const char* name;
    std::vector<std::string> elements;
    std::vector<std::string> measurements;
    const char* message;
    // Tells whether the run gets as far as the second table. Opening a missing file creates it, so
    // its presence afterwards shows that it was opened.
    bool meas_file_opened;
};

// The vector is taken by value, so the caller's list stays as it was.
std::vector<std::string> with(std::vector<std::string> v, const std::string& last) {
    v.push_back(last);
    return v;
}

TEST(TableMessages, EachStopsTheRunWithItsLineAlone) {
    // Each case breaks one rule and stays within the others. The hundred measurements all name
    // element 1, for example, and the tenth element carries the number that is due.
    const StopCase cases[] = {
        {"tenth element", with(elements(9), elem_line(10, 1, 1, 1)), {}, "Too many elements in ELEMENT.DAT!", false},
        {"element 11 after nine", with(elements(9), elem_line(11, 1, 1, 1)), {},
         "Elements not in correct order in ELEMENT.DAT!", false},
        {"first element numbered 2", {elem_line(2, 1, 1, 1)}, {}, "Elements not in correct order in ELEMENT.DAT!",
         false},
        {"repeated number", with(elements(2), elem_line(2, 1, 1, 1)), {},
         "Elements not in correct order in ELEMENT.DAT!", false},
        {"negative number", {elem_line(-1, 1, 1, 1)}, {}, "Elements not in correct order in ELEMENT.DAT!", false},
        {"hundredth measurement", elements(1), measurements(std::vector<int>(100, 1)),
         "Too many measured values in MESSHIFT.DAT", true},
        {"element 33", elements(1), measurements({1, 33}), "Too high element number in MESSHIFT.DAT", true},
        {"fourth distinct element", elements(1), measurements({5, 2, 5, 7, 2, 9}),
         "Too many different elements in MESSHIFT.DAT", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("ELEMENT.DAT", file_of(c.elements));
        if (c.meas_file_opened)
            dir.write("MESSHIFT.DAT", file_of(c.measurements));
        auto r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n");
        EXPECT_EQ(r.out, std::string(c.message) + "\r\n") << c.name;
        // A stop by a rule still exits with 0, so the message is what tells the cases apart.
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_FALSE(dir.exists("FIT.DAT")) << c.name;
        EXPECT_FALSE(dir.exists("PARNEW.DAT")) << c.name;
        EXPECT_EQ(dir.exists("MESSHIFT.DAT"), c.meas_file_opened) << c.name;
    }
}

// Both inputs are absent, so the run goes on with two empty tables and fails later, in the
// calculation.
TEST(TableMessages, MissingInputFilesAreCreatedEmpty) {
    TempDir dir;
    auto r = testsupport::run(MESFIT_NPAR0_BIN, dir.path(), "\n");
    EXPECT_TRUE(dir.exists("ELEMENT.DAT"));
    EXPECT_TRUE(dir.exists("MESSHIFT.DAT"));
    EXPECT_EQ(dir.read("ELEMENT.DAT"), "");
    EXPECT_EQ(dir.read("MESSHIFT.DAT"), "");
    // No measurement: the mean square is 0 / 0.
    EXPECT_EQ(r.out.substr(0, 43), "*ERR* KO-01 floating-point divide by zero\r\n");
}

}  // namespace

namespace {

// Input files of random fields: whatever they hold, the run ends by one of
// its rules (a message, an error report or the RMS line) with status 0, and
// no table is read outside its bounds (the sanitizer build checks that).
// Standard error holds only whole warning lines of printable characters,
// and --quiet silences them without changing a byte of standard output.
TEST(TableMessages, RandomInputFilesEndTheRunByTheRules) {
    // The seed is fixed, so a failing run number can be repeated with the same build.
    std::uint32_t seed = 2026;
    // A linear congruential generator that relies on unsigned wraparound. The low eight bits are
    // dropped because they repeat after short periods. The result lies in 0 to n - 1, so n must
    // not be 0.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // A field that is mostly a number, sometimes anything at all.
    auto field = [&](int width) {
        // There is no line feed among these characters, so noise cannot split a record in two.
        const std::string noise = "0123456789 +-.EeDdQqx\t\r\x1a";
        std::string f;
        if (next(8) == 0) {
            for (int c = 0; c < width; ++c)
                f += noise[next(noise.size())];
            return f;
        }
        char buf[64];
        const double v = (static_cast<double>(next(2000000)) - 500000.0) / std::pow(10.0, next(7));
        std::snprintf(buf, sizeof buf, "%*.*f", width, static_cast<int>(next(4)), v);
        f = buf;
        // A number can be wider than its field: 1499999.000 has 11 characters and is cut to 10,
        // which keeps the following fields in their columns.
        return f.substr(0, width);
    };
    // About one number in ten is replaced by a value from -5 to 34, which reaches negative, zero,
    // out-of-order and too high element numbers.
    auto number = [&](int expected) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%2d", next(10) == 0 ? static_cast<int>(next(40)) - 5 : expected);
        return std::string(buf);
    };
    for (int run = 0; run < 60; ++run) {
        std::vector<std::string> elements, meas;
        for (int i = 1, n = next(11); i <= n; ++i)
            elements.push_back(number(i) + field(10) + field(10) + field(10));
        // Up to 104 records, past the limit of 99. The subtraction of 3 wraps as unsigned and
        // becomes -3 to 3 again when passed as an int.
        for (int i = 1, n = next(105); i <= n; ++i)
            meas.push_back(number(1 + next(3)) + number(next(7) - 3) + field(15) + field(12) + field(11) + field(10));
        TempDir dir;
        dir.write("ELEMENT.DAT", file_of(elements));
        dir.write("MESSHIFT.DAT", file_of(meas));
        auto r = testsupport::run(MESFIT_BIN, dir.path(), "\n\n");
        EXPECT_EQ(r.status, 0) << "run " << run << "\n" << r.out << r.err;
        std::stringstream warnings(r.err);
        for (std::string line; std::getline(warnings, line);) {
            // Searching backwards from position 0 can match at the start alone, so this is a
            // prefix test.
            EXPECT_EQ(line.rfind("mesfit: ", 0), 0u) << "run " << run << ": " << line;
            for (char c : line)
                EXPECT_TRUE(c >= ' ' && c <= '~') << "run " << run << ": " << line;
        }
        // Reading by lines also accepts a last line without its line feed, so a warning cut short
        // has to be caught here.
        EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << "run " << run;
        auto quiet = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", {"--quiet"});
        EXPECT_EQ(quiet.err, "") << "run " << run;
        EXPECT_EQ(quiet.out, r.out) << "run " << run;
        EXPECT_EQ(quiet.status, r.status) << "run " << run;
        // An assertion that ends the test, because with fewer than two characters the subtraction
        // below would wrap and substr would throw.
        ASSERT_GE(r.out.size(), 2u) << "run " << run;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << "run " << run;
    }
}

}  // namespace
