#!/usr/bin/python3
"""Clayton copula draws beside numpy's.

Draws 10^6 observations of d = 5 uniforms from a Clayton copula with
theta = 2 by the gamma frailty method (Marshall and Olkin 1988): V from
Gamma(1/theta), E_j standard exponential, U_j = (1 + E_j/V)^(-1/theta) --
with numpy, vectorised (one generator, the shortest of five runs), and with
the copula procedure's simulation routine in bench_simulate
(BM_simulate/clayton_frailty, the same method, the same sizes).  Also checks
numpy's draws: uniform margins and Kendall's tau theta/(theta + 2) on a
sample.

Ratio numpy/ours: above 1 zok is faster.

Run by hand from the top of the tree, after a release build:
    /usr/bin/python3 bench/compare/compare_clayton_draws.py [path/to/bench_simulate]
Needs python3-numpy and python3-scipy; the project does not depend on them.
"""
import json
import os
import subprocess
import sys
import time

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
from scipy import stats  # noqa: E402

N, D, THETA = 1_000_000, 5, 2.0


def numpy_draws(rng):
    v = rng.standard_gamma(1.0 / THETA, size=(N, 1))
    e = rng.standard_exponential(size=(N, D))
    return (1.0 + e / v) ** (-1.0 / THETA)


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/bench_simulate"
    rng = np.random.default_rng(20261214)
    times = []
    for _ in range(5):
        t0 = time.process_time()
        u = numpy_draws(rng)
        times.append(time.process_time() - t0)
    numpy_ms = 1e3 * min(times)
    tau = stats.kendalltau(u[:20000, 0], u[:20000, 1])[0]
    print(f"numpy draws: margins in (0, 1): {bool(((u > 0) & (u < 1)).all())}, "
          f"mean {u.mean():.4f} (1/2), Kendall's tau {tau:.4f} ({THETA / (THETA + 2):.4f})")

    out = subprocess.run([bench, "--benchmark_filter=clayton_frailty", "--benchmark_format=json",
                          "--benchmark_repetitions=5"], check=True, capture_output=True, text=True)
    runs = [b for b in json.loads(out.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    ours_ms = min(b["cpu_time"] for b in runs)
    print(f"Clayton, theta {THETA}, {N} draws of {D} uniforms, CPU ms (shortest of 5):")
    print(f"  numpy frailty method  {numpy_ms:9.1f}")
    print(f"  zok copulasim         {ours_ms:9.1f}")
    print(f"ratio numpy / zok: {numpy_ms / ours_ms:.2f}")


if __name__ == "__main__":
    main()
