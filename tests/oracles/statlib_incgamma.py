#!/usr/bin/env python3
"""Reference values for the incomplete gamma functions (statlib/incomplete_gamma.cpp).

Writes tests/data/statlib_incgamma.csv: rows (function, a, x, value) with
  P, Q      the regularized incomplete gamma functions P(a, x), Q(a, x),
  lnP, lnQ  their natural logarithms (for the log-scale object),
  quantile  the x with P(a, x) = p (the column x holds p),
computed with mpmath at 50 significant digits (more where the arguments are
huge) and rounded once to the nearest double.  Up to a = 1e5 mpmath's
gammainc is used; above, the tail that does not contain the mode is
integrated (mp.quad) over segments that widen geometrically away from x, and
the other tail is its complement.  The grid covers tiny and huge shapes, both
sides of the mean, the far tails that only the log scale can hold, the
Wilson-Hilferty region (a >= 1e9 within 0.7 sqrt(a) + 0.02 a of the mean),
the asymptotic region (x >= 100 a) and shapes near the mean where the series
and fractions need the quadrature fallback.

    python3 tests/oracles/statlib_incgamma.py > tests/data/statlib_incgamma.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def monotone_tail(logf, x, scale, down):
    """integral of exp(logf) from x away from the mode (down: towards 0)."""
    ref = logf(x)
    g = lambda t: mp.exp(logf(t) - ref)
    total = mp.mpf(0)
    prev = x
    k = 0
    while True:
        step = scale * mp.mpf(2) ** k
        nxt = prev - step if down else prev + step
        if down and nxt <= 0:
            total += mp.quad(g, [0, prev])
            break
        total += mp.quad(g, [nxt, prev] if down else [prev, nxt])
        if logf(nxt) - ref < -130:
            break
        prev = nxt
        k += 1
    return mp.log(total) + ref


def log_pq(a, x):
    """(ln P, ln Q) at the double arguments a, x."""
    a, x = f(a), f(x)
    if a <= 1e5:
        p = mp.gammainc(a, 0, x, regularized=True)
        q = mp.gammainc(a, x, mp.inf, regularized=True)
        return mp.log(p), mp.log(q)
    digits = 60 + int(mp.log10(a))
    with mp.workdps(digits):
        lg = mp.loggamma(a)
        logf = lambda t: (a - 1) * mp.log(t) - t - lg
        slope = abs((a - 1) / x - 1)
        scale = min(mp.sqrt(a), 1 / slope) if slope > 0 else mp.sqrt(a)
        if x <= a - 1:
            lp = monotone_tail(logf, x, scale, True)
            lq = mp.log(-mp.expm1(lp))
        else:
            lq = monotone_tail(logf, x, scale, False)
            lp = mp.log(-mp.expm1(lq))
        return +lp, +lq


def row(fn, a, x, v):
    print(f"{fn},{float(a)!r},{float(x)!r},{float(v)!r}")


def main():
    print(f"# Source: tests/oracles/statlib_incgamma.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for statlib/incomplete_gamma.cpp.")
    print("function,a,x,value")

    # Ordinary probabilities (zigamma) and their logarithms.
    shapes = [1e-10, 1e-6, 0.01, 0.1, 0.5, 0.9, 1.0, 1.5, 3.0, 7.0, 9.9, 10.5, 25.0, 60.0, 150.0,
              1000.0, 1e4]
    ratios = [1e-3, 0.05, 0.3, 0.7, 0.9, 1.0, 1.1, 1.5, 3.0, 10.0, 40.0]
    points = []
    for a in shapes:
        for r in ratios:
            points.append((a, a * r))
        for x in [1e-5, 0.5, 1.0, 5.0, 20.0, 100.0]:
            if x > 2 * a:
                points.append((a, x))
    # Wilson-Hilferty region.
    for a in [2e9, 1e10, 1e12, 1e15]:
        s = a ** 0.5
        for k in [-5, -2, -1, -0.3, 0, 0.3, 1, 2, 5]:
            points.append((a, a + k * s))
    for a, x in points:
        lp, lq = log_pq(a, x)
        row("P", a, x, mp.exp(lp))
        row("Q", a, x, mp.exp(lq))
        if a > 1e-9:  # the log-scale object refuses shapes up to 1e-9
            row("lnP", a, x, lp)
            row("lnQ", a, x, lq)

    # Log scale only: far tails, the asymptotic region, the continued fractions
    # of huge shapes off the mean and the quadrature fallback near the mean.
    extra = [(0.5, 800.0), (3.0, 2000.0), (100.0, 1e4), (100.0, 2e4), (0.7, 300.0),
             (5.0, 1e-300), (0.01, 1e-200), (2e-9, 1e-100), (30.0, 1e-3),
             (2e9, 0.9 * 2e9), (2e9, 1.05 * 2e9), (1e10, 0.97e10),
             (1e6, 1e6 - 1e3), (1e6, 1e6 + 1e3), (1e8, 1e8 - 1e4), (1e8, 1e8 + 1e4),
             (3e7, 3e7 + 2e4), (1e5, 1.002e5), (0.5, 1e5), (2.5, 1e6)]
    for a, x in extra:
        lp, lq = log_pq(a, x)
        row("lnP", a, x, lp)
        row("lnQ", a, x, lq)

    # Quantiles of the log-scale object: bisection on ln x, then Newton.
    for a in [0.1, 1.0, 5.0, 100.0, 1e4]:
        for p in [1e-10, 0.01, 0.5, 0.99, 0.9999999]:
            a_, p_ = f(a), f(p)
            cdf = lambda x: mp.gammainc(a_, 0, x, regularized=True)
            lo, hi = mp.log(mp.mpf(1e-300)), mp.log(a_ + 10 * mp.sqrt(a_) + 50)
            for _ in range(120):
                mid = (lo + hi) / 2
                if cdf(mp.exp(mid)) < p_:
                    lo = mid
                else:
                    hi = mid
            x = mp.exp((lo + hi) / 2)
            for _ in range(5):
                dens = mp.exp((a_ - 1) * mp.log(x) - x - mp.loggamma(a_))
                x -= (cdf(x) - p_) / dens
            row("quantile", a, p, x)

if __name__ == "__main__":
    main()
