/*
 * Reports a finished run: a text summary on standard error, a JSON object and the profiles' SVG
 * figure, plus the exit status that tells how the run went. install() keeps the settings, marks
 * which figures the summary must compute and registers two callbacks with the run-time. When the
 * run ends, exit_action() has the texts built and written, while status_rule() gives the status
 * alone. The builders compute little themselves: they read the shared block common::blk,
 * summary::fit() and, where profiles were taken, summary::profiled(). Those must be filled in
 * before the ending, and what has no value by then becomes null in the JSON or is left out of the
 * summary.
 */
#include "extras/results.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/layouts.h"
#include "common/model.h"
#include "extras/outfile.h"
#include "extras/profile_figure.h"
#include "common/shared.h"
#include "extras/summary.h"
#include "extras/warnings.h"
#include "platform/fpu.h"
#include "platform/sys.h"
#include "recio/fields.h"

#ifndef MESFIT_VERSION
// Used only when the build does not define the macro; it ends up as program.version in the JSON.
#define MESFIT_VERSION "0"
#endif

namespace extras::results {

namespace {

using Json = nlohmann::ordered_json;
using Kind = runtime::Ending::Kind;

// The JSON lists this many parameters, held ones included, while the summary and the figure go
// through the fitted ones alone.
constexpr int model_parameters = common::model::parameters;
// The layout of the JSON object, as doc/mesfit-results.schema.json gives it.
constexpr int schema_version = 3;

// Whether parameter i is one of the fitted ones (init_parameters chose).
bool is_fitted(int i) {
    // Slots count from 1. The second limit keeps the index within max_par even if npar were
    // larger.
    for (int k = 1; k <= common::blk.npar && k <= common::max_par; ++k)
        if (common::blk.fit_param(k) == i)
            return true;
    return false;
}

// A real that has no value is null (nlohmann writes a NaN as null too; this
// says it where the JSON is built).
Json real(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The words are part of the JSON's format, so changing one changes what its readers see. The
// return after the switch is reached only by a value that is none of the enumerators.
const char* kind_name(Kind k) {
    switch (k) {
    case Kind::normal: return "normal";
    case Kind::message: return "message";
    case Kind::error: return "error";
    case Kind::stack: return "stack";
    case Kind::signal: return "signal";
    }
    return "normal";
}

// The RMS line as the console has it: its layout, by the record layer.
std::string rms_line(double rms) {
    const recio::OutItem item[] = {rms};
    return recio::record_text(common::layout::rms_line, item);
}

// A normal ending after a computed fit carries the RMS line as its text. Any other ending, or a
// normal one without figures, carries the text that came with it. A code that tests false becomes
// null.
Json ending_object(const runtime::Ending& e, const summary::Fit& f) {
    Json j;
    j["kind"] = kind_name(e.kind);
    j["code"] = e.code ? Json(e.code) : Json(nullptr);
    j["text"] = e.kind == Kind::normal && f.computed ? rms_line(f.rms) : std::string(e.text);
    return j;
}

// Takes the parameter's number, counted from 1. The JSON, the summary and the figure all name
// parameters through here, so their names agree.
std::string name_of(int i) { return "P" + std::to_string(i); }

// An end at a bound has a value too, the bound itself. For the other statuses the value is null,
// and the "ends" entry beside the intervals tells why.
Json end_value(const shiftfit::ProfileEnd& e) {
    return e.status == shiftfit::EndStatus::found || e.status == shiftfit::EndStatus::bound ? real(e.value)
                                                                                            : Json(nullptr);
}

// Parameter i's profile, or null without one.
Json profile_object(int i) {
    // The profiles are stored from index 0 but parameters are numbered from 1, hence i - 1 after
    // the range check. The null test has to come first, since the later tests read through r.
    const shiftfit::Result* r = summary::profiled();
    if (!r || i < 1 || i > shiftfit::parameters || !r->parameters[i - 1].profile.computed)
        return nullptr;
    const shiftfit::Profile& p = r->parameters[i - 1].profile;
    Json j;
    j["interval_68"] = Json::array({end_value(p.low_68), end_value(p.high_68)});
    j["interval_95"] = Json::array({end_value(p.low_95), end_value(p.high_95)});
    using shiftfit::end_status_name;
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array.
    j["ends"] = {{"low_68", end_status_name(p.low_68.status)}, {"high_68", end_status_name(p.high_68.status)},
                 {"low_95", end_status_name(p.low_95.status)}, {"high_95", end_status_name(p.high_95.status)}};
    // The minimum and the points are sums, while the thresholds are rises above that minimum. With
    // a minimum of 10 and a threshold of 3.841, the interval ends where the sum reaches 13.841.
    // profile_svg() subtracts the minimum; here the reader has to.
    j["minimum"] = real(p.minimum_sum);
    j["threshold_68"] = real(p.threshold_68);
    j["threshold_95"] = real(p.threshold_95);
    Json points = Json::array();
    for (const shiftfit::ProfilePoint& q : p.points)
        points.push_back(Json::array({real(q.value), real(q.sum)}));
    j["points"] = points;
    return j;
}

Json parameters(const summary::Fit& f) {
    Json list = Json::array();
    for (int i = 1; i <= model_parameters; ++i) {
        const bool fitted = is_fitted(i);
        const bool read = summary::tables_were_read();
        const bool known = fitted && f.computed;
        Json p;
        p["name"] = name_of(i);
        p["number"] = i;
        // The summary's start value is used only once the tables were read; before that the
        // block's current value stands in, so "start" and "value" are then equal.
        p["start"] = real(read ? summary::start_value(i) : common::blk.params(i));
        p["value"] = real(common::blk.params(i));
        p["fitted"] = fitted;
        p["standard_error"] = known ? real(f.standard_error[i]) : Json(nullptr);
        // Errors that take the uncertainties as exact exist only for a weighted fit, so an
        // unweighted one gives null here and still has its "standard_error".
        p["standard_error_absolute"] = known && f.weighted ? real(f.standard_error_absolute[i]) : Json(nullptr);
        // The interval is written whole or not at all: if either end is not finite the entry is
        // null, never a pair with one number.
        if (known && std::isfinite(f.low[i]) && std::isfinite(f.high[i]))
            p["confidence_95"] = Json::array({f.low[i], f.high[i]});
        else
            p["confidence_95"] = nullptr;
        // bounds counts from 0, unlike the 1-based arrays around it. A side without a limit is
        // infinite and becomes null, so a parameter limited only from below at 0 gives [0, null];
        // one that is not fitted gives null for the pair.
        const common::FitChoice::Range& b = common::fit_choice.bounds[i - 1];
        p["bounds"] = fitted ? Json::array({std::isfinite(b.low) ? real(b.low) : Json(nullptr),
                                            std::isfinite(b.high) ? real(b.high) : Json(nullptr)})
                             : Json(nullptr);
        // The sign carries the side: negative for the low bound, positive for the high one, 0 for
        // a parameter that is on neither.
        p["at_bound"] = known && f.at_bound[i] != 0 ? Json(f.at_bound[i] < 0 ? "low" : "high") : Json(nullptr);
        p["profile"] = fitted ? profile_object(i) : Json(nullptr);
        list.push_back(p);
    }
    return list;
}

// A square list of the fitted parameters' entries, or null before the
// figures are computed.
Json square(const summary::Fit& f, const double (&m)[common::max_par + 1][common::max_par + 1]) {
    // Rows and columns go by position among the fitted parameters, not by parameter number. If
    // only P1 and P3 are fitted the list is 2 by 2 and its second row is P3's.
    if (!f.computed)
        return nullptr;
    Json rows = Json::array();
    for (int a = 1; a <= f.fitted; ++a) {
        Json row = Json::array();
        for (int b = 1; b <= f.fitted; ++b)
            row.push_back(real(m[a][b]));
        rows.push_back(row);
    }
    return rows;
}

// Two conditions decide what is null. fit_ended covers how the iteration went (count, stop,
// refused steps), computed covers the statistics. They are separate because figures can be
// computed without an iteration, as when no parameter is fitted.
Json fit_object(const summary::Fit& f) {
    Json j;
    j["iterations"] = f.fit_ended ? Json(f.iterations) : Json(nullptr);
    // An undetermined parameter is looked at first, so it is named as the reason even if the
    // iteration limit is flagged as well.
    j["stop"] = f.fit_ended ? Json(f.undetermined    ? "undetermined"
                                   : f.iteration_limit ? "iteration-limit"
                                                       : "damping")
                            : Json(nullptr);
    // True for exactly the case that "stop" calls "damping", so the two entries cannot contradict
    // each other.
    j["converged"] = f.fit_ended ? Json(!f.iteration_limit && f.undetermined == 0) : Json(nullptr);
    j["undetermined"] = f.undetermined ? Json(name_of(f.undetermined)) : Json(nullptr);
    j["refused_steps"] = f.fit_ended ? Json(f.refused_steps) : Json(nullptr);
    j["weighted"] = common::blk.weighted != 0;
    const bool read = summary::tables_were_read();
    j["measurements"] = read ? Json(common::blk.nmeas) : Json(nullptr);
    // A parameter that ended on a bound is held there: it takes no degree.
    j["degrees_of_freedom"] = f.computed ? Json(f.degrees_of_freedom)
                              : read     ? Json(common::blk.nmeas - common::blk.npar)
                                         : Json(nullptr);
    j["sum_of_squares"] = f.computed ? real(f.sum_of_squares) : Json(nullptr);
    j["rms"] = f.computed ? real(f.rms) : Json(nullptr);
    j["residual_standard_deviation"] = f.computed ? real(f.residual_sd) : Json(nullptr);
    // Chi-square figures need uncertainties, so here and in the two entries like it a computed but
    // unweighted fit still gives null.
    j["chi_square"] = f.computed && f.weighted ? real(f.chi_square) : Json(nullptr);
    j["reduced_chi_square"] = f.computed && f.weighted ? real(f.reduced_chi_square) : Json(nullptr);
    j["t_quantile_95"] = f.computed ? real(f.t_quantile) : Json(nullptr);
    j["errors"] = f.computed ? Json(f.absolute ? "absolute" : "scaled") : Json(nullptr);
    j["interval_quantile_95"] = f.computed ? real(f.interval_quantile) : Json(nullptr);
    j["chi_square_probability"] = f.computed && f.weighted ? real(f.chi_square_probability) : Json(nullptr);
    const shiftfit::Result* prof = summary::profiled();
    j["minima_retaken"] = prof ? Json(prof->minima_retaken) : Json(nullptr);
    Json names = Json::array();
    for (int k = 1; k <= common::blk.npar && k <= common::max_par; ++k)
        names.push_back(name_of(common::blk.fit_param(k)));
    j["fitted_parameters"] = names;
    j["covariance"] = square(f, f.covariance);
    j["correlation"] = square(f, f.correlation);
    return j;
}

Json measurements(const summary::Fit& f) {
    Json list = Json::array();
    // Without tables the result is an empty array, not null, so a reader can go through it without
    // a test.
    if (!summary::tables_were_read())
        return list;
    // n is both the slot in the block and the "line" written out, counted from 1. The second limit
    // keeps the index below max_meas_slot whatever nmeas holds.
    for (int n = 1; n <= common::blk.nmeas && n < common::max_meas_slot; ++n) {
        Json m;
        m["line"] = n;
        m["element"] = common::blk.meas_elem(n);
        m["multiplier"] = common::blk.meas_n(n);
        m["v1"] = real(common::blk.meas_v1(n));
        m["v2"] = real(common::blk.meas_v2(n));
        m["v3"] = real(common::blk.meas_v3(n));
        m["observed"] = real(common::blk.meas_shift(n));
        m["model"] = f.computed ? real(f.model[n]) : Json(nullptr);
        m["residual"] = f.computed ? real(f.residual[n]) : Json(nullptr);
        m["uncertainty"] = common::blk.weighted != 0 ? real(common::blk.meas_sigma(n)) : Json(nullptr);
        m["standardized_residual"] = f.computed ? real(f.standardized[n]) : Json(nullptr);
        // Unlike the entries before it this is never null: before the figures are computed it is
        // false.
        m["outlier"] = f.computed && f.outlier[n];
        list.push_back(m);
    }
    return list;
}

Json warnings() {
    Json list = Json::array();
    for (const warn::Located& w : warn::told()) {
        Json o;
        o["file"] = w.file;
        // Line 0: the warning is about the whole file.
        if (w.line > 0)
            o["line"] = w.line;
        else
            o["line"] = nullptr;
        o["code"] = warn::code_name(w.code);
        o["text"] = w.text;
        list.push_back(o);
    }
    return list;
}

// A number for people: `digits` significant digits, the C library's
// locale never asked.
std::string number(double v, int digits) {
    // Handled before the conversion, which would otherwise write "nan" or "inf" into the summary.
    if (!std::isfinite(v))
        return "undefined";
    // Ample for the callers here, which ask for at most 10 digits: sign, digits, point and
    // exponent stay far below 64 characters. With 4 digits, 3.14159 gives "3.142".
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

// `v` with `d` decimals, the C library's locale never asked; never "-0.000".
std::string decimals(double v, int d) {
    // The fixed form writes out every digit before the point, up to 309 for the largest double.
    // With a sign, the point and the 3 decimals asked for here that makes 314 characters.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
    std::string s(buf, r.ptr);
    // Only a text made of nothing but "-", "0" and "." has been rounded to zero. So -0.0004 with 3
    // decimals comes out as "-0.000" and loses its sign, while "-0.876" keeps it.
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-')
        s.erase(0, 1);
    return s;
}

// The outliers, each with its line and standardised residual.
std::string outliers_text(const summary::Fit& f) {
    // The flags in f.outlier decide which lines are listed; the limit of 3 in the heading is only
    // wording and has to be changed along with the rule that sets them. Without an outlier the
    // text is empty, heading included.
    std::string list;
    int count = 0;
    for (int j = 1; j <= f.measurements; ++j)
        if (f.outlier[j]) {
            list += "  MESSHIFT.DAT:" + std::to_string(j) + "  " + number(f.standardized[j], 4) + "\n";
            ++count;
        }
    if (count == 0)
        return {};
    return "\noutliers, |standardised residual| > 3 (" + std::string(f.weighted ? "residual/uncertainty" : "residual/s") +
           "):\n" + list;
}

// Takes off the blanks that padded() leaves after the last column, so that no line ends in spaces.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The width is a minimum: a longer text is kept whole and pushes the rest of its line to the
// right.
std::string padded(std::string s, std::size_t width) {
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

// An end of a profile interval as the summary shows it.
std::string end_text(const shiftfit::ProfileEnd& e) {
    switch (e.status) {
    case shiftfit::EndStatus::found: return number(e.value, 10);
    case shiftfit::EndStatus::bound: return number(e.value, 10) + " (bound)";
    case shiftfit::EndStatus::not_found: return "not found";
    case shiftfit::EndStatus::lower_minimum: return "lower minimum";
    }
    return "?";
}

std::string interval_text(const shiftfit::ProfileEnd& low, const shiftfit::ProfileEnd& high) {
    return "[" + end_text(low) + ", " + end_text(high) + "]";
}

// The profile-likelihood intervals and the asymmetric errors they give.
std::string profile_text(const summary::Fit& f) {
    // Returns an empty text without profiles, so summary_text() can append the result
    // unconditionally.
    const shiftfit::Result* r = summary::profiled();
    if (!r)
        return {};
    std::string s = "\nprofile-likelihood intervals (the other fitted parameters fitted again at each value; " +
                    std::string(f.absolute ? "chi-square rising by 1 and 3.841" : "the sum rising by the F test's share") +
                    "):\n";
    // Gathered in the same loop but kept apart, because the errors form a second table below all
    // the intervals.
    std::string errors;
    for (int k = 1; k <= f.fitted; ++k) {
        const int i = f.parameter[k];
        const shiftfit::Profile& p = r->parameters[i - 1].profile;
        if (!p.computed)
            continue;
        s += padded(name_of(i), 16) + "68.27 % " + interval_text(p.low_68, p.high_68) + "\n";
        s += std::string(16, ' ') + "95 %    " + interval_text(p.low_95, p.high_95) + "\n";
        const double v = common::blk.params(i);
        // errors_68() fills both in and its result chooses the text. The condition is evaluated
        // before either branch, so the numbers are set by the time they are printed.
        double plus = 0.0, minus = 0.0;
        errors += padded(name_of(i) + " = " + number(v, 10), 32) +
                  (p.errors_68(v, plus, minus) ? "+" + number(plus, 6) + " / -" + number(minus, 6)
                                               : std::string("(an end of the 68.27 % interval not found)")) +
                  "\n";
    }
    return s + "asymmetric errors from the 68.27 % profile interval:\n" + errors;
}

// The figure knows three kinds of end, so a lower minimum is drawn like an end that was not found.
// The summary still tells the two apart.
profile_figure::EndStatus figure_status(shiftfit::EndStatus s) {
    switch (s) {
    case shiftfit::EndStatus::found: return profile_figure::EndStatus::found;
    case shiftfit::EndStatus::bound: return profile_figure::EndStatus::bound;
    default: return profile_figure::EndStatus::not_found;
    }
}

// The values are handed on whatever the status; the figure draws and writes one only when its
// status is found or bound.
profile_figure::Interval figure_interval(const shiftfit::ProfileEnd& low, const shiftfit::ProfileEnd& high) {
    return {low.value, high.value, figure_status(low.status), figure_status(high.status)};
}

// The profiles as --profile-figure draws them: each point's rise above the
// minimum, the asymptotic parabola from the primary standard error.
std::string profile_svg() {
    // Dereferenced without a test: the caller must have checked that summary::profiled() is not
    // null, as exit_action() does.
    const shiftfit::Result& r = *summary::profiled();
    const summary::Fit& f = summary::fit();
    profile_figure::Input in;
    in.sum_label = f.weighted ? "rise in chi-square" : "rise in the sum of squares (MHz\u00b2)";
    in.measurements = f.measurements;
    in.rms = f.rms;
    for (int k = 1; k <= f.fitted; ++k) {
        const int i = f.parameter[k];
        const shiftfit::Profile& p = r.parameters[i - 1].profile;
        if (!p.computed)
            continue;
        profile_figure::Curve c;
        c.name = name_of(i);
        c.value = common::blk.params(i);
        c.standard_error = f.standard_error[i];
        c.rise_at_one_error = p.rise_at_one_error;
        c.threshold_68 = p.threshold_68;
        c.threshold_95 = p.threshold_95;
        c.interval_68 = figure_interval(p.low_68, p.high_68);
        c.interval_95 = figure_interval(p.low_95, p.high_95);
        // The figure wants rises, not sums: a point with sum 13.5 over a minimum of 10 is passed
        // as 3.5, on the same scale as the thresholds.
        for (const shiftfit::ProfilePoint& q : p.points)
            c.points.push_back({q.value, q.sum - p.minimum_sum});
        in.curves.push_back(c);
    }
    return profile_figure::svg(in);
}

// The result is dropped because standard error is itself the place where a failure would be told.
void write_err(const std::string& s) { (void)platform::write_fully(2, s.data(), s.size()); }

// Set by install() and only read afterwards, by the two callbacks below, which may run while a
// signal is ending the run.
Settings settings;

// Runs once the ending is known. The status it returns has to follow the same rule as
// status_rule(), so a change to one belongs in the other too.
int exit_action(const runtime::Ending& ending, int status) {
    // Formatting computes in floating point; the run's own traps and
    // flags are not its business.
    platform::fpu::Shield shield;
    const Settings& o = settings;
    // Input that the options cannot take ends the run as a command-line
    // mistake does: status 2, no results.
    if (summary::input_refused)
        return 2;
    if (o.summary)
        write_err(summary_text());
    // Whether the file could be written does not enter the status, which speaks of the input, the
    // fit and the ending alone.
    if (!o.json_file.empty())
        (void)outfile::write_or_tell(o.json_file, json_text(ending), "the results");
    // The second test is what profile_svg() relies on; a run that ended before any profile was
    // taken writes no figure.
    if (!o.profile_figure_file.empty() && summary::profiled())
        (void)outfile::write_or_tell(o.profile_figure_file, profile_svg(), "the profiles' figure");
    // Outside batch mode the status handed in by the run-time passes through unchanged.
    return o.batch ? batch_status(ending.kind) : status;
}

// Safe in a signal handler: the settings are only read.
int status_rule(const runtime::Ending& ending, int status) {
    // Comes before the batch rule, so refused input gives 2 whatever kind of ending it led to.
    if (summary::input_refused)
        return 2;
    return settings.batch ? batch_status(ending.kind) : status;
}

}  // namespace

void install(const Settings& o) {
    // Stored before the callbacks are registered, since they read it as soon as an ending occurs.
    settings = o;
    // A figure alone needs the summary's numbers but no action at the exit, so it is missing from
    // the next condition. Batch mode alone is the reverse: it changes the status and asks for no
    // numbers. Weights or a profile register the action even with nothing to write, as it turns
    // refused input into status 2.
    summary::wanted = o.summary || !o.json_file.empty() || o.figure || o.weights || o.profile;
    if (o.batch || o.summary || !o.json_file.empty() || o.weights || o.profile)
        if (!runtime::set_exit_action(exit_action, status_rule))
            warn::say("the thread that ends a run at a signal could not be started, so a break or a stop signal "
                      "during a wait will end the run without its results");
}

// Statuses for scripts, each with its own meaning. Within a normal ending the first match wins:
// left-out records (5), then an undetermined parameter (7), then the iteration limit (6),
// otherwise 0. A run that left out records and also hit the limit therefore gives 5.
int batch_status(Kind kind) {
    switch (kind) {
    case Kind::normal: {
        // What the tables left out comes first: the fit ran on less.
        const summary::Fit& f = summary::fit();
        if (warn::records_left_out())
            return 5;
        if (f.undetermined != 0)
            return 7;
        return f.fit_ended && f.iteration_limit ? 6 : 0;
    }
    case Kind::stack: return 1;
    case Kind::message: return 3;
    case Kind::error: return 4;
    case Kind::signal: return 128;  // the run-time adds the signal's number
    }
    // Reached only by a kind that is none of the enumerators; it counts as an error.
    return 4;
}

std::string json_text(const runtime::Ending& ending) {
    const summary::Fit& f = summary::fit();
    Json j;
    // An ordered_json keeps its keys in the order of assignment, so the order of these statements
    // is the order in the file.
    j["schema_version"] = schema_version;
    j["program"] = {{"name", "mesfit"}, {"version", MESFIT_VERSION}};
    j["ending"] = ending_object(ending, f);
    j["parameters"] = parameters(f);
    j["fit"] = fit_object(f);
    j["measurements"] = measurements(f);
    j["warnings"] = warnings();
    // Texts of the input files may hold any byte: one that is not UTF-8
    // is written as U+FFFD rather than failing the whole object.
    return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string summary_text() {
    const summary::Fit& f = summary::fit();
    // Without computed figures there is nothing to sum up, and exit_action() then writes an empty
    // text.
    if (!f.computed)
        return {};
    std::string s;
    // The undetermined case must be tested before fit_ended, or such a run could be described as
    // stopped by the damping rule.
    if (f.undetermined != 0)
        s += "The fit stopped before its first step: " + name_of(f.undetermined) +
             " is not determined by the data.\n";
    else if (f.fit_ended)
        s += "After " + std::to_string(f.iterations) + " iterations the fit stopped " +
             (f.iteration_limit ? "at the iteration limit (the damping rule was not met).\n"
                                : "by the damping rule (the damping factor reached 8 times its smallest value).\n");
    else
        s += "No parameter is fitted.\n";
    // The number subtracted is worked out from the degrees of freedom rather than taken from
    // f.fitted, because a parameter held at its bound takes none. With 20 measurements and 3
    // fitted parameters, one of them at a bound, there are 18 degrees and the label reads "N - 2".
    const std::string dof = "N - " + std::to_string(f.measurements - f.degrees_of_freedom);
    s += padded("measurements (N)", 44) + ": " + std::to_string(f.measurements) + "\n";
    s += padded("degrees of freedom (" + dof + ")", 44) + ": " + std::to_string(f.degrees_of_freedom) + "\n";
    s += padded("sum of squares of residuals (SSR)", 44) + ": " + number(f.sum_of_squares, 10) + " MHz^2\n";
    s += padded("RMS of residuals, sqrt(SSR/N)", 44) + ": " + number(f.rms, 6) + " MHz (the RMS ERROR line)\n";
    s += padded("residual std. deviation, sqrt(SSR/(" + dof + "))", 44) + ": " + number(f.residual_sd, 6) +
         " MHz\n";
    if (f.weighted) {
        s += padded("chi-square, sum of (residual/uncertainty)^2", 44) + ": " + number(f.chi_square, 10) + "\n";
        s += padded("reduced chi-square, chi-square/(" + dof + ")", 44) + ": " + number(f.reduced_chi_square, 6) +
             "\n";
        s += padded("chi-square probability, P(X >= chi-square)", 44) + ": " + number(f.chi_square_probability, 6) +
             "\n";
    }
    // With nothing fitted the parameter tables, intervals and correlations would be empty, so only
    // the outliers follow.
    if (f.fitted < 1)
        return s + outliers_text(f);
    s += "\n" + padded("Final set of parameters", 32) + "Asymptotic Standard Error\n";
    s += padded("=======================", 32) + "=========================\n";
    for (int k = 1; k <= f.fitted; ++k) {
        const int i = f.parameter[k];
        const double v = common::blk.params(i), e = f.standard_error[i];
        std::string line = padded(name_of(i) + " = " + number(v, 10), 32) + "+/- " + number(e, 6);
        // A parameter on a bound gets the bound's wording in place of an error. For the others the
        // percentage needs a finite error and a value other than 0, by which it divides: -2.5 with
        // an error of 0.05 shows "(2%)".
        if (f.at_bound[i] != 0)
            line = padded(name_of(i) + " = " + number(v, 10), 32) + shiftfit::on_bound(f.at_bound[i]) +
                   " (no symmetric error)";
        else if (std::isfinite(e) && v != 0.0)
            line = padded(line, 52) + "(" + number(std::fabs(e / v) * 100.0, 3) + "%)";
        s += line + "\n";
    }
    if (f.weighted) {
        s += "\nStandard errors that take the uncertainties as exact (not scaled by the reduced chi-square):\n";
        for (int k = 1; k <= f.fitted; ++k) {
            const int i = f.parameter[k];
            s += padded(name_of(i), 16) +
                 (f.at_bound[i] != 0 ? std::string(shiftfit::on_bound(f.at_bound[i]))
                                     : "+/- " + number(f.standard_error_absolute[i], 6)) +
                 "\n";
        }
    }
    // Ends the summary early: intervals, profiles and correlations are skipped, and the outliers
    // still close the text as on the other paths.
    if (f.degrees_of_freedom < 1)
        return s + "\nWithout a degree of freedom (N - " + std::to_string(f.fitted) +
               " = " + std::to_string(f.degrees_of_freedom) +
               ") the standard errors, intervals and correlations are undefined.\n" + outliers_text(f);
    // The heading has to name the quantile the intervals were made with: the normal's when the
    // uncertainties are taken as exact, otherwise Student's t for the degrees of freedom.
    if (f.absolute)
        s += "\n95 % confidence intervals (the normal's quantile, the uncertainties taken as exact, z = " +
             number(f.interval_quantile, 10) + "):\n";
    else
        s += "\n95 % confidence intervals (Student's t, " + std::to_string(f.degrees_of_freedom) +
             " degrees of freedom, t = " + number(f.t_quantile, 10) + "):\n";
    for (int k = 1; k <= f.fitted; ++k) {
        const int i = f.parameter[k];
        s += padded(name_of(i), 16) +
             (f.at_bound[i] != 0 ? std::string(shiftfit::on_bound(f.at_bound[i]))
                                 : "[" + number(f.low[i], 10) + ", " + number(f.high[i], 10) + "]") +
             "\n";
    }
    s += profile_text(f);
    // The heading uses the widths of the rows below, 16 for the label and 7 for each column; they
    // must be changed together or the columns no longer line up.
    std::string head = std::string(16, ' ');
    for (int k = 1; k <= f.fitted; ++k)
        head += padded(name_of(f.parameter[k]), 7);
    s += "\ncorrelation matrix of the fit parameters:\n" + trimmed(head) + "\n";
    // The matrix is symmetric, so each row stops at its own diagonal element: the first has one
    // entry, the third has three.
    for (int a = 1; a <= f.fitted; ++a) {
        std::string row = padded(name_of(f.parameter[a]), 16);
        // "-0.876 " in its column; a value that is not defined (a singular
        // normal matrix) as "?".
        for (int b = 1; b <= a; ++b)
            row += padded(std::isfinite(f.correlation[a][b]) ? decimals(f.correlation[a][b], 3) : "?", 7);
        s += trimmed(row) + "\n";
    }
    return s + outliers_text(f);
}

}  // namespace extras::results
