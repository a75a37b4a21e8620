#!/usr/bin/python3
"""Results libraries of the risk engine, and what opening each shows.

Writes, beside this script:
  pl/       a profit/loss library: PLCURVE and PLSURF by the risk factor(s)
            shocked (NAME, NAME2) and the result (RESULTNAME), cross-classified
            by trading desk (DESK, with "+" rows holding the totals over desks);
  sim/      a simulation library: SIMDENS, SIMSTAT and SIMRFIM by RESULTNAME,
            cross-classified by DESK;
  simtime/  a simulation-over-time library: SIMSTAT and SIMRFIM by
            ANALYSISNUMBER and SIMULATIONCASE, cross-classified by DESK;
each with its catalog entries PROPERS.BYVARS (the CC variables) and
PROPERS.GENERAL (the currency), in the host's file store: <member>.csv with
<member>.meta.json, and <lib>/propers.catalog/<entry>.slist.json.

expected.json holds, per request (PLCURVE, PLSURF, SIMDENS, SIMSTAT, SIMRFIM,
SIMTIME), what the open must leave in the engine state and its list tree:
the names, types and navigators, the variable entries as declared against
the data sets, the grouping lists, the first group's plot lists, BYLINE,
the widget texts (by message number) and PSEUDOMAP.  Every value is worked
out here from the rows written, by the rules the results viewer follows
(groups are runs of equal BY values, values sort as their blank-padded
texts, "+" is a total, the first group in data order is moved to the totals
of the CC variables), not by running the engine.

The data are simulated with a fixed seed; numbers are rounded before they
are written so that the CSV text and expected.json hold the same doubles.

Run:  /usr/bin/python3 tests/data/riskgraph/make_results.py
"""

import datetime
import json
import math
import os
import shutil

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
LN10 = 2.302585092994046
EPS = 1.110223024625157e-16

# ---- the host's file store ---------------------------------------------------------


class Var:
    def __init__(self, name, kind, length=8, label="", fmt=None):
        self.name = name
        self.kind = kind  # "num" or "char"
        self.length = 8 if kind == "num" else length
        self.label = label
        self.fmt = fmt  # (name, width, decimals) or None

    def format_text(self):
        if not self.fmt:
            return ""
        name, w, d = self.fmt
        return name + (str(w) if w else "") + "." + (str(d) if d else "")


def number_text(x):
    """A number as the store writes it: the shortest text that reads back."""
    if x is None:
        return "."
    if x == int(x) and abs(x) < 1e15:
        return str(int(x))
    return repr(float(x))


def char_text(s):
    s = s.rstrip(" ")
    if any(c in s for c in ',"\r\n'):
        return '"' + s.replace('"', '""') + '"'
    return s


def write_dataset(lib, member, variables, rows, label=""):
    base = os.path.join(HERE, lib, member.lower())
    with open(base + ".csv", "w", newline="") as f:
        f.write(",".join(v.name for v in variables) + "\n")
        for r in rows:
            cells = []
            for v in variables:
                x = r[v.name]
                cells.append(number_text(x) if v.kind == "num" else char_text(x))
            f.write(",".join(cells) + "\n")
    meta = {
        "label": label,
        "type": "",
        "variables": [
            {"name": v.name, "type": v.kind, "length": v.length, "label": v.label,
             "format": v.format_text(), "informat": ""}
            for v in variables
        ],
        "indexes": [],
    }
    with open(base + ".meta.json", "w") as f:
        f.write(json.dumps(meta, indent=2) + "\n")


def write_entry(lib, catalog, entry, items):
    """A list catalog entry: items are (name, value) with a text value or a
    list of items for a sublist."""
    counter = [1]

    def encode(items):
        out = []
        for name, value in items:
            if isinstance(value, list):
                counter[0] += 1
                out.append({"name": name, "type": "L", "list": counter[0], "items": encode(value)})
            else:
                out.append({"name": name, "type": "C", "value": value})
        return out

    d = os.path.join(HERE, lib, catalog.lower() + ".catalog")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, entry.lower() + ".slist.json"), "w") as f:
        f.write(json.dumps({"items": encode(items)}, indent=1) + "\n")


def variable_entry(name, label, kind, fmt=""):
    return (name, [("NAME", name), ("LABEL", label), ("TYPE", kind), ("FORMAT", fmt)])


def properties(lib, cc_entries, currency, extra=()):
    write_entry(lib, "PROPERS", "BYVARS", cc_entries)
    write_entry(lib, "PROPERS", "GENERAL", [("CURRENCY", currency)] + list(extra))


# ---- rounding ------------------------------------------------------------------------


def money(x):
    return round(float(x), 2)


def dec(x, n=4):
    return round(float(x), n)


def sig(x, n=6):
    return float(f"{float(x):.{n}g}")


def sas_date(y, m, d):
    return (datetime.date(y, m, d) - datetime.date(1960, 1, 1)).days


# ---- what the engine shows: the model ------------------------------------------------


def row_width(n):
    if n < 1:
        return 1
    return int(math.floor(math.log(n) / LN10 + EPS)) + 1


def row_name(width, k):
    return str(k).rjust(width)


def getscale(values):
    vs = [abs(v) for v in values if v is not None]
    if not vs:
        return None
    m = max(vs)
    if m <= EPS:
        return 1.0
    k = math.floor(math.log(m) / LN10 / 3.0)
    if k < 0:
        k -= 1
    return 10.0 ** (3 * k)


