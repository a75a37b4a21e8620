#!/usr/bin/env python3
"""Expected fields of the host's date, time and datetime formats.

Writes tests/data/fmtlib_dates.csv: spec, value, expected field.  The calendar
comes from Python's datetime module (days counted from 1960-01-01, the ISO
week from date.isocalendar()); each format's forms are written out here from
the rendering rules the formats document, with times rounded by Python's
decimal module (half away from zero on the shortest digits of the value).

Run from the repository root:  python3 tests/oracles/fmtlib_dates.py
"""
import csv
import datetime as dt
import os
from decimal import Decimal, ROUND_HALF_UP

EPOCH = dt.date(1960, 1, 1)
MONTHS = ["January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def day_of(n):
    return EPOCH + dt.timedelta(days=n)


def pad(text, w):
    return "*" * w if len(text) > w or not text else " " * (w - len(text)) + text


def date_form(name, w, d):
    """The text of date d in format `name` at width w (before padding)."""
    yy, yyyy = "%02d" % (d.year % 100), "%04d" % d.year
    mm, dd = "%02d" % d.month, "%02d" % d.day
    mon = MONTHS[d.month - 1]
    MON = mon[:3].upper()
    wday = DAYS[d.weekday()]
    q = str((d.month - 1) // 3 + 1)
    if name == "DATE":
        return dd + MON if w < 7 else dd + MON + yy if w < 9 else \
            dd + MON + yyyy if w < 11 else dd + "-" + MON + "-" + yyyy
    if name == "DAY":
        return str(d.day)
    for fam, order, base in (("DDMMYY", "dmy", "/"), ("MMDDYY", "mdy", "/"),
                             ("YYMMDD", "ymd", "-")):
        if name.startswith(fam):
            suffix = name[len(fam):]
            sep = {"": base, "B": " ", "C": ":", "D": "-", "N": "", "P": ".", "S": "/"}[suffix]
            parts = {"d": dd, "m": mm}
            if order == "ymd":
                if w < 4:
                    return yy
                if sep == "":
                    return yy + mm if w < 6 else yy + mm + dd if w < 8 else yyyy + mm + dd
                return (yy + mm if w < 5 else yy + sep + mm if w < 6 else yy + mm + dd
                        if w < 8 else yy + sep + mm + sep + dd if w < 10 else
                        yyyy + sep + mm + sep + dd)
            p1, p2 = parts[order[0]], parts[order[1]]
            if w < 4:
                return p1
            if sep == "":
                return p1 + p2 if w < 6 else p1 + p2 + yy if w < 8 else p1 + p2 + yyyy
            return (p1 + p2 if w < 5 else p1 + sep + p2 if w < 6 else p1 + p2 + yy
                    if w < 8 else p1 + sep + p2 + sep + yy if w < 10 else
                    p1 + sep + p2 + sep + yyyy)
    if name == "JULIAN":
        return (yy if w < 7 else yyyy) + "%03d" % d.timetuple().tm_yday
    if name == "MONNAME":
        return mon[:w]
    if name == "MONTH":
        return str(d.month)
    if name == "MONYY":
        return MON + (yy if w < 7 else yyyy)
    if name == "QTR":
        return q
    if name == "YEAR":
        return yy if w < 4 else yyyy
    if name.startswith("YYMM") and name != "YYMMDD":
        sep = {"": "M", "C": ":", "D": "-", "N": "", "P": ".", "S": "/"}[name[4:]]
        if sep == "":
            return (yy if w < 6 else yyyy) + mm
        return (yy if w < 7 else yyyy) + sep + mm
    if name.startswith("MMYY"):
        sep = {"": "M", "C": ":", "D": "-", "N": "", "P": ".", "S": "/"}[name[4:]]
        if sep == "":
            return mm + (yy if w < 6 else yyyy)
        return mm + sep + (yy if w < 7 else yyyy)
    if name == "YYMON":
        return (yy if w < 7 else yyyy) + MON
    if name.startswith("YYQ"):
        sep = {"": "Q", "C": ":", "D": "-", "N": "", "P": ".", "S": "/"}[name[3:]]
        if sep == "":
            return (yy if w < 5 else yyyy) + q
        return (yy if w < 6 else yyyy) + sep + q
    if name == "WEEKDATE":
        if w >= 29:
            return "%s, %s %d, %s" % (wday, mon, d.day, yyyy)
        if w >= 17:
            return "%s, %s %d, %s" % (wday[:3], mon[:3], d.day, yyyy)
        if w >= 15:
            return "%s, %s %d, %s" % (wday[:3], mon[:3], d.day, yy)
        return wday[:w]
    if name == "WEEKDATX":
        if w >= 28:
            return "%s, %d %s %s" % (wday, d.day, mon, yyyy)
        if w >= 16:
            return "%s, %d %s %s" % (wday[:3], d.day, mon[:3], yyyy)
        if w >= 14:
            return "%s, %d %s %s" % (wday[:3], d.day, mon[:3], yy)
        return wday[:w]
    if name == "WEEKDAY":
        return str((d.weekday() + 1) % 7 + 1)  # Sunday 1
    if name == "DOWNAME":
        return wday[:w]
    if name == "WORDDATE":
        if w >= 18:
            return "%s %d, %s" % (mon, d.day, yyyy)
        if w >= 12:
            return "%s %d, %s" % (mon[:3], d.day, yyyy)
        return mon[:w]
    if name == "WORDDATX":
        if w >= 17:
            return "%d %s %s" % (d.day, mon, yyyy)
        if w >= 11:
            return "%d %s %s" % (d.day, mon[:3], yyyy)
        return mon[:w]
    if name == "NLDATE":
        if w >= 18:
            return "%s %d, %s" % (mon, d.day, yyyy)
        if w >= 12:
            return "%s %d, %s" % (mon[:3], d.day, yyyy)
        return mm + "/" + dd + "/" + yyyy
    if name == "WEEKV":
        iy, iw, idw = d.isocalendar()
        W = "W%02d" % iw
        if w >= 10:
            return "%04d-%s-%d" % (iy, W, idw)
        if w >= 8:
            return "%04d%s%d" % (iy, W, idw)
        if w >= 7:
            return "%04d%s" % (iy, W)
        if w >= 5:
            return "%02d%s" % (iy % 100, W)
        return W
    raise ValueError(name)


def scaled(x, k):
    """|x| rounded half away from zero at k decimals, times 10^k."""
    q = Decimal(repr(abs(x))).quantize(Decimal(1).scaleb(-k), rounding=ROUND_HALF_UP)
    return int(q.scaleb(k))


def split_floor(x, k):
    """x rounded at k decimals as (whole, frac) with whole the floor."""
    n = scaled(x, k)
    if x < 0:
        n = -n
    whole, frac = divmod(n, 10 ** k)
    return whole, frac


def frac_text(frac, k):
    return "" if k == 0 else "." + "%0*d" % (k, frac)


def clock(x, w, d, tod):
    neg = (not tod) and x < 0
    a = x if tod else abs(x)
    whole = 0
    for k in range(d, -1, -1):
        whole, frac = split_floor(a, k)
        if tod:
            whole %= 86400
        h, m, s = whole // 3600, whole % 3600 // 60, whole % 60
        sign = "-" if neg and (whole or frac) else ""
        hs = "%02d" % h if tod else str(h)
        text = "%s%s:%02d:%02d%s" % (sign, hs, m, s, frac_text(frac, k))
        if len(text) <= w:
            return text
    h, m = whole // 3600, whole % 3600 // 60
    sign = "-" if neg and whole else ""
    hs = "%02d" % h if tod else str(h)
    for text in ("%s%s:%02d" % (sign, hs, m), sign + hs):
        if len(text) <= w:
            return text
    return ""


def time_form(name, x, w, d):
    if name == "TIME":
        return clock(x, w, d, False)
    if name == "TOD":
        return clock(x, w, d, True)
    if name == "HOUR":
        for k in range(d, -1, -1):
            n = scaled(x / 3600.0, k)
            whole, frac = divmod(n, 10 ** k)
            text = ("-" if x < 0 and n else "") + str(whole) + frac_text(frac, k)
            if len(text) <= w:
                return text
        return ""
    if name == "HHMM":
        minutes = 0
        for k in range(d, -1, -1):
            n = scaled(x / 60.0, k)
            minutes, frac = divmod(n, 10 ** k)
            text = "%s%d:%02d%s" % ("-" if x < 0 and n else "", minutes // 60, minutes % 60,
                                    frac_text(frac, k))
            if len(text) <= w:
                return text
        text = ("-" if x < 0 and minutes >= 60 else "") + str(minutes // 60)
        return text if len(text) <= w else ""
    if name == "MMSS":
        secs = 0
        for k in range(d, -1, -1):
            n = scaled(x, k)
            secs, frac = divmod(n, 10 ** k)
            text = "%s%d:%02d%s" % ("-" if x < 0 and n else "", secs // 60, secs % 60,
                                    frac_text(frac, k))
            if len(text) <= w:
                return text
        text = ("-" if x < 0 and secs >= 60 else "") + str(secs // 60)
        return text if len(text) <= w else ""
    raise ValueError(name)


def datetime_form(name, x, w, d):
    if name != "DATETIME":
        day = day_of(int(x // 86400))
        inner = {"DTDATE": "DATE", "DTMONYY": "MONYY", "DTWKDATX": "WEEKDATX",
                 "DTYEAR": "YEAR", "DTYYQC": "YYQC"}[name]
        return date_form(inner, w, day)

    def parts(k):
        whole, frac = split_floor(x, k)
        day, sod = divmod(whole, 86400)
        return day_of(day), sod, frac

    for k in range(d, -1, -1):
        day, sod, frac = parts(k)
        t = ":%02d:%02d:%02d%s" % (sod // 3600, sod % 3600 // 60, sod % 60, frac_text(frac, k))
        for year in ("%04d" % day.year, "%02d" % (day.year % 100)):
            text = "%02d%s%s%s" % (day.day, MONTHS[day.month - 1][:3].upper(), year, t)
            if len(text) <= w:
                return text
    day, sod, _ = parts(0)
    date2 = "%02d%s%02d" % (day.day, MONTHS[day.month - 1][:3].upper(), day.year % 100)
    for text in (date2 + ":%02d:%02d" % (sod // 3600, sod % 3600 // 60),
                 date2 + ":%02d" % (sod // 3600), date2):
        if len(text) <= w:
            return text
    return ""


def split_spec(spec):
    body = spec.rstrip(".")
    name = body.rstrip("0123456789.")
    rest = spec[len(name):]
    w, _, dec = rest.partition(".")
    return name, int(w), int(dec) if dec else 0


DATE_SPECS = """DATE5. DATE7. DATE8. DATE9. DATE11. DAY2. DDMMYY2. DDMMYY4. DDMMYY5. DDMMYY6.
DDMMYY8. DDMMYY10. DDMMYYB10. DDMMYYC10. DDMMYYD8. DDMMYYN6. DDMMYYN8. DDMMYYP10.
DDMMYYS10. MMDDYY5. MMDDYY8. MMDDYY10. MMDDYYN8. MMDDYYD10. YYMMDD2. YYMMDD4. YYMMDD5.
YYMMDD6. YYMMDD8. YYMMDD10. YYMMDDN8. YYMMDDS10. YYMMDDP8. YYMMDDB10. YYMMDDC10.
YYMMDDD10. JULIAN5. JULIAN7. MONNAME3. MONNAME9. MONNAME32. MONTH2. MONYY5. MONYY7. QTR1.
YEAR2. YEAR4. YEAR6. YYMM5. YYMM7. YYMMC7. YYMMD7. YYMMN4. YYMMN6. YYMMP7. YYMMS7. MMYY5.
MMYY7. MMYYC7. MMYYD7. MMYYN4. MMYYN6. MMYYP7. MMYYS7. YYMON5. YYMON7. YYQ4. YYQ6. YYQC4.
YYQC6. YYQD6. YYQN3. YYQN5. YYQP6. YYQS6. WEEKDATE3. WEEKDATE9. WEEKDATE15. WEEKDATE17.
WEEKDATE29. WEEKDATE37. WEEKDATX3. WEEKDATX14. WEEKDATX15. WEEKDATX16. WEEKDATX17.
WEEKDATX28. WEEKDATX29. WEEKDAY1. DOWNAME3. DOWNAME9. WORDDATE3. WORDDATE12. WORDDATE18.
WORDDATE20. WORDDATX11. WORDDATX17. WORDDATX18. WEEKV3. WEEKV5. WEEKV7. WEEKV8. WEEKV9.
WEEKV10. WEEKV11. NLDATE10. NLDATE12. NLDATE17. NLDATE18. NLDATE20.""".split()

# 1582-10-15, the epoch and its neighbours, the turn of the millennium, leap
# days, the last day the host knows, the first and last day of every month of
# a leap year and of a century year that is not one, and days around ISO
# week-year boundaries.
SPECIAL = [dt.date(1582, 10, 15), dt.date(1582, 1, 1), dt.date(1959, 12, 31),
           dt.date(1960, 1, 1), dt.date(1960, 1, 2), dt.date(1999, 12, 31),
           dt.date(2000, 1, 1), dt.date(2000, 2, 29), dt.date(1900, 2, 28),
           dt.date(1900, 3, 1), dt.date(2004, 12, 31), dt.date(2008, 12, 29),
           dt.date(2010, 1, 3), dt.date(2015, 12, 31), dt.date(2016, 1, 1),
           dt.date(2020, 12, 31), dt.date(2021, 1, 3), dt.date(2021, 1, 4),
           dt.date(1919, 5, 6), dt.date(1920, 7, 8), dt.date(9999, 12, 31)]
for y in (2000, 1900):
    for m in range(1, 13):
        SPECIAL.append(dt.date(y, m, 1))
        nxt = dt.date(y + (m == 12), m % 12 + 1, 1)
        SPECIAL.append(nxt - dt.timedelta(days=1))

TIME_SPECS = """TIME2. TIME5. TIME8. TIME9. TIME10.2 TIME11.3 TIME13. TIME20.9 TOD2. TOD5. TOD8.
TOD11.2 HHMM2. HHMM5. HHMM6. HHMM7. HHMM8.2 HHMM10. HOUR2. HOUR4.1 HOUR5.2 HOUR8. MMSS2.
MMSS5. MMSS6. MMSS8.2 MMSS20.""".split()
TIMES = [0, 1, 59, 59.5, 59.49, 60, 3599.5, 3600, 45296, 45296.789, 45330, 86399, 86399.5,
         86400, 90000, 360000, 3600000, 0.004, 0.125, -1, -59.5, -3600, -45296.5, -90000,
         1e9]

DATETIME_SPECS = """DATETIME7. DATETIME9. DATETIME10. DATETIME12. DATETIME13. DATETIME16.
DATETIME17. DATETIME18. DATETIME19. DATETIME20. DATETIME21.2 DATETIME22.3 DATETIME19.1
DATETIME40.9 DTDATE5. DTDATE7. DTDATE9. DTMONYY5. DTMONYY7. DTWKDATX15. DTWKDATX17.
DTWKDATX29. DTYEAR2. DTYEAR4. DTYYQC4. DTYYQC6.""".split()
DT_DAYS = [dt.date(1960, 1, 1), dt.date(1959, 12, 31), dt.date(1582, 10, 15),
           dt.date(2000, 2, 29), dt.date(9999, 12, 31), dt.date(1999, 12, 31)]
DT_SECONDS = [0, 45296, 45296.5, 86399, 86399.5, 0.25, 3661.125]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "fmtlib_dates.csv")
    rows = []
    for d in SPECIAL:
        n = (d - EPOCH).days
        for spec in DATE_SPECS:
            name, w, _ = split_spec(spec)
            rows.append((spec, repr(float(n)), pad(date_form(name, w, d), w)))
    for x in TIMES:
        for spec in TIME_SPECS:
            name, w, k = split_spec(spec)
            rows.append((spec, repr(float(x)), pad(time_form(name, x, w, k), w)))
    for d in DT_DAYS:
        for s in DT_SECONDS:
            if d == dt.date(9999, 12, 31) and s >= 86399.5:
                continue  # rounds into a day the host does not know
            x = (d - EPOCH).days * 86400.0 + s
            for spec in DATETIME_SPECS:
                name, w, k = split_spec(spec)
                rows.append((spec, repr(x), pad(datetime_form(name, x, w, k), w)))
    with open(out, "w", newline="") as f:
        f.write("# made by tests/oracles/fmtlib_dates.py\n")
        wr = csv.writer(f, lineterminator="\n")
        wr.writerow(["spec", "value", "expected"])
        wr.writerows(rows)


if __name__ == "__main__":
    main()
