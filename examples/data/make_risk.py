#!/usr/bin/python3
"""Writes the example data of examples/rskt_demo.zok and the results library
that `zok view` opens, all with numpy from fixed seeds, so that every run
writes the same files.  Run: /usr/bin/python3 examples/data/make_risk.py

risk/ (the risk-factor library of the demo):
  levels       daily levels (weekdays of 2025) of four risk factors: DATE and
               equity, fxrate, rate10y, oil, a random walk of correlated
               absolute changes
  cov          the covariance of their changes (_TYPE_ COV, _NAME_)
  corr         the same as a correlation with its STD row
  chol         its Cholesky factor (_TYPE_ CHOL, zeros above the diagonal)
  cov_stale    a covariance pasted together from estimates of different
               windows: symmetric but not positive semi-definite
  ratings      a one-year rating transition matrix (_NAME_, one column per
               state, rows summing to 1)
  grid         a P/L surface on a 5 x 4 grid: x1 (equity shift, fastest),
               x2 (rate shift) and value, one row per grid point
  gridpts      points at which to interpolate it: x1, x2
  aggmap       an aggregation map: FROM_CCV, FROM_VAL, TO_CCV, TO_VAL
  aggres       aggregated results: OutputVariable, AnalysisNumber (0, the
               base valuation), REGION, DESK and the attributes MTM and VALUE,
               with the index an aggregation map looks them up by

results/ (a results library: PLCURVE, PLSURF, SIMDENS, SIMSTAT, SIMRFIM and
the catalog entries PROPERS.BYVARS and PROPERS.GENERAL) and results/time/
(SIMSTAT and SIMRFIM over simulation time, which a SIMTIME request shows,
with the same catalog entries).  Every results data set carries REGION, the
cross-classification variable, with "+" rows holding the totals over the
regions."""
import json
import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DAY0 = 23742  # 1 January 2025, days since 1 January 1960
REGIONS = ["EUROPE", "US"]


# ---------------------------------------------------------------- writing
def fmt(v):
    """A CSV field: text as it stands (quoted when it must be), numbers as
    the shortest text that reads back exactly, None as a missing value."""
    if v is None:
        return "."
    if isinstance(v, str):
        if any(c in v for c in ',"\n'):
            return '"' + v.replace('"', '""') + '"'
        return v
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    v = float(v)
    if v == 0.0:
        return "0"
    return repr(v)


