// Default display formats of intervals: the host format that shows values
// stepped by an interval, its width and the narrowest width that still tells
// the intervals apart.  zintfmt decides by kind; zintfmd, zintfmm and zintfmp
// refine it for time-of-day intervals by the multiplier, by a value inside
// the interval's span and by the span between two values.
#include <cmath>
#include <cstring>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"

namespace {

// Bundles the four output pointers that the zintfmt family receives so that every branch can fill
// them with one call. Any of them may be null, and put then skips that output.
struct outputs {
  char* name;
  int16_t* name_length;
  int16_t* width;
  int16_t* min_width;
};

// Copies exactly strlen(name) bytes with no terminator, so the caller must read the name through
// name_length. For example, "DATETIME" writes 8 bytes and sets the length to 8. The widths are
// narrowed to int16_t as they are given.
void put(const outputs& o, const char* name, int width, int min_width) {
  const auto n = static_cast<int16_t>(std::strlen(name));
  if (o.name) std::memcpy(o.name, name, static_cast<size_t>(n));
  if (o.name_length) *o.name_length = n;
  if (o.width) *o.width = static_cast<int16_t>(width);
  if (o.min_width) *o.min_width = static_cast<int16_t>(min_width);
}

bool time_of_day_kind(const interval_record* r) {
  // A null record yields false. A time kind whose unit is 'o' or 'u' is excluded because zintfmt
  // shows such records with the plain F format.
  return r && cal_is_time_kind(r->kind) && r->unit != 'o' && r->unit != 'u';
}

// SECOND, MINUTE and HOUR records that are not written as datetimes.
bool clock_record(const interval_record* r) {
  // The first character of the record's name, in either case, is the only test beyond
  // time_of_day_kind. A name starting with D or d skips the clock refinements in zintfmd and
  // zintfmp.
  return time_of_day_kind(r) && r->name[0] != 'D' && r->name[0] != 'd';
}

double unit_seconds(int kind) {
  // Any kind other than SECOND or MINUTE is counted as 3600 seconds. zintfmp calls this only after
  // clock_record has passed.
  return kind == ZINT_SECOND ? 1.0 : kind == ZINT_MINUTE ? 60.0 : 3600.0;
}

// floor(log10(x)) for x >= 1, exact at every power of ten (a logarithm
// quotient puts 1000 just below 3).
int decimal_exponent(double x) {
  int d = 0;
  double p = 10.0;
  // Counts the powers of ten that do not exceed x. With x = 1000, p takes the values 10, 100 and
  // 1000, so d = 3. With x = 999 the result is 2, and any x below 10 gives 0. The cap of 400 stops
  // the loop once p overflows to infinity.
  while (p <= x && d < 400) {
    ++d;
    p *= 10.0;
  }
  return d;
}

void custom_format(const interval_record* r, const outputs& o) {
  int16_t len = 0, width = 0, min_width = 0;
  // customINTFMT writes the name bytes straight into the caller's buffer. The three numbers are
  // collected locally and copied out only after both attempts.
  int rc = customINTFMT(r, o.name, &len, &width, &min_width);
  if (rc != 0) {
    // Try the base name: the name without its multiplier and shift.
    int n = r->name_length;
    // At most 21 bytes of the name are examined when building the base name.
    if (n > 21) n = 21;
    while (n > 0 && ((r->name[n - 1] >= '0' && r->name[n - 1] <= '9') || r->name[n - 1] == '.')) --n;
    if (n > 0) {
      // The retry works on a copy, so the caller's record keeps its full name. The return code of
      // the second call is not checked.
      interval_record base = *r;
      base.name_length = static_cast<int16_t>(n);
      base.name[n] = 0;
      customINTFMT(&base, o.name, &len, &width, &min_width);
    }
  }
  // The lengths and widths start at zero and are reported as the last customINTFMT call left them.
  if (o.name_length) *o.name_length = len;
  if (o.width) *o.width = width;
  if (o.min_width) *o.min_width = min_width;
}

}  // namespace

void zintfmt(const interval_record* r, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width) {
  const outputs o{name, name_length, width, min_width};
  // A null record, or one of kind ZINT_NONE, is shown as a date with width 9 and minimum width 7.
  if (!r || r->kind == ZINT_NONE) return put(o, "D", 9, 7);
  // Unit 'o' or 'u' selects F before the kind is looked at. zfmtunits gives 'o' for numeric format
  // names.
  if (r->unit == 'o' || r->unit == 'u') return put(o, "F", 6, 4);
  // With unit 'd' the values are dates. Every other unit gets the DT-prefixed datetime variant of
  // the same layout.
  const bool d = r->unit == 'd';
  // A non-zero stored shift widens the MINUTE and HOUR datetime widths. It also makes a QTR or
  // YEAR interval be shown by month (MONYY) instead of by quarter or year.
  const bool shifted = r->shift_minus_one != 0;
  switch (r->kind) {
    case ZINT_SECOND: return put(o, "DATETIME", 16, 16);
    case ZINT_MINUTE: return put(o, "DATETIME", shifted ? 16 : 13, shifted ? 16 : 13);
    case ZINT_HOUR: return put(o, "DATETIME", shifted ? 13 : 10, shifted ? 13 : 10);
    case ZINT_DAY: case ZINT_WEEKDAY: case ZINT_TENDAY: case ZINT_SEMIMONTH:
      return put(o, d ? "DATE" : "DTDATE", 9, 7);
    case ZINT_WEEK: return put(o, d ? "WEEKDATX" : "DTWKDATX", 17, 15);
    case ZINT_WEEKV: case ZINT_R445MON: case ZINT_R454MON: case ZINT_R544MON:
    case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR: case ZINT_R445YR:
    case ZINT_R454YR: case ZINT_R544YR: case ZINT_YEARV:
      return d ? put(o, "WEEKV", 9, 7) : put(o, "DTWKDATX", 17, 15);
    case ZINT_MONTH: case ZINT_SEMIYEAR: return put(o, d ? "MONYY" : "DTMONYY", 7, 5);
    case ZINT_QTR:
      if (shifted) return put(o, d ? "MONYY" : "DTMONYY", 7, 5);
      return put(o, d ? "YYQC" : "DTYYQC", 6, 4);
    case ZINT_YEAR:
      if (shifted) return put(o, d ? "MONYY" : "DTMONYY", 7, 5);
      return put(o, d ? "YEAR" : "DTYEAR", 4, 2);
    default:
      // Custom kinds take their format from the calendar. Any other unlisted kind falls back to
      // DATE or DATETIME.
      if (cal_is_custom(r->kind)) return custom_format(r, o);
      return d ? put(o, "DATE", 9, 7) : put(o, "DATETIME", 16, 16);
  }
}

