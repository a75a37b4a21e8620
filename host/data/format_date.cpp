// Date, time and datetime formats.
//
// A date is a count of days from 1 January 1960, a time a count of seconds,
// a datetime a count of seconds from 1960-01-01T00:00:00.  A fractional date
// stands for the day it falls in.  Dates outside the host's calendar
// (1 January 1582 to 31 December 9999) show stars.
//
// Each format picks its form from the width; the table shows the form at each
// width for Wednesday 30 September 1998 (day 14152), yy/yyyy the year, MON
// the month's abbreviation in capitals, Mon the same in mixed case:
//   DATE        5-6 30SEP   7-8 30SEP98   9-10 30SEP1998   11+ 30-SEP-1998
//   DAY         30                     MONTH  9            QTR  3
//   WEEKDAY     4 (1 = Sunday)         YEAR   2-3 98   4+ 1998
//   MONNAME     September, cut to w    DOWNAME  Wednesday, cut to w
//   DDMMYY      2-3 30   4 3009   5 30/09   6-7 300998   8-9 30/09/98
//               10 30/09/1998; MMDDYY and YYMMDD the same with the parts in
//               their order (YYMMDD: 98, 9809, 98-09, 980930, 98-09-30,
//               1998-09-30).  Separators: DDMMYY and MMDDYY "/", YYMMDD "-";
//               the variants ending in B, C, D, P, S use blank, ":", "-", ".",
//               "/"; N uses none (widths 2-8: 30, 3009, 300998, 30091998)
//   JULIAN      5-6 98273   7 1998273
//   MONYY       5-6 SEP98   7 SEP1998  YYMON  5-6 98SEP   7+ 1998SEP
//   YYMM        5-6 98M09   7+ 1998M09; C D P S: 1998:09 1998-09 1998.09
//               1998/09; N: 4-5 9809  6+ 199809.  MMYY likewise: 09M1998
//   YYQ         4-5 98Q3    6+ 1998Q3; C D P S: 1998:3 ...; N: 3-4 983
//               5+ 19983
//   WEEKDATE    29+ Wednesday, September 30, 1998   17-28 Wed, Sep 30, 1998
//               15-16 Wed, Sep 30, 98   3-14 Wednesday, cut to w
//   WEEKDATX    28+ Wednesday, 30 September 1998   16-27 Wed, 30 Sep 1998
//               14-15 Wed, 30 Sep 98   3-13 Wednesday, cut to w
//   WORDDATE    18+ September 30, 1998   12-17 Sep 30, 1998
//               3-11 September, cut to w
//   WORDDATX    17+ 30 September 1998   11-16 30 Sep 1998
//               3-10 September, cut to w
//   NLDATE      the session locale's date; the stand-in's locale is English:
//               18+ September 30, 1998   12-17 Sep 30, 1998   10-11 09/30/1998
//   WEEKV       ISO 8601 week date (weeks begin on Monday; week 1 holds the
//               year's first Thursday): 10+ 1998-W40-3   8-9 1998W403
//               7 1998W40   5-6 98W40   3-4 W40
// Datetime formats show the date of the datetime's day: DTDATE as DATE,
// DTMONYY as MONYY, DTWKDATX as WEEKDATX, DTYEAR as YEAR, DTYYQC as YYQC.
//
// Times (h hours, not zero-padded, not wrapped at 24; a negative value gets
// "-"), each trying its forms from the longest, the first that fits:
//   TIMEw.d     h:mm:ss.ddd, h:mm:ss, h:mm, h         12:34:56  100:00:00
//   TODw.d      the time of day (the value modulo 24 hours), hours with two
//               digits: hh:mm:ss.ddd, hh:mm:ss, hh:mm, hh     01:02:03
//   HHMMw.d     h:mm with d decimals of a minute, then h      12:35
//   HOURw.d     hours with d decimals                         12.6
//   MMSSw.d     m:ss.ddd with m the whole minutes, then m     754:56
//   DATETIMEw.d ddMONyyyy:hh:mm:ss.ddd (d > 0), ddMONyy:hh:mm:ss.ddd (d > 0),
//               ddMONyyyy:hh:mm:ss, ddMONyy:hh:mm:ss, ddMONyy:hh:mm,
//               ddMONyy:hh, ddMONyy: so DATETIME16. is 01JAN60:12:34:56
// A time is rounded to the format's own precision (d decimals of its
// smallest unit); when a form leaves fewer decimals they are rounded again,
// and a shorter form that drops a unit (TIME5. showing h:mm) shows the units
// it keeps, as a clock does.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/format.h"
#include "zok/date.h"

