// Informats and the host's numeric reader.
//
// Reading rules (the text is first cut to the informat's width and stripped
// of leading and trailing blanks):
//   blank text            the ordinary missing value
//   ".", "._", ".A".."Z"  that missing value (letters in either case)
//   BEST, F, w.d          [sign] digits [. digits] [E [sign] digits]; with d
//                         decimals, a number written without point or
//                         exponent has d implied decimals ("1234" at 2
//                         decimals is 12.34)
//   COMMA                 as F after dropping every comma and dollar sign
//   DATE                  [d]d MON yy[yy], month by its three-letter name in
//                         either case, one blank, "-", "/" or "." allowed
//                         between the parts: 01JAN1960, 1-jan-60
//   DDMMYY, MMDDYY,       six or eight digits (ddmmyy, ddmmyyyy; YYMMDD:
//   YYMMDD                yymmdd, yyyymmdd), or three groups of digits
//                         separated by one of blank - / . : each (1-2 digits
//                         for day and month, 2 or 4 for the year)
//   DATETIME              a DATE text, then ":", blank or "T" and a time of
//                         day hh:mm[:ss[.fff]] (or nothing: midnight)
//   TIME                  [sign] h[:mm[:ss[.fff]]], minutes and seconds below 60
// A two-digit year yy means 20yy when yy < 20 and 19yy otherwise.  Dates must
// name a real day from 1582 to 9999.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "data/format.h"
#include "zok/date.h"
#include "zok/format.h"
#include "zok/host.h"

