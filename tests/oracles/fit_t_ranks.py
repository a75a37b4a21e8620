#!/usr/bin/env python3
"""Reference values for the t-copula log-likelihood over pseudo-observations
of empirical margins (copula/fit_normal_t.cpp): five rows of three
variables, each cell k/(2(n+1)) with n = 5 and k twice the cell's average
rank (the third column has a tie), taken as exact rationals.

Writes tests/data/fit_t_ranks.csv: rows (k1, k2, k3, logc, dnu, dr1, dr2,
dr3) at nu = 4.5 and R's off-diagonal elements (0.3, -0.2, 0.4) in packed
row order: each row's t copula log density and its numerical derivatives in
nu and in each correlation, the quantiles included, with mpmath at 80
significant digits (t_logc of fit_density.py), each value rounded once to
the nearest double.
"""
import importlib.util
import os

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('fit_density', os.path.join(HERE, 'fit_density.py'))
fd = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fd)

N = 5
ROWS = [(2, 10, 4), (4, 6, 9), (6, 2, 2), (8, 8, 9), (10, 4, 6)]
NU = mp.mpf('4.5')
R = [mp.mpf('0.3'), mp.mpf('-0.2'), mp.mpf('0.4')]


def main():
    mp.mp.dps = 80
    out = ['# Source: tests/oracles/fit_t_ranks.py (mpmath %s, 80 digits), each value rounded '
           'once to the nearest double.' % mp.__version__,
           '# t copula log density of cells k/(2(n+1)), n = 5, nu = 4.5, r = (0.3, -0.2, 0.4).',
           'k1,k2,k3,logc,dnu,dr1,dr2,dr3']
    for ks in ROWS:
        u = [mp.mpf(k) / (2 * (N + 1)) for k in ks]
        v = fd.t_logc(3, NU, R, u)
        dnu = mp.diff(lambda s: fd.t_logc(3, s, R, u), NU)
        dr = []
        for k in range(3):
            def f(s, k=k):
                rr = list(R)
                rr[k] = s
                return fd.t_logc(3, NU, rr, u)
            dr.append(mp.diff(f, R[k]))
        out.append(','.join([str(k) for k in ks] + [fd.dbl(x) for x in [v, dnu] + dr]))
    with open(os.path.join(HERE, '..', 'data', 'fit_t_ranks.csv'), 'w') as fh:
        fh.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
