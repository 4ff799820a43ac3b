#!/usr/bin/env python3
"""The fit's values and statistics against two independent fits.

usage: fit_references.py MESFIT SCHEMA CASE...

A CASE is FOLDER or FOLDER:OPTIONS, OPTIONS the program's options for the
fit separated by blanks ("--fit 1,2 --weights"). Each folder holds an
ELEMENT.DAT and a MESSHIFT.DAT (every number written with its decimal
point; with --weights the uncertainty in columns 53-62). The program runs
on a copy with --batch --json; its JSON must validate against SCHEMA. Then
the same model is fitted by scipy's least_squares (an analytic Jacobian,
residuals divided by their uncertainties when weighted) and by gnuplot's
`fit ... via`, and

  - the fitted values agree with scipy's to 1e-6,
  - the standard errors (scaled by the reduced chi-square, and with
    --weights the absolute ones) to 1e-5 relative, the correlations to
    1e-5, chi-square to 1e-8 relative, and the 95 % intervals, computed
    with scipy's t quantile, to 1e-6,
  - the standard errors agree with gnuplot's to 5e-3 relative.

Ends with status 77 (skipped) when scipy, jsonschema or gnuplot is missing.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import numpy as np
    from scipy import stats
    from scipy.optimize import least_squares
    from shift_tables import model_quantities, read_elements, read_rows
except ImportError:
    print("skipped: no scipy")
    sys.exit(77)
try:
    import jsonschema
except ImportError:
    print("skipped: no jsonschema")
    sys.exit(77)
if shutil.which("gnuplot") is None:
    print("skipped: no gnuplot")
    sys.exit(77)

START = [0.592, 0.698, 23.0, -0.887, 0.18]


def residuals_and_jacobian(p, m):
    """The residuals model - observed and their derivatives with respect to
    P1..P5, by hand."""
    n, u1, u2, u3, u4, y, _ = m.T
    P1, P2, P3, P4, P5 = p
    t = (1.0 + n * P5) * u2
    b = P1 * t + u3 - P2 * u1
    bp, up = b ** P4, u4 ** P4
    A = P3 * t * t
    r = 2.0 * A * (bp - up) - y
    db = 2.0 * A * P4 * b ** (P4 - 1.0)
    J = np.empty((len(y), 5))
    J[:, 0] = db * t
    J[:, 1] = -db * u1
    J[:, 2] = 2.0 * t * t * (bp - up)
    J[:, 3] = 2.0 * A * (bp * np.log(b) - up * np.log(u4))
    J[:, 4] = 2.0 * (2.0 * P3 * t * n * u2) * (bp - up) + db * P1 * n * u2
    return r, J


def scipy_fit(m, fitted, start, weighted):
    sigma = m[:, 6] if weighted else np.ones(len(m))
    idx = [k - 1 for k in fitted]

    def full(x):
        p = list(start)
        for i, v in zip(idx, x):
            p[i] = v
        return p

    def fun(x):
        return residuals_and_jacobian(full(x), m)[0] / sigma

    def jac(x):
        return residuals_and_jacobian(full(x), m)[1][:, idx] / sigma[:, None]

    x0 = [start[i] for i in idx]
    res = least_squares(fun, x0, jac=jac, method="lm", x_scale="jac", xtol=1e-15, ftol=1e-15, gtol=1e-15)
    J = jac(res.x)
    chi = float(np.sum(res.fun ** 2))
    dof = len(m) - len(idx)
    absolute = np.linalg.inv(J.T @ J)
    cov = absolute * chi / dof
    se = np.sqrt(np.diag(cov))
    t = stats.t.ppf(0.975, dof)
    r = residuals_and_jacobian(full(res.x), m)[0]
    return {
        "value": res.x, "se": se, "se_abs": np.sqrt(np.diag(absolute)),
        "corr": cov / np.outer(se, se), "chi": chi, "ssr": float(np.sum(r ** 2)),
        "low": res.x - t * se, "high": res.x + t * se, "residual": r,
    }


def gnuplot_fit(m, fitted, start, weighted, work):
    data = os.path.join(work, "gnuplot.dat")
    np.savetxt(data, m, fmt="%.17g")
    lines = ["set fit quiet errorvariables nolog", "set fit limit 1e-14",
             "set fit errorscaling", "set dummy n, u1, u2, u3, u4"]
    lines += ["P%d = %r" % (i + 1, v) for i, v in enumerate(start)]
    lines.append("f(n, u1, u2, u3, u4) = 2 * P3 * ((1 + n * P5) * u2) ** 2 * "
                 "((P1 * (1 + n * P5) * u2 + u3 - P2 * u1) ** P4 - u4 ** P4)")
    via = ",".join("P%d" % k for k in fitted)
    lines.append("fit f(n, u1, u2, u3, u4) '%s' using 1:2:3:4:5:6:%s zerror via %s" %
                 (data, "7" if weighted else "(1)", via))
    lines.append("print sprintf('%s', %s)" % (" ".join(["%.17g"] * len(fitted)),
                                             ", ".join("P%d_err" % k for k in fitted)))
    r = subprocess.run(["gnuplot"], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=work,
                       check=True)
    return [float(v) for v in r.stderr.split()[-len(fitted):]]


def mesfit_fit(program, folder, options, schema, work):
    run = os.path.join(work, "run")
    os.mkdir(run)
    for name in ("ELEMENT.DAT", "MESSHIFT.DAT"):
        shutil.copy(os.path.join(folder, name), run)
    subprocess.run([program, "--batch", "--quiet", "--json", "r.json"] + options, cwd=run, check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(run, "r.json")) as f:
        results = json.load(f)
    jsonschema.validate(results, schema)
    return results


def options_of(options):
    """The fitted parameters, the start values and the weighting that the
    options ask for."""
    fitted, start, weighted = [1], list(START), False
    words = iter(options)
    for w in words:
        if w == "--fit":
            fitted = [int(k) for k in next(words).split(",")]
        elif w == "--set":
            name, value = next(words).split("=")
            start[int(name[1:]) - 1] = float(value)
        elif w == "--weights":
            weighted = True
    return sorted(fitted), start, weighted


class Check:
    def __init__(self, name):
        self.name, self.failed = name, False

    def close(self, what, ours, ref, tol, relative=False):
        if ours is None:
            print("  %s %s: mesfit gives null" % (self.name, what))
            self.failed = True
            return
        diff = abs(ours - ref) / abs(ref) if relative else abs(ours - ref)
        if not diff <= tol:
            print("  %s %s: mesfit %.12g, reference %.12g, differs by %.3g%s (allowed %g)" %
                  (self.name, what, ours, ref, diff, " relative" if relative else "", tol))
            self.failed = True


def compare(name, ours, sp, gp, fitted, weighted):
    c = Check(name)
    params = {p["number"]: p for p in ours["parameters"]}
    fit = ours["fit"]
    if fit["fitted_parameters"] != ["P%d" % k for k in fitted]:
        print("  %s: fitted parameters %s" % (name, fit["fitted_parameters"]))
        c.failed = True
        return c.failed
    for a, k in enumerate(fitted):
        p = params[k]
        c.close("P%d value" % k, p["value"], sp["value"][a], 1e-6)
        c.close("P%d standard error" % k, p["standard_error"], sp["se"][a], 1e-5, relative=True)
        c.close("P%d standard error (gnuplot)" % k, p["standard_error"], gp[a], 5e-3, relative=True)
        if weighted:
            c.close("P%d absolute standard error" % k, p["standard_error_absolute"], sp["se_abs"][a], 1e-5,
                    relative=True)
        elif p["standard_error_absolute"] is not None:
            print("  %s P%d: an absolute standard error without --weights" % (name, k))
            c.failed = True
        c.close("P%d interval low" % k, p["confidence_95"][0], sp["low"][a], 1e-6)
        c.close("P%d interval high" % k, p["confidence_95"][1], sp["high"][a], 1e-6)
        for b in range(len(fitted)):
            c.close("correlation P%d P%d" % (k, fitted[b]), fit["correlation"][a][b], sp["corr"][a][b], 1e-5)
    for k in set(range(1, 6)) - set(fitted):
        if params[k]["fitted"] or params[k]["standard_error"] is not None:
            print("  %s P%d: reported as fitted" % (name, k))
            c.failed = True
    # Weighted, the unweighted sum is not the one minimised: it moves to
    # first order with the values.
    c.close("sum of squares", fit["sum_of_squares"], sp["ssr"], 1e-6 if weighted else 1e-8, relative=True)
    if weighted:
        c.close("chi-square", fit["chi_square"], sp["chi"], 1e-8, relative=True)
        dof = fit["degrees_of_freedom"]
        c.close("reduced chi-square", fit["reduced_chi_square"], sp["chi"] / dof, 1e-8, relative=True)
    elif fit["chi_square"] is not None:
        print("  %s: a chi-square without --weights" % name)
        c.failed = True
    # Each measurement: its residual (model - observed) and its standardised
    # residual against the reference's, its outlier flag from that.
    s = math.sqrt(sp["ssr"] / fit["degrees_of_freedom"])
    for m, r in zip(ours["measurements"], sp["residual"]):
        sigma = m["uncertainty"] if weighted else s
        c.close("line %d residual" % m["line"], m["residual"], r, 1e-6)
        z = r / sigma
        c.close("line %d standardised residual" % m["line"], m["standardized_residual"], z, 1e-4)
        if abs(abs(z) - 3.0) > 1e-3 and m["outlier"] != (abs(z) > 3.0):
            print("  %s line %d: outlier %s, the reference's standardised residual %.6g" %
                  (name, m["line"], m["outlier"], z))
            c.failed = True
    return c.failed


def main():
    program = os.path.abspath(sys.argv[1])
    with open(sys.argv[2]) as f:
        schema = json.load(f)
    failed = False
    for case in sys.argv[3:]:
        folder, _, opts = case.partition(":")
        options = opts.split()
        fitted, start, weighted = options_of(options)
        with tempfile.TemporaryDirectory() as work:
            rows = read_rows(folder)
            m = model_quantities(read_elements(folder), rows, weighted)
            ours = mesfit_fit(program, folder, options, schema, work)
            sp = scipy_fit(m, fitted, start, weighted)
            gp = gnuplot_fit(m, fitted, start, weighted, work)
        name = "%s %s" % (os.path.basename(os.path.normpath(folder)), opts or "(P1)")
        params = {p["number"]: p for p in ours["parameters"]}
        print("%s: N=%d" % (name, len(rows)))
        for a, k in enumerate(fitted):
            print("  P%d: mesfit %.12f +/- %.9e | scipy %.12f +/- %.9e | gnuplot +/- %.9e" %
                  (k, params[k]["value"], params[k]["standard_error"], sp["value"][a], sp["se"][a], gp[a]))
        failed = compare(name, ours, sp, gp, fitted, weighted) or failed
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
