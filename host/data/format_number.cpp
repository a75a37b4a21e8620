// Numeric formats.
//
// Every numeric format works on the decimal digits of the value rather than on
// its binary form: the digits are the shortest ones that read back as the
// same double (so 2.675 is "2.675", not 2.67499999...), and rounding to a
// number of decimals or significant digits is half away from zero on those
// digits.  That way 2.675 at two decimals shows 2.68 and 0.125 shows 0.13,
// as a person rounding the printed number would get.
//
// Rendering rules (w = width, d = decimals):
//   BESTw.       the most significant digits (at most 15) that fit: plain
//                decimal when it shows as many digits as E notation, else
//                E notation "1.5E-10", "-2.25E12"; a leading "0" before the
//                point may be dropped to fit (".05"); a value below 1 that
//                shows no digit becomes "0"; otherwise stars
//   w.d, Fw.d    d decimals; when that does not fit, fewer decimals, then BEST
//   COMMAw.d     F with thousands separated by commas "1,234,567.89"; when no
//                number of decimals fits with commas, as F
//   Ew.d         "1.23450E+04": one digit, d decimals (default w - 7), E, the
//                exponent's sign and at least two digits; fewer decimals when
//                a long exponent needs the room
//   Zw.d         F padded with zeros on the left "-0003.14"
//   PERCENTw.d   the value times 100 with d decimals and "%": "12.5%",
//                "-3%"; fewer decimals, then stars
//   PVALUEw.d    d decimals (default min(4, w - 2)); a value from 0 up to
//                below 10^-d shows "<.0001" (for d = 4); otherwise as F
//   Dw.d         decimals aligned: k = d decimals (default (w - 2) / 2), so
//                values in a column line up on the point; a value that shows
//                fewer than two significant digits at k decimals (0 < |x| <
//                10^(1-k)), or does not fit at k decimals, is shown by BEST
// A value whose digits all round away shows no minus sign ("0.00", not
// "-0.00").
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "data/format.h"

namespace zok::fmt {

namespace {

// A finite double as decimal digits: (neg ? -1 : 1) x 0.d1 d2 ... dn x 10^p
// with d1 != 0 and no trailing zeros; zero has no digits.
struct decimal {
  bool neg = false;
  std::string dig;
  int p = 0;
  bool zero() const { return dig.empty(); }
  int n() const { return static_cast<int>(dig.size()); }
};

void strip_zeros(decimal& v) {
  while (!v.dig.empty() && v.dig.back() == '0') v.dig.pop_back();
}

decimal to_decimal(double x) {
  decimal r;
  r.neg = std::signbit(x);
  if (x == 0 || !std::isfinite(x)) return r;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const char* e = buf;
  while (e < res.ptr && *e != 'e') ++e;
  for (const char* q = buf; q < e; ++q)
    if (*q >= '0' && *q <= '9') r.dig += *q;
  int ex = 0;
  if (e < res.ptr) {
    const char* q = e + 1;
    if (q < res.ptr && *q == '+') ++q;
    std::from_chars(q, res.ptr, ex);
  }
  r.p = ex + 1;
  strip_zeros(r);
  return r;
}

// Keeps the first `keep` digits, rounding half away from zero.
void round_keep(decimal& v, int keep) {
  if (v.zero() || keep >= v.n()) return;
  if (keep < 0) {
    v.dig.clear();
    return;
  }
  const bool up = v.dig[static_cast<size_t>(keep)] >= '5';
  v.dig.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && v.dig[static_cast<size_t>(i)] == '9') v.dig[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      v.dig.insert(v.dig.begin(), '1');
      v.p += 1;
    } else {
      ++v.dig[static_cast<size_t>(i)];
    }
  }
  strip_zeros(v);
}

void round_decimals(decimal& v, int k) {
  if (!v.zero()) round_keep(v, v.p + k);
}

// Digits with k decimals; commas between groups of three when asked.
std::string fixed_text(const decimal& v, int k, bool group = false) {
  std::string ip;
  if (v.p <= 0) {
    ip = "0";
  } else {
    for (int i = 0; i < v.p; ++i) ip += i < v.n() ? v.dig[static_cast<size_t>(i)] : '0';
  }
  if (group) {
    std::string g;
    const int len = static_cast<int>(ip.size());
    for (int i = 0; i < len; ++i) {
      if (i > 0 && (len - i) % 3 == 0) g += ',';
      g += ip[static_cast<size_t>(i)];
    }
    ip = g;
  }
  std::string s = v.neg && !v.zero() ? "-" : "";
  s += ip;
  if (k > 0) {
    s += '.';
    for (int j = 0; j < k; ++j) {
      const int idx = v.p + j;
      s += idx >= 0 && idx < v.n() ? v.dig[static_cast<size_t>(idx)] : '0';
    }
  }
  return s;
}

// "d.dddE<exponent>" without a plus sign, as BEST writes it.
std::string sci_text(const decimal& v) {
  std::string s = v.neg ? "-" : "";
  s += v.dig[0];
  if (v.n() > 1) {
    s += '.';
    s += v.dig.substr(1);
  }
  s += 'E';
  s += std::to_string(v.p - 1);
  return s;
}

// The text when it fits in w, else the text without the "0" before the
// point when that fits, else "".
std::string fit(const std::string& s, int w) {
  if (static_cast<int>(s.size()) <= w) return s;
  std::string t = s;
  const size_t z = t[0] == '-' ? 1 : 0;
  if (t.size() > z + 1 && t[z] == '0' && t[z + 1] == '.') {
    t.erase(z, 1);
    if (static_cast<int>(t.size()) <= w) return t;
  }
  return {};
}

