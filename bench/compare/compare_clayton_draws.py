#!/usr/bin/python3
"""Clayton copula draws beside numpy's, in process and as a whole run to CSV.

Draws 10^6 observations of d = 5 uniforms from a Clayton copula with
theta = 2 by the gamma frailty method (Marshall and Olkin 1988): V from
Gamma(1/theta), E_j standard exponential, U_j = (1 + E_j/V)^(-1/theta).
Every repetition draws from a new seed on both sides.

  in process   numpy as one would write it: one generator, the exponentials
               divided by V, then log1p, the scale and exp all in place on
               the one array; beside the copula procedure's simulation
               routine in bench_simulate (BM_simulate/clayton_frailty, the
               same method and sizes, a new seed each repetition).  CPU time
               of the calling thread; each repetition runs numpy, then zok,
               and the ratio is the median of the repetitions' ratios.
  whole run    `zok run` of a program whose SIMULATE writes the draws to a
               CSV data set (real time of the whole process), beside numpy's
               draws plus pandas' DataFrame.to_csv of them (real time of the
               two alone: the interpreter's start-up and imports not
               counted).  The median of the repetitions' ratios.

Also checks numpy's draws: uniform margins and Kendall's tau theta/(theta + 2)
on a sample.  Ratios are peer/zok: above 1 zok is faster.

Run by hand from the top of the tree, after a release build:
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \\
        /usr/bin/python3 bench/compare/compare_clayton_draws.py [build/release/bin]
Needs python3-numpy, python3-pandas and python3-scipy; the project does not
depend on them.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ)
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from scipy import stats  # noqa: E402

N, D, THETA, REPEAT = 1_000_000, 5, 2.0, 5


def numpy_draws(rng):
    v = rng.standard_gamma(1.0 / THETA, size=(N, 1))
    u = rng.standard_exponential(size=(N, D))
    u /= v
    np.log1p(u, out=u)
    u *= -1.0 / THETA
    np.exp(u, out=u)
    return u


def in_process(bin_dir):
    # Each repetition times numpy, then zok, so that both see the machine
    # as it is at that moment; the ratio is the median of the repetitions'.
    bench = os.path.join(bin_dir, "bench_simulate")
    numpy_ms, ours_ms = [], []
    for seed in range(REPEAT):
        rng = np.random.default_rng(20261214 + seed)
        t0 = time.process_time()
        u = numpy_draws(rng)
        numpy_ms.append(1e3 * (time.process_time() - t0))
        out = subprocess.run([bench, "--benchmark_filter=clayton_frailty",
                              "--benchmark_format=json"], check=True, capture_output=True,
                             text=True, env=ENV)
        runs = [b for b in json.loads(out.stdout)["benchmarks"]
                if b.get("run_type") == "iteration"]
        ours_ms.append(runs[0]["cpu_time"])
    tau = stats.kendalltau(u[:20000, 0], u[:20000, 1])[0]
    print(f"numpy draws: margins in (0, 1): {bool(((u > 0) & (u < 1)).all())}, "
          f"mean {u.mean():.4f} (1/2), Kendall's tau {tau:.4f} ({THETA / (THETA + 2):.4f})")
    ratio = float(np.median([a / b for a, b in zip(numpy_ms, ours_ms)]))
    print(f"Clayton, theta {THETA}, {N} draws of {D} uniforms in process, CPU ms "
          f"(median of {REPEAT}):")
    print(f"  numpy, in place       {float(np.median(numpy_ms)):9.1f}")
    print(f"  zok copulasim         {float(np.median(ours_ms)):9.1f}")
    print(f"ratio numpy / zok, in process: {ratio:.2f}")


def whole_run(bin_dir):
    zok = os.path.join(bin_dir, "zok")
    cols = [f"u{j + 1}" for j in range(D)]
    peer, ours = [], []
    with tempfile.TemporaryDirectory() as lib:
        for seed in range(REPEAT):
            rng = np.random.default_rng(777 + seed)
            path = os.path.join(lib, "peer.csv")
            t0 = time.perf_counter()
            pd.DataFrame(numpy_draws(rng), columns=cols, copy=False).to_csv(path, index=False)
            peer.append(time.perf_counter() - t0)
            prog = os.path.join(lib, "sim.zok")
            with open(prog, "w") as f:
                f.write(f"proc copula;\n  var u1-u{D};\n  define cc clayton (theta={THETA});\n"
                        f"  simulate cc / ndraws={N} seed={1000 + seed} simmethod=mar "
                        "outuniform=out.draws;\nrun;\n")
            t0 = time.perf_counter()
            subprocess.run([zok, "run", prog, "--lib", f"out={lib}"], check=True,
                           capture_output=True, env=ENV)
            ours.append(time.perf_counter() - t0)
        with open(os.path.join(lib, "draws.csv")) as f:
            rows = sum(1 for _ in f) - 1
        with open(os.path.join(lib, "draws.csv")) as f:
            head = f.readline().strip()
    peer_s, ours_s = float(np.median(peer)), float(np.median(ours))
    ratio = float(np.median([a / b for a, b in zip(peer, ours)]))
    print(f"\nwhole run to CSV ({rows} rows, header {head}), real seconds (median of {REPEAT}):")
    print(f"  numpy + pandas to_csv {peer_s:9.3f}")
    print(f"  zok run               {ours_s:9.3f}")
    print(f"ratio numpy + pandas / zok run: {ratio:.2f}")


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin"
    in_process(bin_dir)
    whole_run(bin_dir)


if __name__ == "__main__":
    main()
