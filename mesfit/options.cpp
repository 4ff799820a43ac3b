#include "mesfit/options.h"

#include <getopt.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mesfit/shared.h"
#include "mesfit/warnings.h"
#include "platform/fpu.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/png_image.h"
#include "platform/sys.h"
#include "platform/window_loader.h"

#ifndef MESFIT_VERSION
#define MESFIT_VERSION "0"
#endif

namespace mesfit::options {

namespace {

Options opts;

constexpr std::string_view usage_text =
    "Usage: mesfit [--batch] [--plot FILE] [--quiet]\n"
    "       mesfit --help | --version\n"
    "\n"
    "Fits the first parameter of the shift model to the measured shifts by\n"
    "damped least squares, writes the fitted parameters and a table of\n"
    "residuals, shows the residuals as a plot and prints the RMS error in MHz.\n"
    "It waits for Enter after the fit and while the plot is shown.\n"
    "\n"
    "Files, in the current directory:\n"
    "  ELEMENT.DAT   input: up to nine elements, (I2,3F10.3)\n"
    "  MESSHIFT.DAT  input: up to 99 measurements, (2I2,F15.3,F12.3,F11.3,F10.3)\n"
    "  PARNEW.DAT    output: the twenty parameters, one unformatted record\n"
    "  FIT.DAT       output: one line per measurement with its model value and residual\n"
    "\n"
    "Options:\n"
    "  --batch      answer both pauses with Enter without reading the keyboard;\n"
    "               no window is opened\n"
    "  --plot FILE  also write the residual plot to FILE as a PNG image\n"
    "               (1024 x 768), with or without a display\n"
    "  --quiet      write no warnings and no hints to standard error\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "See mesfit(1) for the file layouts, the messages and the error reports.\n";

void write_out(int fd, std::string_view s) { (void)platform::write_fully(fd, s.data(), s.size()); }

int usage_error(std::string_view what) {
    warn::error(std::string(what) + "; try 'mesfit --help'");
    return 2;
}

// The image must not replace one of the run's own files (a slip of the
// hand in `--plot MESSHIFT.DAT` would destroy the measurements): the name
// of that file when `path` names it in the current folder, else nullptr.
// The path is taken lexically, as std::filesystem's lexically_normal()
// would: "." and empty steps drop out, "dir/.." cancels; it names a file in
// the current folder when a relative path comes down to that one name and
// ends with it. (Written out here: the path library would bring the C++
// locales into the program, whose set-up every run would pay for.)
std::string name_in_current_folder(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return {};
    std::vector<std::string_view> steps;
    std::string_view last;
    while (true) {
        const std::size_t slash = path.find('/');
        last = path.substr(0, slash);
        if (last == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else
                steps.push_back(last);
        } else if (!last.empty() && last != ".") {
            steps.push_back(last);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    if (steps.size() != 1 || last.empty() || last == "." || last == "..")
        return {};
    return std::string(steps.front());
}

const char* file_of_the_run(const char* path) {
    const std::string name = name_in_current_folder(path);
    for (const char* f : {"ELEMENT.DAT", "MESSHIFT.DAT", "PARNEW.DAT", "FIT.DAT"})
        if (name == f)
            return f;
    return nullptr;
}

// The screen of a run that writes the plot: the window when one can be
// shown, otherwise a screen that nobody sees but that is drawn all the same.
class WindowOrHidden final : public platform::gfx::Presenter {
public:
    bool open() override {
        window_ = platform::gfx::loadable_window();
        shown_ = window_;
        if (!shown_ || !shown_->open()) {
            shown_ = &platform::gfx::headless_presenter();
            shown_->open();
        }
        return true;
    }
    void close() override {
        if (shown_)
            shown_->close();
        shown_ = nullptr;
    }
    bool in_window() const { return shown_ != nullptr && shown_ == window_; }

private:
    platform::gfx::Presenter* window_ = nullptr;
    platform::gfx::Presenter* shown_ = nullptr;
};

WindowOrHidden plot_screen;
bool hints = false;
int pauses = 0;

bool window_shown() {
    if (!platform::gfx::graphics_active())
        return false;
    return opts.plot_file.empty() || plot_screen.in_window();
}

// The encoder is a library with its own ways in floating point: it runs
// with the traps masked, and the run's flags are as before it.
bool save_plot() {
    namespace gfx = platform::gfx;
    gfx::Rgb palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = gfx::rgb8(i);
    std::string why;
    bool saved;
    {
        platform::fpu::Shield shield;
        saved = platform::write_indexed_png(opts.plot_file, gfx::pixels(), gfx::screen_width, gfx::screen_height,
                                            palette, why);
    }
    if (!saved)
        warn::error("cannot write the plot to " + opts.plot_file + ": " + why);
    return saved;
}

void plot_pause() {
    const bool saved = !opts.plot_file.empty() && platform::gfx::graphics_active() && save_plot();
    if (!hints)
        return;
    if (window_shown())
        warn::say("the plot is shown in a window; press Enter here or in the window to finish");
    else if (saved)
        warn::say("no display, so the plot is not shown (it is in " + opts.plot_file + "); press Enter to finish");
    else
        warn::say("no display, so the plot is not shown; press Enter to finish");
}

// The two pauses: after the fit (none when no parameter is fitted) and
// while the plot is shown.
void at_pause() {
    ++pauses;
    const int plot = blk.npar != 0 ? 2 : 1;
    if (pauses == plot)
        plot_pause();
    else if (pauses < plot && hints)
        warn::say("the fit is done; press Enter to write FIT.DAT and show the plot");
}

}  // namespace

const Options& current() { return opts; }

int parse(int argc, char** argv) {
    enum { batch = 1, plot, quiet, help, version };
    static const option long_options[] = {
        {"batch", no_argument, nullptr, batch}, {"plot", required_argument, nullptr, plot},
        {"quiet", no_argument, nullptr, quiet}, {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version}, {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":", long_options, nullptr);
        if (c == -1)
            break;
        const std::string given = previous < argc ? argv[previous] : "";
        switch (c) {
        case batch: opts.batch = true; break;
        case quiet: opts.quiet = true; break;
        case plot:
            if (*optarg == 0)
                return usage_error("option '--plot' needs a file name");
            if (const char* file = file_of_the_run(optarg))
                return usage_error(std::string("option '--plot' names ") + file + ", a file of the run");
            opts.plot_file = optarg;
            break;
        case help: write_out(1, usage_text); return 0;
        case version: write_out(1, "mesfit " MESFIT_VERSION "\n"); return 0;
        case ':':
            // Some C libraries say ':' also for a value given to an option
            // that takes none (--batch=yes); only a missing value has no '='.
            if (const std::size_t eq = given.find('='); eq != std::string::npos)
                return usage_error("option '" + given.substr(0, eq) + "' takes no value");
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
    return -1;
}

void prepare() {
    namespace gfx = platform::gfx;
    warn::quiet = opts.quiet;
    warn::plot_unseen = opts.batch && opts.plot_file.empty();
    if (opts.batch) {
        gfx::use_presenter(&gfx::headless_presenter());
        platform::set_line_source(&platform::empty_line_source());
    } else if (!opts.plot_file.empty()) {
        gfx::use_presenter(&plot_screen);
    }
    hints = !opts.batch && !opts.quiet && platform::sys.isatty(0) == 1;
    if (hints || !opts.plot_file.empty())
        platform::set_wait_observer(at_pause);
}

}  // namespace mesfit::options
