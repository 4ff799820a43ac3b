// mesfit: fits the parameters of the shift model (the first one, or those the
// command line chooses) to the measured shifts of MESSHIFT.DAT by damped
// least squares, writes FIT.DAT and PARNEW.DAT,
// plots the residuals and reports the RMS error in MHz.
//
// Every routine keeps its routine record: ROUTINE opens it, STMT marks each
// statement, so an error report names the line of this file where it arose.
// The two table readers and the fit are part of the main program and run
// under its record. The routines are templates over the policy of their
// markers (Program<Markers>), instantiated at the end of this file for
// trapping machines and for flag polling; so are the fit library's model,
// residuals' evaluation and iteration (shiftfit/model.h, iteration.h) that
// they run over the shared block, whose statements a report then names in
// those files.
#include "mesfit/mesfit.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/markers.h"
#include "common/model.h"
#include "common/shared.h"
#include "extras/options.h"
#include "extras/pauses.h"
#include "extras/run_warnings.h"
#include "extras/summary.h"
#include "extras/table_warnings.h"
#include "extras/warnings.h"
#include "llsq/llsq.h"
#include "platform/fenv.h"
#include "platform/fpu.h"
#include "plot/graphics.h"
#include "realpow/realpow.h"
#include "recio/fields.h"
#include "recio/record.h"
#include "runtime/mathfn.h"
#include "runtime/runtime.h"
#include "shiftfit/iteration.h"
#include "shiftfit/model.h"
#include "shiftfit/quiet.h"

#ifndef MESFIT_NPAR
#define MESFIT_NPAR 1
#endif

