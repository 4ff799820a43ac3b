#include "extras/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "common/model.h"
#include "common/shared.h"
#include "extras/figure.h"
#include "extras/outfile.h"
#include "extras/pauses.h"
#include "extras/results.h"
#include "extras/run_warnings.h"
#include "extras/warnings.h"
#include "plot/graphics.h"
#include "platform/keyboard.h"
#include "platform/sys.h"

#ifndef MESFIT_VERSION
#define MESFIT_VERSION "0"
#endif

namespace extras::options {

namespace {

Options opts;

using Kind = Row::Kind;

constexpr int model_parameters = common::model::parameters;

// A parameter number of the model, 1 to 5, written alone.
bool parameter_number(std::string_view text, int& k) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + model_parameters)
        return false;
    k = text[0] - '0';
    return true;
}

// --fit LIST: "none", or parameter numbers separated by commas, each once.
std::string take_fit(Options& o, const std::string& list) {
    o.fit_given = true;
    o.fit_list.clear();
    if (list == "none")
        return "";
    bool seen[model_parameters + 1] = {};
    for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(',', from);
        const std::string item = list.substr(from, comma == std::string::npos ? comma : comma - from);
        int k = 0;
        if (!parameter_number(item, k))
            return "takes parameter numbers 1 to 5 separated by commas, or none, not '" + list + "'";
        if (seen[k])
            return "names parameter " + std::to_string(k) + " twice";
        seen[k] = true;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    for (int k = 1; k <= model_parameters; ++k)
        if (seen[k])
            o.fit_list.push_back(k);
    return "";
}

// "Pk=...": parameter k's number and the place of '=', or false.
bool parameter_named(const std::string& text, int& k, std::size_t& eq) {
    eq = text.find('=');
    return eq != std::string::npos && eq >= 2 && (text[0] == 'P' || text[0] == 'p') &&
           parameter_number(std::string_view(text).substr(1, eq - 1), k);
}

// A finite real in the C locale's form (0.70, -8.87e-1), the whole text.
bool finite_real(const std::string& text, double& v) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

// --set Pk=VALUE: VALUE a finite real.
std::string take_set(Options& o, const std::string& text) {
    int k = 0;
    std::size_t eq = 0;
    if (!parameter_named(text, k, eq))
        return "takes Pk=VALUE with k from 1 to 5, not '" + text + "'";
    const std::string value = text.substr(eq + 1);
    double v = 0.0;
    if (!finite_real(value, v))
        return "needs a finite number for P" + std::to_string(k) + ", not '" + value + "'";
    o.set_values.emplace_back(k, v);
    return "";
}

// One side of --bound's range: empty for an open side, else a finite real.
bool bound_side(const std::string& text, double open, double& v) {
    if (text.empty()) {
        v = open;
        return true;
    }
    return finite_real(text, v);
}

// --bound Pk=LO:HI: either side may be left out (open), LO below HI.
std::string take_bound(Options& o, const std::string& text) {
    int k = 0;
    std::size_t eq = 0;
    const bool named = parameter_named(text, k, eq);
    const std::size_t colon = named ? text.find(':', eq + 1) : std::string::npos;
    if (!named || colon == std::string::npos)
        return "takes Pk=LO:HI with k from 1 to 5 (either side may be left out), not '" + text + "'";
    double lo = 0.0, hi = 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    if (!bound_side(text.substr(eq + 1, colon - eq - 1), -inf, lo) || !bound_side(text.substr(colon + 1), inf, hi))
        return "needs finite numbers or nothing on each side of ':' for P" + std::to_string(k) + ", not '" + text +
               "'";
    if (!(lo < hi))
        return "needs the low side below the high side for P" + std::to_string(k) + ", not '" + text + "'";
    o.bounds.push_back({k, lo, hi});
    return "";
}

