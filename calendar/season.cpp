// Seasonal cycles: the longer interval in which an interval repeats (months
// in a year, hours in a day, weeks in a year) and the number of seasons it
// holds; season records; multiplying and simplifying intervals.
#include <cstring>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"

namespace {

constexpr int kMaxName = 21;
constexpr int kMaxMultiplier = 32767;
constexpr int kMaxSeasons = 100;

struct default_cycle {
  uint8_t kind;
  const char* cycle;     // the cycle's name (a "DT" is put before it for datetimes)
  int32_t per_cycle;     // intervals of multiplier 1 per cycle
  int32_t divisors[6];   // multipliers beyond 1..up_to that give the count directly
  int32_t up_to;         // multipliers 1..up_to give per_cycle / m directly
};

// Kinds whose seasons are given directly for some multipliers; any other
// multiplier has its count computed from the calendar.
constexpr default_cycle cycles[] = {
    {ZINT_SECOND, "MINUTE", 60, {10, 12, 15, 20, 30}, 6},
    {ZINT_MINUTE, "HOUR", 60, {10, 12, 15, 20, 30}, 6},
    {ZINT_HOUR, "DAY", 24, {6, 8, 12}, 4},
    {ZINT_DAY, "WEEK", 7, {}, 1},
    {ZINT_WEEKDAY, "WEEK", 0, {}, 0},  // its working days, whatever the multiplier
    {ZINT_WEEK, "YEAR", 52, {4, 13, 26}, 2},
    {ZINT_WEEKV, "YEARV", 52, {4, 13, 26}, 2},
    {ZINT_TENDAY, "YEAR", 36, {6, 9, 12, 18}, 4},
    {ZINT_SEMIMONTH, "YEAR", 24, {6, 8, 12}, 4},
    {ZINT_MONTH, "YEAR", 12, {6}, 4},
    {ZINT_R445MON, "R445YR", 12, {6}, 4},
    {ZINT_R454MON, "R454YR", 12, {6}, 4},
    {ZINT_R544MON, "R544YR", 12, {6}, 4},
    {ZINT_QTR, "YEAR", 4, {}, 2},
    {ZINT_R445QTR, "R445YR", 4, {}, 2},
    {ZINT_R454QTR, "R454YR", 4, {}, 2},
    {ZINT_R544QTR, "R544YR", 4, {}, 2},
    {ZINT_SEMIYEAR, "YEAR", 2, {}, 1},
    {ZINT_YEAR, "YEAR", 1, {}, 1},
    {ZINT_YEARV, "YEARV", 1, {}, 1},
    {ZINT_R445YR, "R445YR", 1, {}, 1},
    {ZINT_R454YR, "R454YR", 1, {}, 1},
    {ZINT_R544YR, "R544YR", 1, {}, 1},
};

const default_cycle* find_cycle(int kind) {
  for (const default_cycle& c : cycles)
    if (c.kind == kind) return &c;
  return nullptr;
}

bool direct_count(const default_cycle& c, int64_t m, int32_t* count) {
  bool direct = m >= 1 && m <= c.up_to;
  for (int32_t d : c.divisors)
    if (d != 0 && d == m) direct = true;
  if (!direct) return false;
  *count = static_cast<int32_t>(c.per_cycle / m);
  return true;
}

// A custom interval's base name followed by a multiplier (none when 0 or 1),
// parsed into out.
bool parse_custom(const interval_record* r, int64_t multiplier, int32_t shift_minus_one,
                  interval_record* out) {
  custom_interval_entry entry;
  int m = 0, s = 0;
  if (getCustomIntervalDSRef(&entry, r, &m, &s) != 0) return false;
  char text[64];
  int n = entry.name_length;
  if (n <= 0 || n > 32) return false;
  std::memcpy(text, entry.name, static_cast<size_t>(n));
  if (multiplier > kMaxMultiplier) return false;
  if (multiplier > 1) n += wzcichr(static_cast<int>(multiplier), text + n);
  if (shift_minus_one > 0) {
    text[n++] = '.';
    n += wzcichr(shift_minus_one + 1, text + n);
  }
  if (n > kMaxName) return false;
  text[n] = 0;
  return zintstr(text, n, out) == ZINT_OK;
}

// The record with another multiplier, rebuilt from its own text so that the
// unit, the weekend pattern and the shift stay what they were.
bool rebuild(const interval_record* r, int64_t multiplier, interval_record* out) {
  if (multiplier < 1 || multiplier > kMaxMultiplier) return false;
  if (cal_is_custom(r->kind)) return parse_custom(r, multiplier, r->shift_minus_one, out);
  interval_record t = *r;
  t.multiplier = static_cast<int32_t>(multiplier);
  char text[kMaxName + 1];
  int size = sizeof text;
  if (zinti2s(text, &size, &t) != ZINT_OK) return false;
  // The point the writer puts after a multiplier without a shift is no part
  // of the name.
  if (size > 1 && text[size - 1] == '.') text[--size] = 0;
  return zintstr(text, size, out) == ZINT_OK;
}

// Computed count: the cycle beginnings around value must be beginnings of
// the interval too, and the cycle must hold 1..100 intervals.
int computed_count(const interval_record* r, const interval_record* cycle, double value,
                   int32_t* count) {
  double b0 = zintnx2(cycle, value, 0);
  if (cal_is_missing(b0)) b0 = 0;
  const double b1 = zintnx2(cycle, b0, 1);
  if (cal_is_missing(b1) || zintnx2(r, b0, 0) != b0 || zintnx2(r, b1, 0) != b1) return 1;
  const double c = zintck2(r, b0, b1);
  if (cal_is_missing(c) || c < 1 || c > kMaxSeasons) return 1;
  *count = static_cast<int32_t>(c);
  return 0;
}

// Shared by zintsea and zintsea2.  requested: the count asked for (0: none);
// season: true for zintsea2's rules.
int season_cycle(const interval_record* r, interval_record* cycle_out, int32_t* nseasons,
                 double value, int32_t requested, bool season) {
  std::memset(cycle_out, 0, sizeof *cycle_out);
  *nseasons = 0;
  const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
  const bool dt = r->unit == 's';

  if (cal_is_custom(r->kind)) {
    const double s = customINTSEAS(r);
    if (!cal_is_missing(s) && s > kMaxMultiplier) return 1;  // no interval has that many
    const bool several = !cal_is_missing(s) && s > 1;
    const int64_t count = several ? static_cast<int64_t>(s) : 1;
    if (several || season) {
      // Rebuilt from the base name: with the multiplier times the count.
      if (!parse_custom(r, m * count, 0, cycle_out)) {
        std::memset(cycle_out, 0, sizeof *cycle_out);
        return 1;
      }
    } else {
      *cycle_out = *r;
    }
    *nseasons = static_cast<int32_t>(count);
    return 0;
  }

  if (r->kind == ZINT_OBS && season) {
    char text[16] = "OBS";
    const int n = 3 + wzcichr(static_cast<int>(m), text + 3);
    if (zintstr(text, n, cycle_out) != ZINT_OK) {
      std::memset(cycle_out, 0, sizeof *cycle_out);
      return 1;
    }
    *nseasons = 1;
    return 0;
  }

  const default_cycle* c = find_cycle(r->kind);
  if (!c) return 1;
  if (!cal_parse_name(c->cycle, dt, cycle_out)) {
    std::memset(cycle_out, 0, sizeof *cycle_out);
    return 1;
  }
  int32_t count = 0;
  if (r->kind == ZINT_WEEKDAY) {
    count = r->workdays;
  } else if (!direct_count(*c, m, &count)) {
    if (computed_count(r, cycle_out, value, &count) != 0) {
      std::memset(cycle_out, 0, sizeof *cycle_out);
      return 1;
    }
  }
  if (season && m == 1) {
    if (r->kind == ZINT_WEEK && requested == 53) count = 53;
    if (r->kind == ZINT_WEEKV) count = requested == 52 ? 52 : 53;
  }
  *nseasons = count;
  return 0;
}

// The name field of a record, upper-cased.
void upper_name(interval_record* r) {
  int n = r->name_length;
  if (n < 0) n = 0;
  if (n > kMaxName) n = kMaxName;
  wztxxlt(2, r->name, r->name, n);
}

void copy_format(interval_season_record* t, const interval_data_info& info) {
  t->format_width = info.format_width;
  int n = info.format_name_length;
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof t->format_name)) n = sizeof t->format_name;
  std::memset(t->format_name, ' ', sizeof t->format_name);
  std::memcpy(t->format_name, info.format_name, static_cast<size_t>(n));
  t->format_name_length = static_cast<int16_t>(n);
}

}  // namespace

