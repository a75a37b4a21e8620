#!/usr/bin/env python3
"""Reference multivariate normal and t log densities (copula/mvdensity.cpp).

Writes tests/data/mvdensity_reference.csv.  Rows:
  kind,d,nu,x_1..x_d,mean_1..mean_d,A packed (lower triangle by rows),value
with kind "mvn" (N(mean, A) at x; nu unused, 0) or "mvt" (t with nu degrees
of freedom, location 0 and scale matrix A at x; the mean columns are 0).
Values from the closed forms
  ln N = -(d/2) ln(2 pi) - ln det(A)/2 - q/2,
  ln t = ln G((nu+d)/2) - ln G(nu/2) - (d/2) ln(nu pi) - ln det(A)/2
         - ((nu+d)/2) ln(1 + q/nu),   q = (x - mean)' A^-1 (x - mean),
with mpmath's matrix inverse and determinant at 50 digits, each rounded once
to the nearest double.

    python3 tests/oracles/mvdensity_reference.py > tests/data/mvdensity_reference.csv
"""

import mpmath as mp

mp.mp.dps = 50


def f(x):
    return mp.mpf(float(x))


def full(packed, d):
    M = mp.matrix(d, d)
    k = 0
    for i in range(d):
        for j in range(i + 1):
            M[i, j] = M[j, i] = f(packed[k])
            k += 1
    return M


def quad(M, v):
    return (v.T * mp.inverse(M) * v)[0, 0]


def mvn(x, mean, packed):
    d = len(x)
    M = full(packed, d)
    v = mp.matrix([f(a) - f(b) for a, b in zip(x, mean)])
    return -mp.mpf(d) / 2 * mp.log(2 * mp.pi) - mp.log(mp.det(M)) / 2 - quad(M, v) / 2


def mvt(x, packed, nu):
    d = len(x)
    M = full(packed, d)
    v = mp.matrix([f(a) for a in x])
    nu = f(nu)
    return (mp.loggamma((nu + d) / 2) - mp.loggamma(nu / 2) - mp.mpf(d) / 2 * mp.log(nu * mp.pi)
            - mp.log(mp.det(M)) / 2 - (nu + d) / 2 * mp.log(1 + quad(M, v) / nu))


def out(*cells):
    print(",".join(c if isinstance(c, str) else repr(float(c)) for c in cells))


MATRICES = {
    1: [2.5],
    2: [1.0, 0.5, 2.0],
    3: [1.0, 0.3, 1.0, -0.2, 0.4, 1.0],
    4: [4.0, 1.0, 3.0, 0.5, -0.7, 2.0, 0.2, 0.4, -0.3, 1.5],
    # Equicorrelation 0.999: nearly singular, still positive definite.
    5: [1.0, 0.999, 1.0, 0.999, 0.999, 1.0, 0.999, 0.999, 0.999, 1.0,
        0.999, 0.999, 0.999, 0.999, 1.0],
}

POINTS = {
    1: [[0.0], [1.3], [-7.5]],
    2: [[0.0, 0.0], [0.4, -1.1], [3.0, 2.5]],
    3: [[0.0, 0.0, 0.0], [0.5, -0.25, 1.75], [-2.0, 1.0, 0.3]],
    4: [[0.1, 0.2, 0.3, 0.4], [-1.0, 2.0, -0.5, 0.25]],
    5: [[0.0] * 5, [0.5, 0.5, 0.5, 0.5, 0.5], [0.1, -0.1, 0.2, 0.0, 0.05]],
}

MEANS = {1: [0.5], 2: [0.25, -0.5], 3: [0.0, 0.1, -0.1], 4: [1.0, 0.0, -1.0, 0.5],
         5: [0.0] * 5}


def main():
    print(f"# Source: tests/oracles/mvdensity_reference.py (mpmath {mp.__version__}, 50 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference log densities for copula/mvdensity.cpp.")
    print("kind,d,nu,x,mean,A,value")
    for d, A in MATRICES.items():
        for x in POINTS[d]:
            out("mvn", d, 0, *x, *MEANS[d], *A, mvn(x, MEANS[d], A))
            for nu in (1.0, 3.5, 30.0):
                out("mvt", d, nu, *x, *([0.0] * d), *A, mvt(x, A, nu))


if __name__ == "__main__":
    main()
