// What a scientist needs beside the fitted value: the fit's figures and the
// standard error of each fitted parameter.
//
// Contract:
// - compute() is called once, after the report-mode evaluation has filled
//   the model shifts at the fitted parameters; it changes nothing of the
//   shared block, writes nothing and never ends the run.
// - fit() gives the figures; before compute() every count is 0 and every
//   real NaN. A real that has no value (no degree of freedom, a parameter
//   that is not fitted) is NaN.
#pragma once

namespace mesfit::summary {

struct Fit {
    bool computed = false;
    int iterations = 0;
    bool iteration_limit = false;   // stopped after 1000 iterations, not by the damping rule
    int measurements = 0;           // N
    int degrees_of_freedom = 0;     // N - npar
    double sum_of_squares;          // SSR at the fitted parameters
    double rms;                     // sqrt(SSR / N), as the RMS line prints it
    double residual_sd;             // sqrt(SSR / (N - npar))
    double standard_error[21];      // 1..npar
};

void compute();

const Fit& fit();

}  // namespace mesfit::summary
