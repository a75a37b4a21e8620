#!/usr/bin/python3
"""Side-by-side check of the copula procedure's Archimedean fits.

For each of the Clayton (theta 2), Gumbel (theta 2) and Frank (theta 6)
copulas, draws n = 10^4 pairs of uniforms from the family itself (numpy,
fixed seed: Clayton by its gamma frailty, Gumbel by its positive stable
frailty (Chambers, Mallows and Stuck 1976), Frank by the conditional
inverse) and fits the family to them by maximum likelihood twice: with PROC
COPULA through the zok program, and with a competent scipy implementation
-- the two-variable log density in closed form, vectorised over the
observations, with the logarithms of the data (the terms theta does not
change) formed once, maximised by minimize_scalar's bounded method (Brent)
over the procedure's bounds of theta to xatol = 1e-6 (zok's fit stops at its
default GCONV = 1e-8, which leaves theta within about 1e-5 here), then the
standard error from a central second difference of the log-likelihood, as
the procedure reports one.  The two must reach the same maximum: the
log-likelihoods, each recomputed by scipy at the other's estimate, within
1e-6 relative.

Times, per family:
  whole process  the zok process that runs the one FIT (start-up, reading
                 the CSV, printing) beside scipy's fit alone;
  fit alone      the PROC COPULA step's real time per FIT statement: a step
                 with 41 FIT statements (PRINT=NOPRINT) less a step with one,
                 divided by 40, so that reading the data is not counted
                 (scipy's data are in memory too); scipy's fit alone is the
                 median of 41 fits.
Ratios are peer/ours: above 1 zok is faster.

Run by hand from the top of the tree, after a release build:
    /usr/bin/python3 bench/compare/compare_archimedean.py [path/to/zok]
Needs python3-numpy and python3-scipy; the project does not depend on them.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

# scipy's side on one thread, as zok's fit runs; the zok process gets the
# environment as it was.
ENV = dict(os.environ)
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
from scipy import optimize  # noqa: E402

N, SEED, REPEAT = 10_000, 20261214, 41
THETA_MIN = 1.053671212772351e-8
BOUNDS = {"clayton": (THETA_MIN, 100.0), "gumbel": (1.0000000105367122, 100.0),
          "frank": (-100.0, 100.0)}
TRUE = {"clayton": 2.0, "gumbel": 2.0, "frank": 6.0}


def draw(family, theta, n, rng):
    e = rng.exponential(size=(n, 2))
    if family == "clayton":
        v = rng.gamma(1.0 / theta, size=(n, 1))
        return (1.0 + e / v) ** (-1.0 / theta)
    if family == "gumbel":
        a = 1.0 / theta
        w = np.pi * rng.random((n, 1))
        s = rng.exponential(size=(n, 1))
        v = (np.sin(a * w) / np.sin(w) ** (1.0 / a)
             * (np.sin((1.0 - a) * w) / s) ** ((1.0 - a) / a))
        return np.exp(-(e / v) ** a)
    u = rng.random(n)
    w = rng.random(n)
    v = -np.log1p(w * np.expm1(-theta) / (w + (1.0 - w) * np.exp(-theta * u))) / theta
    return np.column_stack([u, v])


class LogLik:
    """The two-variable log-likelihood of a family, -log L as a function of theta."""

    def __init__(self, family, u):
        self.family = family
        self.u = u
        self.lu = np.log(u)                  # ln u, ln v
        self.su = float(np.sum(self.lu))
        self.lw = np.log(-self.lu)           # Gumbel: ln(-ln u)
        self.slw = float(np.sum(self.lw))
        self.s1 = float(np.sum(u))

    def __call__(self, theta):
        lu, n = self.lu, len(self.u)
        if self.family == "clayton":
            W = np.exp(-theta * lu[:, 0]) + np.exp(-theta * lu[:, 1]) - 1.0
            ll = n * np.log1p(theta) - (1.0 + theta) * self.su - (1.0 / theta + 2.0) * np.sum(np.log(W))
        elif self.family == "gumbel":
            # ln(x^theta + y^theta), x = -ln u, scaled by the larger term.
            top = self.lw.max(axis=1)
            ls = theta * top + np.log(np.exp(theta * (self.lw[:, 0] - top))
                                      + np.exp(theta * (self.lw[:, 1] - top)))
            A = np.exp(ls / theta)
            ll = (-np.sum(A) - self.su + (theta - 1.0) * self.slw
                  + (2.0 / theta - 2.0) * np.sum(ls) + np.sum(np.log1p((theta - 1.0) / A)))
        else:
            # D = (1 - e^-theta) - (1 - e^-theta u)(1 - e^-theta v), written
            # e^-theta u (1 - e^-theta v) + e^-theta (e^theta (1 - v) - 1)
            # so that it does not cancel for large |theta|.
            u, v = self.u[:, 0], self.u[:, 1]
            D = (-np.exp(-theta * u) * np.expm1(-theta * v)
                 + np.exp(-theta) * np.expm1(theta * (1.0 - v)))
            ll = (n * np.log(-theta * np.expm1(-theta)) - theta * self.s1
                  - 2.0 * np.sum(np.log(np.abs(D))))
        return -float(ll)


def fit_scipy(family, model):
    res = optimize.minimize_scalar(model, bounds=BOUNDS[family], method="bounded",
                                   options={"xatol": 1e-6, "maxiter": 500})
    theta = res.x
    h = 1e-4 * max(1.0, abs(theta))
    lo, hi = BOUNDS[family]
    t0 = min(max(theta, lo + h), hi - h)
    curv = (model(t0 + h) - 2.0 * model(t0) + model(t0 - h)) / (h * h)
    se = 1.0 / np.sqrt(curv) if curv > 0 else float("nan")
    return theta, se, -res.fun, res.nfev + 3


STEP = re.compile(r"COPULA procedure used ([0-9.]+) seconds of real time and "
                  r"([0-9.]+) seconds of CPU time")


def run_zok(zok, lib, fits, family, out=None):
    prog = os.path.join(lib, "fit.zok")
    option = f"outcopula=cmp.{out}" if out else "print=noprint"
    with open(prog, "w") as f:
        f.write("options stimer;\nproc copula data=cmp.u; var u1-u2;\n")
        for _ in range(fits):
            f.write(f"  fit {family} / marginals=uniform {option};\n")
        f.write("run;\n")
    start = time.perf_counter()
    res = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"],
                         capture_output=True, text=True, check=True, env=ENV)
    seconds = time.perf_counter() - start
    step = STEP.search(res.stderr)
    return res, seconds, float(step.group(1)), float(step.group(2))


def fit_zok(zok, family, u):
    with tempfile.TemporaryDirectory() as lib:
        np.savetxt(os.path.join(lib, "u.csv"), u, delimiter=",", fmt="%.17g",
                   header="u1,u2", comments="")
        res, whole, _, _ = run_zok(zok, lib, 1, family, out="est")
        loglik = next(float(line.split()[-1]) for line in res.stdout.splitlines()
                      if line.strip().startswith("Log Likelihood"))
        rows = [line.strip().split(",") for line in open(os.path.join(lib, "est.csv"))]
        head = rows[0]
        value = {r[head.index("_TYPE_")]: float(r[head.index("_PARM1")]) for r in rows[1:]}
        _, _, one_real, one_cpu = run_zok(zok, lib, 1, family)
        _, _, many_real, many_cpu = run_zok(zok, lib, REPEAT, family)
        alone = (many_real - one_real) / (REPEAT - 1)
        alone_cpu = (many_cpu - one_cpu) / (REPEAT - 1)
        return value["PARM"], value["STD"], loglik, whole, alone, alone_cpu


def main():
    zok = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/zok"
    rng = np.random.default_rng(SEED)
    print(f"n = {N}, d = 2; ratios scipy / zok (above 1 zok is faster)")
    all_same = True
    for family in ("clayton", "gumbel", "frank"):
        u = draw(family, TRUE[family], N, rng)
        th_z, se_z, ll_z, whole, alone, alone_cpu = fit_zok(zok, family, u)
        model = LogLik(family, u)
        times, cpus = [], []
        for _ in range(REPEAT):
            start = time.perf_counter()
            cpu0 = time.process_time()
            th_s, se_s, ll_s, nfev = fit_scipy(family, model)
            times.append(time.perf_counter() - start)
            cpus.append(time.process_time() - cpu0)
        t_s = float(np.median(times))
        cpu_s = float(np.median(cpus))
        ll_z_check = -model(th_z)
        ll_s_check = -model(th_s)
        same = abs(ll_z_check - ll_s_check) <= 1e-6 * abs(ll_s_check)
        all_same = all_same and same
        print(f"\n{family.capitalize()} (true theta {TRUE[family]}); scipy evaluations {nfev}")
        print(f"{'':28}{'zok':>20}{'scipy':>20}{'relative diff':>16}")
        print(f"{'log-likelihood':28}{ll_z:20.9f}{ll_s:20.9f}{(ll_z - ll_s) / abs(ll_s):16.2e}")
        print(f"{'  recomputed by scipy':28}{ll_z_check:20.9f}{ll_s_check:20.9f}"
              f"{(ll_z_check - ll_s_check) / abs(ll_s_check):16.2e}")
        print(f"{'theta':28}{th_z:20.12f}{th_s:20.12f}{(th_z - th_s) / abs(th_s):16.2e}")
        print(f"{'standard error':28}{se_z:20.12f}{se_s:20.12f}{(se_z - se_s) / abs(se_s):16.2e}")
        print(f"same maximum (log-likelihoods within 1e-6 relative): {'yes' if same else 'NO'}")
        print(f"{'milliseconds, real':28}{'':20}{1e3 * t_s:20.3f}")
        print(f"{'  zok whole process':28}{1e3 * whole:20.3f}")
        print(f"{'  zok fit alone':28}{1e3 * alone:20.3f}")
        print(f"{'milliseconds, CPU, fit alone':28}{1e3 * alone_cpu:20.3f}{1e3 * cpu_s:20.3f}")
        print(f"ratio scipy fit / zok whole process (real): {t_s / whole:.2f}")
        print(f"ratio scipy fit / zok fit alone (real):     {t_s / alone:.2f}")
        if alone_cpu > 0:
            print(f"ratio scipy fit / zok fit alone (CPU):      {cpu_s / alone_cpu:.2f}")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
