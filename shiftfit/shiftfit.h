// The fit of the shift model to tables held in memory, as a library: the
// program's own arithmetic, iteration and statistics, callable any number
// of times, from any number of threads at once.
//
// Contract:
// - fit(elements, measurements, options, progress, context) fits the
//   parameters that options.fitted names to the measurements by the damped
//   least squares of the program, from options.values, and returns the
//   Result. Arguments:
//     elements      the element table: element k is elements[k - 1]
//                   (a, b, c; the model reads a and c and divides by c). A
//                   measurement of an element without a row reads a row of
//                   zeros, as the program does.
//     measurements  the measurement table, in order: element, multiplier,
//                   v1, v2, v3, observed shift (MHz) and, for a weighted
//                   fit, the standard uncertainty (MHz, above 0).
//     options       values: the start value of each fitted parameter and
//                   the value of each other one (P1 .. P5); fitted: the
//                   numbers of the fitted parameters, ascending, each once
//                   (none: the statistics at the values); weighted: each
//                   residual counts divided by its uncertainty;
//                   max_iterations: the iteration's limit (the program's
//                   is 1000); bounds: each fitted parameter's range, the
//                   start inside it (the program's --bound); profile: the
//                   profile-likelihood intervals (--profile); absolute_sigma:
//                   weighted, the uncertainties taken as exact
//                   (--absolute-sigma).
//     progress      when not null, called after every iteration with its
//                   Progress and `context`; never with anything printed.
//   Nothing is overwritten but the Result returned. Memory is linear in the
//   numbers of measurements and elements, taken once per call, none per
//   iteration.
// - The fit is the program's fit that its options shape: a trial point
//   where the model has no value is cut back (refused_steps counts them),
//   a step is cut at a bound and a parameter on a bound with its descent
//   outwards held there (iteration.h); a parameter that ends on a bound has
//   at_bound and no symmetric error. A fitted parameter that the data do
//   not determine stops the fit before its first step: Status undetermined,
//   the parameter in `undetermined`, the figures those at the start. A
//   weighted fit weighs in units of the smallest uncertainty, so any common
//   scale of the uncertainties gives the same steps.
// - With profile, each fitted parameter's Profile: held at a series of
//   values, the others fitted again from the neighbouring point's values,
//   each end of the 68.27 % and 95 % intervals found by Brent's method to
//   1e-7 of the standard error, bracketed outwards from the asymptotic end
//   (at most 2^7 times its distance). The threshold is S_min t^2 / dof (t
//   Student's quantile of the level) with scaled errors, the chi-square
//   quantile of one degree of freedom with absolute ones. A sum below the
//   fit's minimum takes the fit again from there, at most three times
//   (minima_retaken), and the profiles are found anew.
// - analyse(elements, measurements, options, values) gives the Result's
//   statistics at the parameter values `values` (P1 .. P5) without fitting:
//   what fit() gives after its iteration, and what the program gives after
//   its own.
// - The Result's status says how the fit ended (see Status); message says
//   it in words, code gives the program's error code of a fault ("EX-02")
//   and measurement the measurement (1-based) where it arose, 0 for the
//   solver's or none. A fault ends the fit at once: the parameters hold
//   their values of the iteration where it arose and nothing else is
//   computed (every statistic NaN).
// - Reentrant and quiet: no global or static mutable state, no handler, no
//   trap, no output, never an ending of the process. Floating-point faults
//   are found from the exception flags: the caller's floating-point
//   environment (flags, rounding, traps) is the same after the call as
//   before, and the arithmetic runs rounded to nearest with every trap
//   masked whatever the caller's was.
// - The same inputs give the same doubles as the program's run with the
//   same tables and options, on every machine.
#pragma once

#include <array>
#include <span>

#include "shiftfit/types.h"

namespace shiftfit {

Result fit(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
           ProgressFn progress = nullptr, void* context = nullptr);

Result analyse(std::span<const Element> elements, std::span<const Measurement> measurements, const Options& options,
               const std::array<double, parameters>& values);

// The message of a status and reason ("the fit converged", ...).
const char* describe(Status status, Reason reason);

// The name of a profile end's status, as the results write it: "found",
// "bound", "not-found", "lower-minimum".
const char* end_status_name(EndStatus status);

// What a parameter on a bound is, as the results say it: "on its low
// bound" (at -1), "on its high bound" (+1).
const char* on_bound(std::int32_t at_bound);

}  // namespace shiftfit
