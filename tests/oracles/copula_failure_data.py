#!/usr/bin/env python3
"""Writes the data of the copula failure tests (tests/e2e/data/copula_failure/)
and checks the Kendall's tau of every pair the tests rely on.

  neg3.csv     x, y, z: tau(x, y) > 0, tau(x, z) and tau(y, z) < 0, so that a
               Frank copula of three variables has no starting THETA.
  clayneg.csv  x, y, z: every tau negative, so the mean of the Clayton THETAs
               2 tau / (1 - tau) is negative.
  gumneg.csv   x, y: tau negative, so the calibrated Gumbel THETA is 1.
  groups.csv   g, x, y, z: groups 1 and 3 with positive taus, group 2 like
               neg3.csv.
"""
import os
import random


def kendalltau(a, b):
    """Kendall's tau of two columns without ties: (concordant - discordant) / pairs."""
    n, s = len(a), 0
    for i in range(n):
        for j in range(i + 1, n):
            p = (a[i] - a[j]) * (b[i] - b[j])
            s += (p > 0) - (p < 0)
    return (s / (n * (n - 1) / 2),)

here = os.path.join(os.path.dirname(__file__), "..", "e2e", "data", "copula_failure")


def write(name, header, rows):
    with open(os.path.join(here, name), "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join(f"{v:.6f}" if isinstance(v, float) else str(v) for v in r) + "\n")


def taus(rows, cols):
    out = []
    for i in range(len(cols)):
        for j in range(i + 1, len(cols)):
            out.append(kendalltau([r[cols[i]] for r in rows], [r[cols[j]] for r in rows])[0])
    return out


rng = random.Random(5)


def neg_rows(n, sign_z):
    rows = []
    for _ in range(n):
        a = rng.gauss(0, 1)
        b = a + rng.gauss(0, 0.7)
        c = sign_z * a + rng.gauss(0, 0.9)
        rows.append((round(a, 6), round(b, 6), round(c, 6)))
    return rows


neg3 = neg_rows(60, -1)
t = taus(neg3, [0, 1, 2])
assert t[0] > 0 and t[1] < 0 and t[2] < 0, t
write("neg3.csv", ["x", "y", "z"], neg3)

clay = []
for _ in range(60):
    a, b = rng.gauss(0, 1), rng.gauss(0, 1)
    clay.append((round(a, 6), round(b - 0.3 * a, 6), round(-(a + b) + rng.gauss(0, 0.8), 6)))
t = taus(clay, [0, 1, 2])
assert all(v < 0 for v in t), t
assert sum(2 * v / (1 - v) for v in t) < 0
write("clayneg.csv", ["x", "y", "z"], clay)

gum = []
for _ in range(40):
    a = rng.gauss(0, 1)
    gum.append((round(a, 6), round(-a + rng.gauss(0, 0.8), 6)))
assert taus(gum, [0, 1])[0] < 0
write("gumneg.csv", ["x", "y"], gum)

groups = []
for g in (1, 2, 3):
    rows = neg_rows(40, -1 if g == 2 else 1)
    t = taus(rows, [0, 1, 2])
    assert (t[1] < 0 and t[2] < 0) if g == 2 else all(v > 0 for v in t), (g, t)
    groups += [(g,) + r for r in rows]
write("groups.csv", ["g", "x", "y", "z"], groups)
