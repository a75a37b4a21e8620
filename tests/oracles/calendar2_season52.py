#!/usr/bin/env python3
# tests/oracles/calendar2_season52.py: writes tests/data/calendar2_season52.csv.
#
# Week seasons over Sunday-week years and ISO years, from python's datetime
# module alone.  A Sunday-week year begins on the Sunday on or before
# 4 January.  Dates are days from 1 January 1960.
#
# Columns:
#   d, n, e          a date, a step count and a second date
#   sw_year, sw_week, sw_day
#                    Sunday-week year of d, its week 1..53, day 1 = Sunday
#   yr_start, yr_next
#                    beginning of that year and of the next
#   sea_nx, sea_ck   52 week seasons a year (the 53rd week of a long year
#                    opens the first season of the next year): the beginning
#                    of the season n seasons after the one holding d, and the
#                    seasons from d's season to e's
#   yr_nx, yr_ck     the years those seasons make: beginning of the year n
#                    years after d's, and the years from d's to e's
#   v52_nx, v53_nx   ISO weeks as seasons of the ISO year, 52 a year (week 53
#                    with week 52) or 53 a year: beginning of the season n
#                    after d's
#   v_ck             ISO weeks from d to e counted 52 a year
import csv
import datetime as dt
import random
import sys

ORIGIN = dt.date(1960, 1, 1)


def num(x):
    return (x - ORIGIN).days


def sw_start(y):
    j4 = dt.date(y, 1, 4)
    # weekday(): Monday 0 .. Sunday 6; days back to the Sunday on or before.
    return j4 - dt.timedelta(days=(j4.weekday() + 1) % 7)


def sw_year_of(x):
    y = x.year + 1
    while sw_start(y) > x:
        y -= 1
    return y


def weeks_in(y):
    return (sw_start(y + 1) - sw_start(y)).days // 7


def first_season(y):
    s = sw_start(y)
    return s - dt.timedelta(days=7) if weeks_in(y - 1) == 53 else s


def season_year_of(x):
    y = x.year + 1
    while first_season(y) > x:
        y -= 1
    return y


def season_id(x):
    y = season_year_of(x)
    s = sw_start(y)
    i = 1 if x < s + dt.timedelta(days=7) else (x - s).days // 7 + 1
    return 52 * y + i - 1


def season_begin(sid):
    y, r = divmod(sid, 52)
    return first_season(y) if r == 0 else sw_start(y) + dt.timedelta(days=7 * r)


def iso_begin(y):
    return dt.date.fromisocalendar(y, 1, 1)


def iso_nx(x, n, k):
    iy, iw, _ = x.isocalendar()
    o = min(iw, k) - 1 + n
    q, r = divmod(o, k)
    return iso_begin(iy + q) + dt.timedelta(days=7 * r)


def main(path):
    rng = random.Random(20240521)
    rows = []
    lo, hi = num(dt.date(1700, 1, 1)), num(dt.date(2300, 12, 31))
    for _ in range(600):
        d = rng.randint(lo, hi)
        if rng.random() < 0.3:
            # Near a year's turn, where the folding happens.
            y = rng.randint(1700, 2300)
            d = num(dt.date(y, 12, 20)) + rng.randint(0, 20)
        n = rng.randint(-120, 120) if rng.random() < 0.8 else rng.randint(-3, 3)
        e = d + rng.randint(-900, 900)
        x = ORIGIN + dt.timedelta(days=d)
        xe = ORIGIN + dt.timedelta(days=e)
        y = sw_year_of(x)
        s = sw_start(y)
        rows.append([
            d, n, e,
            y, (x - s).days // 7 + 1, (x - s).days % 7 + 1,
            num(s), num(sw_start(y + 1)),
            num(season_begin(season_id(x) + n)), season_id(xe) - season_id(x),
            num(first_season(season_year_of(x) + n)), season_year_of(xe) - season_year_of(x),
            num(iso_nx(x, n, 52)), num(iso_nx(x, n, 53)),
            (xe.isocalendar()[0] - x.isocalendar()[0]) * 52
            + (xe.isocalendar()[1] - x.isocalendar()[1]),
        ])
    with open(path, "w", newline="") as f:
        f.write("# made by tests/oracles/calendar2_season52.py\n")
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["d", "n", "e", "sw_year", "sw_week", "sw_day", "yr_start", "yr_next",
                    "sea_nx", "sea_ck", "yr_nx", "yr_ck", "v52_nx", "v53_nx", "v_ck"])
        w.writerows(rows)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/data/calendar2_season52.csv")
