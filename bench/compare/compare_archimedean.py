#!/usr/bin/python3
"""Side-by-side check of the copula procedure's Archimedean fits.

For each of the Clayton (theta 2), Gumbel (theta 2) and Frank (theta 6)
copulas, draws G data sets of n = 10^4 pairs of uniforms from the family
itself (numpy: Clayton by its gamma frailty, Gumbel by its positive stable
frailty (Chambers, Mallows and Stuck 1976), Frank by the conditional
inverse), a different data set for every fit, and fits the family to each
by maximum likelihood twice:

  zok    PROC COPULA through the zok program, one BY group a data set;
  numpy  the way one would write it with numpy: the two-variable log density
         and its analytic score in closed form, vectorised over the
         observations, the theta-free logarithms of the data formed once per
         data set, the score's root found by the secant method from two
         fixed starts (kept inside the family's bounds) to a step below
         1e-10 relative; the standard error from the last secant slope.
         Also timed from the start zok's fit takes: theta from Kendall's tau
         (scipy.stats.kendalltau and the family's tau-theta relation), then
         the same secant iterations.

The two must reach the same maximum: for every data set the log-likelihoods,
each recomputed by numpy at the other's estimate, within 1e-8 relative.

Times, per family (median of ROUNDS rounds, each on fresh data sets; within
a round, each time is the median of three runs):
  fit alone      CPU time.  zok: the step's CPU time when it fits every BY
                 group 1 + EXTRA times, less that when it fits every group
                 once, over EXTRA G (reading the CSV and printing cancel;
                 the later FITs of a group take the rows its first FIT
                 read, so what is left is the fit: Kendall's tau for the
                 starting value, the terms of each row, the Newton
                 iterations, the constant-variable check, the standard
                 error);
                 numpy: the CPU time of the G fits, over G (the data are in
                 memory, their logarithms counted).
  whole process  the real time of the zok process that fits every group
                 once, over G (start-up, reading the CSV), beside numpy's
                 fit alone.
Ratios are numpy/zok: above 1 zok is faster.

Run by hand from the top of the tree, after a release build:
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \\
        /usr/bin/python3 bench/compare/compare_archimedean.py [path/to/zok]
Needs python3-numpy and python3-scipy; the project does not depend on them.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

# numpy's side on one thread, as zok's fit runs; the zok process gets the
# environment as it was.
ENV = dict(os.environ)
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
from scipy import integrate, optimize, stats  # noqa: E402

N, GROUPS, EXTRA, ROUNDS, SEED = 10_000, 40, 20, 3, 20261214
THETA_MIN = 1.053671212772351e-8
BOUNDS = {"clayton": (THETA_MIN, 100.0), "gumbel": (1.0000000105367122, 100.0),
          "frank": (-100.0, 100.0)}
TRUE = {"clayton": 2.0, "gumbel": 2.0, "frank": 6.0}
STARTS = {"clayton": (1.0, 1.5), "gumbel": (1.5, 2.5), "frank": (3.0, 5.0)}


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


class Model:
    """The two-variable log-likelihood of a family and its score in theta."""

    def __init__(self, family, u):
        self.family = family
        self.n = len(u)
        if family == "frank":
            self.u, self.v = u[:, 0].copy(), u[:, 1].copy()
            self.w = 1.0 - self.v
            self.s1 = float(np.sum(self.u) + np.sum(self.v))
        else:
            x = -np.log(u)                     # -ln u, -ln v
            self.a, self.b = x[:, 0].copy(), x[:, 1].copy()
            self.sx = float(np.sum(x))
            if family == "gumbel":
                lx = np.log(x)
                self.la, self.lb = lx[:, 0].copy(), lx[:, 1].copy()
                self.top = np.maximum(self.la, self.lb)
                self.da, self.db = self.la - self.top, self.lb - self.top
                self.slx = float(np.sum(lx))

    def loglik(self, theta):
        return self._eval(theta, False)[0]

    def score(self, theta):
        return self._eval(theta, True)[1]

    def _eval(self, t, want_score):
        n = self.n
        if self.family == "clayton":
            # W = u^-t + v^-t - 1; ln c = ln(1 + t) + (1 + t) sum(a + b) - (2 + 1/t) ln W.
            ea, eb = np.exp(t * self.a), np.exp(t * self.b)
            W = ea + eb - 1.0
            lW = np.log(W)
            slW = lW.sum()
            ll = n * np.log1p(t) + (1.0 + t) * self.sx - (2.0 + 1.0 / t) * slW
            if not want_score:
                return ll, None
            dW = (self.a * ea + self.b * eb) / W
            return ll, n / (1.0 + t) + self.sx + slW / (t * t) - (2.0 + 1.0 / t) * dW.sum()
        if self.family == "gumbel":
            # S = x^t + y^t scaled by the larger term; A = S^(1/t).
            e1, e2 = np.exp(t * self.da), np.exp(t * self.db)
            s = e1 + e2
            ls = t * self.top + np.log(s)
            A = np.exp(ls / t)
            AT = A + (t - 1.0)
            lAT = np.log(AT)
            sls = ls.sum()
            ll = (-A.sum() + self.sx + (t - 1.0) * self.slx + (2.0 / t - 2.0) * sls
                  + lAT.sum() - sls / t)
            if not want_score:
                return ll, None
            dls = (e1 * self.la + e2 * self.lb) / s
            dA = A * (dls / t - ls / (t * t))
            sdls = dls.sum()
            sc = (-dA.sum() + self.slx - sls / (t * t) + (2.0 / t - 2.0) * sdls
                  + ((dA + 1.0) / AT).sum() - sdls / t)
            return ll, sc
        # Frank: D = -e^(-t u) expm1(-t v) + e^-t expm1(t (1 - v)), which
        # does not cancel for large |t|; ln c = ln(-t expm1(-t)) - t (u + v) - 2 ln|D|.
        a = np.exp(-t * self.u)
        eb = np.expm1(-t * self.v)
        ec = np.expm1(t * self.w)
        E = np.exp(-t)
        D = -a * eb + E * ec
        ll = n * np.log(-t * np.expm1(-t)) - t * self.s1 - 2.0 * np.log(np.abs(D)).sum()
        if not want_score:
            return ll, None
        dD = a * (self.u * eb + self.v * (eb + 1.0)) + E * (self.w * (ec + 1.0) - ec)
        return ll, n * (1.0 / t + 1.0 / np.expm1(t)) - self.s1 - 2.0 * (dD / D).sum()


def debye1(t):
    return integrate.quad(lambda x: x / np.expm1(x) if x != 0 else 1.0, 0.0, t)[0] / t


def tau_start(family, u):
    """theta from Kendall's tau, as zok's fit starts: scipy's tau-b, then the
    family's relation between tau and theta (Frank's through the Debye
    function, solved by Brent's method)."""
    tau = stats.kendalltau(u[:, 0], u[:, 1])[0]
    if family == "clayton":
        return min(max(2.0 * tau / (1.0 - tau), 0.05), 100.0)
    if family == "gumbel":
        return min(max(1.0 / (1.0 - tau), 1.01), 100.0)
    f = lambda t: 1.0 - 4.0 / t * (1.0 - debye1(t)) - tau  # noqa: E731
    return optimize.brentq(f, 1e-3, 100.0, xtol=1e-8) if tau > 0 else -optimize.brentq(
        lambda t: f(-t), 1e-3, 100.0, xtol=1e-8)


