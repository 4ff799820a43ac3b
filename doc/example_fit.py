#!/usr/bin/env python3
"""Fits P1 and P2 of the shift model to the bundled sample with the Python
module, prints what the fit gives, and plots the residuals where matplotlib
is installed.

    PYTHONPATH=build/pymesfit /usr/bin/python3 doc/example_fit.py examples/sample

(after `make test`; after `make install` or with the package python3-mesfit
the module is on Debian's Python path and PYTHONPATH is not needed).
"""
import sys

import mesfit

folder = sys.argv[1] if len(sys.argv) > 1 else "examples/sample"
elements, measurements = mesfit.read_tables(folder)
result = mesfit.fit(elements, measurements, fit=("P1", "P2"))

print(result.message)
print("iterations", result.iterations, "RMS", result.fit["rms"], "MHz")
for name, p in result.parameters.items():
    if p.fitted:
        low, high = p.confidence_95
        print("%s = %.10g +/- %.3g   95 %%: [%.10g, %.10g]" % (name, p.value, p.standard_error, low, high))
print("correlation of P1 and P2: %.4f" % result.correlation[0, 1])

try:
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit(0)
x = (measurements["v2"] + measurements["v3"] / 2) / 1000
residual = [m["residual"] for m in result.measurements]
plt.axhline(0, color="grey")
plt.scatter(x, residual, c=measurements["element"])
plt.xlabel("(second quantity + third quantity / 2) / 1000")
plt.ylabel("model - observed (MHz)")
plt.title("P1, P2 fitted: RMS %.4f MHz" % result.fit["rms"])
plt.savefig("residuals.png")
print("residuals.png written")
