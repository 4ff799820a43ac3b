// What a scientist needs beside the fitted value: the fit's figures and the
// standard error of each fitted parameter.
//
// Contract:
// - tables_read() is told by the main program once both tables are read;
//   it only stores the starting parameters.
// - fit_stopped() is told by the fit when it ends, with its iteration count
//   and whether the iteration limit ended it (not the damping rule); it
//   only stores them.
// - compute() is called once, after the report-mode evaluation has filled
//   the model shifts at the fitted parameters; it changes nothing of the
//   shared block, writes nothing and never ends the run. The figures are
//   the fit library's analysis of the block's tables at the fitted
//   parameters (shiftfit/shiftfit.h): the program's own arithmetic, so the
//   residuals are FIT.DAT's and the RMS line's to the bit, with every trap
//   masked and the floating-point environment given back as it was; a
//   base that the power would refuse, or any other value that has none,
//   gives NaN, never a report.
// - fit() gives the figures; before compute() every count is 0 and every
//   real NaN (iterations and the stop reason as soon as the fit ended). A
//   real that has no value (no degree of freedom, a parameter that is not
//   fitted, a Jacobian short of full rank) is NaN.
#pragma once

#include "common/shared.h"
#include "shiftfit/shiftfit.h"

namespace extras::summary {

struct Fit {
    bool computed = false;
    bool fit_ended = false;         // the fit ran to its end: iterations and stop reason known
    int iterations = 0;
    bool iteration_limit = false;   // stopped after 1000 iterations, not by the damping rule
    int undetermined = 0;           // the fitted parameter the data do not determine (the fit made no step)
    int refused_steps = 0;          // trial points where the model had no value, refused
    int at_bound[common::max_par + 1];  // by number: -1 on its low bound, +1 on its high one, else 0
    int measurements = 0;           // N
    int degrees_of_freedom = 0;     // N - npar
    int fitted = 0;                 // npar
    int parameter[common::max_par + 1];     // 1..npar: the number of each fitted parameter
    bool weighted = false;
    double sum_of_squares;          // SSR at the fitted parameters, unweighted
    double rms;                     // sqrt(SSR / N), as the RMS line prints it
    double residual_sd;             // sqrt(SSR / (N - npar))
    double chi_square;              // weighted only
    double reduced_chi_square;      // weighted only
    double t_quantile;              // t(0.975, N - npar)
    bool absolute = false;          // --absolute-sigma: the errors and intervals take the uncertainties as exact
    double interval_quantile;       // the intervals' factor: t, or the normal's 1.959963984540054 when absolute
    double chi_square_probability;  // weighted: P(chi-square >= chi_square) at the dof
    // By parameter number 1..20, NaN for one that is not fitted.
    double standard_error[common::max_par + 1];
    double standard_error_absolute[common::max_par + 1];  // weighted only
    double low[common::max_par + 1], high[common::max_par + 1];   // the 95 % interval
    // 1..npar x 1..npar, in the order of the fitted parameters.
    double covariance[common::max_par + 1][common::max_par + 1];
    double correlation[common::max_par + 1][common::max_par + 1];
    // 1..N
    double model[common::max_meas_slot + 1];        // the model shift, as the plot takes it
    double residual[common::max_meas_slot + 1];     // model minus observed, as FIT.DAT has it
    double uncertainty[common::max_meas_slot + 1];  // weighted only
    double standardized[common::max_meas_slot + 1];
    bool outlier[common::max_meas_slot + 1];
};

// The tables are read, the parameters at their starting values: the
// starting values are kept.
void tables_read();
// Whether the tables were read, and the starting value of parameter i.
bool tables_were_read();
double start_value(int i);

// Whether an option of this run needs compute() (the main program asks).
extern bool wanted;

// The input cannot be taken as the options ask (--weights without a valid
// uncertainty): the run ends with status 2 and no results.
extern bool input_refused;

void fit_stopped(int iterations, bool iteration_limit);
// The fit stopped before its first step: the data do not determine
// parameter `parameter`.
void fit_undetermined(int parameter);
// The fit refused this many trial points where the model had no value.
void fit_refused(int steps);

// With --profile, after the fit and before its listing: the profiles of
// the fitted parameters by the fit's library, whose fit of the same tables
// and options is the program's to the bit. A lower minimum that a profile
// finds takes the fit again from there: the block's parameters are then the
// new fit's, and standard error says so. Never ends the run.
void profile_fit();
// The library's fit with its profiles, or null without --profile (or
// before profile_fit, or when the fit failed).
const shiftfit::Result* profiled();

void compute();

const Fit& fit();

// The outliers of the figures computed, each one warning at its line of
// MESSHIFT.DAT (standard error, and the results' warnings).
void tell_outliers();

// Back to the state before the run (a harness that runs more than once).
void forget();

}  // namespace extras::summary
