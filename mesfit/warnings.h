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

namespace mesfit::warn {

extern bool quiet;

// One line "mesfit: <text>", unless quiet.
void say(std::string_view text);
// One line "mesfit: <text>", even when quiet.
void error(std::string_view text);

// A warning about line `line` of `file`: "mesfit: FILE:LINE: <text>",
// unless quiet. Every such warning is also kept, quiet or not, in the
// order told, for the run's machine-readable results.
struct Located {
    std::string file;
    int line;
    std::string text;
};
void at(std::string_view file, int line, std::string_view text);
const std::vector<Located>& told();
// Forgets the warnings kept so far (a harness that runs the program more
// than once in one process).
void forget();

// After a table reader returned: when the last read of `u` failed at a
// record that could not be read (not at the end of the file, not at a record
// numbered 0), one line with the file, line, columns and text of the field.
// `what` names the rows ("element", "measurement"). Returns the number of
// records read before the one that ended the table.
int table_end(const recio::Unit& u, std::string_view file, std::string_view what);

// Before the fit: a measurement whose element has no row among the
// `elements` rows that ELEMENT.DAT defined, or whose element's third value
// is zero, which the evaluation divides by. One line per element number.
void element_rows(int elements);

// The power of measurement `j`'s model or observed term is about to refuse
// its base (zero with an exponent that is not positive, negative with one
// that is not an integer): which measurement, which term, which base.
void power_base(std::int32_t j, bool model, double base, double exponent);

}  // namespace mesfit::warn
