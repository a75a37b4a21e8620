#!/usr/bin/python3
"""Side-by-side check of the copula procedure's t-copula fit.

Draws n observations of d variables from a t copula (DF 6; numpy, a new seed
every repetition) and fits a t copula to them twice: with PROC COPULA through
the zok program, and with a competent scipy implementation.  Both fit the
same pseudo-observations: with empirical margins (the default) the average
ranks of each column over n + 1, with --uniform the draws themselves.

The peer is written the way one would write it for speed:
- quantiles are taken only of the distinct pseudo-observations: every
  column of ranks is a permutation of the same values, and t quantiles are
  odd about 1/2, so only the values at or below 1/2 are inverted (with
  uniform margins every cell is its own value, folded the same way);
- the quantiles are kept per DF, and a new DF starts from the last one by
  Newton steps (a first-order step in DF, then Newton on the distribution
  function) instead of a fresh inversion;
- the log-likelihood's gradient is analytic: in R through an unconstrained
  Cholesky parametrisation (rows of a unit-diagonal factor scaled to unit
  length), in DF through dq/dDF = -dF/dDF / f, dF/dDF by a central
  difference of the distribution function;
- per-cell terms that depend only on the quantile (ln(1 + q^2/DF) and its
  DF derivative) are summed over the distinct values weighted by their
  counts; the quadratic forms are one matrix product.
From d = 6 on the procedure calibrates (R from Kendall's tau, DF alone by
maximum likelihood), and so does the peer: R from scipy's Kendall's tau per
pair, DF by a bounded scalar search (Brent) on the log-likelihood with R
fixed.  Otherwise both maximise over DF in [1 + sqrt(eps), 100] and R from
the same start (R from Kendall's tau, DF 4): scipy by L-BFGS-B to a relative
change of 1e-13 or a projected gradient of 1e-7, zok to FCONV=GCONV=1e-12.

Each repetition prints the two maxima (the peer's log-likelihood function
evaluated at both estimates; they must agree to 1e-8 relative) and the
times: zok's PROC COPULA step (OPTIONS STIMER; it holds the margins, the
starting values and the fit) beside the peer's fit (ranks, starting values
and fit) in this process, and the whole `zok run` beside the peer as a
program of its own (python3 with numpy and scipy loaded, the CSV read by
pandas, the fit).  At the end the medians of the ratios peer time / zok
time (above 1 zok is faster).

Run from the top of the tree after a release build:
    /usr/bin/python3 bench/compare/compare_t_copula.py [zok] [n] [d] [--uniform] [--reps K]
Defaults: build/release/bin/zok, n = 100000, d = 5, empirical margins, 3
repetitions.  d other than 5 draws from the correlation 0.6^|i - j|.
Needs python3-numpy, python3-scipy and python3-pandas; the project does not depend on them.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

# The peer on one thread, as zok's fit runs; the zok process gets the
# environment as it was.
ENV = dict(os.environ)
for _k in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(_k, None)
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
from scipy import linalg, optimize, special, stats  # noqa: E402

DF_TRUE = 6.0
DF_LOWER = 1.0 + np.sqrt(np.finfo(float).eps)
R5 = np.array([[1.0, 0.6, 0.4, 0.3, 0.2],
               [0.6, 1.0, 0.5, 0.2, 0.3],
               [0.4, 0.5, 1.0, 0.35, 0.25],
               [0.3, 0.2, 0.35, 1.0, 0.45],
               [0.2, 0.3, 0.25, 0.45, 1.0]])


def true_corr(d):
    if d == 5:
        return R5
    return 0.6 ** np.abs(np.subtract.outer(np.arange(d), np.arange(d)))


def draw(n, d, seed):
    rng = np.random.default_rng(seed)
    z = rng.standard_normal((n, d)) @ np.linalg.cholesky(true_corr(d)).T
    w = rng.chisquare(DF_TRUE, size=(n, 1)) / DF_TRUE
    return stats.t.cdf(z / np.sqrt(w), DF_TRUE)


def t_log_density(x, df):
    """ln f of Student's t at x."""
    return (special.gammaln((df + 1) / 2) - special.gammaln(df / 2) - 0.5 * np.log(df * np.pi)
            - (df + 1) / 2 * np.log1p(x * x / df))


