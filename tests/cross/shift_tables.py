"""The shift model's tables and quantities, as the README writes them, for
the references that fit the same data with scipy and gnuplot
(fit_references.py, profile_references.py): an independent reading of the
fixed columns, no code of the program's.

read_elements(folder) is ELEMENT.DAT's rows (k, a, b, c) up to the first
blank line or k = 0; read_rows(folder) is MESSHIFT.DAT's rows (k, n, v1,
v2, v3, shift, sigma), sigma None where its columns are blank. Lines end
in CR LF or LF. model_quantities(elements, rows, weighted) is, per
measurement, n, u1, u2, u3, u4, the observed shift and its uncertainty (1
unless weighted): t = (1 + n P5) u2, and the model shift is
2 P3 t^2 ((P1 t + u3 - P2 u1)^P4 - u4^P4).
"""
import os

import numpy as np


def _lines(folder, name):
    with open(os.path.join(folder, name), newline="") as f:
        for line in f.read().replace("\r\n", "\n").split("\n"):
            if not line.strip() or int(line[0:2]) == 0:
                return
            yield line


def read_elements(folder):
    return [(int(l[0:2]), float(l[2:12]), float(l[12:22]), float(l[22:32])) for l in _lines(folder, "ELEMENT.DAT")]


def read_rows(folder):
    out = []
    for l in _lines(folder, "MESSHIFT.DAT"):
        sigma = float(l[52:62]) if len(l) > 52 and l[52:62].strip() else None
        out.append((int(l[0:2]), int(l[2:4]), float(l[4:19]), float(l[19:31]), float(l[31:42]), float(l[42:52]),
                    sigma))
    return out


def model_quantities(elements, rows, weighted):
    el = {k: (a, c) for k, a, _, c in elements}
    out = []
    for k, n, v1, v2, v3, shift, sigma in rows:
        a, c = el[k][0] / 1000.0, el[k][1]
        w = 299.729458 / c
        u1, u2, u3 = a / w, v1 / 1000.0 / w, v3 / 1000.0 / (w * 2.0)
        u4 = v2 / 1000.0 / w + u3
        out.append((n, u1, u2, u3, u4, shift, sigma if weighted else 1.0))
    return np.array(out, dtype=float)
