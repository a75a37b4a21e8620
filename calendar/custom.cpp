// Custom intervals from calendar data sets: which period contains a value
// and what its index is, which period lies n periods away, how many periods
// lie between two values, the number of seasons and the display format.
//
// Nothing is cached: every call reads the option again and opens and closes
// the calendar itself, so a calendar changed between calls is seen at once.
// Lookups scan the calendar from its first observation.
//
// Indexes: with multiplier m and stored shift s, group g (g >= 1) is
// observations (g-1)m+s+1 .. gm+s; group 0 is observations 1 .. s, or, with
// s = 0, the open period before the calendar.
#include "calendar/custom.h"

#include <cmath>
#include <cstring>

#include "calendar/calendar_internal.h"
#include "zok/format.h"
#include "zok/host.h"

namespace {

constexpr uint32_t kOpenFlags = 0x4000001;
// Indexes beyond this cannot name an observation; refusing them keeps the
// arithmetic on observation numbers (index times a multiplier of at most
// 32767) inside 64 bits.
constexpr double kLargestIndex = 1e12;

double special(char c) { return v_global_gcb_anchor->missing[static_cast<unsigned char>(c)]; }

// v - 1 and v + 1, a missing v staying the ordinary missing value.
double before(double v) { return cal_is_missing(v) ? cal_missing() : v - 1; }
double after(double v) { return cal_is_missing(v) ? cal_missing() : v + 1; }

bool is_letter(double v, char c) { return cal_missing_letter(v) == c && c != 0; }

// Outcome of positioning or reading.
enum step_result { STEP_OK, STEP_END, STEP_NONE, STEP_FAIL };

// A calendar opened here, closed on every way out.
class calendar {
 public:
  calendar() { std::memset(&r_, 0, sizeof r_); }
  calendar(const calendar&) = delete;
  calendar& operator=(const calendar&) = delete;
  ~calendar() { close(); }

  // Looks the interval's entry up and opens its data set.
  bool open(const interval_record* interval) {
    if (getCustomIntervalDSRef(&r_.entry, interval, &r_.multiplier, &r_.shift) != 0) return false;
    if (openDS(&r_.entry, &r_.begin, &r_.end, &r_.season, &r_.cursor, &r_.map, &r_.has_end,
               &r_.has_season) != 0)
      return false;
    open_ = true;
    return true;
  }
  void close() {
    if (open_) xoclose(r_.cursor.ds, 0);
    open_ = false;
  }
  custom_interval_reader* reader() { return &r_; }

