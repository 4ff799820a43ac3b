// The run's results for people and scripts, made when the run ends: the
// summary of the fit on standard error (--summary), one JSON object in a
// file (--json FILE) and, with --batch, an exit status that tells the ending.
//
// Contract:
// - install() takes what the options ask for and registers the program's
//   exit action with the run-time when one of them needs it (--batch,
//   --json, --summary); a run without them has none, and its endings and
//   statuses are the run-time's own.
// - With --profile the summary and the JSON hold each fitted parameter's
//   profile-likelihood intervals, and --profile-figure's file their
//   picture (extras/profile_figure.h), written with the JSON.
// - The exit action never writes to standard output and never touches a
//   file of the run; it writes the JSON through extras::outfile, and a file
//   that cannot be written is told on standard error (also with --quiet)
//   without changing the status. It holds what the run got to: the tables
//   once read, the fit's figures once computed, null where a value is not
//   known.
// - Numbers in the JSON are written in the shortest form that reads back
//   as the same double, independent of the C library and its locale; a
//   NaN (a value that does not exist) is null.
// - batch_status(): 0 for the RMS line, 5 for the RMS line after a table
//   was read only in part (a warning that left records out), 6 after a fit
//   that stopped at its iteration limit, 7 after one that the data do not
//   determine (of 5, 6 and 7 the first that applies), 1 after stack
//   exhaustion, 3 after a table-rule message, 4 after an error report;
//   after a stop signal the run-time gives 128 + its number (SIGTERM 143,
//   SIGHUP 129).
// - A run whose input the options refuse (--weights without an
//   uncertainty) ends with status 2 and neither summary nor JSON.
// - The JSON's write into a FIFO or a device is a wait that the break key
//   and the stop signals end (its reader may stop reading): the process
//   ends then without it, with the status the options give that ending.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace extras::results {

struct Settings {
    bool batch = false;       // the exit status tells the ending
    bool summary = false;     // the fit's summary on standard error
    std::string json_file;    // the results as one JSON object, or none
    bool figure = false;      // a figure needs the fit's figures too
    bool weights = false;     // a weighted fit: its input may be refused (status 2)
    bool profile = false;     // the fitted parameters' profiles (--profile)
    std::string profile_figure_file;  // the profiles drawn as an SVG figure, or none
};

void install(const Settings& settings);

int batch_status(runtime::Ending::Kind kind);

// The JSON object of the run so far, ended by a line feed.
std::string json_text(const runtime::Ending& ending);

// The lines of --summary; empty before the fit's figures are computed.
std::string summary_text();

}  // namespace extras::results
