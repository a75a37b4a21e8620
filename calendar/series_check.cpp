// Determining and checking the interval of a series: a numeric variable read
// in the current BY group of a data set, or a vector of doubles.
//
// Determination scans the values once for order, missing values and the
// tightest stretch of three, guesses the interval from that stretch, checks
// the guess against the whole series and, when a daily guess leaves gaps,
// tries the working-day intervals.  Checking reports how well the series
// follows a given interval.  Every pass over a data set reads the group again
// from its start and leaves the data set at the start of the group; nothing
// is kept between passes.
#include <cstring>

#include "calendar/calendar_internal.h"
#include "zok/dataset.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr uint32_t kOpenFlags = 0x1000001;

constexpr const char* wdays[4] = {"WEEKDAY", "WEEKDAY56W", "WEEKDAY1W", "WEEKDAY7W"};
constexpr const char* dtwdays[4] = {"DTWEEKDAY", "DTWEEKDAY56W", "DTWEEKDAY1W", "DTWEEKDAY7W"};

// Where the values come from: a vector, or the current BY group of an open
// data set.  One object is one pass.
class series {
 public:
  series(const double* values, long n) : values_(values), n_(n) {}
  series(host_dataset* ds, int varnum) : ds_(ds), varnum_(varnum) {
    std::memset(&cursor_, 0, sizeof cursor_);
    cursor_.ds = ds;
    cursor_.flags = 8;
    by_ = xbyrwnd(ds, 'B') == XO_OK;
  }
  series(const series&) = delete;
  series& operator=(const series&) = delete;
  // Back to the start of the group, however the pass ended.
  ~series() {
    if (ds_) xbyrwnd(ds_, 'B');
  }

  // 0 a value; 1 the end of the series; ZINT_CHK_READ a value not read.
  int next(double* v) {
    if (!ds_) {
      if (i_ >= n_) return 1;
      *v = values_[i_++];
      return 0;
    }
    int32_t st;
    if (by_) {
      st = xybyget(&cursor_);
    } else {
      cursor_.op = XO_OP_NEXT;
      st = ds_->read(&cursor_);
      if (st != XO_OK || ds_->pending != 0) st = xofprc(&cursor_, st, 1);
    }
    if (st == XO_EOF) return 1;
    if (st != XO_OK) return ZINT_CHK_READ;
    return xvget1f(ds_, varnum_, v) == XO_OK ? 0 : ZINT_CHK_READ;
  }

 private:
  const double* values_ = nullptr;
  long n_ = 0;
  long i_ = 0;
  host_dataset* ds_ = nullptr;
  int varnum_ = 0;
  host_cursor cursor_;
  bool by_ = false;
};

// Order, missing values and the tightest stretch of three values (the first
// one wins among equal spans).
int scan(series& s, double triple[3]) {
  double smallest = kLargest;
  double prev = cal_missing(), prev2 = cal_missing();
  triple[0] = triple[1] = triple[2] = cal_missing();
  long count = 0;
  for (;;) {
    double v;
    const int rc = s.next(&v);
    if (rc == 1) break;
    if (rc != 0) return rc;
    if (cal_is_missing(v)) return ZINT_CHK_MISSING;
    if (count >= 1) {
      if (v < prev) return ZINT_CHK_UNSORTED;
      if (v == prev) return ZINT_CHK_EQUAL;
    }
    if (count >= 2) {
      const double span = v - prev2;
      if (span < smallest) {
        triple[0] = prev2;
        triple[1] = prev;
        triple[2] = v;
        smallest = span;
      }
    }
    prev2 = prev;
    prev = v;
    ++count;
  }
  return count < 3 ? ZINT_CHK_TOO_FEW : 0;
}

