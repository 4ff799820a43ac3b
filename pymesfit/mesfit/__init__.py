"""The shift model's fit of mesfit, for notebooks and scripts.

The program's own fit, called on arrays: the same model, damped least
squares, iteration and statistics, so a fit here gives the same doubles as
``mesfit --json`` on the same tables and options.

    >>> import mesfit
    >>> elements, measurements = mesfit.read_tables("examples/sample")
    >>> r = mesfit.fit(elements, measurements, fit=(1, 2))
    >>> r.parameters["P1"].value, r.parameters["P1"].standard_error

``fit`` raises ``FitError`` when the fit fails (a power's base out of its
domain, an element whose third value is 0, an overflow, a rank-deficient
system), ``ValueError`` or ``TypeError`` for input it cannot take; nothing
ends the interpreter. The fit releases the GIL, so threads fit at once.
"""

from __future__ import annotations

import json
import math
import os
import warnings
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "fit",
    "read_tables",
    "Result",
    "Parameter",
    "FitError",
    "TableWarning",
    "PARAMETER_NAMES",
    "START_VALUES",
]

PARAMETER_NAMES: Tuple[str, ...] = tuple("P%d" % i for i in range(1, _core.parameters + 1))
#: The model's own start values, by name.
START_VALUES: Dict[str, float] = dict(zip(PARAMETER_NAMES, _core.start_values))

ELEMENT_COLUMNS = ("a", "b", "c")
MEASUREMENT_COLUMNS = ("element", "multiplier", "v1", "v2", "v3", "observed")
# The program's iteration limit.
MAX_ITERATIONS = 1000

_INT32 = (-(2**31), 2**31 - 1)


class FitError(RuntimeError):
    """The fit failed: ``status`` ("fault"), ``code`` (the program's error
    code, "EX-02", or None), ``reason``, ``measurement`` (1-based, 0 for the
    solver's) and ``message``; ``result`` holds the parameters where it
    failed."""

    def __init__(self, result: "Result"):
        super().__init__(result.message)
        self.result = result
        self.status = result.status
        self.code = result.code
        self.reason = result.reason
        self.measurement = result.measurement
        self.message = result.message


class TableWarning(UserWarning):
    """A line of an input table that the program leaves out, with its file
    and line (``file``, ``line``; line 0 is about the whole file)."""

    def __init__(self, file: str, line: int, text: str):
        super().__init__("%s:%d: %s" % (file, line, text) if line else "%s: %s" % (file, text))
        self.file = file
        self.line = line
        self.text = text


@dataclass(frozen=True)
class Parameter:
    """One parameter of the model, as the program's JSON has it."""

    name: str
    number: int
    start: float
    value: float
    fitted: bool
    standard_error: Optional[float]
    standard_error_absolute: Optional[float]
    confidence_95: Optional[Tuple[float, float]]
    bounds: Optional[Tuple[Optional[float], Optional[float]]] = None
    at_bound: Optional[str] = None
    profile: Optional[Dict[str, Any]] = None

    def to_dict(self) -> Dict[str, Any]:
        d = dict(self.__dict__)
        d["confidence_95"] = list(self.confidence_95) if self.confidence_95 is not None else None
        d["bounds"] = list(self.bounds) if self.bounds is not None else None
        return d


def _profile(raw: Optional[Dict[str, Any]]) -> Optional[Dict[str, Any]]:
    """A profile as the program's JSON has it."""
    if raw is None:
        return None

    def end(e: Tuple[float, str]) -> Optional[float]:
        return _real(e[0]) if e[1] in ("found", "bound") else None

    return {
        "interval_68": [end(raw["low_68"]), end(raw["high_68"])],
        "interval_95": [end(raw["low_95"]), end(raw["high_95"])],
        "ends": {k: raw[k][1] for k in ("low_68", "high_68", "low_95", "high_95")},
        "minimum": _real(raw["minimum"]),
        "threshold_68": _real(raw["threshold_68"]),
        "threshold_95": _real(raw["threshold_95"]),
        "points": [[_real(v), _real(s)] for v, s in raw["points"]],
    }


def _real(v: float) -> Optional[float]:
    v = float(v)
    return v if math.isfinite(v) else None


