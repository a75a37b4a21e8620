#!/usr/bin/env python3
"""Writes tests/data/points_interpolation.csv: linear interpolation on an
uneven curve and bilinear interpolation on an uneven surface, at random
points inside the grid, at the grid nodes and at points clearly outside it.

The grid values are f(x, y) = sin(x) * exp(0.3 y) + x^2 / 7 (not bilinear,
so the interpolation differs from f between the nodes); the curve holds
f(x, 0).  The values come from scipy.interpolate: interp1d (kind "linear")
on the curve and RegularGridInterpolator (method "linear") on the surface,
both without extrapolation; a point outside the grid is written as ".".

Rows: "nodes1", "nodes2" (the ascending nodes), "curve" (one value per
dimension-1 node), "surface" (values in grid order, dimension 1 fastest),
then "at1,x,0,value" and "at2,x,y,value".

Run: /usr/bin/python3 tests/oracles/points_interpolation.py > tests/data/points_interpolation.csv
"""
import numpy as np
from scipy.interpolate import RegularGridInterpolator, interp1d

x = np.array([-1.5, -0.2, 0.3, 1.0, 2.7, 4.0])
y = np.array([0.0, 0.5, 2.0, 3.25])


def f(a, b):
    return np.sin(a) * np.exp(0.3 * b) + a * a / 7.0


grid = f(x[:, None], y[None, :])  # grid[i, j] at (x[i], y[j])
curve = f(x, 0.0)
on_curve = interp1d(x, curve, kind="linear", bounds_error=False, fill_value=np.nan)
on_surface = RegularGridInterpolator((x, y), grid, method="linear", bounds_error=False, fill_value=np.nan)

rng = np.random.default_rng(20261214)
xs = list(rng.uniform(x[0], x[-1], 40)) + list(x) + [x[0] - 0.5, x[-1] + 0.01, x[-1] + 3]
ys = list(rng.uniform(y[0], y[-1], 40)) + list(y) + [y[0] - 0.01, y[-1] + 1, y[1]]


def text(v):
    return "." if np.isnan(v) else repr(float(v))


print("# made by tests/oracles/points_interpolation.py")
print("nodes1," + ",".join(repr(float(v)) for v in x))
print("nodes2," + ",".join(repr(float(v)) for v in y))
print("curve," + ",".join(repr(float(v)) for v in curve))
print("surface," + ",".join(repr(float(grid[i, j])) for j in range(len(y)) for i in range(len(x))))
for a in xs:
    print("at1,%r,0,%s" % (float(a), text(on_curve(a))))
for a, b in zip(xs, ys):
    print("at2,%r,%r,%s" % (float(a), float(b), text(on_surface([[a, b]])[0])))
for a in x:  # every node pair
    for b in y:
        print("at2,%r,%r,%s" % (float(a), float(b), text(on_surface([[a, b]])[0])))
