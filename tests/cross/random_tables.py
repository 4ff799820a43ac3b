#!/usr/bin/env python3
"""Writes input folders of random tables for run_fixtures.sh --reference.

usage: random_tables.py [--seed N] [--count N] OUTDIR

Each folder OUTDIR/random-NNN holds an ELEMENT.DAT, a MESSHIFT.DAT and a
stdin.txt. Half the tables look like real ones (values in the sample's
ranges); the others also hold zeros, extreme or negative values,
misnumbered records or characters that no field accepts, so that between them the runs meet the
normal end, the table messages and the error reports of the arithmetic
(divisions by zero, overflows, the power's refusals) and of the pauses. The
same seed gives the same folders.
"""
import argparse
import os
import random


extremes = ["1E150", "1E200", "1E300", "9E307", "1E-300", "1E-320", "0.000", "150.000", "299.729"]


def real_field(rng, width, decimals, typical, wild):
    """One real field: a typical value, or in a wild table sometimes an
    extreme one."""
    pick = rng.random() if wild else 0.0
    if pick < 0.72:
        text = "%*.*f" % (width, decimals, rng.uniform(*typical))
    elif pick < 0.78:
        text = "%*.*f" % (width, decimals, 0.0)
    elif pick < 0.91:
        text = "%*s" % (width, rng.choice(["1E200", "-1E200", "1E300", "9E307", "1E-300", "-0.000", "1E-320"]))
    elif pick < 0.96:
        text = "%*.*f" % (width, decimals, -rng.uniform(*typical))
    else:
        noise = "0123456789 +-.EeDdx\t"
        text = "".join(rng.choice(noise) for _ in range(width))
    return text[:width].rjust(width)


def number_field(rng, width, expected, wrong, wild):
    """An integer field: the expected number, or in a wild table sometimes
    another."""
    value = expected if not wild or rng.random() > 0.08 else rng.choice(wrong)
    return ("%*d" % (width, value))[:width]


def element_table(rng, wild):
    """The records and, for tame tables, the rows as the program reads them."""
    lines = []
    rows = rng.choice([1, 2, 3, 3, 3, 4, 9, 10, 11]) if wild else 3
    for k in range(1, rows + 1):
        a = real_field(rng, 10, 3, (50.0, 300.0), wild)
        c = real_field(rng, 10, 3, (250.0, 350.0), wild)
        if wild and rng.random() < 0.25:
            # A row of extremes: each quotient and product of the residual
            # evaluation may overflow or divide by zero in its own statement.
            a, c = ("%10s" % rng.choice(extremes) for _ in range(2))
        lines.append(number_field(rng, 2, k, [0, k + 1, k - 1, -1, 12], wild)
                     + a + real_field(rng, 10, 3, (0.0, 15.0), wild) + c)
    if rng.random() < 0.6:
        lines.append(" 0     0.000     0.000     0.000")
    rows = {}
    for line in lines:
        try:
            rows[int(line[0:2])] = (float(line[2:12]), float(line[12:22]), float(line[22:32]))
        except ValueError:
            pass
    return lines, rows


def model_shift(row, n, v1, v2, v3, p1):
    """The model's shift at parameter p1, for tame tables: a fit of it
    converges like a real one."""
    a, c = row[0] / 1000.0, row[2]
    w = 299.729458 / c
    u1, u2, u3 = a / w, (v1 / 1000.0) / w, (v3 / 1000.0) / (w * 2.0)
    u4 = (v2 / 1000.0) / w + u3
    t = (n * 0.18 + 1.0) * u2
    return 2.0 * 23.0 * t * t * ((p1 * t + u3 - 0.698 * u1) ** -0.887 - u4 ** -0.887)


def measurement_table(rng, wild, rows):
    lines = []
    p1 = rng.uniform(0.55, 0.65)
    count = rng.choice([0, 1, 2, 5, 20, 50, 50, 99, 100, 101] if wild else [1, 5, 20, 50, 99])
    for _ in range(count):
        element = rng.choice([1, 1, 2, 2, 3, 3])
        if not wild:
            n = rng.choice([0, 0, 1, 2])
            v1, v2, v3 = (round(rng.uniform(*r), 3) for r in ((500.0, 1500.0), (100.0, 500.0), (100.0, 300.0)))
            shift = model_shift(rows[element], n, v1, v2, v3, p1) + rng.gauss(0.0, 0.05)
            lines.append("%2d%2d%15.3f%12.3f%11.3f%10.3f" % (element, n, v1, v2, v3, shift))
            continue
        lines.append(number_field(rng, 2, element, [0, 4, 5, 9, 11, 32, 33, -1], wild)
                     + number_field(rng, 2, rng.choice([0, 0, 1, 2]), [-3, 9, 99], wild)
                     + real_field(rng, 15, 3, (500.0, 1500.0), wild)
                     + real_field(rng, 12, 3, (100.0, 500.0), wild)
                     + real_field(rng, 11, 3, (100.0, 300.0), wild)
                     + real_field(rng, 10, 3, (-200.0, 200.0), wild))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("outdir")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    inputs = ["\n\n"] * 6 + ["", "A\n", "\nQ\n", "\n", "5\n-\n"]
    for i in range(1, args.count + 1):
        folder = os.path.join(args.outdir, "random-%03d" % i)
        os.makedirs(folder, exist_ok=True)
        # Half the tables are tame, so that many runs reach the normal end.
        wild = i % 2 == 0
        elements, rows = element_table(rng, wild)
        for name, lines in (("ELEMENT.DAT", elements), ("MESSHIFT.DAT", measurement_table(rng, wild, rows))):
            with open(os.path.join(folder, name), "wb") as f:
                f.write("".join(line + "\r\n" for line in lines).encode("ascii"))
        with open(os.path.join(folder, "stdin.txt"), "wb") as f:
            f.write(rng.choice(inputs).encode("ascii"))


if __name__ == "__main__":
    main()
