#!/usr/bin/env python3
"""Reference values for the array kernels of numeric/vmath.cpp.

Writes tests/data/vmath_reference.csv: one row per (function, x, p), the value
of the exact function at the double arguments, computed with mpmath at 60
significant digits and rounded once to the nearest double.  The points cover
what the copula fits and draws give the kernels (exponents down to -745 and
up to 709, arguments of expm1 and log1p near 0 where they differ most from
exp and log, logarithms of uniforms from 1e-300 to 1 - 2^-53, powers of
(1, 1e300] by the negative exponents of the Clayton draws) plus seeded
random grids.

    python3 tests/oracles/vmath_reference.py > tests/data/vmath_reference.csv
"""

import random

import mpmath as mp

mp.mp.dps = 60

rng = random.Random(20261214)


def rows():
    out = []
    xs = [-745.0, -708.5, -300.0, -40.0, -1.0, -0.5, -1e-5, -1e-300, 0.0, 1e-300, 1e-10,
          0.5, 1.0, 2.0, 100.0, 700.0, 709.78]
    xs += [rng.uniform(-745.0, 709.0) for _ in range(60)]
    xs += [rng.uniform(-2.0, 2.0) for _ in range(60)]
    for x in xs:
        out.append(("exp", x, 0.0, mp.exp(mp.mpf(x))))
    ys = [-40.0, -1.0, -0.5, -1e-3, -1e-8, -1e-300, 0.0, 5e-324, 1e-300, 1e-8, 1e-3, 0.5,
          0.6931471805599453, 1.0, 10.0, 700.0]
    ys += [rng.uniform(-1.0, 1.0) * 10.0 ** rng.uniform(-12, 0) for _ in range(80)]
    ys += [rng.uniform(-40.0, 40.0) for _ in range(40)]
    for x in ys:
        out.append(("expm1", x, 0.0, mp.expm1(mp.mpf(x))))
    us = [5e-324, 1e-300, 1e-30, 1e-5, 0.25, 0.5, 0.75, 1.0 - 2.0 ** -53, 1.0, 1.0 + 2.0 ** -52,
          2.0, 1e10, 1e300, 1.7976931348623157e308]
    us += [rng.random() for _ in range(80)]
    us += [10.0 ** rng.uniform(-300, 300) for _ in range(40)]
    for x in us:
        out.append(("log", x, 0.0, mp.log(mp.mpf(x))))
    zs = [-0.5, -1e-8, -1e-300, 0.0, 1e-300, 1e-16, 1e-8, 1e-3, 0.5, 1.0, 10.0, 1e300]
    zs += [10.0 ** rng.uniform(-16, 0) for _ in range(60)]
    zs += [10.0 ** rng.uniform(0, 20) for _ in range(30)]
    zs += [-rng.uniform(0.0, 0.999) for _ in range(20)]
    for x in zs:
        out.append(("log1p", x, 0.0, mp.log1p(mp.mpf(x))))
    for p in (-0.5, -1.0 / 3.0, -10.0, -0.01, 2.0):
        ws = [1.0, 1.0 + 2.0 ** -52, 1.5, 2.0, 1e10]
        ws += [1.0 + rng.expovariate(1.0) / rng.gammavariate(0.5, 1.0) for _ in range(20)]
        ws += [10.0 ** rng.uniform(0, 30) for _ in range(10)]
        for x in ws:
            out.append(("pow", x, p, mp.power(mp.mpf(x), mp.mpf(p))))
    return out


def main():
    print("# Source: tests/oracles/vmath_reference.py (mpmath %s, 60 digits), each value "
          "rounded once to the nearest double." % mp.__version__)
    print("# Reference values for numeric/vmath.cpp.")
    print("fn,x,p,value")
    for fn, x, p, v in rows():
        print("%s,%r,%r,%r" % (fn, float(x), float(p), float(v)))


if __name__ == "__main__":
    main()