int zintsea(const interval_record* record, interval_record* cycle_out, int32_t* nseasons,
            double value) {
  if (!record || !cycle_out || !nseasons) return 2;
  if (record->kind == ZINT_NONE) {
    std::memset(cycle_out, 0, sizeof *cycle_out);
    *nseasons = 0;
    return 2;
  }
  return season_cycle(record, cycle_out, nseasons, value, 0, false);
}

int zintsea2(const interval_season_record* season, interval_record* cycle_out, int32_t* nseasons,
             double value) {
  if (!season || !cycle_out || !nseasons) return 2;
  const int32_t requested = *nseasons;
  if (season->interval.kind == ZINT_NONE) {
    std::memset(cycle_out, 0, sizeof *cycle_out);
    *nseasons = 0;
    return 2;
  }
  // The record itself may be where the cycle goes.
  const interval_record r = season->interval;
  return season_cycle(&r, cycle_out, nseasons, value, requested, true);
}

int zintsea_calc_nseasons(const interval_season_record* season, const interval_record* cycle,
                          int32_t* out, double value) {
  if (out) *out = 0;
  if (!season || !cycle || !out) return 1;
  const interval_record* r = &season->interval;
  if (cal_is_missing(value)) value = 0;

  // The season record with the cycle given, for the season-aware steps.
  interval_season_record cyc;
  std::memset(&cyc, 0, sizeof cyc);
  cyc.interval = *cycle;
  interval_season_record sea = *season;
  sea.cycle = &cyc;

  const bool week_year = r->kind == ZINT_WEEK && cycle->kind == ZINT_YEAR;
  const bool weekv_year = r->kind == ZINT_WEEKV && cycle->kind == ZINT_YEARV;
  double b0, b1;
  bool aligned;
  if (week_year || weekv_year) {
    b0 = zintnx_seas(&cyc, &sea, value, 0);
    b1 = zintnx_seas(&cyc, &sea, value, 1);
    aligned = !cal_is_missing(b0) && !cal_is_missing(b1) && zintnx_seas(&sea, nullptr, b0, 0) == b0 &&
              zintnx_seas(&sea, nullptr, b1, 0) == b1;
  } else {
    b0 = zintnx2(cycle, value, 0);
    if (cal_is_missing(b0)) b0 = 0;
    b1 = zintnx2(cycle, b0, 1);
    aligned = !cal_is_missing(b1) && zintnx2(r, b0, 0) == b0 && zintnx2(r, b1, 0) == b1;
  }
  if (!aligned) return 1;

  double count;
  if (week_year && season->nseasons != 53) {
    const double scale = r->unit == 's' ? 86400.0 : 1.0;
    double y0, w0, y1, w1, d;
    if (zidywdds(1, &y0, &w0, &d, std::floor(b0 / scale)) != 0 ||
        zidywdds(1, &y1, &w1, &d, std::floor(b1 / scale)) != 0)
      return 1;
    count = ((y1 - y0) * 52 + (w1 - w0)) / (r->multiplier > 1 ? r->multiplier : 1);
  } else {
    // Asked for 53, the weeks are counted as they fall: a long year holds 53.
    count = zintck2(r, b0, b1);
  }
  if (cal_is_missing(count) || count < 1 || count > kMaxSeasons) return 1;
  *out = static_cast<int32_t>(count);
  return 0;
}

