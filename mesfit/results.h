// The run's results for people and scripts, made when the run ends: the
// summary of the fit on standard error (--summary), one JSON object in a
// file (--json FILE) and, with --batch, an exit status that tells the ending.
//
// Contract:
// - install() registers the program's exit action with the run-time when
//   an option needs it (--batch, --json, --summary); a run without them
//   has none, and its endings and statuses are the run-time's own.
// - The exit action never writes to standard output and never touches a
//   file of the run; it writes the JSON through mesfit::outfile, and a file
//   that cannot be written is told on standard error (also with --quiet)
//   without changing the status. It holds what the run got to: the tables
//   once read, the fit's figures once computed, null where a value is not
//   known.
// - Numbers in the JSON are written in the shortest form that reads back
//   as the same double, independent of the C library and its locale; a
//   NaN (a value that does not exist) is null.
// - batch_status(): 0 for the RMS line, 1 after stack exhaustion, 3 after
//   a table-rule message, 4 after an error report.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace mesfit::results {

void install();

int batch_status(recio::Ending::Kind kind);

// The JSON object of the run so far, ended by a line feed.
std::string json_text(const recio::Ending& ending);

// The lines of --summary; empty before the fit's figures are computed.
std::string summary_text();

}  // namespace mesfit::results
