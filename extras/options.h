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

#include <span>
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
    std::vector<std::string> folders;  // -C: the folders to enter, one after the other
    bool fit_given = false;   // --fit: the parameters fitted are fit_list (ascending; empty: none)
    std::vector<int> fit_list;
    std::vector<std::pair<int, double>> set_values;  // --set Pk=VALUE, in the order given
    bool weights = false;     // the uncertainties of columns 53-62 weigh the fit
    struct Bound {
        int parameter;
        double low, high;  // infinite on an open side
    };
    std::vector<Bound> bounds;  // --bound Pk=LO:HI, in the order given
    bool profile = false;       // the fitted parameters' profile-likelihood intervals
    std::string profile_figure_file;  // the profiles as an SVG figure (implies profile)
    bool absolute_sigma = false;      // the uncertainties of --weights taken as exact
    // Any of --fit, --set, --weights, --bound, --profile: a fit the command
    // line shapes.
    bool shaped() const { return fit_given || !set_values.empty() || weights || !bounds.empty() || profiles(); }
    // The profiles are wanted: --profile, or --profile-figure, which implies it.
    bool profiles() const { return profile || !profile_figure_file.empty(); }
};

// One option of the command line. The table of them, table(), is the one
// place an option is written: the parser, --help's synopsis and its list,
// the output files that are weighed against the run's files and against
// each other, and the tests' check of the manual all come from it, in its
// order. A new output option is one row (kind output, its Options member)
// and the writer that takes the file from current().
struct Row {
    enum class Kind {
        flag,     // sets `flag`
        output,   // a file the run writes: into `file`; refused when it is a
                  // file of the run, the console or another option's file
        folder,   // appended to `list`
        value,    // given to `take`, which says what is wrong with it ("" if nothing)
        help,     // writes --help's text and ends the program
        version,  // writes the version and ends the program
    };
    const char* name;    // the long name, without "--"
    char letter;         // the short name, 0 when it has none
    Kind kind;
    const char* value;   // --help's name of the value ("FILE"), nullptr when it takes none
    const char* help;    // --help's text, its lines separated by '\n'
    bool Options::*flag = nullptr;
    std::string Options::*file = nullptr;
    std::vector<std::string> Options::*list = nullptr;
    std::string (*take)(Options& options, const std::string& value) = nullptr;
};

std::span<const Row> table();

// --help's text, from the table.
std::string usage();

// The options of this run, as parse() found them.
const Options& current();

// Reads the command line: -1 when the run goes on, otherwise the exit
// status the program ends with (0 after --help or --version, 2 after a
// mistake on the command line).
int parse(int argc, char** argv);

// Sets up the run for the options; called once the run-time has started.
void prepare();

}  // namespace extras::options
