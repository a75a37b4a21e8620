#!/usr/bin/python3
"""Reference statistics of time-series inputs of the simulation model
(riskengine/sms_stats.cpp), computed with numpy from their textbook forms:

  changes     logarithmic returns ln(x_t / x_{t-1}); a change with a missing
              price on either side is missing, and a row of changes that are
              all missing is dropped;
  weights     w_t = lambda^(m - t) (1 - lambda) for change t of a series of m
              observations (1 without weighting); a dropped row takes its
              weight with it;
  plain       weighted means, standard deviations sqrt(sum w (x - m)^2 / W)
              with W = sum w (W = count - 1 without weighting: numpy's ddof=1)
              and the weighted Pearson correlation (numpy.corrcoef when
              unweighted);
  lag         the long-run correlation of the standardised changes
              z_tk = (x_tk - m_k) / sqrt(sum_t (x_tk - m_k)^2), summed over all
              pairs of rows with the Parzen weights k(|s - t| / b), b = c;
  shrinkage   s_ij = (1/n) sum_t d_ti d_tj with d the deviation from the mean
              (0 for a missing change), the off-diagonal cells scaled by
              1 - lambda*, lambda* = sum_{i != j} sum_t (d_ti d_tj - s_ij)^2 /
              ((n^2 - n) sum_{i != j} s_ij^2) (Schafer and Strimmer 2005),
              clipped to [0, 1]; every sum a plain double loop.

Writes tests/data/sms_statistics.csv: rows (case, item, i, j, value).  The
items: "price" (observation i, variable j; "." is missing), "date"
(observation i), "lambda", "kernel" (i = type, value = c), "change" (row i,
variable j), "weight" (row i), "mean", "std" (variable j), "corr", "scov",
"shrink" (cells i, j) and "factor" (the scale of the off-diagonal cells).
"""
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "sms_statistics.csv")
DAY0 = 21915  # 1 January 2020


def series(seed, m, p):
    rng = np.random.default_rng(seed)
    returns = rng.normal(0.0, 0.02, size=(m - 1, p)) @ np.array(
        [[1.0, 0.4, 0.1], [0.0, 0.9, 0.3], [0.0, 0.0, 0.8]])[:p, :p]
    prices = np.vstack([np.full(p, 100.0), 100.0 * np.exp(np.cumsum(returns, axis=0))])
    return prices


def changes(prices, lam):
    m, p = prices.shape
    rows, w = [], []
    for t in range(m - 1):
        d = np.log(prices[t + 1] / prices[t])  # NaN where a price is missing
        if np.all(np.isnan(d)):
            continue
        rows.append(d)
        w.append(lam ** (m - t) * (1.0 - lam) if 0.0 < lam < 1.0 else 1.0)
    return np.array(rows), np.array(w)


def plain(x, w, weighted):
    n, p = x.shape
    mask = ~np.isnan(x)
    W = np.array([w[mask[:, k]].sum() for k in range(p)])
    mean = np.array([(w[mask[:, k]] * x[mask[:, k], k]).sum() for k in range(p)]) / W
    if not weighted:
        W = W - 1.0
    dev = np.where(mask, x - mean, 0.0)
    sd = np.sqrt((w[:, None] * dev * dev).sum(axis=0) / W)
    z = np.sqrt(w[:, None] / W) * dev / sd
    return mean, sd, z.T @ z


def parzen(x):
    x = abs(x)
    if x <= 0.5:
        return 1.0 - 6.0 * x * x + 6.0 * x ** 3
    if x < 1.0:
        return 2.0 * (1.0 - x) ** 3
    return 0.0


def lag(x, mean, sums, c):
    n, p = x.shape
    dev = np.where(np.isnan(x), 0.0, x - mean) / np.sqrt(sums)
    z = dev / np.sqrt((dev * dev).sum(axis=0))
    S = np.zeros((p, p))
    for i in range(p):
        for j in range(p):
            for s in range(n):
                for t in range(n):
                    S[i, j] += parzen(abs(s - t) / c) * z[s, i] * z[t, j]
    return S


def shrink(x, mean):
    n, p = x.shape
    d = np.where(np.isnan(x), 0.0, x - mean)
    S = np.zeros((p, p))
    V = Q = 0.0
    for i in range(p):
        for j in range(p):
            S[i, j] = sum(d[t, i] * d[t, j] for t in range(n)) / n
            if i != j:
                V += sum((d[t, i] * d[t, j] - S[i, j]) ** 2 for t in range(n))
                Q += S[i, j] ** 2
    factor = 1.0 if Q == 0.0 else max(0.0, 1.0 - V / ((n * n - n) * Q))
    for i in range(p):
        for j in range(p):
            if i != j:
                S[i, j] *= factor
    return S, factor


