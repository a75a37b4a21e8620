#!/usr/bin/python3
"""Reference values for the rank-correlation engine (copula/kendall.cpp).

Writes two tables:

  tests/data/kendall_data.csv   rows (case, x, y, z): small data sets of three
                                variables, '.' for a missing value;
  tests/data/kendall_stats.csv  rows (case, stat, i, j, value) for every pair
                                (i, j), j <= i, of a case's variables (0 x, 1 y,
                                2 z), over the observations where both are
                                present:
      count  number of complete pairs g;
      tau    Kendall's tau-b, S / sqrt((n0 - Tx)(n0 - Ty)), n0 = g(g-1)/2,
             T = sum of t(t-1)/2 over tie groups; missing for g < 2 or a
             tied-out variable;
      p      two-sided normal p-value of tau-b, erfc(|S| / sqrt(2 v)) with
             Kendall's tie-corrected variance of S (Kendall 1970, ch. 4):
             v = (g(g-1)(2g+5) - sum t(t-1)(2t+5) [x and y]) / 18
                 + sum t(t-1) [x] sum t(t-1) [y] / (2 g (g-1))
                 + sum t(t-1)(t-2) [x] sum t(t-1)(t-2) [y] / (9 g (g-1)(g-2));
             missing for g < 3 or a missing tau;
      rho    Spearman's rho: Pearson's correlation of the midranks; missing
             for g < 2 or a tied-out variable;
      d      Hoeffding's D (Hoeffding 1948, scaled by 30 as in Hollander and
             Wolfe 1973) from midranks R, S and bivariate ranks
             Q_i = 1 + sum over j != i of phi(x_j, x_i) phi(y_j, y_i),
             phi(a, b) = 1, 1/2, 0 for a <, =, > b:
             30 (D2 - 2(g-2) D3 + (g-2)(g-3) D1) / (g(g-1)(g-2)(g-3)(g-4)),
             D1 = sum (Q-1)(Q-2), D2 = sum (R-1)(R-2)(S-1)(S-2),
             D3 = sum (R-2)(S-2)(Q-1); missing for g < 5 or a tied-out
             variable;
  and rows (case, median, i, i, value): the median of variable i over its
  present values (missing when there are none).

Every statistic is computed exactly (rational arithmetic; square roots and
erfc with mpmath at 40 digits) straight from its definition by O(g^2) pair
counts, then rounded once to a double.  Checks made while writing: tau-b and
its p-value against scipy.stats.kendalltau(method='asymptotic'), rho against
scipy.stats.spearmanr, both where defined, and D on tie-free data against
Hoeffding's U-statistic over all ordered 5-tuples (small cases).

    /usr/bin/python3 tests/oracles/kendall_reference.py
"""

import itertools
import math
import os
import random
import warnings
from fractions import Fraction as F

import mpmath as mp
import numpy as np
import scipy
import scipy.stats as st

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
MISSING = None


