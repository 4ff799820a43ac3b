#!/usr/bin/env python3
"""The standard error of the fitted parameter against two independent fits.

usage: fit_references.py MESFIT DATA_FOLDER...

Each folder holds an ELEMENT.DAT and a MESSHIFT.DAT (every number written
with its decimal point). The program runs on a copy with --batch --json;
then the same model is fitted by scipy's least_squares (analytic Jacobian,
covariance scaled by SSR/(N - 1)) and by gnuplot's fit (its asymptotic
standard error), and the standard errors must agree to 1e-4 and 2e-3
relative. Ends with status 77 (skipped) when scipy or gnuplot is missing.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.optimize import least_squares
except ImportError:
    print("skipped: no scipy")
    sys.exit(77)
if shutil.which("gnuplot") is None:
    print("skipped: no gnuplot")
    sys.exit(77)

P2, P3, P4, P5 = 0.698, 23.0, -0.887, 0.18


def read_tables(folder):
    elements = {}
    with open(os.path.join(folder, "ELEMENT.DAT"), newline="") as f:
        for line in f.read().split("\r\n"):
            if not line.strip() or int(line[0:2]) == 0:
                break
            elements[int(line[0:2])] = (float(line[2:12]), float(line[22:32]))
    rows = []
    with open(os.path.join(folder, "MESSHIFT.DAT"), newline="") as f:
        for line in f.read().split("\r\n"):
            if not line.strip() or int(line[0:2]) == 0:
                break
            rows.append((int(line[0:2]), int(line[2:4]), float(line[4:19]), float(line[19:31]),
                         float(line[31:42]), float(line[42:52])))
    return elements, rows


def model_inputs(elements, rows):
    """Per measurement t, C = 2 P3 t^2, D = u3 - P2 u1 and E = C u4^P4: the
    model shift is C (P1 t + D)^P4 - E."""
    out = []
    for k, n, v1, v2, v3, shift in rows:
        a, c = elements[k][0] / 1000.0, elements[k][1]
        w = 299.729458 / c
        u1, u2, u3 = a / w, v1 / 1000.0 / w, v3 / 1000.0 / (w * 2.0)
        u4 = v2 / 1000.0 / w + u3
        t = (n * P5 + 1.0) * u2
        C = 2.0 * P3 * t * t
        out.append((t, C, u3 - P2 * u1, C * u4 ** P4, shift))
    return np.array(out)


def scipy_fit(m):
    t, C, D, E, y = m.T

    def residuals(p):
        return C * (p[0] * t + D) ** P4 - E - y

    def jacobian(p):
        return (C * P4 * (p[0] * t + D) ** (P4 - 1.0) * t).reshape(-1, 1)

    r = least_squares(residuals, [0.592], jac=jacobian, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15)
    J = jacobian(r.x)
    ssr = float(np.sum(r.fun ** 2))
    cov = np.linalg.inv(J.T @ J) * ssr / (len(y) - 1)
    return float(r.x[0]), math.sqrt(cov[0, 0])


def gnuplot_fit(m, work):
    data = os.path.join(work, "gnuplot.dat")
    np.savetxt(data, m, fmt="%.17g")
    script = (
        "set fit quiet errorvariables nolog\n"
        "set fit limit 1e-14\n"
        "set dummy t, C, D, E\n"
        "P1 = 0.592\n"
        "f(t, C, D, E) = C * (P1 * t + D) ** %r - E\n"
        "fit f(t, C, D, E) '%s' using 1:2:3:4:5:(1) zerror via P1\n"
        "print sprintf('%%.17g %%.17g', P1, P1_err)\n" % (P4, data))
    r = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True, cwd=work, check=True)
    value, err = r.stderr.split()[-2:]
    return float(value), float(err)


def mesfit_fit(program, folder, work):
    run = os.path.join(work, "run")
    os.mkdir(run)
    for name in ("ELEMENT.DAT", "MESSHIFT.DAT"):
        shutil.copy(os.path.join(folder, name), run)
    subprocess.run([program, "--batch", "--quiet", "--json", "r.json"], cwd=run, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(run, "r.json")) as f:
        p = json.load(f)["parameters"][0]
    return p["value"], p["standard_error"]


def main():
    program = os.path.abspath(sys.argv[1])
    failed = False
    for folder in sys.argv[2:]:
        with tempfile.TemporaryDirectory() as work:
            elements, rows = read_tables(folder)
            m = model_inputs(elements, rows)
            ours = mesfit_fit(program, folder, work)
            sp = scipy_fit(m)
            gp = gnuplot_fit(m, work)
        name = os.path.basename(os.path.normpath(folder))
        print("%-8s N=%-3d P1: mesfit %.12f +/- %.9e | scipy %.12f +/- %.9e (%.1e) | gnuplot %.12f +/- %.9e (%.1e)" %
              (name, len(rows), ours[0], ours[1], sp[0], sp[1], abs(ours[1] / sp[1] - 1), gp[0], gp[1],
               abs(ours[1] / gp[1] - 1)))
        for who, ref, tol in (("scipy", sp, 1e-4), ("gnuplot", gp, 2e-3)):
            rel = abs(ours[1] - ref[1]) / ref[1]
            if not rel <= tol:
                print("  standard error differs from %s's by %.3g relative (allowed %g)" % (who, rel, tol))
                failed = True
            if not abs(ours[0] - ref[0]) <= 0.01 * ref[1]:
                print("  fitted value differs from %s's by more than 1%% of its standard error" % who)
                failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