namespace mesfit {

// The routines work on the shared block, its tables and the layouts, and
// call what the options add by its units' names.
using namespace common;
namespace options = extras::options;
namespace pauses = extras::pauses;
namespace summary = extras::summary;
namespace warn = extras::warn;

recio::Unit fit_file;

using recio::keyboard;
using recio::screen;
using std::int32_t;
using Params = Table<double, max_par>;

namespace {

recio::Unit element_file;
recio::Unit meas_file;
recio::Unit parnew_file;

// The solver's own pivot record and work vector, for the whole run.
llsq::Workspace solver_work;

[[noreturn]] void stop_with(const char* message) {
    recio::write_free(screen(), message);
    runtime::stop_after_message(message);
}

// A table's rule, broken by the record last read from `u` (element number
// k): the console shows the rule's message alone, standard error the record.
[[noreturn]] void stop_with(const char* message, warn::Rule rule, const recio::Unit& u, int32_t k) {
    warn::table_rule(rule, u, k);
    stop_with(message);
}

// The measurement that eval_residuals is at, for a warning about its terms.
int32_t current_meas = 0;

// The power of a run: a base of a model term that is not positive may be
// one that the power refuses, so which measurement and which term is told
// on standard error first; then the run-time's power, which reports.
template <class Markers>
struct ReportedPower {
    void check_base(double b, double e, bool model) const {
        if (!std::isgreater(b, 0.0)) [[unlikely]]
            warn::power_base(current_meas, model, b, e);
    }
    double power(double b, double e) const { return runtime::power<Markers::polls>(b, e); }
};

// The tables of the shared block, as the model reads them.
struct BlockTables {
    int32_t element(int32_t j) const { return blk.meas_elem(j); }
    int32_t multiplier(int32_t j) const { return blk.meas_n(j); }
    double v1(int32_t j) const { return blk.meas_v1(j); }
    double v2(int32_t j) const { return blk.meas_v2(j); }
    double v3(int32_t j) const { return blk.meas_v3(j); }
    double observed(int32_t j) const { return blk.meas_shift(j); }
    double a_of(int32_t k) const { return elem_a_of(k); }
    double c_of(int32_t k) const { return elem_c_of(k); }
    shiftfit::Memo::Row& row(int32_t j) const;
};
constexpr BlockTables block_tables;

// What the evaluations of a run keep of the measurements: the quantities of
// the tables alone, and the observed term P3 t^2 u4^P4 under the key of the
// parameters it reads, so that with P1 alone fitted each is computed once
// and a fit of P3, P4 or P5 computes the observed term again. Kept from the
// moment the main program has read the tables (keep_from_now) to the end
// of the run. An evaluation that keeps walks every measurement in order and
// a failing one ends the run, so a quantity is kept for all measurements or
// for none. Only the run's evaluations add to it, with their markers, so a
// quantity whose arithmetic fails is reported where it is computed, the
// first time, as always; the summary's analysis (the fit library's) keeps
// nothing of it. Outside a run (a test that calls the routines one by one)
// nothing is kept.
shiftfit::Memo memo;
Table<shiftfit::Memo::Row, max_meas_slot> memo_rows;
shiftfit::Memo::Row& BlockTables::row(int32_t j) const { return memo_rows(j); }

template <class Markers>
using RunModel = shiftfit::Model<Markers, ReportedPower<Markers>, BlockTables, Params>;
using shiftfit::Terms;

// With flag polling, a measurement's evaluation tests the flags once, at
// its end: its statements run with the trapping build's markers, which
// store their lines alone. Only when a flag is up is the measurement
// evaluated again, from clear flags, with a test at every statement, so
// that its fault is reported where the polling build always reports it; the
// same arithmetic raises the same flag at the same statement. Before a
// power, a flag already up leaves the base untold and the power unformed
// (NaN): the evaluation again reports the fault that came first.
struct DeferredPower {
    // The flags are read only for a base that would be told: nearly every
    // base is above 0 and is told nothing either way.
    void check_base(double b, double e, bool model) const {
        if (!std::isgreater(b, 0.0) && !platform::fpu::arithmetic_fault_flagged()) [[unlikely]]
            ReportedPower<runtime::PollingMarkers>{}.check_base(b, e, model);
    }
    double power(double b, double e) const {
        if (platform::fpu::arithmetic_fault_flagged()) [[unlikely]]
            return std::numeric_limits<double>::quiet_NaN();
        return runtime::power<true>(b, e);
    }
};
constexpr DeferredPower deferred_power{};

struct DeferredRun {
    shiftfit::Model<runtime::TrappingMarkers, DeferredPower, BlockTables, Params> fast;
    double residual(runtime::RoutineRecord& rec_, int32_t j, Terms* terms) const {
        const double r = fast.residual(rec_, j, terms);
        if (!platform::fpu::arithmetic_fault_flagged()) [[likely]]
            return r;
        platform::fenv::reset();
        static constexpr ReportedPower<runtime::PollingMarkers> power{};
        const RunModel<runtime::PollingMarkers> walked{block_tables, power, blk.params, nullptr, false};
        return walked.residual(rec_, j, terms);
    }
};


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

// A weighted fit needs every measurement's uncertainty: without one the run
// ends here, before any output file is touched, with status 2.
void refuse_without_uncertainties() {
    if (blk.weighted == 0 || bad_uncertainty_meas == 0 || bad_uncertainty_meas > blk.nmeas)
        return;
    warn::error("MESSHIFT.DAT:" + std::to_string(bad_uncertainty_line) + ": " + bad_uncertainty_text +
                "; --weights needs each measurement's standard uncertainty in MHz, above 0, in columns 53-62");
    summary::input_refused = true;
    runtime::stop();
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

// The smallest uncertainty of a weighted fit: the fit weighs each residual
// by its uncertainty in this unit, so its steps do not depend on the unit.
double sigma_unit = 1.0;

void take_sigma_unit() {
    sigma_unit = shiftfit::smallest_uncertainty(blk.nmeas, [](int32_t j) { return blk.meas_sigma(j); });
}

// The measurements' uncertainties in the fit's unit, for the probe.
// Scratch of the check that the data determine the fitted parameters.
Table<double, max_meas_slot * max_par> check_design;
Table<double, max_meas_slot> check_rhs, check_solution;

}  // namespace

template <class Markers>
struct Program {
    static constinit inline runtime::RoutineRecord main_record{nullptr, 0, "mesfit"};
    using Run = RunModel<Markers>;
    static constexpr ReportedPower<Markers> run_power{};
    // The model at the block's parameters for a single term, keeping nothing.
    static Run unkept() { return Run{block_tables, run_power, blk.params, &memo, false}; }
    struct System;

