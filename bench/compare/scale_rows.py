#!/usr/bin/python3
"""Time per row of copula fits with empirical margins at 10^5 and 10^6 rows.

Draws 5 variables from a t copula (DF 6, the correlation of
compare_t_copula.py; numpy, a new seed every repetition), and fits a t
copula and a Clayton copula with PROC COPULA's default empirical margins
to n = 10^5 and to n = 10^6 rows.  Prints each fit's PROC COPULA step time
(OPTIONS STIMER: margins, starting values and fit) over the rows, the median
of 3 repetitions, and the ratio of the time per row at 10^6 to that at
10^5 (1 means the time grows in proportion to the rows).

Run from the top of the tree after a release build:
    /usr/bin/python3 bench/compare/scale_rows.py [zok] [--reps K]
Needs python3-numpy and python3-scipy; the project does not depend on them.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_t_copula as tc  # noqa: E402


def step_seconds(zok, lib, family):
    prog = os.path.join(lib, f"{family}.zok")
    with open(prog, "w") as f:
        f.write("options stimer;\n"
                "proc copula data=cmp.u; var u1-u5;\n"
                f"  fit {family} / outcopula=cmp.est_{family};\nrun;\n")
    out = subprocess.run([zok, "run", prog, "--lib", f"cmp={lib}"], capture_output=True,
                         text=True, check=True, env=tc.ENV)
    return float(re.search(r"COPULA procedure used ([0-9.]+) seconds of real time",
                           out.stderr).group(1))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    reps = 3
    if "--reps" in sys.argv:
        reps = int(sys.argv[sys.argv.index("--reps") + 1])
        args.remove(str(reps))
    zok = args[0] if args else "build/release/bin/zok"
    print(f"d = 5, empirical margins, {os.cpu_count()} cores, {time.strftime('%Y-%m-%d')}")
    per_row = {}
    for n in (100_000, 1_000_000):
        times = {"t": [], "clayton": []}
        for rep in range(reps):
            data = tc.draw(n, 5, 20261214 + rep)
            with tempfile.TemporaryDirectory() as lib:
                tc.write_csv(lib, data)
                for family in times:
                    times[family].append(step_seconds(zok, lib, family))
        for family, t in times.items():
            per_row[(family, n)] = np.median(t) / n
            print(f"{family:8} n = {n:8d}: median {np.median(t):.3f} s, "
                  f"{1e6 * per_row[(family, n)]:.3f} us a row")
    for family in ("t", "clayton"):
        print(f"{family:8} time per row at 10^6 / at 10^5: "
              f"{per_row[(family, 1_000_000)] / per_row[(family, 100_000)]:.2f}")


if __name__ == "__main__":
    main()
