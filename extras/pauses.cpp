#include "extras/pauses.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "common/model.h"
#include "extras/figure.h"
#include "extras/outfile.h"
#include "common/shared.h"
#include "extras/summary.h"
#include "extras/warnings.h"
#include "platform/fpu.h"
#include "plot/png_plain.h"
#include "plot/window_loader.h"
#include "runtime/runtime.h"

namespace extras::pauses {

namespace {

Policy policy;

class WindowOrHidden final : public plot::Presenter {
public:
    bool open() override {
        window_ = plot::loadable_window();
        shown_ = window_;
        if (!shown_ || !shown_->open()) {
            shown_ = &plot::headless_presenter();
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
    plot::Presenter* window_ = nullptr;
    plot::Presenter* shown_ = nullptr;
};

WindowOrHidden plot_screen;

bool window_shown() {
    if (!plot::graphics_active())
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
        runtime::BreakableWait wait;
        written = outfile::write(path, bytes, why);
    }
    if (!written)
        outfile::tell_failure(path, what, why);
    return written;
}

// The screen in its sixteen colours, encoded and written as a whole.
bool save_plot() {
    plot::Rgb palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = plot::rgb8(i);
    const std::string png =
        plot::encode_indexed_png(plot::pixels(), plot::screen_width, plot::screen_height, palette);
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
    for (int k = 1; k <= common::blk.npar && k <= common::max_par; ++k) {
        const int i = common::blk.fit_param(k);
        figure::Parameter q{i, common::blk.params(i), fit.computed ? fit.standard_error[i] : std::nan("")};
        // With profiles, the title gives the 68.27 % interval's errors.
        if (const shiftfit::Result* r = summary::profiled(); r && r->parameters[i - 1].profile.computed)
            (void)r->parameters[i - 1].profile.errors_68(q.value, q.error_plus, q.error_minus);
        in.fitted.push_back(q);
    }
    in.rms = fit.rms;
    if (!std::isfinite(in.rms) && common::blk.neq > 0)
        in.rms = std::sqrt(common::blk.sumsq / static_cast<double>(common::blk.neq));
    for (int j = 1; j <= common::blk.nmeas && j < common::max_meas_slot; ++j) {
        const std::int32_t k = common::blk.meas_elem(j);
        figure::Point p;
        p.line = j;
        p.element = k;
        p.colour = common::colour_of(k);
        p.x = common::model::plot_x(common::blk.meas_v2(j), common::blk.meas_v3(j));
        // FIT.DAT's residual, model minus observed, to the bit.
        p.residual = fit.computed ? fit.residual[j] : common::kept_residual(j);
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
    std::string bytes;
    {
        platform::fpu::Shield shield;
        bytes = figure::svg(figure_input());
    }
    (void)write_output(policy.figure_file, bytes, "the figure");
}

// The window was lost: the run goes on at the terminal.
void window_gone(plot::WindowLoss when) {
    switch (when) {
    case plot::WindowLoss::opening:
        warn::say("the window could not be opened (its process ended or did not answer), so the plot is not shown");
        break;
    case plot::WindowLoss::shown:
        warn::say("the window system went away, so the plot is closed; press Enter here to finish");
        break;
    case plot::WindowLoss::closing:
        warn::say("the window did not close within " + std::to_string(plot::window_close_seconds) +
                  " s, so its process was ended");
        break;
    }
}

}  // namespace

void install(const Policy& p) {
    policy = p;
    plot::set_window_gone_observer(window_gone);
}

void fit_pause() {
    runtime::begin_transfer();
    if (policy.hints)
        warn::say("the fit is done; press Enter to write FIT.DAT and show the plot" + break_note);
}

void plot_pause() {
    runtime::begin_transfer();
    const bool saved = !policy.image_file.empty() && plot::graphics_active() && save_plot();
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

plot::Presenter& image_screen() { return plot_screen; }

}  // namespace extras::pauses
