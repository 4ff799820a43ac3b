// mesfit: fits the first parameter of the shift model to the measured shifts
// of MESSHIFT.DAT by damped least squares, writes FIT.DAT and PARNEW.DAT,
// plots the residuals and reports the RMS error in MHz.
//
// Every routine keeps its routine record: ROUTINE opens it, STMT marks each
// statement, so an error report names the line of this file where it arose.
// The two table readers and the fit are part of the main program and run
// under its record.
#include "mesfit/mesfit.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "llsq/llsq.h"
#include "mesfit/markers.h"
#include "mesfit/options.h"
#include "mesfit/pauses.h"
#include "mesfit/shared.h"
#include "mesfit/summary.h"
#include "mesfit/warnings.h"
#include "plot/graphics.h"
#include "runtime/mathfn.h"
#include "recio/fields.h"
#include "recio/record.h"
#include "runtime/runtime.h"

#ifndef MESFIT_NPAR
#define MESFIT_NPAR 1
#endif

namespace mesfit {

#if defined(MESFIT_OWNS_SHARED)
SharedBlock blk{};
FitChoice fit_choice{};
#endif

namespace MESFIT_BUILD {

using recio::keyboard;
using recio::screen;
using std::int32_t;

recio::Unit fit_file;

namespace {

constinit recio::RoutineRecord main_record{nullptr, 0, "mesfit"};
// Single-precision constants at their widened double values: every output byte hangs on their bits.
constexpr double single_0_1 = 0.10000000149011612;    static_assert(single_0_1 == double(0.1f));     // 0.1f widened
constexpr double single_1e_6 = 9.999999974752427e-07; static_assert(single_1e_6 == double(1.0e-6f)); // 1.0e-6f widened
constexpr double single_0_95 = 0.949999988079071;     static_assert(single_0_95 == double(0.95f));   // 0.95f widened

recio::Unit element_file;
recio::Unit meas_file;
recio::Unit parnew_file;

[[noreturn]] void stop_with(const char* message) {
    recio::write_free(screen(), message);
    recio::stop_after_message(message);
}

// A table's rule, broken by the record last read from `u` (element number
// k): the console shows the rule's message alone, standard error the record.
[[noreturn]] void stop_with(const char* message, warn::Rule rule, const recio::Unit& u, int32_t k) {
    warn::table_rule(rule, u, k);
    stop_with(message);
}

// A negative element number has no colour slot: colour 0.
int32_t colour_of(int32_t k) { return k >= 1 && k <= max_elem_number ? blk.elem_colour(k) : 0; }

// The measurement that eval_residuals is at, for a warning about its terms.
int32_t current_meas = 0;

// A base of a model term's power that is not positive may be one that the
// power refuses: which measurement and which term is told on standard error
// before the power reports.
void check_base(double b, bool model) {
    if (!std::isgreater(b, 0.0)) [[unlikely]]
        warn::power_base(current_meas, model, b, blk.params(4));
}

// With --weights: the standard uncertainty of measurement n, columns
// 53-62 of its record (F10.3, the shift's field rules), above zero. The
// first record without one is kept for the check after the table is read.
int32_t bad_uncertainty_meas = 0, bad_uncertainty_line = 0;
std::string bad_uncertainty_text;

void take_uncertainty(const recio::Unit& u, int32_t n) {
    constexpr int first = 52, width = 10;
    double v = 0.0;
    const recio::fields::Status st = recio::fields::get_real(u.record + first, width, 3, v);
    if (st == recio::fields::Status::ok && v > 0.0 && std::isfinite(v)) {
        blk.meas_sigma(n) = v;
        return;
    }
    blk.meas_sigma(n) = 0.0;
    if (bad_uncertainty_meas != 0)
        return;
    bad_uncertainty_meas = n;
    bad_uncertainty_line = u.line_number;
    std::string field(u.record + first, width);
    const bool blank = field.find_first_not_of(' ') == std::string::npos;
    bad_uncertainty_text = blank ? "columns 53-62 hold no uncertainty"
                                 : "columns 53-62 \"" + field + "\" " +
                                       (st == recio::fields::Status::ok ? "is not above 0" : "is not a number");
}

// The command line's choice: the values of --set, the parameters of --fit
// (each fitted one in its place among the solver's unknowns), --weights.
// The increments follow from the values it leaves.
void shape_fit() {
    for (int32_t j = 1; j <= max_par; ++j)
        blk.fit_param(j) = j;
    for (int32_t s = 0; s < fit_choice.sets && s < max_par; ++s)
        blk.params(fit_choice.set_param[s]) = fit_choice.set_value[s];
    if (fit_choice.count >= 0 && fit_choice.count <= max_par) {
        blk.npar = fit_choice.count;
        for (int32_t j = 1; j <= fit_choice.count; ++j)
            blk.fit_param(j) = fit_choice.param[j - 1];
    }
    blk.weighted = fit_choice.weights ? 1 : 0;
}

// A weighted fit needs every measurement's uncertainty: without one the run
// ends here, before any output file is touched, with status 2.
void refuse_without_uncertainties() {
    if (blk.weighted == 0 || bad_uncertainty_meas == 0 || bad_uncertainty_meas > blk.nmeas)
        return;
    warn::error("MESSHIFT.DAT:" + std::to_string(bad_uncertainty_line) + ": " + bad_uncertainty_text +
                "; --weights needs each measurement's standard uncertainty in MHz, above 0, in columns 53-62");
    summary::input_refused = true;
    recio::stop();
}

}  // namespace

void init_parameters() {
    ROUTINE("mesfit");
    for (int32_t i = 1; i <= 20; ++i) {
        STMT; blk.params(i) = 0.0;
    }
    STMT; blk.npar = MESFIT_NPAR;
    STMT; blk.params(1) = 0.592;
    STMT; blk.params(2) = 0.698;
    STMT; blk.params(3) = 23.0;
    STMT; blk.params(4) = -0.887;
    STMT; blk.params(5) = 0.18;
    shape_fit();
    for (int32_t i = 1; i <= 20; ++i) {
        STMT; blk.deltas(i) = (std::fabs(blk.params(i)) + single_0_1) * single_1e_6;
    }
}

// Element table: rows numbered 1, 2, 3, ... in file order, ended by the end
// of the file, an unreadable record or a record numbered 0.
void read_element_table(recio::Unit& u) {
    recio::RoutineRecord& rec_ = main_record;
    int32_t k = 0;
    STMT; int32_t i = 0;
    for (;;) {
        STMT; i = i + 1;
        STMT; if (i > 10) stop_with("Too many elements in ELEMENT.DAT!", warn::Rule::too_many_elements, u, k);
        STMT; if (!recio::try_read(u, layout::element_record, k, blk.elem_a(i), blk.elem_b(i), blk.elem_c(i))) return;
        STMT; if (k == 0) return;
        STMT; if (k == i) continue;
        STMT; stop_with("Elements not in correct order in ELEMENT.DAT!", warn::Rule::elements_out_of_order, u, k);
    }
}

// Measurement table: at most 99 records, ended like the element table; the
// first three distinct element numbers get the colours 12, 13 and 14.
void read_measurement_table(recio::Unit& u) {
    recio::RoutineRecord& rec_ = main_record;
    bad_uncertainty_meas = bad_uncertainty_line = 0;
    STMT; blk.nmeas = 0;
    STMT; int32_t next_colour = 12;
    for (int32_t k = 1; k <= 7; ++k) {
        STMT; blk.elem_colour(k) = 0;
    }
    for (;;) {
        STMT; blk.nmeas = blk.nmeas + 1;
        STMT; if (blk.nmeas > 100) stop_with("Too many measured values in MESSHIFT.DAT", warn::Rule::too_many_measurements, u, 0);
        const int32_t n = blk.nmeas;
        STMT; if (!recio::try_read(u, layout::measurement_record, blk.meas_elem(n), blk.meas_n(n),
                                   blk.meas_v1(n), blk.meas_v2(n), blk.meas_v3(n), blk.meas_shift(n))) break;
        STMT; int32_t k = blk.meas_elem(n);
        STMT; if (k == 0) break;
        if (blk.weighted != 0)
            take_uncertainty(u, n);
        STMT; if (k > 32) stop_with("Too high element number in MESSHIFT.DAT", warn::Rule::element_above_32, u, k);
        STMT; if (k < 0) continue;
        STMT; if (blk.elem_colour(k) != 0) continue;
        STMT; blk.elem_colour(k) = next_colour;
        STMT; next_colour = next_colour + 1;
        STMT; if (next_colour <= 15) continue;
        STMT; stop_with("Too many different elements in MESSHIFT.DAT", warn::Rule::too_many_different, u, k);
    }
    STMT; blk.nmeas = blk.nmeas - 1;
}

// P3 t^2 (P1 t + u3 - P2 u1)^P4 with t = (1 + n P5) u2.
double model_term(double u1, double u2, double u3, int32_t n) {
    ROUTINE("mesfit");
    STMT; double t = (static_cast<double>(n) * blk.params(5) + 1.0) * u2;
    STMT; double q = t * t;
    STMT; double b = (blk.params(1) * t + u3) - blk.params(2) * u1;
    check_base(b, true);
    STMT; double f = blk.params(3) * q; return f * recio::power(b, blk.params(4));
}

// P3 t^2 u4^P4 with t = (1 + n P5) u2.
double observed_term(double u2, double u4, int32_t n) {
    ROUTINE("mesfit");
    STMT; double t = (static_cast<double>(n) * blk.params(5) + 1.0) * u2;
    STMT; double q = t * t;
    check_base(u4, false);
    STMT; double f = blk.params(3) * q; return f * recio::power(u4, blk.params(4));
}

// Residual of every measurement at the current parameters. Mode 0 stores
// them as right-hand sides, mode j > 0 the differences to those as the
// coefficients of parameter j, a negative mode the model shifts and the
// lines of FIT.DAT.
void eval_residuals(int32_t mode) {
    ROUTINE("mesfit");
    STMT; blk.sumsq = 0.0;
    STMT; blk.neq = 0;
    for (int32_t j = 1; j <= blk.nmeas; ++j) {
        current_meas = j;
        STMT; blk.neq = blk.neq + 1;
        STMT; if (blk.neq > 1000) stop_with("TOO MANY EQUATIONS");
        STMT; int32_t k = blk.meas_elem(j);
        STMT; double a = elem_a_of(k) / 1000.0;
        STMT; double c = elem_c_of(k);
        STMT; double x1 = blk.meas_v1(j) / 1000.0;
        STMT; double x2 = blk.meas_v2(j) / 1000.0;
        STMT; double x3 = blk.meas_v3(j) / 1000.0;
        STMT; int32_t n = blk.meas_n(j);
        STMT; double w = 299.729458 / c;
        STMT; double u1 = a / w;
        STMT; double u2 = x1 / w;
        STMT; double u3 = x3 / (w * 2.0);
        STMT; double u4 = x2 / w + u3;
        STMT; double r1 = model_term(u1, u2, u3, n);
        STMT; double r2 = observed_term(u2, u4, n);
        STMT; double residual = (r1 - r2) * 2.0 - blk.meas_shift(j);
        // The fit weighs each residual by its uncertainty; FIT.DAT and the
        // RMS line keep the residual in MHz.
        if (blk.weighted != 0 && mode >= 0) {
            STMT; residual = residual / blk.meas_sigma(j);
        }
        STMT; blk.sumsq = blk.sumsq + residual * residual;
        if (mode == 0) {
            STMT; blk.rhs(blk.neq) = residual;
        } else if (mode > 0) {
            STMT; blk.design(blk.neq, mode) = residual - blk.rhs(blk.neq);
        } else {
            STMT; blk.model_shift(j) = r1 * 2.0 - r2 * 2.0;
            STMT; recio::write(fit_file, layout::fit_line, k, n, x1, x3, x2, r1 - r2,
                               blk.meas_shift(j), residual);
        }
    }
}

// The damped Gauss-Newton iteration on params(1..npar).
void run_fit() {
    recio::RoutineRecord& rec_ = main_record;
    STMT; double step = single_1e_6;
    STMT; double step_min = step;
    STMT; int32_t iter = 0;
    STMT; int32_t dir_sign = 1;
    STMT; double ss = 0.0;
    double ss_old;
    for (;;) {
        STMT; ss_old = ss;
        STMT; iter = iter + 1;
        STMT; eval_residuals(0);
        STMT; ss = blk.sumsq;
        STMT; dir_sign = -dir_sign;
        for (int32_t j = 1; j <= blk.npar; ++j) {
            const int32_t p = blk.fit_param(j);
            STMT; blk.params(p) = blk.params(p) + static_cast<double>(dir_sign) * blk.deltas(p);
            STMT; eval_residuals(j);
            STMT; blk.params(p) = blk.params(p) - static_cast<double>(dir_sign) * blk.deltas(p);
        }
        for (int32_t j = 1; j <= blk.npar; ++j) {
            STMT; blk.neq = blk.neq + 1;
            STMT; blk.rhs(blk.neq) = 0.0;
            for (int32_t i = 1; i <= blk.npar; ++i) {
                STMT; blk.design(blk.neq, i) = 0.0;
            }
            STMT; blk.design(blk.neq, j) = step;
        }
        STMT; llsq();
        for (int32_t i = 1; i <= blk.npar; ++i) {
            const int32_t p = blk.fit_param(i);
            STMT; blk.params(p) = blk.params(p) - (blk.solution(i) * blk.deltas(p)) * static_cast<double>(dir_sign);
        }
        // The progress line shows the first fitted parameter.
        STMT; recio::write(screen(), layout::progress_line, iter, ss, step * 100000.0, blk.params(blk.fit_param(1)));
        STMT; if (iter == 1) continue;
        STMT; step = step * single_0_95;
        STMT; if (ss > ss_old) step = step * 2.0;
        STMT; if (step < step_min) step_min = step;
        STMT; if (iter < 1000 && step_min * 8.0 > step) continue;
        summary::fit_stopped(iter, step, step_min);
        return;
    }
}

namespace {

// A marker point handed to the 16-bit graphics layer: a point beyond that
// range is clipped as its true value, never wrapped to the other side.
std::int16_t pixel(std::int64_t v) {
    if (v < -32768)
        return -32768;
    if (v > 32767)
        return 32767;
    return static_cast<std::int16_t>(v);
}

}  // namespace

void draw_marker(double x, double y, int32_t shape) {
    ROUTINE("mesfit");
    STMT; int32_t ix = recio::to_int32((x - blk.plot_x0) * blk.plot_xscale);
    STMT; int32_t iy = recio::to_int32(y * blk.plot_yscale + blk.plot_y0);
    for (const markers::Stroke& st : markers::strokes_of(shape)) {
        STMT; platform::gfx::move_to(pixel(std::int64_t{ix} + st.x1), pixel(std::int64_t{iy} + st.y1));
        STMT; platform::gfx::line_to(pixel(std::int64_t{ix} + st.x2), pixel(std::int64_t{iy} + st.y2));
    }
}

// The residuals on the graphics screen: a zero line across the screen and
// one marker per measurement, in the colour of its element, until Enter.
void plot_residuals() {
    ROUTINE("mesfit");
    double pause_value = 0.0;
    STMT; blk.plot_yscale = 1000.0;
    STMT; blk.plot_y0 = 383.0;
    STMT; blk.plot_x0 = 0.0;
    STMT; blk.plot_xscale = 1000.0;
    // The window system may accept the connection and never answer.
    STMT; { recio::BreakableWait wait; platform::gfx::set_video_mode(260); }
    STMT; platform::gfx::set_colour(7);
    STMT; int32_t r = recio::to_int32(blk.plot_y0);
    STMT; platform::gfx::move_to(0, pixel(r));
    STMT; platform::gfx::line_to(1023, pixel(r));
    for (int32_t j = 1; j <= blk.nmeas; ++j) {
        STMT; int32_t k = blk.meas_elem(j);
        STMT; double x = (blk.meas_v3(j) / 1000.0) * 0.5 + blk.meas_v2(j) / 1000.0;
        STMT; platform::gfx::set_colour(static_cast<std::int16_t>(colour_of(k)));
        STMT; double y = blk.meas_shift(j) - blk.model_shift(j);
        // The elements differ by shape as well as by colour.
        STMT; draw_marker(x, y, colour_of(k) - 12);
    }
    warn::plot_markers(); pauses::plot_pause_begins();
    STMT; recio::read(keyboard(), layout::pause, pause_value);
    STMT; platform::gfx::set_video_mode(-1);
}

void main_program() {
    recio::RoutineScope<> routine_scope_(main_record);
    recio::RoutineRecord& rec_ = main_record;
    double pause_value = 0.0;
    STMT; init_parameters();
    warn::watch_files();
    STMT; recio::open_input(element_file, "ELEMENT.DAT");
    STMT; read_element_table(element_file);
    const int elements = warn::table_end(element_file, "ELEMENT.DAT", "element");
    STMT; recio::close(element_file);
    STMT; recio::open_input(meas_file, "MESSHIFT.DAT");
    STMT; read_measurement_table(meas_file);
    warn::table_end(meas_file, "MESSHIFT.DAT", "measurement");
    refuse_without_uncertainties();
    warn::element_rows(elements);
    summary::tables_read();
    if (blk.npar != 0) {
        STMT; run_fit();
        for (int32_t i = 1; i <= blk.npar; ++i) {
            STMT; recio::write_free(screen(), blk.fit_param(i), blk.params(blk.fit_param(i)));
        }
        STMT; recio::open(parnew_file, "PARNEW.DAT", recio::Form::unformatted);
        const recio::RawItem record[] = {{&blk.params(1), sizeof(double), max_par}};
        STMT; recio::write_unformatted(parnew_file, record);
        STMT; recio::close(parnew_file);
        STMT; recio::read(keyboard(), layout::pause, pause_value);
    }
    STMT; recio::open(fit_file, "FIT.DAT");
    STMT; eval_residuals(-1);
    STMT; recio::close(fit_file);
    if (summary::wanted) { summary::compute(); summary::tell_outliers(); }
    STMT; plot_residuals();
    STMT; blk.sumsq = blk.sumsq / static_cast<double>(blk.neq);
    STMT; recio::write(screen(), layout::rms_line, recio::checked_sqrt(blk.sumsq));
    STMT; recio::stop();
}

}  // namespace MESFIT_BUILD
}  // namespace mesfit

#ifndef MESFIT_NO_MAIN
int main(int argc, char** argv) {
    if (const int status = mesfit::options::parse(argc, argv); status >= 0)
        return status;
    recio::start_run();
    mesfit::options::prepare();
    if (recio::fp_poll)
        mesfit::polling::main_program();
    mesfit::trapping::main_program();
}
#endif
