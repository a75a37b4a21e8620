#!/usr/bin/env python3
"""Reference maximum-likelihood fit of a logistic regression, a smooth
non-quadratic test problem for the optimization server (optserver/).

Writes tests/data/optserver_logistic.csv: the data (40 observations of two
covariates and a 0/1 response, made by a fixed linear congruential
generator so the file stands on its own), the estimates of the intercept and
the two slopes that minimise the negative log-likelihood

    f(b) = sum_i log(1 + exp(eta_i)) - y_i eta_i,   eta_i = b0 + b1 x1_i + b2 x2_i,

and the inverse of its Hessian X'WX at the estimates (w_i = p_i (1 - p_i)),
the covariance matrix of the estimates.  Newton's method runs in mpmath at
60 significant digits until the step is below 1e-45; the values are rounded
once to the nearest double.  The gradient at the estimates is checked to be
below 1e-40.

    python3 tests/oracles/optserver_logistic.py > tests/data/optserver_logistic.csv
"""

import mpmath as mp

mp.mp.dps = 60

N = 40


def lcg(seed):
    state = seed
    while True:
        state = (1103515245 * state + 12345) % 2**31
        yield state / 2**31


def data():
    u = lcg(20240611)
    rows = []
    for i in range(N):
        x1 = round(4 * next(u) - 2, 3)
        x2 = round(3 * next(u) - 1, 3)
        eta = 0.5 - 1.2 * x1 + 0.8 * x2
        p = 1 / (1 + mp.e ** (-eta))
        y = 1 if next(u) < p else 0
        rows.append((x1, x2, y))
    return rows


def fit(rows):
    X = [[mp.mpf(1), mp.mpf(x1), mp.mpf(x2)] for x1, x2, _ in rows]
    y = [mp.mpf(r[2]) for r in rows]
    b = mp.matrix([0, 0, 0])
    for _ in range(200):
        g = mp.matrix([0, 0, 0])
        H = mp.zeros(3, 3)
        for xi, yi in zip(X, y):
            eta = sum(xi[k] * b[k] for k in range(3))
            p = 1 / (1 + mp.exp(-eta))
            for k in range(3):
                g[k] += (p - yi) * xi[k]
                for l in range(3):
                    H[k, l] += p * (1 - p) * xi[k] * xi[l]
        step = mp.lu_solve(H, g)
        b = b - step
        if mp.norm(step) < mp.mpf(10) ** -45:
            break
    assert mp.norm(g) < mp.mpf(10) ** -40
    return b, H ** -1


def main():
    rows = data()
    b, C = fit(rows)
    print("# Made by tests/oracles/optserver_logistic.py (mpmath, 60 digits); do not edit.")
    print("kind,i,j,value")
    for i, (x1, x2, y) in enumerate(rows):
        print(f"x1,{i},,{x1!r}")
        print(f"x2,{i},,{x2!r}")
        print(f"y,{i},,{y}")
    for k in range(3):
        print(f"beta,{k},,{float(b[k])!r}")
    for k in range(3):
        for l in range(k + 1):
            print(f"cov,{k},{l},{float(C[k, l])!r}")


if __name__ == "__main__":
    main()
