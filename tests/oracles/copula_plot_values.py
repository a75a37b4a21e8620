#!/usr/bin/env python3
"""Reference values of the copula plots' contour grid (copula/plot_contour.cpp).

Writes tests/data/copula_plot_values.csv.  Rows:
  family,param,r,cdf,i,j,value
for the grid point u1 = i/(G+1), u2 = (j+1)/(G+1) with G = 40 (100 for t),
family one of normal, t, clayton, gumbel, frank; param is DF (t) or theta;
r the correlation (normal, t); cdf 1 for the copula function, 0 for its
density.  Closed forms at 50 digits with mpmath, each rounded once to the
nearest double:
  normal  x = Phi^-1(u) (through erfinv);
          c = exp(-(r^2 (x1^2 + x2^2) - 2 r x1 x2) / (2 (1 - r^2))) / sqrt(1 - r^2);
          C = Phi(x1) Phi(x2) + integral_0^r phi2(x1, x2; s) ds   (Plackett 1954)
  t       x = t_nu^-1(u) (root of the regularized incomplete beta);
          c = f2(x1, x2) / (f(x1) f(x2)), f2 the bivariate t density with
          correlation r, f the univariate t density
  clayton C = (u1^-th + u2^-th - 1)^(-1/th);
          c = (1 + th) (u1 u2)^(-th-1) (u1^-th + u2^-th - 1)^(-1/th - 2)
  gumbel  a = -ln u; S = a1^th + a2^th; C = exp(-S^(1/th));
          c = C (a1 a2)^(th-1) S^(1/th - 2) (S^(1/th) + th - 1) / (u1 u2)
  frank   C = -ln(1 + (e^(-th u1) - 1)(e^(-th u2) - 1)/(e^-th - 1)) / th;
          c = th (1 - e^-th) e^(-th (u1+u2)) / ((1 - e^-th) - (1 - e^(-th u1))(1 - e^(-th u2)))^2

    python3 tests/oracles/copula_plot_values.py > tests/data/copula_plot_values.csv
"""

import mpmath as mp

mp.mp.dps = 50

POINTS = [(1, 0), (1, 39), (7, 12), (20, 19), (33, 5), (40, 39), (40, 0)]
T_POINTS = [(1, 0), (13, 70), (50, 49), (88, 20), (100, 99)]


def qnorm(u):
    return mp.sqrt(2) * mp.erfinv(2 * u - 1)


def pnorm(x):
    return mp.ncdf(x)


def normal(r, u1, u2, cdf):
    x1, x2 = qnorm(u1), qnorm(u2)
    if cdf:
        def phi2(s):
            return mp.exp(-(x1 * x1 - 2 * s * x1 * x2 + x2 * x2) / (2 * (1 - s * s))) / (
                2 * mp.pi * mp.sqrt(1 - s * s))
        return pnorm(x1) * pnorm(x2) + (mp.quad(phi2, [0, r]) if r != 0 else 0)
    return mp.exp(-(r * r * (x1 * x1 + x2 * x2) - 2 * r * x1 * x2) / (2 * (1 - r * r))) / mp.sqrt(1 - r * r)


def tcdf(x, nu):
    z = nu / (nu + x * x)
    half = mp.betainc(nu / 2, mp.mpf(1) / 2, 0, z, regularized=True) / 2
    return half if x < 0 else 1 - half


def qt(u, nu):
    return mp.findroot(lambda x: tcdf(x, nu) - u, qnorm(u))


def tdens(x, nu):
    return mp.gamma((nu + 1) / 2) / (mp.sqrt(nu * mp.pi) * mp.gamma(nu / 2)) * (1 + x * x / nu) ** (-(nu + 1) / 2)


def t_density(nu, r, u1, u2):
    x1, x2 = qt(u1, nu), qt(u2, nu)
    q = (x1 * x1 - 2 * r * x1 * x2 + x2 * x2) / (1 - r * r)
    f2 = mp.gamma((nu + 2) / 2) / (mp.gamma(nu / 2) * nu * mp.pi * mp.sqrt(1 - r * r)) * (1 + q / nu) ** (-(nu + 2) / 2)
    return f2 / (tdens(x1, nu) * tdens(x2, nu))


def clayton(th, u1, u2, cdf):
    s = u1 ** -th + u2 ** -th - 1
    if cdf:
        return s ** (-1 / th)
    return (1 + th) * (u1 * u2) ** (-th - 1) * s ** (-1 / th - 2)


def gumbel(th, u1, u2, cdf):
    a1, a2 = -mp.log(u1), -mp.log(u2)
    S = a1 ** th + a2 ** th
    C = mp.exp(-S ** (1 / th))
    if cdf:
        return C
    return C * (a1 * a2) ** (th - 1) * S ** (1 / th - 2) * (S ** (1 / th) + th - 1) / (u1 * u2)


def frank(th, u1, u2, cdf):
    e = mp.exp
    if cdf:
        return -mp.log(1 + (e(-th * u1) - 1) * (e(-th * u2) - 1) / (e(-th) - 1)) / th
    num = th * (1 - e(-th)) * e(-th * (u1 + u2))
    den = ((1 - e(-th)) - (1 - e(-th * u1)) * (1 - e(-th * u2))) ** 2
    return num / den


def grid(G, i, j):
    return mp.mpf(i) / (G + 1), mp.mpf(j + 1) / (G + 1)


def main():
    print("# Source: tests/oracles/copula_plot_values.py (mpmath %s, 50 digits), each value rounded once to the nearest double." % mp.__version__)
    print("family,param,r,cdf,i,j,value")
    rows = []
    for r in (0.5, -0.7):
        for cdf in (0, 1):
            for i, j in POINTS:
                u1, u2 = grid(40, i, j)
                rows.append(("normal", 0, r, cdf, i, j, normal(mp.mpf(r), u1, u2, cdf)))
    for nu, r in ((4.5, 0.3), (12.0, -0.6)):
        for i, j in T_POINTS:
            u1, u2 = grid(100, i, j)
            rows.append(("t", nu, r, 0, i, j, t_density(mp.mpf(nu), mp.mpf(r), u1, u2)))
    for name, fn, params in (("clayton", clayton, (0.8, 3.5)), ("gumbel", gumbel, (1.5, 4.0)),
                             ("frank", frank, (-6.0, 2.5, 12.0))):
        for th in params:
            for cdf in (0, 1):
                for i, j in POINTS:
                    u1, u2 = grid(40, i, j)
                    rows.append((name, th, 0, cdf, i, j, fn(mp.mpf(th), u1, u2, cdf)))
    for fam, p, r, cdf, i, j, v in rows:
        print("%s,%r,%r,%d,%d,%d,%r" % (fam, float(p), float(r), cdf, i, j, float(v)))


if __name__ == "__main__":
    main()