int check(series& s, const interval_record* interval, double* first_last) {
  if (first_last) first_last[0] = first_last[1] = cal_missing();
  interval_record day;
  const bool weekday = interval->kind == ZINT_WEEKDAY;
  if (weekday && zintstr(interval->unit == 's' ? "DTDAY" : "DAY", -1, &day) != ZINT_OK)
    return ZINT_CHK_MISSING;
  int result = 0;
  double prev = cal_missing();
  long count = 0;
  for (;;) {
    double v;
    const int rc = s.next(&v);
    if (rc == 1) break;
    if (rc != 0) return rc;
    if (first_last) first_last[1] = v;
    if (cal_is_missing(v)) return ZINT_CHK_MISSING;
    if (count == 0) {
      if (first_last) first_last[0] = v;
    } else {
      if (v < prev) return ZINT_CHK_UNSORTED;
      if (v == prev) return ZINT_CHK_EQUAL;
      const double k = zintck2(interval, prev, v);
      if (cal_is_missing(k)) return ZINT_CHK_MISSING;
      if (k < 1) return ZINT_CHK_SHORT;
      if (k > 1) result = ZINT_CHK_GAPS;
    }
    if (weekday) {
      // A date beyond 86400 days is taken for a datetime given as a date.
      if (interval->unit == 'd' && v > 86400) return ZINT_CHK_SHORT;
      if (zintnx2(interval, v, 0) != zintnx2(&day, v, 0)) return ZINT_CHK_SHORT;  // not a working day
    }
    prev = v;
    ++count;
  }
  return result;
}

// A pass of one of the two sources over the same series.
struct source {
  const double* values;
  long n;
  host_dataset* ds;
  int varnum;
};

int check_pass(const source& src, const interval_record* interval, double* first_last) {
  if (src.ds) {
    series s(src.ds, src.varnum);
    return check(s, interval, first_last);
  }
  series s(src.values, src.n);
  return check(s, interval, first_last);
}

int determine(const source& src, interval_record* result, interval_data_info* info) {
  double triple[3];
  int rc;
  if (src.ds) {
    series s(src.ds, src.varnum);
    rc = scan(s, triple);
  } else {
    series s(src.values, src.n);
    rc = scan(s, triple);
  }
  if (rc != 0) return rc;
  if (zintget(result, info, triple[0], triple[1], triple[2]) != 0) return ZINT_CHK_SHORT;

  rc = check_pass(src, result, nullptr);
  if (rc > ZINT_CHK_GAPS) return ZINT_CHK_SHORT;
  if (rc == ZINT_CHK_EXACT) return ZINT_CHK_EXACT;
  if (!((result->kind == ZINT_DAY || result->kind == ZINT_OBS) && result->multiplier == 1)) return rc;

  // Gaps in a daily series: the working-day intervals may fit it.
  const char* const* names = result->unit == 's' ? dtwdays : wdays;
  for (int i = 0; i < 4; ++i) {
    interval_record w;
    if (zintstr(names[i], -1, &w) != ZINT_OK) continue;
    const int c = check_pass(src, &w, nullptr);
    if (c != ZINT_CHK_EXACT && c != ZINT_CHK_GAPS) continue;
    *result = w;
    if (info) {
      char text[16];
      int16_t len = 0, discard = 0;
      std::memset(text, ' ', sizeof text);
      zintfmt(&w, text, &len, &info->format_width, &discard);
      int n = wzstrip(text, len);
      if (n > 9) n = 9;
      std::memset(info->format_name, 0, sizeof info->format_name);
      std::memcpy(info->format_name, text, static_cast<size_t>(n));
      info->format_name_length = static_cast<int16_t>(n);
      zintsea(&w, &info->cycle, &info->nseasons, triple[0]);
    }
    return c;
  }
  return ZINT_CHK_GAPS;
}