namespace zok::fmt {

namespace {

constexpr int8_t DT_DATETIME = 0;  // any other variant of a datetime format is a date variant

constexpr const char* kMonths[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
constexpr const char* kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

struct civil {
  int y, m, d;
  int wd;  // 1 = Sunday .. 7 = Saturday
  double day;
};

// The calendar day of a date, within 1582..9999.
bool split(double x, civil& c) {
  const double day = std::floor(x);
  if (zidmdyd(&c.m, &c.d, &c.y, day) != 0 || c.y < 1582 || c.y > 9999) return false;
  c.wd = zwekday(day);
  c.day = day;
  return c.wd >= 1 && c.wd <= 7;
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}
std::string four(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", v);
  return b;
}
std::string upper3(const char* name) {
  std::string s(name, 3);
  for (char& ch : s) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return s;
}
std::string cut(const char* name, int w) { return std::string(name).substr(0, static_cast<size_t>(w)); }
std::string sep_str(char sep) { return sep ? std::string(1, sep) : std::string(); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Day of the year, 1-based.
int day_of_year(const civil& c) {
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return before[c.m - 1] + c.d + (c.m > 2 && leap(c.y) ? 1 : 0);
}

// ISO 8601 year, week and weekday (1 = Monday).  A year has 53 weeks when it
// begins on a Thursday, or on a Wednesday in a leap year.
void iso_week(const civil& c, int* year, int* week, int* wday) {
  const int iso = (c.wd + 5) % 7 + 1;  // Sunday 1 -> 7, Monday 2 -> 1
  const int doy = day_of_year(c);
  auto weeks_in = [](int y, int jan1_iso) {
    return jan1_iso == 4 || (jan1_iso == 3 && leap(y)) ? 53 : 52;
  };
  const int jan1 = ((iso - 1 - (doy - 1)) % 7 + 7) % 7 + 1;
  int y = c.y;
  int wk = (doy - iso + 10) / 7;
  if (wk < 1) {
    const int len = leap(y - 1) ? 366 : 365;
    const int prev_jan1 = ((jan1 - 1 - len) % 7 + 7) % 7 + 1;
    --y;
    wk = weeks_in(y, prev_jan1);
  } else if (wk > weeks_in(y, jan1)) {
    ++y;
    wk = 1;
  }
  *year = y;
  *week = wk;
  *wday = iso;
}

// Day-month-year families: the three parts in the family's order.
std::string dmy_family(const civil& c, int w, int8_t order, char sep) {
  std::string yy = two(c.y), yyyy = four(c.y), mm = two(c.m), dd = two(c.d);
  std::string p1, p2, p3, p3long;
  if (order == V_DMY) {
    p1 = dd, p2 = mm, p3 = yy, p3long = yyyy;
  } else if (order == V_MDY) {
    p1 = mm, p2 = dd, p3 = yy, p3long = yyyy;
  }
  const std::string s = sep_str(sep);
  if (order == V_YMD) {
    if (w < 4) return yy;
    if (sep == 0) {
      if (w < 6) return yy + mm;
      if (w < 8) return yy + mm + dd;
      return yyyy + mm + dd;
    }
    if (w < 5) return yy + mm;
    if (w < 6) return yy + s + mm;
    if (w < 8) return yy + mm + dd;
    if (w < 10) return yy + s + mm + s + dd;
    return yyyy + s + mm + s + dd;
  }
  if (w < 4) return p1;
  if (sep == 0) {
    if (w < 6) return p1 + p2;
    if (w < 8) return p1 + p2 + p3;
    return p1 + p2 + p3long;
  }
  if (w < 5) return p1 + p2;
  if (w < 6) return p1 + s + p2;
  if (w < 8) return p1 + p2 + p3;
  if (w < 10) return p1 + s + p2 + s + p3;
  return p1 + s + p2 + s + p3long;
}

std::string date_text(const civil& c, int w, int8_t variant, char sep) {
  const char* month = kMonths[c.m - 1];
  const char* wday = kDays[c.wd - 1];
  const std::string MON = upper3(month);
  const std::string Mon(month, 3), Day(wday, 3);
  const std::string dd = two(c.d), yy = two(c.y), yyyy = four(c.y), mm = two(c.m);
  const std::string d = std::to_string(c.d);
  switch (variant) {
    case V_DATE:
      if (w < 7) return dd + MON;
      if (w < 9) return dd + MON + yy;
      if (w < 11) return dd + MON + yyyy;
      return dd + "-" + MON + "-" + yyyy;
    case V_DAY: return d;
    case V_DMY:
    case V_MDY:
    case V_YMD: return dmy_family(c, w, variant, sep);
    case V_JULIAN: {
      char b[8];
      std::snprintf(b, sizeof b, "%03d", day_of_year(c));
      return (w < 7 ? yy : yyyy) + b;
    }
    case V_MONNAME: return cut(month, w);
    case V_MONTH: return std::to_string(c.m);
    case V_MONYY: return MON + (w < 7 ? yy : yyyy);
    case V_QTR: return std::to_string((c.m - 1) / 3 + 1);
    case V_YEAR: return w < 4 ? yy : yyyy;
    case V_YYMM:
      if (sep == 0) return (w < 6 ? yy : yyyy) + mm;
      return (w < 7 ? yy : yyyy) + sep + mm;
    case V_MMYY:
      if (sep == 0) return mm + (w < 6 ? yy : yyyy);
      return mm + sep + (w < 7 ? yy : yyyy);
    case V_YYMON: return (w < 7 ? yy : yyyy) + MON;
    case V_YYQ: {
      const std::string q = std::to_string((c.m - 1) / 3 + 1);
      if (sep == 0) return (w < 5 ? yy : yyyy) + q;
      return (w < 6 ? yy : yyyy) + sep + q;
    }
    case V_WEEKDATE:
      if (w >= 29) return std::string(wday) + ", " + month + " " + d + ", " + yyyy;
      if (w >= 17) return Day + ", " + Mon + " " + d + ", " + yyyy;
      if (w >= 15) return Day + ", " + Mon + " " + d + ", " + yy;
      return cut(wday, w);
    case V_WEEKDATX:
      if (w >= 28) return std::string(wday) + ", " + d + " " + month + " " + yyyy;
      if (w >= 16) return Day + ", " + d + " " + Mon + " " + yyyy;
      if (w >= 14) return Day + ", " + d + " " + Mon + " " + yy;
      return cut(wday, w);
    case V_WEEKDAY: return std::to_string(c.wd);
    case V_DOWNAME: return cut(wday, w);
    case V_WORDDATE:
      if (w >= 18) return std::string(month) + " " + d + ", " + yyyy;
      if (w >= 12) return Mon + " " + d + ", " + yyyy;
      return cut(month, w);
    case V_WORDDATX:
      if (w >= 17) return d + " " + month + " " + yyyy;
      if (w >= 11) return d + " " + Mon + " " + yyyy;
      return cut(month, w);
    case V_NLDATE:
      if (w >= 18) return std::string(month) + " " + d + ", " + yyyy;
      if (w >= 12) return Mon + " " + d + ", " + yyyy;
      return mm + "/" + dd + "/" + yyyy;
    case V_WEEKV: {
      int iy, iw, id;
      iso_week(c, &iy, &iw, &id);
      const std::string W = "W" + two(iw);
      if (w >= 10) return four(iy) + "-" + W + "-" + std::to_string(id);
      if (w >= 8) return four(iy) + W + std::to_string(id);
      if (w >= 7) return four(iy) + W;
      if (w >= 5) return two(iy) + W;
      return W;
    }
    default: return {};
  }
}

// v rounded to d decimals as whole + frac / 10^d with frac in [0, 10^d)
// (whole is the floor, so a negative value has a positive fraction).  False
// when the value is too large for exact whole units.
bool split_fixed(double v, int d, int64_t* whole, int64_t* frac) {
  int64_t w = 0, f = 0;
  if (d < 0 || d > 9 || !rounded_parts(v, d, &w, &f)) return false;
  int64_t scale = 1;
  for (int i = 0; i < d; ++i) scale *= 10;
  if (v < 0 && (w != 0 || f != 0)) {
    if (f != 0) {
      w = -(w + 1);
      f = scale - f;
    } else {
      w = -w;
    }
  }
  *whole = w;
  *frac = f;
  return true;
}

std::string frac_text(int64_t frac, int d) {
  if (d <= 0) return {};
  char b[32];
  std::snprintf(b, sizeof b, ".%0*lld", d, static_cast<long long>(frac));
  return b;
}

std::string hms(int64_t secs, bool pad_hours, int parts) {
  const int64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  char b[48];
  if (parts == 1) std::snprintf(b, sizeof b, pad_hours ? "%02lld" : "%lld", static_cast<long long>(h));
  else if (parts == 2)
    std::snprintf(b, sizeof b, pad_hours ? "%02lld:%02lld" : "%lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m));
  else
    std::snprintf(b, sizeof b, pad_hours ? "%02lld:%02lld:%02lld" : "%lld:%02lld:%02lld",
                  static_cast<long long>(h), static_cast<long long>(m), static_cast<long long>(s));
  return b;
}

bool fits(const std::string& s, int w) { return static_cast<int>(s.size()) <= w; }

// The forms of a clock reading in seconds: full with d decimals, then fewer
// decimals, then the shorter forms.  TOD wraps at 24 hours.
std::string clock_text(double x, int w, int d, bool tod) {
  const bool neg = !tod && x < 0;
  const double a = tod ? x : std::fabs(x);
  int64_t whole = 0, frac = 0;
  for (int k = d; k >= 0; --k) {
    if (!split_fixed(a, k, &whole, &frac)) return {};
    if (tod) whole = ((whole % 86400) + 86400) % 86400;
    const std::string sign = neg && (whole != 0 || frac != 0) ? "-" : "";
    std::string s = sign + hms(whole, tod, 3) + frac_text(frac, k);
    if (fits(s, w)) return s;
  }
  const std::string sign = neg && whole != 0 ? "-" : "";
  for (int parts = 2; parts >= 1; --parts) {
    std::string s = sign + hms(whole, tod, parts);
    if (fits(s, w)) return s;
  }
  return {};
}

// A count in a unit of `unit` seconds, with decimals: HOUR (3600), and the
// minutes of HHMM (60).
std::string unit_text(double x, int w, int d, double unit) {
  for (int k = d; k >= 0; --k) {
    int64_t whole, frac;
    if (!split_fixed(std::fabs(x) / unit, k, &whole, &frac)) return {};
    const std::string sign = x < 0 && (whole != 0 || frac != 0) ? "-" : "";
    std::string s = sign + std::to_string(whole) + frac_text(frac, k);
    if (fits(s, w)) return s;
  }
  return {};
}

std::string hhmm_text(double x, int w, int d) {
  int64_t minutes = 0, frac = 0;
  const bool neg = x < 0;
  for (int k = d; k >= 0; --k) {
    if (!split_fixed(std::fabs(x) / 60.0, k, &minutes, &frac)) return {};
    const std::string sign = neg && (minutes != 0 || frac != 0) ? "-" : "";
    std::string s = sign + hms(minutes * 60, false, 2) + frac_text(frac, k);
    if (fits(s, w)) return s;
  }
  std::string s = (neg && minutes >= 60 ? "-" : "") + std::to_string(minutes / 60);
  return fits(s, w) ? s : std::string();
}

std::string mmss_text(double x, int w, int d) {
  int64_t secs = 0, frac = 0;
  const bool neg = x < 0;
  for (int k = d; k >= 0; --k) {
    if (!split_fixed(std::fabs(x), k, &secs, &frac)) return {};
    const std::string sign = neg && (secs != 0 || frac != 0) ? "-" : "";
    char b[48];
    std::snprintf(b, sizeof b, "%lld:%02lld", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    std::string s = sign + b + frac_text(frac, k);
    if (fits(s, w)) return s;
  }
  std::string s = (neg && secs >= 60 ? "-" : "") + std::to_string(secs / 60);
  return fits(s, w) ? s : std::string();
}

}  // namespace

std::string render_date(const format_def& f, double x, int w, int) {
  civil c;
  if (!split(x, c)) return {};
  return date_text(c, w, f.variant, f.sep);
}

std::string render_time(const format_def& f, double x, int w, int d) {
  d = std::max(d, 0);
  switch (f.variant) {
    case T_TIME: return clock_text(x, w, d, false);
    case T_TOD: return clock_text(x, w, d, true);
    case T_HHMM: return hhmm_text(x, w, d);
    case T_HOUR: return unit_text(x, w, d, 3600.0);
    case T_MMSS: return mmss_text(x, w, d);
    default: return {};
  }
}

std::string render_datetime(const format_def& f, double x, int w, int d) {
  if (f.variant != DT_DATETIME) {
    civil c;
    if (!split(std::floor(x / 86400.0), c)) return {};
    return date_text(c, w, f.variant, f.sep);
  }
  d = std::max(d, 0);
  int64_t whole = 0, frac = 0;
  civil c{};
  int64_t sod = 0;
  auto day_part = [&](int k) {
    if (!split_fixed(x, k, &whole, &frac)) return false;
    int64_t day = whole / 86400;
    sod = whole % 86400;
    if (sod < 0) {
      sod += 86400;
      --day;
    }
    return split(static_cast<double>(day), c);
  };
  for (int k = d; k >= 0; --k) {
    if (!day_part(k)) return {};
    const std::string date2 = two(c.d) + upper3(kMonths[c.m - 1]) + two(c.y);
    const std::string date4 = two(c.d) + upper3(kMonths[c.m - 1]) + four(c.y);
    const std::string t = ":" + hms(sod, true, 3) + frac_text(frac, k);
    if (fits(date4 + t, w)) return date4 + t;
    if (fits(date2 + t, w)) return date2 + t;
  }
  // day_part(0) ran last: the shorter forms show the units they keep.
  const std::string date2 = two(c.d) + upper3(kMonths[c.m - 1]) + two(c.y);
  for (int parts = 2; parts >= 0; --parts) {
    std::string s = date2 + (parts > 0 ? ":" + hms(sod, true, parts) : "");
    if (fits(s, w)) return s;
  }
  return {};
}

}  // namespace zok::fmt
