// The benchmarks' bare loop: the fit's arithmetic for one fitted parameter
// in one plain loop, without routine records and without output, on 99
// generated measurements in the shared block. A test holds it to the fit
// library's results, so that it measures the same arithmetic.
#pragma once

#include <cmath>

#include "common/shared.h"
#include "mesfit/mesfit.h"
#include "runtime/mathfn.h"

namespace bench {

using common::blk;

// 99 measurements of three elements; with `flat` the first quantity is 0,
// so the sum of squares never changes and the fit runs 1000 iterations.
inline void load(bool flat) {
    blk = common::SharedBlock{};
    mesfit::init_parameters();
    const double c[] = {299.729458, 320.0, 280.5}, a[] = {15.0, 22.0, 9.5};
    for (int k = 1; k <= 3; ++k) {
        blk.elem_a(k) = a[k - 1];
        blk.elem_c(k) = c[k - 1];
    }
    blk.nmeas = 99;
    unsigned seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / 16777216.0;
    };
    for (int j = 1; j <= 99; ++j) {
        blk.meas_elem(j) = 1 + j % 3;
        blk.meas_n(j) = static_cast<int>(next() * 7) - 3;
        blk.meas_v1(j) = flat ? 0.0 : 600.0 + 800.0 * next();
        blk.meas_v2(j) = 150.0 + 500.0 * next();
        blk.meas_v3(j) = 300.0 + 300.0 * next();
        blk.meas_shift(j) = flat ? 1.0 : -100.0 + 200.0 * next();
    }
}

// The fit's arithmetic in one plain loop, for one fitted parameter.
inline double bare_residual(int j, double p1) {
    const int k = blk.meas_elem(j);
    const double a = blk.elem_a(k) / 1000.0, c = blk.elem_c(k);
    const double x1 = blk.meas_v1(j) / 1000.0, x2 = blk.meas_v2(j) / 1000.0, x3 = blk.meas_v3(j) / 1000.0;
    const double w = 299.729458 / c;
    const double u1 = a / w, u2 = x1 / w, u3 = x3 / (w * 2.0), u4 = x2 / w + u3;
    const double t = (blk.meas_n(j) * 0.18 + 1.0) * u2, q = t * t;
    const double r1 = (23.0 * q) * runtime::power((p1 * t + u3) - 0.698 * u1, -0.887);
    const double r2 = (23.0 * q) * runtime::power(u4, -0.887);
    return (r1 - r2) * 2.0 - blk.meas_shift(j);
}

// The fit to its end; its last P1 into p1_out, its iterations returned.
inline int bare_fit(double& p1_out) {
    double p1 = 0.592, d1 = blk.deltas(1), step = 9.999999974752427e-07, step_min = step, ss = 0, ss_old;
    double r[101], d[101];
    int iter = 0, s = 1;
    for (;;) {
        ss_old = ss;
        ++iter;
        ss = 0;
        for (int j = 1; j <= blk.nmeas; ++j) {
            r[j] = bare_residual(j, p1);
            ss += r[j] * r[j];
        }
        s = -s;
        double moved = p1 + s * d1;
        for (int j = 1; j <= blk.nmeas; ++j)
            d[j] = bare_residual(j, moved) - r[j];
        // The solver's arithmetic for one column: the measurement equations
        // and the damping row, reduced by one Householder reflection.
        d[blk.nmeas + 1] = step;
        r[blk.nmeas + 1] = 0.0;
        const int neq = blk.nmeas + 1;
        double norm = 0.0;
        for (int i = 1; i <= neq; ++i)
            norm += d[i] * d[i];
        double sigma = std::sqrt(norm);
        const double t = d[1];
        if (t < 0.0)
            sigma = -sigma;
        d[1] = t + sigma;
        const double beta = 1.0 / (sigma * (t + sigma));
        double dot = 0.0;
        for (int i = 1; i <= neq; ++i)
            dot += d[i] * r[i];
        dot = beta * dot;
        for (int i = 1; i <= neq; ++i)
            r[i] -= dot * d[i];
        const double x = r[1] / -sigma;
        p1 = p1 - (x * d1) * s;
        p1_out = p1;
        if (iter == 1)
            continue;
        step *= 0.949999988079071;
        if (ss > ss_old)
            step *= 2.0;
        if (step < step_min)
            step_min = step;
        if (!(iter < 1000 && step_min * 8.0 > step))
            return iter;
    }
}

}  // namespace bench
