#!/usr/bin/env python3
"""The nonlinear fit's outputs through the real program against independent
references: scipy's scans, bounded least squares and distributions, and
mpmath's chi-square quantiles.

usage: profile_references.py MESFIT SCHEMA SAMPLE NONLINEAR DOMAIN

SAMPLE is the folder of the bundled example, NONLINEAR one of six
measurements of three elements with uncertainties of 5 to 9 MHz (P1 and P2
correlated at 0.987, the 95 % profile interval of P1 some 1.4 standard
errors off the Student one's centre), DOMAIN one of four measurements of
one element whose first iteration from P1 = 1.0 steps to a negative base
of the model term. The program runs on copies with --batch --json (each
JSON validated against SCHEMA), and the script checks

  - the profile-likelihood ends (68.27 % and 95 %) against a scan of scipy's
    own: the parameter held, the other fitted one fitted again by
    least_squares at each value, the end the root of the signed root of the
    rise by brentq; within 1e-6 relative, on a strongly nonlinear set (six
    measurements, large uncertainties, a correlation above 0.98) and on the
    sample with --fit 1,2; also with the uncertainties taken as exact,
  - on the model linear in P3 (--fit 3) the profile intervals equal to the
    Student ones within 1e-8,
  - the thresholds of --absolute-sigma equal to mpmath's chi-square
    quantiles of one degree of freedom, the chi-square probability equal to
    scipy's chi2.sf, the absolute standard errors scipy's,
  - a start at P1 = 1.0 on a set where a trial step leaves the model's
    domain ending where the start at 0.592 ends, the refused step counted,
  - a fit whose optimum lies beyond a bound ending on it, reported as on
    it, and the other parameter equal to scipy's bounded least_squares,
  - the uncertainties scaled by 1e-6 .. 1e100 giving the same values (1e-10
    relative), the same iterations and convergence,
  - the profile figure's markers holding the JSON's ends, double for double.

Ends with status 77 (skipped) when scipy, mpmath or jsonschema is missing.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import numpy as np
    from scipy import optimize, stats
    from shift_tables import model_quantities, read_elements, read_rows
except ImportError:
    print("skipped: no scipy")
    sys.exit(77)
try:
    import jsonschema
    import mpmath
except ImportError:
    print("skipped: no jsonschema or mpmath")
    sys.exit(77)

START = [0.592, 0.698, 23.0, -0.887, 0.18]
ONE_SIGMA = 0.6826894921370859  # erf(1 / sqrt 2)

def element_line(k, a, b, c):
    return "%2d%10.3f%10.3f%10.3f" % (k, a, b, c)


def uncertainty_field(s):
    text = "%10.3f" % s
    return text if len(text) == 10 and float(text) == s else "%10.3E" % s


def measurement_line(k, n, v1, v2, v3, shift, sigma):
    line = "%2d%2d%15.3f%12.3f%11.3f%10.3f" % (k, n, v1, v2, v3, shift)
    return line + (uncertainty_field(sigma) if sigma is not None else "")


def write_tables(folder, elements, rows):
    os.makedirs(folder)
    with open(os.path.join(folder, "ELEMENT.DAT"), "w", newline="") as f:
        f.write("".join(element_line(*e) + "\n" for e in elements))
    with open(os.path.join(folder, "MESSHIFT.DAT"), "w", newline="") as f:
        f.write("".join(measurement_line(*r) + "\n" for r in rows))


class Model:
    """The shift model from the README's formulas, in numpy."""

    def __init__(self, elements, rows, weighted):
        self.q = model_quantities(elements, rows, weighted)

    def residuals(self, p):
        n, u1, u2, u3, u4, y, s = self.q.T
        t = (1.0 + n * p[4]) * u2
        b = p[0] * t + u3 - p[1] * u1
        with np.errstate(invalid="ignore"):
            r = 2.0 * p[2] * t * t * (b ** p[3] - u4 ** p[3]) - y
        return r / s

    def fit(self, fitted, p0, bounds=None, x0=None):
        """Least squares of the parameters `fitted` (0-based), the others at p0."""
        def full(x):
            p = list(p0)
            for i, v in zip(fitted, x):
                p[i] = v
            return p

        start = x0 if x0 is not None else [p0[i] for i in fitted]
        if bounds is None:
            res = optimize.least_squares(lambda x: self.residuals(full(x)), start, method="lm", xtol=1e-15,
                                         ftol=1e-15, gtol=1e-15, x_scale="jac")
        else:
            res = optimize.least_squares(lambda x: self.residuals(full(x)), start, method="trf", bounds=bounds,
                                         xtol=1e-15, ftol=1e-15, gtol=1e-15, x_scale="jac")
        return res.x, float(np.sum(res.fun ** 2)), full(res.x)


