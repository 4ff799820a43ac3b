#include "mesfit/options.h"

#include <getopt.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "mesfit/outfile.h"
#include "mesfit/pauses.h"
#include "mesfit/results.h"
#include "mesfit/warnings.h"
#include "plot/graphics.h"
#include "platform/keyboard.h"
#include "platform/sys.h"

#ifndef MESFIT_VERSION
#define MESFIT_VERSION "0"
#endif

namespace mesfit::options {

namespace {

Options opts;

constexpr std::string_view usage_text =
    "Usage: mesfit [-C DIR] [--batch] [--plot FILE] [--figure FILE.svg]\n"
    "              [--json FILE] [--summary] [--quiet]\n"
    "       mesfit --help | --version\n"
    "\n"
    "Fits the first parameter of the shift model to the measured shifts by\n"
    "damped least squares, writes the fitted parameters and a table of\n"
    "residuals, shows the residuals as a plot and prints the RMS error in MHz.\n"
    "It waits for Enter after the fit and while the plot is shown.\n"
    "\n"
    "Files, in the current directory (or in DIR with -C):\n"
    "  ELEMENT.DAT   input: up to nine elements, (I2,3F10.3)\n"
    "  MESSHIFT.DAT  input: up to 99 measurements, (2I2,F15.3,F12.3,F11.3,F10.3)\n"
    "  PARNEW.DAT    output: the twenty parameters, one unformatted record\n"
    "  FIT.DAT       output: one line per measurement with its model value and residual\n"
    "\n"
    "Options:\n"
    "  -C DIR, --directory DIR\n"
    "               run in DIR as if started there; FILE is then relative to DIR\n"
    "  --batch      answer both pauses with Enter without reading the keyboard;\n"
    "               no window is opened\n"
    "  --plot FILE  also write the residual plot to FILE as a PNG image\n"
    "               (1024 x 768), with or without a display\n"
    "  --figure FILE.svg\n"
    "               also write the residuals to FILE.svg as a labelled figure\n"
    "               (SVG: axes, ticks, legend, the fitted value and the RMS)\n"
    "  --json FILE  write the run's results to FILE as one JSON object when the\n"
    "               run ends, however it ends: parameters with their standard\n"
    "               errors, the fit's figures, every measurement, the warnings\n"
    "  --summary    write the fit's summary to standard error when the run ends:\n"
    "               each fitted parameter with its standard error, N, the\n"
    "               degrees of freedom, why the fit stopped, the RMS\n"
    "  --quiet      write no warnings and no hints to standard error\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0, also after a table-rule message or an error report;\n"
    "1 after stack exhaustion; 2 for a mistake on the command line. With\n"
    "--batch the status tells the ending: 0 the RMS line, 1 stack exhaustion,\n"
    "3 a table-rule message, 4 an error report (*ERR*, the break key included).\n"
    "\n"
    "See mesfit(1) for the model, the file layouts, the messages and the error\n"
    "reports.\n";

// As GNU programs say it: name and version, then the copyright and the
// licence (LICENSE holds its text).
constexpr std::string_view version_text =
    "mesfit " MESFIT_VERSION "\n"
    "Copyright (C) 2026 the mesfit developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The output of --help and --version: a write that fails (a full disk, a
// closed standard output, a pipe whose reader is gone) is told on standard
// error and ends the program with status 1, as a failed command should.
int write_out(std::string_view s) {
    platform::start_console();
    const int err = platform::write_fully(1, s.data(), s.size());
    if (err == 0)
        return 0;
    warn::error("write error: " + std::string(err == platform::write_took_nothing ? "disk full" : platform::system_text(err)));
    return 1;
}

int usage_error(std::string_view what) {
    warn::error(std::string(what) + "; try 'mesfit --help'");
    return 2;
}

// The files that options write: none may be a file of the run or the
// console, nor the file of another option. -1 when none is refused, else 2.
int refused_outputs() {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--plot", &opts.plot_file}, {"--figure", &opts.figure_file}, {"--json", &opts.json_file}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const auto& [name, path] = outputs[i];
        if (path->empty())
            continue;
        if (const std::string why = outfile::refusal(*path); !why.empty())
            return usage_error(std::string("option '") + name + "' " + why);
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].second->empty() && outfile::same_file(*outputs[j].second, *path))
                return usage_error(std::string("options '") + outputs[j].first + "' and '" + name +
                                   "' name the same file");
    }
    return -1;
}