// The options in --help's order.
const Row rows[] = {
    {.name = "directory", .letter = 'C', .kind = Kind::folder, .value = "DIR",
     .help = "run in DIR as if started there; FILE is then relative to DIR", .list = &Options::folders},
    {.name = "batch", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "answer both pauses with Enter without reading the keyboard;\n"
             "no window is opened",
     .flag = &Options::batch},
    {.name = "plot", .letter = 0, .kind = Kind::output, .value = "FILE",
     .help = "also write the residual plot to FILE as a PNG image\n"
             "(1024 x 768), with or without a display",
     .file = &Options::plot_file},
    {.name = "figure", .letter = 0, .kind = Kind::output, .value = "FILE.svg",
     .help = "also write the residuals to FILE.svg as a labelled figure\n"
             "(SVG: axes, ticks, legend, the fitted value and the RMS)",
     .file = &Options::figure_file},
    {.name = "json", .letter = 0, .kind = Kind::output, .value = "FILE",
     .help = "write the run's results to FILE as one JSON object when the\n"
             "run ends (not after an ending with status 2): parameters with\n"
             "their standard errors, the fit's figures, every measurement,\n"
             "the warnings",
     .file = &Options::json_file},
    {.name = "summary", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "write the fit's summary to standard error when the run ends:\n"
             "each fitted parameter with its standard error, N, the\n"
             "degrees of freedom, why the fit stopped, the RMS",
     .flag = &Options::summary},
    {.name = "fit", .letter = 0, .kind = Kind::value, .value = "LIST",
     .help = "fit the parameters of LIST, numbers 1 to 5 separated by\n"
             "commas (--fit 1,2), or none (--fit none); default: P1 alone",
     .take = take_fit},
    {.name = "set", .letter = 0, .kind = Kind::value, .value = "Pk=VALUE",
     .help = "start parameter k (1 to 5) at VALUE, or hold it there when\n"
             "it is not fitted; may be given more than once",
     .take = take_set},
    {.name = "weights", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "weigh each residual by the measurement's standard\n"
             "uncertainty in MHz, columns 53-62 of MESSHIFT.DAT",
     .flag = &Options::weights},
    {.name = "bound", .letter = 0, .kind = Kind::value, .value = "Pk=LO:HI",
     .help = "keep the fitted parameter k between LO and HI (either may be\n"
             "left out: P4=:0); may be given more than once",
     .take = take_bound},
    {.name = "profile", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "find each fitted parameter's profile-likelihood intervals\n"
             "(68.27 % and 95 %: the others fitted again at each value) for\n"
             "--summary and --json",
     .flag = &Options::profile},
    {.name = "profile-figure", .letter = 0, .kind = Kind::output, .value = "FILE.svg",
     .help = "also draw each fitted parameter's profile to FILE.svg (SVG:\n"
             "the rise of the sum, its thresholds, both intervals); implies\n"
             "--profile",
     .file = &Options::profile_figure_file},
    {.name = "absolute-sigma", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "with --weights (without it a mistake, status 2): take the\n"
             "uncertainties as exact for the standard errors, the intervals\n"
             "and the profiles",
     .flag = &Options::absolute_sigma},
    {.name = "quiet", .letter = 0, .kind = Kind::flag, .value = nullptr,
     .help = "write no warnings and no hints to standard error", .flag = &Options::quiet},
    {.name = "help", .letter = 0, .kind = Kind::help, .value = nullptr, .help = "show this help and exit"},
    {.name = "version", .letter = 0, .kind = Kind::version, .value = nullptr,
     .help = "show the version and exit"},
};

constexpr std::string_view program_text =
    "Fits the first parameter of the shift model (or those of --fit) to the\n"
    "measured shifts by damped least squares, writes the fitted parameters\n"
    "and a table of residuals, shows the residuals as a plot and prints the\n"
    "RMS error in MHz.\n"
    "It waits for Enter after the fit and while the plot is shown.\n"
    "\n"
    "Files, in the current directory (or in DIR with -C):\n"
    "  ELEMENT.DAT   input: up to nine elements, (I2,3F10.3)\n"
    "  MESSHIFT.DAT  input: up to 99 measurements, (2I2,F15.3,F12.3,F11.3,F10.3)\n"
    "  PARNEW.DAT    output: the twenty parameters, one unformatted record\n"
    "  FIT.DAT       output: one line per measurement with its model value and residual\n";

constexpr std::string_view statuses_text =
    "Exit status: 0, also after a table-rule message or an error report;\n"
    "1 after stack exhaustion; 2 for a mistake on the command line or a folder\n"
    "in use by another run. With --batch the status tells the ending: 0 the\n"
    "RMS line, 1 stack exhaustion, 3 a table-rule message, 4 an error report\n"
    "(*ERR*, the break key included), 5 the RMS line after a table was read\n"
    "only in part, 6 after a fit that stopped at its iteration limit, 7 after\n"
    "a fit that the data do not determine (of 5, 6, 7 the first that applies).\n"
    "With --weights a measurement without a valid uncertainty ends the run\n"
    "with status 2; so does a standard output or error that is one of the\n"
    "run's four files, before anything is written.\n"
    "SIGTERM and SIGHUP end the run with its files closed and its results\n"
    "written, status 143 and 129 (128 + the signal's number) in every mode.\n"
    "\n"
    "See mesfit(1) for the model, the file layouts, the messages and the error\n"
    "reports.\n";