def fmt(v):
    return "." if isinstance(v, float) and math.isnan(v) else repr(float(v))


def main():
    out = []

    def emit(case, item, i, j, v):
        out.append(f"{case},{item},{i},{j},{fmt(v)}")

    def emit_series(case, prices, lam):
        for t in range(prices.shape[0]):
            emit(case, "date", t, 0, DAY0 + t)
            for k in range(prices.shape[1]):
                emit(case, "price", t, k, prices[t, k])
        emit(case, "lambda", 0, 0, lam)

    def emit_changes(case, x, w):
        for t in range(x.shape[0]):
            emit(case, "weight", t, 0, w[t])
            for k in range(x.shape[1]):
                emit(case, "change", t, k, x[t, k])

    def emit_matrix(case, item, S):
        for i in range(S.shape[0]):
            for j in range(i + 1):
                emit(case, item, i, j, S[i, j])

    # Unweighted: numpy's own Pearson correlation and ddof-1 deviations.
    prices = series(20240611, 12, 3)
    x, w = changes(prices, float("nan"))
    mean, sd, R = plain(x, w, False)
    assert np.allclose(R, np.corrcoef(x, rowvar=False), rtol=1e-13, atol=1e-15)
    assert np.allclose(sd, x.std(axis=0, ddof=1), rtol=1e-13)
    emit_series("plain", prices, float("nan"))
    emit_changes("plain", x, w)
    for k in range(3):
        emit("plain", "mean", 0, k, mean[k])
        emit("plain", "std", 0, k, sd[k])
    emit_matrix("plain", "corr", R)
    # The long-run form of the same changes: Parzen window, bandwidth 3.
    emit("plain", "kernel", 1, 0, 3.0)
    emit_matrix("plain", "scov", lag(x, mean, np.full(3, x.shape[0] - 1.0), 3.0))

    # Weighted, with a date whose prices are all missing: the two changes
    # around it are dropped with their weights.
    prices = series(7, 12, 3)
    prices[6, :] = np.nan
    lam = 0.9
    x, w = changes(prices, lam)
    assert x.shape[0] == 9
    mean, sd, R = plain(x, w, True)
    emit_series("weighted", prices, lam)
    emit_changes("weighted", x, w)
    for k in range(3):
        emit("weighted", "mean", 0, k, mean[k])
        emit("weighted", "std", 0, k, sd[k])
    emit_matrix("weighted", "corr", R)

    # Shrinkage with a missing price of one factor (two missing changes).
    prices = series(99, 10, 3)
    prices[4, 1] = np.nan
    x, w = changes(prices, float("nan"))
    mean, _, _ = plain(x, w, False)
    S, factor = shrink(x, mean)
    assert 0.0 < factor < 1.0
    emit_series("shrink", prices, float("nan"))
    emit_matrix("shrink", "shrink", S)
    emit("shrink", "factor", 0, 0, factor)

    # A clipped case: the cross-products vary far more than their mean.
    r = np.array([[0.05, 0.04], [-0.05, 0.04], [0.05, -0.04], [-0.05, -0.035]])
    prices = np.vstack([np.full(2, 100.0), 100.0 * np.exp(np.cumsum(r, axis=0))])
    x, w = changes(prices, float("nan"))
    mean, _, _ = plain(x, w, False)
    S, factor = shrink(x, mean)
    assert factor == 0.0
    emit_series("clip", prices, float("nan"))
    emit_matrix("clip", "shrink", S)
    emit("clip", "factor", 0, 0, factor)

    # One factor: nothing to shrink, the sample variance with divisor n.
    prices = series(5, 8, 1)
    x, w = changes(prices, float("nan"))
    mean, _, _ = plain(x, w, False)
    S, factor = shrink(x, mean)
    assert np.isclose(S[0, 0], x[:, 0].var(ddof=0), rtol=1e-14)
    emit_series("one", prices, float("nan"))
    emit_matrix("one", "shrink", S)
    emit("one", "factor", 0, 0, factor)

    with open(OUT, "w") as f:
        f.write("# Generated by tests/oracles/sms_statistics.py; do not edit.\n")
        f.write("case,item,i,j,value\n")
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
