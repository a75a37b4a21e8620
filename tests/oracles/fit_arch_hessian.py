#!/usr/bin/env python3
"""Reference second derivatives in theta of the Gumbel and Frank copula log
densities of copula/fit_gumbel.cpp, fit_frank.cpp and fit_frank_d.cpp (the
analytic Hessian of their log-likelihoods).

Writes tests/data/fit_arch_hessian.csv: rows (family, d, theta, u1..u6,
d2logc) for the Gumbel (3) and Frank (4) copulas at the points of
fit_arch_density.csv.  The log density is tests/oracles/fit_density.py's,
taken from the definition of an Archimedean density,
    c(u) = psi^(d)(t) * prod_i phi'(u_i),   t = sum_i phi(u_i),
at 80 significant digits; d2logc is mpmath's numerical second derivative of
ln c in theta, rounded once to the nearest double.  Unused u columns are empty.

    python3 tests/oracles/fit_arch_hessian.py
"""
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_density import DATA, arch_logc, dbl  # noqa: E402

mp.mp.dps = 80

US = {
    2: [[0.5, 0.5], [0.31, 0.72], [0.05, 0.12], [0.93, 0.88], [0.001, 0.999]],
    3: [[0.31, 0.72, 0.55], [0.05, 0.12, 0.08], [0.9, 0.85, 0.95]],
    4: [[0.31, 0.72, 0.55, 0.18], [0.6, 0.65, 0.7, 0.62]],
    5: [[0.31, 0.72, 0.55, 0.18, 0.9]],
}
THETAS = {
    3: [1.0001, 1.5, 3.0, 8.0, 40.0],
    4: [0.5, 1.0, 5.0, 12.0],
}
FRANK2 = [-30.0, -8.0, -1.0, -1e-3, 1e-6, 0.3, 1.0, 8.0, 30.0, 95.0]


def main():
    out = os.path.join(DATA, 'fit_arch_hessian.csv')
    with open(out, 'w') as f:
        f.write('# Source: tests/oracles/fit_arch_hessian.py (mpmath %s, 80 digits), each value '
                'rounded once to the nearest double.\n' % mp.__version__)
        f.write('# Gumbel and Frank copula log densities: second derivatives in theta.\n')
        f.write('family,d,theta,u1,u2,u3,u4,u5,u6,d2logc\n')
        for family in (3, 4):
            for d in sorted(US):
                ths = FRANK2 if (family == 4 and d == 2) else THETAS[family]
                for th in ths:
                    for u in US[d]:
                        mu = [mp.mpf(x) for x in u]
                        h = mp.diff(lambda s: arch_logc(family, d, s, mu), mp.mpf(th), 2)
                        cols = [str(family), str(d), repr(th)] + [repr(x) for x in u]
                        cols += [''] * (6 - d) + [dbl(h)]
                        f.write(','.join(cols) + '\n')
                        f.flush()


if __name__ == '__main__':
    main()
