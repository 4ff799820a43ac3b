// Warnings of the real program on standard error: a table that ends at a
// record that cannot be read, a measurement whose element has no row, a
// base that the power refuses. Standard output stays the plain run's, and
// --quiet silences every warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/tables.h"

using testsupport::elem_line;
using testsupport::file_of;
using testsupport::meas_line;
using testsupport::read_file;
using testsupport::lines_of;
using testsupport::TempDir;

namespace {

const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";

const std::vector<std::string> sample_elements = lines_of(read_file(golden + "ELEMENT.DAT"));
const std::vector<std::string> sample_meas = lines_of(read_file(golden + "MESSHIFT.DAT"));

std::vector<std::string> first(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.begin(), lines.begin() + static_cast<long>(n)};
}

// `line` with the columns from `column` (from 1) replaced by `text`.
std::string with(std::string line, std::size_t column, const std::string& text) {
    line.resize(std::max(line.size(), column - 1 + text.size()), ' ');
    return line.replace(column - 1, text.size(), text);
}

std::vector<std::string> replaced(std::vector<std::string> lines, std::size_t number, const std::string& line) {
    lines.at(number - 1) = line;
    return lines;
}

struct Files {
    std::vector<std::string> elements, meas;
};

testsupport::RunResult run(const Files& f, const std::vector<std::string>& args = {"--batch"}) {
    TempDir dir;
    dir.write("ELEMENT.DAT", file_of(f.elements));
    dir.write("MESSHIFT.DAT", file_of(f.meas));
    return testsupport::run(MESFIT_BIN, dir.path(), "", args);
}

// The last lines of a console, enough to tell how a run ended.
std::string tail(const std::string& out) { return out.size() > 400 ? out.substr(out.size() - 400) : out; }

std::string warning(const std::string& text) { return "mesfit: " + text + "\n"; }

// A table that ends at an unreadable record is the table that ends there:
// the console shows the run on the records before it, byte for byte.
TEST(Warnings, ATableEndingAtAnUnreadableRecordIsNamed) {
    struct Case {
        const char* what;
        Files damaged;
        Files cut;  // the same tables ended by the end of the file instead
        std::string err;
    } cases[] = {
        {"a letter in record 5 (the sample)",
         {sample_elements, replaced(sample_meas, 5, with(sample_meas[4], 9, "x"))},
         {sample_elements, first(sample_meas, 4)},
         "MESSHIFT.DAT:5: columns 5-19 \"    x  1386.914\" is not a number; the table ends here, 4 measurements read"},
        {"a shift beyond the range of a real",
         {sample_elements, replaced(sample_meas, 7, with(sample_meas[6], 43, "   1.0E999"))},
         {sample_elements, first(sample_meas, 6)},
         "MESSHIFT.DAT:7: columns 43-52 \"   1.0E999\" is beyond the range of a real; the table ends here, 6 "
         "measurements read"},
        {"a tab and a quote in the first record",
         {sample_elements, replaced(sample_meas, 1, with(sample_meas[0], 20, "\t12.\"5"))},
         {sample_elements, {}},
         "MESSHIFT.DAT:1: columns 20-31 \"\\t12.\\\"595.510\" is not a number; the table ends here, 0 measurements "
         "read"},
        {"a letter in the third element's first value",
         {replaced(sample_elements, 3, with(sample_elements[2], 8, "q")), sample_meas},
         {first(sample_elements, 2), sample_meas},
         "ELEMENT.DAT:3: columns 3-12 \"    9q.500\" is not a number; the table ends here, 2 elements read"},
    };
    for (const Case& c : cases) {
        const auto damaged = run(c.damaged);
        const auto cut = run(c.cut);
        EXPECT_TRUE(damaged.out == cut.out) << c.what << "\n" << tail(damaged.out) << "\n" << tail(cut.out);
        EXPECT_EQ(damaged.status, cut.status) << c.what;
        // Element 3's measurements now have no row: further lines follow.
        EXPECT_EQ(damaged.err.substr(0, c.err.size() + 9), warning(c.err)) << c.what;
        const auto quiet = run(c.damaged, {"--batch", "--quiet"});
        EXPECT_EQ(quiet.err, "") << c.what;
        EXPECT_TRUE(quiet.out == damaged.out) << c.what;
    }
}

TEST(Warnings, TheSampleRunOnItsFourRecordsShowsTheRmsOfTheIssue) {
    const auto r = run({sample_elements, replaced(sample_meas, 5, with(sample_meas[4], 9, "x"))});
    ASSERT_GE(r.out.size(), 25u);
    EXPECT_EQ(r.out.substr(r.out.size() - 25), "RMS ERROR=   0.0064 MHz\r\n");
}

