#!/usr/bin/python3
"""Side-by-side check of the copula procedure's t-copula fit.

Draws n = 10^4 observations of d = 4 uniforms from a t copula (numpy, fixed
seed), fits a t copula to them by maximum likelihood twice -- with PROC
COPULA through the zok program, and with a direct scipy implementation (the
t-copula log-likelihood from scipy.stats, maximised by scipy.optimize over
degrees of freedom and an unconstrained Cholesky parametrisation of the
correlation matrix) -- and prints both log-likelihoods, the estimates, their
relative differences and the time ratio.

Run by hand from the top of the tree, after a release build:
    /usr/bin/python3 bench/compare/compare_t_copula.py [path/to/zok]
Needs python3-numpy and python3-scipy; the project does not depend on it.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import optimize, stats

N, D, DF_TRUE, SEED = 10_000, 4, 6.0, 20261214
R_TRUE = np.array([[1.0, 0.6, 0.4, 0.3],
                   [0.6, 1.0, 0.5, 0.2],
                   [0.4, 0.5, 1.0, 0.35],
                   [0.3, 0.2, 0.35, 1.0]])


def draw():
    rng = np.random.default_rng(SEED)
    z = rng.standard_normal((N, D)) @ np.linalg.cholesky(R_TRUE).T
    w = rng.chisquare(DF_TRUE, size=(N, 1)) / DF_TRUE
    return stats.t.cdf(z / np.sqrt(w), DF_TRUE)


def t_copula_loglik(u, df, R):
    x = stats.t.ppf(u, df)
    joint = stats.multivariate_t(loc=np.zeros(D), shape=R, df=df).logpdf(x)
    return float(np.sum(joint) - np.sum(stats.t.logpdf(x, df)))


def corr_from(params):
    """Correlation matrix from D(D-1)/2 unconstrained values: the rows of a
    lower-triangular factor normalised to unit length (always a valid R)."""
    L = np.eye(D)
    L[np.tril_indices(D, -1)] = params
    L /= np.linalg.norm(L, axis=1, keepdims=True)
    return L @ L.T


def fit_scipy(u):
    tau = stats.kendalltau
    R0 = np.eye(D)
    for i in range(D):
        for j in range(i):
            R0[i, j] = R0[j, i] = np.sin(np.pi / 2 * tau(u[:, i], u[:, j])[0])
    L0 = np.linalg.cholesky(R0)
    L0 /= np.diag(L0)[:, None]
    start = np.concatenate([[np.log(4.0)], L0[np.tril_indices(D, -1)]])

    def negll(p):
        return -t_copula_loglik(u, np.exp(p[0]), corr_from(p[1:]))

    res = optimize.minimize(negll, start, method="BFGS", options={"gtol": 1e-6})
    return np.exp(res.x[0]), corr_from(res.x[1:]), -res.fun


def fit_zok(u, zok):
    with tempfile.TemporaryDirectory() as lib:
        names = [f"u{k + 1}" for k in range(D)]
        with open(os.path.join(lib, "u.csv"), "w") as f:
            f.write(",".join(names) + "\n")
            for row in u:
                f.write(",".join(repr(float(v)) for v in row) + "\n")
        prog = os.path.join(lib, "fit.zok")
        with open(prog, "w") as f:
            f.write("proc copula data=cmp.u; var u1-u4;\n"
                    "  fit t / marginals=uniform outcopula=cmp.est;\n"
                    "  nloptions gconv=1e-12 fconv=1e-15;\nrun;\n")
        start = time.perf_counter()
        out = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"],
                             capture_output=True, text=True, check=True)
        seconds = time.perf_counter() - start
        loglik = next(float(line.split()[-1]) for line in out.stdout.splitlines()
                      if line.strip().startswith("Log Likelihood"))
        rows = [line.strip().split(",") for line in open(os.path.join(lib, "est.csv"))]
        head = rows[0]
        df = float(next(r for r in rows[1:] if r[head.index("_TYPE_")] == "PARM")[head.index("_PARM1")])
        R = np.array([[float(r[head.index(n)]) for n in names]
                      for r in rows[1:] if r[head.index("_TYPE_")] == "COR"])
        return df, R, loglik, seconds


def main():
    zok = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/zok"
    u = draw()
    df_z, R_z, ll_z, t_z = fit_zok(u, zok)
    start = time.perf_counter()
    df_s, R_s, ll_s, = fit_scipy(u)
    t_s = time.perf_counter() - start
    ll_z_check = t_copula_loglik(u, df_z, R_z)

    print(f"n = {N}, d = {D}, true DF = {DF_TRUE}")
    print(f"{'':28}{'zok':>18}{'scipy':>18}{'relative diff':>16}")
    print(f"{'log-likelihood':28}{ll_z:18.9f}{ll_s:18.9f}{(ll_z - ll_s) / abs(ll_s):16.2e}")
    print(f"{'  zok estimates, scipy ll':28}{ll_z_check:18.9f}")
    print(f"{'DF':28}{df_z:18.8f}{df_s:18.8f}{(df_z - df_s) / df_s:16.2e}")
    for i in range(D):
        for j in range(i):
            name = f"R[{i + 1},{j + 1}]"
            print(f"{name:28}{R_z[i, j]:18.8f}{R_s[i, j]:18.8f}"
                  f"{(R_z[i, j] - R_s[i, j]) / abs(R_s[i, j]):16.2e}")
    print(f"{'seconds':28}{t_z:18.3f}{t_s:18.3f}")
    print(f"time ratio scipy / zok: {t_s / t_z:.1f}")


if __name__ == "__main__":
    main()