 private:
  custom_interval_reader r_;
  bool open_ = false;
};

void clear_places(custom_interval_reader* r) {
  r->begin = cal_missing();
  r->end = cal_missing();
  r->season = cal_missing();
}

step_result fill(custom_interval_reader* r) {
  clear_places(r);
  return xyvget(r->map, 0) == XO_OK ? STEP_OK : STEP_FAIL;
}

// Reads the next observation into the places.
step_result read_next(custom_interval_reader* r) {
  host_cursor* c = &r->cursor;
  c->op = XO_OP_NEXT;
  int32_t st = c->ds->read(c);
  if (st != XO_OK || c->ds->pending != 0) st = xofprc(c, st, 1);
  if (st == XO_EOF) return STEP_END;
  if (st != XO_OK) return STEP_FAIL;
  return fill(r);
}

// Positions at observation k and takes its values.  STEP_NONE: k names no
// observation (below 1); STEP_END: k lies past the last observation.
step_result position(custom_interval_reader* r, int64_t k) {
  if (k < 1) return STEP_NONE;
  host_cursor* c = &r->cursor;
  c->op = XO_OP_OBS;
  c->obs = k;
  const int32_t st = xopnt(c);
  if (st == XO_EOF) return STEP_END;
  if (st != XO_OK) return STEP_FAIL;
  return fill(r);
}

// Positions at the last observation; *n receives its number.
step_result position_last(custom_interval_reader* r, int64_t* n) {
  host_cursor* c = &r->cursor;
  c->op = XO_OP_LAST;
  const int32_t st = xopnt(c);
  if (st == XO_EOF) return STEP_END;  // no observation at all
  if (st != XO_OK) return STEP_FAIL;
  *n = c->obs;
  return fill(r);
}

struct period {
  double index, begin, end, season;
};

period missing_period() { return {cal_missing(), cal_missing(), cal_missing(), cal_missing()}; }

int getIndex(const interval_record* interval, period* out, double index);

// The index and period of the value x (an ordinary value, or .F, .M, .L).
// 0, or -1 with every output missing.
int findIndex(const interval_record* interval, period* out, double x) {
  *out = missing_period();
  if (cal_is_missing(x)) {
    const char c = cal_missing_letter(x);
    if (c == 'F') {
      period p;
      if (getIndex(interval, &p, 1) != 0) return -1;
      *out = p;
      out->index = 1;
      return 0;
    }
    if (c == 'M') {
      out->index = 0;
      return 0;
    }
    if (c != 'L') return -1;
    period last;
    if (getIndex(interval, &last, special('L')) != 0 || cal_is_missing(last.begin)) return -1;
    x = last.begin;
  }

  calendar cal;
  if (!cal.open(interval)) return -1;
  custom_interval_reader* r = cal.reader();

  double first_begin = cal_missing();
  double last_begin = cal_missing(), last_end = cal_missing(), last_season = cal_missing();
  // Without END the period of observation k is known once observation k+1
  // is read: these keep observation k's values and the end of the last
  // period formed.
  double prev_begin = cal_missing(), prev_season = cal_missing(), formed_end = cal_missing();
  int64_t n = 0, found = -1;
  period p = missing_period();
  for (;;) {
    const step_result st = read_next(r);
    if (st == STEP_END) break;
    if (st != STEP_OK) return -1;
    ++n;
    const double b = r->begin, e = r->end, s = r->season;
    if (r->has_end) {
      if (cal_is_missing(first_begin) && !cal_is_missing(b)) first_begin = b;
      last_begin = b;
      last_end = e;
      last_season = s;
      if (cal_is_missing(b) || cal_is_missing(e)) continue;
      if (b <= x && x <= e) {
        found = n;
        p = {0, b, e, s};
        break;
      }
      continue;
    }
    if (n >= 2 && !cal_is_missing(b)) {
      // Observations with a missing BEGIN are joined to the period before.
      double pb = prev_begin;
      if (cal_is_missing(pb)) pb = cal_is_missing(formed_end) ? first_begin : formed_end + 1;
      if (!cal_is_missing(pb) && pb <= b - 1) {
        formed_end = b - 1;
        if (pb <= x && x <= b - 1) {
          found = n - 1;
          p = {0, pb, b - 1, prev_season};
          break;
        }
      }
    }
    if (cal_is_missing(first_begin) && !cal_is_missing(b)) first_begin = b;
    prev_begin = b;
    prev_season = s;
    last_begin = b;
    last_season = s;
  }

  if (found < 0) {
    if (!r->has_end && n > 0 && !cal_is_missing(last_begin) && x >= last_begin) {
      found = n;
      p = {0, last_begin, special('I'), last_season};
    } else if (r->has_end && n > 0 && !cal_is_missing(last_end) && x > last_end) {
      found = n + 1;
      p = {0, last_end + 1, special('I'), cal_missing()};
    } else if (!cal_is_missing(first_begin) && x < first_begin) {
      found = 0;
      p = {0, special('M'), first_begin - 1, cal_missing()};
    } else {
      return -1;  // in a gap between periods, or no BEGIN at all
    }
  }

  const int64_t m = r->multiplier, s = r->shift;
  if (m <= 1) {
    p.index = static_cast<double>(found);
    *out = p;
    return 0;
  }
  // The group of the observation found: ceil((found - s) / m).
  const int64_t g = -floordiv(-(found - s), m);
  period q = {static_cast<double>(g), cal_missing(), cal_missing(), cal_missing()};
  step_result st = position(r, (g - 1) * m + s + 1);
  if (st == STEP_OK) {
    q.begin = r->begin;
  } else if (g <= 0 && st != STEP_FAIL) {
    q.begin = special('M');
  } else {
    return -1;  // the group's first observation is not there
  }
  st = position(r, r->has_end ? g * m + s : g * m + s + 1);
  if (st == STEP_OK)
    q.end = r->has_end ? r->end : before(r->begin);
  else if (st == STEP_END)
    q.end = special('I');
  else if (st == STEP_NONE && g == 0)
    q.end = before(first_begin);
  else if (st == STEP_FAIL)
    return -1;
  *out = q;
  return 0;
}

// The period of the given index (or .L: the period that begins at the last
// observation).  0, or -1 with every output missing.
int getIndex(const interval_record* interval, period* out, double index) {
  *out = missing_period();
  bool last = false;
  if (cal_is_missing(index)) {
    if (!is_letter(index, 'L')) return -1;
    last = true;
  } else if (!(std::fabs(index) <= kLargestIndex)) {
    return -1;
  }
  calendar cal;
  if (!cal.open(interval)) return -1;
  custom_interval_reader* r = cal.reader();
  const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
  const int64_t s = r->shift > 0 ? r->shift : 0;

  int64_t first = 0;
  step_result st;
  if (last) {
    st = position_last(r, &first);
    if (st != STEP_OK) return -1;
  } else {
    const auto k = static_cast<int64_t>(std::floor(index));
    first = m == 1 ? k : (k - 1) * m + s + 1;
    if (first <= s - m) return -1;
    if (first <= s) {
      // Group 0: the partial group of observations 1 .. s, or the open
      // period before the calendar.
      const int64_t o = r->has_end ? (s > 1 ? s : 1) : (s + 1 > 1 ? s + 1 : 1);
      if (position(r, o) != STEP_OK) return -1;
      out->begin = special('M');
      out->end = (r->has_end && o == s) ? r->end : before(r->begin);
      return 0;
    }
    st = position(r, first);
    if (st == STEP_END) {
      // Past the data: only the open period after the last complete group
      // (which exists with END alone) has an index here.
      int64_t n = 0;
      if (position_last(r, &n) != STEP_OK) return -1;
      const int64_t p = r->has_end ? n - floormod(n - s, m) : n - floormod(n - s - 1, m);
      if (p < 1 || (r->has_end ? first > p + 1 : first > p)) return -1;
      if (position(r, p) != STEP_OK) return -1;
      out->begin = r->has_end ? after(r->end) : r->begin;
      out->end = special('I');
      return 0;
    }
    if (st != STEP_OK) return -1;
  }

  out->begin = r->begin;
  if (m == 1) out->season = r->season;
  if (r->has_end && m == 1) {
    out->end = r->end;
    return 0;
  }
  for (int64_t i = 1; i < m; ++i) {
    st = read_next(r);
    if (st == STEP_END) {
      out->end = special('I');
      return 0;
    }
    if (st != STEP_OK) {
      *out = missing_period();
      return -1;
    }
  }
  if (r->has_end) {
    out->end = r->end;
    return 0;
  }
  st = read_next(r);
  if (st == STEP_END) {
    out->end = special('I');
  } else if (st != STEP_OK) {
    *out = missing_period();
    return -1;
  } else {
    out->end = before(r->begin);
  }
  return 0;
}

void put_period(const period& p, double* begin, double* end, double* season) {
  if (begin) *begin = p.begin;
  if (end) *end = p.end;
  if (season) *season = p.season;
}

}  // namespace