// What init_parameters and the measurement reader take from the options.
void shape_fit() {
    common::FitChoice c;
    if (opts.fit_given) {
        c.count = static_cast<std::int32_t>(opts.fit_list.size());
        for (std::size_t j = 0; j < opts.fit_list.size(); ++j)
            c.param[j] = opts.fit_list[j];
    }
    for (const auto& [k, v] : opts.set_values) {
        std::int32_t slot = 0;
        while (slot < c.sets && c.set_param[slot] != k)
            ++slot;
        c.set_param[slot] = k;
        c.set_value[slot] = v;
        if (slot == c.sets)
            ++c.sets;
    }
    c.weights = opts.weights;
    c.guarded = opts.shaped();
    c.profile = opts.profiles();
    c.absolute_sigma = opts.absolute_sigma;
    for (const Options::Bound& b : opts.bounds)
        c.bounds[b.parameter - 1] = {b.low, b.high};
    common::fit_choice = c;
}

bool ends_program(const Row& s) { return s.kind == Kind::help || s.kind == Kind::version; }

std::string long_form(const Row& s) { return std::string("--") + s.name + (s.value ? std::string(" ") + s.value : ""); }

// The synopsis: every option that runs the program, its short form where it
// has one, in lines of at most 79 columns; then those that end it.
std::string synopsis() {
    const std::string head = "Usage: mesfit ";
    std::string text = head, line = head;
    bool first = true;
    for (const Row& s : rows) {
        if (ends_program(s))
            continue;
        const std::string item = "[" +
                                 (s.letter ? std::string("-") + s.letter + (s.value ? std::string(" ") + s.value : "")
                                           : long_form(s)) +
                                 "]";
        if (!first && line.size() + 1 + item.size() > 79) {
            text += "\n" + std::string(head.size(), ' ');
            line = std::string(head.size(), ' ');
        } else if (!first) {
            text += " ";
            line += " ";
        }
        text += item;
        line += item;
        first = false;
    }
    text += "\n       mesfit";
    const char* sep = " ";
    for (const Row& s : rows)
        if (ends_program(s)) {
            text += std::string(sep) + "--" + s.name;
            sep = " | ";
        }
    return text + "\n";
}

// One option's entry: its names in a column of 13 after two blanks, its
// text beside them (below them when they are wider) and under it.
std::string entry(const Row& s) {
    std::string names =
        s.letter ? std::string("-") + s.letter + (s.value ? std::string(" ") + s.value : "") + ", " : "";
    names += long_form(s);
    const std::string indent(15, ' ');
    std::string text = "  " + names;
    text += names.size() <= 11 ? std::string(13 - names.size(), ' ') : "\n" + indent;
    for (const char* c = s.help; *c; ++c) {
        text += *c;
        if (*c == '\n')
            text += indent;
    }
    return text + "\n";
}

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
    std::vector<const Row*> outputs;
    for (const Row& s : rows) {
        if (s.kind != Kind::output)
            continue;
        const std::string& path = opts.*s.file;
        outputs.push_back(&s);
        if (path.empty())
            continue;
        if (const std::string why = outfile::refusal(path); !why.empty())
            return usage_error(std::string("option '--") + s.name + "' " + why);
        for (const Row* o : outputs)
            if (o != &s && !(opts.*o->file).empty() && outfile::same_file(opts.*o->file, path))
                return usage_error(std::string("options '--") + o->name + "' and '--" + s.name +
                                   "' name the same file");
    }
    return -1;
}

// The fitted parameters, as --fit chose them or the program's own.
std::vector<int> fitted_list() { return opts.fit_given ? opts.fit_list : std::vector<int>{1}; }

// A parameter's start value as the command line leaves it.
double start_of(int k) {
    double v = common::model::start_value(k);
    for (const auto& [p, value] : opts.set_values)
        if (p == k)
            v = value;
    return v;
}

// What the options of the fit say that cannot be: a bound on a parameter
// that is not fitted or whose start lies outside it, --absolute-sigma
// without --weights. Empty when nothing.
std::string fit_mistake() {
    const std::vector<int> fitted = fitted_list();
    for (const Options::Bound& b : opts.bounds) {
        const std::string name = "P" + std::to_string(b.parameter);
        if (std::find(fitted.begin(), fitted.end(), b.parameter) == fitted.end())
            return "option '--bound' names " + name + ", which is not fitted";
        if (!(start_of(b.parameter) >= b.low && start_of(b.parameter) <= b.high))
            return "option '--bound' keeps " + name + " where its start value " + figure::shortest(start_of(b.parameter)) +
                   " is not";
    }
    if (opts.absolute_sigma && !opts.weights)
        return "option '--absolute-sigma' needs --weights: it takes the uncertainties of --weights as exact";
    return "";
}

