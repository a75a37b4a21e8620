// Guessing an interval from values.  zintget takes three consecutive values
// of a series and finds the simplest named interval, with a multiplier and a
// shift, whose periods step through them; zintfit takes the start of one
// period and the start of the next and finds the interval one period of which
// runs from one to the other.  A candidate is parsed from its name, then its
// multiplier and shift are worked out from the values and appended to the
// name, so the name always reads back into the same record.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "calendar/calendar_internal.h"

namespace {

constexpr int kMaxName = 21;
constexpr int kMaxMultiplier = 32767;
constexpr double kLargest = 1.7976931348623157e308;

// q counts as whole when its fraction, after a nudge of 1e-9, is at most 1e-6.
bool whole(double q) {
  if (cal_is_missing(q) || !std::isfinite(q)) return false;
  const double v = q + 1e-9;
  return v - std::floor(v) <= 1e-6;
}
// The same with the fraction strictly below 1e-6.
bool whole_strict(double q) {
  if (!std::isfinite(q)) return false;
  const double v = q + 1e-9;
  return v - std::floor(v) < 1e-6;
}

// Appends text to the record's name; false when it would not fit.
bool append(interval_record* r, const char* text, int len) {
  const int n = r->name_length;
  if (n < 0 || n + len > kMaxName) return false;
  std::memcpy(r->name + n, text, static_cast<size_t>(len));
  r->name_length = static_cast<int16_t>(n + len);
  r->name[n + len] = 0;
  return true;
}

// The grown name must still read back into the record: a shift measured in
// a unit the kind does not count its shifts in would not.
bool reads_back(const interval_record* r) {
  interval_record again;
  return zintstr(r->name, r->name_length, &again) == ZINT_OK && again.kind == r->kind &&
         again.multiplier == r->multiplier && again.shift_minus_one == r->shift_minus_one;
}

// Sets a multiplier above 1 and appends its digits.
bool grow_multiplier(interval_record* r, double m) {
  if (!(m <= kMaxMultiplier)) return false;
  const auto mi = static_cast<int32_t>(m);
  char digits[16];
  const int len = wzcichr(mi, digits);
  if (!append(r, digits, len)) return false;
  r->multiplier = mi;
  return reads_back(r);
}

// Stores a position p as the shift p + 1 and appends ".p+1" when p > 0.
bool grow_shift(interval_record* r, double p) {
  if (!(p >= 0 && p < kMaxMultiplier)) return false;
  const auto pi = static_cast<int32_t>(p);
  if (pi > 0) {
    char text[16];
    text[0] = '.';
    const int len = 1 + wzcichr(pi + 1, text + 1);
    if (!append(r, text, len)) return false;
  }
  r->shift_minus_one = pi;
  return reads_back(r);
}

double start_of(const interval_record* r, double v) { return zintnx2(r, v, 0); }
bool on_boundary(const interval_record* r, double v) { return start_of(r, v) == v; }

// 1 when each value is on an I boundary.
int check(const interval_record* I, double a, double b, double c) {
  return on_boundary(I, a) && on_boundary(I, b) && on_boundary(I, c) ? 1 : 0;
}

// Offsets of the values from their I starts, counted in U, below n and equal.
int check2(const interval_record* I, const interval_record* U, double n, double a, double b,
           double c) {
  if (check(I, a, b, c)) return 1;
  const double v[3] = {a, b, c};
  double s[3], off[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = start_of(I, v[i]);
    if (cal_is_missing(s[i])) return 0;
  }
  if (!(s[0] < s[1] && s[1] < s[2])) return 0;
  for (int i = 0; i < 3; ++i) {
    off[i] = zintck2(U, s[i], v[i]);
    if (cal_is_missing(off[i]) || !(off[i] < n) || !whole(off[i])) return 0;
  }
  return off[0] == off[1] && off[1] == off[2] ? 1 : 0;
}

// The values on one day of their months, counted from the start or from the
// end of the month.
int moncheck(const interval_record* M, const interval_record* D, double a, double b, double c) {
  if (check(M, a, b, c)) return 1;
  const double v[3] = {a, b, c};
  double s[3], off[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = start_of(M, v[i]);
    if (cal_is_missing(s[i])) return 0;
  }
  if (!(s[0] < s[1] && s[1] < s[2])) return 0;
  for (int i = 0; i < 3; ++i) {
    off[i] = zintck2(D, s[i], v[i]);
    if (cal_is_missing(off[i]) || !(off[i] < 31) || !whole(off[i])) return 0;
  }
  if (off[0] == off[1] && off[1] == off[2]) return 1;

  // From the end of the month.
  double nm[3], nd[3];
  bool last_days = true;
  for (int i = 0; i < 3; ++i) {
    nm[i] = zintnx2(M, v[i], 1);
    nd[i] = zintnx2(D, v[i], 1);
    if (cal_is_missing(nm[i]) || cal_is_missing(nd[i])) return 0;
    if (nd[i] != nm[i]) last_days = false;
  }
  if (last_days) return 1;
  if (!(nm[0] < nm[1] && nm[1] < nm[2])) return 0;
  for (int i = 0; i < 3; ++i) {
    off[i] = zintck2(D, v[i], nm[i]);
    if (cal_is_missing(off[i]) || !(off[i] < 31) || !whole(off[i])) return 0;
  }
  return off[0] == off[1] && off[1] == off[2] ? 1 : 0;
}

// Positions of the values in R periods, counted in B; equal positions are the
// shift.  0 done; 1 positions differ (or cannot be named).
int shift(interval_record* R, const interval_record* B, double a, double b, double c) {
  const double v[3] = {a, b, c};
  double p[3];
  for (int i = 0; i < 3; ++i) {
    const double s = start_of(R, v[i]);
    p[i] = cal_is_missing(s) ? s : zintck2(B, s, v[i]);
    if (cal_is_missing(p[i])) return 1;
  }
  if (!(p[0] == p[1] && p[1] == p[2])) return 1;
  return grow_shift(R, p[0]) ? 0 : 1;
}

int shift2(interval_record* R, const interval_record* L, double start, double end) {
  const double s0 = start_of(R, start), s1 = start_of(R, end);
  if (cal_is_missing(s0) || cal_is_missing(s1)) return 1;
  const double p0 = zintck2(L, s0, start), p1 = zintck2(L, s1, end);
  if (cal_is_missing(p0) || cal_is_missing(p1) || p0 != p1) return 1;
  return grow_shift(R, p0) ? 0 : 1;
}

// 1 when the candidate R (k base periods B per R period) steps through the
// values.
int test(interval_record* R, const interval_record* B, double k, double a, double b, double c) {
  const double c1 = zintck2(B, a, b), c2 = zintck2(B, b, c);
  if (cal_is_missing(c1) || cal_is_missing(c2)) return 0;
  const double q1 = c1 / k, q2 = c2 / k;
  if (!whole(q1) || !whole(q2)) return 0;
  const double lo = q1 < q2 ? q1 : q2, hi = q1 < q2 ? q2 : q1;
  if (!(lo > 0) || !whole(hi / lo)) return 0;
  const double r1 = zintck2(R, a, b), r2 = zintck2(R, b, c);
  if (cal_is_missing(r1) || cal_is_missing(r2)) return 0;
  const double m = r1 < r2 ? r1 : r2;
  if (m < 1) return 0;
  if (m > 1 && !grow_multiplier(R, std::trunc(m))) return 0;
  if (on_boundary(R, a)) return 1;
  return shift(R, B, a, b, c) == 0 ? 1 : 0;
}

// Tries the candidate `name` against the base: 1 when it passes (left in
// result), 0 when not.
int try_candidate(interval_record* result, const char* name, bool dt, const interval_record* B,
                  double k, double a, double b, double c) {
  if (!cal_parse_name(name, dt, result)) return 0;
  return test(result, B, k, a, b, c);
}
int try_copy(interval_record* result, const interval_record* R, const interval_record* B, double k,
             double a, double b, double c) {
  *result = *R;
  return test(result, B, k, a, b, c);
}

// Observation numbers: the DAY result read as a count.
void obsno(interval_record* R, double a, double b, double c) {
  const double d1 = std::floor(b) - std::floor(a), d2 = std::floor(c) - std::floor(b);
  const double m = d1 < d2 ? d1 : d2, big = d1 < d2 ? d2 : d1;
  if (m <= 0 || m >= 1000000) {
    std::memset(R, 0, sizeof *R);
    return;
  }
  R->unit = 'o';
  R->kind = ZINT_OBS;
  R->multiplier = std::fmod(big, m) == 0 ? static_cast<int32_t>(m) : 1;
  char digits[16];
  const int len = wzcichr(R->multiplier, digits);
  std::memset(R->name, 0, sizeof R->name);
  std::memcpy(R->name, digits, static_cast<size_t>(len));
  R->name_length = static_cast<int16_t>(len);
}

// Dates (flag 0), or datetimes whole days apart (flag 1, "DT" names).
int date(int flag, interval_record* result, double a, double b, double c) {
  const bool dt = flag != 0;
  interval_record M, D;
  if (!cal_parse_name("MONTH", dt, &M) || !cal_parse_name("DAY", dt, &D)) return 1;
  if (moncheck(&M, &D, a, b, c)) {
    if (try_candidate(result, "YEAR", dt, &M, 12, a, b, c)) return 0;
    if (try_candidate(result, "SEMIYEAR", dt, &M, 6, a, b, c)) return 0;
    if (try_candidate(result, "QTR", dt, &M, 3, a, b, c)) return 0;
    if (try_copy(result, &M, &M, 1, a, b, c)) return 0;
  }
  interval_record S;
  if (cal_parse_name("SEMIMONTH", dt, &S) && check2(&S, &D, 15, a, b, c) &&
      try_copy(result, &S, &S, 1, a, b, c))
    return 0;
  interval_record T;
  if (cal_parse_name("TENDAY", dt, &T) && check2(&T, &D, 10, a, b, c) &&
      try_copy(result, &T, &T, 1, a, b, c))
    return 0;

  interval_record Dd;
  if (dt) {
    interval_record H;
    if (!cal_parse_name("DAY", true, &Dd) || !cal_parse_name("HOUR", false, &H) ||
        !check2(&Dd, &H, 24, a, b, c))
      return 1;
  } else {
    Dd = D;
    if (!check(&Dd, a, b, c)) return 1;
  }
  if (try_candidate(result, "WEEK", dt, &Dd, 7, a, b, c)) return 0;
  if (try_copy(result, &Dd, &Dd, 1, a, b, c)) {
    if (a > 0 && a < 1000) obsno(result, a, b, c);
    return 0;
  }
  for (const char* w : {"WEEKDAY", "WEEKDAY56W", "WEEKDAY1W", "WEEKDAY7W"})
    if (try_candidate(result, w, dt, &Dd, 1, a, b, c)) return 0;
  return 1;
}

int datetime(interval_record* result, double a, double b, double c) {
  if (whole_strict((std::floor(b) - std::floor(a)) / 86400.0) && date(1, result, a, b, c) == 0)
    return 0;
  interval_record Hr, Mi, S;
  if (!cal_parse_name("HOUR", false, &Hr) || !cal_parse_name("MINUTE", false, &Mi) ||
      !cal_parse_name("SECOND", false, &S))
    return 1;
  if (check2(&Hr, &Mi, 60, a, b, c) && try_copy(result, &Hr, &Hr, 1, a, b, c)) return 0;
  if (check2(&Mi, &S, 60, a, b, c) && try_copy(result, &Mi, &Mi, 1, a, b, c)) return 0;
  if (check(&S, a, b, c) && try_copy(result, &S, &S, 1, a, b, c)) return 0;
  return 1;
}

// One R period from start to end: 0 passes.
int fitInterval(interval_record* R, const interval_record* L, double start, double end) {
  double g;
  if (R->kind == ZINT_YEAR && L->kind == ZINT_WEEK) {
    interval_season_record rs, ls;
    std::memset(&rs, 0, sizeof rs);
    std::memset(&ls, 0, sizeof ls);
    rs.interval = *R;
    ls.interval = *L;
    g = zintck_seas(&rs, &ls, start, end);
  } else {
    g = zintck2(R, start, end);
  }
  if (cal_is_missing(g) || !(g > 0)) return 1;
  if (g > 1 && !grow_multiplier(R, std::trunc(g))) return 1;
  if (!(on_boundary(R, start) && zintnx2(R, start, 1) == end) && shift2(R, L, start, end) != 0)
    return 1;
  return zintnx3(R, "S", nullptr, start, 1) == end ? 0 : 1;
}

// Parses the candidate and its base, then fits: 0 passes.
int attempt(interval_record* result, const char* name, const char* base, double start, double end) {
  interval_record L;
  if (!cal_parse_name(name, false, result) || !cal_parse_name(base, false, &L)) return 1;
  return fitInterval(result, &L, start, end);
}

bool in_set(int d, std::initializer_list<int> set) {
  for (int x : set)
    if (x == d) return true;
  return false;
}

int date_fit(interval_record* result, double start, double end) {
  const double diff = std::floor(end) - std::floor(start);
  int m, d1, d2, d3, d4, y;
  if (zidmdyd(&m, &d1, &y, start) != 0 || zidmdyd(&m, &d2, &y, end) != 0 ||
      zidmdyd(&m, &d3, &y, start + 1) != 0 || zidmdyd(&m, &d4, &y, end + 1) != 0)
    return 1;
  if (diff == 1) return cal_parse_name("DAY", false, result) ? 0 : 1;

  bool applied = true;
  int rc = 1;
  if (diff == 3 && zwekday(start) == 6) {
    rc = attempt(result, "WEEKDAY", "WEEKDAY", start, end);
  } else if (diff >= 2 && diff <= 6) {
    rc = attempt(result, "DAY", "DAY", start, end);
  } else if (diff == 7) {
    rc = attempt(result, "WEEK", "DAY", start, end);
  } else if (diff >= 8 && diff <= 11 && in_set(d1, {1, 11, 21}) && in_set(d2, {1, 11, 21})) {
    rc = attempt(result, "TENDAY", "TENDAY", start, end);
  } else if (diff >= 13 && diff <= 16 && in_set(d1, {1, 16}) && in_set(d2, {1, 16})) {
    rc = attempt(result, "SEMIMON", "SEMIMON", start, end);
  } else if (diff >= 28 && (d1 == d2 || d3 == 1 || d4 == 1)) {
    interval_record L;
    if (!cal_parse_name("MONTH", false, &L)) return 1;
    const double k = zintck2(&L, start, end);
    if (!cal_is_missing(k)) {
      const auto ki = static_cast<int64_t>(k);
      const char* name = ki % 12 == 0 ? "YEAR" : ki % 6 == 0 ? "SEMIYEAR" : ki % 3 == 0 ? "QTR" : "MONTH";
      rc = attempt(result, name, "MONTH", start, end);
    }
  } else if (diff == 364 || diff == 371) {
    rc = attempt(result, "YEAR", "WEEK", start, end);
  } else {
    applied = false;
  }
  if (applied && rc == 0) return 0;

  bool last = false;
  if (in_set(d1, {1, 16}) && in_set(d2, {1, 16})) {
    if (attempt(result, "SEMIMON", "SEMIMON", start, end) == 0) return 0;
    last = true;
  } else if (in_set(d1, {1, 11, 21}) && in_set(d2, {1, 11, 21})) {
    if (attempt(result, "TENDAY", "TENDAY", start, end) == 0) return 0;
    last = true;
  }
  if (!last) {
    if (attempt(result, "SEMIMON", "SEMIMON", start, end) == 0) return 0;
    if (attempt(result, "TENDAY", "TENDAY", start, end) == 0) return 0;
  }
  if (std::fmod(diff, 7) == 0) return attempt(result, "WEEK", "DAY", start, end);
  return attempt(result, "DAY", "DAY", start, end);
}

void undetermined(interval_record* r) {
  std::memset(r, 0, sizeof *r);
  r->unit = 'u';
  r->kind = ZINT_NONE;
  r->multiplier = 1;
}

void fill_info(const interval_record* r, interval_data_info* info, double first) {
  if (!info) return;
  zintsea(r, &info->cycle, &info->nseasons, first);
  int16_t discard = 0;
  zintfmt(r, info->format_name, &info->format_name_length, &info->format_width, &discard);
}

int fit(const interval_record* like, interval_record* result, interval_data_info* info,
        double start, double end) {
  if (cal_is_missing(start) || cal_is_missing(end)) return 2;
  if (!std::isfinite(start) || !std::isfinite(end)) return 3;
  const double diff = std::floor(end) - std::floor(start);
  if (diff < 1) return 3;

  int rc = 1;
  switch (like->unit) {
    case 'o': {
      interval_record L;
      rc = cal_parse_name("OBS", false, result) && cal_parse_name("OBS", false, &L)
               ? fitInterval(result, &L, start, end)
               : 1;
      break;
    }
    case 's': {
      const double ds = std::floor(start / 86400.0), de = std::floor(end / 86400.0);
      const double ts = ztimprt(start), te = ztimprt(end);
      if (ts == te) {
        interval_record day_like, day_result;
        std::memset(&day_like, 0, sizeof day_like);
        day_like.unit = 'd';
        if (zintfit(&day_like, &day_result, info, ds, de) != 0) break;
        // "DT" and the date interval's name; a name that would not fit whole
        // has no datetime form.
        if (day_result.name_length + 2 > kMaxName) break;
        char text[kMaxName + 1] = "DT";
        std::memcpy(text + 2, day_result.name, static_cast<size_t>(day_result.name_length));
        text[2 + day_result.name_length] = 0;
        rc = zintstr(text, -1, result);
        break;
      }
      const double secs = std::trunc(end - start);
      const char* name = std::fmod(secs, 3600) == 0 ? "DTHOUR" : std::fmod(secs, 60) == 0 ? "DTMINUTE" : nullptr;
      if (name && attempt(result, name, name, start, end) == 0) {
        rc = 0;
        break;
      }
      rc = attempt(result, "DTSECOND", "DTSECOND", start, end);
      break;
    }
    case 'd':
      rc = date_fit(result, start, end);
      break;
    default:
      break;
  }
  if (rc != 0) return 1;
  fill_info(result, info, start);
  return 0;
}

}  // namespace