class Cells:
    """The pseudo-observations as distinct values at or below 1/2 (v), the
    index of each cell's value (idx), its sign (sgn: -1 where the cell is
    1 - v) and how often each value occurs (count)."""

    def __init__(self, data, empirical):
        n, d = data.shape
        if empirical:
            # Twice the average rank is an integer k; the cell is k / (2(n+1)).
            k = np.rint(2 * stats.rankdata(data, axis=0)).astype(np.int64)
            m = 2 * (n + 1)
            folded = np.minimum(k, m - k)
            values, idx = np.unique(folded, return_inverse=True)
            self.v = values / m
            self.sgn = np.where(k > m // 2, -1.0, 1.0)
            self.u = k / m
        else:
            u = data
            folded = np.where(u > 0.5, 1 - u, u)
            self.v = folded.ravel()
            idx = np.arange(n * d)
            self.sgn = np.where(u > 0.5, -1.0, 1.0)
            self.u = u
        self.idx = idx.reshape(n, d)
        self.count = np.bincount(self.idx.ravel(), minlength=len(self.v)).astype(float)
        self.n, self.d = n, d


class TCopula:
    """The t-copula log-likelihood with its analytic gradient."""

    def __init__(self, cells):
        self.c = cells
        self.cache = {}
        self.last = None  # (df, q, dq) of the last DF

    def quantiles(self, df):
        hit = self.cache.get(df)
        if hit is not None:
            return hit
        v = self.c.v
        if self.last is None:
            q = special.stdtrit(df, v)
        else:
            df0, q0, dq0 = self.last
            q = q0 + dq0 * (df - df0)
            for _ in range(30):
                step = (special.stdtr(df, q) - v) / np.exp(t_log_density(q, df))
                q -= step
                if np.max(np.abs(step) / (1 + np.abs(q))) < 1e-14:
                    break
        q[v == 0.5] = 0.0
        h = 1e-4 * df
        f = np.exp(t_log_density(q, df))
        dq = -(special.stdtr(df + h, q) - special.stdtr(df - h, q)) / (2 * h) / f
        if len(self.cache) > 8:
            self.cache.clear()
        self.cache[df] = (q, dq)
        self.last = (df, q, dq)
        return q, dq

    def loglik(self, df, R, want_grad=False):
        c = self.c
        n, d = c.n, c.d
        q, dq = self.quantiles(df)
        try:
            L = np.linalg.cholesky(R)
        except np.linalg.LinAlgError:
            return (-np.inf, None, None) if want_grad else -np.inf
        P = linalg.cho_solve((L, True), np.eye(d))
        logdet = 2.0 * np.sum(np.log(np.diag(L)))
        X = c.sgn * q[c.idx]
        Y = X @ P
        Q = np.einsum("ij,ij->i", Y, X)
        A = np.log1p(Q / df)
        r = q * q / df
        B = np.log1p(r)
        const = (special.gammaln((df + d) / 2) + (d - 1) * special.gammaln(df / 2)
                 - d * special.gammaln((df + 1) / 2))
        ll = n * const - n / 2 * logdet - (df + d) / 2 * A.sum() + (df + 1) / 2 * (c.count @ B)
        if not want_grad:
            return ll
        DX = c.sgn * dq[c.idx]
        G = np.einsum("ij,ij->i", Y, DX)  # x'P x'_DF per row
        dconst = (special.digamma((df + d) / 2) + (d - 1) * special.digamma(df / 2)
                  - d * special.digamma((df + 1) / 2)) / 2
        dA = (2 * G / df - Q / df ** 2) / (1 + Q / df)
        dB = (2 * q * dq / df - r / df) / (1 + r)
        g_df = (n * dconst - A.sum() / 2 - (df + d) / 2 * dA.sum()
                + (c.count @ B) / 2 + (df + 1) / 2 * (c.count @ dB))
        # d ll = tr(GR dR) with GR = -n/2 P + (df+d)/2 Y' diag(1/(df+Q)) Y.
        GR = -n / 2 * P + (df + d) / 2 * (Y.T @ (Y / (df + Q)[:, None]))
        return ll, g_df, GR


def corr_from(params, d):
    """R from d(d-1)/2 unconstrained values, with the factor and row norms."""
    M = np.eye(d)
    M[np.tril_indices(d, -1)] = params
    norms = np.linalg.norm(M, axis=1, keepdims=True)
    L = M / norms
    return L @ L.T, L, norms


def kendall_corr(data):
    d = data.shape[1]
    R = np.eye(d)
    for i in range(d):
        for j in range(i):
            R[i, j] = R[j, i] = np.sin(np.pi / 2 * stats.kendalltau(data[:, i], data[:, j])[0])
    return R


def fit_scipy(data, empirical):
    """The peer's fit from the raw data: (DF, R, iterations)."""
    n, d = data.shape
    cells = Cells(data, empirical)
    model = TCopula(cells)
    R0 = kendall_corr(data)
    if d >= 6:
        res = optimize.minimize_scalar(lambda df: -model.loglik(df, R0), bounds=(DF_LOWER, 100.0),
                                       method="bounded", options={"xatol": 1e-7})
        return res.x, R0, res.nfev, cells
    L0 = np.linalg.cholesky(R0)
    L0 /= np.diag(L0)[:, None]
    start = np.concatenate([[4.0], L0[np.tril_indices(d, -1)]])
    rows, cols = np.tril_indices(d, -1)

    def negll(p):
        R, L, norms = corr_from(p[1:], d)
        ll, g_df, GR = model.loglik(p[0], R, True)
        if g_df is None:
            return np.inf, np.zeros_like(p)
        gL = 2 * GR @ L
        gM = (gL - np.sum(gL * L, axis=1, keepdims=True) * L) / norms
        return -ll, -np.concatenate([[g_df], gM[rows, cols]])

    bounds = [(DF_LOWER, 100.0)] + [(None, None)] * (len(start) - 1)
    res = optimize.minimize(negll, start, jac=True, method="L-BFGS-B", bounds=bounds,
                            options={"ftol": 1e-13, "gtol": 1e-7, "maxiter": 1000})
    return res.x[0], corr_from(res.x[1:], d)[0], res.nit, cells


def write_csv(lib, data):
    names = [f"u{k + 1}" for k in range(data.shape[1])]
    np.savetxt(os.path.join(lib, "u.csv"), data, delimiter=",", fmt="%.17g",
               header=",".join(names), comments="")
    return os.path.join(lib, "u.csv")


def fit_zok(lib, d, zok, empirical):
    names = [f"u{k + 1}" for k in range(d)]
    prog = os.path.join(lib, "fit.zok")
    margins = "" if empirical else " / marginals=uniform"
    sep = " " if margins else " / "
    with open(prog, "w") as f:
        f.write("options stimer;\n"
                f"proc copula data=cmp.u; var u1-u{d};\n"
                f"  fit t{margins}{sep}outcopula=cmp.est;\n"
                "  nloptions fconv=1e-12 gconv=1e-12;\nrun;\n")
    start = time.perf_counter()
    out = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"],
                         capture_output=True, text=True, check=True, env=ENV)
    seconds = time.perf_counter() - start
    step = re.search(r"COPULA procedure used ([0-9.]+) seconds of real time", out.stderr)
    rows = [line.strip().split(",") for line in open(os.path.join(lib, "est.csv"))]
    head = rows[0]
    df = float(next(r for r in rows[1:] if r[head.index("_TYPE_")] == "PARM")[head.index("_PARM1")])
    R = np.array([[float(r[head.index(n)]) for n in names]
                  for r in rows[1:] if r[head.index("_TYPE_")] == "COR"])
    return df, R, seconds, float(step.group(1))


