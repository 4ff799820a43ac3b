"""The shift model in numpy, written from the README's formulas: an
independent reference for the module's tests and the Python benchmark
(bench/bench_python.py imports it from here)."""

START = {"P1": 0.592, "P2": 0.698, "P3": 23.0, "P4": -0.887, "P5": 0.18}


def quantities(e, m, p=START):
    """t, u1, u3 and u4 of each measurement: what the tables and P5 give."""
    a = e[m["element"] - 1, 0]
    c = e[m["element"] - 1, 2]
    w = 299.729458 / c
    u1 = (a / 1000) / w
    u2 = (m["v1"] / 1000) / w
    u3 = (m["v3"] / 1000) / (2 * w)
    u4 = (m["v2"] / 1000) / w + u3
    t = (1 + m["multiplier"] * p["P5"]) * u2
    return t, u1, u3, u4


def shift(p1, e, m, p=START):
    """The model shift at P1 = p1, the other parameters at p."""
    t, u1, u3, u4 = quantities(e, m, p)
    f = p["P3"] * t * t
    return 2 * (f * (p1 * t + u3 - p["P2"] * u1) ** p["P4"] - f * u4 ** p["P4"])


def shift_derivative(p1, e, m, p=START):
    """d shift / d P1, analytically."""
    t, u1, u3, _ = quantities(e, m, p)
    base = p1 * t + u3 - p["P2"] * u1
    return 2 * p["P3"] * t * t * p["P4"] * base ** (p["P4"] - 1) * t
