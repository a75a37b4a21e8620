#!/usr/bin/env python3
"""Expected fields of the host's numeric formats.

Writes tests/data/fmtlib_numbers.csv: spec, value (as Python's repr of the
double), expected field.  The digits of a value are the shortest ones that
read back as the same double (Python's repr), and every rounding is done by
Python's decimal module, half away from zero, following the rendering rules
the numeric formats document:

  BEST    most significant digits (at most 15) that fit: plain when it shows
          as many digits as E notation ("1.5E-10", no plus sign); the "0"
          before the point may go to fit; below 1 with no digit fitting: "0"
  F, w.d  d decimals, then fewer, then BEST
  COMMA   F with thousands separators, then F
  E       one digit, d decimals (default w - 7), E, sign, >= 2 exponent digits
  Z       F padded with zeros after the sign
  PERCENT times 100, d decimals, "%"; fewer decimals; else stars
  PVALUE  d (default min(4, w - 2)); 0 <= x < 10^-d shows "<.0001"; else F
  D       k = d (default (w - 2) // 2) decimals; 0 < |x| < 10^(1-k) or too
          wide: BEST

Run from the repository root:  python3 tests/oracles/fmtlib_numbers.py
"""
import csv
import os
from decimal import Decimal, ROUND_HALF_UP, getcontext, localcontext

# Room for every digit of the largest double at 31 decimals.
getcontext().prec = 2000


def dec(x):
    return Decimal(repr(float(x)))


def round_sig(d, sig):
    with localcontext() as c:
        c.prec = sig
        c.rounding = ROUND_HALF_UP
        return +d


def quant(d, k):
    return d.quantize(Decimal(1).scaleb(-k), rounding=ROUND_HALF_UP)


def fixed(q, group=False):
    s = format(q, ",f" if group else "f")
    if q == 0:
        s = s.lstrip("-")
    return s


def fit(s, w):
    if len(s) <= w:
        return s
    neg = s.startswith("-")
    body = s[1:] if neg else s
    if body.startswith("0."):
        t = ("-" if neg else "") + body[1:]
        if len(t) <= w:
            return t
    return ""


def best(x, w):
    if x == 0:
        return "0"
    d15 = round_sig(dec(x), 15).normalize()
    nsig = len(d15.as_tuple().digits)
    for sig in range(nsig, 0, -1):
        r = round_sig(d15, sig).normalize()
        plain = fit(fixed(r), w)
        if plain:
            return plain
        t = r.as_tuple()
        digits = "".join(map(str, t.digits))
        sci = ("-" if t.sign else "") + digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        sci += "E" + str(r.adjusted())
        if len(sci) <= w:
            return sci
    s = fixed(quant(d15, 0))
    return s if len(s) <= w else ""


def f_fmt(x, w, d, group=False):
    for k in range(d, -1, -1):
        s = fit(fixed(quant(dec(x), k), group), w)
        if s:
            return s
    return ""


def f_or_best(x, w, d):
    return f_fmt(x, w, d) or best(x, w)


def e_fmt(x, w, d):
    m = d if d is not None else w - 7
    for k in range(max(m, 0), -1, -1):
        if x == 0:
            digits, ex, neg = "0" * (k + 1), 0, False
        else:
            r = round_sig(dec(x), k + 1)
            t = r.as_tuple()
            digits = "".join(map(str, t.digits)).ljust(k + 1, "0")[: k + 1]
            ex, neg = r.adjusted(), bool(t.sign)
        mant = digits[0] + ("." + digits[1:] if k > 0 else "")
        s = ("-" if neg else "") + mant + "E" + ("-" if ex < 0 else "+") + "%02d" % abs(ex)
        if len(s) <= w:
            return s
    return ""


def z_fmt(x, w, d):
    s = f_fmt(x, w, d)
    if not s:
        return best(x, w)
    neg = s.startswith("-")
    body = s[1:] if neg else s
    if body.startswith("."):
        body = "0" + body
    full = ("-" if neg else "") + body.rjust(w - (1 if neg else 0), "0")
    return full if len(full) <= w else s


def percent(x, w, d):
    v = dec(x).scaleb(2)
    for k in range(d, -1, -1):
        s = fixed(quant(v, k)) + "%"
        if len(s) <= w:
            return s
    return ""


def pvalue(x, w, d):
    if d is None:
        d = min(max(w - 2, 0), 4)
    v = dec(x)
    if v == 0 or (v > 0 and v < Decimal(1).scaleb(-d)):
        s = "<." + "0" * (d - 1) + "1" if d > 0 else "<1"
        return s if len(s) <= w else ""
    return f_or_best(x, w, d)


def d_fmt(x, w, d):
    k = d if d is not None else max(0, (w - 2) // 2)
    v = dec(x)
    if v != 0 and abs(v) < Decimal(1).scaleb(1 - k):
        return best(x, w)
    s = fixed(quant(v, k))
    return s if len(s) <= w else best(x, w)


def render(name, x, w, d):
    if name == "BEST":
        return best(x, w)
    if name in ("F", ""):
        return f_or_best(x, w, d or 0)
    if name == "COMMA":
        return f_fmt(x, w, d or 0, True) or f_or_best(x, w, d or 0)
    if name == "E":
        return e_fmt(x, w, d)
    if name == "Z":
        return z_fmt(x, w, d or 0)
    if name == "PERCENT":
        return percent(x, w, d or 0)
    if name == "PVALUE":
        return pvalue(x, w, d)
    if name == "D":
        return d_fmt(x, w, d)
    raise ValueError(name)


def pad(text, w):
    return "*" * w if not text or len(text) > w else " " * (w - len(text)) + text


def split_spec(spec):
    name = spec.rstrip("0123456789.")
    w, _, dd = spec[len(name):].partition(".")
    return name, int(w), (int(dd) if dd else None)


VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 3.14159265358979, 2.675, 0.125, 1.005, 0.1 + 0.2,
          123456789.0, 1234567.891, -1234567.891, 1e-10, 1.23456789e-10, 1e15,
          123456789012345678.0, 1e20, 1.5e300, -2.5e-300, 9.9999999, 99999.95, 0.000123456,
          5e-324, 1.7976931348623157e308, 12345.6789, 0.04, -0.0049, 999.9999, 0.00005,
          0.01, 1e100, 7.0]

SPECS = ["BEST%d." % w for w in range(1, 33)] + """F8.2 8.2 F5.2 F3. F12.4 F1. F2.1 F32.30
F6. 12. COMMA6. COMMA8.2 COMMA12.2 COMMA20.3 COMMA32.5 E7. E8. E10. E12. E20.5 E32. E12.2
Z4. Z8.2 Z12.4 Z3.1 PERCENT4. PERCENT6. PERCENT8.1 PERCENT10.2 PVALUE3. PVALUE4. PVALUE6.
PVALUE6.4 PVALUE8.3 PVALUE10.2 D8. D9. D10. D12. D8.2 D12.0 D1. D32.""".split()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "fmtlib_numbers.csv")
    rows = []
    for x in VALUES:
        for spec in SPECS:
            name, w, d = split_spec(spec)
            rows.append((spec, repr(x), pad(render(name, x, w, d), w)))
    with open(out, "w", newline="") as f:
        f.write("# made by tests/oracles/fmtlib_numbers.py\n")
        wr = csv.writer(f, lineterminator="\n")
        wr.writerow(["spec", "value", "expected"])
        wr.writerows(rows)


if __name__ == "__main__":
    main()
