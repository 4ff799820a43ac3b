// What the tables leave out, told by the real program on standard error:
// a table that ends at a record that cannot be read, a blank record or one
// numbered 0 before more lines, text beyond the fields, lines too long or
// ended by CR alone, a missing table, the record that broke a rule.
// Standard output, the status and the files stay the plain run's, and
// --quiet silences every warning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"
#include "support/tables.h"
#include "support/warning_runs.h"

using namespace warning_runs;
using testsupport::elem_line;
using testsupport::meas_line;

namespace {

// A table that ends at an unreadable record is the table that ends there:
// the console shows the run on the records before it, byte for byte.
TEST(TableWarnings, ATableEndingAtAnUnreadableRecordIsNamed) {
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
        // With --batch, a normal ending after a table read in part is 5,
        // also when the fit on the records read did not converge (6).
        EXPECT_EQ(damaged.status, cut.status == 0 || cut.status == 6 ? 5 : cut.status) << c.what;
        // Element 3's measurements now have no row: further lines follow.
        EXPECT_EQ(damaged.err.substr(0, c.err.size() + 9), warning(c.err)) << c.what;
        const auto quiet = run(c.damaged, {"--batch", "--quiet"});
        EXPECT_EQ(quiet.err, "") << c.what;
        EXPECT_TRUE(quiet.out == damaged.out) << c.what;
    }
}

TEST(TableWarnings, TheSampleRunOnItsFourRecordsShowsTheRmsOfTheIssue) {
    const auto r = run({sample_elements, replaced(sample_meas, 5, with(sample_meas[4], 9, "x"))});
    ASSERT_GE(r.out.size(), 25u);
    EXPECT_EQ(r.out.substr(r.out.size() - 25), "RMS ERROR=   0.0064 MHz\r\n");
}

TEST(TableWarnings, TablesEndedByTheirRulesGiveNoWarning) {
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
TEST(TableWarnings, WhatTheFitLeavesOutIsToldAndNothingElseChanges) {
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
TEST(TableWarnings, TextBeyondTheFieldsIsQuotedWholeUpTo24Characters) {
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
TEST(TableWarnings, ARecordThatEndsTheTableIsTheEndOfTheFile) {
    const std::vector<std::string> m12 = first(sample_meas, 12);
    const auto ended = run({sample_elements, with_lines(first(m12, 5), with_lines({""}, {m12.begin() + 5, m12.end()}))});
    const auto cut = run({sample_elements, first(m12, 5)});
    EXPECT_TRUE(ended.out == cut.out);
    EXPECT_EQ(cut.err, "");
}

}  // namespace
