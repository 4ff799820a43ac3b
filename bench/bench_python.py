#!/usr/bin/env python3
"""The fit of a data set from Python: mesfit.fit against scipy's
least_squares (method 'lm', the analytic Jacobian of the same model) in the
same process, each called CALLS times; prints the medians in seconds and
their ratio as JSON.

Usage: bench_python.py FOLDER [CALLS]   (PYTHONPATH holds the module)
"""

import json
import os
import statistics
import sys
import time

from scipy.optimize import least_squares

import mesfit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "python"))
import numpy_model  # noqa: E402  (the model in numpy, the tests' reference too)


def scipy_fit(e, m):
    observed = m["observed"]
    return least_squares(lambda x: numpy_model.shift(x[0], e, m) - observed, [numpy_model.START["P1"]],
                         jac=lambda x: numpy_model.shift_derivative(x[0], e, m)[:, None], method="lm")


def median_time(call, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    folder = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    e, m = mesfit.read_tables(folder)
    ours = mesfit.fit(e, m).parameters["P1"].value
    theirs = scipy_fit(e, m).x[0]
    if abs(ours - theirs) > 1e-8 * abs(ours):
        sys.exit("the two fits disagree: %r against %r" % (ours, theirs))
    # Warm both up, then alternate so that neither gets a quieter machine.
    t_ours, t_theirs = [], []
    for _ in range(5):
        t_ours.append(median_time(lambda: mesfit.fit(e, m), calls // 5 + 1))
        t_theirs.append(median_time(lambda: scipy_fit(e, m), calls // 5 + 1))
    ours_s, theirs_s = statistics.median(t_ours), statistics.median(t_theirs)
    print(json.dumps({"mesfit": ours_s, "scipy": theirs_s, "ratio": ours_s / theirs_s,
                      "calls": 5 * (calls // 5 + 1)}))


if __name__ == "__main__":
    main()