// The folders of -C, one after the other as given, each relative to the
// one before (as make, git and tar take them): false, told, when one of
// them cannot be entered.
bool enter(const std::vector<std::string>& folders) {
    for (const std::string& f : folders)
        if (platform::sys.chdir(f.c_str()) != 0) {
            warn::error("cannot change to the folder '" + f + "': " + std::string(platform::system_text(errno)));
            return false;
        }
    return true;
}

}  // namespace

const Options& current() { return opts; }

int parse(int argc, char** argv) {
    enum { batch = 1, plot, quiet, help, version, json, summary, figure, directory = 'C' };
    static const option long_options[] = {
        {"batch", no_argument, nullptr, batch},         {"plot", required_argument, nullptr, plot},
        {"quiet", no_argument, nullptr, quiet},         {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},     {"directory", required_argument, nullptr, directory},
        {"json", required_argument, nullptr, json},     {"summary", no_argument, nullptr, summary},
        {"figure", required_argument, nullptr, figure},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> folders;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":C:", long_options, nullptr);
        if (c == -1)
            break;
        const std::string given = previous < argc ? argv[previous] : "";
        switch (c) {
        case batch: opts.batch = true; break;
        case quiet: opts.quiet = true; break;
        case plot:
            if (*optarg == 0)
                return usage_error("option '--plot' needs a file name");
            opts.plot_file = optarg;
            break;
        case figure:
            if (*optarg == 0)
                return usage_error("option '--figure' needs a file name");
            opts.figure_file = optarg;
            break;
        case json:
            if (*optarg == 0)
                return usage_error("option '--json' needs a file name");
            opts.json_file = optarg;
            break;
        case summary: opts.summary = true; break;
        case directory: folders.emplace_back(optarg); break;
        case help: return write_out(usage_text);
        case version: return write_out(version_text);
        case ':':
            // Some C libraries say ':' also for a value given to an option
            // that takes none (--batch=yes); only a missing value has no '='.
            if (const std::size_t eq = given.find('='); eq != std::string::npos)
                return usage_error("option '" + given.substr(0, eq) + "' takes no value");
            if (optopt == directory)
                return usage_error("option '" + given + "' needs a folder");
            return usage_error("option '" + given + "' needs a file name");
        default:
            if (optopt != 0 && given.rfind("--", 0) == 0)
                return usage_error("option '" + given.substr(0, given.find('=')) + "' takes no value");
            if (optopt != 0)
                return usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return usage_error("unknown option '" + given + "'");
        }
    }
    if (optind < argc)
        return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    // The run's files are those of the folder it runs in: each file of an
    // option is weighed against them there, and against the others.
    if (!enter(folders))
        return 2;
    return refused_outputs();
}

void prepare() {
    namespace gfx = platform::gfx;
    warn::quiet = opts.quiet;
    warn::plot_unseen = opts.batch && opts.plot_file.empty();
    if (opts.batch) {
        // Without an image nothing will look at the plot's pixels.
        gfx::use_presenter(opts.plot_file.empty() ? &gfx::unseen_presenter() : &gfx::headless_presenter());
        platform::set_line_source(&platform::empty_line_source());
    } else if (!opts.plot_file.empty()) {
        gfx::use_presenter(&pauses::image_screen());
    }
    pauses::install({.hints = !opts.batch && !opts.quiet && platform::sys.isatty(0) == 1,
                     .image_file = opts.plot_file,
                     .figure_file = opts.figure_file});
    results::install({.batch = opts.batch, .summary = opts.summary, .json_file = opts.json_file,
                      .figure = !opts.figure_file.empty()});
}

}  // namespace mesfit::options
