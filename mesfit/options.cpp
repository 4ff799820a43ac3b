#include "mesfit/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mesfit/outfile.h"
#include "mesfit/shared.h"
#include "mesfit/warnings.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/png_plain.h"
#include "platform/sys.h"
#include "platform/window_loader.h"

#ifndef MESFIT_VERSION
#define MESFIT_VERSION "0"
#endif

namespace mesfit::options {

namespace {

Options opts;

constexpr std::string_view usage_text =
    "Usage: mesfit [-C DIR] [--batch] [--plot FILE] [--quiet]\n"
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

// The screen in its sixteen colours, encoded and written as a whole.
bool save_plot() {
    namespace gfx = platform::gfx;
    gfx::Rgb palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = gfx::rgb8(i);
    std::string why = "the picture cannot be encoded";
    const std::string png =
        platform::encode_indexed_png(gfx::pixels(), gfx::screen_width, gfx::screen_height, palette);
    const bool saved = !png.empty() && outfile::write(opts.plot_file, png, why);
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
    enum { batch = 1, plot, quiet, help, version, directory = 'C' };
    static const option long_options[] = {
        {"batch", no_argument, nullptr, batch},         {"plot", required_argument, nullptr, plot},
        {"quiet", no_argument, nullptr, quiet},         {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},     {"directory", required_argument, nullptr, directory},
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
        case directory: folders.emplace_back(optarg); break;
        case help: write_out(1, usage_text); return 0;
        case version: write_out(1, "mesfit " MESFIT_VERSION "\n"); return 0;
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
    // The run's files are those of the folder it runs in: the image is
    // weighed against them there.
    if (!enter(folders))
        return 2;
    if (!opts.plot_file.empty())
        if (const std::string why = outfile::refusal(opts.plot_file); !why.empty())
            return usage_error("option '--plot' " + why);
    return -1;
}

void prepare() {
    namespace gfx = platform::gfx;
    warn::quiet = opts.quiet;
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