int openDS(const custom_interval_entry* entry, double* begin, double* end, double* season,
           host_cursor* cursor, host_getmap** map, int* has_end, int* has_season) {
  if (has_end) *has_end = 0;
  if (has_season) *has_season = 0;
  if (!entry || !begin || !end || !season || !cursor || !map || !has_end || !has_season) return -1;
  // An undefined entry names no data set: nothing to open.
  if (entry->name_length <= 0 || entry->member_length <= 0) return -1;

  host_open_request rq;
  std::memset(&rq, 0, sizeof rq);
  vzmp(entry->libref, entry->libref_length < 8 ? entry->libref_length : 8, rq.libref, 8);
  const int mlen = entry->member_length < 32 ? entry->member_length : 32;
  rq.member_len = static_cast<int16_t>(mlen);
  vzmp(entry->member, mlen, rq.member, 32);
  rq.mode = kOpenFlags;
  rq.open_value = -1;
  rq.one = 1;
  host_dataset* ds = nullptr;
  if (xoopen(&ds, &rq) != XO_OK || !ds) return -1;

  *begin = *end = *season = cal_missing();
  host_getmap* m = nullptr;
  int32_t number = 0;
  host_var_attr attr;
  auto fail = [&] {
    xoclose(ds, 0);
    return -1;
  };
  // A numeric variable of the calendar: 1 mapped, 0 absent, -1 unusable.
  auto map_var = [&](const char* name, double* place) {
    if (xvfind(ds, name, static_cast<int>(std::strlen(name)), &number, 0) != XO_OK || number < 1)
      return 0;
    if (xvname(ds, number, &attr) != XO_OK || attr.type != 1) return -1;
    return xvgetd(m, number, 0, place, 8, 8, 0, 0) == XO_OK ? 1 : -1;
  };
  if (xvgeti(ds, 3, &m) != XO_OK || !m) return fail();
  if (map_var("BEGIN", begin) != 1) return fail();
  const int e = map_var("END", end);
  const int s = map_var("SEASON", season);
  if (e < 0 || s < 0) return fail();
  if (xvsele(ds, nullptr) != XO_OK || xvgete(m) != XO_OK) return fail();
  *has_end = e;
  *has_season = s;
  std::memset(cursor, 0, sizeof *cursor);
  cursor->ds = ds;
  cursor->flags = 8;
  *map = m;
  return 0;
}

