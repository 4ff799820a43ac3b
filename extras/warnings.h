// What mesfit tells its user on standard error, beside the console output
// that its results and endings fix byte for byte: the channel of the
// warnings about input that the run takes in a way the user may not expect
// (what the tables leave out, extras/table_warnings.h; what the run meets,
// extras/run_warnings.h), of the pause hints and of the mistakes.
//
// Every line begins with "mesfit: " and ends with a line feed; it is written
// through platform::sys to descriptor 2 and never to standard output, so the
// console bytes of a run are the same with and without these lines. With
// `quiet` set (--quiet) warnings and hints are not written; problems with
// what the user asked for on the command line always are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace extras::warn {

extern bool quiet;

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
// Forgets the warnings kept so far (a harness that runs the program more
// than once in one process; the notes on lines start afresh with
// watch_files()).
void forget();

// "N what", with an "s" when N is not 1.
std::string count_of(int n, std::string_view what);

}  // namespace extras::warn
