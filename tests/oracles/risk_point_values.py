#!/usr/bin/python3
"""Reference values of the POINT statement of examples/rskt_demo.zok: the
shipped P/L grid (examples/data/risk/grid.csv, one row per node x1, x2, value)
interpolated bilinearly at the shipped shifts (examples/data/risk/gridpts.csv)
with scipy.interpolate.RegularGridInterpolator(method="linear"); a shift
outside the grid has no value (written ".").

Writes tests/data/risk_point_values.csv: rows (x1, x2, value), the value with
17 significant digits.  Run: /usr/bin/python3 tests/oracles/risk_point_values.py
"""
import csv
import os

import numpy as np
from scipy.interpolate import RegularGridInterpolator

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RISK = os.path.join(TOP, "examples", "data", "risk")
OUT = os.path.join(TOP, "tests", "data", "risk_point_values.csv")


def rows(name):
    with open(os.path.join(RISK, name + ".csv"), newline="") as f:
        return [[float(v) for v in row] for row in list(csv.reader(f))[1:]]


grid = rows("grid")
x1 = sorted({r[0] for r in grid})
x2 = sorted({r[1] for r in grid})
values = np.full((len(x1), len(x2)), np.nan)
for a, b, v in grid:
    values[x1.index(a), x2.index(b)] = v
assert not np.isnan(values).any(), "the grid is not complete"

interpolate = RegularGridInterpolator((x1, x2), values, method="linear", bounds_error=False, fill_value=np.nan)
with open(OUT, "w", newline="") as f:
    out = csv.writer(f, lineterminator="\n")
    out.writerow(["x1", "x2", "value"])
    for a, b in rows("gridpts"):
        v = interpolate([[a, b]])[0]
        out.writerow([repr(a), repr(b), "." if np.isnan(v) else "%.17g" % v])