    static void init_parameters() {
        ROUTINE("mesfit");
        for (int32_t i = 1; i <= 20; ++i) {
            STMT; blk.params(i) = 0.0;
        }
        STMT; blk.npar = MESFIT_NPAR;
        STMT; blk.params(1) = model::start_value(1);
        STMT; blk.params(2) = model::start_value(2);
        STMT; blk.params(3) = model::start_value(3);
        STMT; blk.params(4) = model::start_value(4);
        STMT; blk.params(5) = model::start_value(5);
        shape_fit();
        for (int32_t i = 1; i <= 20; ++i) {
            STMT; blk.deltas(i) = shiftfit::increment(blk.params(i));
        }
    }

    // Element table: rows numbered 1, 2, 3, ... in file order, ended by the end
    // of the file, an unreadable record or a record numbered 0.
    static void read_element_table(recio::Unit& u) {
        runtime::RoutineRecord& rec_ = main_record;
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
    static void read_measurement_table(recio::Unit& u) {
        runtime::RoutineRecord& rec_ = main_record;
        bad_uncertainty_meas = bad_uncertainty_line = 0;
        STMT; blk.nmeas = 0;
        STMT; int32_t next_colour = model::first_colour;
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
            STMT; if (next_colour <= model::first_colour + model::colours) continue;
            STMT; stop_with("Too many different elements in MESSHIFT.DAT", warn::Rule::too_many_different, u, k);
        }
        STMT; blk.nmeas = blk.nmeas - 1;
    }

    // Residual of every measurement at the current parameters. Mode 0 stores
    // them as right-hand sides, mode j > 0 the differences to those as the
    // coefficients of parameter j, a negative mode the model shifts and the
    // lines of FIT.DAT.
    [[gnu::always_inline]] static void eval_residuals(int32_t mode) {
        ROUTINE("mesfit");
        System sys;
        if constexpr (Markers::polls) {
            const DeferredRun run{{block_tables, deferred_power, blk.params, &memo, true}};
            shiftfit::evaluate<Markers>(rec_, run, sys, mode);
        } else {
            const Run run{block_tables, run_power, blk.params, &memo, true};
            shiftfit::evaluate<Markers>(rec_, run, sys, mode);
        }
    }

    // The solver on the shared block's system, under the solver's own record.
    static void llsq() { llsq(blk.npar); }
    static void llsq(int32_t n) {
        const ::llsq::Info info = ::llsq::solve<Markers>(blk.neq, n, &blk.design.v[0][0], max_par,
                                                         &blk.rhs.v[0], &blk.solution.v[0], solver_work);
        if (info.info == ::llsq::Info::zero_matrix)
            recio::write(screen(), "('  MATRIX IS ZERO')");
    }

    // The damped Gauss-Newton iteration on the npar fitted parameters:
    // unknown j of the solver is params(fit_param(j)).
    static void run_fit() {
        if (blk.weighted != 0)
            take_sigma_unit();
        System sys;
        const shiftfit::Stopped st = shiftfit::iterate<Markers>(main_record, sys);
        if (st.why == shiftfit::Stopped::Why::undetermined) {
            const int32_t p = blk.fit_param(st.undetermined);
            warn::fit_undetermined(p, st.zero_column);
            summary::fit_undetermined(p);
            return;
        }
        summary::fit_stopped(st.iterations, st.why == shiftfit::Stopped::Why::iteration_limit);
        summary::fit_refused(st.refused);
        if (st.refused > 0)
            warn::steps_refused(st.refused);
    }

    // A marker point handed to the 16-bit graphics layer: a point beyond that
    // range is clipped as its true value, never wrapped to the other side.
    static std::int16_t pixel(std::int64_t v) {
        if (v < -32768)
            return -32768;
        if (v > 32767)
            return 32767;
        return static_cast<std::int16_t>(v);
    }