int zintsea_set(interval_season_record* season, const interval_record* cycle_named,
                int32_t* nseasons, double value) {
  if (!season || season->interval.kind == ZINT_NONE) return 2;

  // The request: a count, a cycle name, or the record's own.
  int32_t count = nseasons && *nseasons > 0 ? *nseasons : 0;
  char name[kMaxName + 1];
  int name_len = 0;
  auto take_name = [&](const interval_record* c) {
    if (!c || c->name_length <= 0) return;
    name_len = c->name_length > kMaxName ? kMaxName : c->name_length;
    std::memcpy(name, c->name, static_cast<size_t>(name_len));
    name[name_len] = 0;
  };
  take_name(cycle_named);
  if (count == 0 && name_len == 0) {
    if (season->nseasons > 0) count = season->nseasons;
    take_name(season->cycle ? &season->cycle->interval : nullptr);
  }

  interval_season_record scratch;
  std::memset(&scratch, 0, sizeof scratch);
  interval_season_record* cyc = season->cycle ? season->cycle : &scratch;

  if (count == 0 && name_len == 0) {
    season->nseasons = 0;
    const int rc = zintsea2(season, &cyc->interval, &season->nseasons, value);
    if (nseasons && rc == 0) *nseasons = season->nseasons;
    return rc;
  }

  if (name_len > 0) {
    interval_season_record* keep = cyc->cycle;
    std::memset(cyc, 0, sizeof *cyc);
    cyc->cycle = keep;
    if (zintstr(name, name_len, &cyc->interval) != ZINT_OK) return 2;
    if (cyc->interval.kind == ZINT_OBS) {
      const int32_t m = cyc->interval.multiplier > 1 ? cyc->interval.multiplier : 1;
      if (count > 0 && count != m) return 2;
      count = m;
    } else {
      // The count asked for decides how weeks are counted (52 or 53).
      interval_season_record asked = *season;
      if (count > 0) asked.nseasons = count;
      int32_t computed = 0;
      const int rc = zintsea_calc_nseasons(&asked, &cyc->interval, &computed, value);
      if (rc != 0) return rc;
      if (count > 0 && count != computed) return 2;
      season->nseasons = computed;
      count = 0;
    }
  }

  if (count > 1) {
    if (zintmult(season, count, cyc, 1) != 0) return 2;
    season->nseasons = count;
  } else if (count == 1) {
    interval_season_record* keep = cyc->cycle;
    std::memset(cyc, 0, sizeof *cyc);
    cyc->interval = season->interval;
    cyc->cycle = keep;
    season->nseasons = 1;
  }
  upper_name(&cyc->interval);
  if (nseasons) *nseasons = season->nseasons;
  return 0;
}

