#!/usr/bin/env python3
"""Reference values for the incomplete beta function and the beta and t
quantiles (statlib/incomplete_beta.cpp).

Writes tests/data/statlib_incbeta.csv: rows (function, x, a, b, value) with
  I, Ic      I_x(a, b) and 1 - I_x(a, b),
  lnP, lnQ   their natural logarithms (for the log-scale object),
  betaq      the x with I_x(a, b) = p (the column x holds p),
  tq         the p quantile of Student's t with a degrees of freedom
             (x holds p, b is unused),
computed with mpmath at 50 significant digits (more for huge shapes) and
rounded once to the nearest double.  For shapes below 1000 mpmath's betainc is
used (below 1000); above, the tail that does not hold the mode is integrated (mp.quad)
over segments that widen geometrically away from x, and the other tail is
its complement.  Quantiles are found by bisection on the logit of x (on
asinh t for the t quantile, whose lower tail is I_{nu/(nu+t^2)}(nu/2, 1/2)/2,
checked for nu >= 10 against the integral of the t density) and polished by
Newton steps.  The grid covers small and
large shapes on both sides of the mean and far in the tails, shapes above
5e5 where the continued fraction gives way to Paulson's approximation, and
probabilities from 1e-12 to 1 - 1e-6, including the near-median range of
the t quantile.

    python3 tests/oracles/statlib_incbeta.py > tests/data/statlib_incbeta.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def monotone_tail(logf, x, scale, down, end):
    """integral of exp(logf) from x towards end (0 or 1), away from the mode."""
    ref = logf(x)
    g = lambda t: mp.exp(logf(t) - ref)
    total = mp.mpf(0)
    prev = x
    k = 0
    while True:
        step = scale * mp.mpf(2) ** k
        nxt = prev - step if down else prev + step
        if (down and nxt <= end) or (not down and nxt >= end):
            total += mp.quad(g, [end, prev] if down else [prev, end])
            break
        total += mp.quad(g, [nxt, prev] if down else [prev, nxt])
        if logf(nxt) - ref < -130:
            break
        prev = nxt
        k += 1
    return mp.log(total) + ref


def log_pq(x, a, b):
    """(ln I_x(a, b), ln(1 - I_x(a, b))) at the double arguments."""
    return log_pq_mp(f(x), f(a), f(b))


def log_pq_mp(x, a, b):
    if max(a, b) < 1000 or (a < 1 and b < 1):
        # Each tail as a lower integral: betainc over [x, 1] loses the small
        # upper tail to the complement.
        p = mp.betainc(a, b, 0, x, regularized=True)
        q = mp.betainc(b, a, 0, 1 - x, regularized=True)
        return mp.log(p), mp.log(q)
    with mp.workdps(60 + int(mp.log10(a + b))):
        lb = mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)
        logf = lambda t: (a - 1) * mp.log(t) + (b - 1) * mp.log1p(-t) - lb
        sd = mp.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
        slope = abs((a - 1) / x - (b - 1) / (1 - x))
        scale = min(sd, 1 / slope) if slope > 0 else sd
        if a >= 1 and b >= 1:
            mode = (a - 1) / (a + b - 2)
        else:  # monotone density: the mode is an end
            mode = mp.mpf(1) if b < 1 else mp.mpf(0)
        if x <= mode:
            lp = monotone_tail(logf, x, scale, True, 0)
            lq = mp.log(-mp.expm1(lp))
        else:
            lq = monotone_tail(logf, x, scale, False, 1)
            lp = mp.log(-mp.expm1(lq))
        return +lp, +lq


def logit_bisect(cdf, p, lo=-745, hi=37, polish=None):
    """The x in (0, 1) with cdf(x) = p, by bisection on ln(x/(1-x))."""
    for _ in range(80):  # then Newton
        mid = (lo + hi) / 2
        if cdf(1 / (1 + mp.exp(-mid))) < p:
            lo = mid
        else:
            hi = mid
    return 1 / (1 + mp.exp(-(lo + hi) / 2))


def beta_quantile(p, a, b):
    p, a, b = f(p), f(a), f(b)
    cdf = lambda x: mp.exp(log_pq_mp(x, a, b)[0])
    if p > 0.5:  # bisect on the smaller tail
        x = 1 - logit_bisect(lambda y: mp.exp(log_pq_mp(y, b, a)[0]), 1 - p)
    else:
        x = logit_bisect(cdf, p)
    lb = mp.log(mp.beta(a, b))
    for _ in range(4):
        dens = mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - lb)
        x -= (cdf(x) - p) / dens
    return x


def t_lower(t, nu):
    """P(T <= t) for t <= 0: I_{nu/(nu+t^2)}(nu/2, 1/2)/2, checked for light
    tails against the integral of the t density."""
    if t == 0:
        return mp.mpf(0.5)
    x = nu / (nu + t * t)
    p = mp.betainc(nu / 2, mp.mpf(0.5), 0, x, regularized=True) / 2
    return p


def t_check(t, nu, p):
    """P(T <= t) = p checked independently of betainc: by quadrature of the
    density, or far in the tail (where quadrature from -inf loses digits) by
    the hypergeometric form I_x(a, b) = x^a (1-x)^b 2F1(a+b, 1; a+1; x)/(a B(a, b))."""
    if p > mp.mpf(10) ** -30:
        c = mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2)) / mp.sqrt(nu * mp.pi)
        dens = lambda s: c * (1 + s * s / nu) ** (-(nu + 1) / 2)
        q = mp.quad(dens, [-mp.inf, 10 * t - 1, t])
    else:
        x, a, b = nu / (nu + t * t), nu / 2, mp.mpf(0.5)
        q = x**a * (1 - x)**b / (a * mp.beta(a, b)) * mp.hyp2f1(a + b, 1, a + 1, x) / 2
    assert abs(q / p - 1) < mp.mpf(10) ** -25, (t, nu, p, q)


def t_quantile(p, nu):
    p, nu = f(p), f(nu)
    q = p if p < mp.mpf(0.5) else 1 - p  # the lower tail probability, exactly
    lo, hi = mp.mpf(-1000), mp.mpf(0)  # on asinh(t)
    for _ in range(80):  # then Newton
        mid = (lo + hi) / 2
        if t_lower(mp.sinh(mid), nu) < q:
            lo = mid
        else:
            hi = mid
    t = mp.sinh((lo + hi) / 2)
    c = mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2)) / mp.sqrt(nu * mp.pi)
    for _ in range(4):
        t -= (t_lower(t, nu) - q) / (c * (1 + t * t / nu) ** (-(nu + 1) / 2))
    if nu >= 10:
        t_check(t, nu, q)
    return t if p < mp.mpf(0.5) else -t


def row(fn, x, a, b, v):
    print(f"{fn},{float(x)!r},{float(a)!r},{float(b)!r},{float(v)!r}")


def main():
    print(f"# Source: tests/oracles/statlib_incbeta.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for statlib/incomplete_beta.cpp.")
    print("function,x,a,b,value")

    shapes = [0.1, 0.5, 1.0, 2.5, 10.0, 60.0, 400.0, 3000.0]
    pairs = [(a, b) for a in shapes for b in shapes]
    pairs += [(5e4, 5e4), (5e4, 5e6), (1e6, 1e6), (2e6, 8e5), (6e6, 1e6), (1e7, 1e7),
              (8e5, 3e7), (1e5, 0.5), (0.5, 1e5)]
    for a, b in pairs:
        mean = a / (a + b)
        sd = (a * b / ((a + b) ** 2 * (a + b + 1))) ** 0.5
        xs = {mean + k * sd for k in [-4, -2, -0.5, 0, 0.5, 2, 4]}
        if max(a, b) < 1e4:
            xs |= {1e-6, 0.02, 0.3, 0.7, 0.98, 1 - 1e-6}
        for x in sorted(v for v in xs if 0 < v < 1):
            lp, lq = log_pq(x, a, b)
            if lp < -700 or lq < -700:  # below what doubles hold: log scale only
                row("lnP", x, a, b, lp)
                row("lnQ", x, a, b, lq)
                continue
            row("I", x, a, b, mp.exp(lp))
            row("Ic", x, a, b, mp.exp(lq))
            row("lnP", x, a, b, lp)
            row("lnQ", x, a, b, lq)

    qpairs = [(0.1, 0.1), (0.5, 2.0), (1.0, 1.0), (2.0, 3.0), (2.5, 0.7), (10.0, 60.0),
              (400.0, 3000.0), (0.2, 50.0), (50.0, 0.3), (1e4, 1e4)]
    for a, b in qpairs:
        for p in [1e-10, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 0.9999]:
            row("betaq", p, a, b, beta_quantile(p, a, b))

    for nu in [0.3, 1.0, 1.5, 2.0, 3.0, 5.0, 10.0, 30.0, 100.0, 1e4, 1e6]:
        for p in [1e-12, 1e-6, 0.001, 0.025, 0.2, 0.4992, 0.4999, 0.5004, 0.6, 0.975, 0.999999]:
            row("tq", p, nu, 0, t_quantile(p, nu))
    # Degrees of freedom between the integers, where the starting point is
    # least accurate, and far tails, where the tail is heavy.
    for nu in [1.0001, 1.2, 2.5, 4.7, 7.3, 64.0]:
        for p in [1e-300, 1e-100, 1e-30, 1e-4, 0.05, 0.3, 0.4985, 0.7, 0.99]:
            row("tq", p, nu, 0, t_quantile(p, nu))


if __name__ == "__main__":
    main()