def key_text(v, value):
    """A grouping value as its key holds it: a character value blank-padded
    to its length, a number formatted (Fw.) right-aligned in 12."""
    if v.kind == "char":
        return value.ljust(v.length)
    return str(int(value)).rjust(12)


class Grouping:
    """The groups of a data set over its grouping variables (in column
    order), as the navigator cuts them."""

    def __init__(self, variables, rows, by_names):
        self.vars = variables
        self.by_names = by_names
        self.rows = rows
        self.groups = []  # data order: (key tuple, first row index, count)
        for i, r in enumerate(rows):
            key = tuple(key_text(v, r[v.name]) for v in variables)
            if self.groups and self.groups[-1][0] == key:
                k, first, n = self.groups[-1]
                self.groups[-1] = (k, first, n + 1)
            else:
                assert all(g[0] != key for g in self.groups), "data not in groups"
                self.groups.append((key, i, 1))
        self.sorted_keys = sorted(g[0] for g in self.groups)
        self.values = [sorted({g[0][j] for g in self.groups}) for j in range(len(variables))]

    def total(self, j):
        v = self.vars[j]
        if v.kind == "char" and "+".ljust(v.length) in self.values[j]:
            return self.values[j].index("+".ljust(v.length))
        return -1

    def rows_of(self, key):
        for k, first, n in self.groups:
            if k == key:
                return self.rows[first:first + n]
        raise KeyError(key)

    def opened_key(self):
        """Where the open leaves the navigator: the first group in data
        order, moved to the totals of the CC variables when each has one and
        there are at least 3 groups."""
        key = list(self.groups[0][0])
        cc = [j for j, v in enumerate(self.vars) if v.name not in self.by_names]
        if cc and len(self.groups) >= 3 and all(self.total(j) >= 0 for j in cc):
            for j in cc:
                key[j] = self.values[j][self.total(j)]
        key = tuple(key)
        assert key in self.sorted_keys
        return key

    def byline(self, key):
        pieces = []
        for j, v in enumerate(self.vars):
            index = self.values[j].index(key[j])
            if index == self.total(j):
                continue
            if v.kind == "num":
                pieces.append(f"{v.name}={key[j].strip()}")
            else:
                pieces.append(f'{v.name}="{key[j].rstrip()}"')
        return " ".join(pieces)

    def byinfo(self, further_names=False):
        out = []
        for j, v in enumerate(self.vars):
            e = {"name": v.name.upper(), "BYTYPE": "BY" if v.name in self.by_names else "CC",
                 "TYPE": "C" if v.kind == "char" else "N",
                 "VALUES": [x.strip() for x in self.values[j]]}
            if further_names:
                e["NAME"] = v.name
            out.append(e)
        return out

    def bygrpinfo(self):
        w = row_width(len(self.sorted_keys))
        return [{"name": row_name(w, g + 1),
                 "items": [[v.name.upper(), key[j].strip()] for j, v in enumerate(self.vars)]}
                for g, key in enumerate(self.sorted_keys)]

    def bygroup(self, key):
        return [{"name": v.name.upper(), "BYTYPE": "BY" if v.name in self.by_names else "CC",
                 "BYINFO": j + 1, "VALNO": self.values[j].index(key[j]) + 1, "VALUE": key[j].strip()}
                for j, v in enumerate(self.vars)]

    def selections(self):
        by = [[v.name.upper(), j + 1] for j, v in enumerate(self.vars) if v.name in self.by_names]
        cc = [[v.name.upper(), j + 1] for j, v in enumerate(self.vars) if v.name not in self.by_names]
        return by, cc


def declared(entry, var, role):
    """A variable entry as declaring it to the data set leaves it: entry is
    (name, label, type, provisional format); role 0 grouping, 1 data."""
    name, label, kind, _ = entry
    fmt = var.format_text() or "."
    if var.kind == "char" and fmt == ".":
        fmt = f"${var.length}." if role == 1 else " "
    out = {"item": name, "NAME": var.name, "LABEL": label or var.label.rstrip(), "TYPE": kind, "FORMAT": fmt}
    if role == 1:
        if var.kind == "char":
            out["NLNG"] = var.length
        else:
            fname = var.fmt[0] if var.fmt else ""
            out["DATEFMT"] = 1 if fname in ("DATE", "DDMMYY", "MMDDYY", "YYMMDD") else (
                2 if fname in ("DATETIME", "TIME") else 0)
            out["format_name"] = fname
            out["NFL"] = var.fmt[1] if var.fmt else 0
            out["NFD"] = var.fmt[2] if var.fmt else 0
    return out


def declare_list(entries, variables, role):
    by_name = {v.name.upper(): v for v in variables}
    return [declared(e, by_name[e[0].upper()], role) for e in entries if e[0].upper() in by_name]


