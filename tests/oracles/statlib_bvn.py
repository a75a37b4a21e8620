#!/usr/bin/env python3
"""Reference values for the bivariate normal probability and Owen's T
function (statlib/bivariate_normal.cpp).

Writes tests/data/statlib_bvn.csv: rows (function, h, k, rho, value) with
  Phi2   P(X <= h, Y <= k) for standard normals with correlation rho,
  T      Owen's T(h, a) (the column k holds a, rho is unused),
computed with mpmath at 50 significant digits and rounded once to the
nearest double.  Phi2 is the integral of phi(x) Phi((k - rho x)/sqrt(1 - rho^2))
over (-inf, h], split where the inner probability steps (x = k/rho), so that
every term is positive and tiny probabilities keep their relative accuracy
(each integrand is divided by its largest sampled value first, since mp.quad
tests its error absolutely);
it is checked against Sheppard's form Phi(h)Phi(k) + (1/2pi) integral over
[0, asin rho] at 80 digits wherever the two can be compared.  T is its
defining integral (1/2pi) integral_0^a e^(-h^2 (1+x^2)/2)/(1+x^2) dx.  The
grid covers rho at and next to +-1 and 0, arguments at and next to 0, and
tails.  A second block covers the region boundaries of Owen's T
(h = 3.5; a = 0.3, 0.6, 0.7, 0.8 and 1, and their reciprocals through
Owen's identity; a = 1e-12), a near 0 and very large, far tails of T down to
1e-300 (h up to 37), and Phi2 far in the tails and with |rho| next to 1.

    python3 tests/oracles/statlib_bvn.py > tests/data/statlib_bvn.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def log_quad(logg, pts):
    """ln of the integral of exp(logg) over the pieces pts.  mp.quad's error
    test is absolute, so the integrand is first divided by its largest value
    at the split points and their midpoints."""
    finite = [p for p in pts if mp.isfinite(p)]
    samples = finite + [(a + b) / 2 for a, b in zip(finite, finite[1:])]
    m = max(logg(x) for x in samples)
    return m + mp.log(mp.quad(lambda x: mp.exp(logg(x) - m), pts))


def phi2(h, k, rho):
    h, k, rho = f(h), f(k), f(rho)
    if rho == 1:
        return mp.ncdf(min(h, k))
    if rho == -1:
        return max(mp.mpf(0), mp.ncdf(h) + mp.ncdf(k) - 1)
    s = mp.sqrt((1 - rho) * (1 + rho))
    logg = lambda x: -x * x / 2 - mp.log(2 * mp.pi) / 2 + mp.log(mp.ncdf((k - rho * x) / s))
    pts = {h}
    if rho != 0 and abs(k / rho) < 60:
        c = k / rho
        for d in [-8 * s, -s, 0, s, 8 * s]:
            if c + d < h:
                pts.add(c + d)
    pts = sorted(pts)
    lo = min(pts[0], mp.mpf(-12)) - 1
    value = mp.exp(log_quad(logg, [-mp.inf, lo] + [p for p in pts if p > lo]))
    # Sheppard's form as a check (to 1e-20, far beyond double precision)
    # where it does not cancel away.
    with mp.workdps(80):
        th = mp.asin(rho)
        e = lambda t: mp.exp(-(h * h + k * k - 2 * h * k * mp.sin(t)) / (2 * mp.cos(t) ** 2))
        check = mp.ncdf(h) * mp.ncdf(k) + mp.quad(e, [0, th / 2, th]) / (2 * mp.pi)
    if value > mp.mpf(10) ** -60:
        assert abs(check - value) <= mp.mpf(10) ** -20 * max(value, mp.mpf(10) ** -20), \
            (h, k, rho, value, check)
    return value


def owen_t(h, a):
    h, a = f(h), f(a)
    # The integrand falls on the scale 1/|h| from 0: split geometrically there.
    w = 1 / max(abs(h), mp.mpf(1))
    pts = [mp.mpf(0)] + [w * 2 ** j for j in range(-3, 12) if w * 2 ** j < a] + [a]
    value = mp.exp(log_quad(lambda x: -h * h * (1 + x * x) / 2 - mp.log1p(x * x), pts)) / (2 * mp.pi)
    if a == 1:  # T(h, 1) = Phi(h)(1 - Phi(h))/2
        exact = mp.ncdf(h) * mp.ncdf(-h) / 2
        assert abs(value / exact - 1) < mp.mpf(10) ** -30, (h, value, exact)
    return value


def row(fn, h, k, rho, v):
    print(f"{fn},{float(h)!r},{float(k)!r},{float(rho)!r},{float(v)!r}")


def main():
    print(f"# Source: tests/oracles/statlib_bvn.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for statlib/bivariate_normal.cpp.")
    print("function,h,k,rho,value")
    args = [-5.0, -2.0, -0.7, -1e-13, 0.0, 1e-6, 0.3, 1.5, 3.0, 8.0]
    rhos = [-1.0, -0.999999, -0.9, -0.5, -1e-10, 0.0, 0.3, 0.7, 0.95, 0.999999, 1 - 1e-12, 1.0]
    for i, h in enumerate(args):
        for k in args[i:]:
            for rho in rhos:
                row("Phi2", h, k, rho, phi2(h, k, rho))
    for h in [0.0, 1e-8, 0.5, 1.0, 2.0, 3.4, 3.6, 5.0, 10.0, 20.0]:
        for a in [1e-13, 1e-5, 0.05, 0.12, 0.14, 0.5, 0.9999, 1.0, 1.5, 10.0, 1e3]:
            row("T", h, a, 0, owen_t(h, a))
    # Region boundaries of the T methods, a beside 0 and 1 and beyond.
    edges = [0.3, 0.6, 0.7, 0.8]
    near = [e * (1 + d) for e in edges for d in (-1e-9, 1e-9)]
    near += [1 / e for e in near]
    near += [9.99e-13, 1.001e-12, 1 - 1e-11, 1 - 2e-13, 1 + 2e-13, 1 + 1e-11, 0.95]
    for h in [0.0, 0.7, 2.0, 3.4999999, 3.5000001, 5.0, 12.0]:
        for a in near:
            row("T", h, a, 0, owen_t(h, a))
    for h in [0.3, 3.0]:
        for a in [1e-10, 1e6, 1e11, 1e13, 1e300]:
            row("T", h, a, 0, owen_t(h, a))
    # Far tails: T down to about 1e-300.
    for h in [25.0, 30.0, 33.0, 36.0, 37.0]:
        for a in [1e-10, 0.01, 0.3, 0.75, 0.99, 1.0, 1.3, 4.0, 50.0, 1e6]:
            row("T", h, a, 0, owen_t(h, a))
    # Phi2 far in the tails and with |rho| next to 1.
    for h, k in [(-8.0, -8.0), (-12.0, -9.0), (-20.0, -20.0), (-25.0, -30.0), (-36.0, -36.0),
                 (-30.0, 2.0), (-3.0, 25.0), (-6.0, 6.5)]:
        for rho in [-0.6, 0.2, 0.6, 0.9, 0.999, 1 - 1e-9, -1 + 1e-9]:
            row("Phi2", h, k, rho, phi2(h, k, rho))


if __name__ == "__main__":
    main()
