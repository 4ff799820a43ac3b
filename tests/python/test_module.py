"""The Python module mesfit against the program it wraps and against
independent references (scipy, mpmath).

Run by ctest with PYTHONPATH set to the build's module and MESFIT_BIN to
the build's program; under Debian's /usr/bin/python3.
"""

import ctypes
import ctypes.util
import json
import math
import os
import shutil
import subprocess
import threading
import warnings

import mpmath
import numpy as np
import pytest

import mesfit
import numpy_model

SOURCE = os.environ.get("MESFIT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.environ.get("MESFIT_BIN", os.path.join(SOURCE, "build", "mesfit"))
SAMPLE = os.path.join(SOURCE, "examples", "sample")
WEIGHTED = os.path.join(SOURCE, "tests", "fixtures", "fit-weighted")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")


def program_json(tables, args, tmp_path):
    """The program's --json of the tables in folder `tables` with `args`."""
    run = tmp_path / "run"
    run.mkdir()
    for name in ("ELEMENT.DAT", "MESSHIFT.DAT"):
        shutil.copy(os.path.join(tables, name), run / name)
    # --batch tells a run with warnings by its status: the JSON is what counts.
    subprocess.run([PROGRAM, "--batch", "--json", "results.json"] + args, cwd=run, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(run / "results.json") as f:
        return json.load(f)


def same_doubles(a, b, where="$"):
    """a equals b, every real the same double (NaN nowhere: null is None)."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), where
        for k in a:
            same_doubles(a[k], b[k], "%s.%s" % (where, k))
    elif isinstance(a, list):
        assert isinstance(b, list) and len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            same_doubles(x, y, "%s[%d]" % (where, i))
    elif isinstance(a, float) or isinstance(b, float):
        assert isinstance(a, (int, float)) and isinstance(b, (int, float)), (where, a, b)
        assert float(a).hex() == float(b).hex(), (where, a, b)
    else:
        assert a == b and type(a) == type(b), (where, a, b)


# ------------------------------------------------ the program's results

OPTION_CASES = [
    ("sample", SAMPLE, [], {}),
    ("fit 1,2", SAMPLE, ["--fit", "1,2"], {"fit": (1, 2)}),
    ("fit 1,3,4", SAMPLE, ["--fit", "1,3,4"], {"fit": (1, 3, 4)}),
    ("fit 1,4,5 weights", WEIGHTED, ["--fit", "1,4,5", "--weights"], {"fit": (1, 4, 5), "weights": True}),
    ("set P2", SAMPLE, ["--set", "P2=0.70"], {"values": {"P2": 0.70}}),
    ("set P1 twice, the last holds", SAMPLE, ["--set", "P1=0.5", "--set", "P1=0.6"], {"values": {"P1": 0.6}}),
    ("fit none", SAMPLE, ["--fit", "none"], {"fit": ()}),
    ("fit none, set P1", SAMPLE, ["--fit", "none", "--set", "P1=0.6"], {"fit": None, "values": {"P1": 0.6}}),
    ("profile fit 1,2", SAMPLE, ["--fit", "1,2", "--profile"], {"fit": (1, 2), "profile": True}),
    ("profile weighted, absolute", WEIGHTED, ["--fit", "1,2", "--weights", "--absolute-sigma", "--profile"],
     {"fit": (1, 2), "weights": True, "absolute_sigma": True, "profile": True}),
    ("bound beyond the optimum", SAMPLE, ["--fit", "1,2", "--set", "P2=0.69", "--bound", "P2=0.5:0.6975"],
     {"fit": (1, 2), "values": {"P2": 0.69}, "bounds": {"P2": (0.5, 0.6975)}}),
    ("bound, profile", SAMPLE, ["--fit", "1,2", "--bound", "P1=:0.6001", "--profile"],
     {"fit": (1, 2), "bounds": {"P1": (None, 0.6001)}, "profile": True}),
    ("a start whose step leaves the domain", SAMPLE, ["--set", "P1=1.5"], {"values": {"P1": 1.5}}),
    ("undetermined", SAMPLE, ["--set", "P3=0"], {"values": {"P3": 0.0}}),
]


@pytest.mark.parametrize("name,tables,args,kwargs", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_to_json_is_the_programs_json_double_for_double(name, tables, args, kwargs, tmp_path):
    theirs = program_json(tables, args, tmp_path)
    elements, measurements = mesfit.read_tables(tables)
    r = mesfit.fit(elements, measurements, **kwargs)
    mine = json.loads(r.to_json())
    for key in ("parameters", "fit", "measurements"):
        same_doubles(mine[key], theirs[key], key)


def test_arrays_mappings_and_structured_arrays_give_the_same_fit():
    elements, m = mesfit.read_tables(SAMPLE)
    plain = np.column_stack([m[c] for c in mesfit.MEASUREMENT_COLUMNS]).astype(float)
    mapping = {c: m[c] for c in mesfit.MEASUREMENT_COLUMNS}
    element_map = {"a": elements[:, 0], "b": elements[:, 1], "c": elements[:, 2]}
    results = [mesfit.fit(elements, x, fit=(1, 2)).to_json() for x in (m, plain, mapping)]
    results.append(mesfit.fit(element_map, m, fit=("P1", "P2")).to_json())
    assert len(set(results)) == 1


def test_result_values_and_arrays():
    elements, m = mesfit.read_tables(SAMPLE)
    r = mesfit.fit(elements, m, fit=(1, 2))
    assert r.status == "converged" and r.converged
    assert r.iterations == r.fit["iterations"]
    p1 = r.parameters["P1"]
    assert p1.fitted and p1.number == 1 and p1.start == 0.592
    assert p1.confidence_95[0] < p1.value < p1.confidence_95[1]
    assert not r.parameters["P3"].fitted and r.parameters["P3"].standard_error is None
    assert r.covariance.shape == (2, 2) and r.correlation.shape == (2, 2)
    assert r.jacobian.shape == (len(m), 2)
    assert math.isclose(p1.standard_error, math.sqrt(r.covariance[0, 0]), rel_tol=1e-15)


# ------------------------------------------------ bad input

def sample():
    return mesfit.read_tables(SAMPLE)


def with_column(m, name, row, value):
    m = m.copy()
    m[name][row] = value
    return m


BAD_INPUTS = [
    ("elements of 2 columns", lambda e, m: (e[:, :2], m, {}), ValueError, "elements: expected a N x 3"),
    ("elements empty", lambda e, m: (e[:0], m, {}), ValueError, "elements: the table is empty"),
    ("measurements empty", lambda e, m: (e, m[:0], {}), ValueError, "measurements: the table is empty"),
    ("measurements of 5 columns", lambda e, m: (e, np.zeros((3, 5)), {}), ValueError, "expected a N x 6 or N x 7"),
    ("measurements of text", lambda e, m: (e, np.array([["a"] * 6]), {}), TypeError, "expected numbers"),
    ("a column missing", lambda e, m: (e, {"element": [1]}, {}), ValueError, "no column 'multiplier'"),
    ("an unknown column", lambda e, m: (e, dict({c: m[c] for c in mesfit.MEASUREMENT_COLUMNS}, sigma=m["v1"]), {}),
     ValueError, "unknown column 'sigma'"),
    ("NaN observed", lambda e, m: (e, with_column(m, "observed", 4, np.nan), {}), ValueError,
     "column 'observed' holds NaN at row 5"),
    ("infinite v1", lambda e, m: (e, with_column(m, "v1", 0, np.inf), {}), ValueError,
     "column 'v1' holds an infinity at row 1"),
    ("infinite element value", lambda e, m: (np.where(e == e[0, 0], np.inf, e), m, {}), ValueError,
     "elements: column 'a' holds an infinity"),
    ("element without a row", lambda e, m: (e, with_column(m, "element", 2, 7), {}), ValueError,
     "row 3 names element 7, which has no row"),
    ("element not an integer", lambda e, m: (e, np.column_stack([np.full(3, 1.5)] + [np.ones(3)] * 5), {}),
     ValueError, "column 'element' holds 1.5"),
    ("uncertainty not above 0", lambda e, m: (e, with_column(np.asarray(mesfit.read_tables(WEIGHTED)[1]), "uncertainty", 1, 0.0),
                                               {"weights": True}), ValueError, "'uncertainty' holds 0.0 at row 2"),
    ("weights without uncertainties", lambda e, m: (e, {c: m[c] for c in mesfit.MEASUREMENT_COLUMNS}, {"weights": True}),
     ValueError, "needs the column 'uncertainty'"),
    ("unknown parameter in values", lambda e, m: (e, m, {"values": {"P6": 1.0}}), ValueError, "unknown parameter 'P6'"),
    ("unknown parameter in fit", lambda e, m: (e, m, {"fit": (1, 9)}), ValueError, "unknown parameter 9"),
    ("parameter twice", lambda e, m: (e, m, {"fit": (1, "P1")}), ValueError, "names a parameter twice"),
    ("value not a number", lambda e, m: (e, m, {"values": {"P2": "0.7"}}), TypeError, "value of P2 is '0.7'"),
    ("value NaN", lambda e, m: (e, m, {"values": {"P2": float("nan")}}), ValueError, "must be finite"),
    ("values not a mapping", lambda e, m: (e, m, {"values": [0.6]}), TypeError, "values is a mapping"),
    ("weights not a bool", lambda e, m: (e, m, {"weights": 1}), TypeError, "weights is True or False"),
    ("no iteration", lambda e, m: (e, m, {"max_iterations": 0}), ValueError, "max_iterations must be 1 to"),
    ("iterations beyond 32 bits", lambda e, m: (e, m, {"max_iterations": 2**40}), ValueError, "max_iterations must be 1 to"),
    ("fit not a sequence", lambda e, m: (e, m, {"fit": 1.5}), TypeError, "fit is a parameter or a sequence"),
    ("element beyond 32 bits", lambda e, m: (e, np.column_stack([np.full(3, 2.0**40)] + [np.ones(3)] * 5), {}),
     ValueError, "column 'element' holds 1099511627776.0 at row 1, beyond 32 bits"),
    ("complex numbers", lambda e, m: (e, np.ones((3, 6), dtype=complex), {}), TypeError, "got an array of complex128"),
    ("columns of other lengths", lambda e, m: (e, dict({c: m[c] for c in mesfit.MEASUREMENT_COLUMNS}, v1=m["v1"][:3]), {}),
     ValueError, "the columns differ in length"),
]


@pytest.mark.parametrize("name,make,error,text", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises_an_exception_that_names_it(name, make, error, text):
    e, m = sample()
    if name == "uncertainty not above 0":
        e = mesfit.read_tables(WEIGHTED)[0]
    elements, measurements, kwargs = make(e, m)
    with pytest.raises(error) as info:
        mesfit.fit(elements, measurements, **kwargs)
    assert text in str(info.value)


def fixture_tables(name):
    return mesfit.read_tables(os.path.join(FIXTURES, name))


@pytest.mark.parametrize("fixture,code,reason", [
    ("ex02-negative-base", "EX-02", "negative-power"),
    ("ex01-zero-base", "EX-01", "zero-power"),
    ("ko01-zero-column", "KO-01", "divide-by-zero"),
    ("ko02-overflow", "KO-02", "overflow"),
])
def test_a_failing_fit_raises_FitError_with_the_programs_code_and_the_interpreter_goes_on(fixture, code, reason):
    elements, m = fixture_tables(fixture)
    with pytest.raises(mesfit.FitError) as info:
        mesfit.fit(elements, m)
    err = info.value
    assert err.code == code and err.reason == reason and err.status == "fault"
    assert err.measurement >= 1 and code in err.message
    # Each of these fails in the first evaluation: the values are the start's.
    assert err.result.parameters["P1"].value == err.result.parameters["P1"].start == 0.592
    # The interpreter and the module go on.
    assert mesfit.fit(*sample()).converged


def test_a_start_that_makes_a_base_negative_names_the_measurement():
    elements, m = sample()
    with pytest.raises(mesfit.FitError) as info:
        mesfit.fit(elements, m, values={"P1": -5.0})
    assert info.value.code == "EX-02"
    assert info.value.measurement == 1


@pytest.mark.parametrize("bounds,error,text", [
    ({"P2": (0.0, 1.0)}, ValueError, "not fitted"),
    ({"P1": (0.6, None)}, ValueError, "outside its bounds"),
    ({"P1": (1.0, 0.5)}, ValueError, "low side must lie below"),
    ({"P1": (None, math.inf)}, ValueError, "must be finite"),
    ({"P1": 0.5}, TypeError, "not a pair"),
    ({"P7": (0, 1)}, ValueError, "P7"),
    ([("P1", (0, 1))], TypeError, "mapping"),
])
def test_bad_bounds_raise_an_exception_that_names_them(bounds, error, text):
    with pytest.raises(error, match=text):
        mesfit.fit(*sample(), bounds=bounds)


def test_absolute_sigma_needs_weights_and_the_flags_are_booleans():
    with pytest.raises(ValueError, match="weighted"):
        mesfit.fit(*sample(), absolute_sigma=True)
    with pytest.raises(TypeError, match="profile"):
        mesfit.fit(*sample(), profile=1)


def test_an_undetermined_parameter_is_a_status_not_an_exception():
    r = mesfit.fit(*sample(), values={"P3": 0.0})
    assert r.status == "undetermined" and not r.converged
    assert r.message.startswith("P1 is not determined by the data")
    assert r.fit["undetermined"] == "P1" and r.parameters["P1"].value == 0.592


# ------------------------------------------------ floating-point environment

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
FE_DIVBYZERO, FE_OVERFLOW, FE_UPWARD, FE_TONEAREST = 0x04, 0x08, 0x800, 0

needs_x86_64 = pytest.mark.skipif(os.uname().machine != "x86_64", reason="the constants of x86-64's <fenv.h>")


def core_arguments(elements, m):
    """The arguments of the extension's own call, made before the flags are
    set: numpy clears the flags in its own operations, the call does not."""
    ints = np.ascontiguousarray(np.column_stack([m["element"], m["multiplier"]]).astype(np.int32))
    reals = np.ascontiguousarray(np.column_stack([m["v1"], m["v2"], m["v3"], m["observed"], np.zeros(len(m))]))
    return (np.ascontiguousarray(elements, dtype=np.float64), ints, reals, [1], list(mesfit.START_VALUES.values()),
            False, 1000, [-math.inf] * 5, [math.inf] * 5, False, False)


@needs_x86_64
@pytest.mark.parametrize("fixture,status", [("ko02-overflow", "fault"), (None, "converged")])
def test_the_floating_point_environment_is_the_same_after_a_call(fixture, status):
    args = core_arguments(*(fixture_tables(fixture) if fixture else sample()))
    reference = mesfit._core.fit(*args)
    LIBM.feclearexcept(FE_DIVBYZERO | FE_OVERFLOW)
    LIBM.feraiseexcept(FE_DIVBYZERO)
    LIBM.fesetround(FE_UPWARD)
    try:
        raw = mesfit._core.fit(*args)
        round_after = LIBM.fegetround()
        flags_after = LIBM.fetestexcept(FE_DIVBYZERO | FE_OVERFLOW)
    finally:
        LIBM.fesetround(FE_TONEAREST)
        LIBM.feclearexcept(FE_DIVBYZERO | FE_OVERFLOW)
    assert raw["status"] == status
    assert round_after == FE_UPWARD
    assert flags_after == FE_DIVBYZERO  # the caller's flag kept, the fit's overflow not added
    # Rounded to nearest inside, whatever the caller's rounding.
    assert [p["value"] for p in raw["parameters"]] == [p["value"] for p in reference["parameters"]]
    assert raw["covariance"].tobytes() == reference["covariance"].tobytes()


def test_a_fit_in_the_interpreters_upward_rounding_is_the_fit_to_nearest():
    reference = mesfit.fit(*sample(), fit=(1, 2)).to_json()
    LIBM.fesetround(FE_UPWARD)
    try:
        r = mesfit.fit(*sample(), fit=(1, 2)).to_json()
    finally:
        LIBM.fesetround(FE_TONEAREST)
    assert r == reference


# ------------------------------------------------ threads

def test_two_threads_fitting_at_once_give_the_same_bits():
    e, m = sample()
    we, wm = mesfit.read_tables(WEIGHTED)
    jobs = [((e, m), {"fit": (1, 3, 4)}), ((we, wm), {"fit": (1, 2), "weights": True})]
    alone = [mesfit.fit(*a, **k).to_json() for a, k in jobs]
    results = [[], []]

    def work(i):
        for _ in range(25):
            results[i].append(mesfit.fit(*jobs[i][0], **jobs[i][1]).to_json())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == [alone[0]] * 25
    assert results[1] == [alone[1]] * 25


# ------------------------------------------------ independent references

def mp_covariance(r):
    """(J^T J)^-1 s^2 in 50 digits from the fit's own Jacobian (exact
    doubles) and residuals."""
    mpmath.mp.dps = 50
    J = mpmath.matrix([[mpmath.mpf(float(x)) for x in row] for row in r.jacobian])
    res = [mpmath.mpf(x["residual"]) for x in r.measurements]
    dof = r.fit["degrees_of_freedom"]
    s2 = sum(x * x for x in res) / dof
    return (J.T * J) ** -1 * s2


@pytest.mark.parametrize("fit", [(1, 2), (3, 4)])
def test_the_covariance_is_the_50_digit_one_to_1e_12(fit):
    r = mesfit.fit(*sample(), fit=fit)
    if fit == (3, 4):
        assert abs(r.correlation[0, 1]) > 0.98
    ref = mp_covariance(r)
    for a in range(2):
        for b in range(2):
            exact = ref[a, b]
            assert abs((mpmath.mpf(float(r.covariance[a, b])) - exact) / exact) < 1e-12, (a, b)


def generated(n, seed=7):
    rng = np.random.default_rng(seed)
    e = np.array([[100.0 + 10 * k, 1.0, 280.0 + 2 * k] for k in range(1, 13)])
    m = np.zeros(n, dtype=[("element", np.int32), ("multiplier", np.int32), ("v1", float), ("v2", float),
                           ("v3", float), ("observed", float)])
    m["element"] = 1 + np.arange(n) % 12
    m["multiplier"] = np.arange(n) % 3
    m["v1"] = rng.uniform(800, 1400, n)
    m["v2"] = rng.uniform(150, 500, n)
    m["v3"] = rng.uniform(150, 250, n)
    m["observed"] = numpy_model.shift(0.6, e, m) + rng.normal(0, 0.01, n)
    return e, m


def test_a_fit_of_a_thousand_measurements_agrees_with_scipy():
    from scipy.optimize import curve_fit

    e, m = generated(1000)
    r = mesfit.fit(e, m)
    assert r.converged and r.fit["measurements"] == 1000
    popt, pcov = curve_fit(lambda _, p1: numpy_model.shift(p1, e, m), None, m["observed"], p0=[0.592],
                           xtol=1e-15, ftol=1e-15, gtol=1e-15)
    p1 = r.parameters["P1"]
    assert math.isclose(p1.value, popt[0], rel_tol=1e-9)
    assert math.isclose(p1.standard_error, math.sqrt(pcov[0, 0]), rel_tol=1e-5)
    from scipy.stats import t

    assert math.isclose(r.fit["t_quantile_95"], t.ppf(0.975, 999), rel_tol=1e-11)


# ------------------------------------------------ read_tables

def test_read_tables_keeps_the_programs_records_and_lines(tmp_path):
    folder = tmp_path / "t"
    folder.mkdir()
    shutil.copy(os.path.join(SAMPLE, "ELEMENT.DAT"), folder)
    lines = open(os.path.join(SAMPLE, "MESSHIFT.DAT")).read().splitlines()
    (folder / "MESSHIFT.DAT").write_text("\n".join(lines[:5] + ["", lines[5], "not a record"]) + "\n")
    theirs = program_json(str(folder), [], tmp_path)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        e, m = mesfit.read_tables(folder)
    assert len(m) == 5 and list(m["line"]) == [1, 2, 3, 4, 5]
    mine = [(w.message.file, w.message.line) for w in told if isinstance(w.message, mesfit.TableWarning)]
    assert mine == [(w["file"], w["line"]) for w in theirs["warnings"]]
    r = mesfit.fit(e, m)
    same_doubles(json.loads(r.to_json())["measurements"], theirs["measurements"])


def test_read_tables_of_a_missing_table_creates_nothing(tmp_path):
    with pytest.raises(FileNotFoundError):
        mesfit.read_tables(tmp_path)
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(FileNotFoundError):
        mesfit.read_tables(tmp_path / "nothere")