def fit_numpy(family, u, from_tau=False):
    m = Model(family, u)
    lo, hi = BOUNDS[family]
    if from_tau:
        t0 = tau_start(family, u)
        t1 = min(max(t0 * 1.05, lo), hi)
    else:
        t0, t1 = STARTS[family]
    s0, s1 = m.score(t0), m.score(t1)
    slope = (s1 - s0) / (t1 - t0)
    for _ in range(100):
        slope = (s1 - s0) / (t1 - t0)
        step = -s1 / slope if slope != 0 else 0.0
        t2 = min(max(t1 + step, lo), hi)
        t0, s0 = t1, s1
        t1 = t2
        if abs(t1 - t0) <= 1e-10 * abs(t1):
            break
        s1 = m.score(t1)
    se = 1.0 / np.sqrt(-slope) if slope < 0 else float("nan")
    return t1, se, m


def write_groups(path, sets):
    with open(path, "w") as f:
        f.write("g,u1,u2\n")
        for g, u in enumerate(sets):
            np.savetxt(f, np.column_stack([np.full(len(u), g + 1), u]), delimiter=",",
                       fmt=["%d", "%.17g", "%.17g"])


STEP = re.compile(r"COPULA procedure used ([0-9.]+) seconds of real time and "
                  r"([0-9.]+) seconds of CPU time")


def run_zok(zok, lib, family, fits, out=None):
    """The real time of the whole process and the step's CPU time."""
    prog = os.path.join(lib, "fit.zok")
    option = f"outcopula=cmp.{out}" if out else "print=noprint"
    with open(prog, "w") as f:
        f.write("options stimer;\nproc copula data=cmp.u; var u1-u2; by g;\n")
        for _ in range(fits):
            f.write(f"  fit {family} / marginals=uniform {option};\n")
        f.write("run;\n")
    start = time.perf_counter()
    res = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"], capture_output=True,
                         text=True, check=True, env=ENV)
    real = time.perf_counter() - start
    return real, float(STEP.search(res.stderr).group(2))


