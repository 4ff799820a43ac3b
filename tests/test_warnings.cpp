// Warnings of the real program on standard error: a table that ends at a
// record that cannot be read, a measurement whose element has no row, a
// base that the power refuses. Standard output stays the plain run's, and
// --quiet silences every warning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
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

std::vector<std::string> with_lines(std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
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
        {"a tilde, DEL and bytes above 127: the tilde as it is, the others escaped",
         {sample_elements, replaced(sample_meas, 2, with(sample_meas[1], 20, "~\x7f\x80\xff"))},
         {sample_elements, first(sample_meas, 1)},
         "MESSHIFT.DAT:2: columns 20-31 \"~\\x7F\\x80\\xFF 481.337\" is not a number; the table ends here, 1 "
         "measurement read"},
        {"a letter in the third element's first value",
         {replaced(sample_elements, 3, with(sample_elements[2], 8, "q")), sample_meas},
         {first(sample_elements, 2), sample_meas},
         "ELEMENT.DAT:3: columns 3-12 \"    9q.500\" is not a number; the table ends here, 2 elements read"},
    };
    for (const Case& c : cases) {
        const auto damaged = run(c.damaged);
        const auto cut = run(c.cut);
        EXPECT_TRUE(damaged.out == cut.out) << c.what << "\n" << tail(damaged.out) << "\n" << tail(cut.out);
        // With --batch, a normal ending after a table read in part is 5.
        EXPECT_EQ(damaged.status, cut.status == 0 ? 5 : cut.status) << c.what;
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
        {"a record numbered 0 ends the measurements, only blank lines after it",
         {sample_elements, with_lines(first(sample_meas, 8), {meas_line(0, 0, 1.0, 1.0, 1.0, 1.0), "  "})}},
        {"blank lines after the table's end", {sample_elements, with_lines(first(sample_meas, 3), {"", "   ", ""})}},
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

// ------------------------------------------------ what the fit leaves out

// The input files of a run as bytes; a file that is not given is missing.
struct Inputs {
    std::map<std::string, std::string> files;
    std::vector<std::string> read_only;  // made read-only before the run
};

struct Seen {
    testsupport::RunResult run;
    std::map<std::string, std::string> files;  // every file of the folder after the run
};

Seen run_in_folder(const Inputs& in, const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& [name, bytes] : in.files)
        dir.write(name, bytes);
    for (const auto& name : in.read_only)
        chmod(dir.file(name).c_str(), 0444);
    Seen s;
    s.run = testsupport::run(MESFIT_BIN, dir.path(), "", args);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        s.files[e.path().filename().string()] = read_file(e.path().string());
    for (const auto& name : in.read_only)
        chmod(dir.file(name).c_str(), 0644);  // so that the folder can be removed everywhere
    return s;
}

// Built by a function, not in place in a table of cases: g++ 12 at -O3 takes
// a map built in place for uninitialised in the table's destructor (a false
// -Wmaybe-uninitialized).
Inputs files(std::map<std::string, std::string> bytes, std::vector<std::string> read_only = {}) {
    return {std::move(bytes), std::move(read_only)};
}

Inputs tables(const std::vector<std::string>& elements, const std::vector<std::string>& meas) {
    return files({{"ELEMENT.DAT", file_of(elements)}, {"MESSHIFT.DAT", file_of(meas)}});
}

std::string lines(const std::vector<std::string>& texts) {
    std::string s;
    for (const auto& t : texts)
        s += warning(t);
    return s;
}

// The sample's first record with its shift written `by` columns too far
// to the right.
std::string shifted_shift(int by) {
    std::string l = meas_line(1, 0, 1334.283, 195.510, 168.248, -43.791);
    return l.insert(42, static_cast<std::size_t>(by), ' ');
}