class Result:
    """What a fit gives: ``parameters`` (by name), ``fit`` and
    ``measurements`` as the program's ``--json`` holds them under those keys,
    ``covariance``, ``correlation`` and ``jacobian`` as numpy arrays (in the
    order of ``fit["fitted_parameters"]``), ``status`` ("converged",
    "iteration-limit", "undetermined", "not-fitted" or "fault") and
    ``message``."""

    def __init__(self, raw: Dict[str, Any], table: "_Table", weighted: bool,
                 bounds: Optional[Tuple[List[float], List[float]]] = None, profiled: bool = False):
        self._raw = raw
        self._profiled = profiled
        self._table = table
        self._weighted = weighted
        self.status: str = raw["status"]
        self.status_code: int = raw["status_code"]
        self.reason: str = raw["reason"]
        self.code: Optional[str] = raw["code"]
        self.message: str = raw["message"]
        self.measurement: int = raw["measurement"]
        self.iterations: Optional[int] = raw["iterations"] if raw["fit_ended"] else None
        self.covariance: np.ndarray = raw["covariance"]
        self.correlation: np.ndarray = raw["correlation"]
        self.jacobian: np.ndarray = raw["jacobian"]
        self._computed = self.status != "fault"
        self.parameters: Dict[str, Parameter] = {}
        for p in raw["parameters"]:
            known = p["fitted"] and self._computed
            low, high = _real(p["low_95"]), _real(p["high_95"])
            self.parameters[p["name"]] = Parameter(
                name=p["name"],
                number=p["number"],
                start=p["start"],
                value=p["value"],
                fitted=p["fitted"],
                standard_error=_real(p["standard_error"]) if known else None,
                standard_error_absolute=_real(p["standard_error_absolute"]) if known and weighted else None,
                confidence_95=(low, high) if known and low is not None and high is not None else None,
                bounds=(_real(bounds[0][p["number"] - 1]), _real(bounds[1][p["number"] - 1]))
                if p["fitted"] and bounds is not None else None,
                at_bound=({-1: "low", 1: "high"}.get(p["at_bound"]) if known else None),
                profile=_profile(p["profile"]) if p["fitted"] else None,
            )
        self._fit: Optional[Dict[str, Any]] = None
        self._measurements: Optional[List[Dict[str, Any]]] = None

    @property
    def converged(self) -> bool:
        return self.status == "converged"

    @property
    def fit(self) -> Dict[str, Any]:
        """The fit's figures, as the program's JSON has them under "fit"."""
        if self._fit is None:
            self._fit = self._fit_object()
        return self._fit

    @property
    def measurements(self) -> List[Dict[str, Any]]:
        """Each measurement with its model value and residuals, as the
        program's JSON has them under "measurements"."""
        if self._measurements is None:
            self._measurements = self._measurement_list()
        return self._measurements

    @staticmethod
    def _square(m: np.ndarray) -> List[List[Optional[float]]]:
        return [[_real(v) for v in row] for row in m.tolist()]

    def _fit_object(self) -> Dict[str, Any]:
        raw, computed = self._raw, self._computed
        ended = raw["fit_ended"]
        weighted = raw["weighted"]
        return {
            "iterations": raw["iterations"] if ended else None,
            "stop": {"converged": "damping", "iteration-limit": "iteration-limit",
                     "undetermined": "undetermined"}.get(raw["status"]) if ended else None,
            "converged": (raw["status"] == "converged") if ended else None,
            "undetermined": "P%d" % raw["undetermined"] if raw["undetermined"] else None,
            "refused_steps": raw["refused_steps"] if ended else None,
            "weighted": weighted,
            "measurements": raw["measurements"],
            "degrees_of_freedom": raw["degrees_of_freedom"],
            "sum_of_squares": _real(raw["sum_of_squares"]) if computed else None,
            "rms": _real(raw["rms"]) if computed else None,
            "residual_standard_deviation": _real(raw["residual_standard_deviation"]) if computed else None,
            "chi_square": _real(raw["chi_square"]) if computed and weighted else None,
            "reduced_chi_square": _real(raw["reduced_chi_square"]) if computed and weighted else None,
            "t_quantile_95": _real(raw["t_quantile_95"]) if computed else None,
            "errors": ("absolute" if raw["absolute_sigma"] else "scaled") if computed else None,
            "interval_quantile_95": _real(raw["interval_quantile_95"]) if computed else None,
            "chi_square_probability": _real(raw["chi_square_probability"]) if computed and weighted else None,
            "minima_retaken": raw["minima_retaken"] if self._profiled else None,
            "fitted_parameters": ["P%d" % k for k in raw["fitted"]],
            "covariance": self._square(raw["covariance"]) if computed else None,
            "correlation": self._square(raw["correlation"]) if computed else None,
        }

    def _measurement_list(self) -> List[Dict[str, Any]]:
        raw, t, computed = self._raw, self._table, self._computed
        ints, reals, lines = t.ints.tolist(), t.reals.tolist(), t.lines.tolist()
        model = raw["model"].tolist() if computed else None
        residual = raw["residual"].tolist() if computed else None
        z = raw["standardized_residual"].tolist() if computed else None
        outlier = raw["outlier"].tolist() if computed else None
        out = []
        for j in range(len(ints)):
            r = reals[j]
            out.append({
                "line": lines[j],
                "element": ints[j][0],
                "multiplier": ints[j][1],
                "v1": _real(r[0]),
                "v2": _real(r[1]),
                "v3": _real(r[2]),
                "observed": _real(r[3]),
                "model": _real(model[j]) if computed else None,
                "residual": _real(residual[j]) if computed else None,
                "uncertainty": _real(r[4]) if self._weighted else None,
                "standardized_residual": _real(z[j]) if computed else None,
                "outlier": bool(outlier[j]) if computed else False,
            })
        return out

    def to_dict(self) -> Dict[str, Any]:
        """``parameters``, ``fit`` and ``measurements`` as the program's
        ``--json`` holds them (a real without a value is None)."""
        return {
            "parameters": [p.to_dict() for p in self.parameters.values()],
            "fit": self.fit,
            "measurements": self.measurements,
        }

    def to_json(self, **kwargs: Any) -> str:
        """``to_dict()`` as JSON text; every real is written so that it reads
        back as the same double."""
        return json.dumps(self.to_dict(), allow_nan=False, **kwargs)

    def __repr__(self) -> str:
        fitted = ", ".join("%s=%r" % (n, p.value) for n, p in self.parameters.items() if p.fitted)
        return "<mesfit.Result %s: %s>" % (self.status, fitted or "nothing fitted")


