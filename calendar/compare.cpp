// Comparing intervals: zintc(A, B) tells whether one interval nests in the
// other and how many times.  k > 0: one A interval is k B intervals and every
// A boundary is a B boundary; -k: one B interval is k A intervals; 0: the same
// interval; 1 or -1: A contains B (B contains A) a varying number of times;
// missing: neither nests in the other.
//
// Each interval becomes a length and an offset in the base unit of its family
// (seconds, days, working days, weeks, tendays, half months, months); week
// offsets are measured in days as the shift plus 5 against days and working
// days, and a TENDAY is taken as a fixed 864000 seconds against time kinds.
#include "calendar/calendar_internal.h"
#include "zok/log.h"

namespace {

struct span {
  int64_t len, off;
};

bool is_retail(int kind) { return cal_retail_calendar(kind) != 0; }
bool is_retail_month(int k) { return k == ZINT_R445MON || k == ZINT_R454MON || k == ZINT_R544MON; }
bool is_retail_qtr(int k) { return k == ZINT_R445QTR || k == ZINT_R454QTR || k == ZINT_R544QTR; }

// A kind the interval parser produces.
bool is_known_kind(int kind) {
  switch (kind) {
    case ZINT_SECOND: case ZINT_MINUTE: case ZINT_HOUR: case ZINT_DAY: case ZINT_WEEKDAY:
    case ZINT_WEEK: case ZINT_WEEKV: case ZINT_TENDAY: case ZINT_SEMIMONTH: case ZINT_MONTH:
    case ZINT_QTR: case ZINT_SEMIYEAR: case ZINT_YEAR: case ZINT_YEARV:
      return true;
    default:
      return is_retail(kind) || cal_is_custom(kind);
  }
}

double missing_b(int kind) {
  xebug("zintc: forgot a B code: %i", kind);
  return cal_missing();
}

// Result for a B kind that a row does not compare: missing, reported when the
// kind is not one the parser makes.
double no_match(int kind) { return is_known_kind(kind) ? cal_missing() : missing_b(kind); }

double compare(span a, span b) {
  if (a.len <= 0 || b.len <= 0) return cal_missing();
  if (a.len > b.len) {
    if (a.len % b.len == 0 && b.off == a.off % b.len) return static_cast<double>(a.len / b.len);
  } else if (a.len < b.len) {
    if (b.len % a.len == 0 && a.off == b.off % a.len) return -static_cast<double>(b.len / a.len);
  } else if (a.off == b.off) {
    return 0;
  }
  return cal_missing();
}

// 1 when a B interval of len base units divides the day of `per_day` units.
double divides_day(int64_t len, int64_t per_day) {
  return len <= per_day && per_day % len == 0 ? 1.0 : cal_missing();
}

// The month rule: a month-like A against the finer kinds.
double moncheck(int kind, int64_t mb, int64_t sb) {
  switch (kind) {
    case ZINT_SECOND: return divides_day(mb, 86400);
    case ZINT_MINUTE: return divides_day(mb, 1440);
    case ZINT_HOUR: return divides_day(mb, 24);
    case ZINT_DAY: return mb <= 1 && sb == 0 ? 1.0 : cal_missing();
    case ZINT_WEEKDAY: case ZINT_WEEK: return cal_missing();
    default:
      if (cal_is_custom(kind)) return cal_missing();
      return missing_b(kind);
  }
}

bool same_weekend(const interval_record* a, const interval_record* b) {
  if (a->workdays != b->workdays) return false;
  for (int i = 0; i < 7; ++i)
    if ((a->weekend[i] != 0) != (b->weekend[i] != 0)) return false;
  return true;
}

// Offset p of a week against working days: from `start`, lowered while it
// falls on a weekend day; below 0 it wraps to `wrap`.
bool weekday_offset(const interval_record* weekend_of, int64_t start, int64_t wrap, int64_t* p) {
  int64_t v = start;
  for (int i = 0; i < 8; ++i) {
    if (v < 0) v = wrap;
    if (!weekend_of->weekend[floormod(v, 7)]) {
      *p = v;
      return true;
    }
    --v;
  }
  return false;  // no working day at all
}

// A week-based A (WEEK, WEEKV or YEARV counted in weeks) against the time
// kinds, DAY and WEEKDAY.
double week_against_fine(span a, const interval_record* B, int64_t mb, int64_t sb) {
  switch (B->kind) {
    case ZINT_SECOND: return compare({604800 * a.len, 86400 * a.off}, {mb, sb});
    case ZINT_MINUTE: return compare({10080 * a.len, 1440 * a.off}, {mb, sb});
    case ZINT_HOUR: return compare({168 * a.len, 24 * a.off}, {mb, sb});
    case ZINT_DAY: return compare({7 * a.len, a.off + 5}, {mb, sb});
    case ZINT_WEEKDAY: {
      if (mb > 1) return cal_missing();
      const int64_t len = a.len * B->workdays;
      int64_t p;
      if (!weekday_offset(B, a.off + 5, 7 * len - 1, &p)) return cal_missing();
      return compare({len, p}, {mb, sb});
    }
    default: return cal_missing();
  }
}

// A YEARV against a retail interval of L months; y is L in years.
double isoyear_against_retail(int64_t a_mult, int64_t l_months, int64_t oa, int64_t sb) {
  if (l_months % 12 != 0 || oa != 0 || sb != 0) return cal_missing();
  const int64_t y = l_months / 12;
  const int64_t a = a_mult > 0 ? a_mult : 1;
  if (a == y) return 0;
  if (a % y == 0) return static_cast<double>(a / y);
  if (y % a == 0) return -static_cast<double>(y / a);
  return cal_missing();
}

}  // namespace