def widgets(family, libref, member):
    common = [["RESLAB", 7200], ["SELLAB", 7201], ["PLOTSEL1", 7202], ["PLOTSEL2", 7203]]
    wname = [["WNAME", {1: 7210, 2: 7220, 3: 7230, 4: 7240}[family], libref, member]]
    rest = {
        1: [["NAMLAB", 7211], ["TAB1", 7212], ["TAB2", 7213]],
        2: [["NAMLAB", 7221], ["TAB1", 7222], ["TAB2", 7223]],
        3: [["TAB1", 7231], ["TAB2", 7232], ["TAB3", 7233], ["STAT1", 7234], ["STAT2", 7235],
            ["FUNCSEL1", 7205], ["FUNCSEL2", 7206]],
        4: [["TAB1", 7241], ["TAB2", 7242], ["TAB3", 7243], ["STAT1", 7244], ["STAT2", 7245]],
    }[family]
    return common + wname + rest


# The default lists of the open, per data-set type: (name, label, type, format).
C, N = "character", "numeric"
BY_CURVE = [("NAME", "Analysis with-respect-to Variable", C, ""), ("RESULTNAME", "Analysis Result Name", C, "")]
BY_SURFACE = BY_CURVE + [("NAME2", "Analysis w.r.t. Variable 2", C, "")]
BY_SIM = [("RESULTNAME", "Analysis Result Name", C, "")]
BY_TIME = [("ANALYSISNUMBER", "Analysis Number", N, "F5."), ("SIMULATIONCASE", "Simulation Case", N, "F5.")]
CURVE = [(n, "", N, "D8.") for n in ("FACTOR1", "PL", "PLPCT", "VALUE")]
SURFACE = [(n, "", N, "D8.") for n in ("FACTOR1", "FACTOR2", "PL", "PLPCT", "VALUE")]
DENSITIES = [("PROFIT", "", N, "D8."), ("PLPCT", "", N, "D8."), ("PDF", "", N, "D12."), ("CDF", "", N, "D8.")]
STATISTICS = ([(n, "", N, "D8.") for n in ("VAR", "VAR_L", "VAR_U", "VARPCT", "VARPCT_L", "VARPCT_U")]
              + [("NINST", "", N, "F8.")] + [(n, "", N, "F7.") for n in ("NREP", "N", "NMISS", "NADJUST")]
              + [("MEAN", "", N, "D8.")]
              + [(n, "", N, "D10.") for n in ("STD", "SKEWNESS", "KURTOSIS", "MIN", "MEDIAN", "MAX",
                                                "P_20", "P_40", "P_60", "P_80")]
              + [("SIMULATIONPARTLABEL", "", C, "")])
OVER_TIME = [("SIMULATIONPART", "", C, ""), ("RESULTNAME", "", C, ""), ("SIMULATIONTIME", "", N, "F4."),
             ("_DATE_", "", N, "DATE9.")]
SIM_STAT = [("SIMULATIONPART", "", C, "")] + STATISTICS
SIM_RFIM = [("RI", "", N, "D8."), ("NAME", "", C, "D8.")]
TIME_STAT = OVER_TIME + STATISTICS
TIME_RFIM = OVER_TIME + [("RI", "", N, "D8."), ("NAME", "", C, "$8.")]

STAT_COLUMNS = [e[0] for e in STATISTICS[:-1]]


def trimmed(s):
    return s.strip()


# ---- the profit/loss library ------------------------------------------------------------

DESK = Var("DESK", "char", 8, "Trading Desk")
DESK_ENTRY = variable_entry("DESK", "Trading Desk", "character")