def peer_process(csv, empirical):
    """The peer as a program of its own: read the CSV (pandas), fit, print DF."""
    import pandas as pd
    data = pd.read_csv(csv, dtype=np.float64, engine="c").to_numpy()
    df, R, _, _ = fit_scipy(data, empirical)
    print(repr(df))


def main():
    if "--peer-process" in sys.argv:
        peer_process(sys.argv[sys.argv.index("--peer-process") + 1], "--uniform" not in sys.argv)
        return
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    empirical = "--uniform" not in sys.argv
    reps = 3
    if "--reps" in sys.argv:
        reps = int(sys.argv[sys.argv.index("--reps") + 1])
        args.remove(str(reps))
    zok = args[0] if args else "build/release/bin/zok"
    n = int(args[1]) if len(args) > 1 else 100_000
    d = int(args[2]) if len(args) > 2 else 5
    print(f"n = {n}, d = {d}, {'empirical' if empirical else 'uniform'} margins, "
          f"{'calibrated' if d >= 6 else 'MLE'}, true DF = {DF_TRUE}, {os.cpu_count()} cores, "
          f"{time.strftime('%Y-%m-%d')}")
    whole, step = [], []
    peer_env = dict(os.environ)
    for rep in range(reps):
        data = draw(n, d, 20261214 + rep)
        with tempfile.TemporaryDirectory() as lib:
            csv = write_csv(lib, data)
            df_z, R_z, t_z, t_step = fit_zok(lib, d, zok, empirical)
            t0 = time.perf_counter()
            df_s, R_s, nit, cells = fit_scipy(data, empirical)
            t_s = time.perf_counter() - t0
            t0 = time.perf_counter()
            cmd = [sys.executable, os.path.abspath(__file__), "--peer-process", csv]
            out = subprocess.run(cmd + ([] if empirical else ["--uniform"]), capture_output=True,
                                 text=True, check=True, env=peer_env)
            t_p = time.perf_counter() - t0
        check = TCopula(cells)
        ll_z, ll_s = check.loglik(df_z, R_z), check.loglik(df_s, R_s)
        rel = (ll_z - ll_s) / abs(ll_s)
        same = abs(rel) <= 1e-8 and abs(float(out.stdout) - df_s) <= 1e-6 * df_s
        print(f"rep {rep + 1}: max log L zok {ll_z:.10f} scipy {ll_s:.10f} (rel {rel:+.1e}, "
              f"{'same' if same else 'DIFFERENT'}); DF {df_z:.7f} / {df_s:.7f}; scipy "
              f"{nit} {'evaluations' if d >= 6 else 'iterations'}")
        print(f"       seconds: scipy fit {t_s:.3f}, scipy whole process {t_p:.3f}; "
              f"zok PROC COPULA step {t_step:.3f}, zok whole process {t_z:.3f}")
        whole.append(t_p / t_z)
        step.append(t_s / t_step)
    print(f"median ratio scipy fit / zok fit alone (PROC COPULA step): {np.median(step):.2f}")
    print(f"median ratio scipy process / zok process (read CSV, fit):  {np.median(whole):.2f}")


if __name__ == "__main__":
    main()