def write(folder, member, columns, rows, label="", indexes=None):
    """A data set: member.csv and its sidecar member.meta.json.  columns are
    (name, type, length or None, format, label); indexes, if given, are
    (name, [variables]) defined on it."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, member + ".csv"), "w") as f:
        f.write(",".join(c[0] for c in columns) + "\n")
        for r in rows:
            f.write(",".join(fmt(v) for v in r) + "\n")
    variables = []
    for name, kind, length, form, lab in columns:
        v = {"name": name, "type": kind}
        if kind == "char":
            v["length"] = length
        v["label"] = lab
        v["format"] = form
        variables.append(v)
    meta = {"label": label, "variables": variables}
    if indexes:
        meta["indexes"] = [{"name": n, "variables": v, "options": 0} for n, v in indexes]
    with open(os.path.join(folder, member + ".meta.json"), "w") as f:
        json.dump(meta, f, indent=2)
        f.write("\n")


def num(name, form="", label=""):
    return (name, "num", None, form, label)


def char(name, length, label=""):
    return (name, "char", length, "", label)


def write_list(folder, catalog, entry, items):
    path = os.path.join(folder, catalog + ".catalog")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, entry + ".slist.json"), "w") as f:
        json.dump({"items": items}, f, indent=2)
        f.write("\n")


def var_entry(name, label, kind, form=""):
    return {"name": name, "items": [
        {"name": "NAME", "value": name}, {"name": "LABEL", "value": label},
        {"name": "TYPE", "value": kind}, {"name": "FORMAT", "value": form}]}


def propers(folder):
    write_list(folder, "propers", "byvars", [var_entry("REGION", "Region", "character")])
    write_list(folder, "propers", "general", [{"name": "CURRENCY", "value": "EUR"}])


# ------------------------------------------------------- risk-factor data
def weekdays(start, count):
    days, d = [], start
    while len(days) < count:
        if d % 7 not in (1, 2):  # day 0 (1 January 1960) was a Friday
            days.append(d)
        d += 1
    return days


def risk_library(rng):
    folder = os.path.join(HERE, "risk")
    factors = ["equity", "fxrate", "rate10y", "oil"]
    sd = np.array([45.0, 0.006, 0.045, 1.4])  # daily changes, in each factor's units
    corr = np.array([[1.0, 0.35, 0.30, 0.25],
                     [0.35, 1.0, 0.15, 0.20],
                     [0.30, 0.15, 1.0, 0.10],
                     [0.25, 0.20, 0.10, 1.0]])
    cov = corr * np.outer(sd, sd)
    days = weekdays(DAY0, 261)
    steps = rng.standard_normal((len(days) - 1, 4)) @ np.linalg.cholesky(cov).T
    start = np.array([4800.0, 1.08, 2.35, 78.0])
    levels = np.vstack([start, start + np.cumsum(steps, axis=0)])
    levels = np.column_stack([np.round(levels[:, k], d) for k, d in enumerate((2, 5, 4, 3))])
    write(folder, "levels", [num("DATE", "DATE9.", "Trading day")] +
          [num(f) for f in factors],
          [[d, *row] for d, row in zip(days, levels)], "Daily levels of four risk factors")

    changes = np.diff(levels, axis=0)
    c = np.cov(changes, rowvar=False)
    s = np.sqrt(np.diag(c))
    r = c / np.outer(s, s)
    tnames = [char("_TYPE_", 8), char("_NAME_", 32)] + [num(f) for f in factors]
    write(folder, "cov", tnames, [["COV", f, *c[i]] for i, f in enumerate(factors)],
          "Covariance of daily changes")
    write(folder, "corr", tnames, [["CORR", f, *r[i]] for i, f in enumerate(factors)] +
          [["STD", "", *s]], "Correlation of daily changes")
    L = np.linalg.cholesky(c)
    write(folder, "chol", tnames, [["CHOL", f, *L[i]] for i, f in enumerate(factors)],
          "Cholesky factor of the covariance")
    # Correlations from windows of different lengths: every one plausible,
    # together indefinite (the smallest eigenvalue is negative).
    stale = np.array([[1.0, 0.9, 0.7, -0.4],
                      [0.9, 1.0, 0.95, 0.1],
                      [0.7, 0.95, 1.0, 0.5],
                      [-0.4, 0.1, 0.5, 1.0]]) * np.outer(s, s)
    assert np.linalg.eigvalsh(stale)[0] < 0
    write(folder, "cov_stale", tnames, [["COV", f, *stale[i]] for i, f in enumerate(factors)],
          "Covariance from mixed windows")

    states = ["AAA", "AA", "A", "BBB", "BB", "B", "CCC", "D"]
    p = np.array([
        [90.81, 8.33, 0.68, 0.06, 0.12, 0.00, 0.00, 0.00],
        [0.70, 90.65, 7.79, 0.64, 0.06, 0.14, 0.02, 0.00],
        [0.09, 2.27, 91.05, 5.52, 0.74, 0.26, 0.01, 0.06],
        [0.02, 0.33, 5.95, 86.93, 5.30, 1.17, 0.12, 0.18],
        [0.03, 0.14, 0.67, 7.73, 80.53, 8.84, 1.00, 1.06],
        [0.00, 0.11, 0.24, 0.43, 6.48, 83.46, 4.07, 5.21],
        [0.22, 0.00, 0.22, 1.30, 2.38, 11.24, 64.86, 19.78],
        [0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 100.00]]) / 100.0
    p = np.round(p, 4)
    assert np.allclose(p.sum(axis=1), 1.0, atol=1e-12)
    write(folder, "ratings", [char("_NAME_", 8)] + [num(s_) for s_ in states],
          [[s_, *p[i]] for i, s_ in enumerate(states)], "One-year rating transitions")

    # P/L of a position on an equity shift x1 (in %) and a rate shift x2
    # (in basis points), on a grid stored with x1 varying fastest.
    x1 = [-20.0, -10.0, 0.0, 10.0, 20.0]
    x2 = [-100.0, 0.0, 100.0, 200.0]
    grid = [[a, b, round(1.5e6 * a / 10 - 0.02 * a * a * 1e4 - 3.2e3 * b, 2)] for b in x2 for a in x1]
    write(folder, "grid", [num("x1", "comma16.12"), num("x2", "comma16.12"), num("value", "comma16.12")],
          grid, "P/L on an equity and rate grid")
    write(folder, "gridpts", [num("x1"), num("x2")],
          [[0.0, 0.0], [5.0, 50.0], [-15.0, 150.0], [20.0, 200.0], [12.5, -100.0], [25.0, 0.0]],
          "Shifts to price")

    write(folder, "aggmap", [char("FROM_CCV", 16), char("FROM_VAL", 16), char("TO_CCV", 16), char("TO_VAL", 16)], [
        ["DESK", "FX_SPOT", "DESK", "FX"],
        ["DESK", "FX_FWD", "DESK", "FX"],
        ["DESK", "RATES_EUR", "DESK", "RATES"],
        ["DESK", "RATES_USD", "DESK", "RATES"],
        ["REGION", "_DEFAULT_", "REGION", "_DEFAULT_"],
        ["_DEFAULT_", "_DEFAULT_", "DESK", "ALL"],
    ], "Trading desks onto the desks results were aggregated by")
    rows = []
    for out, scale in (("PORTFOLIO", 1.0), ("HEDGE", -0.4)):
        for region in REGIONS:
            for desk, mtm in (("FX", 1.25e6), ("RATES", 3.4e6), ("ALL", 4.65e6)):
                m = mtm * scale * (1.1 if region == "US" else 0.9)
                rows.append([out, 0, region, desk, round(m, 2), round(m * 1.02, 2)])
    # Analysis 0 is the base valuation, where an aggregation map reads the
    # mark-to-market.  A map looks values up through an index on the
    # cross-class variables it positions on and defines the index when the
    # data set lacks it (rewriting the data set); shipped with it, the data
    # set is only read.
    write(folder, "aggres", [char("OutputVariable", 16), num("AnalysisNumber"), char("REGION", 8),
                             char("DESK", 8), num("MTM", "comma16.2"), num("VALUE", "comma16.2")],
          rows, "Mark-to-market by region and desk",
          [("IDXaggresDESKREGIONOutputVariabl", ["DESK", "REGION", "OutputVariable", "AnalysisNumber"])])


# --------------------------------------------------------- results library
def pl_of(shift, delta, gamma):
    return delta * shift + 0.5 * gamma * shift * shift


def results_library(rng):
    folder = os.path.join(HERE, "results")
    value0 = 2.5e7
    factors = {"EQUITY": (1.8e5, -900.0), "RATES": (-2.2e5, 150.0)}
    share = {"EUROPE": 0.45, "US": 0.55}
    result = "PL: Portfolio"

    rows = []
    for name, (delta, gamma) in factors.items():
        for region in REGIONS + ["+"]:
            w = 1.0 if region == "+" else share[region]
            for shift in np.linspace(-10.0, 10.0, 11):
                pl = w * pl_of(shift, delta, gamma)
                rows.append([name, result, region, shift, pl, 100 * pl / (w * value0), w * value0 + pl])
    write(folder, "plcurve", [char("NAME", 16, "Risk factor"), char("RESULTNAME", 32), char("REGION", 8, "Region"),
                              num("FACTOR1", "8.2", "Shift (%)"), num("PL", "comma14.", "Profit/loss"),
                              num("PLPCT", "8.3", "Profit/loss (%)"), num("VALUE", "comma14.", "Value")],
          rows, "P/L curves")

    rows = []
    (d1, g1), (d2, g2) = factors["EQUITY"], factors["RATES"]
    for region in REGIONS + ["+"]:
        w = 1.0 if region == "+" else share[region]
        for s2 in np.linspace(-10.0, 10.0, 5):
            for s1 in np.linspace(-10.0, 10.0, 5):
                pl = w * (pl_of(s1, d1, g1) + pl_of(s2, d2, g2) - 40.0 * s1 * s2)
                rows.append(["EQUITY", result, "RATES", region, s1, s2, pl, 100 * pl / (w * value0),
                             w * value0 + pl])
    write(folder, "plsurf", [char("NAME", 16, "Risk factor"), char("RESULTNAME", 32), char("NAME2", 16, "Risk factor 2"),
                             char("REGION", 8, "Region"), num("FACTOR1", "8.2", "Equity shift (%)"),
                             num("FACTOR2", "8.2", "Rate shift (%)"), num("PL", "comma14.", "Profit/loss"),
                             num("PLPCT", "8.3", "Profit/loss (%)"), num("VALUE", "comma14.", "Value")],
          rows, "P/L surface")

    # Simulated P/L per region, the total their sum, from one set of draws.
    n = 20000
    z = rng.standard_normal((n, 2)) @ np.linalg.cholesky(np.array([[1.0, 0.6], [0.6, 1.0]])).T
    pl = {"EUROPE": 2.1e5 * z[:, 0] + 1.5e4 * (z[:, 0] ** 2 - 1),
          "US": 2.6e5 * z[:, 1] - 2.0e4 * (z[:, 1] ** 2 - 1)}
    pl["+"] = pl["EUROPE"] + pl["US"]
    results = ["PL: Portfolio", "PL: Hedged"]
    hedge = {"PL: Portfolio": 1.0, "PL: Hedged": 0.35}

    dens, stat, rfim = [], [], []
    for rn in results:
        for region in REGIONS + ["+"]:
            w = 1.0 if region == "+" else share[region]
            x = np.sort(pl[region] * hedge[rn])
            grid = np.linspace(x[0], x[-1], 41)
            h = 1.06 * x.std() * n ** -0.2  # Silverman's rule
            pdf = np.exp(-0.5 * ((grid[:, None] - x[None, :]) / h) ** 2).sum(axis=1) / (n * h * math.sqrt(2 * math.pi))
            cdf = np.searchsorted(x, grid, side="right") / n
            for g, f, F in zip(grid, pdf, cdf):
                dens.append([rn, region, g, 100 * g / (w * value0), f, F])
            for part, label, frac in (("TOTAL", "All instruments", 1.0), ("EQUITY", "Equity", 0.7),
                                      ("RATES", "Rates", 0.45)):
                y = x * frac
                var = -np.quantile(y, 0.01)
                se = np.std(y) * 0.03
                q = np.quantile(y, [0.2, 0.4, 0.6, 0.8])
                m, s = y.mean(), y.std(ddof=1)
                stat.append([rn, region, part, var, var - 2 * se, var + 2 * se,
                             100 * var / (w * value0), 100 * (var - 2 * se) / (w * value0),
                             100 * (var + 2 * se) / (w * value0), 120 if part == "TOTAL" else 60, 1, n, 0, 0,
                             m, s, ((y - m) ** 3).mean() / s ** 3, ((y - m) ** 4).mean() / s ** 4 - 3,
                             y.min(), np.median(y), y.max(), *q, label])
            for i, (f, ri) in enumerate((("equity", 0.52), ("rate10y", 0.27), ("fxrate", 0.14), ("oil", 0.07))):
                rfim.append([rn, region, ri * (1.0 if region != "US" else 0.9 + 0.1 * i), f])

    stat_vars = [num("VAR", "comma12."), num("VAR_L", "comma12."), num("VAR_U", "comma12."), num("VARPCT", "8.3"),
                 num("VARPCT_L", "8.3"), num("VARPCT_U", "8.3"), num("NINST", "F8."), num("NREP", "F7."),
                 num("N", "F7."), num("NMISS", "F7."), num("NADJUST", "F7."), num("MEAN", "comma12."),
                 num("STD", "comma12."), num("SKEWNESS", "10.4"), num("KURTOSIS", "10.4"), num("MIN", "comma12."),
                 num("MEDIAN", "comma12."), num("MAX", "comma12."), num("P_20", "comma12."),
                 num("P_40", "comma12."), num("P_60", "comma12."), num("P_80", "comma12.")]
    write(folder, "simdens", [char("RESULTNAME", 32), char("REGION", 8, "Region"), num("PROFIT", "comma12.", "Profit"),
                              num("PLPCT", "8.4", "Profit (%)"), num("PDF", "E12.", "Density"),
                              num("CDF", "6.4", "Cumulative probability")], dens, "Simulated P/L densities")
    write(folder, "simstat", [char("RESULTNAME", 32), char("REGION", 8, "Region"), char("SIMULATIONPART", 16)] +
          stat_vars + [char("SIMULATIONPARTLABEL", 32)], stat, "Simulation statistics")
    write(folder, "simrfim", [char("RESULTNAME", 32), char("REGION", 8, "Region"), num("RI", "6.3", "Importance"),
                              char("NAME", 8, "Risk factor")], rfim, "Risk-factor importance")
    propers(folder)

    # Over simulation time: analysis 1 with two simulation cases, analysis 2
    # with one, each a VaR per simulation part at six monthly dates.
    folder = os.path.join(folder, "time")
    stat, rfim = [], []
    for analysis, cases in ((1, (0, 1)), (2, (0,))):
        for case in cases:
            for region in REGIONS + ["+"]:
                w = 1.0 if region == "+" else share[region]
                for t in range(1, 7):
                    date = DAY0 + 30 * t
                    for part, label, frac in (("TOTAL", "All instruments", 1.0), ("EQUITY", "Equity", 0.7)):
                        y = pl[region] * frac * math.sqrt(t) * (1.2 if case else 1.0) * (0.8 if analysis == 2 else 1.0)
                        var = -np.quantile(y, 0.01)
                        se = np.std(y) * 0.03
                        q = np.quantile(y, [0.2, 0.4, 0.6, 0.8])
                        m, s = y.mean(), y.std(ddof=1)
                        stat.append([analysis, case, region, part, "R1 VaR 99%: Portfolio", t, date,
                                     var, var - 2 * se, var + 2 * se, 100 * var / (w * value0),
                                     100 * (var - 2 * se) / (w * value0), 100 * (var + 2 * se) / (w * value0),
                                     120, 1, n, 0, 0, m, s, ((y - m) ** 3).mean() / s ** 3,
                                     ((y - m) ** 4).mean() / s ** 4 - 3, y.min(), np.median(y), y.max(), *q, label])
                    for f, ri in (("equity", 0.55), ("rate10y", 0.3), ("fxrate", 0.15)):
                        rfim.append([analysis, case, region, "TOTAL", "R1 VaR 99%: Portfolio", t, date,
                                     round(ri * (1 + 0.02 * t * (1 if f == "equity" else -1)), 4), f])
    keys = [num("ANALYSISNUMBER", "F5.", "Analysis number"), num("SIMULATIONCASE", "F5.", "Simulation case"),
            char("REGION", 8, "Region"), char("SIMULATIONPART", 16), char("RESULTNAME", 32),
            num("SIMULATIONTIME", "F4.", "Simulation time"), num("_DATE_", "DATE9.", "Date")]
    write(folder, "simstat", keys + stat_vars + [char("SIMULATIONPARTLABEL", 32)], stat,
          "Simulation statistics over time")
    write(folder, "simrfim", keys + [num("RI", "6.3", "Importance"), char("NAME", 8, "Risk factor")], rfim,
          "Risk-factor importance over time")
    propers(folder)


rng = np.random.default_rng(20261214)
risk_library(rng)
results_library(rng)