def pl_library(rng):
    lib = "pl"
    shutil.rmtree(os.path.join(HERE, lib), ignore_errors=True)
    os.makedirs(os.path.join(HERE, lib))
    properties(lib, [DESK_ENTRY], "USD", [("PROJECT", "Trading book stress analysis")])

    base_value = {"Bonds": 850e6, "FX": 420e6}
    factor_base = {"FX_EURUSD": 1.0850, "IR_USD_3M": 5.31, "EQ_SPX": 4770.0}
    desks = ["Bonds", "FX"]
    # Sensitivities per (factor, desk): P/L = delta * s + gamma * s^2 / 2 for a
    # relative shock s.
    sens = {(f, d): (rng.normal(0, 9e7), rng.normal(0, 4e8)) for f in factor_base for d in desks}

    def pl_of(f, d, s):
        delta, gamma = sens[(f, d)]
        return delta * s + 0.5 * gamma * s * s

    # PLCURVE
    variables = [Var("NAME", "char", 16, "Analysis with-respect-to Variable"),
                 Var("RESULTNAME", "char", 24, "Analysis Result Name"), DESK,
                 Var("FACTOR1", "num", label="Risk Factor Value", fmt=("F", 10, 4)),
                 Var("PL", "num", label="Profit/Loss", fmt=("COMMA", 14, 2)),
                 Var("PLPCT", "num", label="Profit/Loss in Percent", fmt=("F", 8, 4)),
                 Var("VALUE", "num", label="Portfolio Value", fmt=("COMMA", 16, 2))]
    rows = []
    shocks = np.linspace(-0.10, 0.10, 11)
    for f in ("FX_EURUSD", "IR_USD_3M"):
        for d in desks + ["+"]:
            for s in shocks:
                members = desks if d == "+" else [d]
                pl = money(sum(pl_of(f, m, s) for m in members))
                value = sum(base_value[m] for m in members)
                rows.append({"NAME": f, "RESULTNAME": "Portfolio Value", "DESK": d,
                             "FACTOR1": dec(factor_base[f] * (1 + s), 6), "PL": pl,
                             "PLPCT": dec(100 * pl / value, 6), "VALUE": money(value + pl)})
    # A percentage the engine could not form.
    rows[-3]["PLPCT"] = None
    write_dataset(lib, "PLCURVE", variables, rows, "Profit and loss by risk factor value")
    curve = Grouping(variables[:3], rows, {"NAME", "RESULTNAME"})

    # PLSURF: a grid of 4 values of the first factor by 3 of the second,
    # ordered by the first, then the second.
    svars = [Var("NAME", "char", 16, "Analysis with-respect-to Variable"),
             Var("NAME2", "char", 16, "Analysis w.r.t. Variable 2"),
             Var("RESULTNAME", "char", 24, "Analysis Result Name"), DESK,
             Var("FACTOR1", "num", label="First Risk Factor Value", fmt=("F", 10, 4)),
             Var("FACTOR2", "num", label="Second Risk Factor Value", fmt=("F", 10, 4)),
             Var("PL", "num", label="Profit/Loss", fmt=("COMMA", 14, 2)),
             Var("PLPCT", "num", label="Profit/Loss in Percent", fmt=("F", 8, 4)),
             Var("VALUE", "num", label="Portfolio Value", fmt=("COMMA", 16, 2))]
    srows = []
    xs = [-0.10, -0.05, 0.05, 0.10]
    zs = [-0.02, 0.0, 0.02]
    cross = {(p, d): rng.normal(0, 2e8) for p in range(2) for d in desks}
    for p, (f1, f2) in enumerate((("FX_EURUSD", "IR_USD_3M"), ("EQ_SPX", "FX_EURUSD"))):
        for d in desks + ["+"]:
            members = desks if d == "+" else [d]
            value = sum(base_value[m] for m in members)
            for x in xs:
                for z in zs:
                    pl = money(sum(pl_of(f1, m, x) + pl_of(f2, m, z) + cross[(p, m)] * x * z for m in members))
                    srows.append({"NAME": f1, "NAME2": f2, "RESULTNAME": "Portfolio Value", "DESK": d,
                                  "FACTOR1": dec(factor_base[f1] * (1 + x), 6),
                                  "FACTOR2": dec(factor_base[f2] * (1 + z), 6), "PL": pl,
                                  "PLPCT": dec(100 * pl / value, 6), "VALUE": money(value + pl)})
    write_dataset(lib, "PLSURF", svars, srows, "Profit and loss by two risk factor values")
    surface = Grouping(svars[:4], srows, {"NAME", "NAME2", "RESULTNAME"})

    out = {}
    for request, grouping, variables_, by_list, disp, family in (
            ("PLCURVE", curve, variables, BY_CURVE, CURVE, 1),
            ("PLSURF", surface, svars, BY_SURFACE, SURFACE, 2)):
        key = grouping.opened_key()
        group_rows = grouping.rows_of(key)
        names = [e[0] for e in disp]
        plotted = 1 if family == 1 else 2
        scale = getscale([r[names[plotted]] for r in group_rows])
        inverse = 1.0 / scale
        kept = [r for r in group_rows if all(r[names[j]] is not None for j in range(plotted))]
        width = row_width(len(group_rows))
        coords = []
        for k, r in enumerate(kept):
            y = r[names[plotted]]
            coords.append({"name": row_name(width, k + 1),
                           "items": [[n, r[n]] for n in names] + [["SCALED", None if y is None else y * inverse]]})
        display = {"SCALE": scale, "BYLINE": grouping.byline(key) or " "}
        if family == 2:
            nz = sum(1 for r in kept if abs(r["FACTOR1"] - kept[0]["FACTOR1"]) <= abs(kept[0]["FACTOR1"]) * 1e-12)
            display["NZVALS"] = nz
            display["NXVALS"] = len(kept) // nz
        by_sel, cc_sel = grouping.selections()
        out[request] = {
            "lib": lib, "libref": "PL", "request": request, "MEMNAME": request, "member": request,
            "FRAME": "PLC" if family == 1 else "PLS", "ds_type": family, "display_type": family, "main_nav": 0,
            "navigators": [True, False, False], "currency": "USD",
            "ds_label": "Profit and loss by risk factor value" if family == 1
            else "Profit and loss by two risk factor values",
            "dispvars": [{"list": None, "entries": declare_list(disp, variables_, 1)}],
            "byvars": declare_list(by_list, variables_, 0),
            "ccvars": declare_list([("DESK", "Trading Desk", C, "")], variables_, 0),
            "byinfo": grouping.byinfo(), "bygrpinfo": grouping.bygrpinfo(), "bygroup": grouping.bygroup(key),
            "byselect": by_sel, "ccselect": cc_sel,
            "display": display, "coords": coords, "widgets": widgets(family, "PL", request),
            "n_byvars": len(grouping.vars), "n_by": len(by_sel), "n_cc": len(cc_sel),
            "ngroups": len(grouping.groups),
        }
    return out


# ---- simulated statistics -------------------------------------------------------------------


