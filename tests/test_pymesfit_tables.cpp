// The Python module's reader of the two tables (pymesfit/tables.h) held to
// the real program: on the same folder it keeps the records the program's
// run lists in its results (values bit for bit), tells the notes the
// program tells about the lines it leaves out (file, line, text), ends at
// the same rules with the program's console message, reads the uncertainty
// a weighted run reads, and never creates a missing table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pymesfit/tables.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using json = nlohmann::json;
using pymesfit::Note;
using pymesfit::Tables;
using testsupport::elem_line;
using testsupport::file_of;
using testsupport::lines_of;
using testsupport::meas_line;
using testsupport::read_file;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// The globals here are filled before main runs, in the order they are declared, so this path has
// to stay above the tables read through it. MESFIT_SOURCE_DIR comes from the build.
const std::string sample_dir = std::string(MESFIT_SOURCE_DIR) + "/examples/sample/";
// Held as lines without their endings. Tests change single lines and put the file together again
// with `file_of` or `lf`, so a case differs from the sample only where it says so.
const Lines sample_elements = lines_of(read_file(sample_dir + "ELEMENT.DAT"));
// Several cases join `from(sample_meas, 45)`, so the sample needs at least 45 measurement lines.
const Lines sample_meas = lines_of(read_file(sample_dir + "MESSHIFT.DAT"));

// The warnings that are about the tables' lines, not about the run.
const std::set<std::string> table_codes = {"file-created", "unreadable-record", "beyond-fields", "line-cut",
                                           "bare-cr",      "table-ended",       "empty-table",   "table-rule"};

// What the program made of the tables in a folder.
struct ProgramView {
    // The whole of results.json, kept because tests also look at the measurements, the ending and
    // the warnings that are no table notes.
    json results;
    std::vector<Note> notes;   // its table warnings, in the order told
    std::string console_end;   // the last console line, without its ending
    std::string err;
};

// Output without any line gives an empty string, since `back()` on an empty vector is undefined.
std::string last_line(const std::string& out) {
    const Lines lines = lines_of(out);
    return lines.empty() ? std::string() : lines.back();
}