    static void draw_marker(double x, double y, int32_t shape) {
        ROUTINE("mesfit");
        STMT; int32_t ix = runtime::to_int32(model::pixel_column(x, blk.plot_x0, blk.plot_xscale));
        STMT; int32_t iy = runtime::to_int32(model::pixel_row(y, blk.plot_yscale, blk.plot_y0));
        // Strokes that nothing would show are not drawn; the position's
        // conversions above are made all the same.
        if (!plot::draws_pixels())
            return;
        for (const markers::Stroke& st : markers::strokes_of(shape)) {
            STMT; plot::move_to(pixel(std::int64_t{ix} + st.x1), pixel(std::int64_t{iy} + st.y1));
            STMT; plot::line_to(pixel(std::int64_t{ix} + st.x2), pixel(std::int64_t{iy} + st.y2));
        }
    }

    // The residuals on the graphics screen: a zero line across the screen and
    // one marker per measurement, in the colour of its element, until Enter.
    static void plot_residuals() {
        ROUTINE("mesfit");
        double pause_value = 0.0;
        STMT; blk.plot_yscale = model::plot_yscale;
        STMT; blk.plot_y0 = model::plot_y0;
        STMT; blk.plot_x0 = model::plot_x0;
        STMT; blk.plot_xscale = model::plot_xscale;
        // The window system may accept the connection and never answer.
        STMT; { runtime::BreakableWait wait; plot::set_video_mode(260); }
        STMT; plot::set_colour(7);
        STMT; int32_t r = runtime::to_int32(blk.plot_y0);
        STMT; plot::move_to(0, pixel(r));
        STMT; plot::line_to(1023, pixel(r));
        for (int32_t j = 1; j <= blk.nmeas; ++j) {
            STMT; int32_t k = blk.meas_elem(j);
            STMT; double x = model::plot_x(blk.meas_v2(j), blk.meas_v3(j));
            STMT; plot::set_colour(static_cast<std::int16_t>(colour_of(k)));
            STMT; double y = plot_y(j);
            // The elements differ by shape as well as by colour.
            STMT; draw_marker(x, y, model::shape_of(colour_of(k)));
        }
        warn::plot_markers();
        STMT; pauses::plot_pause(); recio::read(keyboard(), layout::pause, pause_value);
        STMT; plot::set_video_mode(-1);
    }

    [[noreturn]] static void main_program() {
        typename Markers::Scope routine_scope_(main_record);
        runtime::RoutineRecord& rec_ = main_record;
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
        keep_from_now();
        if (blk.npar != 0) {
            STMT; run_fit();
            summary::profile_fit();
            for (int32_t i = 1; i <= blk.npar; ++i) {
                STMT; recio::write_free(screen(), blk.fit_param(i), blk.params(blk.fit_param(i)));
            }
            STMT; recio::open(parnew_file, "PARNEW.DAT", recio::Form::unformatted);
            const recio::RawItem record[] = {{&blk.params(1), sizeof(double), max_par}};
            STMT; recio::write_unformatted(parnew_file, record);
            STMT; recio::close(parnew_file);
            STMT; pauses::fit_pause(); recio::read(keyboard(), layout::pause, pause_value);
        }
        STMT; recio::open(fit_file, "FIT.DAT");
        STMT; eval_residuals(-1);
        STMT; recio::close(fit_file);
        if (summary::wanted) { summary::compute(); summary::tell_outliers(); }
        STMT; plot_residuals();
        STMT; blk.sumsq = blk.sumsq / static_cast<double>(blk.neq);
        STMT; recio::write(screen(), layout::rms_line, runtime::checked_sqrt(blk.sumsq));
        STMT; runtime::stop();
    }
};

// The shared block as the iteration and the evaluation work on it: the
// run's faults end the run, so every step goes on.
template <class Markers>
struct Program<Markers>::System {
    double& param(int32_t p) { return blk.params(p); }
    double delta(int32_t p) const { return blk.deltas(p); }
    int32_t fit_param(int32_t j) const { return blk.fit_param(j); }
    int32_t npar() const { return blk.npar; }
    int32_t nmeas() const { return blk.nmeas; }
    double& sumsq() { return blk.sumsq; }
    int32_t& neq() { return blk.neq; }
    double& rhs(int32_t i) { return blk.rhs(i); }
    double& design(int32_t i, int32_t j) { return blk.design(i, j); }
    double solution(int32_t i) const { return blk.solution(i); }
    bool weighted() const { return blk.weighted != 0; }
    static double sigma(int32_t j) { return shiftfit::in_units_of(blk.meas_sigma(j), sigma_unit); }
    static constexpr int32_t max_iterations() { return 1000; }
    static constexpr int32_t max_equations() { return 1000; }