TEST(Warnings, TablesEndedByTheirRulesGiveNoWarning) {
    struct Case {
        const char* what;
        Files files;
    } cases[] = {
        {"the sample", {sample_elements, sample_meas}},
        {"a record numbered 0 ends the measurements",
         {sample_elements, replaced(sample_meas, 9, meas_line(0, 0, 1.0, 1.0, 1.0, 1.0))}},
        {"a blank line ends both tables", {{sample_elements[0], "", "x"}, {sample_meas[0], "", "x"}}},
        {"a last line without its end", {sample_elements, first(sample_meas, 3)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.files).err, "") << c.what;
}

// A measurement's element without a row of its own: the row the model
// reads holds zeros (or the record that ended ELEMENT.DAT), and a third
// value of zero is divided by.
TEST(Warnings, ElementsWithoutARowAreNamedOnce) {
    const std::string m = sample_meas[0].substr(2);  // the columns after the element number
    struct Case {
        const char* what;
        Files files;
        std::string err;
        std::string ending;  // the start of the console's last lines
    } cases[] = {
        {"element 4 of three, named twice",
         {sample_elements, {sample_meas[0], " 4" + m, " 4" + m}},
         warning("MESSHIFT.DAT:2: element 4 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"element 12, beyond the rows",
         {sample_elements, {"12" + m}},
         warning("MESSHIFT.DAT:1: element 12 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"a negative element number",
         {sample_elements, {sample_meas[1], "-1" + m}},
         warning("MESSHIFT.DAT:2: element -1 has no row in ELEMENT.DAT (3 elements read), so its values are 0; "
                 "the model divides by the third, so the run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"a defined element with the third value 0",
         {{sample_elements[0], elem_line(2, 220.0, 8.25, 0.0), sample_elements[3]}, {sample_meas[0], sample_meas[1]}},
         warning("MESSHIFT.DAT:2: element 2 has the third value 0 (ELEMENT.DAT:2); the model divides by it, so the "
                 "run ends with *ERR* KO-01"),
         "*ERR* KO-01"},
        {"the row of the record that ended ELEMENT.DAT",
         {{sample_elements[0], elem_line(0, 220.0, 8.25, 320.0)}, {sample_meas[0], sample_meas[1]}},
         warning("MESSHIFT.DAT:2: element 2 has no row in ELEMENT.DAT (1 element read), so the values of the record "
                 "that ended ELEMENT.DAT are used"),
         "RMS ERROR="},
    };
    for (const Case& c : cases) {
        const auto r = run(c.files);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_NE(r.out.find(c.ending), std::string::npos) << c.what << "\n" << tail(r.out);
        EXPECT_EQ(run(c.files, {"--batch", "--quiet"}).err, "") << c.what;
    }
}

std::string g6(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The power's bases, written out for element 1 of the sample (a = 150,
// c = 299.729), a measurement with multiplier 0 and the starting
// parameters: t = v1 / 1000 / w, the model base 0.592 t + v3 / 2000 / w -
// 0.698 a / 1000 / w, the observed base (v2 + v3 / 2) / 1000 / w.
TEST(Warnings, ABaseThatThePowerRefusesNamesItsMeasurement) {
    const double w = 299.729458 / 299.729;
    const std::string zero_a = elem_line(1, 0.0, 12.5, 299.729);
    struct Case {
        const char* what;
        std::string element;
        std::string meas;  // the third record
        std::string term, base, error, rule;
    } cases[] = {
        {"negative model base", sample_elements[0], meas_line(1, 0, 0.0, 195.51, 0.0, -151.513), "model",
         g6(-(0.698 * (150.0 / 1000.0 / w))), "EX-02", "a negative base needs an integer exponent"},
        {"zero model base", zero_a, meas_line(1, 0, 0.0, 195.51, 0.0, -151.513), "model", "0", "EX-01",
         "a zero base needs a positive exponent"},
        {"negative observed base", zero_a, meas_line(1, 0, 1000.0, -100.0, 0.0, 1.0), "observed",
         g6(-100.0 / 1000.0 / w), "EX-02", "a negative base needs an integer exponent"},
        {"zero observed base", zero_a, meas_line(1, 0, 1000.0, -50.0, 100.0, 1.0), "observed", "0", "EX-01",
         "a zero base needs a positive exponent"},
    };
    for (const Case& c : cases) {
        const Files f{{c.element, sample_elements[3]}, {sample_meas[0], sample_meas[3], c.meas}};
        const auto r = run(f);
        EXPECT_EQ(r.err, warning("MESSHIFT.DAT:3: the base of the power in the " + c.term +
                                 " term of this measurement is " + c.base + " and the exponent -0.887; " + c.rule +
                                 ", so the run ends with *ERR* " + c.error))
            << c.what;
        EXPECT_EQ(r.out.substr(0, 11), "*ERR* " + c.error) << c.what;
        const auto quiet = run(f, {"--batch", "--quiet"});
        EXPECT_EQ(quiet.err, "") << c.what;
        EXPECT_TRUE(quiet.out == r.out) << c.what;
    }
}

}  // namespace