def statistics(sample, level, value, exposure=False):
    """VaR (or the exposure quantile), its order-statistic confidence limits
    and the moments of a simulated sample."""
    x = np.sort(sample)
    n = len(x)
    if exposure:
        p = level
        q = np.quantile(x, p)
        var = q
        half = 1.96 * math.sqrt(n * p * (1 - p))
        lo, hi = x[max(0, int(math.floor(n * p - half)))], x[min(n - 1, int(math.ceil(n * p + half)))]
        var_l, var_u = lo, hi
    else:
        p = 1 - level
        q = np.quantile(x, p)
        var = -q
        half = 1.96 * math.sqrt(n * p * (1 - p))
        var_l = -x[min(n - 1, int(math.ceil(n * p + half)))]
        var_u = -x[max(0, int(math.floor(n * p - half)))]
    mean = x.mean()
    std = x.std(ddof=1)
    z = (x - mean) / std
    skew = float(np.mean(z ** 3)) * n * n / ((n - 1) * (n - 2))
    kurt = float(np.mean(z ** 4)) - 3.0
    return {
        "VAR": money(var), "VAR_L": money(var_l), "VAR_U": money(var_u),
        "VARPCT": dec(100 * var / value), "VARPCT_L": dec(100 * var_l / value), "VARPCT_U": dec(100 * var_u / value),
        "NREP": float(n), "N": float(n), "NMISS": 0.0, "NADJUST": 0.0,
        "MEAN": money(mean), "STD": money(std), "SKEWNESS": dec(skew), "KURTOSIS": dec(kurt),
        "MIN": money(x[0]), "MEDIAN": money(np.median(x)), "MAX": money(x[-1]),
        "P_20": money(np.quantile(x, 0.2)), "P_40": money(np.quantile(x, 0.4)),
        "P_60": money(np.quantile(x, 0.6)), "P_80": money(np.quantile(x, 0.8)),
    }


def stat_vars():
    labels = {"VAR": "Value at Risk", "VAR_L": "VaR Lower Confidence Limit", "VAR_U": "VaR Upper Confidence Limit",
              "VARPCT": "Value at Risk in Percent", "VARPCT_L": "VaR in Percent, Lower Limit",
              "VARPCT_U": "VaR in Percent, Upper Limit", "NINST": "Number of Instruments",
              "NREP": "Number of Replications", "N": "Number of Observations", "NMISS": "Number Missing",
              "NADJUST": "Number Adjusted", "MEAN": "Mean", "STD": "Standard Deviation", "SKEWNESS": "Skewness",
              "KURTOSIS": "Kurtosis", "MIN": "Minimum", "MEDIAN": "Median", "MAX": "Maximum",
              "P_20": "20th Percentile", "P_40": "40th Percentile", "P_60": "60th Percentile",
              "P_80": "80th Percentile"}
    fmts = {"VARPCT": ("F", 8, 4), "VARPCT_L": ("F", 8, 4), "VARPCT_U": ("F", 8, 4), "NINST": ("F", 8, 0),
            "NREP": ("F", 7, 0), "N": ("F", 7, 0), "NMISS": ("F", 7, 0), "NADJUST": ("F", 7, 0),
            "SKEWNESS": ("F", 10, 4), "KURTOSIS": ("F", 10, 4)}
    return [Var(n, "num", label=labels[n], fmt=fmts.get(n, ("COMMA", 16, 2))) for n in STAT_COLUMNS]


def kde(sample, grid):
    x = np.asarray(sample)
    h = 1.06 * x.std(ddof=1) * len(x) ** (-0.2)
    d = np.exp(-0.5 * ((grid[:, None] - x[None, :]) / h) ** 2).sum(axis=1) / (len(x) * h * math.sqrt(2 * math.pi))
    return d


# ---- the simulation library --------------------------------------------------------------------


def pdf_expectations(grouping_d, grouping_s, grouping_h, key, dens_vars, stat_vars_, rfim_vars):
    rows_d = grouping_d.rows_of(key)
    scale = getscale([r["PROFIT"] for r in rows_d])
    inverse = 1.0 / scale
    densities = [r["PDF"] for r in rows_d if r["PDF"] is not None]
    top = max(densities)
    factor = 0.97 / top
    width = row_width(len(rows_d))
    coords = []
    for k, r in enumerate(rows_d):
        d = r["PDF"] * factor
        coords.append({"name": row_name(width, k + 1),
                       "items": [["PROFIT", r["PROFIT"]], ["PLPCT", r["PLPCT"]], ["PDF", max(d, 0.0)],
                                 ["CDF", r["CDF"]], ["SCALED", r["PROFIT"] * inverse]]})
    first = grouping_s.rows_of(key)[0]
    labels = {v.name: v.label for v in stat_vars_}
    w = row_width(len(STAT_COLUMNS))
    stats = [{"name": row_name(w, k + 1), "STATISTIC": labels[n], "estimates": [first[n]]}
             for k, n in enumerate(STAT_COLUMNS)]
    exposure = first["SIMULATIONPART"].strip().upper() == "EXPOSURE"
    limits = []
    for a, n in (("AR", "VAR"), ("AR_L", "VAR_L"), ("AR_U", "VAR_U")):
        v = first[n] / scale
        limits.append([a, v if exposure else -v])
    for a, n in (("ARPCT", "VARPCT"), ("ARPCT_L", "VARPCT_L"), ("ARPCT_U", "VARPCT_U")):
        limits.append([a, first[n] if exposure else -first[n]])
    rows_h = grouping_h.rows_of(key)
    vlist = [r["NAME"] for r in rows_h]
    hlist = [r["RI"] for r in rows_h]
    part = first["SIMULATIONPART"].strip().upper()
    return {"coords": coords, "stats": stats, "limits": limits, "vlist": vlist, "hlist": hlist,
            "display": {"SCALE": scale, "DISTTYPE": "XAR" if part == "EXPOSURE" else "VAR" if part == "P/L" else "OTHER",
                        "XVAR1": "PROFIT", "XVAR2": "PLPCT", "YVAR": "PDF", "YVAR2": "CDF",
                        "HVAR": "RI", "HLABEL": [v.label for v in rfim_vars if v.name == "RI"][0],
                        "VVAR": "NAME", "VLABEL": [v.label for v in rfim_vars if v.name == "NAME"][0]}}


