#!/usr/bin/env python3
"""Reference values for the normal-family functions (numeric/normal.cpp).

Writes tests/data/normal_reference.csv: one row per (function, a, b), the
value of the exact function at the double arguments, computed with mpmath at
60 significant digits and rounded once to the nearest double.  The points sit
on both sides of every range boundary the algorithms switch at (Cody's erf
ranges 0.46875 and 4, the underflow cut-off sqrt(708.3964185), the Mills
ratio's continued fraction at 5 and its -10 limit, the quantile's q = 0.01 and
1e-16 switches, log1p's 0.03125) and in the tails, plus regular grids.

    python3 tests/oracles/normal_reference.py > tests/data/normal_reference.csv
"""

import math
import sys

import mpmath as mp

mp.mp.dps = 60

SQRT_HALF = 0.7071067811865476


def phi(x):
    return mp.ncdf(mp.mpf(x))


def log_phi(x):
    # ln(1 - Phi(-x)) keeps the digits of a probability close to 1.
    x = mp.mpf(x)
    return mp.log1p(-mp.ncdf(-x)) if x > 0 else mp.log(mp.ncdf(x))


def log_q(x):
    return log_phi(-x)


def mills(x):
    x = mp.mpf(x)
    return mp.ncdf(-x) / mp.npdf(x)


def probit(p):
    """Phi^-1(p) by Newton's method on ln Phi, to well past double precision."""
    p = mp.mpf(p)
    if p > mp.mpf(1) / 2:
        return -probit(1 - p)
    lp = mp.log(p)
    z = mp.sqrt(2) * mp.erfinv(2 * p - 1) if p > mp.mpf("1e-10") else -mp.sqrt(-2 * lp)
    for _ in range(200):
        f = mp.log(mp.ncdf(z)) - lp
        step = f * mp.ncdf(z) / mp.npdf(z)
        z -= step
        if abs(step) < mp.mpf("1e-50") * (1 + abs(z)):
            break
    else:
        raise RuntimeError("no convergence for p = %r" % p)
    return z


def prbigs(x, lam):
    x = mp.mpf(x)
    lam = mp.mpf(lam)
    r = mp.sqrt(lam / x)
    return mp.ncdf(r * (x - 1)) + mp.exp(2 * lam) * mp.ncdf(-r * (x + 1))


def around(v, k=2):
    """v and its k nearest doubles on each side."""
    out = [v]
    lo = hi = v
    for _ in range(k):
        lo = math.nextafter(lo, -math.inf)
        hi = math.nextafter(hi, math.inf)
        out += [lo, hi]
    return sorted(out)


def grid(a, b, n):
    return [a + (b - a) * i / n for i in range(n + 1)]


rows = []


def add(name, f, args):
    for a in args:
        if isinstance(a, tuple):
            v = f(*a)
            x, y = a
        else:
            v = f(a)
            x, y = a, 0.0
        rows.append((name, x, y, float(v)))


# erf and erfc: Cody's ranges switch at 0.46875 and 4; erfc is cut to 0 once
# x^2 exceeds 708.3964185.
cut_y = math.sqrt(708.3964185)
erf_points = sorted(set(
    [0.0, 1e-300, 1e-20, 1e-16, 1e-10, 1e-5, 0.01, 0.1, 0.25]
    + around(4.2e-16) + around(0.46875) + around(4.0) + around(cut_y)
    + [0.5, 0.75, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 3.999, 4.001, 4.5, 5.0, 6.0, 8.0, 10.0, 15.0,
       20.0, 25.0, 26.0, 26.5, 26.6, 26.7, 27.0, 30.0, 37.9]
    + grid(0.0, 27.0, 270)[1:]))
erf_points = erf_points + [-x for x in erf_points if x != 0.0]
add("erf", lambda x: mp.erf(mp.mpf(x)), erf_points)
add("erfc", lambda x: mp.erfc(mp.mpf(x)), erf_points)

# Phi: the same switches seen through x/sqrt(2) (and Phi(x) = 0 below about
# -37.6).
pn_points = sorted(set(
    around(0.46875 / SQRT_HALF) + around(-0.46875 / SQRT_HALF)
    + around(4.0 / SQRT_HALF) + around(-4.0 / SQRT_HALF)
    + [0.0, 1e-300, -1e-300, 1e-10, -1e-10, 8.0, 8.3, 9.0, 10.0, 20.0, 38.0,
       -37.0, -37.5, -37.6, -37.64, -37.7, -37.9, -38.0]
    + grid(-38.0, 10.0, 480)))