int zinticms(int kind, int multiplier, int shift, interval_record* record) {
  if (!record) return ZINT_E_NULL;
  if (multiplier < 0) return 1;
  if (shift < 0) return 2;
  interval_record base;
  if (zintic(kind, &base) != 0) return ZINT_E_NAME;
  char text[64];
  int n = base.name_length;
  std::memcpy(text, base.name, static_cast<size_t>(n));
  if (multiplier != 0) n += wzcichr(multiplier, text + n);
  if (shift != 0) {
    text[n++] = '.';
    n += wzcichr(shift, text + n);
  }
  text[n] = 0;
  return zintstr(text, n, record);
}

int zintrsimp(interval_record* record) {
  if (!record) return 2;
  const int64_t m = record->multiplier > 1 ? record->multiplier : 1;
  int kind = record->kind;
  int64_t to_m = m;
  int32_t to_shift = record->shift_minus_one;
  switch (record->kind) {
    case ZINT_WEEKV:
      // A WEEKV shift counts days, a YEARV shift weeks: only a shift of whole
      // weeks has a YEARV form.
      if (record->shift_minus_one % 7 != 0) return 0;
      to_shift = record->shift_minus_one / 7;
      if (m % 52 == 0) {
        kind = ZINT_YEARV;
        to_m = m / 52;
      } else if (m % 53 == 0) {
        kind = ZINT_YEARV;
        to_m = m / 53;
      }
      break;
    case ZINT_R445MON: case ZINT_R454MON: case ZINT_R544MON: {
      const int step = record->kind - ZINT_R445MON;
      if (m % 12 == 0) {
        kind = ZINT_R445YR + step;
        to_m = m / 12;
      } else if (m % 3 == 0) {
        kind = ZINT_R445QTR + step;
        to_m = m / 3;
      }
      break;
    }
    case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR:
      if (m % 4 == 0) {
        kind = ZINT_R445YR + (record->kind - ZINT_R445QTR);
        to_m = m / 4;
      }
      break;
    case ZINT_R445YR: case ZINT_R454YR: case ZINT_R544YR: case ZINT_YEARV:
      return 0;
    default:
      return 1;
  }
  if (kind == record->kind) return 0;
  interval_record t = *record;
  t.kind = static_cast<uint8_t>(kind);
  t.multiplier = static_cast<int32_t>(to_m);
  t.shift_minus_one = to_shift;
  char text[kMaxName + 1];
  int size = sizeof text;
  if (zinti2s(text, &size, &t) != ZINT_OK) return 0;  // no name for it: left as it was
  std::memcpy(t.name, text, static_cast<size_t>(size) + 1);
  t.name_length = static_cast<int16_t>(size);
  *record = t;
  return 0;
}