void zintfmd(const interval_record* r, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width) {
  const outputs o{name, name_length, width, min_width};
  // Only clock records are refined, by multiplier. For example, HOUR with m = 6 gives HHMM with
  // width 11 and minimum width 8. Multipliers past the last range reach the break and fall through
  // to zintfmt; for instance, HOUR with m = 24 gets DATETIME.
  if (clock_record(r)) {
    const int64_t m = r->multiplier;
    switch (r->kind) {
      case ZINT_HOUR:
        if (m <= 4) return put(o, "HHMM", 10, 8);
        if (m <= 23) return put(o, "HHMM", 11, 8);
        break;
      case ZINT_MINUTE:
        if (m <= 15) return put(o, "HHMM", 6, 5);
        if (m <= 60) return put(o, "HHMM", 7, 5);
        if (m <= 1439) return put(o, "HHMM", 7, 6);
        break;
      default:  // SECOND
        if (m <= 5) return put(o, "MMSS", 5, 5);
        if (m <= 15) return put(o, "MMSS", 6, 5);
        if (m <= 86399) return put(o, "TIME", 8, 5);
        break;
    }
  }
  zintfmt(r, name, name_length, width, min_width);
}

void zintfmm(const interval_record* r, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width, double value) {
  const outputs o{name, name_length, width, min_width};
  // The value must lie between 0 and multiplier days plus the stored shift, in seconds. For
  // multiplier 1 and no shift, that range is 0 to 86400. A missing value, or one outside the
  // range, gets the zintfmt format.
  if (time_of_day_kind(r) && !cal_is_missing(value) && value >= 0 &&
      value <= static_cast<double>(r->multiplier) * 86400.0 + r->shift_minus_one)
    return put(o, "TIME", r->shift_minus_one != 0 ? 13 : 10, 8);
  zintfmt(r, name, name_length, width, min_width);
}

void zintfmp(const interval_record* r, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width, double first, double last) {
  // Requires a clock record, two non-missing values and a first value between 0 and twice the span
  // that zintfmm accepts. Otherwise the zintfmt format is used.
  if (!clock_record(r) || cal_is_missing(first) || cal_is_missing(last) ||
      !(first >= 0 &&
        first <= 2.0 * (static_cast<double>(r->multiplier) * 86400.0 + r->shift_minus_one)))
    return zintfmt(r, name, name_length, width, min_width);
  // c is the number of intervals from first to last as zintck2 counts them. A missing count also
  // falls back to zintfmt.
  const double c = zintck2(r, first, last);
  if (cal_is_missing(c)) return zintfmt(r, name, name_length, width, min_width);

  // span is in seconds. For example, MINUTE with multiplier 15 and c = 200 gives span = 180000,
  // minutes = 3000 (dm = 3) and hours = 50 (dh = 1). Since c <= 1000 and dh is not above 1, the
  // MINUTE case sets both widths to dm + 3 = 6.
  const double span = unit_seconds(r->kind) * c * r->multiplier;
  const double minutes = std::floor(span / 60.0), hours = std::floor(span / 3600.0);
  const int dm = minutes > 0 ? decimal_exponent(minutes) : 0;
  const int dh = hours > 0 ? decimal_exponent(hours) : 0;
  const char* fmt;
  int w, mw;
  switch (r->kind) {
    case ZINT_HOUR:
      if (c > 1000) {
        fmt = "HOUR";
        w = mw = dh;
      } else {
        fmt = "HHMM";
        w = dh + 3;
        mw = dh;
      }
      break;
    case ZINT_MINUTE:
      fmt = "HHMM";
      w = mw = (c > 1000 || dh > 1) ? dh + 3 : dm + 3;
      break;
    default:  // SECOND
      if (c > 1000 || dh > 1) {
        fmt = "TIME";
        w = mw = dh + 6;
      } else {
        fmt = "MMSS";
        w = mw = dm > 1 ? dm + 3 : 5;
      }
      break;
  }
  // Both widths are capped at 20.
  if (w > 20) w = 20;
  if (mw > 20) mw = 20;
  put({name, name_length, width, min_width}, fmt, w, mw);
}