// A console that writes into a file of the run: 2, told on standard error
// unless that is the file; -1 when neither stream is one.
int refused_console() {
    bool stderr_is_it = false;
    const std::string why = outfile::console_refusal(stderr_is_it);
    if (why.empty())
        return -1;
    if (!stderr_is_it)
        warn::error(why + ", so the run does not start");
    return 2;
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

std::span<const Row> table() { return rows; }

std::string usage() {
    std::string text = synopsis() + "\n" + std::string(program_text) + "\nOptions:\n";
    for (const Row& s : rows)
        text += entry(s);
    return text + "\n" + std::string(statuses_text);
}

namespace {

// What getopt returns for an option: its letter, or a number past them.
int code_of(std::size_t i) { return rows[i].letter ? rows[i].letter : 256 + static_cast<int>(i); }

const Row* row_of(int code) {
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (code_of(i) == code)
            return &rows[i];
    return nullptr;
}

// One option found on the command line: -1 when the run goes on, otherwise
// the exit status.
int take(const Row& s, const char* value) {
    switch (s.kind) {
    case Kind::flag: opts.*s.flag = true; return -1;
    case Kind::output:
        if (*value == 0)
            return usage_error(std::string("option '--") + s.name + "' needs a file name");
        opts.*s.file = value;
        return -1;
    case Kind::folder: (opts.*s.list).emplace_back(value); return -1;
    case Kind::value:
        if (const std::string wrong = s.take(opts, value); !wrong.empty())
            return usage_error(std::string("option '--") + s.name + "' " + wrong);
        return -1;
    case Kind::help: return write_out(usage());
    case Kind::version: return write_out(version_text);
    }
    return -1;
}

// The value that an option lacks, as its mistake names it.
const char* missing_value(const Row* s) {
    if (s && s->kind == Kind::folder)
        return "a folder";
    if (s && s->kind == Kind::value)
        return "a value";
    return "a file name";
}

}  // namespace

int parse(int argc, char** argv) {
    std::vector<option> long_options;
    std::string letters = ":";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& s = rows[i];
        long_options.push_back({s.name, s.value ? required_argument : no_argument, nullptr, code_of(i)});
        if (s.letter)
            letters += std::string(1, s.letter) + (s.value ? ":" : "");
    }
    long_options.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, letters.c_str(), long_options.data(), nullptr);
        if (c == -1)
            break;
        const std::string given = previous < argc ? argv[previous] : "";
        if (const Row* s = c == ':' || c == '?' ? nullptr : row_of(c)) {
            if (const int status = take(*s, optarg); status >= 0)
                return status;
            continue;
        }
        if (c == ':') {
            // Some C libraries say ':' also for a value given to an option
            // that takes none (--batch=yes); only a missing value has no '='.
            if (const std::size_t eq = given.find('='); eq != std::string::npos)
                return usage_error("option '" + given.substr(0, eq) + "' takes no value");
            return usage_error("option '" + given + "' needs " + missing_value(row_of(optopt)));
        }
        if (optopt != 0 && given.rfind("--", 0) == 0)
            return usage_error("option '" + given.substr(0, given.find('=')) + "' takes no value");
        if (optopt != 0)
            return usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return usage_error("unknown option '" + given + "'");
    }
    if (optind < argc)
        return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    // The run's files are those of the folder it runs in: each file of an
    // option is weighed against them there, and against the others.
    if (const std::string wrong = fit_mistake(); !wrong.empty())
        return usage_error(wrong);
    if (!enter(opts.folders))
        return 2;
    if (const int status = refused_console(); status >= 0)
        return status;
    return refused_outputs();
}

void prepare() {
    warn::quiet = opts.quiet;
    warn::plot_unseen = opts.batch && opts.plot_file.empty();
    if (opts.batch) {
        // Without an image nothing will look at the plot's pixels.
        plot::use_presenter(opts.plot_file.empty() ? &plot::unseen_presenter() : &plot::headless_presenter());
        platform::set_line_source(&platform::empty_line_source());
    } else if (!opts.plot_file.empty()) {
        plot::use_presenter(&pauses::image_screen());
    }
    pauses::install({.hints = !opts.batch && !opts.quiet && platform::sys.isatty(0) == 1,
                     .image_file = opts.plot_file,
                     .figure_file = opts.figure_file});
    results::install({.batch = opts.batch, .summary = opts.summary, .json_file = opts.json_file,
                      .figure = !opts.figure_file.empty(), .weights = opts.weights,
                      .profile = opts.profiles(),
                      .profile_figure_file = opts.profile_figure_file});
    shape_fit();
}

}  // namespace extras::options