    // A shaped fit's trial point is first evaluated quietly: where the
    // model has no value there it is refused, before anything is reported.
    bool evaluate(int32_t mode) {
        if (probing && !has_value()) [[unlikely]]
            return false;
        eval_residuals(mode);
        return true;
    }
    [[gnu::noinline]] static bool has_value() {
        return shiftfit::evaluable(block_tables, blk.params, blk.nmeas, blk.weighted != 0, sigma);
    }
    bool solve(int32_t n) {
        llsq(n);
        return true;
    }
    bool guarded() const { return fit_choice.guarded; }
    void trial(bool on) { probing = on; }
    void forget_fault() {}
    double low(int32_t p) const { return fit_choice.bounds[p - 1].low; }
    double high(int32_t p) const { return fit_choice.bounds[p - 1].high; }
    shiftfit::Undetermined undetermined(int32_t n) {
        const platform::fpu::DefaultEnvironment env;
        ::llsq::Workspace ws{};
        return shiftfit::undetermined_unknown(*this, n, &check_design(1), &check_rhs(1), &check_solution(1), ws);
    }
    bool probing = false;
    void begin(int32_t j) { current_meas = j; }
    bool measured(int32_t) const { return true; }
    [[noreturn]] void too_many_equations() { stop_with("TOO MANY EQUATIONS"); }
    void progress(int32_t iter, double ss, double damping, double first) {
        if (blk.weighted != 0)
            ss = shiftfit::in_unit(ss, sigma_unit);
        recio::write(screen(), layout::progress_line, iter, ss, damping, first);
    }
    // The model shifts and the lines of FIT.DAT.
    void report(runtime::RoutineRecord& rec_, int32_t j, const Terms& m, double residual) {
        STMT; blk.model_shift(j) = Run::model_shift(m);
        STMT; recio::write(fit_file, layout::fit_line, m.k, m.n, m.x1, m.x3, m.x2, m.r1 - m.r2, blk.meas_shift(j),
                           residual);
    }
};

template struct Program<runtime::TrappingMarkers>;
template struct Program<runtime::PollingMarkers>;

void keep_from_now() { memo.arm(); }

void keep_nothing() { memo.armed = false; }

// The routines of the build the start-up chose.
namespace {
using Trapping = Program<runtime::TrappingMarkers>;
using Polling = Program<runtime::PollingMarkers>;
}  // namespace

void init_parameters() { runtime::fp_poll ? Polling::init_parameters() : Trapping::init_parameters(); }
void read_element_table(recio::Unit& u) {
    runtime::fp_poll ? Polling::read_element_table(u) : Trapping::read_element_table(u);
}
void read_measurement_table(recio::Unit& u) {
    runtime::fp_poll ? Polling::read_measurement_table(u) : Trapping::read_measurement_table(u);
}
double model_term(double u1, double u2, double u3, int32_t n) {
    return runtime::fp_poll ? Polling::unkept().model_term(u1, u2, u3, n) : Trapping::unkept().model_term(u1, u2, u3, n);
}
double observed_term(double u2, double u4, int32_t n) {
    return runtime::fp_poll ? Polling::unkept().observed_term(u2, u4, n) : Trapping::unkept().observed_term(u2, u4, n);
}
void eval_residuals(int32_t mode) { runtime::fp_poll ? Polling::eval_residuals(mode) : Trapping::eval_residuals(mode); }
void run_fit() { runtime::fp_poll ? Polling::run_fit() : Trapping::run_fit(); }
void llsq() { runtime::fp_poll ? Polling::llsq() : Trapping::llsq(); }
void draw_marker(double x, double y, int32_t shape) {
    runtime::fp_poll ? Polling::draw_marker(x, y, shape) : Trapping::draw_marker(x, y, shape);
}
void plot_residuals() { runtime::fp_poll ? Polling::plot_residuals() : Trapping::plot_residuals(); }
void main_program() {
    if (runtime::fp_poll)
        Polling::main_program();
    Trapping::main_program();
}

}  // namespace mesfit