def cases():
    rnd = random.Random(20240611)
    out = []

    def add(name, x, y, z):
        assert len(x) == len(y) == len(z)
        out.append((name, list(x), list(y), list(z)))

    def drop(v, share):
        return [MISSING if rnd.random() < share else a for a in v]

    # Small worked cases.
    add("w_perfect", [1, 2, 3, 4], [1, 2, 3, 4], [4, 3, 2, 1])
    add("w_ties", [1, 1, 2, 3], [1, 2, 2, 3], [1, 1, 2, 3])
    # Tie-free.
    for n in (9, 12):
        vals = rnd.sample(range(1000), 3 * n)
        add("untied%d" % n, [v / 8 for v in vals[:n]], vals[n:2 * n], [-v / 3 for v in vals[2 * n:]])
    # Heavy ties.
    add("ties30", [rnd.randrange(4) for _ in range(30)], [rnd.randrange(5) for _ in range(30)],
        [rnd.randrange(3) * 0.5 for _ in range(30)])
    # Ties and missing values.
    x = [rnd.randrange(10) for _ in range(50)]
    add("ties_missing50", drop(x, 0.15), drop([a + rnd.randrange(6) for a in x], 0.15),
        drop([rnd.randrange(10) for _ in range(50)], 0.15))
    # Correlated, moderate ties.
    x = [rnd.gauss(0, 1) for _ in range(200)]
    add("corr200", [round(a, 1) for a in x], [round(a + rnd.gauss(0, 0.7), 1) for a in x],
        [round(-a + rnd.gauss(0, 1.5), 0) for a in x])
    # Larger, ties and missing values, one weak relation.
    x = [rnd.randrange(40) for _ in range(1000)]
    add("mixed1000", drop(x, 0.05), drop([a // 3 - rnd.randrange(8) for a in x], 0.05),
        drop([rnd.randrange(1000) / 7 for _ in range(1000)], 0.02))
    # A constant variable.
    add("constant8", [3, 1, 4, 1, 5, 9, 2, 6], [2, 7, 1, 8, 2, 8, 1, 8], [5.5] * 8)
    # Few observations: D needs 5, the p-value 3, tau 2.
    add("small5", [2, 7, 1, 8, 2], [1, 4, 1, 5, 9], [2, 6, 5, 3, 5])
    add("small4", [2, 7, 1, 8], [1, 4, 1, 5], [9, 2, 6, 5])
    add("small3", [3, 1, 2], [1, 3, 2], [2, 2, 1])
    add("small2", [1, 2], [5, 3], [7, 9])
    add("small1", [1.5], [2.5], [MISSING])
    # Repeated identical rows.
    base = [(rnd.randrange(5), rnd.randrange(5), rnd.randrange(4)) for _ in range(8)]
    rows = [base[rnd.randrange(8)] for _ in range(20)]
    add("duplicates20", [r[0] for r in rows], [r[1] for r in rows], [r[2] for r in rows])
    # Infinite values rank as the extremes.
    inf = float("inf")
    add("infinite15", [-inf, 3, inf, 1, 2, -inf, 5, 4, 0, inf, 6, 7, 8, -1, 2],
        [1, 2, 3, 4, 5, -inf, 7, 8, 9, 10, inf, 12, 13, 14, 15],
        [inf, inf, 0, 0, 1, 2, 3, -inf, 4, 5, 6, 7, 8, 9, 10])
    # A variable with no values.
    add("allmissing6", [1, 2, 3, 4, 5, 6], [2, 1, 4, 3, 6, 5], [MISSING] * 6)
    # Complete pairs that differ from the variables' own counts.
    add("pattern10", [1, MISSING, 3, 4, MISSING, 6, 7, 8, 9, 10],
        [MISSING, 2, 1, 4, 5, MISSING, 3, 8, 8, 2],
        [5, 5, MISSING, MISSING, 1, 2, 3, 4, 5, 6])
    return out


def mpq(q):
    """A Fraction as an mpmath number."""
    q = F(q)
    return mp.mpf(q.numerator) / q.denominator


def phi2(a, b):
    """2 phi(a, b): 2, 1, 0 for a <, =, > b."""
    return np.where(a < b, 2, np.where(a == b, 1, 0)).astype(np.int64)


def exact_stats(x, y):
    """Statistics of two equal-length lists of floats (no missing)."""
    g = len(x)
    res = {"count": F(g)}
    xa, ya = np.array(x, dtype=float), np.array(y, dtype=float)
    # Half-unit midranks and quarter-unit bivariate ranks, by definition.
    R2 = np.zeros(g, dtype=np.int64)
    S2 = np.zeros(g, dtype=np.int64)
    Q4 = np.zeros(g, dtype=np.int64)
    C = Dn = 0
    for i in range(g):
        px = phi2(xa, xa[i])
        py = phi2(ya, ya[i])
        px[i] = py[i] = 0
        R2[i] = 2 + px.sum()
        S2[i] = 2 + py.sum()
        Q4[i] = 4 + (px * py).sum()
        sx = phi2(xa[i], xa[i + 1:]) - 1  # sign of the difference, equal infinities 0
        sy = phi2(ya[i], ya[i + 1:]) - 1
        prod = sx * sy
        C += int((prod > 0).sum())
        Dn += int((prod < 0).sum())
    S = C - Dn

    def groups(v):
        cnt = {}
        for a in v:
            cnt[a] = cnt.get(a, 0) + 1
        return [t for t in cnt.values() if t > 1]

    tx, ty = groups(x), groups(y)
    n0 = F(g * (g - 1), 2)
    Tx = sum(F(t * (t - 1), 2) for t in tx)
    Ty = sum(F(t * (t - 1), 2) for t in ty)
    flat = g < 2 or n0 - Tx == 0 or n0 - Ty == 0

    res["tau"] = None
    res["p"] = None
    if not flat:
        res["tau"] = mp.mpf(S) / mp.sqrt(mpq((n0 - Tx) * (n0 - Ty)))
        if g >= 3:
            def tsum(ts, f):
                return sum(F(f(t)) for t in ts)

            o = g * (g - 1)
            v = (F(o * (2 * g + 5)) - tsum(tx, lambda t: t * (t - 1) * (2 * t + 5))
                 - tsum(ty, lambda t: t * (t - 1) * (2 * t + 5))) / 18 \
                + tsum(tx, lambda t: t * (t - 1)) * tsum(ty, lambda t: t * (t - 1)) / (2 * o) \
                + tsum(tx, lambda t: t * (t - 1) * (t - 2)) * tsum(ty, lambda t: t * (t - 1) * (t - 2)) \
                / (9 * o * (g - 2))
            z = mp.mpf(abs(S)) / mp.sqrt(mpq(v)) if v > 0 else mp.mpf(0)
            res["p"] = mp.erfc(z / mp.sqrt(2))

    # Spearman: Pearson on the midranks.
    res["rho"] = None
    if not flat:
        R = [F(int(a), 2) for a in R2]
        Sr = [F(int(a), 2) for a in S2]
        mr = sum(R) / g
        ms = sum(Sr) / g
        sxy = sum((a - mr) * (b - ms) for a, b in zip(R, Sr))
        sxx = sum((a - mr) ** 2 for a in R)
        syy = sum((b - ms) ** 2 for b in Sr)
        res["rho"] = mpq(sxy) / mp.sqrt(mpq(sxx) * mpq(syy))

    res["d"] = None
    if g >= 5 and not flat:
        D1 = D2 = D3 = F(0)
        for r2, s2, q4 in zip(R2, S2, Q4):
            r, s, q = F(int(r2), 2), F(int(s2), 2), F(int(q4), 4)
            D1 += (q - 1) * (q - 2)
            D2 += (r - 1) * (r - 2) * (s - 1) * (s - 2)
            D3 += (r - 2) * (s - 2) * (q - 1)
        res["d"] = 30 * (D2 - 2 * (g - 2) * D3 + (g - 2) * (g - 3) * D1) / (
            g * (g - 1) * (g - 2) * (g - 3) * (g - 4))
    res["S"] = S
    return res


def hoeffding_ustat(x, y):
    """30 times Hoeffding's U-statistic over all ordered 5-tuples (tie-free data)."""
    n = len(x)

    def c(u):
        return 1 if u >= 0 else 0

    def psi(a, b, cc):
        return c(a - b) - c(a - cc)

    tot = cnt = 0
    for i1, i2, i3, i4, i5 in itertools.permutations(range(n), 5):
        tot += (psi(x[i1], x[i2], x[i3]) * psi(x[i1], x[i4], x[i5])
                * psi(y[i1], y[i2], y[i3]) * psi(y[i1], y[i4], y[i5]))
        cnt += 1
    return F(30 * tot, 4 * cnt)


def to_double(v):
    if v is None:
        return None
    return float(v)  # correctly rounded for Fraction and mpf alike


def fmt(v):
    return "." if v is None else repr(float(v))


def main():
    data_rows = []
    stat_rows = []
    for name, x, y, z in cases():
        cols = [x, y, z]
        for a, b, c in zip(x, y, z):
            data_rows.append("%s,%s,%s,%s" % (name, fmt(a), fmt(b), fmt(c)))
        for i in range(3):
            present = [v for v in cols[i] if v is not MISSING]
            med = float(np.median(np.array(present, dtype=float))) if present else None
            stat_rows.append("%s,median,%d,%d,%s" % (name, i, i, fmt(med)))
        for i in range(3):
            for j in range(i + 1):
                pairs = [(a, b) for a, b in zip(cols[i], cols[j])
                         if a is not MISSING and b is not MISSING]
                xs = [float(a) for a, _ in pairs]
                ys = [float(b) for _, b in pairs]
                r = exact_stats(xs, ys)
                vals = {k: to_double(r[k]) for k in ("count", "tau", "p", "rho", "d")}
                check_against_scipy(name, i, j, xs, ys, vals)
                if name == "untied9" and vals["d"] is not None:
                    u = hoeffding_ustat(xs, ys)
                    assert u == r["d"], (name, i, j, u, r["d"])
                for k in ("count", "tau", "p", "rho", "d"):
                    stat_rows.append("%s,%s,%d,%d,%s" % (name, k, i, j, fmt(vals[k])))

    head = ("# Source: tests/oracles/kendall_reference.py (scipy %s, numpy %s, mpmath %s); "
            "exact values rounded once to the nearest double.\n"
            "# Reference values for copula/kendall.cpp.\n" % (scipy.__version__, np.__version__,
                                                              mp.__version__))
    with open(os.path.join(DATA, "kendall_data.csv"), "w") as f:
        f.write(head + "# Data sets: variables x, y, z by case; '.' is a missing value.\n")
        f.write("case,x,y,z\n")
        f.write("\n".join(data_rows) + "\n")
    with open(os.path.join(DATA, "kendall_stats.csv"), "w") as f:
        f.write(head + "# Statistics of the pair (i, j) over its complete observations; "
                "'.' is a missing value.\n")
        f.write("case,stat,i,j,value\n")
        f.write("\n".join(stat_rows) + "\n")


def check_against_scipy(name, i, j, xs, ys, vals):
    g = len(xs)
    if not all(math.isfinite(v) for v in xs + ys):
        return  # scipy's rank routines do not take infinities
    if vals["tau"] is not None:
        t, p = st.kendalltau(xs, ys, method="asymptotic")
        assert math.isclose(t, vals["tau"], rel_tol=0, abs_tol=1e-12), (name, i, j, t, vals["tau"])
        if vals["p"] is not None:
            assert math.isclose(p, vals["p"], rel_tol=1e-9, abs_tol=1e-300), (name, i, j, p, vals["p"])
    if vals["rho"] is not None and g > 2:
        rho = st.spearmanr(xs, ys).correlation
        assert math.isclose(rho, vals["rho"], rel_tol=0, abs_tol=1e-12), (name, i, j, rho, vals["rho"])


if __name__ == "__main__":
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # scipy at g = 2
        main()
