#!/usr/bin/env python3
"""Writes tests/data/calendar_advance.csv: for interval names of the date
kinds, random start dates a, counts n and second dates b, the beginning of the
interval n intervals after the one containing a, and the number of intervals
from the one containing a to the one containing b.

Every value is computed here from python's datetime module (proleptic
Gregorian dates, ISO weeks through date.isocalendar / date.fromisocalendar)
and the definitions of the intervals:
  - dates are days from 1 January 1960;
  - an interval of L base units with shift s begins at base-unit positions
    congruent to s-1 modulo L, positions counted from January 1960 (months,
    ten-day and half-month periods), from day 0 (days), from Sunday
    27 December 1959 (weeks beginning on Sunday) or Monday 28 December 1959
    (weeks beginning on Monday);
  - retail months are whole ISO weeks of an ISO year, 4-4-5, 4-5-4 or 5-4-4
    weeks in each quarter, the last month taking a 53rd week;
  - ISO-week years begin on the Monday of ISO week s of the years congruent
    to 1960 modulo the multiplier (whole 52-week shifts move the year);
  - working days step over the weekend days of the name.
The count is the index of b's interval less the index of a's.

Run: python3 tests/oracles/calendar_advance.py > tests/data/calendar_advance.csv
"""
import datetime as dt
import random

ORIGIN = dt.date(1960, 1, 1)
RETAIL = {
    "445": [0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47],
    "454": [0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48],
    "544": [0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48],
}


def day(d):
    return (d - ORIGIN).days


def date(n):
    return ORIGIN + dt.timedelta(days=n)


def split(name):
    """(base, multiplier, shift) of a name such as QTR2.5 or R445MON."""
    i = len(name)
    while i > 0 and (name[i - 1].isdigit() or name[i - 1] == "."):
        i -= 1
    if name.startswith("R") and name[1:4].isdigit():
        # the retail digits belong to the name
        j = 4
        while j < len(name) and name[j].isalpha():
            j += 1
        i = j
    base, rest = name[:i], name[i:]
    mult, shift = 1, 1
    if rest:
        m, _, s = rest.partition(".")
        mult = int(m) if m else 1
        shift = int(s) if s else 1
    if base.startswith("WEEKDAY") and base.endswith("W"):
        pass
    return base, mult, shift


# ---- periodic kinds: position in base units and the unit -> date map --------

def month_pos(d):
    return 12 * (d.year - 1960) + d.month - 1