// Each case is told on standard error, exactly as given, and nowhere else:
// standard output, the exit status and every file are those of the same
// run with --quiet, which writes nothing to standard error.
TEST(Warnings, WhatTheFitLeavesOutIsToldAndNothingElseChanges) {
    const std::vector<std::string> m12 = first(sample_meas, 12);
    std::vector<std::string> cr_only_records = first(sample_meas, 4);
    std::string cr_only;
    for (const auto& l : cr_only_records)
        cr_only += l + "\r";
    const std::string long_line = sample_meas[0] + std::string(1047, ' ') + "7";  // 1100 characters
    const std::string long_blanks = sample_meas[1] + std::string(1100, ' ');
    struct Case {
        const char* what;
        Inputs in;
        std::vector<std::string> err;
        std::vector<std::string> args = {"--batch"};
    } cases[] = {
        {"a blank line in the middle (5 of 12 measurements fitted)",
         tables(sample_elements, with_lines(first(m12, 5), with_lines({""}, {m12.begin() + 5, m12.end()}))),
         {"MESSHIFT.DAT:6: a blank record ends the table; 7 more lines are not read"}},
        {"a line of blanks, blank lines after the last record not counted",
         tables(sample_elements, with_lines(first(m12, 3), {"          ", m12[3], "", m12[4], "   ", ""})),
         {"MESSHIFT.DAT:4: a blank record ends the table; 3 more lines are not read"}},
        {"an element numbered 0 before another element",
         tables(with_lines(sample_elements, {elem_line(4, 95.5, 3.0, 280.5)}), m12),
         {"ELEMENT.DAT:4: a record numbered 0 ends the table; 1 more line is not read"}},
        {"a blank line in both tables",
         tables({sample_elements[0], "", "x"}, {sample_meas[0], "", "x"}),
         {"ELEMENT.DAT:2: a blank record ends the table; 1 more line is not read",
          "MESSHIFT.DAT:2: a blank record ends the table; 1 more line is not read"}},
        {"a shift one column and one three columns too far right",
         tables(sample_elements, with_lines(first(m12, 6), {shifted_shift(1), m12[7], shifted_shift(3)})),
         {"MESSHIFT.DAT:7: column 53 \"1\" lies beyond the last field (columns 43-52) and is not read; the same "
          "holds for 1 more line, the last line 9"}},
        {"a remark behind an element",
         tables(replaced(sample_elements, 2, sample_elements[1] + "  # Ne ~\x7f\xe9"), m12),
         {"ELEMENT.DAT:2: columns 35-42 \"# Ne ~\\x7F\\xE9\" lie beyond the last field (columns 23-32) and are not "
          "read"}},
        {"text beyond the fields of the record that ends the table is not the table's",
         tables(sample_elements, with_lines(first(m12, 2), {meas_line(0, 0, 0, 0, 0, 0) + " end"})), {}},
        {"lines ended by CR alone read as one",
         files({{"ELEMENT.DAT", file_of(sample_elements)}, {"MESSHIFT.DAT", cr_only}}),
         {"MESSHIFT.DAT:1: this line holds 4 carriage returns that no line feed follows: only a line feed ends a "
          "line, so lines ended by a carriage return alone read as one"}},
        {"a line longer than a record; one longer only by blanks is not told",
         tables(sample_elements, {long_line, long_blanks, m12[2]}),
         {"MESSHIFT.DAT:1: the line is 1100 characters long and a record holds 1024, so what follows column 1024 "
          "is not read"}},
        {"MESSHIFT.DAT missing", files({{"ELEMENT.DAT", file_of(sample_elements)}}),
         {"MESSHIFT.DAT: there was no such file, so it has been created empty",
          "MESSHIFT.DAT: the table holds no measurement, so the fit has nothing to fit"}},
        {"ELEMENT.DAT missing", files({{"MESSHIFT.DAT", file_of(first(m12, 2))}}),
         {"ELEMENT.DAT: there was no such file, so it has been created empty",
          "ELEMENT.DAT: the table holds no element",
          "MESSHIFT.DAT:1: element 1 has no row in ELEMENT.DAT (0 elements read), so its values are 0; the model "
          "divides by the third, so the run ends with *ERR* KO-01",
          "MESSHIFT.DAT:2: element 2 has no row in ELEMENT.DAT (0 elements read), so its values are 0; the model "
          "divides by the third, so the run ends with *ERR* KO-01"}},
        {"a first record numbered 0 and nothing after it",
         tables(sample_elements, {meas_line(0, 0, 1.0, 1.0, 1.0, 1.0)}),
         {"MESSHIFT.DAT: the table holds no measurement, so the fit has nothing to fit"}},
        {"element 33", tables(sample_elements, {m12[0], meas_line(33, 0, 1.0, 1.0, 1.0, 1.0)}),
         {"MESSHIFT.DAT:2: element number 33 is above 32, the highest one the table takes"}},
        {"a fourth element, after a remark on an earlier line",
         tables(sample_elements, with_lines(replaced(first(m12, 3), 2, m12[1] + " !"),
                                            {m12[3], meas_line(7, 0, 1.0, 1.0, 1.0, 1.0)})),
         {"MESSHIFT.DAT:2: column 54 \"!\" lies beyond the last field (columns 43-52) and is not read",
          "MESSHIFT.DAT:5: element 7 is a fourth different element, after 1, 2 and 3; a run takes at most three"}},
        {"elements out of order", tables({sample_elements[0], elem_line(3, 1, 1, 1)}, m12),
         {"ELEMENT.DAT:2: element 3 where element 2 is due: the elements are numbered 1, 2, 3, ... in the order "
          "of the file"}},
        {"a tenth element", tables([] {
             std::vector<std::string> e;
             for (int k = 1; k <= 10; ++k)
                 e.push_back(elem_line(k, 1, 1, 1));
             return e;
         }(), m12),
         {"ELEMENT.DAT:10: element 10 would be a tenth element; the table holds at most nine"}},
        {"a hundredth measurement", tables(sample_elements, [&] {
             std::vector<std::string> m;
             for (int j = 0; j < 100; ++j)
                 m.push_back(sample_meas[static_cast<std::size_t>(j) % sample_meas.size()]);
             return m;
         }()),
         {"MESSHIFT.DAT:100: a 100th measurement; the table holds at most 99"}},
        {"a read-only FIT.DAT",
         files({{"ELEMENT.DAT", file_of(sample_elements)}, {"MESSHIFT.DAT", file_of(m12)}, {"FIT.DAT", "old\r\n"}},
               {"FIT.DAT"}),
         {"FIT.DAT: the file is read only, so the run ends with *ERR* IO-30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Seen told = run_in_folder(c.in, c.args);
        std::vector<std::string> quiet_args = c.args;
        quiet_args.push_back("--quiet");
        const Seen quiet = run_in_folder(c.in, quiet_args);
        EXPECT_EQ(told.run.err, lines(c.err));
        EXPECT_EQ(quiet.run.err, "");
        EXPECT_TRUE(told.run.out == quiet.run.out) << tail(told.run.out) << "\n" << tail(quiet.run.out);
        EXPECT_EQ(told.run.status, quiet.run.status);
        EXPECT_TRUE(told.files == quiet.files);
        for (const auto& [name, bytes] : c.in.files)
            EXPECT_TRUE(told.files.at(name) == bytes || name == "FIT.DAT") << name << " changed";
    }
}

// Text beyond a record's last field is quoted whole up to 24 characters;
// a longer one shows its first 20 and an ellipsis.
TEST(Warnings, TextBeyondTheFieldsIsQuotedWholeUpTo24Characters) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    const struct {
        std::size_t length;
        std::string shown;
    } cases[] = {
        {20, "\"abcdefghijklmnopqrst\""},
        {21, "\"abcdefghijklmnopqrstu\""},
        {24, "\"abcdefghijklmnopqrstuvwx\""},
        {25, "\"abcdefghijklmnopqrst\"..."},
        {36, "\"abcdefghijklmnopqrst\"..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // One blank after the shift's field, then the text: columns 54 on.
        const std::string remark = sample_meas[1] + " " + letters.substr(0, c.length);
        const auto r = run({sample_elements, {sample_meas[0], remark, sample_meas[2]}});
        EXPECT_EQ(r.err, warning("MESSHIFT.DAT:2: columns 54-" + std::to_string(53 + c.length) + " " + c.shown +
                                 " lie beyond the last field (columns 43-52) and are not read"));
    }
}

// Each ending is the run on what the table took: the console of a table
// ended early equals that of the table cut there.
TEST(Warnings, ARecordThatEndsTheTableIsTheEndOfTheFile) {
    const std::vector<std::string> m12 = first(sample_meas, 12);
    const auto ended = run({sample_elements, with_lines(first(m12, 5), with_lines({""}, {m12.begin() + 5, m12.end()}))});
    const auto cut = run({sample_elements, first(m12, 5)});
    EXPECT_TRUE(ended.out == cut.out);
    EXPECT_EQ(cut.err, "");
}

// The markers outside the screen are told when the plot is seen (here
// its image), with the largest residual as FIT.DAT shows it.
TEST(Warnings, MarkersOffTheScreenAreCountedWhenThePlotIsSeen) {
    if (!MESFIT_HAVE_PNG)
        GTEST_SKIP() << "this build has no libpng";
    // The sample with two shifts moved by 0.5 and by -0.45 MHz, the others
    // still close to the fitted model. The residuals are read from FIT.DAT.
    std::vector<std::string> meas = sample_meas;
    meas[4] = with(meas[4], 43, "  -200.821");
    meas[9] = with(meas[9], 43, "     7.766");
    TempDir dir;
    dir.write("ELEMENT.DAT", file_of(sample_elements));
    dir.write("MESSHIFT.DAT", file_of(meas));
    const auto seen = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--plot", "plot.png"});
    const std::vector<std::string> fit = lines_of(dir.read("FIT.DAT"));
    ASSERT_EQ(fit.size(), meas.size());
    auto residual = [&](std::size_t j) { return std::stod(fit[j].substr(58, 10)); };
    auto row = [&](std::size_t j) { return 383.0 - residual(j) * 1000.0; };
    auto column = [&](std::size_t j) { return std::stod(fit[j].substr(27, 11)) * 1000.0 + std::stod(fit[j].substr(16, 11)) * 500.0; };
    int outside = 0;
    std::size_t worst = 0;
    for (std::size_t j = 0; j < fit.size(); ++j) {
        const bool off = row(j) <= -1.0 || row(j) >= 768.0 || column(j) <= -1.0 || column(j) >= 1024.0;
        outside += off;
        if (off && (outside == 1 || std::fabs(residual(j)) > std::fabs(residual(worst))))
            worst = j;
    }
    ASSERT_EQ(outside, 2);
    std::string r = fit[worst].substr(58, 10);
    r.erase(0, r.find_first_not_of(' '));
    EXPECT_EQ(seen.err, warning("MESSHIFT.DAT:" + std::to_string(worst + 1) +
                                ": 2 of the 50 markers lie outside the plot's 1024 x 768 screen; the largest residual "
                                "among them is this measurement's, " + r + " MHz"));
    // Drawn for nobody: not told.
    EXPECT_EQ(testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch"}).err, "");
}


// The shift of a measurement at the starting parameters, as the model
// defines it (w = 299.729458 / c, t = (1 + 0.18 n) u2, ...), for an
// observed shift that the fit leaves where it starts.
double start_shift(double a, double c, int n, double v1, double v2, double v3) {
    const double w = 299.729458 / c;
    const double u1 = (a / 1000.0) / w, u2 = (v1 / 1000.0) / w, u3 = (v3 / 1000.0) / (2.0 * w);
    const double u4 = (v2 / 1000.0) / w + u3;
    const double t = (1.0 + n * 0.18) * u2;
    return 2.0 * (23.0 * t * t * std::pow(0.592 * t + u3 - 0.698 * u1, -0.887) - 23.0 * t * t * std::pow(u4, -0.887));
}

// A marker is on the screen where its place, truncated toward zero as it
// is drawn, is a pixel of the screen: a place between -1 and 0 is pixel 0,
// one between 1023 and 1024 (767 and 768) the last column (row). Each run
// has a marker truly off the screen, so the count shows the others were
// weighed and not counted. The plot's place of a marker is x = (v2 + v3 /
// 2) pixels across and 383 + 1000 (observed - model) down; every
// measurement's observed shift is its model's at the starting parameters
// plus the residual wanted, and those residuals add up to 0, so the fit
// stays where it starts. A negative x needs a negative third value c
// (else the power's base is negative).
TEST(Warnings, MarkersJustInsideTheScreenAreNotCountedOff) {
    struct Marker {
        double v2, y;  // the plot's column (v3 = 0) and observed - model
    };
    struct Case {
        const char* what;
        double a, c, v1;
        std::vector<Marker> markers;
        int outside, worst;  // the markers off the screen, the line of the largest residual
    } cases[] = {
        {"rows -0.5 and 767.5 on the screen, three rows beyond it", 150.0, 299.729, 1334.283,
         {{195.51, -0.3835}, {195.51, 0.3845}, {195.51, 1.0}, {195.51, -0.4}, {195.51, -0.601}}, 3, 3},
        {"column -0.5 on the screen, column -1.5 not", 1000.0, -299.72946, 100.0, {{-0.5, 0.0}, {-1.5, 0.0}}, 1, 2},
        {"column 1023.5 on the screen, column 1024.5 not", 150.0, 299.729, 1334.283, {{1023.5, 0.0}, {1024.5, 0.0}},
         1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> meas;
        for (const Marker& m : c.markers) {
            char shift[16];
            std::snprintf(shift, sizeof shift, "%10.5f", start_shift(c.a, c.c, 0, c.v1, m.v2, 0.0) + m.y);
            meas.push_back(with(meas_line(1, 0, c.v1, m.v2, 0.0, 0.0), 43, shift));
        }
        TempDir dir;
        dir.write("ELEMENT.DAT", file_of({elem_line(1, c.a, 0.0, c.c)}));
        dir.write("MESSHIFT.DAT", file_of(meas));
        const auto r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--plot", "plot.png"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> fit = lines_of(dir.read("FIT.DAT"));
        ASSERT_EQ(fit.size(), meas.size());
        std::string residual = fit[static_cast<std::size_t>(c.worst) - 1].substr(58, 10);
        residual.erase(0, residual.find_first_not_of(' '));
        EXPECT_EQ(r.err, warning("MESSHIFT.DAT:" + std::to_string(c.worst) + ": " + std::to_string(c.outside) +
                                 " of the " + std::to_string(c.markers.size()) + " markers " +
                                 (c.outside == 1 ? "lies" : "lie") +
                                 " outside the plot's 1024 x 768 screen; the largest residual among them is this "
                                 "measurement's, " + residual + " MHz"));
    }
}

}  // namespace
