#!/usr/bin/python3
"""Reference values for the Gumbel copula at strong dependence (theta up to
100), where the terms (-ln u)^theta of rows with every u near 1 lie far
below the smallest double: the log density and its theta derivatives on such
rows, and the exact maximum of the log-likelihood of samples drawn here.
Run with /usr/bin/python3 (mpmath, scipy).  All arithmetic is mpmath at 50
significant digits; every value written is rounded once to the nearest
double.

The density comes from its definition for an Archimedean copula,
    c(u) = psi^(d)(t) prod_i phi'(u_i),  phi(u) = (-ln u)^theta,
    psi(t) = exp(-t^a), a = 1/theta, t = sum_i phi(u_i),
with psi^(d) expanded here term by term: d/dt [exp(-t^a) t^(m a - k)] =
exp(-t^a) [(m a - k) t^(m a - k - 1) - a t^((m + 1) a - k - 1)], so that
psi^(d)(t) = exp(-x) t^-d sum_m c_m x^m with x = t^a.  In two variables it is
checked against the closed form
    c = exp(-x) x t^-2 (x + theta - 1) (w_1 w_2)^(theta - 1) / (u_1 u_2),
w_i = -ln u_i.  Derivatives in theta are central differences of the 50-digit
log density with steps 1e-15 (first) and 1e-11 (second), whose truncation
and rounding errors lie below 1e-20.

Samples: the Marshall-Olkin construction (Marshall and Olkin 1988): a
positive stable frailty V with Laplace transform exp(-s^a) by the formula of
Chambers, Mallows and Stuck (1976) (in Kanter's 1975 form),
    V = sin(a U) / sin(U)^(1/a) * (sin((1 - a) U) / W)^((1 - a) / a),
U uniform on (0, pi), W standard exponential, then u_i = exp(-(E_i / V)^a)
with E_i standard exponential; the uniforms from Python's Mersenne Twister
with a fixed seed per sample, the rest in mpmath on the log scale.

Tables written under tests/data/:

gumbel_strong_density.csv: rows (d, theta, u1..u4, logc, dlogc, d2logc):
  rows with every u near 1, every u near 0, and mixed and moderate ones.
gumbel_strong_samples.csv: rows (sample, u1, u2, u3): the samples, u3
  empty for two variables.
gumbel_strong_fits.csv: rows (sample, d, n, theta_drawn, seed, start,
  underflow_rows, theta_max, loglik_max, se): start is the mean over the
  pairs of 1/(1 - tau) with Kendall's tau of the sample (scipy);
  underflow_rows counts the rows whose every (-ln u_i)^start is below half
  the smallest subnormal double, so that it rounds to 0 in double
  arithmetic; theta_max maximises the exact log-likelihood over
  [1.0000000105367122, 100] (the root of its derivative, or the end it runs
  to), loglik_max is the log-likelihood there and se = (-L'')^(-1/2) there.
"""
import math
import os
import random

import mpmath as mp
from scipy.stats import kendalltau

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
HEAD = ('# Source: tests/oracles/gumbel_strong.py (mpmath %s, 50 digits), each value rounded '
        'once to the nearest double.\n' % mp.__version__)
THETA_LO = mp.mpf('1.0000000105367122')
THETA_HI = mp.mpf(100)
# Below half the smallest subnormal double a value rounds to 0.
TINY = mp.mpf(2) ** -1075


def dbl(x):
    return repr(float(x))


def psi_terms(d, a):
    """Coefficients c_m of psi^(d)(t) = exp(-x) t^-d sum_m c_m x^m."""
    c = {0: mp.mpf(1)}
    for k in range(d):
        nxt = {}
        for m, v in c.items():
            if m * a - k != 0:
                nxt[m] = nxt.get(m, 0) + v * (m * a - k)
            nxt[m + 1] = nxt.get(m + 1, 0) - v * a
        c = nxt
    return c


def row_terms(u):
    """(w_i, ln w_i) of a row, theta-free."""
    w = [-mp.log(mp.mpf(x)) for x in u]
    return w, [mp.log(x) for x in w]


