#!/usr/bin/env python3
"""Reference values for the gamma-family functions (statlib/gamma.cpp).

Writes tests/data/statlib_gamma.csv: one row per (function, x, y), the value
of the exact function at the double arguments, computed with mpmath at 50
significant digits and rounded once to the nearest double.  The points sit on
both sides of the switches of the algorithms (digamma's 20 and its reflection
below 1/2, trigamma's 25 and 6, log gamma's 15 and the [1, 1.5) / [1.5, 2]
split, log beta's 15), near the zeros of the functions (1 and 2 for log gamma,
1.4616... for digamma), at tiny and huge arguments and on regular grids.

    python3 tests/oracles/statlib_gamma.py > tests/data/statlib_gamma.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def row(fn, x, y, v):
    print(f"{fn},{float(x)!r},{float(y)!r},{float(v)!r}")


def main():
    print(f"# Source: tests/oracles/statlib_gamma.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for statlib/gamma.cpp.")
    print("function,x,y,value")

    grid = [0.05 * i for i in range(1, 300)]
    special = [1e-300, 1e-100, 1e-10, 1e-5, 0.001, 0.3, 0.999, 0.9999999, 1.0000001, 1.001,
               1.25, 1.4616321449683622, 1.46, 1.47, 1.4999999, 1.5000001, 1.9999, 2.0001,
               5.5, 9.99, 14.999999, 15.000001, 19.99, 20.01, 24.99, 25.01, 33.3, 100.5,
               1234.5678, 1e5, 1e10, 1e15, 1e100, 1e300]
    pos = sorted(set(grid + special))

    for x in pos:
        row("lgamma", x, 0, mp.loggamma(f(x)))
    # Below 1e-12 in magnitude the algorithms count the argument as a pole.
    for x in [v for v in pos if v > 1e-12] + [-0.5, -1.5, -2.5, -0.1, -0.9, -3.7, -10.3, -100.25, -1e5 + 0.5,
                    -2.0000001]:
        if x > 1e15:
            continue
        row("digamma", x, 0, mp.digamma(f(x)))
        row("trigamma", x, 0, mp.psi(1, f(x)))

    pairs = [(0.5, 0.5), (1, 1), (2, 3), (0.1, 100), (15, 0.5), (14.9, 0.5), (20, 30),
             (1e3, 1e-3), (1e5, 1e5), (1e10, 2.5), (1e-10, 1e-10), (300.5, 7.25), (3, 1e-8),
             (16, 16), (1e8, 1e-3), (0.7, 0.2), (7.5, 7.5), (50, 1), (1e15, 1e15),
             (1e300, 1.5), (123.456, 0.001), (2.5, 1e6), (40, 4e4)]
    for a, b in pairs:
        a, b = f(a), f(b)
        # ln Gamma of a huge argument needs its own digits before the difference.
        with mp.workdps(60 + int(mp.log10(max(a, b, 10)))):
            row("lbeta", a, b, mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b))

    for x in [1e-300, 1e-20, 1e-8, 1e-4, 0.01, 0.05, 0.0999, 0.1, 0.1001, 0.5, 1, 3, 1e8,
              -1e-6, -0.09]:
        x = f(x)
        with mp.workdps(700):  # x - atan(x) ~ x^3/3 cancels 2 log10(1/x) digits
            row("xmatan", x, 0, x - mp.atan(x))

    # ln Gamma_p(a) = p(p-1)/4 ln pi + sum_j ln Gamma(a + (1-j)/2); x holds p.
    for p, a in [(1, 0.75), (2, 0.75), (2, 3.5), (3, 1.2), (4, 7.3), (5, 2.01), (7, 30.5),
                 (10, 4.6), (12, 100.25)]:
        a = f(a)
        v = p * (p - 1) / mp.mpf(4) * mp.log(mp.pi)
        v += mp.fsum(mp.loggamma(a + mp.mpf(1 - j) / 2) for j in range(1, p + 1))
        row("lgammamv", p, a, v)

    # psi(a) - psi(b): the asymptotic difference (larger argument above 20,
    # within 1000) and the plain one.
    for a, b in [(25, 25.5), (30, 500), (21, 1000.5), (0.3, 2), (1e5, 1e5 + 3), (20.5, 0.25),
                 (1e8, 1e8 + 0.5), (-2.5, 30), (22, 21.999), (400.25, 3.5)]:
        a, b = f(a), f(b)
        row("digammadiff", a, b, mp.digamma(a) - mp.digamma(b))


if __name__ == "__main__":
    main()
