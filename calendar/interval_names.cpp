// Interval names and interval records: zintstr (name to record), zintic
// (kind to record), zinti2s (record to name) and zintbase (base name).
//
// Name grammar, after upper-casing: an optional datetime prefix "DT" or "T", a
// base name, for WEEKDAY weekend digits followed by "W", an optional
// multiplier and an optional "." with an optional shift.  A text that begins
// with a digit or a point is an observation interval.
#include <cstring>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"

namespace {

constexpr int kMaxName = 21;
constexpr int kMaxNumber = 32767;

struct alias {
  const char* name;
  uint8_t kind;
};

constexpr alias aliases[] = {
    {"NONE", ZINT_NONE},
    {"OBS", ZINT_OBS},
    {"SECOND", ZINT_SECOND}, {"SECONDS", ZINT_SECOND}, {"SEC", ZINT_SECOND},
    {"MINUTE", ZINT_MINUTE}, {"MINUTES", ZINT_MINUTE}, {"MIN", ZINT_MINUTE},
    {"HOUR", ZINT_HOUR}, {"HOURLY", ZINT_HOUR}, {"HOURS", ZINT_HOUR}, {"HR", ZINT_HOUR},
    {"DAY", ZINT_DAY}, {"DAILY", ZINT_DAY}, {"DAYS", ZINT_DAY},
    {"WEEKDAY", ZINT_WEEKDAY}, {"WEEKDAYS", ZINT_WEEKDAY},
    {"WEEK", ZINT_WEEK}, {"WEEKLY", ZINT_WEEK}, {"WEEKS", ZINT_WEEK},
    {"WEEKV", ZINT_WEEKV},
    {"TENDAY", ZINT_TENDAY},
    {"SEMIMONTH", ZINT_SEMIMONTH}, {"SEMIMONTHLY", ZINT_SEMIMONTH},
    {"SEMIMONTHS", ZINT_SEMIMONTH}, {"SEMIMON", ZINT_SEMIMONTH},
    {"MONTH", ZINT_MONTH}, {"MONTHLY", ZINT_MONTH}, {"MONTHS", ZINT_MONTH}, {"MON", ZINT_MONTH},
    {"R445MON", ZINT_R445MON}, {"R454MON", ZINT_R454MON}, {"R544MON", ZINT_R544MON},
    {"QTR", ZINT_QTR}, {"QUARTER", ZINT_QTR}, {"QUARTERLY", ZINT_QTR}, {"QUARTERS", ZINT_QTR},
    {"QTRLY", ZINT_QTR}, {"QTRS", ZINT_QTR},
    {"R445QTR", ZINT_R445QTR}, {"R454QTR", ZINT_R454QTR}, {"R544QTR", ZINT_R544QTR},
    {"SEMIYEAR", ZINT_SEMIYEAR}, {"SEMIYEARLY", ZINT_SEMIYEAR}, {"SEMIYEARS", ZINT_SEMIYEAR},
    {"SEMIYR", ZINT_SEMIYEAR}, {"SEMIANNUAL", ZINT_SEMIYEAR}, {"SEMIANN", ZINT_SEMIYEAR},
    {"YEAR", ZINT_YEAR}, {"YEARS", ZINT_YEAR}, {"YEARLY", ZINT_YEAR}, {"YR", ZINT_YEAR},
    {"ANNUAL", ZINT_YEAR}, {"ANNUALLY", ZINT_YEAR}, {"ANNUALS", ZINT_YEAR},
    {"R445YR", ZINT_R445YR}, {"R454YR", ZINT_R454YR}, {"R544YR", ZINT_R544YR},
    {"YEARV", ZINT_YEARV},
};

// Base names by kind; zintic builds from the same names except where noted.
struct base_name {
  uint8_t kind;
  const char* name;
  bool canonical;  // zintic builds a record from it
};

constexpr base_name base_names[] = {
    {ZINT_NONE, "NONE", true},       {ZINT_OBS, "OBS", true},
    {ZINT_SECOND, "SECOND", true},   {ZINT_MINUTE, "MINUTE", true},
    {ZINT_HOUR, "HOUR", true},       {ZINT_DAY, "DAY", true},
    {ZINT_WEEKDAY, "WEEKDAY", true}, {ZINT_WEEK, "WEEK", true},
    {ZINT_WEEKV, "WEEKV", true},     {ZINT_TENDAY, "TENDAY", true},
    {ZINT_SEMIMONTH, "SEMIMONTH", true},
    {ZINT_MONTH, "MONTH", true},     {ZINT_R445MON, "R445MON", true},
    {ZINT_R454MON, "R454MON", true}, {ZINT_R544MON, "R544MON", true},
    {ZINT_QTR, "QTR", true},         {ZINT_R445QTR, "R445QTR", true},
    {ZINT_R454QTR, "R454QTR", true}, {ZINT_R544QTR, "R544QTR", true},
    {ZINT_SEMIYEAR, "SEMIYEAR", true},
    {ZINT_YEAR, "YEAR", true},       {ZINT_R445YR, "R445YR", false},
    {ZINT_R454YR, "R454YR", false},  {ZINT_R544YR, "R544YR", false},
    {ZINT_YEARV, "YEARV", true},
};

const base_name* find_base(int kind) {
  for (const base_name& b : base_names)
    if (b.kind == kind) return &b;
  return nullptr;
}

// Kind of an upper-case name, or -1 when it is no interval name.
int lookup_alias(const char* s, int n) {
  for (const alias& a : aliases)
    if (static_cast<int>(std::strlen(a.name)) == n && std::memcmp(a.name, s, n) == 0) return a.kind;
  return -1;
}

// Shift positions per base interval.
int64_t shift_unit(int kind) {
  switch (kind) {
    case ZINT_WEEK: case ZINT_WEEKV: return 7;
    case ZINT_QTR: case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR: return 3;
    case ZINT_SEMIYEAR: return 6;
    case ZINT_YEAR: case ZINT_R445YR: case ZINT_R454YR: case ZINT_R544YR: return 12;
    case ZINT_YEARV: return 52;
    default: return 1;
  }
}

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Position of a retail digit group ("445", "454" or "544" after an "R" and
// before "YR", "QTR" or "MON"), or -1.  Only the first occurrence of the first
// of the three that occurs at all is considered.
int retail_group(const char* s, int n) {
  static const char* const groups[3] = {"445", "454", "544"};
  int pos = -1;
  for (const char* g : groups) {
    pos = wzstndx(s, n, g, 3);
    if (pos >= 0) break;
  }
  if (pos <= 0 || s[pos - 1] != 'R') return -1;
  if (n >= pos + 5 && std::memcmp(s + pos + 3, "YR", 2) == 0) return pos;
  if (n >= pos + 6 && (std::memcmp(s + pos + 3, "QTR", 3) == 0 ||
                       std::memcmp(s + pos + 3, "MON", 3) == 0))
    return pos;
  return -1;
}

// Reads "[digits][.[digits]]": the multiplier (0 or none leaves 1) and the
// shift (0 when none).
int read_numbers(const char* s, int n, int32_t* multiplier, int32_t* shift) {
  *shift = 0;
  if (n == 0) return ZINT_OK;
  int i = 0;
  int32_t m = 0;
  for (; i < n && s[i] != '.'; ++i) {
    if (!is_digit(s[i])) return ZINT_E_SYNTAX;
    m = m * 10 + (s[i] - '0');
    if (m > kMaxNumber) return ZINT_E_MULTIPLIER;
  }
  if (m > 0) *multiplier = m;
  if (i == n) return ZINT_OK;
  ++i;  // the point
  if (i == n) return ZINT_OK;
  int32_t sh = 0;
  for (; i < n; ++i) {
    if (!is_digit(s[i])) return ZINT_E_SYNTAX;
    sh = sh * 10 + (s[i] - '0');
    if (sh > kMaxNumber) return ZINT_E_SHIFT;
  }
  if (sh == 0) return ZINT_E_SHIFT;
  *shift = sh;
  return ZINT_OK;
}

// Asks the custom-interval lookup about a copy of the caller's text: the
// lookup may upper-case what it is given, and the caller's text is not ours.
bool is_custom_name(const char* text, int n) {
  char scratch[kMaxName + 1];
  std::memcpy(scratch, text, static_cast<size_t>(n));
  scratch[n] = 0;
  return getcustomname(scratch, n) == ZINT_CUSTOM;
}

// Unit of a custom interval from the category of its default display format.
void set_custom_unit(interval_record* r) {
  char fmt[32];
  std::memset(fmt, ' ', sizeof fmt);
  int16_t len = 0, width = 0, min_width = 0;
  zintfmt(r, fmt, &len, &width, &min_width);
  const int u = zfmtunits(fmt, len);
  if (u != 0) r->unit = static_cast<char>(u);
}

void set_default_unit(interval_record* r) {
  if (r->unit != 0) return;
  if (r->kind == ZINT_NONE || r->kind == ZINT_OBS)
    r->unit = 'o';
  else
    r->unit = r->kind < ZINT_DAY ? 's' : 'd';
}

}  // namespace

int zintstr(const char* text, int length, interval_record* record) {
  if (!text || !record) return ZINT_E_NULL;
  const int len = length >= 0 ? length : static_cast<int>(strnlen(text, kMaxName + 1));
  if (len < 1 || len > kMaxName) return ZINT_E_LENGTH;

  std::memset(record, 0, sizeof *record);
  std::memcpy(record->name, text, static_cast<size_t>(len));
  record->name[len] = 0;
  record->name_length = static_cast<int16_t>(len);
  record->multiplier = 1;

  char up[kMaxName + 1];
  wztxxlt(2, text, up, len);
  up[len] = 0;

  // The name part: letters, with the digits of a retail group counted as
  // letters.
  const int retail = retail_group(up, len);
  int v = 0;
  while (v < len && (is_letter(up[v]) || (retail >= 0 && v >= retail && v < retail + 3))) ++v;

  // The rest: digits, at most one point and at most one W before it.
  const char* rest = up + v;
  int rest_len = len - v;
  int point = -1, w = -1;
  for (int i = 0; i < rest_len; ++i) {
    const char c = rest[i];
    if (is_digit(c)) continue;
    if (c == '.' && point < 0) {
      point = i;
    } else if (c == 'W' && w < 0 && point < 0) {
      w = i;
    } else {
      return ZINT_E_SYNTAX;
    }
  }

  if (v == 0) {
    if (w >= 0) return ZINT_E_SYNTAX;
    int32_t shift = 0;
    const int rc = read_numbers(rest, rest_len, &record->multiplier, &shift);
    if (rc != ZINT_OK) return rc;
    if (shift != 0) return ZINT_E_SHIFT;
    record->unit = 'o';
    record->kind = ZINT_OBS;
    return ZINT_OK;
  }

  // Datetime prefix.
  const char* base = up;
  int base_len = v;
  if (v > 1 && up[0] == 'D' && up[1] == 'T') {
    record->unit = 's';
    base += 2;
    base_len -= 2;
  } else if (v > 1 && up[0] == 'T' && up[1] != 'E') {
    record->unit = 's';
    base += 1;
    base_len -= 1;
  }

  int kind = base_len >= 2 ? lookup_alias(base, base_len) : -1;
  if (kind < 0) {
    if (is_custom_name(text, v)) {
      kind = ZINT_CUSTOM;
    } else if (is_custom_name(text, len)) {
      // The whole text names the interval; nothing after it is read.
      record->kind = ZINT_CUSTOM;
      set_custom_unit(record);
      set_default_unit(record);
      return ZINT_OK;
    } else {
      return ZINT_E_NAME;
    }
  }

  record->kind = static_cast<uint8_t>(kind);
  if (kind == ZINT_CUSTOM) set_custom_unit(record);
  set_default_unit(record);

  if (kind == ZINT_WEEKDAY) {
    if (w >= 0) {
      if (w == 0 || w > 6) return ZINT_E_SYNTAX;
      for (int i = 0; i < w; ++i) {
        if (rest[i] < '1' || rest[i] > '7') return ZINT_E_SYNTAX;
        record->weekend[rest[i] - '1'] = 1;
      }
      rest += w + 1;
      rest_len -= w + 1;
    } else {
      record->weekend[0] = 1;
      record->weekend[6] = 1;
    }
    int work = 0;
    for (uint8_t f : record->weekend) work += f ? 0 : 1;
    record->workdays = static_cast<uint8_t>(work);
  } else if (w >= 0) {
    return ZINT_E_SYNTAX;
  }

  int32_t shift = 0;
  const int rc = read_numbers(rest, rest_len, &record->multiplier, &shift);
  if (rc != ZINT_OK) return rc;
  if (shift > 0) {
    if (static_cast<int64_t>(shift) > shift_unit(kind) * static_cast<int64_t>(record->multiplier))
      return ZINT_E_SHIFT;
    record->shift_minus_one = shift - 1;
  }
  return ZINT_OK;
}

int zintic(int kind, interval_record* record) {
  if (!record) return 1;
  const base_name* b = find_base(kind);
  if (!b || !b->canonical) return 1;
  // SEMIMON is the canonical spelling of SEMIMONTH.
  zintstr(kind == ZINT_SEMIMONTH ? "SEMIMON" : b->name, -1, record);
  return 0;
}

int zintbase(char* out, int* length, const interval_record* record) {
  if (!out || !length || !record) return ZINT_E_NULL;
  const base_name* b = cal_is_custom(record->kind) ? nullptr : find_base(record->kind);
  const char* name = b ? b->name : "NONE";
  int n = 0;
  if (record->kind > ZINT_HOUR && record->unit == 's') {
    out[n++] = 'D';
    out[n++] = 'T';
  }
  const int k = static_cast<int>(std::strlen(name));
  std::memcpy(out + n, name, static_cast<size_t>(k));
  *length = n + k;
  return ZINT_OK;
}

namespace {

// A name longer than the reader takes, written in a shorter form that means
// the same where one fits: without a point that no shift follows, without
// the usual weekend "17W" of WEEKDAY, then with "T" for "DT", each only while
// the name is still too long.  (A name that was read is never longer than
// that form.)  Otherwise the name stays as it is.
void shorten(char* text, int* length, const interval_record* record) {
  int n = *length;
  const int point = text[n - 1] == '.' ? 1 : 0;
  const int dt = record->kind > ZINT_HOUR && record->unit == 's' ? 2 : 0;
  static constexpr uint8_t kUsual[7] = {1, 0, 0, 0, 0, 0, 1};
  const int weekend = record->kind == ZINT_WEEKDAY &&
                              std::memcmp(record->weekend, kUsual, sizeof kUsual) == 0
                          ? 3
                          : 0;
  if (n - point - weekend - (dt ? 1 : 0) > kMaxName) return;
  n -= point;
  if (n > kMaxName && weekend) {
    // "17W" follows "WEEKDAY" and the prefix.
    char* at = text + dt + 7;
    std::memmove(at, at + 3, static_cast<size_t>(text + n - (at + 3)));
    n -= 3;
  }
  if (n > kMaxName && dt) {
    std::memmove(text, text + 1, static_cast<size_t>(n - 1));
    --n;
  }
  *length = n;
}

}  // namespace

int zinti2s(char* out, int* size, const interval_record* record) {
  if (!out || !size || !record) return ZINT_E_NULL;
  const int capacity = *size;

  if (cal_is_custom(record->kind)) {
    int n = record->name_length;
    if (n < 0) n = 0;
    if (n > kMaxName) n = kMaxName;
    if (capacity < n + 1) return ZINT_E_LENGTH;
    vzmp(record->name, n, out, capacity);
    out[n] = 0;
    *size = n;
    return ZINT_OK;
  }

  // Room for "DTWEEKDAY", seven weekend digits, "W", two signed 32-bit
  // numbers and the point.
  char text[64];
  int n = 0;
  zintbase(text, &n, record);
  if (record->kind == ZINT_WEEKDAY) {
    for (int d = 0; d < 7; ++d)
      if (record->weekend[d]) text[n++] = static_cast<char>('1' + d);
    text[n++] = 'W';
  }
  const bool plain_week = n == 4 && std::memcmp(text, "WEEK", 4) == 0;
  if (record->multiplier != 1 || plain_week) {
    n += wzcichr(record->multiplier, text + n);
    text[n++] = '.';
    if (record->shift_minus_one != 0)
      n += wzcichr(static_cast<int>(static_cast<int64_t>(record->shift_minus_one) + 1), text + n);
  } else if (record->shift_minus_one != 0) {
    text[n++] = '.';
    n += wzcichr(static_cast<int>(static_cast<int64_t>(record->shift_minus_one) + 1), text + n);
  }
  if (n > kMaxName) shorten(text, &n, record);
  if (capacity < n + 1) return ZINT_E_LENGTH;
  std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  *size = n;
  return ZINT_OK;
}
