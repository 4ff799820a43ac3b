#include "mesfit/pauses.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "mesfit/figure.h"
#include "mesfit/outfile.h"
#include "mesfit/shared.h"
#include "mesfit/summary.h"
#include "mesfit/warnings.h"
#include "platform/fpu.h"
#include "platform/keyboard.h"
#include "plot/png_plain.h"
#include "plot/window_loader.h"
#include "runtime/runtime.h"

namespace mesfit::pauses {

namespace {

Policy policy;

// Which pause the next keyboard wait is: the plot tells when its own begins.
enum class Next { fit_pause, plot_pause, none };
Next next = Next::fit_pause;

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

bool window_shown() {
    if (!platform::gfx::graphics_active())
        return false;
    return policy.image_file.empty() || plot_screen.in_window();
}

// The file of an option, written at the plot's pause: its open may wait (a
// device that does not answer), which the break key ends. One that cannot
// be written is told, also with --quiet, and the run goes on.
bool write_output(const std::string& path, std::string_view bytes, std::string_view what) {
    std::string why;
    bool written;
    {
        recio::BreakableWait wait;
        written = outfile::write(path, bytes, why);
    }
    if (!written)
        outfile::tell_failure(path, what, why);
    return written;
}

// The screen in its sixteen colours, encoded and written as a whole.
bool save_plot() {
    namespace gfx = platform::gfx;
    gfx::Rgb palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = gfx::rgb8(i);
    const std::string png =
        platform::encode_indexed_png(gfx::pixels(), gfx::screen_width, gfx::screen_height, palette);
    if (png.empty()) {
        outfile::tell_failure(policy.image_file, "the plot", "the picture cannot be encoded");
        return false;
    }
    return write_output(policy.image_file, png, "the plot");
}

// At a pause the break key ends the run only once the line is entered (the
// keyboard's line is awaited whole): the hints say so.
const std::string break_note = " (Ctrl-C ends the run once Enter is pressed)";

// The figure of the run as the plot shows it: every measurement read, at
// the plot's x, with the observed shift minus the model shift.
figure::Input figure_input() {
    figure::Input in;
    const summary::Fit& fit = summary::fit();
    for (int k = 1; k <= blk.npar && k <= max_par; ++k) {
        const int i = blk.fit_param(k);
        in.fitted.push_back({i, blk.params(i), fit.computed ? fit.standard_error[i] : std::nan("")});
    }
    in.rms = fit.rms;
    if (!std::isfinite(in.rms) && blk.neq > 0)
        in.rms = std::sqrt(blk.sumsq / static_cast<double>(blk.neq));
    for (int j = 1; j <= blk.nmeas && j < max_meas_slot; ++j) {
        const std::int32_t k = blk.meas_elem(j);
        figure::Point p;
        p.line = j;
        p.element = k;
        p.colour = k >= 1 && k <= max_elem_number ? blk.elem_colour(k) : 0;
        p.x = (blk.meas_v3(j) / 1000.0) * 0.5 + blk.meas_v2(j) / 1000.0;
        // FIT.DAT's residual, model minus observed, to the bit.
        p.residual = fit.computed ? fit.residual[j] : blk.model_shift(j) - blk.meas_shift(j);
        if (fit.computed && fit.weighted)
            p.uncertainty = fit.uncertainty[j];
        p.outlier = fit.computed && fit.outlier[j];
        in.points.push_back(p);
    }
    return in;
}

// Like the image, the figure is the plot's: written when the plot is shown;
// one that cannot be written is told and the run goes on.
void save_figure() {
    if (!summary::fit().computed)
        summary::compute();
    std::string bytes;
    {
        platform::fpu::Shield shield;
        bytes = figure::svg(figure_input());
    }
    (void)write_output(policy.figure_file, bytes, "the figure");
}

void at_plot_pause() {
    const bool saved = !policy.image_file.empty() && platform::gfx::graphics_active() && save_plot();
    if (!policy.figure_file.empty())
        save_figure();
    if (!policy.hints)
        return;
    if (window_shown())
        warn::say("the plot is shown in a window; press Enter here or in the window to finish" + break_note);
    else if (saved)
        warn::say("no display, so the plot is not shown (it is in " + policy.image_file + "); press Enter to finish" +
                  break_note);
    else
        warn::say("no display, so the plot is not shown; press Enter to finish" + break_note);
}

void at_wait() {
    switch (next) {
    case Next::fit_pause:
        next = Next::none;
        if (policy.hints)
            warn::say("the fit is done; press Enter to write FIT.DAT and show the plot" + break_note);
        return;
    case Next::plot_pause:
        next = Next::none;
        at_plot_pause();
        return;
    case Next::none:
        return;
    }
}

}  // namespace

void install(const Policy& p) {
    policy = p;
    if (policy.hints || !policy.image_file.empty() || !policy.figure_file.empty())
        platform::set_wait_observer(at_wait);
}

void plot_pause_begins() { next = Next::plot_pause; }

platform::gfx::Presenter& image_screen() { return plot_screen; }

}  // namespace mesfit::pauses