def logc_terms(d, th, w, l, coef=None):
    a = 1 / th
    if coef is None:
        coef = psi_terms(d, a)
    lt = mp.log(mp.fsum(mp.exp(th * x) for x in l))
    x = mp.exp(a * lt)
    poly = mp.fsum(v * x ** m for m, v in coef.items())
    return (-x - d * lt + mp.log(abs(poly)) + d * mp.log(th) + (th - 1) * mp.fsum(l)
            + mp.fsum(w))


def logc(th, u):
    w, l = row_terms(u)
    return logc_terms(len(u), mp.mpf(th), w, l)


def logc_closed2(th, u):
    th = mp.mpf(th)
    w, l = row_terms(u)
    t = mp.fsum(mp.exp(th * x) for x in l)
    x = t ** (1 / th)
    return (-x + mp.log(x) - 2 * mp.log(t) + mp.log(x + th - 1) + (th - 1) * mp.fsum(l)
            + mp.fsum(w))


def derivs(f, th):
    th = mp.mpf(th)
    h1, h2 = mp.mpf('1e-15'), mp.mpf('1e-11')
    f0 = f(th)
    d1 = (f(th + h1) - f(th - h1)) / (2 * h1)
    d2 = (f(th + h2) - 2 * f0 + f(th - h2)) / (h2 * h2)
    return f0, d1, d2


# ---- log densities ---------------------------------------------------------------
def density_rows():
    near1 = {
        2: [[1 - 1e-5, 1 - 2e-5], [1 - 3e-7, 1 - 3.1e-7], [1 - 1e-12, 1 - 1.3e-12],
            [1 - 2e-9, 1 - 5e-10], [1 - 1e-14, 1 - 1e-14]],
        3: [[1 - 1e-5, 1 - 1.5e-5, 1 - 2e-5], [1 - 1e-12, 1 - 1.1e-12, 1 - 1e-12],
            [1 - 4e-8, 1 - 2e-8, 1 - 3e-8]],
        4: [[1 - 1e-6, 1 - 1.2e-6, 1 - 1.1e-6, 1 - 1.3e-6]],
    }
    near0 = {
        2: [[1e-8, 2e-8], [1e-300, 1e-290], [1e-200, 1e-200]],
        3: [[1e-10, 2e-10, 3e-10], [1e-300, 1e-300, 1e-299]],
        4: [[1e-150, 2e-150, 1e-149, 3e-150]],
    }
    other = {
        2: [[0.3, 0.7], [0.93, 0.94], [1 - 1e-9, 0.5]],
        3: [[0.9, 0.85, 0.95], [1 - 1e-9, 0.999, 0.6]],
        4: [[0.8, 0.82, 0.79, 0.81]],
    }
    thetas = {2: [1.5, 20.0, 85.0, 100.0], 3: [2.5, 50.0, 100.0], 4: [4.0, 100.0]}
    rows = []
    for d in (2, 3, 4):
        for th in thetas[d]:
            for u in near1[d] + near0[d] + other[d]:
                w, l = row_terms(u)

                def f(s):
                    return logc_terms(d, s, w, l)
                v, d1, d2 = derivs(f, th)
                if d == 2:
                    ref = logc_closed2(th, u)
                    assert abs(ref - v) < mp.mpf('1e-40') * max(1, abs(v)), (th, u)
                rows.append((d, th, u, v, d1, d2))
    return rows


# ---- samples and their maxima ------------------------------------------------------
def draw(d, theta, n, seed):
    rng = random.Random(seed)
    a = 1 / mp.mpf(theta)
    rows = []
    while len(rows) < n:
        U = mp.pi * (1 - mp.mpf(rng.random()))          # (0, pi]
        W = -mp.log(1 - mp.mpf(rng.random()))           # > 0
        if U == mp.pi or W == 0:
            continue
        lnV = (mp.log(mp.sin(a * U)) - mp.log(mp.sin(U)) / a
               + (1 - a) / a * (mp.log(mp.sin((1 - a) * U)) - mp.log(W)))
        row = []
        for _ in range(d):
            E = -mp.log(1 - mp.mpf(rng.random()))
            row.append(float(mp.exp(-mp.exp(a * (mp.log(E) - lnV)))))
        if all(0.0 < x < 1.0 for x in row):
            rows.append(row)
    return rows