double zintc(const interval_record* A, const interval_record* B) {
  if (!A || !B) return cal_missing();
  const int ka = A->kind, kb = B->kind;
  const int64_t ma = A->multiplier > 1 ? A->multiplier : 1;
  const int64_t mb = B->multiplier > 1 ? B->multiplier : 1;
  const int64_t sa = A->shift_minus_one, sb = B->shift_minus_one;

  if (ka == kb && sa == sb && ka != ZINT_WEEKDAY && !cal_is_custom(ka)) {
    if (ma == mb) return 0;
    if (ma % mb == 0) return static_cast<double>(ma / mb);
    if (mb % ma == 0) return -static_cast<double>(mb / ma);
    return cal_missing();
  }

  span a{ma, sa};
  switch (ka) {
    case ZINT_MINUTE: a = {60 * ma, 60 * sa}; break;
    case ZINT_HOUR: a = {3600 * ma, 3600 * sa}; break;
    case ZINT_QTR: case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR: a.len = 3 * ma; break;
    case ZINT_SEMIYEAR: a.len = 6 * ma; break;
    case ZINT_YEAR: case ZINT_R445YR: case ZINT_R454YR: case ZINT_R544YR: a.len = 12 * ma; break;
    case ZINT_YEARV: a.len = 52 * ma; break;
    default: break;
  }

  switch (ka) {
    case ZINT_SECOND: case ZINT_MINUTE: case ZINT_HOUR:  // seconds
      switch (kb) {
        case ZINT_SECOND: return compare(a, {mb, sb});
        case ZINT_MINUTE: return compare(a, {60 * mb, 60 * sb});
        case ZINT_HOUR: return compare(a, {3600 * mb, 3600 * sb});
        case ZINT_DAY: return compare(a, {86400 * mb, 86400 * sb});
        case ZINT_WEEK: return compare(a, {604800 * mb, 86400 * sb});
        case ZINT_TENDAY: return compare(a, {864000 * mb, 86400 * sb});
        case ZINT_WEEKDAY: case ZINT_SEMIMONTH: case ZINT_MONTH: case ZINT_QTR:
        case ZINT_SEMIYEAR: case ZINT_YEAR:
          return a.len <= 86400 && 86400 % a.len == 0 ? -1.0 : cal_missing();
        default: return no_match(kb);
      }

    case ZINT_DAY:  // days
      switch (kb) {
        case ZINT_SECOND: return compare({86400 * a.len, 86400 * a.off}, {mb, sb});
        case ZINT_MINUTE: return compare({1440 * a.len, 1440 * a.off}, {mb, sb});
        case ZINT_HOUR: return compare({24 * a.len, 24 * a.off}, {mb, sb});
        case ZINT_DAY: return compare(a, {mb, sb});
        case ZINT_WEEK: return compare(a, {7 * mb, sb + 5});
        case ZINT_WEEKDAY: return a.len <= 1 ? -1.0 : cal_missing();
        case ZINT_TENDAY: case ZINT_SEMIMONTH: case ZINT_MONTH: case ZINT_QTR:
        case ZINT_SEMIYEAR: case ZINT_YEAR:
          return a.len <= 1 && a.off == 0 ? -1.0 : cal_missing();
        default: return no_match(kb);
      }

    case ZINT_WEEKDAY:  // working days
      switch (kb) {
        case ZINT_SECOND: return divides_day(mb, 86400);
        case ZINT_MINUTE: return divides_day(mb, 1440);
        case ZINT_HOUR: return divides_day(mb, 24);
        case ZINT_DAY: return mb <= 1 ? 1.0 : cal_missing();
        case ZINT_WEEKDAY:
          return same_weekend(A, B) ? compare(a, {mb, sb}) : cal_missing();
        case ZINT_WEEK: {
          const int64_t w = A->workdays;
          if (w < 1 || (a.len > 1 && a.len % w != 0)) return cal_missing();
          int64_t p;
          if (!weekday_offset(A, sb + 5, 7 * mb - 1, &p)) return cal_missing();
          return compare(a, {w * mb, p});
        }
        default: return no_match(kb);
      }

    case ZINT_WEEK:  // weeks
      switch (kb) {
        case ZINT_SECOND: case ZINT_MINUTE: case ZINT_HOUR: case ZINT_DAY: case ZINT_WEEKDAY:
          return week_against_fine(a, B, mb, sb);
        case ZINT_WEEK: return compare(a, {mb, sb});
        default: return no_match(kb);
      }

    case ZINT_WEEKV: case ZINT_YEARV:  // weeks
      switch (kb) {
        case ZINT_SECOND: case ZINT_MINUTE: case ZINT_HOUR: case ZINT_DAY: case ZINT_WEEKDAY:
          return week_against_fine(a, B, mb, sb);
        case ZINT_WEEKV: return ka == ZINT_WEEKV ? compare(a, {mb, sb}) : cal_missing();
        case ZINT_YEARV: return ka == ZINT_YEARV ? compare(a, {52 * mb, sb}) : cal_missing();
        default:
          if (is_retail(kb)) {
            if (ka == ZINT_WEEKV) return cal_missing();
            const int64_t l = is_retail_month(kb) ? mb : is_retail_qtr(kb) ? 3 * mb : 12 * mb;
            return isoyear_against_retail(A->multiplier, l, a.off, sb);
          }
          return no_match(kb);
      }

    case ZINT_TENDAY:  // tendays
      switch (kb) {
        case ZINT_TENDAY: return compare(a, {mb, sb});
        case ZINT_MONTH: return compare(a, {3 * mb, 3 * sb});
        case ZINT_QTR: return compare(a, {9 * mb, 3 * sb});
        case ZINT_SEMIYEAR: return compare(a, {18 * mb, 3 * sb});
        case ZINT_YEAR: return compare(a, {36 * mb, 3 * sb});
        case ZINT_WEEKV: case ZINT_SEMIMONTH: case ZINT_YEARV: return cal_missing();
        default: return is_retail(kb) ? cal_missing() : moncheck(kb, mb, sb);
      }

    case ZINT_SEMIMONTH:  // half months
      switch (kb) {
        case ZINT_SEMIMONTH: return compare(a, {mb, sb});
        case ZINT_MONTH: return compare(a, {2 * mb, 2 * sb});
        case ZINT_QTR: return compare(a, {6 * mb, 2 * sb});
        case ZINT_SEMIYEAR: return compare(a, {12 * mb, 2 * sb});
        case ZINT_YEAR: return compare(a, {24 * mb, 2 * sb});
        case ZINT_WEEKV: case ZINT_TENDAY: case ZINT_YEARV: return cal_missing();
        default: return is_retail(kb) ? cal_missing() : moncheck(kb, mb, sb);
      }

    case ZINT_MONTH: case ZINT_QTR: case ZINT_SEMIYEAR: case ZINT_YEAR:  // months
      switch (kb) {
        case ZINT_TENDAY: return compare({3 * a.len, 3 * a.off}, {mb, sb});
        case ZINT_SEMIMONTH: return compare({2 * a.len, 2 * a.off}, {mb, sb});
        case ZINT_MONTH: return compare(a, {mb, sb});
        case ZINT_QTR: return compare(a, {3 * mb, sb});
        case ZINT_SEMIYEAR: return compare(a, {6 * mb, sb});
        case ZINT_YEAR: return compare(a, {12 * mb, sb});
        case ZINT_WEEKV: case ZINT_YEARV: return cal_missing();
        default: return is_retail(kb) ? cal_missing() : moncheck(kb, mb, sb);
      }

    case ZINT_CUSTOM:
    default:
      if (cal_is_custom(ka)) {
        if (cal_is_custom(kb) && A->name_length == B->name_length && A->name_length >= 0 &&
            A->name_length <= 21 && wzbcup(A->name, B->name, A->name_length) == 0)
          return 0;
        return cal_missing();
      }
      if (is_retail(ka)) {  // months of the kind's calendar
        switch (kb) {
          case ZINT_SECOND: case ZINT_MINUTE: case ZINT_HOUR: case ZINT_DAY: case ZINT_WEEKDAY:
            return moncheck(kb, mb, sb);
          case ZINT_YEARV: {
            if (a.len % 12 != 0 || a.off != 0 || sb != 0) return cal_missing();
            const int64_t y = a.len / 12;
            if (mb == y) return 0;
            if (a.len % (12 * mb) == 0) return static_cast<double>(a.len / (12 * mb));
            if ((12 * mb) % a.len == 0) return -static_cast<double>(12 * mb / a.len);
            return cal_missing();
          }
          default:
            if (is_retail(kb)) {
              if (cal_retail_calendar(kb) != cal_retail_calendar(ka)) return cal_missing();
              if (is_retail_month(kb)) return compare(a, {mb, sb});
              if (is_retail_qtr(kb)) return compare(a, {3 * mb, sb});
              return compare(a, {12 * mb, sb});
            }
            return no_match(kb);
        }
      }
      xebug("zintc: forgot A code: %i", ka);
      return cal_missing();
  }
}