def sim_library(rng):
    lib = "sim"
    shutil.rmtree(os.path.join(HERE, lib), ignore_errors=True)
    os.makedirs(os.path.join(HERE, lib))
    properties(lib, [DESK_ENTRY], "EUR", [("PROJECT", "Market risk, daily run")])

    desks = ["Bonds", "Equity"]
    value = {"Bonds": 850e6, "Equity": 560e6, "+": 1410e6}
    vol = {"Bonds": 4.2e6, "Equity": 6.8e6}
    instruments = {"Bonds": 120.0, "Equity": 75.0, "+": 195.0}
    results = [("P/L 1 Day", 1), ("P/L 10 Days", 10)]
    factors = ["IR_USD_3M", "IR_EUR_6M", "EQ_SPX", "FX_EURUSD"]
    n = 20000
    resultname = Var("RESULTNAME", "char", 24, "Analysis Result Name")
    dens_vars = [resultname, DESK,
                 Var("PROFIT", "num", label="Profit/Loss", fmt=("COMMA", 16, 2)),
                 Var("PLPCT", "num", label="Profit/Loss in Percent", fmt=("F", 8, 4)),
                 Var("PDF", "num", label="Density", fmt=("BEST", 12, 0)),
                 Var("CDF", "num", label="Cumulative Distribution", fmt=("F", 8, 6))]
    svars = ([resultname, DESK, Var("SIMULATIONPART", "char", 12, "Simulation Part")] + stat_vars()
             + [Var("SIMULATIONPARTLABEL", "char", 40, "Simulation Part Label")])
    hvars = [resultname, DESK, Var("RI", "num", label="Relative Importance", fmt=("F", 8, 4)),
             Var("NAME", "char", 16, "Risk Factor")]
    drows, srows, hrows = [], [], []
    for result, horizon in results:
        z = rng.multivariate_normal([0, 0], [[1, 0.35], [0.35, 1]], size=n)
        pl = {d: vol[d] * math.sqrt(horizon) * (z[:, i] - 0.08 * (z[:, i] ** 2 - 1)) for i, d in enumerate(desks)}
        pl["+"] = pl["Bonds"] + pl["Equity"]
        weights = {d: rng.dirichlet(np.ones(len(factors)) * 2) for d in desks}
        weights["+"] = (weights["Bonds"] * vol["Bonds"] + weights["Equity"] * vol["Equity"]) / (vol["Bonds"] + vol["Equity"])
        for d in desks + ["+"]:
            sample = pl[d]
            grid = np.linspace(np.quantile(sample, 0.001), np.quantile(sample, 0.999), 41)
            density = kde(sample, grid)
            for g, f in zip(grid, density):
                profit = money(g)
                drows.append({"RESULTNAME": result, "DESK": d, "PROFIT": profit,
                              "PLPCT": dec(100 * profit / value[d], 6), "PDF": sig(f),
                              "CDF": dec(np.mean(sample <= g), 6)})
            st = statistics(sample, 0.99, value[d])
            st.update({"RESULTNAME": result, "DESK": d, "SIMULATIONPART": "P/L", "NINST": instruments[d],
                       "SIMULATIONPARTLABEL": "Profit and Loss"})
            srows.append(st)
            ri = [dec(w) for w in weights[d]]
            for f, w in sorted(zip(factors, ri), key=lambda t: -t[1]):
                hrows.append({"RESULTNAME": result, "DESK": d, "RI": w, "NAME": f})
    write_dataset(lib, "SIMDENS", dens_vars, drows, "Simulated profit and loss densities")
    write_dataset(lib, "SIMSTAT", svars, srows, "Simulation statistics")
    write_dataset(lib, "SIMRFIM", hvars, hrows, "Risk factor importance")
    gd = Grouping(dens_vars[:2], drows, {"RESULTNAME"})
    gs = Grouping(svars[:2], srows, {"RESULTNAME"})
    gh = Grouping(hvars[:2], hrows, {"RESULTNAME"})
    assert gd.sorted_keys == gs.sorted_keys == gh.sorted_keys
    key = gd.opened_key()
    shown = pdf_expectations(gd, gs, gh, key, dens_vars, svars, hvars)
    shown["display"]["BYLINE"] = gd.byline(key) or " "
    by_sel, cc_sel = gd.selections()
    dispvars = [{"list": "SIMDENS", "entries": declare_list(DENSITIES, dens_vars, 1)},
                {"list": "SIMSTAT", "entries": declare_list(SIM_STAT, svars, 1)},
                {"list": "SIMRFIM", "entries": declare_list(SIM_RFIM, hvars, 1)}]
    labels = {"SIMDENS": "Simulated profit and loss densities", "SIMSTAT": "Simulation statistics",
              "SIMRFIM": "Risk factor importance"}
    out = {}
    for request, ds_type, main in (("SIMDENS", 3, 0), ("SIMSTAT", 4, 1), ("SIMRFIM", 5, 2)):
        out[request] = {
            "lib": lib, "libref": "SIM", "request": request, "MEMNAME": request, "member": request,
            "FRAME": "PDF", "ds_type": ds_type, "display_type": 3, "main_nav": main,
            "navigators": [True, True, True], "currency": "EUR", "ds_label": labels[request],
            "dispvars": dispvars, "byvars": declare_list(BY_SIM, dens_vars, 0),
            "ccvars": declare_list([("DESK", "Trading Desk", C, "")], dens_vars, 0),
            "byinfo": gd.byinfo(further_names=True), "bygrpinfo": gd.bygrpinfo(), "bygroup": gd.bygroup(key),
            "byselect": by_sel, "ccselect": cc_sel, "widgets": widgets(3, "SIM", request),
            "n_byvars": 2, "n_by": 1, "n_cc": 1, "ngroups": len(gd.groups),
            **shown,
        }
    return out


