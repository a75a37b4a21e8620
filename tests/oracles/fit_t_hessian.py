#!/usr/bin/env python3
"""Reference second derivatives of the t copula log density of
copula/fit_normal_t.cpp (the analytic Hessian of its log-likelihood).

Writes tests/data/fit_t_hessian.csv: rows (d, nu, r_1..r_6, u1..u4, h_1..h_28)
with h the lower triangle, packed by rows, of the matrix of second
derivatives of ln c in (nu, r_1, ..., r_k), r in packed row order of R.  The
log density is that of tests/oracles/fit_density.py (the multivariate t
density written out, quantiles by root finding on the regularized incomplete
beta function), at 80 significant digits; the derivatives are mpmath's
numerical partial derivatives of the whole expression, rounded once to the
nearest double.  Unused r, u and h columns are empty.

    python3 tests/oracles/fit_t_hessian.py
"""
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_density import DATA, dbl, t_logc  # noqa: E402

mp.mp.dps = 80

CASES = [
    (2, 3.0, [0.5], [0.31, 0.72]),
    (2, 40.0, [-0.7], [0.004, 0.93]),
    (3, 2.5, [0.3, 0.1, 0.5], [0.31, 0.72, 0.55]),
    (3, 15.0, [0.7, 0.6, 0.65], [0.9, 0.85, 0.95]),
    (4, 5.0, [0.2, -0.1, 0.3, 0.4, 0.1, 0.25], [0.31, 0.72, 0.55, 0.18]),
    (4, 1.3, [0.6, 0.5, 0.4, 0.3, 0.5, 0.45], [0.02, 0.99, 0.5, 0.7]),
]


def main():
    out = os.path.join(DATA, 'fit_t_hessian.csv')
    with open(out, 'w') as f:
        f.write('# Source: tests/oracles/fit_t_hessian.py (mpmath %s, 80 digits), each value '
                'rounded once to the nearest double.\n' % mp.__version__)
        f.write('# t copula log densities: second derivatives in (nu, r_1, ...), packed rows.\n')
        f.write('d,nu,' + ','.join('r%d' % k for k in range(1, 7)) + ',' +
                ','.join('u%d' % k for k in range(1, 5)) + ',' +
                ','.join('h%d' % k for k in range(1, 29)) + '\n')
        for d, nu, r, u in CASES:
            mu = [mp.mpf(x) for x in u]
            x0 = [mp.mpf(nu)] + [mp.mpf(x) for x in r]
            g = lambda *x: t_logc(d, x[0], list(x[1:]), mu)
            p = len(x0)
            h = []
            for i in range(p):
                for j in range(i + 1):
                    orders = [0] * p
                    orders[i] += 1
                    orders[j] += 1
                    h.append(mp.diff(g, x0, orders))
            cols = [str(d), repr(nu)] + [repr(x) for x in r] + [''] * (6 - len(r))
            cols += [repr(x) for x in u] + [''] * (4 - d)
            cols += [dbl(x) for x in h] + [''] * (28 - len(h))
            f.write(','.join(cols) + '\n')
            f.flush()


if __name__ == '__main__':
    main()