def scipy_end(model, fitted, k, p_best, s_min, rise, side, se):
    """The end where the profile of fitted parameter k (0-based) rises by
    `rise`: scanned outwards in steps of its standard error, the others
    fitted again from the neighbouring point; then brentq."""
    others = [i for i in fitted if i != k]
    memo = {}

    def profile(v):
        if v not in memo:
            p = list(p_best)
            p[k] = v
            warm = memo and min(memo.items(), key=lambda kv: abs(kv[0] - v))[1][1] or [p_best[i] for i in others]
            x, s, _ = model.fit(others, p, x0=warm)
            memo[v] = (s, list(x))
        return memo[v][0]

    def g(v):
        return math.sqrt(max(profile(v) - s_min, 0.0)) - math.sqrt(rise)

    inside = p_best[k]
    for j in range(1, 400):
        x = p_best[k] + side * 0.1 * j * se
        if g(x) > 0:
            return optimize.brentq(g, min(inside, x), max(inside, x), xtol=1e-15, rtol=1e-15)
        inside = x
    return None


def run(program, folder, args, schema, work, name):
    d = os.path.join(work, name)
    shutil.copytree(folder, d)
    r = subprocess.run([program, "--batch", "--quiet", "--json", "r.json"] + args, cwd=d, capture_output=True,
                       text=True)
    with open(os.path.join(d, "r.json")) as f:
        results = json.load(f)
    jsonschema.validate(results, schema)
    return r, results, d


class Check:
    def __init__(self):
        self.failed = False

    def true(self, what, ok):
        if not ok:
            print("FAIL %s" % what)
            self.failed = True

    def close(self, what, ours, ref, tol):
        if ours is None or ref is None or not abs(ours - ref) <= tol * max(abs(ref), 1e-300):
            print("FAIL %s: mesfit %r, reference %r (allowed %g relative)" % (what, ours, ref, tol))
            self.failed = True


def check_profiles(c, name, program, folder, args, schema, work, absolute=False):
    weighted = "--weights" in args
    fitted = [int(k) - 1 for k in args[args.index("--fit") + 1].split(",")]
    _, j, _ = run(program, folder, args + ["--profile"], schema, work, name)
    model = Model(read_elements(folder), read_rows(folder), weighted)
    x, s_min, p_best = model.fit(fitted, START)
    dof = j["fit"]["degrees_of_freedom"]
    for k in fitted:
        par = j["parameters"][k]
        prof = par["profile"]
        se = par["standard_error"]
        c.close("%s P%d value" % (name, k + 1), par["value"], p_best[k], 1e-6 * se / abs(p_best[k]))
        for level, key in ((ONE_SIGMA, "68"), (0.95, "95")):
            if absolute:
                rise = stats.chi2.ppf(level, 1)
            else:
                t = stats.t.ppf(0.5 + level / 2, dof)
                rise = s_min * t * t / dof
            for side, end in ((-1, 0), (1, 1)):
                ref = scipy_end(model, fitted, k, p_best, s_min, rise, side, se)
                what = "%s P%d %s %% %s end" % (name, k + 1, key, "low" if side < 0 else "high")
                c.true(what + " found", prof["ends"][("low_" if side < 0 else "high_") + key] == "found")
                c.close(what, prof["interval_" + key][end], ref, 1e-6)
    return j


def check_linear(c, program, sample, schema, work):
    """The model is linear in P3: its profile is a parabola, and the
    profile intervals are Student's."""
    _, j, _ = run(program, sample, ["--fit", "3", "--profile"], schema, work, "linear")
    p = j["parameters"][2]
    c.close("linear P3 95 % low", p["profile"]["interval_95"][0], p["confidence_95"][0], 1e-8)
    c.close("linear P3 95 % high", p["profile"]["interval_95"][1], p["confidence_95"][1], 1e-8)
    t68 = stats.t.ppf(0.5 + ONE_SIGMA / 2, j["fit"]["degrees_of_freedom"])
    c.close("linear P3 68 % high", p["profile"]["interval_68"][1], p["value"] + t68 * p["standard_error"], 1e-8)


def check_absolute(c, program, folder, schema, work):
    j = check_profiles(c, "absolute", program, folder, ["--weights", "--fit", "1,2", "--absolute-sigma"], schema,
                       work, absolute=True)
    mpmath.mp.dps = 40
    for level, key in ((mpmath.erf(1 / mpmath.sqrt(2)), "68"), (mpmath.mpf("0.95"), "95")):
        exact = 2 * mpmath.erfinv(level) ** 2  # the chi-square quantile of one degree of freedom
        c.close("absolute threshold " + key, j["parameters"][0]["profile"]["threshold_" + key], float(exact), 1e-15)
    model = Model(read_elements(folder), read_rows(folder), True)
    x, chi, p = model.fit([0, 1], START)
    c.close("chi-square probability", j["fit"]["chi_square_probability"], stats.chi2.sf(chi, len(model.q) - 2),
            1e-9)
    c.true("errors absolute", j["fit"]["errors"] == "absolute")
    eps = 1e-7
    jac = np.empty((len(model.q), 2))
    for i in range(2):
        up, down = list(p), list(p)
        up[i] += eps * abs(p[i])
        down[i] -= eps * abs(p[i])
        jac[:, i] = (model.residuals(up) - model.residuals(down)) / (up[i] - down[i])
    cov = np.linalg.inv(jac.T @ jac)
    for i in range(2):
        c.close("absolute standard error P%d" % (i + 1), j["parameters"][i]["standard_error"], math.sqrt(cov[i, i]),
                1e-5)