def zok_estimates(lib):
    rows = [line.strip().split(",") for line in open(os.path.join(lib, "est.csv"))]
    head = rows[0]
    out = {}
    for r in rows[1:]:
        g = int(float(r[head.index("g")]))
        out.setdefault(g, {})[r[head.index("_TYPE_")]] = float(r[head.index("_PARM1")])
    return [out[g + 1] for g in range(len(out))]


def one_round(zok, family, rng):
    sets = [draw(family, TRUE[family], N, rng) for _ in range(GROUPS)]
    with tempfile.TemporaryDirectory() as lib:
        write_groups(os.path.join(lib, "u.csv"), sets)
        run_zok(zok, lib, family, 1, out="est")
        est = zok_estimates(lib)
        # The two steps in turn, three times each, and numpy's fits three
        # times: medians, so that a change in the machine's load between two
        # runs moves no time alone.
        once, once_cpu, many_cpu = [], [], []
        for _ in range(3):
            real, cpu = run_zok(zok, lib, family, 1)
            once.append(real)
            once_cpu.append(cpu)
            many_cpu.append(run_zok(zok, lib, family, 1 + EXTRA)[1])
        once, once_cpu, many_cpu = (float(np.median(x)) for x in (once, once_cpu, many_cpu))
    numpy_runs, numpy_tau_runs = [], []
    for _ in range(3):
        start = time.process_time()
        fits = [fit_numpy(family, u) for u in sets]
        numpy_runs.append((time.process_time() - start) / GROUPS)
        start = time.process_time()
        fits_tau = [fit_numpy(family, u, from_tau=True) for u in sets]
        numpy_tau_runs.append((time.process_time() - start) / GROUPS)
    numpy_s, numpy_tau_s = float(np.median(numpy_runs)), float(np.median(numpy_tau_runs))
    worst = 0.0
    for (th, se, m), (th2, _, _), z in zip(fits, fits_tau, est):
        ll_n, ll_z = m.loglik(th), m.loglik(z["PARM"])
        worst = max(worst, abs(ll_z - ll_n) / abs(ll_n), abs(m.loglik(th2) - ll_n) / abs(ll_n))
    th, se, _ = fits[0]
    return {"alone": (many_cpu - once_cpu) / (EXTRA * GROUPS), "whole": once / GROUPS,
            "numpy": numpy_s,
            "numpy_tau": numpy_tau_s,
            "worst": worst, "theta": (est[0]["PARM"], th), "se": (est[0]["STD"], se)}


def main():
    zok = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/zok"
    rng = np.random.default_rng(SEED)
    print(f"n = {N}, d = 2, {GROUPS} data sets a round, median of {ROUNDS} rounds; "
          "ratios numpy / zok (above 1 zok is faster)")
    ok = True
    for family in ("clayton", "gumbel", "frank"):
        rounds = [one_round(zok, family, rng) for _ in range(ROUNDS)]
        worst = max(r["worst"] for r in rounds)
        ok = ok and worst <= 1e-8
        med = {k: float(np.median([r[k] for r in rounds]))
               for k in ("alone", "whole", "numpy", "numpy_tau")}
        ratio_alone = float(np.median([r["numpy"] / r["alone"] for r in rounds]))
        ratio_whole = float(np.median([r["numpy"] / r["whole"] for r in rounds]))
        ratio_tau = float(np.median([r["numpy_tau"] / r["alone"] for r in rounds]))
        r0 = rounds[0]
        print(f"\n{family.capitalize()} (true theta {TRUE[family]})")
        print(f"  first data set: theta zok {r0['theta'][0]:.10f} numpy {r0['theta'][1]:.10f}; "
              f"standard error zok {r0['se'][0]:.6g} numpy {r0['se'][1]:.6g}")
        print(f"  same maximum on every data set (log-likelihoods within 1e-8 relative): "
              f"{'yes' if worst <= 1e-8 else 'NO'} (largest difference {worst:.1e})")
        print(f"  ms a fit (CPU): zok fit alone {1e3 * med['alone']:.3f}, zok whole process "
              f"{1e3 * med['whole']:.3f}, numpy {1e3 * med['numpy']:.3f}, "
              f"numpy from Kendall's tau {1e3 * med['numpy_tau']:.3f}")
        print(f"  ratio numpy / zok fit alone:     {ratio_alone:.2f}")
        print(f"  ratio numpy / zok whole process: {ratio_whole:.2f}")
        print(f"  ratio numpy from Kendall's tau (zok's start) / zok fit alone: {ratio_tau:.2f}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
