#!/usr/bin/env python3
"""Reference values for the copula log densities of the Archimedean families
(copula/fit_clayton.cpp, fit_gumbel.cpp, fit_frank.cpp, fit_frank_d.cpp) and
of copula/fit_normal_t.cpp, and for the Frank tau-theta relation of
copula/starting.cpp.

Writes three tables under tests/data/, each value computed with mpmath at 80
significant digits (the numerical derivatives of psi need them when t is
large) and rounded once to the nearest double:

fit_arch_density.csv: rows (family, d, theta, u1..u6, logc, dlogc, d2logc)
  for the Clayton (2), Gumbel (3) and Frank (4) copulas.  The density is
  taken from its definition for an Archimedean copula,
      c(u) = psi^(d)(t) * prod_i phi'(u_i),   t = sum_i phi(u_i),
  with the generator phi and its inverse psi of each family and psi^(d) by
  mpmath's numerical differentiation; dlogc and d2logc are numerical
  derivatives in theta of ln c (d2logc for Clayton only).
fit_t_density.csv: rows (d, nu, r_1..r_15, u1..u6, logc, dlogc_dnu,
  dlogc_dr_1..dlogc_dr_15): the t copula log density
      ln c = ln t_d(q; R, nu) - sum_i ln t_1(q_i; nu),  q_i = T_nu^-1(u_i),
  the multivariate t log density written out, T_nu by the regularized
  incomplete beta function and its inverse by root finding; the derivatives
  (in nu and in each off-diagonal element r_k of R, packed row order) are
  numerical derivatives of the whole expression, the quantiles included.
fit_frank_tau.csv: rows (tau, theta): the root of
      tau(theta) = 1 - (4/theta)(1 - D1(theta)),  D1(x) = (1/x) int_0^x s/(e^s - 1) ds.
Unused u and r columns are empty.
"""
import os
import mpmath as mp

mp.mp.dps = 80
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
HEAD = ('# Source: tests/oracles/fit_density.py (mpmath %s, 80 digits), each value rounded '
        'once to the nearest double.\n' % mp.__version__)


def dbl(x):
    return repr(float(x))


# ---- Archimedean ------------------------------------------------------------
def gen(family, th):
    if family == 2:
        return (lambda u: (u ** (-th) - 1) / th,
                lambda t: (1 + th * t) ** (-1 / th))
    if family == 3:
        return (lambda u: (-mp.log(u)) ** th,
                lambda t: mp.exp(-t ** (1 / th)))
    return (lambda u: -mp.log(mp.expm1(-th * u) / mp.expm1(-th)),
            lambda t: -mp.log(1 - mp.exp(-t) * (-mp.expm1(-th))) / th)


def arch_logc(family, d, th, u):
    phi, psi = gen(family, th)
    t = mp.fsum(phi(x) for x in u)
    dpsi = mp.diff(psi, t, d)
    dphi = [mp.diff(phi, x) for x in u]
    val = dpsi
    for g in dphi:
        val *= g
    return mp.log(val)


def arch_rows():
    us = {
        2: [[0.5, 0.5], [0.31, 0.72], [0.05, 0.12], [0.93, 0.88]],
        3: [[0.31, 0.72, 0.55], [0.05, 0.12, 0.08], [0.9, 0.85, 0.95]],
        4: [[0.31, 0.72, 0.55, 0.18], [0.6, 0.65, 0.7, 0.62]],
        5: [[0.31, 0.72, 0.55, 0.18, 0.9], [0.2, 0.25, 0.3, 0.22, 0.27]],
        6: [[0.31, 0.72, 0.55, 0.18, 0.9, 0.44], [0.8, 0.75, 0.85, 0.82, 0.78, 0.88]],
    }
    thetas = {
        2: [1.06e-8, 0.3, 1.0, 4.0, 15.0],
        3: [1.0001, 1.5, 3.0, 8.0],
        4: [0.5, 1.0, 5.0, 12.0],
    }
    frank2 = [-8.0, -1.0, -1e-6, 1e-6, 1.0, 8.0, 30.0]
    rows = []
    for family in (2, 3, 4):
        for d in range(2, 7):
            ths = frank2 if (family == 4 and d == 2) else thetas[family]
            for th in ths:
                for u in us[d]:
                    mu = [mp.mpf(x) for x in u]
                    th_m = mp.mpf(th)
                    f = lambda s: arch_logc(family, d, s, mu)
                    v = f(th_m)
                    if family == 2:
                        # Cross-check with the closed form of the Clayton density.
                        W = mp.fsum(x ** (-th_m) for x in mu) - d + 1
                        ref = (mp.fsum(mp.log(1 + k * th_m) for k in range(d))
                               - (1 + th_m) * mp.fsum(mp.log(x) for x in mu)
                               - (1 / th_m + d) * mp.log(W))
                        assert abs(ref - v) < mp.mpf('1e-30') * max(1, abs(v)), (d, th, u)
                    d1 = mp.diff(f, th_m)
                    d2 = mp.diff(f, th_m, 2) if family == 2 else None
                    rows.append((family, d, th, u, v, d1, d2))
    return rows


# ---- t ------------------------------------------------------------------------
def t_cdf(x, nu):
    z = nu / (nu + x * x)
    tail = mp.betainc(nu / 2, mp.mpf(1) / 2, 0, z, regularized=True) / 2
    return 1 - tail if x >= 0 else tail