# ------------------------------------------------------------------ input


def _columns(data: Any, names: Sequence[str], optional: Sequence[str], what: str) -> Dict[str, np.ndarray]:
    """The named columns of a 2-D array, a mapping or a structured array."""
    if isinstance(data, Mapping):
        missing = [n for n in names if n not in data]
        if missing:
            raise ValueError("%s: no column %s" % (what, ", ".join(repr(n) for n in missing)))
        unknown = [k for k in data if k not in names and k not in optional and k != "line"]
        if unknown:
            raise ValueError("%s: unknown column %s" % (what, ", ".join(repr(k) for k in unknown)))
        cols = {n: np.asarray(data[n]) for n in list(names) + [o for o in list(optional) + ["line"] if o in data]}
    else:
        a = np.asarray(data)
        if a.dtype.names is not None:
            missing = [n for n in names if n not in a.dtype.names]
            if missing:
                raise ValueError("%s: no field %s" % (what, ", ".join(repr(n) for n in missing)))
            cols = {n: a[n] for n in a.dtype.names if n in names or n in optional or n == "line"}
        else:
            if a.dtype.kind not in "biuf":
                raise TypeError("%s: expected numbers, got an array of %s" % (what, a.dtype))
            if a.ndim != 2 or a.shape[1] not in (len(names), len(names) + len(optional)):
                shapes = " or ".join("N x %d" % k for k in sorted({len(names), len(names) + len(optional)}))
                raise ValueError("%s: expected a %s array, got shape %s" % (what, shapes, a.shape))
            all_names = list(names) + list(optional)
            cols = {all_names[i]: a[:, i] for i in range(a.shape[1])}
    lengths = set()
    for n, c in cols.items():
        if c.ndim != 1:
            raise ValueError("%s: column %r is not one-dimensional (shape %s)" % (what, n, c.shape))
        if c.dtype.kind not in "biuf":
            raise TypeError("%s: column %r holds %s, not numbers" % (what, n, c.dtype))
        lengths.add(len(c))
    if len(lengths) > 1:
        raise ValueError("%s: the columns differ in length: %s" % (what, {n: len(c) for n, c in cols.items()}))
    return cols