# ---- the simulation-over-time library ----------------------------------------------------------


def simtime_library(rng):
    lib = "simtime"
    shutil.rmtree(os.path.join(HERE, lib), ignore_errors=True)
    os.makedirs(os.path.join(HERE, lib))
    properties(lib, [DESK_ENTRY], "USD", [("PROJECT", "Counterparty and market risk over time")])

    desks = ["Bonds", "Equity"]
    value = {"Bonds": 850e6, "Equity": 560e6, "+": 1410e6}
    vol = {"Bonds": 4.2e6, "Equity": 6.8e6}
    instruments = {"Bonds": 120.0, "Equity": 75.0, "+": 195.0}
    # (analysis, case): the case scales the volatility (case 0 is the base).
    combos = [(1, 0, 1.0), (1, 1, 1.5), (2, 0, 1.0)]
    names = {(1, "P/L"): "MCSVaR 99%: Trading book", (1, "EXPOSURE"): "MCSPFE 95%: Counterparty exposure",
             (2, "P/L"): "MCSES 97.5%: Trading book", (2, "EXPOSURE"): "MCSExpected Exposure"}
    part_labels = {"P/L": "Profit and Loss", "EXPOSURE": "Credit Exposure"}
    times = [(1, sas_date(2025, 1, 31)), (2, sas_date(2025, 2, 28)), (3, sas_date(2025, 3, 31)),
             (4, sas_date(2025, 4, 30)), (5, sas_date(2025, 5, 30))]
    factors = ["IR_USD_3M", "EQ_SPX", "FX_EURUSD"]
    n = 5000
    head = [Var("ANALYSISNUMBER", "num", label="Analysis Number", fmt=("F", 5, 0)),
            Var("SIMULATIONCASE", "num", label="Simulation Case", fmt=("F", 5, 0)), DESK,
            Var("SIMULATIONPART", "char", 12, "Simulation Part"),
            Var("RESULTNAME", "char", 40, "Analysis Result Name"),
            Var("SIMULATIONTIME", "num", label="Simulation Time", fmt=("F", 4, 0)),
            Var("_DATE_", "num", label="Date", fmt=("DATE", 9, 0))]
    svars = head + stat_vars() + [Var("SIMULATIONPARTLABEL", "char", 40, "Simulation Part Label")]
    hvars = head + [Var("RI", "num", label="Relative Importance", fmt=("F", 8, 4)),
                    Var("NAME", "char", 16, "Risk Factor")]
    srows, hrows = [], []
    for analysis, case, stress in combos:
        level = 0.99 if analysis == 1 else 0.975
        for d in desks + ["+"]:
            for part in ("P/L", "EXPOSURE"):
                for t, date in times:
                    z = rng.multivariate_normal([0, 0], [[1, 0.35], [0.35, 1]], size=n)
                    pl = {m: stress * vol[m] * math.sqrt(21 * t) * (z[:, i] - 0.08 * (z[:, i] ** 2 - 1))
                          for i, m in enumerate(desks)}
                    pl["+"] = pl["Bonds"] + pl["Equity"]
                    if part == "P/L":
                        st = statistics(pl[d], level, value[d])
                    else:
                        exposure = np.maximum(0.02 * value[d] + pl[d], 0.0)
                        st = statistics(exposure, 0.95, value[d], exposure=True)
                    common = {"ANALYSISNUMBER": float(analysis), "SIMULATIONCASE": float(case), "DESK": d,
                              "SIMULATIONPART": part, "RESULTNAME": names[(analysis, part)],
                              "SIMULATIONTIME": float(t), "_DATE_": float(date)}
                    st.update(common)
                    st.update({"NINST": instruments[d], "SIMULATIONPARTLABEL": part_labels[part]})
                    srows.append(st)
                    ri = rng.dirichlet(np.ones(len(factors)) * 3)
                    for f, w in zip(factors, ri):
                        hrows.append(dict(common, RI=dec(w), NAME=f))
    write_dataset(lib, "SIMSTAT", svars, srows, "Simulation statistics over time")
    write_dataset(lib, "SIMRFIM", hvars, hrows, "Risk factor importance over time")
    gs = Grouping(svars[:3], srows, {"ANALYSISNUMBER", "SIMULATIONCASE"})
    gh = Grouping(hvars[:3], hrows, {"ANALYSISNUMBER", "SIMULATIONCASE"})
    assert gs.sorted_keys == gh.sorted_keys
    key = gs.opened_key()

    # The statistics of the first simulation part over time.
    rows = gs.rows_of(key)
    part = rows[0]["SIMULATIONPART"]
    selected = [r for r in rows if r["SIMULATIONPART"] == part]
    scale = getscale([r["VAR_U"] for r in rows])
    inverse = 1.0 / scale
    width = row_width(len(rows))
    coords = []
    for k, r in enumerate(selected):
        items = [["SIMULATIONTIME", r["SIMULATIONTIME"]], ["_DATE_", r["_DATE_"]]]
        items += [[c, r[c] * inverse] for c in ("VAR", "VAR_L", "VAR_U")]
        items += [[c, r[c]] for c in ("VARPCT", "VARPCT_L", "VARPCT_U")]
        coords.append({"name": row_name(width, k + 1), "items": items})
    labels = {v.name: v.label for v in svars}
    numeric = ["SIMULATIONTIME", "_DATE_"] + STAT_COLUMNS
    w = row_width(len(numeric))
    stats = [{"name": row_name(w, k + 1), "STATISTIC": labels[c], "estimates": [r[c] for r in selected]}
             for k, c in enumerate(numeric)]
    hrows_g = [r for r in gh.rows_of(key) if r["SIMULATIONPART"] == part]
    hw = row_width(len(gh.rows_of(key)))
    hlist = [{"name": row_name(hw, k + 1),
              "items": [["SIMULATIONTIME", r["SIMULATIONTIME"]], ["_DATE_", r["_DATE_"]], ["RI", r["RI"]],
                        ["NAME", r["NAME"]]]} for k, r in enumerate(hrows_g)]
    t0 = hrows_g[0]["SIMULATIONTIME"]

    # PSEUDOMAP: the distinct analysis and case, each from the first group
    # (in key order) that has it, and the distinct parts of that group's rows.
    seen, firsts = set(), []
    for k in gs.sorted_keys:
        combo = (k[0].strip(), k[1].strip())
        if combo not in seen:
            seen.add(combo)
            firsts.append(k)
    d = row_width(len(firsts))
    pseudomap = []
    for k in firsts:
        a, s = k[0].strip(), k[1].strip()
        parts = []
        for r in gs.rows_of(k):
            p, result = r["SIMULATIONPART"].strip(), r["RESULTNAME"].strip()
            if not p or not result or p in parts:
                continue
            parts.append(p)
            own = result[3:]
            if ":" in own and not own.startswith(":"):
                own = own[:own.index(":")]
            caption = f"{a}. {own}" if s == "" else f"{a}. {own}: {p}" if s == "0" else f"{a}. {own}: ({s}) {p}"
            pseudomap.append({"name": row_name(d, len(pseudomap) + 1),
                              "items": [["ANALYSISNUMBER", a], ["SIMULATIONCASE", s], ["SIMULATIONPART", p],
                                        ["RESULTNAME", result], ["PSEUDOVALUE", caption.rstrip()]]})

    by_sel, cc_sel = gs.selections()
    return {"SIMTIME": {
        "lib": lib, "libref": "SIMTIME", "request": "SIMTIME", "MEMNAME": "SIMTIME", "member": "SIMSTAT",
        "FRAME": "SIM", "ds_type": 4, "display_type": 4, "main_nav": 1,
        "navigators": [False, True, True], "currency": "USD", "ds_label": "Simulation statistics over time",
        "dispvars": [{"list": "SIMSTAT", "entries": declare_list(TIME_STAT, svars, 1)},
                     {"list": "SIMRFIM", "entries": declare_list(TIME_RFIM, hvars, 1)}],
        "byvars": declare_list(BY_TIME, svars, 0),
        "ccvars": declare_list([("DESK", "Trading Desk", C, "")], svars, 0),
        "byinfo": gs.byinfo(further_names=True), "bygrpinfo": gs.bygrpinfo(), "bygroup": gs.bygroup(key),
        "byselect": by_sel, "ccselect": cc_sel, "widgets": widgets(4, "SIMTIME", "SIMTIME"),
        "n_byvars": 3, "n_by": 2, "n_cc": 1, "ngroups": len(gs.groups),
        "coords": coords, "stats": stats, "hlist": hlist, "pseudomap": pseudomap,
        "display": {"SCALE": scale, "BYLINE": gs.byline(key) or " ", "SIMPART": part.strip(),
                    "DISTTYPE": "XAR" if part.strip().upper() == "EXPOSURE" else "VAR" if part.strip() == "P/L" else "OTHER",
                    "NHVALS": sum(1 for r in hrows_g if r["SIMULATIONTIME"] == t0),
                    "HMAX": max(r["RI"] for r in hrows_g),
                    "HVAR": "SIMULATIONPART", "HLABEL": "Simulation Part",
                    "VVAR": "RESULTNAME", "VLABEL": "Analysis Result Name"},
    }}


def main():
    rng = np.random.default_rng(20241231)
    expected = {}
    expected.update(pl_library(rng))
    expected.update(sim_library(rng))
    expected.update(simtime_library(rng))
    with open(os.path.join(HERE, "expected.json"), "w") as f:
        f.write(json.dumps({"source": "tests/data/riskgraph/make_results.py", "cases": expected}, indent=1) + "\n")


if __name__ == "__main__":
    main()