// Runs the program in the folder and gathers its side of the comparison. `more_args` follow the
// fixed ones, as with `--weights`.
ProgramView program_on(const TempDir& dir, const Lines& more_args = {}) {
    Lines args = {"--batch", "--json", "results.json"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    const testsupport::RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", args);
    ProgramView v;
    v.err = r.err;
    v.console_end = last_line(r.out);
    // A run that writes no results.json cannot pass through here, as the parse would throw. Runs
    // ended by a table rule still write one; the refused weighted runs do not, and their test
    // calls `run` itself.
    v.results = json::parse(dir.read("results.json"));
    // Only warnings with a code from `table_codes` become notes, in the program's order. A null
    // line becomes 0, the number the module's note must carry to compare equal.
    for (const json& w : v.results.at("warnings"))
        if (table_codes.count(w.at("code").get<std::string>()))
            v.notes.push_back({w.at("file").get<std::string>(), w.at("line").is_null() ? 0 : w.at("line").get<int>(),
                               w.at("text").get<std::string>()});
    return v;
}

// The module first: the program may create a missing table.
struct Both {
    Tables mine;
    ProgramView program;
};

// Gives both readers the same bytes in one fresh folder. The arguments are whole file contents,
// line endings included, not lists of lines.
Both read_both(const std::string& elements, const std::string& meas, const Lines& more_args = {}) {
    TempDir dir;
    dir.write("ELEMENT.DAT", elements);
    dir.write("MESSHIFT.DAT", meas);
    Both b;
    b.mine = pymesfit::read_tables(dir.path());
    b.program = program_on(dir, more_args);
    return b;
}

// One string for the whole list lets a single EXPECT_EQ check number, order, file, line and text
// of the notes, and a failure prints both lists in full.
std::string listed(const std::vector<Note>& notes) {
    std::string s;
    for (const Note& n : notes)
        s += n.file + ":" + std::to_string(n.line) + ": " + n.text + "\n";
    return s;
}

// Comparing the bit patterns tells -0.0 from 0.0, which `==` on doubles takes as equal, and allows
// no rounding difference.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Compares record by record in table order. The uncertainty is left to the weighted test.
void expect_same_records(const Tables& t, const json& results, const std::string& what) {
    const json& m = results.at("measurements");
    // The assertion ends only this helper, not the test that called it. It must come before the
    // loop, which indexes the module's records by the program's count.
    ASSERT_EQ(t.measurements.size(), m.size()) << what;
    for (std::size_t j = 0; j < m.size(); ++j) {
        const pymesfit::Record& r = t.measurements[j];
        const std::string at = what + ", measurement " + std::to_string(j + 1);
        // The line number shows that the same lines were kept, even where the sample's records
        // repeat and their values alone could not tell them apart.
        EXPECT_EQ(r.line, m[j].at("line").get<int>()) << at;
        EXPECT_EQ(r.element, m[j].at("element").get<int>()) << at;
        EXPECT_EQ(r.multiplier, m[j].at("multiplier").get<int>()) << at;
        EXPECT_EQ(bits(r.v1), bits(m[j].at("v1").get<double>())) << at;
        EXPECT_EQ(bits(r.v2), bits(m[j].at("v2").get<double>())) << at;
        EXPECT_EQ(bits(r.v3), bits(m[j].at("v3").get<double>())) << at;
        EXPECT_EQ(bits(r.observed), bits(m[j].at("observed").get<double>())) << at;
    }
}

// The rule's note is the program's last table warning; its console line
// is the message.
std::string rule_error(const ProgramView& p) {
    if (p.notes.empty())
        return {};
    const Note& n = p.notes.back();
    return n.file + ":" + std::to_string(n.line) + ": " + p.console_end;
}

// Searches the warnings themselves, because a Note does not carry the code.
bool broke_a_rule(const ProgramView& p) {
    for (const json& w : p.results.at("warnings"))
        if (w.at("code") == "table-rule")
            return true;
    return false;
}

// Records, notes and error as the program's, whichever way the run went.
void expect_as_program(const Both& b, const std::string& what) {
    // Notes are compared before the branch, so those told ahead of a broken rule are checked too.
    EXPECT_EQ(listed(b.mine.notes), listed(b.program.notes)) << what;
    EXPECT_EQ(b.mine.missing, "") << what;
    // After a broken rule only the notes and the message are compared; the records are looked at
    // only when the read ended normally.
    if (broke_a_rule(b.program)) {
        EXPECT_EQ(b.mine.error, rule_error(b.program)) << what;
        return;
    }
    EXPECT_EQ(b.mine.error, "") << what;
    expect_same_records(b.mine, b.program.results, what);
}

// Ends every line, the last one included, with LF alone, where `file_of` uses CR LF.
std::string lf(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// `n` may not exceed the number of lines, since the iterator would pass the end. The cast gives
// the iterator arithmetic a signed offset.
Lines first(const Lines& lines, std::size_t n) { return {lines.begin(), lines.begin() + static_cast<long>(n)}; }

// Drops the first `n` lines, so `first(l, n)` followed by `from(l, n)` is `l` again.
Lines from(const Lines& lines, std::size_t n) { return {lines.begin() + static_cast<long>(n), lines.end()}; }

// `a` is taken by value, so the sample tables passed in stay as they are.
Lines joined(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `line` with the columns from `column` (from 1) replaced by `text`.
std::string with(std::string line, std::size_t column, const std::string& text) {
    // Pads a short line with blanks up to the end of the new text: "ab" with "x" at column 5 grows
    // to 5 characters and becomes "ab  x". Without it `replace` would throw when the column lies
    // well beyond the line.
    line.resize(std::max(line.size(), column - 1 + text.size()), ' ');
    // As many characters go as come in, so the columns after the text keep their places.
    return line.replace(column - 1, text.size(), text);
}

Lines replaced(Lines lines, std::size_t number, const std::string& line) {
    lines.at(number - 1) = line;
    return lines;
}

// The sample's measurements again and again, `n` records.
Lines meas_records(std::size_t n) {
    Lines v;
    // The index wraps round, so any count can be had from the sample, such as 99 records to fill
    // the table or 100 to pass its limit.
    for (std::size_t j = 0; j < n; ++j)
        v.push_back(sample_meas[j % sample_meas.size()]);
    return v;
}

// A measurement record with element number 0. The cases use it to end the table before the end of
// the file.
const std::string zero_meas = meas_line(0, 0, 0.0, 0.0, 0.0, 0.0);

// `what` goes into the failure messages; the other two are complete file contents.
struct Case {
    const char* what;
    std::string elements, meas;
};

// ---------------------------------------------------------------------------

TEST(PymesfitTables, KeepsTheRecordsAndTellsTheNotesOfTheProgram) {
    // The unchanged sample with CR LF line ends. A case that alters one table passes the other one
    // through these.
    const std::string E = file_of(sample_elements), M = file_of(sample_meas);
    // Brings the fourth sample line to 1100 characters in all.
    const std::string long_tail(1100 - sample_meas[3].size(), 'x');
    // Puts a "y" in column 1001 and blanks in columns 1002 to 1030, so the part after column 1024
    // is blank while there is still text beyond the fields. The sample line must be shorter than
    // 1000 characters, as the unsigned subtraction would wrap.
    const std::string blank_tail = std::string(1000 - sample_meas[3].size(), ' ') + "y" + std::string(29, ' ');
    // In `replaced(sample_meas, 5, with(sample_meas[4], ...))` both numbers mean the same record,
    // one counted from 1 and one from 0. The text with a NUL needs its length, 7, given, since a
    // plain literal would end at the NUL. "\x1a" and "c" are separate literals because the hex
    // escape would otherwise take in the "c".
    const Case cases[] = {
        {"the bundled sample", E, M},
        {"lines ended by LF alone", lf(sample_elements), lf(sample_meas)},
        {"a last line without its line end", E, M.substr(0, M.size() - 2)},
        {"a blank line, then more lines", E, file_of(joined(joined(first(sample_meas, 10), {""}), from(sample_meas, 40)))},
        {"a record numbered 0 with text beyond its fields, then more lines", E,
         file_of(joined(first(sample_meas, 7), joined({zero_meas + "  junk"}, from(sample_meas, 45))))},
        {"only blank lines after a record numbered 0", E, file_of(joined(first(sample_meas, 7), {"", "    ", ""}))},
        {"text beyond the last field on several lines", E,
         file_of(replaced(replaced(replaced(sample_meas, 2, sample_meas[1] + "  # checked"), 4, sample_meas[3] + "x"), 6,
                          sample_meas[5] + " a remark of more than twenty-four characters"))},
        {"text beyond the element table's last field", file_of(replaced(sample_elements, 1, sample_elements[0] + " x")), M},
        {"a letter in a measurement's field", E, file_of(replaced(sample_meas, 5, with(sample_meas[4], 9, "x")))},
        {"a shift beyond the range of a real", E, file_of(replaced(sample_meas, 7, with(sample_meas[6], 43, "   1.0E999")))},
        {"a sign alone as the element number", E, file_of(replaced(sample_meas, 3, with(sample_meas[2], 1, " -")))},
        {"a letter in an element's value", file_of(replaced(sample_elements, 3, with(sample_elements[2], 8, "q"))), M},
        {"NUL, tab, DEL and bytes above 127 in a field", E,
         file_of(replaced(sample_meas, 2, with(sample_meas[1], 20, std::string("\0\t\x7f\x80\xff\"\\", 7))))},
        {"a CR alone between two records", E,
         file_of(joined(joined(first(sample_meas, 2), {sample_meas[2] + "\r" + sample_meas[3]}), from(sample_meas, 4)))},
        {"CRs alone on two lines, one of them with two", E,
         file_of(joined(joined(first(sample_meas, 2), {sample_meas[2] + "\r" + sample_meas[3], "\r\r"}), from(sample_meas, 4)))},
        {"CR CR LF: the first CR stays", E, file_of(replaced(sample_meas, 5, sample_meas[4] + "\r"))},
        {"a line of 1100 characters", E, file_of(replaced(sample_meas, 4, sample_meas[3] + long_tail))},
        {"a line of 1030 characters, blank after column 1024", E,
         file_of(replaced(sample_meas, 4, sample_meas[3] + blank_tail))},
        {"a negative element number", E, file_of(replaced(sample_meas, 3, with(sample_meas[2], 1, "-1")))},
        {"byte 26 at the start of a line", E, file_of(joined(first(sample_meas, 8), joined({"\x1a"}, from(sample_meas, 8))))},
        {"byte 26 inside a line", E, file_of(replaced(sample_meas, 9, sample_meas[8] + "\x1a" + "rest"))},
        {"an empty MESSHIFT.DAT", E, ""},
        {"an empty ELEMENT.DAT", "", M},
        {"ELEMENT.DAT ended by its end", file_of(first(sample_elements, 3)), M},
        {"a blank first element line, then the rows", file_of(joined({""}, sample_elements)), M},
        {"99 measurements and a record numbered 0", E, file_of(joined(meas_records(99), {zero_meas}))},
        {"99 measurements and a 100th that cannot be read", E,
         file_of(joined(meas_records(99), {with(sample_meas[0], 9, "x")}))},
        {"byte 26 in the lines after a record numbered 0", E,
         file_of(joined(joined(first(sample_meas, 5), {zero_meas, "a", "b", "\x1a" "c"}), first(sample_meas, 4)))},
        {"a line of more than a mebibyte in a regular file", E,
         file_of(replaced(sample_meas, 2, sample_meas[1] + std::string(1200000, 'x')))},
        {"more than a mebibyte after a record numbered 0", E,
         file_of(joined(joined(first(sample_meas, 5), {zero_meas}), meas_records(25000)))},
    };
    // Each case gets its own folder, so nothing one run writes is there for the next.
    for (const Case& c : cases)
        expect_as_program(read_both(c.elements, c.meas), c.what);
}

// The value of an F10.3 field by the README's rule, through the C
// library's own conversion: blanks ignored, an exponent letter E, D or Q,
// and without a point the last three digits of the mantissa the fraction.
double reference_value(const std::string& field) {
    // The two parts are collected as text and converted once at the end, so the value is rounded a
    // single time and can be compared bit for bit.
    std::string mantissa, exponent;
    bool in_exponent = false;
    for (const char c : field) {
        if (c == ' ')
            continue;
        // The letter is dropped and what follows, sign included, goes to the exponent: "2.5D1"
        // gives "2.5" and "1", which is 25.
        if (std::strchr("EeDdQq", c)) {
            in_exponent = true;
            continue;
        }
        (in_exponent ? exponent : mantissa) += c;
    }
    // A field of blanks alone is zero.
    if (mantissa.empty())
        return 0.0;
    // Without a point the exponent drops by 3: "1234567" becomes 1234567e-3, or 1234.567, and
    // "1e2" becomes 1e-1, or 0.1. With a point the exponent stays as written.
    const long e = (exponent.empty() ? 0 : std::stol(exponent)) - (mantissa.find('.') == std::string::npos ? 3 : 0);
    return std::strtod((mantissa + "e" + std::to_string(e)).c_str(), nullptr);
}

// An element record of the given field texts, each right-justified.
std::string element_record(const std::string& k, const std::string& a, const std::string& b, const std::string& c) {
    // A text may not be longer than its field, or the unsigned width would wrap.
    auto right = [](const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
    // The widths 2, 10, 10 and 10 fix the offsets 2, 12 and 22 at which the test cuts the values
    // out again.
    return right(k, 2) + right(a, 10) + right(b, 10) + right(c, 10);
}

// The run tells how many rows it read where a measurement's element has
// none: one numbered -1 never has.
int program_rows(const ProgramView& p) {
    // The count is taken from the wording of the warning, so this text has to match the program's
    // exactly. `atoi` then reads the digits after the bracket and stops at the first other
    // character.
    const std::string before = " has no row in ELEMENT.DAT (";
    for (const json& w : p.results.at("warnings")) {
        const std::string text = w.at("text").get<std::string>();
        const std::size_t at = text.find(before);
        if (w.at("code") == "element-without-row" && at != std::string::npos)
            return std::atoi(text.c_str() + at + before.size());
    }
    // No such warning was found. No expected row count is negative, so the comparison in the test
    // then fails.
    return -1;
}

TEST(PymesfitTables, ElementRowsAreTheProgramsAndTheirFieldsValues) {
    // The fields cover values with and without a point, blanks between digits, signs, and
    // exponents with E and D. "-0.000" must keep its sign, which only the comparison of bits can
    // see.
    const Lines rows = {
        element_record("1", "150.000", "12.500", "299.729"),
        element_record("2", "1234567", "-0.5", ".125"),
        element_record("3", " 1 2 . 5 0", "0.1234567", "+7.000"),
        element_record("4", "-0.000", "1e2", "2.5D1"),
    };
    struct ElementCase {
        const char* what;
        Lines lines;
        // How many leading lines must end up as rows. In the cases that stop early, readable rows
        // follow the stopping line and must not be kept.
        std::size_t kept;
    } cases[] = {
        {"four rows and a record numbered 0", joined(rows, {elem_line(0, 0, 0, 0)}), 4},
        {"four rows and the end of the file", rows, 4},
        {"a blank line after two rows", joined(first(rows, 2), {"", rows[2]}), 2},
        {"an unreadable third row", replaced(rows, 3, with(rows[2], 25, "x")), 2},
        {"a first row numbered 0", joined({elem_line(0, 1, 2, 3)}, rows), 0},
    };
    // Element -1 never has a row, so the program always warns about this measurement and tells its
    // row count there, which `program_rows` picks up.
    const Lines meas = replaced(sample_meas, 1, with(sample_meas[0], 1, "-1"));
    for (const ElementCase& c : cases) {
        const Both b = read_both(file_of(c.lines), file_of(meas));
        // Must hold before the loop below indexes the rows.
        ASSERT_EQ(b.mine.elements.size(), c.kept) << c.what;
        // For the rows the program's side is compared by count and notes; the values are held
        // against `reference_value`.
        EXPECT_EQ(program_rows(b.program), static_cast<int>(c.kept)) << c.what;
        EXPECT_EQ(listed(b.mine.notes), listed(b.program.notes)) << c.what;
        for (std::size_t i = 0; i < c.kept; ++i) {
            const pymesfit::ElementRow& r = b.mine.elements[i];
            // The kept rows are the leading lines of each case, so row `i` was read from line `i`.
            const std::string& line = c.lines[i];
            const std::string at = std::string(c.what) + ", row " + std::to_string(i + 1);
            // Offsets 2, 12 and 22 are columns 3-12, 13-22 and 23-32.
            EXPECT_EQ(bits(r.a), bits(reference_value(line.substr(2, 10)))) << at;
            EXPECT_EQ(bits(r.b), bits(reference_value(line.substr(12, 10)))) << at;
            EXPECT_EQ(bits(r.c), bits(reference_value(line.substr(22, 10)))) << at;
        }
    }
}

TEST(PymesfitTables, TableRulesEndTheReadWithTheProgramsMessage) {
    // Numbered 1 to 10 without a gap, so that their count is what breaks a rule and not their
    // order.
    Lines ten;
    for (int k = 1; k <= 10; ++k)
        ten.push_back(elem_line(k, 100.0 + k, 1.0, 300.0));
    const std::string E = file_of(sample_elements);
    // One case has a 100th record that also names element 33, so two rules apply to it and both
    // readers must report the same one. The last case has notes to tell first, which checks that a
    // rule keeps the notes before it.
    const Case cases[] = {
        {"a tenth element", file_of(joined(ten, {elem_line(0, 0, 0, 0)})), file_of(sample_meas)},
        {"element 3 where element 2 is due", file_of({sample_elements[0], sample_elements[2]}), file_of(sample_meas)},
        {"a 100th measurement", E, file_of(meas_records(100))},
        {"a 100th measurement whose element is above 32", E,
         file_of(joined(meas_records(99), {with(sample_meas[0], 1, "33")}))},
        {"element number 33", E, file_of(replaced(sample_meas, 5, with(sample_meas[4], 1, "33")))},
        {"a fourth different element", E, file_of(replaced(sample_meas, 7, with(sample_meas[6], 1, " 4")))},
        {"a rule after notes on the lines before it", E,
         file_of(joined({sample_meas[0] + " x", sample_meas[1] + "\r" + sample_meas[2], sample_meas[3] + " y"},
                        {with(sample_meas[4], 1, "33")}))},
    };
    for (const Case& c : cases) {
        const Both b = read_both(c.elements, c.meas);
        // Makes sure the case does break a rule. Otherwise `expect_as_program` would compare the
        // records instead and the case could pass without testing any message.
        ASSERT_TRUE(broke_a_rule(b.program)) << c.what;
        ASSERT_FALSE(b.mine.error.empty()) << c.what;
        expect_as_program(b, c.what);
    }
}

TEST(PymesfitTables, UncertaintiesAreThoseAWeightedRunReads) {
    // Every line gets a field of ten characters in one of three forms: with a point, without one,
    // or with an exponent. The sample lines must end at column 52 for it to fall in columns 53-62.
    Lines full;
    for (std::size_t j = 0; j < sample_meas.size(); ++j)
        full.push_back(sample_meas[j] + (j % 3 == 0 ? "     0.025" : j % 3 == 1 ? "       125" : "   1.5E-02"));
    // `--weights` makes the program read the uncertainties, so that its results hold a value to
    // compare for each record.
    const Both b = read_both(file_of(sample_elements), file_of(full), {"--weights"});
    const json& m = b.program.results.at("measurements");
    ASSERT_EQ(b.mine.measurements.size(), m.size());
    for (std::size_t j = 0; j < m.size(); ++j)
        EXPECT_EQ(bits(b.mine.measurements[j].uncertainty), bits(m[j].at("uncertainty").get<double>())) << j + 1;

    // The first record without one is where a weighted run refuses the
    // table (on standard error, before any results are written).
    const char* missing[] = {"          ", "     0.000", "    -1.000", "     abc  ", "   1.0E999", "    -0.000"};
    // Each text replaces the uncertainty of record 6 alone; the others keep theirs.
    for (const char* field : missing) {
        TempDir dir;
        dir.write("ELEMENT.DAT", file_of(sample_elements));
        dir.write("MESSHIFT.DAT", file_of(replaced(full, 6, with(full[5], 53, field))));
        const Tables t = pymesfit::read_tables(dir.path());
        // Called directly, not through `program_on`, which would throw for want of a results file.
        const testsupport::RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--weights"});
        // `rfind` with position 0 looks only at the start, so the result is 0 just when the
        // message begins with this text.
        EXPECT_EQ(r.err.rfind("mesfit: MESSHIFT.DAT:6: columns 53-62", 0), 0u) << field << "\n" << r.err;
        // The module does not refuse the table: the record with the unusable uncertainty is kept
        // with the others.
        ASSERT_EQ(t.measurements.size(), sample_meas.size()) << field;
        for (std::size_t j = 0; j < t.measurements.size(); ++j)
            EXPECT_EQ(std::isnan(t.measurements[j].uncertainty), j == 5) << field << ", " << j + 1;
    }
}

TEST(PymesfitTables, AMissingTableIsNamedAndNotCreated) {
    // The two flags say which tables are written, `missing` which name must be told. With neither
    // there, ELEMENT.DAT is the one named.
    struct MissingCase {
        const char* what;
        bool elements, meas;
        const char* missing;
    } cases[] = {
        {"no ELEMENT.DAT", false, true, "ELEMENT.DAT"},
        {"no MESSHIFT.DAT", true, false, "MESSHIFT.DAT"},
        {"neither", false, false, "ELEMENT.DAT"},
    };
    for (const MissingCase& c : cases) {
        TempDir dir;
        if (c.elements)
            dir.write("ELEMENT.DAT", file_of(sample_elements));
        if (c.meas)
            dir.write("MESSHIFT.DAT", file_of(sample_meas));
        // The program is not run in this test, since it may create a missing table and the checks
        // on the folder would then say nothing about the module.
        const Tables t = pymesfit::read_tables(dir.path());
        EXPECT_EQ(t.missing, c.missing) << c.what;
        EXPECT_EQ(t.error, std::string(c.missing) + ": No such file or directory") << c.what;
        // A table may be there afterwards only if the test wrote it.
        EXPECT_EQ(dir.exists("ELEMENT.DAT"), c.elements) << c.what;
        EXPECT_EQ(dir.exists("MESSHIFT.DAT"), c.meas) << c.what;
    }
}

TEST(PymesfitTables, AFolderInPlaceOfATableIsRefusedWithTheProgramsText) {
    TempDir dir;
    // The name exists but cannot be read as a file, which has to be kept apart from a missing
    // table: `missing` stays empty while `error` gives the reason.
    ASSERT_EQ(::mkdir(dir.file("ELEMENT.DAT").c_str(), 0700), 0);
    dir.write("MESSHIFT.DAT", file_of(sample_meas));
    const Tables t = pymesfit::read_tables(dir.path());
    const ProgramView p = program_on(dir);
    const std::string ending = p.results.at("ending").at("text").get<std::string>();
    EXPECT_EQ(t.error, "ELEMENT.DAT: Is a directory");
    EXPECT_EQ(t.missing, "");
    // Compares only the tail of the program's text, as the words before the reason are its own.
    EXPECT_EQ(ending.substr(ending.size() - std::string(" - Is a directory").size()), " - Is a directory") << ending;
}

// Tables that are no regular files: a device that never ends a line (the
// program's limit ends the line and the data, the line's cut and its
// unreadable field are told alike) and a file whose read fails (each
// process reads its own memory at address 0).
TEST(PymesfitTables, DevicesEndTheirTablesAsForTheProgram) {
    const char* devices[] = {"/dev/zero", "/proc/self/mem"};
    // Each device stands in for one table at a time while the other stays the plain sample, so a
    // difference can be laid to the linked table.
    for (const char* device : devices)
        for (const char* table : {"ELEMENT.DAT", "MESSHIFT.DAT"}) {
            const std::string what = std::string(table) + " linked to " + device;
            TempDir dir;
            dir.write("ELEMENT.DAT", file_of(sample_elements));
            dir.write("MESSHIFT.DAT", file_of(sample_meas));
            // The name has to be free first, because `symlink` does not replace an existing file.
            ASSERT_EQ(::unlink(dir.file(table).c_str()), 0);
            ASSERT_EQ(::symlink(device, dir.file(table).c_str()), 0);
            const Tables t = pymesfit::read_tables(dir.path());
            const ProgramView p = program_on(dir);
            // Where the system refuses the open, both tell its reason.
            if (!t.error.empty()) {
                // The module puts the reason after ": ", the program after " - ". Both prefixes
                // are cut off so that "Permission denied", for instance, is compared with the same
                // words.
                const std::string why = t.error.substr(t.error.find(": ") + 2);
                const std::string ending = p.results.at("ending").at("text").get<std::string>();
                EXPECT_EQ(ending.substr(ending.find(" - ") + 3), why) << what;
                continue;
            }
            // A device table must give at least one note. Without this check two empty lists would
            // count as agreement.
            ASSERT_FALSE(p.notes.empty()) << what;
            EXPECT_EQ(listed(t.notes), listed(p.notes)) << what;
            expect_same_records(t, p.results, what);
        }
}

// Tables that no one wrote by hand: sample lines with bytes of every kind
// put in, lines ended every way, long lines, blank lines and extra records.
class Garbler {
public:
    // `std::mt19937` gives a fixed sequence for a seed, so the tables come out the same in each
    // run of a build and the index in a failure message finds the table again.
    explicit Garbler(std::uint32_t seed) : rng_(seed) {}

    // Makes 1 to `max_lines` lines, taking the base lines in order and starting over when they run
    // out. `max_lines` must be at least 1, because `below` divides by it. `damage` is the largest
    // number of bytes put into a line.
    std::string table(const Lines& base, std::size_t max_lines, unsigned damage) {
        std::string out;
        const std::size_t n = 1 + below(static_cast<unsigned>(max_lines));
        for (std::size_t j = 0; j < n; ++j)
            out += line(base[j % base.size()], damage) + ending();
        if (below(4) == 0 && !out.empty())
            out.pop_back();  // a last line without its ending, or a CR alone
        return out;
    }

private:
    // Gives 0 to `n` - 1; `n` may not be 0.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    std::string line(std::string l, unsigned damage) {
        // The NUL is added on its own, since a string built from the literal would stop there.
        static const std::string bytes = std::string(" 0123456789.-+EeDdQqx\t\r\x1a\"\\~\x7f\x80\xff") + '\0';
        // Of 40 draws, 36 leave the line's length alone before the damage. The rest give a blank
        // line, a record numbered 0 cut to at most 59 characters, 1000 to 1099 characters more, or
        // a remark. The first two return at once and take no damage.
        switch (below(40)) {
        case 0: return "";
        case 1: return zero_meas.substr(0, below(60));
        case 2: l += std::string(1000 + below(100), below(2) ? ' ' : 'z'); break;
        case 3: l += " " + std::string(below(30), 'r'); break;
        default: break;
        }
        // Puts in 0 to `damage` bytes, so a damage of 0 leaves the line as it is. The column runs
        // from 1 to three past the end, and `with` fills a gap with blanks.
        for (unsigned k = below(damage + 1); k > 0; --k)
            l = with(l, 1 + below(static_cast<unsigned>(l.size() + 3)), std::string(1, bytes[below(bytes.size())]));
        return l;
    }

    // Three draws in twelve give an unusual ending. After a CR alone the next line is not parted
    // by an LF.
    std::string ending() {
        switch (below(12)) {
        case 0: return "\r";
        case 1: return "\n";
        case 2: return "\r\r\n";
        default: return "\r\n";
        }
    }

    std::mt19937 rng_;
};

TEST(PymesfitTables, GarbledTablesReadAsByTheProgram) {
    Garbler g(20240611);
    for (int i = 0; i < 300; ++i) {
        // Bytes are put into the element table only in every seventh round, so that other rounds
        // have a better chance of getting past it to the measurements.
        const std::string elements = g.table(sample_elements, 6, i % 7 == 0 ? 3 : 0);
        // Every tenth table may have up to 130 lines, enough to pass the limit of 99 measurements.
        const std::string meas = g.table(sample_meas, i % 10 == 0 ? 130 : 60, 2);
        expect_as_program(read_both(elements, meas), "garbled table " + std::to_string(i));
        // The first table that differs is enough to look into; going on would bury it under
        // further failures.
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(PymesfitTables, CallsInSeveralThreadsGiveTheSameTables) {
    TempDir dir;
    dir.write("ELEMENT.DAT", file_of(sample_elements));
    dir.write("MESSHIFT.DAT",
              file_of(joined(replaced(sample_meas, 3, sample_meas[2] + " x"), {"", sample_meas[0]})));
    // A read made before any thread starts is the standard for the others. The table is changed so
    // that it gives notes, and these are compared as well as the records.
    const Tables alone = pymesfit::read_tables(dir.path());
    ASSERT_EQ(alone.notes.size(), 2u);
    // Sized before the threads start and not resized afterwards, so the references the threads
    // hold stay valid.
    std::vector<Tables> got(8);
    std::vector<std::thread> threads;
    // Each thread writes only to its own element and shares just the folder, which nobody changes
    // meanwhile. Twenty reads each make it likelier that calls overlap.
    for (Tables& t : got)
        threads.emplace_back([&t, &dir] {
            for (int k = 0; k < 20; ++k)
                t = pymesfit::read_tables(dir.path());
        });
    // All threads are joined before the results are read. This also lets the assertions below
    // leave the test early, since destroying a thread that is still joinable would end the
    // process.
    for (std::thread& th : threads)
        th.join();
    for (const Tables& t : got) {
        EXPECT_EQ(listed(t.notes), listed(alone.notes));
        ASSERT_EQ(t.measurements.size(), alone.measurements.size());
        for (std::size_t j = 0; j < t.measurements.size(); ++j)
            EXPECT_EQ(bits(t.measurements[j].observed), bits(alone.measurements[j].observed));
    }
}

}  // namespace
