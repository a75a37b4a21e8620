#!/usr/bin/env python3
"""Reference values for the noncentral t distribution (statlib/noncentral_t.cpp).

Writes tests/data/statlib_nct.csv: rows (function, t, nu, delta, value) with
  P          P(T <= t),
  lnP, lnQ   ln P(T <= t) and ln P(T > t),
  lnf        the log density at t,
  quantile   the t with P(T <= t) = p (the column t holds p),
computed with mpmath at 50 significant digits and rounded once to the
nearest double.  With U ~ Gamma(nu/2) and c = t sqrt(2/nu),
  P(T <= t) = integral_0^inf Phi(c sqrt(u) - delta) g(u) du,
  P(T > t)  = integral_0^inf Phi(delta - c sqrt(u)) g(u) du,
  f(t)      = integral_0^inf phi(c sqrt(u) - delta) sqrt(2u/nu) g(u) du,
each integrand positive (so both tails keep their relative accuracy) and
divided by its largest sampled value (mp.quad tests its error absolutely), taken
in v = sqrt(u) and split around the mode of g and where Phi steps
(c sqrt(u) = delta).  The central
case is checked against the closed-form t density.  The grid covers
delta from -3 to 40 and t from 6 below to 6 above delta, far tails included.

    python3 tests/oracles/statlib_nct.py > tests/data/statlib_nct.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def log_quad(logg, pts):
    """ln of the integral of exp(logg) over the pieces pts.  mp.quad's error
    test is absolute, so the integrand is first divided by its largest value
    at the split points and their midpoints."""
    finite = [p for p in pts if mp.isfinite(p) and p > 0]
    samples = finite + [(a + b) / 2 for a, b in zip(finite, finite[1:])]
    m = max(logg(x) for x in samples)
    return m + mp.log(mp.quad(lambda x: mp.exp(logg(x) - m) if x > 0 else mp.mpf(0), pts))


def pieces(nu, c, delta):
    """Split points in v = sqrt(u): around the mode of the gamma density and
    where Phi steps (c v = delta)."""
    m = mp.sqrt(max(nu / 2, mp.mpf(0.5)))
    pts = {m * r for r in [mp.mpf(1) / 8, mp.mpf(1) / 4, mp.mpf(1) / 2, 1, 2, 4, 8]}
    if c != 0 and delta / c > 0:
        vs = delta / c
        pts |= {vs * r for r in [mp.mpf(1) / 2, mp.mpf(3) / 4, 1, mp.mpf(4) / 3, 2]}
    return [mp.mpf(0)] + sorted(pts) + [mp.inf]


def tnc_mp(t, nu, delta, check=False):
    """(ln P, ln Q, ln f).  In v = sqrt(u) the gamma density of u becomes
    2 v^(nu-1) e^(-v^2) / Gamma(nu/2), smooth at 0 for nu >= 1."""
    c = t * mp.sqrt(2 / nu)
    lg = mp.loggamma(nu / 2)
    logg = lambda v: mp.log(2) + (nu - 1) * mp.log(v) - v * v - lg
    pts = pieces(nu, c, delta)
    lp = log_quad(lambda v: mp.log(mp.ncdf(c * v - delta)) + logg(v), pts)
    lq = log_quad(lambda v: mp.log(mp.ncdf(delta - c * v)) + logg(v), pts)
    ld = log_quad(lambda v: -(c * v - delta) ** 2 / 2 - mp.log(2 * mp.pi) / 2 + mp.log(v) +
                  mp.log(mp.sqrt(2 / nu)) + logg(v), pts)
    p, q, d = mp.exp(lp), mp.exp(lq), mp.exp(ld)
    assert abs(p + q - 1) < mp.mpf(10) ** -40, (t, nu, delta, p + q)
    if check and delta == 0:
        exact = mp.exp(mp.loggamma((nu + 1) / 2) - lg) / mp.sqrt(nu * mp.pi) * \
            (1 + t * t / nu) ** (-(nu + 1) / 2)
        assert abs(d / exact - 1) < mp.mpf(10) ** -40, (t, nu, d, exact)
    # The larger tail from the smaller, which the quadrature holds to its
    # relative precision.
    if p < q:
        return lp, mp.log1p(-p), ld
    return mp.log1p(-q), lq, ld


def tnc(t, nu, delta):
    """(ln P, ln Q, ln f) at the double arguments."""
    return tnc_mp(f(t), f(nu), f(delta), check=True)


def quantile(p, nu, delta):
    """Bisection on asinh(t), then Newton steps."""
    nu, delta, p_ = f(nu), f(delta), f(p)
    lo, hi = mp.mpf(-12), mp.mpf(12)  # |t| up to 8e4
    for _ in range(45):  # then Newton
        mid = (lo + hi) / 2
        if tnc_mp(mp.sinh(mid), nu, delta)[0] < mp.log(p_):
            lo = mid
        else:
            hi = mid
    t = mp.sinh((lo + hi) / 2)
    for _ in range(4):
        lp, lq, ld = tnc_mp(t, nu, delta)
        t -= (mp.exp(lp) - p_) / mp.exp(ld)
    return t


def row(fn, t, nu, delta, v):
    print(f"{fn},{float(t)!r},{float(nu)!r},{float(delta)!r},{float(v)!r}")


def main():
    print(f"# Source: tests/oracles/statlib_nct.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for statlib/noncentral_t.cpp.")
    print("function,t,nu,delta,value")
    for nu in [1.0, 2.5, 5.0, 10.0, 30.0, 100.0]:
        for delta in [-3.0, -0.5, 0.0, 0.7, 1.9, 2.5, 5.0, 10.0, 21.0, 40.0]:
            ts = {delta + k for k in [-6, -2, -0.5, 0.5, 2, 6]} | {delta, -1.0, 0.5, 1.5 * delta + 3}
            for t in sorted(ts):
                if t == 0:
                    continue
                lp, lq, ld = tnc(t, nu, delta)
                if lp > -700:
                    row("P", t, nu, delta, mp.exp(lp))
                row("lnP", t, nu, delta, lp)
                row("lnQ", t, nu, delta, lq)
                row("lnf", t, nu, delta, ld)
    for nu, delta in [(3.0, 0.0), (10.0, 1.5), (5.0, -2.0), (30.0, 8.0), (2.5, 21.0)]:
        for p in [1e-6, 0.05, 0.5, 0.9, 0.999]:
            row("quantile", p, nu, delta, quantile(p, nu, delta))


if __name__ == "__main__":
    main()
