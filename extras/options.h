// The command line of mesfit and what the options change in a run.
//
// Without any argument the run is the program's plain run, byte for byte.
// parse() reads the options; --help and --version write to standard output
// and an unknown option or any other argument one line to standard error,
// and then the program ends without opening or creating any file. Once the
// command line is read, parse() moves the process to the folders of -C
// (each relative to the one before) and only then weighs the file of
// --plot against the run's files (extras/outfile.h); a folder that cannot
// be entered or a refused file is such a mistake too.
// prepare() sets the run up for the options: the keyboard of --batch, the
// screen that --plot needs, the silence of --quiet, the results of --json
// and --summary and the exit statuses of --batch, and the pauses' policy
// (extras/pauses.h: the hints, the image of --plot and the figure of
// --figure, written when the plot is shown).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace extras::options {

struct Options {
    bool batch = false;     // the pauses are answered without the keyboard; no window
    bool quiet = false;     // no warnings or hints on standard error
    std::string plot_file;  // the plot is also written here as a PNG image
    std::string json_file;  // the run's results as one JSON object, written when it ends
    bool summary = false;   // the fit's summary on standard error when the run ends
    std::string figure_file;  // the plot is also written here as a labelled SVG figure
    bool fit_given = false;   // --fit: the parameters fitted are fit_list (ascending; empty: none)
    std::vector<int> fit_list;
    std::vector<std::pair<int, double>> set_values;  // --set Pk=VALUE, in the order given
    bool weights = false;     // the uncertainties of columns 53-62 weigh the fit
};

// The options of this run, as parse() found them.
const Options& current();

// Reads the command line: -1 when the run goes on, otherwise the exit
// status the program ends with (0 after --help or --version, 2 after a
// mistake on the command line).
int parse(int argc, char** argv);

// Sets up the run for the options; called once the run-time has started.
void prepare();

}  // namespace extras::options