add("pnorm", phi, pn_points)

# zlognrm: the Mills ratio takes over at |x| = 5.
ln_points = sorted(set(
    around(5.0) + around(-5.0)
    + [-1000.0, -100.0, -40.0, -38.0, -30.0, -20.0, -10.0, -6.0, -4.999, -3.0, -1.0, -0.5, 0.0,
       0.5, 1.0, 3.0, 4.999, 6.0, 8.0, 9.0, 10.0, 20.0, 30.0, 38.0, 40.0, 100.0, 1000.0]
    + grid(-40.0, 40.0, 160)))
add("lnpnorm", log_phi, ln_points)
add("lnqnorm", log_q, ln_points)

# Mills ratio: the continued fraction from 5 on, Phi(-x) dropped below -10.
mills_points = sorted(set(
    around(5.0) + around(-10.0)
    + [-11.0, -9.999, -5.0, -2.0, 0.0, 2.0, 4.0, 4.999, 5.5, 6.0, 7.0, 10.0, 20.0, 30.0, 100.0,
       1e5, 1e10]))
add("mills", mills, mills_points)

# The quantile: q = min(p, 1-p) switches at 0.01, the Newton path below 1e-16.
probit_points = sorted(set(
    around(0.01) + around(0.99) + around(1e-16)
    + [1e-300, 1e-200, 1e-100, 1e-50, 1e-30, 1e-20, 1e-17, 5e-17, 2e-16, 1e-15, 1e-14, 1e-12,
       1e-10, 1e-8, 1e-6, 1e-4, 1e-3, 0.005, 0.0099, 0.0101, 0.02, 0.05, 0.1, 0.2, 0.25, 0.3,
       0.4, 0.45, 0.49, 0.499, 0.4999, 0.49999, 0.5, 0.50001, 0.5001, 0.501, 0.51, 0.55, 0.6,
       0.7, 0.75, 0.8, 0.9, 0.95, 0.98, 0.9899, 0.9901, 0.995, 0.999, 0.9999, 1 - 1e-6,
       1 - 1e-8, 1 - 1e-10, 1 - 1e-12, 1 - 1e-14, 1 - 1e-15]
    + grid(0.0, 1.0, 200)[1:-1]))
add("probit", probit, [p for p in probit_points if p != 0.5])

# log(1 + x): the series below |x| = 0.03125.
ln1p_points = sorted(set(
    around(0.03125) + around(-0.03125)
    + [1e-300, 1e-20, 1e-10, -1e-10, 1e-5, -1e-5, 0.001, -0.001, 0.01, -0.01, 0.02, -0.02,
       0.03, -0.03, 0.0312500001, -0.0312500001, 0.05, -0.05, 0.1, 0.5, -0.5, 1.0, 10.0, -0.99]))
add("ln1p", lambda x: mp.log1p(mp.mpf(x)), ln1p_points)

# Phi(a) - Phi(b): the series for |a - b| < 1e-4.
add("diffnormal", lambda a, b: mp.ncdf(mp.mpf(a)) - mp.ncdf(mp.mpf(b)),
    [(1.0, 2.0), (-1.0, 1.0), (2.0, 1.0), (3.0, 5.0), (-3.0, -2.0), (0.5, 0.50005),
     (3.0, 3.00001), (-2.0, -1.99995), (0.0, 1e-6), (1.0, 1.0 + 1e-9), (8.0, 8.00005),
     (6.0, 7.0), (-6.0, -7.0)])

# Inverse Gaussian distribution function: erfc for v <= 4, one exponential above.
add("prbigs", prbigs,
    [(0.5, 1.0), (1.0, 1.0), (2.0, 1.0), (1.0, 10.0), (3.0, 0.5), (0.1, 5.0), (1.0, 20.0),
     (0.8, 20.0), (1.5, 50.0), (0.2, 0.1), (5.0, 2.0)])

out = sys.stdout
out.write("# Reference values for numeric/normal.cpp.\n")
out.write("# Source: tests/oracles/normal_reference.py (mpmath %s, %d digits), "
          "each value rounded once to the nearest double.\n" % (mp.__version__, mp.mp.dps))
out.write("function,a,b,value\n")
for name, a, b, v in rows:
    out.write("%s,%r,%r,%r\n" % (name, a, b, v))