def t_quantile(u, nu):
    if u == mp.mpf(1) / 2:
        return mp.mpf(0)
    # Bracket, then solve.
    lo, hi = mp.mpf(-1), mp.mpf(1)
    while t_cdf(lo, nu) > u:
        lo *= 2
    while t_cdf(hi, nu) < u:
        hi *= 2
    return mp.findroot(lambda x: t_cdf(x, nu) - u, (lo, hi), solver='anderson')


def t_logc(d, nu, r, u):
    R = mp.eye(d)
    k = 0
    for i in range(1, d):
        for j in range(i):
            R[i, j] = R[j, i] = r[k]
            k += 1
    q = mp.matrix([t_quantile(x, nu) for x in u])
    Q = (q.T * mp.inverse(R) * q)[0]
    lmv = (mp.loggamma((nu + d) / 2) - mp.loggamma(nu / 2) - (mp.mpf(d) / 2) * mp.log(nu * mp.pi)
           - mp.log(mp.det(R)) / 2 - ((nu + d) / 2) * mp.log(1 + Q / nu))
    l1 = mp.fsum(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - mp.log(nu * mp.pi) / 2
                 - ((nu + 1) / 2) * mp.log(1 + qi * qi / nu) for qi in q)
    return lmv - l1


def t_rows():
    cases = [
        (2, 3.0, [0.5], [0.31, 0.72]),
        (2, 8.0, [-0.4], [0.05, 0.12]),
        (3, 2.5, [0.3, 0.1, 0.5], [0.31, 0.72, 0.55]),
        (3, 15.0, [0.7, 0.6, 0.65], [0.9, 0.85, 0.95]),
        (4, 5.0, [0.2, -0.1, 0.3, 0.4, 0.1, 0.25], [0.31, 0.72, 0.55, 0.18]),
        (5, 4.0, [0.5, 0.4, 0.5, 0.3, 0.4, 0.5, 0.2, 0.3, 0.4, 0.5],
         [0.31, 0.72, 0.55, 0.18, 0.9]),
        (6, 6.0, [0.3, 0.2, 0.3, 0.1, 0.2, 0.3, 0.0, 0.1, 0.2, 0.3, -0.1, 0.0, 0.1, 0.2, 0.3],
         [0.31, 0.72, 0.55, 0.18, 0.9, 0.44]),
    ]
    rows = []
    for d, nu, r, u in cases:
        mr = [mp.mpf(x) for x in r]
        mu = [mp.mpf(x) for x in u]
        mnu = mp.mpf(nu)
        v = t_logc(d, mnu, mr, mu)
        dnu = mp.diff(lambda s: t_logc(d, s, mr, mu), mnu)
        dr = []
        for k in range(len(r)):
            def f(s, k=k):
                rr = list(mr)
                rr[k] = s
                return t_logc(d, mnu, rr, mu)
            dr.append(mp.diff(f, mr[k]))
        rows.append((d, nu, r, u, v, dnu, dr))
    return rows


# ---- Frank tau -----------------------------------------------------------------
def debye1(x):
    return mp.quad(lambda s: s / mp.expm1(s), [0, x]) / x


def frank_tau(th):
    return 1 - 4 / th * (1 - debye1(th))


def tau_rows():
    rows = []
    for tau in [-0.6, -0.3, -0.05, 0.05, 0.11, 0.2, 0.4567, 0.6, 0.8]:
        t = mp.mpf(tau)
        guess = 9 * t if abs(t) < 0.3 else (20 * t if t > 0 else 20 * t)
        th = mp.findroot(lambda s: frank_tau(s) - t, guess)
        rows.append((tau, th))
    return rows


def main():
    with open(os.path.join(DATA, 'fit_arch_density.csv'), 'w') as f:
        f.write(HEAD)
        f.write('# Archimedean copula log densities and theta derivatives; see the script.\n')
        f.write('family,d,theta,u1,u2,u3,u4,u5,u6,logc,dlogc,d2logc\n')
        for family, d, th, u, v, d1, d2 in arch_rows():
            cols = [str(family), str(d), repr(th)] + [repr(x) for x in u] + [''] * (6 - d)
            cols += [dbl(v), dbl(d1), dbl(d2) if d2 is not None else '']
            f.write(','.join(cols) + '\n')
    with open(os.path.join(DATA, 'fit_t_density.csv'), 'w') as f:
        f.write(HEAD)
        f.write('# t copula log densities with derivatives in nu and in each correlation.\n')
        f.write('d,nu,' + ','.join('r%d' % k for k in range(1, 16)) + ',' +
                ','.join('u%d' % k for k in range(1, 7)) + ',logc,dnu,' +
                ','.join('dr%d' % k for k in range(1, 16)) + '\n')
        for d, nu, r, u, v, dnu, dr in t_rows():
            cols = [str(d), repr(nu)] + [repr(x) for x in r] + [''] * (15 - len(r))
            cols += [repr(x) for x in u] + [''] * (6 - d)
            cols += [dbl(v), dbl(dnu)] + [dbl(x) for x in dr] + [''] * (15 - len(dr))
            f.write(','.join(cols) + '\n')
    with open(os.path.join(DATA, 'fit_frank_tau.csv'), 'w') as f:
        f.write(HEAD)
        f.write('# Frank copula: theta whose Kendall tau is tau.\n')
        f.write('tau,theta\n')
        for tau, th in tau_rows():
            f.write('%r,%s\n' % (tau, dbl(th)))


if __name__ == '__main__':
    main()
