#!/usr/bin/python3
"""Side-by-side check of the copula procedure's t-copula fit.

Draws n = 10^5 observations of d = 5 uniforms from a t copula (numpy, fixed
seed) and fits a t copula to them by maximum likelihood twice: with PROC
COPULA through the zok program, and with a competent scipy
implementation -- the t-copula log-likelihood written out (one Cholesky
factor of R per evaluation, the quantiles and the margins' log densities
cached per DF, so that only a new DF costs quantiles), maximised by
L-BFGS-B over DF in [1 + sqrt(eps), 100] and an unconstrained Cholesky
parametrisation of R, from the same starting values (R from Kendall's tau,
DF 4), to a relative change of the objective of 1e-12 or a projected
gradient of 1e-6; zok's fit stops at a relative change of 1e-12 too (FCONV,
and GCONV at the same level).  Prints both log-likelihoods (each also recomputed from the
other's estimates), the estimates, and the times: the whole zok process and
its PROC COPULA step (from OPTIONS STIMER) beside scipy's fit alone, as
ratios peer/ours (above 1 zok is faster).  The two must reach the same
maximum: log-likelihoods within 1e-6 relative.

Run by hand from the top of the tree, after a release build:
    /usr/bin/python3 bench/compare/compare_t_copula.py [path/to/zok] [n] [d]
A d other than 5 draws from the correlation 0.6^|i - j|; from d = 6 on both
sides calibrate (R from Kendall's tau, DF alone by maximum likelihood), as
the procedure does there.
Needs python3-numpy and python3-scipy; the project does not depend on them.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

# scipy's side on one thread, as zok's fit runs (numpy's BLAS would
# otherwise start a pool of its own); the zok process gets the environment
# as it was.
ENV = dict(os.environ)
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
from scipy import optimize, special, stats  # noqa: E402

D, DF_TRUE, SEED = 5, 6.0, 20261214
R_TRUE = np.array([[1.0, 0.6, 0.4, 0.3, 0.2],
                   [0.6, 1.0, 0.5, 0.2, 0.3],
                   [0.4, 0.5, 1.0, 0.35, 0.25],
                   [0.3, 0.2, 0.35, 1.0, 0.45],
                   [0.2, 0.3, 0.25, 0.45, 1.0]])
DF_LOWER = 1.0 + np.sqrt(np.finfo(float).eps)


def draw(n):
    rng = np.random.default_rng(SEED)
    z = rng.standard_normal((n, D)) @ np.linalg.cholesky(R_TRUE).T
    w = rng.chisquare(DF_TRUE, size=(n, 1)) / DF_TRUE
    return stats.t.cdf(z / np.sqrt(w), DF_TRUE)


class TCopula:
    """The t-copula log-likelihood of u with the quantiles kept per DF."""

    def __init__(self, u):
        self.u = u
        self.cache = {}

    def margins(self, df):
        hit = self.cache.get(df)
        if hit is None:
            if len(self.cache) > 8:
                self.cache.clear()
            x = stats.t.ppf(self.u, df)
            hit = (x, float(np.sum(stats.t.logpdf(x, df))))
            self.cache[df] = hit
        return hit

    def loglik(self, df, R):
        x, marginal = self.margins(df)
        n, d = x.shape
        try:
            L = np.linalg.cholesky(R)
        except np.linalg.LinAlgError:
            return -np.inf
        y = np.linalg.solve(L, x.T)  # L^-1 x, d x n
        Q = np.einsum("ij,ij->j", y, y)
        logdet = 2.0 * np.sum(np.log(np.diag(L)))
        const = (special.gammaln((df + d) / 2) - special.gammaln(df / 2)
                 - d / 2 * np.log(df * np.pi))
        joint = n * const - n / 2 * logdet - (df + d) / 2 * np.sum(np.log1p(Q / df))
        return float(joint - marginal)


def corr_from(params):
    """R from D(D-1)/2 unconstrained values: the rows of a lower-triangular
    factor normalised to unit length (always a valid R)."""
    L = np.eye(D)
    L[np.tril_indices(D, -1)] = params
    L /= np.linalg.norm(L, axis=1, keepdims=True)
    return L @ L.T


def start_values(u):
    R0 = np.eye(D)
    for i in range(D):
        for j in range(i):
            R0[i, j] = R0[j, i] = np.sin(np.pi / 2 * stats.kendalltau(u[:, i], u[:, j])[0])
    L0 = np.linalg.cholesky(R0)
    L0 /= np.diag(L0)[:, None]
    return np.concatenate([[4.0], L0[np.tril_indices(D, -1)]])


def fit_scipy(u):
    model = TCopula(u)
    start = start_values(u)
    if D >= 6:
        # From six variables on the procedure calibrates: R from Kendall's
        # tau, DF alone by maximum likelihood; the peer does the same.
        R0 = corr_from(start[1:])
        res = optimize.minimize(lambda p: -model.loglik(p[0], R0), start[:1], method="L-BFGS-B",
                                bounds=[(DF_LOWER, 100.0)],
                                options={"ftol": 1e-12, "gtol": 1e-6, "maxiter": 500})
        return res.x[0], R0, -res.fun, res.nit

    def negll(p):
        return -model.loglik(p[0], corr_from(p[1:]))

    bounds = [(DF_LOWER, 100.0)] + [(None, None)] * (len(start) - 1)
    res = optimize.minimize(negll, start, method="L-BFGS-B", bounds=bounds,
                            options={"ftol": 1e-12, "gtol": 1e-6, "maxiter": 500,
                                     "maxfun": 20000})
    return res.x[0], corr_from(res.x[1:]), -res.fun, res.nit


def fit_zok(u, zok):
    with tempfile.TemporaryDirectory() as lib:
        names = [f"u{k + 1}" for k in range(D)]
        np.savetxt(os.path.join(lib, "u.csv"), u, delimiter=",", fmt="%.17g",
                   header=",".join(names), comments="")
        prog = os.path.join(lib, "fit.zok")
        with open(prog, "w") as f:
            f.write("options stimer;\n"
                    f"proc copula data=cmp.u; var u1-u{D};\n"
                    "  fit t / marginals=uniform outcopula=cmp.est;\n"
                    "  nloptions fconv=1e-12 gconv=1e-12;\nrun;\n")
        start = time.perf_counter()
        out = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"],
                             capture_output=True, text=True, check=True, env=ENV)
        seconds = time.perf_counter() - start
        step = re.search(r"COPULA procedure used ([0-9.]+) seconds of real time and "
                         r"([0-9.]+) seconds of CPU time", out.stderr)
        loglik = next(float(line.split()[-1]) for line in out.stdout.splitlines()
                      if line.strip().startswith("Log Likelihood"))
        rows = [line.strip().split(",") for line in open(os.path.join(lib, "est.csv"))]
        head = rows[0]
        df = float(next(r for r in rows[1:] if r[head.index("_TYPE_")] == "PARM")[head.index("_PARM1")])
        R = np.array([[float(r[head.index(n)]) for n in names]
                      for r in rows[1:] if r[head.index("_TYPE_")] == "COR"])
        return df, R, loglik, seconds, float(step.group(1)), float(step.group(2))


def main():
    global D, R_TRUE
    zok = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/zok"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    if len(sys.argv) > 3 and int(sys.argv[3]) != D:
        D = int(sys.argv[3])
        R_TRUE = 0.6 ** np.abs(np.subtract.outer(np.arange(D), np.arange(D)))
    u = draw(n)
    df_z, R_z, ll_z, t_z, step_real, step_cpu = fit_zok(u, zok)
    start = time.perf_counter()
    cpu0 = time.process_time()
    df_s, R_s, ll_s, nit = fit_scipy(u)
    t_s = time.perf_counter() - start
    cpu_s = time.process_time() - cpu0
    check = TCopula(u)
    ll_z_check = check.loglik(df_z, R_z)
    ll_s_check = check.loglik(df_s, R_s)

    print(f"n = {n}, d = {D}, true DF = {DF_TRUE}; scipy L-BFGS-B iterations {nit}")
    print(f"{'':28}{'zok':>18}{'scipy':>18}{'relative diff':>16}")
    print(f"{'log-likelihood':28}{ll_z:18.9f}{ll_s:18.9f}{(ll_z - ll_s) / abs(ll_s):16.2e}")
    print(f"{'  recomputed by scipy':28}{ll_z_check:18.9f}{ll_s_check:18.9f}"
          f"{(ll_z_check - ll_s_check) / abs(ll_s_check):16.2e}")
    print(f"{'DF':28}{df_z:18.8f}{df_s:18.8f}{(df_z - df_s) / df_s:16.2e}")
    for i in range(D):
        for j in range(i):
            name = f"R[{i + 1},{j + 1}]"
            print(f"{name:28}{R_z[i, j]:18.8f}{R_s[i, j]:18.8f}"
                  f"{(R_z[i, j] - R_s[i, j]) / abs(R_s[i, j]):16.2e}")
    same = abs(ll_z_check - ll_s_check) <= 1e-6 * abs(ll_s_check)
    print(f"same maximum (log-likelihoods within 1e-6 relative): {'yes' if same else 'NO'}")
    print(f"{'seconds, real':28}{'':18}{t_s:18.3f}")
    print(f"{'  zok whole process':28}{t_z:18.3f}")
    print(f"{'  zok PROC COPULA step':28}{step_real:18.3f}")
    print(f"{'seconds, CPU':28}{step_cpu:18.3f}{cpu_s:18.3f}")
    print(f"ratio scipy fit / zok whole process (real): {t_s / t_z:.2f}")
    print(f"ratio scipy fit / zok fit alone (real):     {t_s / step_real:.2f}")
    print(f"ratio scipy fit / zok fit alone (CPU):      {cpu_s / step_cpu:.2f}")


if __name__ == "__main__":
    main()