// Opens the data set by name and finds the numeric variable; a check code
// on failure (the data set then closed again).
int open_series(const char* dsname, int dsname_len, const char* varname, int varname_len,
                host_dataset** ds, int* varnum) {
  *ds = nullptr;
  if (!dsname || dsname_len <= 0) return ZINT_CHK_DSNAME;
  host_name_part lib, mem;
  char work[64];
  if (znamdiv(4, dsname, dsname_len, work, 2, &lib, &mem) != XO_OK || lib.len < 0 || lib.len > 8 ||
      mem.len <= 0 || mem.len > 32)
    return ZINT_CHK_DSNAME;

  host_open_request rq;
  std::memset(&rq, 0, sizeof rq);
  vzmp(lib.text, lib.len, rq.libref, 8);
  rq.member_len = mem.len;
  std::memcpy(rq.member, mem.text, sizeof rq.member);
  rq.mode = kOpenFlags;
  rq.open_value = -1;
  rq.one = 1;
  host_dataset* d = nullptr;
  if (xoopen(&d, &rq) != XO_OK || !d) return ZINT_CHK_OPEN;

  auto fail = [&](int code) {
    xoclose(d, 0);
    return code;
  };
  if (!varname || varname_len <= 0) return fail(ZINT_CHK_VARIABLE);
  int32_t number = 0;
  if (xvfind(d, varname, varname_len, &number, 0) != XO_OK || number < 1)
    return fail(ZINT_CHK_VARIABLE);
  host_var_attr attr;
  if (xvname(d, number, &attr) != XO_OK) return fail(ZINT_CHK_VARIABLE);
  if (attr.type != 1) return fail(ZINT_CHK_NOT_NUMERIC);
  xvsele(d, nullptr);
  *ds = d;
  *varnum = number;
  return 0;
}

void clear_outputs(interval_record* result, interval_data_info* info) {
  if (result) std::memset(result, 0, sizeof *result);
  if (info) std::memset(info, 0, sizeof *info);
}

}  // namespace

int zintdgv(const double* values, long n, interval_record* result, interval_data_info* info) {
  clear_outputs(result, info);
  if (!result) return ZINT_CHK_SHORT;
  if (n < 3) return ZINT_CHK_TOO_FEW;
  if (!values) return ZINT_CHK_MISSING;
  return determine({values, n, nullptr, 0}, result, info);
}

int zintdgp(host_dataset* ds, int varnum, interval_record* result, interval_data_info* info) {
  clear_outputs(result, info);
  if (!result) return ZINT_CHK_SHORT;
  if (!ds) return ZINT_CHK_OPEN;
  if (varnum < 1) return ZINT_CHK_VARIABLE;
  return determine({nullptr, 0, ds, varnum}, result, info);
}

int zintdgd(const char* dsname, int dsname_len, const char* varname, int varname_len,
            interval_record* result, interval_data_info* info) {
  clear_outputs(result, info);
  if (!result) return ZINT_CHK_SHORT;
  host_dataset* ds = nullptr;
  int varnum = 0;
  const int rc = open_series(dsname, dsname_len, varname, varname_len, &ds, &varnum);
  if (rc != 0) return rc;
  const int code = zintdgp(ds, varnum, result, info);
  xoclose(ds, 0);
  return code;
}

int zintdcv(const double* values, long n, const interval_record* interval) {
  if (n <= 1) return ZINT_CHK_EXACT;
  if (!values || !interval) return ZINT_CHK_MISSING;
  return check_pass({values, n, nullptr, 0}, interval, nullptr);
}

int zintdcp(host_dataset* ds, int varnum, const interval_record* interval, double* first_last) {
  if (first_last) first_last[0] = first_last[1] = cal_missing();
  if (!ds) return ZINT_CHK_OPEN;
  if (varnum < 1) return ZINT_CHK_VARIABLE;
  if (!interval) return ZINT_CHK_MISSING;
  return check_pass({nullptr, 0, ds, varnum}, interval, first_last);
}

int zintdcd(const char* dsname, int dsname_len, const char* varname, int varname_len,
            const interval_record* interval, double* first_last) {
  if (first_last) first_last[0] = first_last[1] = cal_missing();
  host_dataset* ds = nullptr;
  int varnum = 0;
  const int rc = open_series(dsname, dsname_len, varname, varname_len, &ds, &varnum);
  if (rc != 0) return rc;
  const int code = zintdcp(ds, varnum, interval, first_last);
  xoclose(ds, 0);
  return code;
}