def _finite(col: np.ndarray, name: str, what: str) -> np.ndarray:
    v = np.asarray(col, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(v))
    if bad.size:
        raise ValueError("%s: column %r holds %s at row %d" % (what, name, "NaN" if np.isnan(v[bad[0]]) else "an infinity", bad[0] + 1))
    return v


def _integers(col: np.ndarray, name: str, what: str) -> np.ndarray:
    col = np.asarray(col)
    if col.dtype == np.int32:
        return col
    v = _finite(col, name, what)
    frac = np.flatnonzero(v != np.trunc(v))
    if frac.size:
        raise ValueError("%s: column %r holds %r at row %d, not an integer" % (what, name, v[frac[0]], frac[0] + 1))
    out = np.flatnonzero((v < _INT32[0]) | (v > _INT32[1]))
    if out.size:
        raise ValueError("%s: column %r holds %r at row %d, beyond 32 bits" % (what, name, v[out[0]], out[0] + 1))
    return v.astype(np.int32)


def _elements(elements: Any) -> np.ndarray:
    # The k x 3 array of reals that read_tables gives takes one test.
    if (isinstance(elements, np.ndarray) and elements.dtype == np.float64 and elements.ndim == 2
            and elements.shape[1] == 3 and len(elements) and elements.flags.c_contiguous
            and np.isfinite(elements).all()):
        return elements
    cols = _columns(elements, ELEMENT_COLUMNS, (), "elements")
    if len(cols["a"]) == 0:
        raise ValueError("elements: the table is empty")
    return np.ascontiguousarray(np.column_stack([_finite(cols[n], n, "elements") for n in ELEMENT_COLUMNS]))


_MEASUREMENT_DTYPE = np.dtype([
    ("element", np.int32), ("multiplier", np.int32), ("v1", np.float64), ("v2", np.float64),
    ("v3", np.float64), ("observed", np.float64), ("uncertainty", np.float64),
])
_REALS = ("v1", "v2", "v3", "observed")


class _Table:
    """The measurements as the extension takes them: element and multiplier
    (N x 2 int32), v1, v2, v3, observed and uncertainty (N x 5 float64;
    the uncertainty 0 where none is given), and each one's line."""

    def __init__(self, ints: np.ndarray, reals: np.ndarray, lines: np.ndarray):
        self.ints, self.reals, self.lines = ints, reals, lines


def _first_bad(mask: np.ndarray) -> int:
    return int(np.flatnonzero(mask)[0])


def _measurements(measurements: Any, k: int, weights: bool) -> _Table:
    what = "measurements"
    cols = _columns(measurements, MEASUREMENT_COLUMNS, ("uncertainty",), what)
    n = len(cols["element"])
    if n == 0:
        raise ValueError("measurements: the table is empty")
    reals = np.empty((n, 5), dtype=np.float64)
    for i, name in enumerate(_REALS):
        reals[:, i] = cols[name]
    finite = np.isfinite(reals[:, :4])
    if not finite.all():
        row, col = divmod(_first_bad(~finite.ravel()), 4)
        raise ValueError("%s: column %r holds %s at row %d" % (
            what, _REALS[col], "NaN" if np.isnan(reals[row, col]) else "an infinity", row + 1))
    ints = np.empty((n, 2), dtype=np.int32)
    ints[:, 0] = _integers(cols["element"], "element", what)
    ints[:, 1] = _integers(cols["multiplier"], "multiplier", what)
    element = ints[:, 0]
    outside = (element < 1) | (element > k)
    if outside.any():
        row = _first_bad(outside)
        raise ValueError("measurements: row %d names element %d, which has no row in elements (1..%d)"
                         % (row + 1, element[row], k))
    if weights:
        if "uncertainty" not in cols:
            raise ValueError("measurements: weights=True needs the column 'uncertainty'")
        u = np.asarray(cols["uncertainty"], dtype=np.float64)
        bad = ~(np.isfinite(u) & (u > 0))
        if bad.any():
            row = _first_bad(bad)
            raise ValueError("measurements: column 'uncertainty' holds %r at row %d: each must be finite and above 0"
                             % (u[row], row + 1))
        reals[:, 4] = u
    else:
        reals[:, 4] = 0.0
    lines = _integers(cols["line"], "line", what) if "line" in cols else np.arange(1, n + 1, dtype=np.int32)
    return _Table(ints, reals, lines)