int customGetObs(const interval_record* interval, double* begin, double* end, double* season,
                 custom_interval_reader* reader, double obs) {
  if (begin) *begin = cal_missing();
  if (end) *end = cal_missing();
  if (season) *season = cal_missing();
  const bool last = is_letter(obs, 'L');
  if (cal_is_missing(obs) && !last) return -1;
  if (!last && !(std::fabs(obs) <= kLargestIndex)) return -1;

  calendar cal;
  custom_interval_reader* r = reader;
  if (!r) {
    if (!interval || !cal.open(interval)) return -1;
    r = cal.reader();
  }
  clear_places(r);
  step_result st;
  if (last) {
    int64_t n = 0;
    st = position_last(r, &n);
  } else {
    st = position(r, static_cast<int64_t>(obs));
  }
  if (st != STEP_OK) return -1;
  const double b = r->begin, s = r->season;
  double e = cal_missing();
  if (r->has_end) {
    e = r->end;
  } else {
    st = read_next(r);
    if (st == STEP_END)
      e = special('I');
    else if (st != STEP_OK)
      return -1;
    else
      e = before(r->begin);
  }
  if (begin) *begin = b;
  if (end) *end = e;
  if (season) *season = r->has_season ? s : cal_missing();
  return 0;
}

int customINTNXBES(const interval_record* interval, double* begin, double* end, double* season,
                   double x, double n) {
  const period none = missing_period();
  put_period(none, begin, end, season);
  if (!interval) return -1;
  period p;
  if (cal_is_missing(x)) {
    const char c = cal_missing_letter(x);
    if (c == 'F' || c == 'M') {
      if (cal_is_missing(n)) return -1;
      if (getIndex(interval, &p, c == 'F' ? n + 1 : n) != 0) return -1;
      put_period(p, begin, end, season);
      return 0;
    }
    if (c == 'I') {
      double lb, le;
      if (customGetObs(interval, &lb, &le, nullptr, nullptr, special('L')) != 0) return -1;
      if (!is_letter(le, 'I')) lb = after(le);
      if (findIndex(interval, &p, lb) != 0) return -1;
      if (!cal_is_missing(n) && n > 0) return -1;  // nothing lies after the open period
    } else if (c == 'L') {
      if (findIndex(interval, &p, x) != 0) return -1;
    } else {
      return -1;
    }
  } else {
    if (findIndex(interval, &p, x) != 0) return -1;
  }
  if (!cal_is_missing(n) && n != 0) {
    if (cal_is_missing(p.index) || getIndex(interval, &p, p.index + n) != 0) return -1;
  }
  put_period(p, begin, end, season);
  return 0;
}

