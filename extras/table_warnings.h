// What the tables leave out, told on standard error through the warnings'
// channel (extras/warnings.h): the lines of a table that its reader did not
// take whole, the line that ended it and what follows, a record that could
// not be read, a missing or empty table, and the record that broke a rule.
#pragma once

#include <string_view>

#include "recio/files.h"

namespace extras::warn {

// Watches the lines that the input tables are read from (the file layer's
// observer), for the notes that table_end and table_rule tell: a record
// with text beyond its last field, a line longer than a record, a CR that
// no LF follows. Nothing is written while the lines are read. The same
// observer hands the run's file events to extras/run_warnings.h.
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

}  // namespace extras::warn
