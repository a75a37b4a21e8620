// Numbers in the host formatter: missing values, best fit and host formats.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/format.h"
#include "zok/host.h"
#include "text.h"

namespace zok::log {

namespace {

constexpr int kMaxWidth = 4096;

std::string printf_double(const char* spec, int prec, double x) {
  char small[64];
  int n = std::snprintf(small, sizeof small, spec, prec, x);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, prec, x);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Drops trailing zeros of a fraction, then a bare point.
void strip_fraction(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

std::string non_finite(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

}  // namespace

bool missing_letter(double x, char* letter) {
  if (!host_is_missing(x)) return false;
  uint64_t bits = std::bit_cast<uint64_t>(x);
  // The third byte tells the kind: FE '.', FF '_', FD 'A' down to E4 'Z'.
  unsigned kind = static_cast<unsigned>(bits >> 40) & 0xFF;
  char c = '.';
  if (kind == 0xFF) c = '_';
  else if (kind >= 0xE4 && kind <= 0xFD) c = static_cast<char>('A' + (0xFD - kind));
  *letter = c;
  return true;
}

std::string best_fit(double x, int width) {
  int w = std::clamp(width, 1, kMaxWidth);
  char letter;
  if (missing_letter(x, &letter)) return std::string(1, letter);
  if (!std::isfinite(x)) {
    std::string s = non_finite(x);
    return static_cast<int>(s.size()) <= w ? s : std::string(static_cast<size_t>(w), '*');
  }
  if (x == 0) return "0";
  const int neg = x < 0 ? 1 : 0;
  // Fifteen significant digits at most: a double carries no more reliably,
  // and rounding there hides representation noise (0.1 + 0.2 shows 0.3).
  for (int sig = 15; sig >= 1; --sig) {
    std::string e = printf_double("%.*E", sig - 1, x);
    size_t epos = e.find('E');
    int ex = std::atoi(e.c_str() + epos + 1);
    int int_digits = ex >= 0 ? ex + 1 : 1;
    int dec = std::max(0, sig - 1 - ex);
    if (int_digits + neg <= w) {
      std::string f = printf_double("%.*f", dec, x);
      strip_fraction(f);
      if (static_cast<int>(f.size()) <= w) return f;
    }
    std::string m = e.substr(0, epos);
    strip_fraction(m);
    m += 'E';
    m += std::to_string(ex);
    if (static_cast<int>(m.size()) <= w) return m;
  }
  // Not one significant digit fits: the value rounded to what the width holds
  // (tiny values become 0).
  for (int dec = w; dec >= 0; --dec) {
    std::string f = printf_double("%.*f", dec, x);
    strip_fraction(f);
    if (f == "-0") f = "0";
    if (static_cast<int>(f.size()) <= w) return f;
  }
  return std::string(static_cast<size_t>(w), '*');
}

std::string host_format(double x, const char* fmt, int width, int* field) {
  // Splits "NAMEw.d": letters, digits, an optional point and digits.
  std::string name;
  int fw = 0, fd = -1;
  bool valid = fmt != nullptr;
  if (valid) {
    const char* p = fmt;
    while (*p == ' ') ++p;
    while (std::isalpha(static_cast<unsigned char>(*p)))
      name += zok::upper(*p++);
    while (std::isdigit(static_cast<unsigned char>(*p))) fw = std::min(fw * 10 + (*p++ - '0'), kMaxWidth);
    if (*p == '.') {  // "w." leaves the decimals to the format: fd stays -1
      ++p;
      if (std::isdigit(static_cast<unsigned char>(*p))) fd = 0;
      while (std::isdigit(static_cast<unsigned char>(*p))) fd = std::min(fd * 10 + (*p++ - '0'), 340);
    }
    while (*p == ' ') ++p;
    valid = *p == '\0' && (!name.empty() || fw > 0);
  }
  int w = width > 0 ? std::min(width, kMaxWidth) : (fw > 0 ? fw : 12);
  if (field) *field = w;

  char letter;
  if (missing_letter(x, &letter)) return std::string(1, letter);
  if (!valid || !std::isfinite(x)) return best_fit(x, w);

  std::string s;
  if (name.empty() || name == "F") {
    s = printf_double("%.*f", fd < 0 ? 0 : fd, x);
  } else if (name == "E") {
    // Room for a sign, "d.", "E+dd": the rest are mantissa digits.
    int digits = fd >= 0 ? fd : w - 7;
    if (digits >= 0) s = printf_double("%.*E", digits, x);
  }
  if (s.empty() || static_cast<int>(s.size()) > w) return best_fit(x, w);
  return s;
}

}  // namespace zok::log