def check_domain(c, program, folder, work):
    far, jf, _ = run(program, folder, ["--set", "P1=1.0"], schema_doc, work, "domain-far")
    near, jn, _ = run(program, folder, ["--set", "P1=0.592"], schema_doc, work, "domain-near")
    c.true("domain: both converge", far.returncode == 0 and near.returncode == 0)
    c.true("domain: a step refused", jf["fit"]["refused_steps"] >= 1 and jn["fit"]["refused_steps"] == 0)
    c.close("domain P1", jf["parameters"][0]["value"], jn["parameters"][0]["value"], 1e-10)
    plain = subprocess.run([program, "--batch"], cwd=os.path.join(work, "domain-near"), capture_output=True)
    c.true("domain: the plain run ends as it always has", plain.returncode == 0)


def check_bound(c, program, sample, schema, work):
    args = ["--fit", "1,2", "--set", "P2=0.69", "--bound", "P2=0.5:0.6975"]
    _, j, _ = run(program, sample, args, schema, work, "bound")
    model = Model(read_elements(sample), read_rows(sample), False)
    start = list(START)
    start[1] = 0.69
    x, _, _ = model.fit([0, 1], start, bounds=([-np.inf, 0.5], [np.inf, 0.6975]))
    c.true("bound: P2 on its high bound", j["parameters"][1]["at_bound"] == "high")
    c.true("bound: P2 has no standard error", j["parameters"][1]["standard_error"] is None)
    c.close("bound P2", j["parameters"][1]["value"], 0.6975, 0.0)
    c.close("bound P1 against scipy's bounded fit", j["parameters"][0]["value"], x[0], 1e-9)


def check_scales(c, program, tables, schema, work):
    elements, rows = read_elements(tables), read_rows(tables)
    answers = []
    for scale in (1e-6, 1e-3, 1.0, 1e3, 1e20, 1e50, 1e100):
        folder = os.path.join(work, "scale-%g" % scale)
        write_tables(folder, elements, [r[:6] + (float("%.3e" % (r[6] * scale)),) for r in rows])
        _, j, _ = run(program, folder, ["--weights", "--fit", "1,2"], schema, work, "scaled-%g" % scale)
        answers.append((scale, j["fit"]["iterations"], j["fit"]["converged"], j["parameters"][0]["value"],
                        j["parameters"][1]["value"]))
    first = answers[0]
    for a in answers[1:]:
        c.true("scale %g: iterations %s against %s" % (a[0], a[1], first[1]), a[1] == first[1])
        c.true("scale %g: converged" % a[0], a[2] is True)
        c.close("scale %g P1" % a[0], a[3], first[3], 1e-10)
        c.close("scale %g P2" % a[0], a[4], first[4], 1e-10)


def check_figure(c, program, folder, schema, work):
    _, j, d = run(program, folder, ["--weights", "--fit", "1,2", "--profile-figure", "p.svg"], schema, work,
                  "figure")
    with open(os.path.join(d, "p.svg")) as f:
        svg = f.read()
    marks = re.findall(r'class="interval-end"([^>]*)>', svg)
    c.true("figure: eight interval ends", len(marks) == 8)
    for m in marks:
        attrs = dict(re.findall(r'data-([a-z]+)="([^"]*)"', m))
        p = j["parameters"][int(attrs["parameter"][1:]) - 1]["profile"]
        value = p["interval_" + attrs["level"]][0 if attrs["side"] == "low" else 1]
        c.true("figure: %s's %s %% %s end is the JSON's" % (attrs["parameter"], attrs["level"], attrs["side"]),
               value is not None and float(attrs["value"]) == value)


def main():
    global schema_doc
    program, schema_path, sample, nonlinear, domain = sys.argv[1:6]
    with open(schema_path) as f:
        schema_doc = json.load(f)
    c = Check()
    with tempfile.TemporaryDirectory() as work:
        j = check_profiles(c, "nonlinear", program, nonlinear, ["--weights", "--fit", "1,2"], schema_doc, work)
        c.true("nonlinear: correlation above 0.98", abs(j["fit"]["correlation"][0][1]) > 0.98)
        check_profiles(c, "sample", program, sample, ["--fit", "1,2"], schema_doc, work)
        check_linear(c, program, sample, schema_doc, work)
        check_absolute(c, program, nonlinear, schema_doc, work)
        check_domain(c, program, domain, work)
        check_bound(c, program, sample, schema_doc, work)
        check_scales(c, program, nonlinear, schema_doc, work)
        check_figure(c, program, nonlinear, schema_doc, work)
    print("FAILED" if c.failed else "ok")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