int zintget(interval_record* result, interval_data_info* info, double a, double b, double c) {
  if (info) std::memset(info, 0, sizeof *info);
  if (!result) return 2;
  std::memset(result, 0, sizeof *result);
  int rc;
  if (cal_is_missing(a) || cal_is_missing(b) || cal_is_missing(c)) {
    rc = 2;
  } else if (!(std::fabs(a) <= kLargest && std::fabs(b) <= kLargest && std::fabs(c) <= kLargest)) {
    rc = 3;
  } else {
    const double d1 = std::floor(b) - std::floor(a), d2 = std::floor(c) - std::floor(b);
    const double step = d1 < d2 ? d1 : d2;
    if (d1 < 1 || d2 < 1) {
      rc = 3;
    } else {
      const bool dt = c >= 86400 || a <= -86400 || (step >= 3600 && whole_strict(step / 3600));
      const double scale = dt ? 86400.0 : 1.0;
      if (a / scale < CAL_DATE_FIRST || c / scale > CAL_DATE_LAST)
        rc = 3;
      else
        rc = dt ? datetime(result, a, b, c) : date(0, result, a, b, c);
    }
  }
  if (rc != 0) {
    undetermined(result);
    return rc;
  }
  fill_info(result, info, a);
  return 0;
}

int zintfit(const interval_record* like, interval_record* result, interval_data_info* info,
            double start, double end) {
  if (info) std::memset(info, 0, sizeof *info);
  if (!result) return 2;
  std::memset(result, 0, sizeof *result);
  if (!like) {
    undetermined(result);
    return 1;
  }
  const int rc = fit(like, result, info, start, end);
  if (rc != 0) {
    undetermined(result);
    if (info) std::memset(info, 0, sizeof *info);
  }
  return rc;
}
