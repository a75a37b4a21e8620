#!/usr/bin/env python3
"""Reference values for the Frank copula in three or more variables
(copula/fit_frank_d.cpp): log densities with their first two derivatives in
theta, and samples drawn from the copula with the exact maximum of their
log-likelihood.

Writes three tables under tests/data/, every number computed with mpmath at
160 working digits (so that 1 - h, as small as 1e-44 at theta = 100, keeps
more than 100 of them) and rounded once to the nearest double:

frank_exact_density.csv: rows (d, theta, u1..u8, logc, dlogc, d2logc) for
  d = 3, 4, 8 and theta = 1.06e-8 (near the lower bound of a fit), 1e-4,
  0.01, 0.5, 5, 20, 35, 60, 100.  For each pair:
  three rows drawn from the copula (sampler below) and three placed at the
  edges of the unit cube: all values near 1 (0.9 down to 1 - 1e-12), all
  near 0 (0.1 down to 1e-12), and half of them near 0 and half near 1.
  The log density is taken from the definition of an Archimedean density,
      c(u) = |psi^(d)(t)| * prod_i |phi'(u_i)|,   t = sum_i phi(u_i),
  phi(u) = -ln((1 - e^(-theta u))/(1 - e^-theta)),
  psi(t) = -ln(1 - (1 - e^-theta) e^-t)/theta,
  with psi^(d) by mpmath's numerical differentiation; the script stops
  unless it agrees to 45 digits with the closed form through the
  polylogarithm (mpmath's polylog),
      |psi^(d)(t)| = Li_(1-d)(h)/theta,   h = (1 - e^-theta) e^-t,
  and with the same written through the Eulerian polynomial A_(d-1),
      Li_(-n)(h) = h A_n(h)/(1 - h)^(n+1).
  dlogc and d2logc are mpmath's numerical derivatives in theta of the
  closed form, checked against a second differentiation with another step.
frank_fit_draws.csv: rows (d, theta, u1..u4): 300 observations for each of
  d = 3, 4 and theta = 35, 60, 95, drawn by the Marshall and Olkin (1988)
  construction: a frailty V of the logarithmic series distribution with
  p = 1 - e^-theta (Kemp's 1981 method, in exact arithmetic), exponentials
  E_i, and u_i = psi(E_i/V), each uniform from Python's random module with
  a fixed seed.  Unused u columns are empty.
frank_fit_maxima.csv: rows (d, theta, n, mle, loglik, stderr): for each
  sample the theta that maximises its log-likelihood (Newton's method on the
  closed form to 1e-40), the log-likelihood there and the standard error
  1/sqrt(-d2 logL/dtheta2) at it.

    /usr/bin/python3 tests/oracles/frank_exact.py [density]

It takes about seven minutes; with "density" it writes only the first table.
"""
import os
import random
import sys

import mpmath as mp

WORK = 160
mp.mp.dps = WORK
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
HEAD = ('# Source: tests/oracles/frank_exact.py (mpmath %s, %d working digits), each value '
        'rounded once to the nearest double.\n' % (mp.__version__, WORK))


def dbl(x):
    return repr(float(x))


def log1mexp(x):
    """ln(1 - e^-x) for x > 0."""
    return mp.log(-mp.expm1(-x)) if x < mp.log(2) else mp.log1p(-mp.exp(-x))


def eulerian(n):
    """Coefficients A(n, k), k = 0 .. n - 1, of the Eulerian polynomial A_n."""
    row = [1]
    for m in range(2, n + 1):
        row = [(k + 1) * (row[k] if k < len(row) else 0) + (m - k) * (row[k - 1] if k > 0 else 0)
               for k in range(m)]
    return row


def log_h(th, us):
    """ln h = sum ln(1 - e^(-theta u_i)) - (d - 1) ln(1 - e^-theta), = ln((1 - e^-theta) e^-t)."""
    return mp.fsum(log1mexp(th * u) for u in us) - (len(us) - 1) * log1mexp(th)


def logc_closed(th, us):
    """ln c through the Eulerian polynomial: (d-1) ln theta - theta sum u
    + ln A_(d-1)(h) - d ln(1 - h) - (d-1) ln(1 - e^-theta)."""
    d = len(us)
    lh = log_h(th, us)
    h = mp.exp(lh)
    coef = eulerian(d - 1)
    a = mp.fsum(c * h ** k for k, c in enumerate(coef))
    return ((d - 1) * mp.log(th) - th * mp.fsum(us) + mp.log(a) - d * mp.log(-mp.expm1(lh))
            - (d - 1) * log1mexp(th))


def logc_polylog(th, us):
    d = len(us)
    lh = log_h(th, us)
    h = mp.exp(lh)
    dphi = mp.fsum(mp.log(th / mp.expm1(th * u)) for u in us)
    return mp.log(mp.polylog(1 - d, h) / th) + dphi


def logc_definition(th, us):
    d = len(us)
    p = -mp.expm1(-th)
    phi = lambda u: -mp.log(-mp.expm1(-th * u) / p)
    psi = lambda t: -mp.log(1 - p * mp.exp(-t)) / th
    t = mp.fsum(phi(u) for u in us)
    dpsi = mp.diff(psi, t, d)
    dphi = mp.fsum(mp.log(th / mp.expm1(th * u)) for u in us)
    return mp.log(abs(dpsi)) + dphi