def _parameter_number(p: Any) -> int:
    if isinstance(p, str):
        if p not in PARAMETER_NAMES:
            raise ValueError("unknown parameter %r (the model has %s)" % (p, ", ".join(PARAMETER_NAMES)))
        return int(p[1:])
    if isinstance(p, (bool, np.bool_)) or not isinstance(p, (int, np.integer)):
        raise TypeError("a parameter is a number 1..%d or a name P1..P%d, not %r" % (len(PARAMETER_NAMES), len(PARAMETER_NAMES), p))
    if not 1 <= int(p) <= len(PARAMETER_NAMES):
        raise ValueError("unknown parameter %r (the model has P1..P%d)" % (p, len(PARAMETER_NAMES)))
    return int(p)


def _fitted(fit: Union[None, int, str, Iterable[Any]]) -> List[int]:
    if fit is None:
        return []
    if isinstance(fit, (int, np.integer, str)):
        fit = (fit,)
    try:
        fit = list(fit)
    except TypeError:
        raise TypeError("fit is a parameter or a sequence of them (numbers 1..%d or names P1..P%d), not %r"
                        % (len(PARAMETER_NAMES), len(PARAMETER_NAMES), fit)) from None
    numbers = [_parameter_number(p) for p in fit]
    if len(set(numbers)) != len(numbers):
        raise ValueError("fit names a parameter twice: %r" % (list(fit),))
    return sorted(numbers)


def _values(values: Optional[Mapping[Any, Any]]) -> List[float]:
    v = list(_core.start_values)
    if values is None:
        return v
    if not isinstance(values, Mapping):
        raise TypeError("values is a mapping of parameter names to values, such as {'P2': 0.70}")
    for name, x in values.items():
        i = _parameter_number(name)
        if isinstance(x, (bool, np.bool_)) or not isinstance(x, (int, float, np.integer, np.floating)):
            raise TypeError("the value of %s is %r, not a number" % (PARAMETER_NAMES[i - 1], x))
        if not math.isfinite(float(x)):
            raise ValueError("the value of %s is %r: it must be finite" % (PARAMETER_NAMES[i - 1], x))
        v[i - 1] = float(x)
    return v


def _bounds(bounds: Optional[Mapping[Any, Any]]) -> Tuple[List[float], List[float]]:
    lows, highs = [-math.inf] * len(PARAMETER_NAMES), [math.inf] * len(PARAMETER_NAMES)
    if bounds is None:
        return lows, highs
    if not isinstance(bounds, Mapping):
        raise TypeError("bounds is a mapping of parameter names to (low, high), such as {'P4': (None, 0.0)}")
    for name, pair in bounds.items():
        i = _parameter_number(name)
        what = PARAMETER_NAMES[i - 1]
        if not isinstance(pair, (tuple, list)) or len(pair) != 2:
            raise TypeError("the bounds of %s are %r, not a pair (low, high)" % (what, pair))
        for side, x in enumerate(pair):
            if x is None:
                continue
            if isinstance(x, (bool, np.bool_)) or not isinstance(x, (int, float, np.integer, np.floating)):
                raise TypeError("a bound of %s is %r, not a number or None" % (what, x))
            if not math.isfinite(float(x)):
                raise ValueError("a bound of %s is %r: it must be finite, or None for an open side" % (what, x))
            (lows if side == 0 else highs)[i - 1] = float(x)
        if not lows[i - 1] < highs[i - 1]:
            raise ValueError("the bounds of %s are %r: the low side must lie below the high side" % (what, pair))
    return lows, highs