def start_value(rows, d):
    s, k = 0.0, 0
    for i in range(d):
        for j in range(i + 1, d):
            tau = kendalltau([r[i] for r in rows], [r[j] for r in rows])[0]
            s += 1.0 / (1.0 - tau)
            k += 1
    return s / k


class Loglik:
    def __init__(self, rows, d):
        self.d = d
        self.terms = [row_terms(r) for r in rows]

    def __call__(self, th):
        coef = psi_terms(self.d, 1 / th)
        return mp.fsum(logc_terms(self.d, th, w, l, coef) for w, l in self.terms)


def maximum(rows, d, start):
    L = Loglik(rows, d)
    h1 = mp.mpf('1e-15')

    def slope(th):
        return (L(th + h1) - L(th - h1)) / (2 * h1)
    s_hi = slope(THETA_HI)
    if s_hi >= 0:
        th = THETA_HI
    else:
        lo, hi = mp.mpf(start) * mp.mpf('0.97'), min(THETA_HI, mp.mpf(start) * mp.mpf('1.03'))
        while slope(lo) <= 0:
            lo *= mp.mpf('0.97')
        if slope(hi) >= 0:
            hi = THETA_HI
        th = mp.findroot(slope, (lo, hi), solver='anderson', tol=mp.mpf('1e-40'))
        assert lo < th < hi
    v, d1, d2 = derivs(L, th) if th < THETA_HI else (L(th), None, None)
    if d2 is None:
        h2 = mp.mpf('1e-11')
        d2 = (L(th) - 2 * L(th - h2) + L(th - 2 * h2)) / (h2 * h2)
    return th, v, 1 / mp.sqrt(-d2)


def underflow_rows(rows, start):
    th = mp.mpf(start)
    n = 0
    for r in rows:
        if all(mp.exp(th * mp.log(-mp.log(mp.mpf(x)))) < TINY for x in r):
            n += 1
    return n


SAMPLES = [
    # (sample, d, theta drawn, n, seed): every sample has rows whose terms all
    # round to 0 at the start.
    (1, 2, 85.0, 1500, 8501),
    (2, 2, 95.0, 3000, 9505),
    (3, 2, 100.0, 1000, 10001),
    (4, 3, 90.0, 1000, 9002),
    (5, 3, 100.0, 1000, 10006),
]

def main():
    with open(os.path.join(DATA, 'gumbel_strong_density.csv'), 'w') as f:
        f.write(HEAD)
        f.write('# Gumbel copula log densities and their theta derivatives; see the script.\n')
        f.write('d,theta,u1,u2,u3,u4,logc,dlogc,d2logc\n')
        for d, th, u, v, d1, d2 in density_rows():
            cols = [str(d), repr(th)] + [repr(x) for x in u] + [''] * (4 - d)
            cols += [dbl(v), dbl(d1), dbl(d2)]
            f.write(','.join(cols) + '\n')
    fits = []
    with open(os.path.join(DATA, 'gumbel_strong_samples.csv'), 'w') as f:
        f.write('# Source: tests/oracles/gumbel_strong.py: Gumbel copula samples by the '
                'Marshall-Olkin construction; see gumbel_strong_fits.csv.\n')
        f.write('sample,u1,u2,u3\n')
        for sample, d, theta, n, seed in SAMPLES:
            rows = draw(d, theta, n, seed)
            start = start_value(rows, d)
            under = underflow_rows(rows, start)
            assert under > 0, (sample, under)
            th, v, se = maximum(rows, d, start)
            fits.append((sample, d, n, theta, seed, start, under, th, v, se))
            for r in rows:
                f.write(','.join([str(sample)] + [repr(x) for x in r] + [''] * (3 - d)) + '\n')
    with open(os.path.join(DATA, 'gumbel_strong_fits.csv'), 'w') as f:
        f.write(HEAD)
        f.write('# Exact maxima of the Gumbel log-likelihood of the samples in '
                'gumbel_strong_samples.csv; see the script.\n')
        f.write('sample,d,n,theta_drawn,seed,start,underflow_rows,theta_max,loglik_max,se\n')
        for sample, d, n, theta, seed, start, under, th, v, se in fits:
            f.write(','.join([str(sample), str(d), str(n), repr(theta), str(seed), repr(start),
                              str(under), dbl(th), dbl(v), dbl(se)]) + '\n')


if __name__ == '__main__':
    main()