def write_table(name, comment, header, rows):
    with open(os.path.join(DATA, name), 'w') as out:
        out.write(HEAD)
        out.write('# %s\n' % comment)
        out.write(header + '\n')
        for r in rows:
            out.write(','.join(r) + '\n')


def close(a, b, digits):
    return abs(a - b) <= mp.mpf(10) ** (-digits) * max(1, abs(a))


# ---- the sampler ---------------------------------------------------------------
def draw(rng, d, theta):
    """One observation: Marshall and Olkin's frailty construction."""
    th = mp.mpf(theta)
    p = -mp.expm1(-th)
    while True:
        w = mp.mpf(rng.random())
        a = th * mp.mpf(rng.random())
        if w == 0 or a == 0:
            continue
        q = -mp.expm1(-a)
        # Kemp (1981): V = 1 + floor(ln w / ln q), with its shortcuts.
        if w >= p:
            v = 1
        elif w <= q * q:
            v = int(mp.floor(1 + mp.log(w) / log1mexp(a)))
        elif w <= q:
            v = 2
        else:
            v = 1
        us = []
        for _ in range(d):
            x = -mp.log1p(-mp.mpf(rng.random())) / v
            # 1 - p e^-x written as (1 - e^-x) + e^(-theta - x): no cancellation.
            us.append(float(-mp.log(-mp.expm1(-x) + mp.exp(-th - x)) / th))
        if all(0.0 < u < 1.0 for u in us):
            return us


# ---- the density table ------------------------------------------------------------
def edge_rows(d):
    near1 = [1 - 10.0 ** -(1 + 11 * j / (d - 1)) for j in range(d)]
    near0 = [10.0 ** -(1 + 11 * j / (d - 1)) for j in range(d)]
    half = [near0[-1 - j] if j % 2 == 0 else near1[-j] for j in range(d)]
    return [near1, near0, half]


def density_table():
    rows = []
    rng = random.Random(20240611)
    for d in (3, 4, 8):
        for theta in (1.06e-8, 1e-4, 0.01, 0.5, 5.0, 20.0, 35.0, 60.0, 100.0):
            th = mp.mpf(theta)
            for u in [draw(rng, d, theta) for _ in range(3)] + edge_rows(d):
                us = [mp.mpf(x) for x in u]
                v = logc_closed(th, us)
                for other in (logc_polylog(th, us), logc_definition(th, us)):
                    if not close(v, other, 45):
                        sys.exit('log density check failed: %d %r %r: %s %s' % (d, theta, u, v, other))
                f = lambda s: logc_closed(s, us)
                g1 = mp.diff(f, th, 1)
                g2 = mp.diff(f, th, 2)
                step = mp.mpf(10) ** -30 * th
                if not (close(g1, mp.diff(f, th, 1, h=step), 40) and
                        close(g2, mp.diff(f, th, 2, h=step), 40)):
                    sys.exit('derivative check failed: %d %r %r' % (d, theta, u))
                cells = [str(d), repr(theta)] + [repr(x) for x in u] + [''] * (8 - d)
                rows.append(cells + [dbl(v), dbl(g1), dbl(g2)])
    write_table('frank_exact_density.csv',
                'Frank copula log densities in 3 to 8 variables and their theta derivatives.',
                'd,theta,u1,u2,u3,u4,u5,u6,u7,u8,logc,dlogc,d2logc', rows)


# ---- samples and their maxima -----------------------------------------------------
def loglik(th, sample):
    return mp.fsum(logc_closed(th, us) for us in sample)


def maximum(sample, start):
    th = mp.mpf(start)
    f = lambda s: loglik(s, sample)
    for _ in range(60):
        g1 = mp.diff(f, th, 1)
        g2 = mp.diff(f, th, 2)
        step = g1 / g2
        th -= step
        if abs(step) < mp.mpf(10) ** -40 * th:
            break
    else:
        sys.exit('Newton did not converge')
    g2 = mp.diff(f, th, 2)
    return th, f(th), 1 / mp.sqrt(-g2)


def fit_tables():
    draws, maxima = [], []
    seed = 3500
    for theta in (35.0, 60.0, 95.0):
        for d in (3, 4):
            seed += 1
            rng = random.Random(seed)
            u = [draw(rng, d, theta) for _ in range(300)]
            sample = [[mp.mpf(x) for x in r] for r in u]
            mle, ll, se = maximum(sample, theta)
            check = mp.fsum(logc_polylog(mle, us) for us in sample)
            if not close(ll, check, 40):
                sys.exit('log-likelihood check failed: %d %r' % (d, theta))
            sys.stderr.write('d %d theta %g: mle %s se %s (%.2f se from theta)\n' %
                             (d, theta, mp.nstr(mle, 12), mp.nstr(se, 6),
                              float((mle - theta) / se)))
            for r in u:
                draws.append([str(d), repr(theta)] + [repr(x) for x in r] + [''] * (4 - d))
            maxima.append([str(d), repr(theta), str(len(u)), dbl(mle), dbl(ll), dbl(se)])
    write_table('frank_fit_draws.csv',
                'Frank copula samples (Marshall and Olkin frailty construction).',
                'd,theta,u1,u2,u3,u4', draws)
    write_table('frank_fit_maxima.csv',
                'The maxima of the log-likelihoods of the samples in frank_fit_draws.csv.',
                'd,theta,n,mle,loglik,stderr', maxima)


if __name__ == '__main__':
    density_table()
    if sys.argv[1:] != ['density']:
        fit_tables()
