#!/usr/bin/python3
"""Writes returns.csv, the example data of examples/copula_demo.zok: daily
returns of four assets in three markets (500 days each), drawn with numpy
from a t dependence (5 degrees of freedom) with a different correlation in
each market and fat-tailed margins.  Run: /usr/bin/python3 make_returns.py"""
import numpy as np

rng = np.random.default_rng(20261214)
markets = {  # in sorted order, as BY-group processing reads them
    "AMERICA": 0.4,
    "ASIA": 0.2,
    "EUROPE": 0.6,
}
rows = []
for market, rho in markets.items():
    R = np.full((4, 4), rho) + (1 - rho) * np.eye(4)
    L = np.linalg.cholesky(R)
    z = rng.standard_normal((500, 4)) @ L.T
    w = rng.chisquare(5, size=(500, 1)) / 5
    x = z / np.sqrt(w)
    scale = np.array([0.011, 0.009, 0.014, 0.007])
    for day, r in enumerate(x * scale, start=1):
        rows.append((market, day, *r))

with open("returns.csv", "w") as f:
    f.write("market,day,equity,bond,commodity,currency\n")
    for m, d, *r in rows:
        f.write(f"{m},{d}," + ",".join(f"{v:.6f}" for v in r) + "\n")
