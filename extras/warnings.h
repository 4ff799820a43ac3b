// What mesfit tells its user on standard error, beside the console output
// that its results and endings fix byte for byte: warnings about input that
// the run takes in a way the user may not expect, and the pause hints.
//
// Every line begins with "mesfit: " and ends with a line feed; it is written
// through platform::sys to descriptor 2 and never to standard output, so the
// console bytes of a run are the same with and without these lines. With
// `quiet` set (--quiet) warnings and hints are not written; problems with
// what the user asked for on the command line always are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recio/files.h"

namespace extras::warn {

extern bool quiet;
// The plot is drawn for nobody (--batch without --plot): nothing is told
// about what it shows.
extern bool plot_unseen;

// One line "mesfit: <text>", unless quiet.
void say(std::string_view text);
// One line "mesfit: <text>", even when quiet.
void error(std::string_view text);

// A warning about line `line` of `file`: "mesfit: FILE:LINE: <text>",
// unless quiet; line 0 stands for the file as a whole ("mesfit: FILE:
// <text>"). Every such warning is also kept, quiet or not, in the order
// told, for the run's machine-readable results.
// Each kind of warning has a stable code (code_name) for scripts.
enum class Code {
    read_only, file_created, beyond_fields, line_cut, bare_cr, unreadable_record, table_ended, empty_table,
    table_rule, markers_outside, element_without_row, element_zero_column, power_base, outlier, no_locks
};
const char* code_name(Code c);
// Whether a warning of this kind says that records of a table were left
// out (the table was read only in part).
bool leaves_records_out(Code c);
struct Located {
    std::string file;
    int line;
    Code code;
    std::string text;
};
void at(std::string_view file, int line, Code code, std::string_view text);
const std::vector<Located>& told();
// Whether a warning told so far left records out.
bool records_left_out();
// Forgets the warnings kept so far and the notes on lines not yet told (a
// harness that runs the program more than once in one process).
void forget();

// Watches the lines that the input tables are read from (the file layer's
// observer), for the notes that table_end and table_rule tell: a record
// with text beyond its last field, a line longer than a record, a CR that
// no LF follows. Nothing is written while the lines are read.
void watch_files();

// After a table reader returned, in this order: that the file was missing
// and has been created empty; the notes on its lines (each kind once, at the
// first line it concerns, with how many more lines it concerns; text beyond
// the last field only for the records that the table took); when the last
// read failed at a record that could not be read (not at the end of the
// file, not at a record numbered 0), the file, line, columns and text of the
// field; when a blank record or one numbered 0 ended the table while lines
// that are not blank follow it, its line and how many lines are not read
// (the file is read on for it only where that cannot wait or take from
// another program, see recio::lines_after; `u` is not read again); and when
// the table holds no record, that it is empty. `what` names the rows
// ("element", "measurement"). Returns the number of records read before the
// one that ended the table.
int table_end(recio::Unit& u, std::string_view file, std::string_view what);

// A reader's rule that stops the run at the record last read from `u`, told
// with its file and line before the console message: `number` is the
// element number of that record (unused for too_many_measurements). The
// notes on the lines read before it are told first.
enum class Rule { too_many_elements, elements_out_of_order, too_many_measurements, element_above_32, too_many_different };
void table_rule(Rule rule, const recio::Unit& u, int number);

// After the markers of the plot were drawn, when the plot is seen (in a
// window, or in the image of --plot): how many markers lie outside the
// screen (their centre point), at the line of the one with the largest
// residual (model minus observed shift, as FIT.DAT gives it). Nothing when
// no graphics mode is active or every marker is on the screen.
void plot_markers();

// Before the fit: a measurement whose element has no row among the
// `elements` rows that ELEMENT.DAT defined, or whose element's third value
// is zero, which the evaluation divides by. One line per element number.
void element_rows(int elements);

// The power of measurement `j`'s model or observed term is about to refuse
// its base (zero with an exponent that is not positive, negative with one
// that is not an integer): which measurement, which term, which base.
void power_base(std::int32_t j, bool model, double base, double exponent);

}  // namespace extras::warn