int zintmult(const interval_season_record* source, int k, interval_season_record* target,
             int flags) {
  if (!source || !target || k < 1) return 2;
  // Source and target may be the same record.
  const interval_season_record src = *source;
  interval_season_record* own_cycle = target->cycle;
  const int64_t m = static_cast<int64_t>(src.interval.multiplier > 1 ? src.interval.multiplier : 1) * k;
  interval_record rebuilt;
  if (!rebuild(&src.interval, m, &rebuilt)) return 2;
  *target = src;
  target->cycle = own_cycle;
  target->interval = rebuilt;
  target->nseasons = 0;

  const int w = flags % 4;
  const int f = flags - w;
  interval_record* t = &target->interval;
  if (t->multiplier != 1 && f != 12) {
    // 52 or 53 weeks make a year; a shifted week has no year of its own.
    if (f % 8 != 4 && t->shift_minus_one == 0) {
      const int32_t tm = t->multiplier;
      int to = 0, div = 0;
      if (t->kind == ZINT_WEEK) {
        if (tm % 52 == 0) div = 52;
        else if (tm % 53 == 0) div = 53;
        to = ZINT_YEAR;
      } else if (t->kind == ZINT_WEEKV) {
        if (tm % 53 == 0) div = 53;
        else if (tm % 52 == 0) div = 52;
        to = ZINT_YEARV;
      }
      if (div != 0) {
        interval_record y;
        if (!cal_parse_name(to == ZINT_YEAR ? "YEAR" : "YEARV", t->unit == 's', &y)) return 2;
        if (!rebuild(&y, tm / div, t)) return 2;
      }
    }
    if (f < 8 && t->kind != ZINT_WEEKV && zintrsimp(t) == 1) {
      // The simplest name of the product: fitted to one period of it.
      const double b0 = zintnx_seas(target, &src, 0, 0);
      const double b1 = zintnx_seas(target, &src, b0, 1);
      interval_record fitted;
      interval_data_info info;
      if (!cal_is_missing(b0) && !cal_is_missing(b1) &&
          zintfit(t, &fitted, &info, b0, b1) == 0 && zintc(t, &fitted) == 0) {
        *t = fitted;
        copy_format(target, info);
      }
    }
  }

  if (target->cycle) {
    interval_season_record* cyc = target->cycle;
    if (w == 1) {
      return zintsea2(target, &cyc->interval, &target->nseasons, 0) == 2 ? 2 : 0;
    }
    interval_season_record* keep = cyc->cycle;
    int32_t n = src.nseasons;
    if (src.cycle) {
      *cyc = *src.cycle;
      cyc->cycle = keep;
    } else {
      // The source's default cycle and count stand for the ones it lacks.
      zintsea2(&src, &cyc->interval, &n, 0);
    }
    if (w == 2) {
      target->nseasons = n;
      interval_record multiplied;
      const int64_t cm = static_cast<int64_t>(cyc->interval.multiplier > 1 ? cyc->interval.multiplier : 1) * k;
      if (cyc->interval.kind != ZINT_NONE) {
        if (!rebuild(&cyc->interval, cm, &multiplied)) return 2;
        cyc->interval = multiplied;
      }
    } else {
      target->nseasons = n / k;
    }
  }
  return 0;
}
