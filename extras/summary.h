// What a scientist needs beside the fitted value: the fit's figures and the
// standard error of each fitted parameter.
//
// Contract:
// - tables_read() is told by the main program once both tables are read,
//   with the program's own evaluation of the model without reports; it
//   only stores the starting parameters and that evaluation.
// - fit_stopped() is told by the fit when it ends, with its iteration count
//   and its last damping factors; it only stores them.
// - compute() is called once, after the report-mode evaluation has filled
//   the model shifts at the fitted parameters; it changes nothing of the
//   shared block, writes nothing and never ends the run. It evaluates the
//   residuals again with the program's own arithmetic (the same bits as
//   FIT.DAT's and the RMS line's), with every trap masked and the
//   floating-point flags given back as they were: a base that the power
//   would refuse, or any other value that has none, gives NaN, never a
//   report. The same inputs give the same bits on every machine (IEEE
//   operations in source order and the program's own power only).
// - The standard error of fitted parameter j is
//   sqrt(SSR / (N - npar) * [(J^T J)^-1]_jj), J the derivatives of the N
//   residuals with respect to the fitted parameters at the fitted values,
//   by central differences with the fit's own increments `deltas`.
// - fit() gives the figures; before compute() every count is 0 and every
//   real NaN (iterations and the stop reason as soon as the fit ended). A
//   real that has no value (no degree of freedom, a parameter that is not
//   fitted, a singular J^T J) is NaN.
#pragma once

#include "common/shared.h"

namespace extras::summary {

struct Fit {
    bool computed = false;
    bool fit_ended = false;         // the fit ran to its end: iterations and stop reason known
    int iterations = 0;
    bool iteration_limit = false;   // stopped after 1000 iterations, not by the damping rule
    int measurements = 0;           // N
    int degrees_of_freedom = 0;     // N - npar
    double sum_of_squares;          // SSR at the fitted parameters
    double rms;                     // sqrt(SSR / N), as the RMS line prints it
    double residual_sd;             // sqrt(SSR / (N - npar))
    double standard_error[21];      // 1..npar
    double model[common::max_meas_slot + 1];     // 1..N: the model shift, as the plot takes it
    double residual[common::max_meas_slot + 1];  // 1..N: model minus observed, as FIT.DAT has it
};

// The model shift and the residual of measurement j at the parameters p, in
// the run's arithmetic, with no report and no record: a value that has none
// (a base that the power refuses) is NaN.
using Evaluation = void (*)(const common::Table<double, common::max_par>& p, int j, double& model, double& residual);

// The tables are read, the parameters at their starting values: the
// starting values and the evaluation are kept.
void tables_read(Evaluation evaluate);
// Whether the tables were read, and the starting value of parameter i.
bool tables_were_read();
double start_value(int i);

// Whether an option of this run needs compute() (the main program asks).
extern bool wanted;

void fit_stopped(int iterations, double step, double step_min);

void compute();

const Fit& fit();

// Back to the state before the run (a harness that runs more than once).
void forget();

}  // namespace extras::summary