def fit(elements: Any, measurements: Any, *, fit: Union[None, int, str, Iterable[Any]] = (1,),
        values: Optional[Mapping[Any, float]] = None, weights: bool = False,
        max_iterations: int = MAX_ITERATIONS,
        bounds: Optional[Mapping[Any, Tuple[Optional[float], Optional[float]]]] = None,
        profile: bool = False, absolute_sigma: bool = False) -> Result:
    """Fits the shift model to the measurements, as the program does.

    elements: a k x 3 array (columns a, b, c; element numbers 1..k), or a
        mapping or structured array with the names a, b, c.
    measurements: an N x 6 array (element, multiplier, v1, v2, v3,
        observed; a 7th column is the uncertainty), or a mapping or
        structured array with those names and optionally ``uncertainty``
        (and ``line``, which ``read_tables`` gives).
    fit: the fitted parameters, numbers or names ((1, 2), ("P1", "P4"));
        () or None fits none and gives the figures at the values.
    values: start values of the fitted parameters and values of the others,
        by name ({"P2": 0.70}); the rest keep the model's start values.
    weights: each residual counts divided by its uncertainty (the program's
        --weights).
    max_iterations: the iteration's limit (the program's is 1000).
    bounds: the ranges of fitted parameters by name, (low, high) with None
        for an open side ({"P4": (None, 0.0)}: the program's --bound P4=:0);
        a start outside its range, or a range of a parameter that is not
        fitted, is a ValueError.
    profile: each fitted parameter's profile-likelihood intervals (the
        program's --profile), in ``parameters[name].profile`` as the
        program's JSON has it.
    absolute_sigma: with weights, the uncertainties taken as exact for the
        standard errors, intervals and profiles (the program's
        --absolute-sigma).

    Returns a Result; raises FitError when the fit fails, ValueError or
    TypeError for input it cannot take.
    """
    if not isinstance(weights, (bool, np.bool_)):
        raise TypeError("weights is True or False, not %r" % (weights,))
    if isinstance(max_iterations, (bool, np.bool_)) or not isinstance(max_iterations, (int, np.integer)):
        raise TypeError("max_iterations is an integer, not %r" % (max_iterations,))
    if not 1 <= int(max_iterations) <= _INT32[1]:
        raise ValueError("max_iterations must be 1 to %d, not %r" % (_INT32[1], max_iterations))
    e = _elements(elements)
    table = _measurements(measurements, len(e), bool(weights))
    fitted = _fitted(fit)
    v = _values(values)
    lows, highs = _bounds(bounds)
    for name, flag in (("profile", profile), ("absolute_sigma", absolute_sigma)):
        if not isinstance(flag, (bool, np.bool_)):
            raise TypeError("%s is True or False, not %r" % (name, flag))
    raw = _core.fit(e, table.ints, table.reals, fitted, v, bool(weights), int(max_iterations), lows, highs,
                    bool(profile), bool(absolute_sigma))
    if raw["status"] == "invalid-input":
        raise ValueError(raw["message"])
    result = Result(raw, table, bool(weights), (lows, highs), bool(profile))
    if result.status == "fault":
        raise FitError(result)
    return result


def read_tables(folder: Union[str, "os.PathLike[str]"] = ".") -> Tuple[np.ndarray, np.ndarray]:
    """Reads ELEMENT.DAT and MESSHIFT.DAT of ``folder`` by the program's
    rules: the same records kept, the lines the program leaves out told as
    TableWarning (file and line). Returns the element table (a k x 3 array:
    a, b, c) and the measurements (a structured array: element,
    multiplier, v1, v2, v3, observed, uncertainty (NaN where columns 53-62
    hold none) and line). Nothing is created or written. Raises
    FileNotFoundError for a missing table, ValueError for a table the
    program refuses (with its message)."""
    folder = os.fspath(folder)
    if not os.path.isdir(folder):
        raise FileNotFoundError("no folder %r" % folder)
    elements, ints, reals, notes, error, missing = _core.read_tables(folder)
    for file, line, text in notes:
        warnings.warn(TableWarning(file, line, text), stacklevel=2)
    if missing:
        raise FileNotFoundError("%s: no such file" % os.path.join(folder, missing))
    if error:
        raise ValueError(error)
    dtype = np.dtype(_MEASUREMENT_DTYPE.descr + [("line", np.int32)])
    m = np.zeros(len(ints), dtype=dtype)
    m["element"], m["multiplier"], m["line"] = ints[:, 0], ints[:, 1], ints[:, 2]
    for i, name in enumerate(("v1", "v2", "v3", "observed", "uncertainty")):
        m[name] = reals[:, i]
    return elements, m