namespace zok::fmt {

namespace {

enum : int { ALLOW_SIGN = 1, ALLOW_POINT = 2, ALLOW_EXP = 4, ALLOW_MISSING = 8 };

bool digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number of the kinds `allow` names.  *plain is set when it
// has neither point nor exponent.
bool parse_number(std::string_view s, int allow, bool* plain, double* out) {
  size_t i = 0;
  const size_t n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (!(allow & ALLOW_SIGN)) return false;
    neg = s[i] == '-';
    ++i;
  }
  const size_t body = i;
  size_t digits = 0;
  while (i < n && digit(s[i])) ++i, ++digits;
  bool point = false, exp = false;
  if (i < n && s[i] == '.') {
    if (!(allow & ALLOW_POINT)) return false;
    point = true;
    ++i;
    while (i < n && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (!(allow & ALLOW_EXP)) return false;
    exp = true;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    while (i < n && digit(s[i])) ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != n) return false;
  // from_chars takes no '+' anywhere but in the exponent, and no sign before
  // the number at all when given a '-' it handles itself.
  double v = 0;
  auto r = std::from_chars(s.data() + body, s.data() + n, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + n || !std::isfinite(v)) return false;
  *out = neg ? -v : v;
  if (plain) *plain = !point && !exp;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// ".", "._", ".A".."Z" (either case).
bool missing_notation(std::string_view s, double* out) {
  if (s == ".") {
    *out = missing_value('.');
    return true;
  }
  if (s.size() == 2 && s[0] == '.') {
    char c = s[1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == '_' || (c >= 'A' && c <= 'Z')) {
      *out = missing_value(c);
      return true;
    }
  }
  return false;
}

// Cursor over a date or time text.
struct cursor {
  std::string_view s;
  size_t i = 0;
  bool end() const { return i >= s.size(); }
  char peek() const { return end() ? '\0' : s[i]; }
  // Up to max digits; the count read (0 when none).
  int digits(int max, long long* v) {
    int k = 0;
    *v = 0;
    while (k < max && !end() && digit(s[i])) *v = *v * 10 + (s[i++] - '0'), ++k;
    return k;
  }
  bool skip_one_of(const char* set) {
    if (!end() && std::strchr(set, s[i]) && s[i] != '\0') {
      ++i;
      return true;
    }
    return false;
  }
};

int full_year(long long y, int ndigits) {
  if (ndigits == 2) return static_cast<int>(y < 20 ? 2000 + y : 1900 + y);
  return static_cast<int>(y);
}

bool make_date(int m, int d, int y, double* out) {
  const double v = ziddmdy(m, d, y);
  if (host_is_missing(v)) return false;
  *out = v;
  return true;
}

// [d]d MON yy[yy] from the cursor's place; leaves the cursor after the year.
bool date_part(cursor& c, double* out) {
  long long day, year;
  if (c.digits(2, &day) == 0) return false;
  c.skip_one_of(" -/.");
  if (c.s.size() - c.i < 3) return false;
  static constexpr const char* kMon[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char mon[3];
  for (int k = 0; k < 3; ++k) {
    char ch = c.s[c.i + static_cast<size_t>(k)];
    mon[k] = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  int month = 0;
  for (int k = 0; k < 12; ++k)
    if (std::memcmp(mon, kMon[k], 3) == 0) month = k + 1;
  if (month == 0) return false;
  c.i += 3;
  c.skip_one_of(" -/.");
  const int yd = c.digits(4, &year);
  if (yd != 2 && yd != 4) return false;
  return make_date(month, static_cast<int>(day), full_year(year, yd), out);
}

// h:mm[:ss[.fff]] (hours of any length when `any_hours`), into seconds.
bool time_part(cursor& c, bool any_hours, double* out) {
  long long h, m = 0, s = 0;
  const int hd = c.digits(any_hours ? 12 : 2, &h);
  if (hd == 0) return false;
  double frac = 0;
  if (c.peek() == ':') {
    ++c.i;
    if (c.digits(2, &m) == 0 || m >= 60) return false;
    if (c.peek() == ':') {
      ++c.i;
      if (c.digits(2, &s) == 0 || s >= 60) return false;
      if (c.peek() == '.') {
        const size_t from = c.i;
        ++c.i;
        while (!c.end() && digit(c.peek())) ++c.i;
        double f = 0;
        std::string t = "0" + std::string(c.s.substr(from, c.i - from));
        auto r = std::from_chars(t.data(), t.data() + t.size(), f);
        if (r.ec != std::errc()) return false;
        frac = f;
      }
    }
  }
  if (!any_hours && h >= 24) return false;
  *out = static_cast<double>(h) * 3600 + static_cast<double>(m) * 60 + static_cast<double>(s) + frac;
  return true;
}

}  // namespace

int read_plain(const informat_def&, std::string_view text, int d, double* value) {
  bool plain = false;
  double v;
  if (!parse_number(text, ALLOW_SIGN | ALLOW_POINT | ALLOW_EXP, &plain, &v)) return 1;
  if (plain && d > 0) {
    // Implied decimals: read the digits again with an exponent, so that the
    // result is the correctly rounded decimal, not a division's.
    std::string t(text);
    t += "e-" + std::to_string(d);
    if (!parse_number(t, ALLOW_SIGN | ALLOW_POINT | ALLOW_EXP, nullptr, &v)) return 1;
  }
  *value = v;
  return 0;
}

int read_comma(const informat_def& f, std::string_view text, int d, double* value) {
  std::string t;
  for (char c : text)
    if (c != ',' && c != '$') t += c;
  return read_plain(f, t, d, value);
}

int read_date(const informat_def& f, std::string_view text, int, double* value) {
  cursor c{text};
  if (f.variant == V_DATE) return date_part(c, value) && c.end() ? 0 : 1;
  long long a, b, y;
  int yd;
  bool all_digits = true;
  for (char ch : text) all_digits = all_digits && digit(ch);
  int day, month;
  if (all_digits) {
    if (text.size() != 6 && text.size() != 8) return 1;
    yd = text.size() == 6 ? 2 : 4;
    if (f.variant == V_YMD) {
      c.digits(yd, &y), c.digits(2, &a), c.digits(2, &b);
      month = static_cast<int>(a), day = static_cast<int>(b);
    } else {
      c.digits(2, &a), c.digits(2, &b), c.digits(yd, &y);
      day = static_cast<int>(f.variant == V_DMY ? a : b);
      month = static_cast<int>(f.variant == V_DMY ? b : a);
    }
  } else {
    const char* seps = " -/.:";
    if (f.variant == V_YMD) {
      yd = c.digits(4, &y);
      if ((yd != 2 && yd != 4) || !c.skip_one_of(seps) || c.digits(2, &a) == 0 ||
          !c.skip_one_of(seps) || c.digits(2, &b) == 0)
        return 1;
      month = static_cast<int>(a), day = static_cast<int>(b);
    } else {
      if (c.digits(2, &a) == 0 || !c.skip_one_of(seps) || c.digits(2, &b) == 0 ||
          !c.skip_one_of(seps))
        return 1;
      yd = c.digits(4, &y);
      if (yd != 2 && yd != 4) return 1;
      day = static_cast<int>(f.variant == V_DMY ? a : b);
      month = static_cast<int>(f.variant == V_DMY ? b : a);
    }
    if (!c.end()) return 1;
  }
  return make_date(month, day, full_year(y, yd), value) ? 0 : 1;
}

int read_time(const informat_def&, std::string_view text, int, double* value) {
  cursor c{text};
  bool neg = false;
  if (c.peek() == '-' || c.peek() == '+') neg = c.s[c.i++] == '-';
  double t;
  if (!time_part(c, true, &t) || !c.end()) return 1;
  *value = neg ? -t : t;
  return 0;
}

int read_datetime(const informat_def&, std::string_view text, int, double* value) {
  cursor c{text};
  double day, t = 0;
  if (!date_part(c, &day)) return 1;
  if (!c.end()) {
    if (!c.skip_one_of(": T")) return 1;
    if (!time_part(c, false, &t) || !c.end()) return 1;
  }
  *value = day * 86400 + t;
  return 0;
}

int read_number(const informat_def& f, std::string_view text, int d, double* value) {
  const std::string_view t = trim(text);
  if (t.empty()) {
    *value = missing_value('.');
    return 0;
  }
  if (missing_notation(t, value)) return 0;
  if (!f.read || f.read(f, t, d, value) != 0) {
    *value = missing_value('.');
    return 1;
  }
  return 0;
}

}  // namespace zok::fmt

int wzifmn(const char* text, int length, int code, double* value) {
  using namespace zok::fmt;
  if (!text || !value || length < 0 || code < 1 || code > 15) return 1;
  const std::string_view t = trim(std::string_view(text, static_cast<size_t>(length)));
  if ((code & ALLOW_MISSING) && missing_notation(t, value)) return 0;
  if (!parse_number(t, code, nullptr, value)) {
    *value = missing_value('.');
    return 2;
  }
  return 0;
}