double customINTNX(const interval_record* interval, double x, double n) {
  double b;
  customINTNXBES(interval, &b, nullptr, nullptr, x, n);
  return b;
}

double customINTNXE(const interval_record* interval, double x, double n) {
  double e;
  customINTNXBES(interval, nullptr, &e, nullptr, x, n);
  return e;
}

double customINTINDEX(const interval_record* interval, double x, double n) {
  double s;
  customINTNXBES(interval, nullptr, nullptr, &s, x, n);
  return s;
}

double customINTCK(const interval_record* interval, double a, double b) {
  if (!interval) return cal_missing();
  period pa, pb;
  if (findIndex(interval, &pa, a) != 0 || findIndex(interval, &pb, b) != 0) return cal_missing();
  if (cal_is_missing(pa.index) || cal_is_missing(pb.index)) return cal_missing();
  return std::trunc(pb.index) - std::trunc(pa.index);
}

double customINTSEAS(const interval_record* interval) {
  if (!interval) return cal_missing();
  calendar cal;
  if (!cal.open(interval)) return cal_missing();
  custom_interval_reader* r = cal.reader();
  if (r->multiplier > 1 || !r->has_season) return cal_missing();
  double most = cal_missing();
  for (;;) {
    const step_result st = read_next(r);
    if (st == STEP_END) break;
    if (st != STEP_OK) return cal_missing();
    if (!cal_is_missing(r->season) && (cal_is_missing(most) || r->season > most)) most = r->season;
  }
  return most;
}

int customINTFMT(const interval_record* interval, char* name, int16_t* name_length, int16_t* width,
                 int16_t* min_width) {
  if (name_length) *name_length = 0;
  if (width) *width = 0;
  if (min_width) *min_width = 0;
  if (!interval) return -1;
  calendar cal;
  if (!cal.open(interval)) return -1;
  custom_interval_reader* r = cal.reader();
  host_dataset* ds = r->cursor.ds;
  int32_t number = 0;
  host_var_attr attr;
  if (xvfind(ds, "BEGIN", 5, &number, 0) != XO_OK || xvname(ds, number, &attr) != XO_OK) return -1;

  auto put = [&](const char* text, int len, int w, int mw) {
    if (name) std::memcpy(name, text, static_cast<size_t>(len));
    if (name_length) *name_length = static_cast<int16_t>(len);
    if (width) *width = static_cast<int16_t>(w);
    if (min_width) *min_width = static_cast<int16_t>(mw);
  };

  // BEGIN's own format, when the host knows it; a name longer than the
  // callers' fields (8 bytes) is no format the host has.
  const int flen = attr.format && attr.format_len > 0 ? wzstrip(attr.format, attr.format_len) : 0;
  if (flen > 0 && flen <= 8) {
    host_format_info info;
    const host_fmtref ref = xfrname(v_global_gcb_anchor->task, attr.format, flen, 'F', &info, nullptr);
    if (attr.format_width != 0) {
      put(attr.format, flen, attr.format_width, attr.format_width);
      return 0;
    }
    if (ref != 0) {
      put(attr.format, flen, info.default_width, info.min_width);
      return 0;
    }
  }

  // No format: datetimes when the values reach a day's worth of seconds.
  double b = cal_missing();
  int rc = customGetObs(interval, &b, nullptr, nullptr, r, 1);
  if (rc == 0 && !cal_is_missing(b) && b <= -86400) {
    put("DATETIME", 8, 16, 16);
    return 0;
  }
  rc = customGetObs(interval, &b, nullptr, nullptr, r, special('L'));
  if (!cal_is_missing(b) && b >= 86400)
    put("DATETIME", 8, 16, 16);
  else
    put("DATE", 4, 9, 7);
  return rc;
}