// d decimals, then fewer; commas when asked.
std::string fixed_fit(double x, int w, int d, bool group) {
  const decimal v0 = to_decimal(x);
  for (int k = d; k >= 0; --k) {
    decimal v = v0;
    round_decimals(v, k);
    std::string s = fit(fixed_text(v, k, group), w);
    if (!s.empty()) return s;
  }
  return {};
}

std::string f_or_best(double x, int w, int d) {
  std::string s = fixed_fit(x, w, std::max(d, 0), false);
  return s.empty() ? best_text(x, w) : s;
}

}  // namespace

std::string best_text(double x, int w) {
  if (x == 0) return "0";
  decimal v0 = to_decimal(x);
  round_keep(v0, 15);
  for (int s = v0.n(); s >= 1; --s) {
    decimal v = v0;
    round_keep(v, s);
    std::string plain = fit(fixed_text(v, std::max(0, v.n() - v.p)), w);
    if (!plain.empty()) return plain;
    std::string sci = sci_text(v);
    if (static_cast<int>(sci.size()) <= w) return sci;
  }
  // Not one significant digit fits: the value rounded to an integer, which
  // for a small value is 0.
  decimal v = v0;
  round_decimals(v, 0);
  std::string s = fixed_text(v, 0);
  return static_cast<int>(s.size()) <= w ? s : std::string();
}

bool rounded_parts(double x, int d, int64_t* whole, int64_t* frac) {
  if (!std::isfinite(x) || d < 0 || d > 18) return false;
  decimal v = to_decimal(x);
  round_decimals(v, d);
  if (v.p > 16) return false;
  int64_t w = 0, f = 0;
  for (int i = 0; i < v.p; ++i) w = w * 10 + (i < v.n() ? v.dig[static_cast<size_t>(i)] - '0' : 0);
  if (w >= 9000000000000000LL) return false;
  for (int j = 0; j < d; ++j) {
    const int idx = v.p + j;
    f = f * 10 + (idx >= 0 && idx < v.n() ? v.dig[static_cast<size_t>(idx)] - '0' : 0);
  }
  *whole = w;
  *frac = f;
  return true;
}

std::string render_best(const format_def&, double x, int w, int) { return best_text(x, w); }

std::string render_fixed(const format_def&, double x, int w, int d) { return f_or_best(x, w, d); }

std::string render_comma(const format_def&, double x, int w, int d) {
  std::string s = fixed_fit(x, w, std::max(d, 0), true);
  return s.empty() ? f_or_best(x, w, d) : s;
}

std::string render_e(const format_def&, double x, int w, int d) {
  int m = d >= 0 ? d : w - 7;
  for (int k = std::max(m, 0); k >= 0; --k) {
    decimal v = to_decimal(x);
    std::string mant;
    int ex = 0;
    if (v.zero()) {
      mant = "0";
    } else {
      round_keep(v, k + 1);
      mant = v.dig.substr(0, 1);
      ex = v.p - 1;
    }
    if (k > 0) {
      mant += '.';
      for (int j = 1; j <= k; ++j) mant += j < v.n() ? v.dig[static_cast<size_t>(j)] : '0';
    }
    std::string e = std::to_string(ex < 0 ? -ex : ex);
    if (e.size() < 2) e.insert(0, "0");
    std::string s = (v.neg && !v.zero() ? "-" : "") + mant + 'E' + (ex < 0 ? '-' : '+') + e;
    if (static_cast<int>(s.size()) <= w) return s;
  }
  return {};
}

std::string render_z(const format_def&, double x, int w, int d) {
  std::string s = fixed_fit(x, w, std::max(d, 0), false);
  if (s.empty()) return best_text(x, w);
  if (s[0] == '.' || (s.size() > 1 && s[0] == '-' && s[1] == '.'))  // dropped "0" comes back
    s.insert(s[0] == '-' ? 1 : 0, "0");
  const size_t at = s[0] == '-' ? 1 : 0;
  if (static_cast<int>(s.size()) < w) s.insert(at, static_cast<size_t>(w) - s.size(), '0');
  return static_cast<int>(s.size()) <= w ? s : fixed_fit(x, w, std::max(d, 0), false);
}

std::string render_percent(const format_def&, double x, int w, int d) {
  const decimal v0 = [&] {
    decimal v = to_decimal(x);
    if (!v.zero()) v.p += 2;  // times 100, exactly, on the digits
    return v;
  }();
  for (int k = std::max(d, 0); k >= 0; --k) {
    decimal v = v0;
    round_decimals(v, k);
    std::string s = fixed_text(v, k) + '%';
    if (static_cast<int>(s.size()) <= w) return s;
  }
  return {};
}

std::string render_pvalue(const format_def&, double x, int w, int d) {
  if (d < 0) d = std::clamp(w - 2, 0, 4);
  const decimal v = to_decimal(x);
  if (v.zero() || (!v.neg && v.p <= -d)) {  // 0 <= x < 10^-d
    std::string s = d > 0 ? "<." + std::string(static_cast<size_t>(d - 1), '0') + "1" : "<1";
    return static_cast<int>(s.size()) <= w ? s : std::string();
  }
  return f_or_best(x, w, d);
}

std::string render_d(const format_def&, double x, int w, int d) {
  const int k = d >= 0 ? d : std::max(0, (w - 2) / 2);
  decimal v = to_decimal(x);
  if (!v.zero() && v.p <= 1 - k) return best_text(x, w);
  round_decimals(v, k);
  std::string s = fixed_text(v, k);
  return static_cast<int>(s.size()) <= w ? s : best_text(x, w);
}

}  // namespace zok::fmt
