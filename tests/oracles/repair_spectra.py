#!/usr/bin/env python3
"""Indefinite symmetric matrices and their eigenvalues, for the covariance
repair tests (tests/numeric/repair_spectra_test.cpp).

Each case is Q diag(lambda) Q' for a fixed orthogonal Q (Gram-Schmidt on a
seeded Gaussian matrix; the first seed from the case's own up in steps of
1000 that gives positive variances), summed in mpmath at 50 digits and
rounded once to doubles; the eigenvalues listed are those of the
rounded matrix, computed with mpmath's symmetric eigen-solver at 50 digits and
rounded once to doubles (ascending).  Sizes run from 2 to 50 with one to
several negative eigenvalues: unit-diagonal (correlation-like) matrices,
covariances whose variances differ by orders of magnitude, and spectra where
power iterations converge slowly (the two largest eigenvalues close
together, or the negative one close to 0).  The first case is the 4 x 4
covariance with eigenvalues -0.479, 0.026, 2.74, 11.96.

Columns: case, n, eigenvalues (ascending, separated by blanks), the packed
lower triangle by rows (separated by blanks).

    python3 tests/oracles/repair_spectra.py > tests/data/repair_spectra.csv
"""

import math
import random

import mpmath as mp

mp.mp.dps = 50


def orthogonal(n, rng):
    """Q of Gram-Schmidt (twice) on a Gaussian matrix, in doubles: it need
    not be exactly orthogonal, since the eigenvalues listed are computed from
    the rounded matrix itself."""
    q = []
    for _ in range(n):
        v = [rng.gauss(0.0, 1.0) for _ in range(n)]
        for _ in range(2):
            for u in q:
                d = sum(a * b for a, b in zip(u, v))
                v = [a - d * b for a, b in zip(v, u)]
        norm = math.sqrt(sum(a * a for a in v))
        q.append([a / norm for a in v])
    return q  # q[k] is column k


def matrix(lam, seed, sd=None, unit=False, variances=True):
    """The packed matrix Q diag(lam) Q' (optionally scaled to a unit diagonal
    and then by sd_i sd_j), summed in mpmath and rounded once, and the
    eigenvalues of the rounded matrix; None when the seed gives a variance
    that is not positive."""
    n = len(lam)
    rng = random.Random(seed)
    q = orthogonal(n, rng)
    a = {}
    for i in range(n):
        for j in range(i + 1):
            a[i, j] = mp.fsum(mp.mpf(q[k][i]) * mp.mpf(lam[k]) * mp.mpf(q[k][j]) for k in range(n))
    if variances and any(a[i, i] <= 0 for i in range(n)):
        return None
    if unit:
        for i in range(n):
            for j in range(i):
                a[i, j] = a[i, j] / mp.sqrt(a[i, i] * a[j, j])
        for i in range(n):
            a[i, i] = mp.mpf(1)
    if sd:
        for i in range(n):
            for j in range(i + 1):
                a[i, j] *= mp.mpf(sd[i]) * mp.mpf(sd[j])
    packed = []
    full = mp.matrix(n, n)
    for i in range(n):
        for j in range(i + 1):
            x = float(a[i, j])
            packed.append(x)
            full[i, j] = full[j, i] = mp.mpf(x)
    ev = sorted(float(e) for e in mp.eigsy(full, eigvals_only=True))
    return packed, ev


def spectrum(n, negatives, rng, top=None):
    lam = [rng.uniform(0.05, 3.0) for _ in range(n - negatives)]
    lam += [-rng.uniform(0.01, 0.8) for _ in range(negatives)]
    if top:
        lam[0], lam[1] = top
    return lam


def main():
    rng = random.Random(20261215)
    cases = [("four", [-0.479, 0.026, 2.74, 11.96], 57, None, False)]
    # Sizes and the number of negative eigenvalues.
    for n, neg in [(2, 1), (3, 1), (5, 2), (8, 3), (12, 1), (20, 4), (30, 6), (50, 8)]:
        cases.append((f"cov{n}", spectrum(n, neg, rng), 100 + n, None, False))
    for n, neg in [(3, 1), (6, 2), (10, 3), (25, 5), (50, 10)]:
        cases.append((f"corr{n}", spectrum(n, neg, rng), 200 + n, None, True))
    for n, neg in [(4, 1), (9, 2), (16, 3), (40, 5)]:
        sd = [10.0 ** rng.uniform(-3, 3) for _ in range(n)]
        cases.append((f"scaled{n}", spectrum(n, neg, rng), 300 + n, sd, True))
    # The two largest eigenvalues within 1e-4 of each other, and a negative
    # eigenvalue close to 0 beside a large positive one.
    cases.append(("closetop6", spectrum(6, 1, rng, top=(5.0, 4.9995)), 401, None, False))
    cases.append(("closetop24", spectrum(24, 3, rng, top=(8.0, 7.9999)), 402, None, False))
    cases.append(("tinyneg7", [100.0, 3.0, 1.0, 0.5, 0.2, 0.1, -1e-6], 403, None, False))

    print("# Source: tests/oracles/repair_spectra.py (mpmath %s, 50 digits), each value rounded once "
          "to the nearest double." % mp.__version__)
    print("case,n,eigenvalues,packed")
    # Negative definite: no variance is positive.
    cases.append(("allneg3", [-0.5, -1.0, -2.0], 404, None, False, False))
    for name, lam, seed, sd, unit, *variances in cases:
        # The next seed until the matrix has positive variances.
        made = None
        while made is None:
            made = matrix(lam, seed, sd, unit, *variances)
            seed += 1000
        packed, ev = made
        print("%s,%d,%s,%s" % (name, len(lam), " ".join(repr(e) for e in ev),
                               " ".join(repr(x) for x in packed)))


main()