def month_date(p):
    return dt.date(1960 + p // 12, p % 12 + 1, 1)


def tenday_pos(d):
    return 3 * month_pos(d) + (d.day > 10) + (d.day > 20)


def tenday_date(p):
    m = month_date(p // 3)
    return m.replace(day=1 + 10 * (p % 3))


def semimonth_pos(d):
    return 2 * month_pos(d) + (d.day > 15)


def semimonth_date(p):
    m = month_date(p // 2)
    return m.replace(day=1 + 15 * (p % 2))


def retail_pos(cal):
    table = RETAIL[cal]

    def pos(d):
        y, w, _ = d.isocalendar()
        m = max(i for i in range(12) if table[i] < w)
        return 12 * (y - 1960) + m

    def back(p):
        return dt.date.fromisocalendar(1960 + p // 12, table[p % 12] + 1, 1)

    return pos, back


def periodic(base):
    """(position, date of position, base units per name unit)."""
    if base == "DAY":
        return day, date, 1
    if base == "WEEK":
        return (lambda d: day(d) + 5), (lambda p: date(p - 5)), 7
    if base == "WEEKV":
        return (lambda d: day(d) + 4), (lambda p: date(p - 4)), 7
    if base == "TENDAY":
        return tenday_pos, tenday_date, 1
    if base == "SEMIMONTH":
        return semimonth_pos, semimonth_date, 1
    units = {"MONTH": 1, "QTR": 3, "SEMIYEAR": 6, "YEAR": 12}
    if base in units:
        return month_pos, month_date, units[base]
    if base.startswith("R"):
        cal, what = base[1:4], base[4:]
        pos, back = retail_pos(cal)
        return pos, back, {"MON": 1, "QTR": 3, "YR": 12}[what]
    raise ValueError(base)


def periodic_index(name, d):
    base, mult, shift = split(name)
    pos, _, unit = periodic(base)
    length = unit * mult
    return (pos(d) - (shift - 1)) // length


def periodic_next(name, d, n):
    base, mult, shift = split(name)
    pos, back, unit = periodic(base)
    length = unit * mult
    k = (pos(d) - (shift - 1)) // length
    return back((k + n) * length + shift - 1)


# ---- ISO-week years ------------------------------------------------------------

def yearv_starts(name, year_lo, year_hi):
    _, mult, shift = split(name)
    yo, wk = (shift - 1) // 52, (shift - 1) % 52 + 1
    return [(y, dt.date.fromisocalendar(y, wk, 1))
            for y in range(year_lo, year_hi + 1) if (y - 1960 - yo) % mult == 0]


def yearv_index(name, d):
    _, mult, shift = split(name)
    starts = yearv_starts(name, d.year - mult - 2, d.year + 2)
    y, _ = max((s for s in starts if s[1] <= d), key=lambda s: s[1])
    yo = (shift - 1) // 52
    return (y - 1960 - yo) // mult


def yearv_next(name, d, n):
    _, mult, shift = split(name)
    starts = yearv_starts(name, d.year - mult - 2, d.year + 2)
    y, _ = max((s for s in starts if s[1] <= d), key=lambda s: s[1])
    wk = (shift - 1) % 52 + 1
    return dt.date.fromisocalendar(y + n * mult, wk, 1)


# ---- working days --------------------------------------------------------------

def weekend_of(base):
    # digits are weekdays 1 = Sunday .. 7 = Saturday; python: Monday = 0
    digits = base[7:-1] if base.endswith("W") else "17"
    return {(int(c) + 5) % 7 for c in digits}


def working_next(name, d, n):
    off = weekend_of(split(name)[0])
    while d.weekday() in off:
        d -= dt.timedelta(days=1)
    step = 1 if n > 0 else -1
    for _ in range(abs(n)):
        d += dt.timedelta(days=step)
        while d.weekday() in off:
            d += dt.timedelta(days=step)
    return d


def working_count(name, a, b):
    off = weekend_of(split(name)[0])
    lo, hi, sign = (a, b, 1) if a <= b else (b, a, -1)
    count = sum(1 for k in range(1, (hi - lo).days + 1)
                if (lo + dt.timedelta(days=k)).weekday() not in off)
    return sign * count


NAMES = [
    ("DAY", 400), ("DAY3.2", 100), ("WEEK", 100), ("WEEK.2", 100), ("WEEK2.9", 50),
    ("WEEKV", 100), ("WEEKV3.10", 30), ("TENDAY", 100), ("TENDAY2", 50), ("TENDAY3.2", 40),
    ("SEMIMONTH", 100), ("SEMIMONTH5.3", 20), ("MONTH", 100), ("MONTH3", 40),
    ("MONTH3.2", 40), ("QTR", 40), ("QTR.2", 40), ("QTR2.5", 20), ("SEMIYEAR", 20),
    ("SEMIYEAR.4", 20), ("YEAR", 10), ("YEAR.7", 10), ("YEAR3.14", 5), ("R445MON", 100),
    ("R454MON2", 40), ("R544MON3.2", 30), ("R445QTR", 40), ("R454QTR.3", 40),
    ("R544YR", 10), ("R445YR2.13", 5), ("YEARV", 10), ("YEARV.10", 10), ("YEARV2.60", 5),
    ("WEEKDAY", 40), ("WEEKDAY7W", 40), ("WEEKDAY56W", 40), ("WEEKDAY1W", 40),
]


def main():
    rng = random.Random(20240611)
    print("# made by tests/oracles/calendar_advance.py")
    print("name,a,n,next,b,count")
    lo, hi = day(dt.date(1600, 1, 1)), day(dt.date(9900, 12, 31))
    for name, nmax in NAMES:
        base = split(name)[0]
        for _ in range(12):
            a = date(rng.randint(lo, hi))
            n = rng.randint(-nmax, nmax)
            span = 400 if base.startswith("WEEKDAY") else 4000
            b = date(day(a) + rng.randint(-span, span))
            if base.startswith("WEEKDAY"):
                nxt, cnt = working_next(name, a, n), working_count(name, a, b)
            elif base == "YEARV":
                nxt = yearv_next(name, a, n)
                cnt = yearv_index(name, b) - yearv_index(name, a)
            else:
                nxt = periodic_next(name, a, n)
                cnt = periodic_index(name, b) - periodic_index(name, a)
            print(f"{name},{day(a)},{n},{day(nxt)},{day(b)},{cnt}")


if __name__ == "__main__":
    main()
