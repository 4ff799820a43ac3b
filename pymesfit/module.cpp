// mesfit._core: the fit's library for Python. The package around it
// (mesfit/__init__.py) checks and shapes the arguments; this layer takes
// them as contiguous arrays, runs the fit without the interpreter's lock
// and hands the Result back as plain Python values and numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fpu.h"
#include "pymesfit/tables.h"
#include "shiftfit/shiftfit.h"

namespace py = pybind11;

namespace pymesfit {

namespace {

using Reals = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Status is added. A value outside the enumeration comes out as "fault", never as a success.
const char* status_name(shiftfit::Status s) {
    switch (s) {
    case shiftfit::Status::converged: return "converged";
    case shiftfit::Status::iteration_limit: return "iteration-limit";
    case shiftfit::Status::not_fitted: return "not-fitted";
    case shiftfit::Status::undetermined: return "undetermined";
    case shiftfit::Status::invalid_input: return "invalid-input";
    case shiftfit::Status::fault: return "fault";
    }
    return "fault";
}

// None stands for a profile that was not computed, so Python can tell it from one with no points.
// Each end is a pair of value and status name, because the number alone does not say how the
// search for it ended.
py::object profile_dict(const shiftfit::Profile& p) {
    if (!p.computed)
        return py::none();
    py::dict d;
    auto end = [](const shiftfit::ProfileEnd& e) {
        return py::make_tuple(e.value, shiftfit::end_status_name(e.status));
    };
    d["low_68"] = end(p.low_68);
    d["high_68"] = end(p.high_68);
    d["low_95"] = end(p.low_95);
    d["high_95"] = end(p.high_95);
    d["minimum"] = p.minimum_sum;
    d["threshold_68"] = p.threshold_68;
    d["threshold_95"] = p.threshold_95;
    py::list points;
    for (const shiftfit::ProfilePoint& q : p.points)
        points.append(py::make_tuple(q.value, q.sum));
    d["points"] = points;
    return d;
}

// Same scheme as status_name(), but a value outside the enumeration becomes "none". The strings
// are what Python code compares against, so changing one changes the interface.
const char* reason_name(shiftfit::Reason r) {
    switch (r) {
    case shiftfit::Reason::none: return "none";
    case shiftfit::Reason::zero_power: return "zero-power";
    case shiftfit::Reason::negative_power: return "negative-power";
    case shiftfit::Reason::divide_by_zero: return "divide-by-zero";
    case shiftfit::Reason::overflow: return "overflow";
    case shiftfit::Reason::rank_deficient: return "rank-deficient";
    case shiftfit::Reason::invalid_input: return "invalid-input";
    }
    return "none";
}

// Copies row by row into a new array that the caller owns. The copy runs over the length of v
// while the array is sized by rows and cols, so v must hold exactly rows x cols values: more would
// write past the end, fewer would leave entries unset. The two sizes may differ, as they do for
// the Jacobian.
Reals square(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    Reals a({rows, cols});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// The pointer to member picks the column, so one loop serves model, residual and standardized
// residual. Entry j belongs to measurement j, in the order of the result.
Reals vector_of(const std::vector<shiftfit::MeasurementResult>& m, double shiftfit::MeasurementResult::*field) {
    Reals a(static_cast<py::ssize_t>(m.size()));
    for (std::size_t j = 0; j < m.size(); ++j)
        a.mutable_data()[j] = m[j].*field;
    return a;
}

// Builds Python objects throughout, so it must run with the interpreter's lock held; fit() calls
// it only after taking the lock back. The keys are the interface to the package, and some differ
// from the field they carry, such as "t_quantile_95" for t_quantile.
py::dict result_dict(const shiftfit::Result& r) {
    py::dict d;
    d["status"] = status_name(r.status);
    d["status_code"] = static_cast<int>(r.status);
    d["reason"] = reason_name(r.reason);
    // A null code becomes None. Both branches are wrapped in py::object because the conditional
    // operator needs one common type.
    d["code"] = r.code ? py::object(py::str(r.code)) : py::object(py::none());
    d["message"] = r.message;
    d["measurement"] = r.measurement;
    d["fit_ended"] = r.fit_ended;
    d["iterations"] = r.iterations;
    d["refused_steps"] = r.refused_steps;
    d["undetermined"] = r.undetermined;
    py::list params;
    for (const shiftfit::Parameter& p : r.parameters) {
        py::dict q;
        q["name"] = p.name;
        q["number"] = p.number;
        q["start"] = p.start;
        q["value"] = p.value;
        q["fitted"] = p.fitted;
        q["standard_error"] = p.standard_error;
        q["standard_error_absolute"] = p.standard_error_absolute;
        q["low_95"] = p.low_95;
        q["high_95"] = p.high_95;
        q["at_bound"] = p.at_bound;
        q["profile"] = profile_dict(p.profile);
        params.append(q);
    }
    d["parameters"] = params;
    d["fitted"] = r.fitted;
    d["weighted"] = r.weighted;
    d["measurements"] = r.measurements;
    d["degrees_of_freedom"] = r.degrees_of_freedom;
    d["sum_of_squares"] = r.sum_of_squares;
    d["rms"] = r.rms;
    d["residual_standard_deviation"] = r.residual_sd;
    d["chi_square"] = r.chi_square;
    d["reduced_chi_square"] = r.reduced_chi_square;
    d["t_quantile_95"] = r.t_quantile;
    d["absolute_sigma"] = r.absolute_sigma;
    d["interval_quantile_95"] = r.interval_quantile;
    d["chi_square_probability"] = r.chi_square_probability;
    d["minima_retaken"] = r.minima_retaken;
    const std::size_t m = r.fitted.size();
    d["covariance"] = square(r.covariance, m, m);
    d["correlation"] = square(r.correlation, m, m);
    // The row count is derived from the data: 60 values with 3 fitted parameters give 20 x 3. With
    // nothing fitted the division would be by zero, so the rows come from the measurements and the
    // array is N x 0.
    d["jacobian"] = square(r.jacobian, m ? r.jacobian.size() / m : r.per_measurement.size(), m);
    d["model"] = vector_of(r.per_measurement, &shiftfit::MeasurementResult::model);
    d["residual"] = vector_of(r.per_measurement, &shiftfit::MeasurementResult::residual);
    d["standardized_residual"] = vector_of(r.per_measurement, &shiftfit::MeasurementResult::standardized);
    // Filled apart from the other columns because vector_of() yields doubles, and a bool array can
    // serve directly as a numpy mask.
    py::array_t<bool> outlier(static_cast<py::ssize_t>(r.per_measurement.size()));
    for (std::size_t j = 0; j < r.per_measurement.size(); ++j)
        outlier.mutable_data()[j] = r.per_measurement[j].outlier;
    d["outlier"] = outlier;
    return d;
}

// elements: k x 3 (a, b, c); ints: N x 2 (element, multiplier); reals:
// N x 6 (v1, v2, v3, observed, uncertainty, unused). The shapes are the
// package's to check; this only refuses what would read outside them.
py::dict fit(const Reals& elements, const Ints& ints, const Reals& reals, const std::vector<int>& fitted,
             const std::array<double, shiftfit::parameters>& values, bool weighted, int max_iterations,
             const std::array<double, shiftfit::parameters>& lows, const std::array<double, shiftfit::parameters>& highs,
             bool profile, bool absolute_sigma) {
    // ndim is tested first, since shape(1) on a one-dimensional array would raise pybind11's own
    // index error instead of this message.
    if (elements.ndim() != 2 || elements.shape(1) != 3)
        throw py::value_error("elements must be a k x 3 array");
    // Row j of both arrays describes one measurement, hence the equal row counts. The integers
    // from read() have a third column, the line, which must be taken off before they are passed
    // here.
    if (ints.ndim() != 2 || ints.shape(1) != 2 || reals.ndim() != 2 || reals.shape(1) != 5 ||
        ints.shape(0) != reals.shape(0))
        throw py::value_error("measurements must be N x 2 integers and N x 5 reals");
    // Bounds the loop below that writes into o.fitted.
    if (fitted.size() > static_cast<std::size_t>(shiftfit::parameters))
        throw py::value_error("at most 5 fitted parameters");
    // The inputs are copied into C++ vectors while the lock is held, so the fit itself touches no
    // memory that Python owns or could change meanwhile.
    std::vector<shiftfit::Element> e(static_cast<std::size_t>(elements.shape(0)));
    for (std::size_t k = 0; k < e.size(); ++k)
        e[k] = {elements.at(k, 0), elements.at(k, 1), elements.at(k, 2)};
    std::vector<shiftfit::Measurement> m(static_cast<std::size_t>(ints.shape(0)));
    // The braces fill the members by position. A change of their order in Measurement would swap
    // columns here without an error, as the reals all have one type.
    for (std::size_t j = 0; j < m.size(); ++j)
        m[j] = {ints.at(j, 0), ints.at(j, 1), reals.at(j, 0), reals.at(j, 1), reals.at(j, 2), reals.at(j, 3),
                reals.at(j, 4)};
    shiftfit::Options o;
    o.values = values;
    o.fitted_count = static_cast<std::int32_t>(fitted.size());
    for (std::size_t k = 0; k < fitted.size(); ++k)
        o.fitted[k] = fitted[k];
    o.weighted = weighted;
    o.max_iterations = max_iterations;
    // The bounds are indexed by parameter, not by position in fitted, and are passed for fixed
    // parameters too.
    for (int i = 0; i < shiftfit::parameters; ++i)
        o.bounds[i] = {lows[i], highs[i]};
    o.profile = profile;
    o.absolute_sigma = absolute_sigma;
    shiftfit::Result r;
    {
        // Other Python threads run during the fit, so nothing in this block may touch a Python
        // object. The lock is taken back at the closing brace, also when the fit throws, before
        // pybind11 turns the exception into a Python one.
        py::gil_scoped_release unlocked;
        r = shiftfit::fit(e, m, o);
    }
    return result_dict(r);
}

// Returns failures as data: the error text and the missing flag are the last two items of the
// tuple, after whatever tables and notes were read.
py::tuple read(const std::string& folder) {
    Tables t;
    {
        // Declared before env and so destroyed after it: the caller's floating-point environment
        // is back before the lock is retaken and Python code can run on this thread.
        py::gil_scoped_release unlocked;
        // The conversions of the fields give the program's doubles under
        // the program's rounding, whatever the caller's; its environment
        // comes back as it was.
        const platform::fpu::DefaultEnvironment env;
        t = read_tables(folder);
    }
    Reals elements({t.elements.size(), std::size_t{3}});
    for (std::size_t k = 0; k < t.elements.size(); ++k) {
        elements.mutable_at(k, 0) = t.elements[k].a;
        elements.mutable_at(k, 1) = t.elements[k].b;
        elements.mutable_at(k, 2) = t.elements[k].c;
    }
    const std::size_t n = t.measurements.size();
    // The third column keeps the line of each record, so that the package can point to it in a
    // message.
    Ints ints({n, std::size_t{3}});
    Reals reals({n, std::size_t{5}});
    for (std::size_t j = 0; j < n; ++j) {
        const Record& r = t.measurements[j];
        ints.mutable_at(j, 0) = r.element;
        ints.mutable_at(j, 1) = r.multiplier;
        ints.mutable_at(j, 2) = r.line;
        reals.mutable_at(j, 0) = r.v1;
        reals.mutable_at(j, 1) = r.v2;
        reals.mutable_at(j, 2) = r.v3;
        reals.mutable_at(j, 3) = r.observed;
        reals.mutable_at(j, 4) = r.uncertainty;
    }
    py::list told;
    for (const Note& w : t.notes)
        told.append(py::make_tuple(w.file, w.line, w.text));
    // The package raises the error: FileNotFoundError for a missing file.
    return py::make_tuple(elements, ints, reals, told, t.error, t.missing);
}

}  // namespace

}  // namespace pymesfit

// The name _core must match the extension's file name, because Python looks for an init function
// derived from it.
PYBIND11_MODULE(_core, m) {
    m.doc() = "The fit's library of mesfit; use the package mesfit, which checks the arguments.";
    // The names are tied to the C++ parameters by position only, so both lists must change
    // together. None has a default, so a call must give them all.
    m.def("fit", &pymesfit::fit, py::arg("elements"), py::arg("ints"), py::arg("reals"), py::arg("fitted"),
          py::arg("values"), py::arg("weighted"), py::arg("max_iterations"), py::arg("lows"), py::arg("highs"),
          py::arg("profile"), py::arg("absolute_sigma"));
    m.def("read_tables", &pymesfit::read, py::arg("folder"));
    // The length that values, lows and highs must have: the conversion to std::array refuses a
    // sequence of another length.
    m.attr("parameters") = shiftfit::parameters;
    // A Python list made once at import; changing it does not change the library's own start
    // values.
    py::list starts;
    for (double v : shiftfit::start_values())
        starts.append(v);
    m.attr("start_values") = starts;
}
