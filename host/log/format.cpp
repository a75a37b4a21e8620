// The host formatter.
//
// A directive is   % [flags] [width] [.precision] [length] conversion
//   flags       - + space 0 #
//   width       digits, or * (an int argument)
//   precision   digits, or * (an int argument), or $ (a char* host format; %f %e %g only)
//   length      hh h l ll L j q
// Arguments are read in the order width, precision, value.  A directive the
// host does not know is written out as it stands and reads no argument.
// Widths and precisions are capped at 4096 so that no argument can make the
// host allocate without bound.
//
// As printf:
//   %d %i           int (long with l, long long with ll or q or j; h and hh truncate)
//   %x %X %o        unsigned int (with the same lengths)
//   %c              an int, one byte
//   %p              a pointer
//   %f %F %e %E %g %G  a double (long double with L), precision up to 80
//   %%              a percent sign
//
// The host's own meanings:
//   %s        Text up to its NUL (a null pointer is empty).  A precision cuts it, a
//             width pads it (right-justified; '-' left).  When both a width and a
//             precision are given the precision is also the field's width, so
//             "%-1.*s" (w, text) fills exactly w columns; a negative precision from *
//             means the same field, left-justified ("%+*t%-1.*s" with -w).
//   %*s       (int n, char* p) exactly n bytes of p, which needs no NUL; n <= 0 is
//             empty.  With a precision ("%*.*s") the * is a width as in printf.
//   %v        Text the user wrote (a name, a value, a word of a statement), as %s;
//   %*v       (int n, char* p) n bytes of it, as %*s.  At most 64 characters
//             (UTF-8 sequences count as one) are shown, then "..." when there is
//             more, so that no input can flood a message.
//   %b        A blank-padded text field: %8b (char* p) takes the 8 bytes of p, %*b
//             (int w, char* p) takes w bytes; the field ends early at a NUL; trailing
//             blanks are dropped.  %b alone takes the text up to its NUL.
//   %u        A name (char*): text up to its NUL, trailing blanks dropped; width and
//             precision as %s.  With a length (%lu %llu %hu %hhu %ju) an unsigned
//             integer as printf.
//   %kz       Message mark: k = 1 "ERROR: ", 2 "WARNING: ", 3 "NOTE: "; k = -1, -2, -3
//             ("%-3z") as many blanks as that prefix, for lines that carry on a
//             message; %*z takes k from an int; any other k, or none, renders nothing.
//             A mark at the start of a line puts the continuation margin after it.
//             On the log a line that starts with mark 3 is dropped when the NOTES
//             option is off.
//   %n        Ends the line (a string gets "\n").
//   %w.kn     (k literal or from *) Page need: when fewer than k lines are left on
//             the print page, a new page is started.  Renders nothing; a whole-line
//             service whose format renders only needs writes no line.
//   %+kt      Moves the column forward by k blanks.
//   %kt       Moves to absolute column k when the line is short of it, else nothing.
//             k from digits or *.  Columns count from 1 at the start of the line (of
//             the string, for the string services).
//   %a        Centre: the rest of the line is centred in the line size when the
//             destination centres (its outline's centre switch is 1), else it stays
//             where it is.  Nothing in strings.
//   %m        Margin: when the line wraps, the continuation lines start at this
//             column.  Nothing in strings.
//   %w.pf     With p above 80 (%12.99f, %14.85f, %7.98f; also for e and g): best fit,
//             the most significant digits of the value that fit in w columns,
//             right-aligned ('-' left), E notation ("1.5E-10") when that shows more
//             digits, w stars when not even one digit fits.  Without a width: best fit
//             in 12 columns, unpadded.
//   %w.$f     (width from * or digits, char* format, double; also e and g) The value
//             in a host format: BESTw. best fit; w.d or Fw.d fixed with d decimals;
//             Ew. E notation; a null or other format best fit.  The directive's width,
//             when given, is the field, else the format's width, else 12; a rendering
//             that does not fit falls back to best fit.
//   Missing   A double whose top 16 bits are all ones renders in every floating
//             directive as "." (the ordinary missing value), "_" or "A".."Z" (the
//             special ones), in the directive's field.
#include "log/format.h"
#include "zok/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>  // memrchr

namespace zok::log {

namespace {

constexpr int kMaxField = 4096;
constexpr size_t kUserTextShown = 64;  // characters of user text a message shows

int clamp_field(long v) {
  if (v > kMaxField) return kMaxField;
  if (v < -kMaxField) return -kMaxField;
  return static_cast<int>(v);
}

struct directive {
  bool minus = false, plus = false, space = false, zero = false, hash = false;
  bool has_width = false, width_star = false;
  int width = 0;
  char prec_kind = 0;  // 0 none, 'd' digits, '*' argument, '$' host format
  int prec = 0;
  enum { NONE, HH, H, L, LL, LD } length = NONE;
  char conv = 0;
};

bool is_length_char(char c) { return c == 'h' || c == 'l' || c == 'L' || c == 'j' || c == 'q'; }

// Parses one directive at p (just after the '%'); returns the end, or null
// when the text ends before a conversion character.
const char* parse(const char* p, const char* end, directive& d) {
  for (; p < end; ++p) {
    if (*p == '-') d.minus = true;
    else if (*p == '+') d.plus = true;
    else if (*p == ' ') d.space = true;
    else if (*p == '0') d.zero = true;
    else if (*p == '#') d.hash = true;
    else break;
  }
  if (p < end && *p == '*') {
    d.has_width = d.width_star = true;
    ++p;
  } else if (p < end && *p >= '0' && *p <= '9') {
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min<long>(v * 10 + (*p - '0'), kMaxField);
    d.has_width = true;
    d.width = static_cast<int>(v);
  }
  if (p < end && *p == '.') {
    ++p;
    if (p < end && (*p == '*' || *p == '$')) {
      d.prec_kind = *p++;
    } else {
      long v = 0;
      for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min<long>(v * 10 + (*p - '0'), kMaxField);
      d.prec_kind = 'd';
      d.prec = static_cast<int>(v);
    }
  }
  if (p < end && is_length_char(*p)) {
    char c = *p++;
    if (c == 'h') {
      d.length = directive::H;
      if (p < end && *p == 'h') d.length = directive::HH, ++p;
    } else if (c == 'l') {
      d.length = directive::L;
      if (p < end && *p == 'l') d.length = directive::LL, ++p;
    } else if (c == 'L') {
      d.length = directive::LD;
    } else {
      d.length = directive::LL;  // j and q: 64-bit
    }
  }
  if (p >= end) return nullptr;
  d.conv = *p++;
  return p;
}

bool known(const directive& d) {
  switch (d.conv) {
    case 'd': case 'i': case 'x': case 'X': case 'o': case 'c': case 'p':
    case 's': case 'b': case 'u': case 'z': case 'n': case 't': case 'a': case 'm':
      return d.prec_kind != '$' && d.length != directive::LD;
    case 'v':
      return d.prec_kind == 0 && d.length == directive::NONE;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
      return true;
    case '%':
      return !d.has_width && d.prec_kind == 0;
    default:
      return false;
  }
}

void pad_out(format_target& t, const char* s, size_t n, int width, bool left) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (!left && w > n) t.blanks(w - n);
  t.text(s, n);
  if (left && w > n) t.blanks(w - n);
}

// printf of one value through a spec built from the directive, so that every
// flag and precision keeps its C meaning.
template <typename T>
void emit_printf(format_target& t, const directive& d, int width, int prec, const char* length,
                 char conv, T value) {
  char spec[48];
  char* q = spec;
  *q++ = '%';
  if (d.minus) *q++ = '-';
  if (d.plus) *q++ = '+';
  if (d.space) *q++ = ' ';
  if (d.zero) *q++ = '0';
  if (d.hash) *q++ = '#';
  q += std::snprintf(q, 12, "%d", std::max(width, 0));
  if (prec >= 0) q += std::snprintf(q, 13, ".%d", prec);
  for (const char* l = length; *l; ++l) *q++ = *l;
  *q++ = conv;
  *q = 0;
  char small[128];
  int n = std::snprintf(small, sizeof small, spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    t.text(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, value);
  t.text(big.data(), static_cast<size_t>(n));
}

// Text for %s, %u and %*.*s: at most max bytes (negative: no limit), up to NUL.
size_t text_length(const char* s, long max) {
  if (!s) return 0;
  if (max < 0) return std::strlen(s);
  const void* z = std::memchr(s, 0, static_cast<size_t>(max));
  return z ? static_cast<size_t>(static_cast<const char*>(z) - s) : static_cast<size_t>(max);
}

size_t rtrim_length(const char* s, size_t n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

void render(format_target& t, const directive& d, va_box& args) {
  // Arguments in order: width, precision (or host format), value.
  int width = d.width;
  bool left = d.minus;
  long raw_width = d.width;
  if (d.width_star) {
    raw_width = va_arg(args.ap, int);
    width = clamp_field(raw_width);
  }
  int prec = -1;
  long raw_prec = 0;
  const char* host_fmt = nullptr;
  if (d.prec_kind == 'd') {
    prec = d.prec;
    raw_prec = d.prec;
  } else if (d.prec_kind == '*') {
    raw_prec = va_arg(args.ap, int);
    prec = clamp_field(raw_prec);
  } else if (d.prec_kind == '$') {
    host_fmt = va_arg(args.ap, const char*);
  }

  switch (d.conv) {
    case '%':
      t.text("%", 1);
      return;
    case 'z':
      t.mark(d.width_star ? static_cast<int>(raw_width)
                          : (d.has_width ? (d.minus ? -d.width : d.width) : 0));
      return;
    case 'n':
      if (d.prec_kind) t.need(static_cast<int>(std::max<long>(raw_prec, 0)));
      else t.new_line();
      return;
    case 'a':
      t.centre();
      return;
    case 'm':
      t.margin();
      return;
    case 't': {
      if (!d.has_width) return;
      long k = std::clamp<long>(raw_width, -32767, 32767);
      if (d.plus) {
        if (k > 0) t.blanks(static_cast<size_t>(k));
      } else {
        long col = t.column();
        if (k > col) t.blanks(static_cast<size_t>(k - col));
      }
      return;
    }
    case 'b': {
      const char* s = va_arg(args.ap, const char*);
      long n = d.has_width ? std::max<long>(raw_width, 0) : -1;
      size_t len = text_length(s, n);
      t.text(s ? s : "", rtrim_length(s ? s : "", len));
      return;
    }
    case 'v': {
      const char* s = va_arg(args.ap, const char*);
      const size_t n = d.width_star ? (raw_width > 0 ? static_cast<size_t>(raw_width) : 0)
                                    : text_length(s, -1);
      if (!s || n == 0) return;
      // The first kUserTextShown characters: a character is a byte that does
      // not continue a UTF-8 sequence.
      size_t cut = 0, chars = 0;
      while (cut < n && (chars < kUserTextShown ||
                         (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)) {
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) ++chars;
        ++cut;
      }
      t.text(s, cut);
      if (cut < n) t.text("...", 3);
      return;
    }
    case 's':
    case 'u': {
      if (d.conv == 'u' && d.length != directive::NONE) break;  // unsigned integer
      if (d.conv == 's' && d.width_star && !d.prec_kind) {
        // The host's counted text: the * is the byte count.
        const char* s = va_arg(args.ap, const char*);
        if (s && raw_width > 0) t.text(s, static_cast<size_t>(raw_width));
        return;
      }
      const char* s = va_arg(args.ap, const char*);
      if (width < 0) left = true, width = -width;
      long limit = -1;
      if (d.prec_kind) {
        if (prec < 0) left = true;
        limit = std::abs(prec);
        if (d.has_width) width = std::max(width, std::abs(prec));
      }
      size_t len = text_length(s, limit);
      if (d.conv == 'u') len = rtrim_length(s ? s : "", len);
      pad_out(t, s ? s : "", len, width, left);
      return;
    }
    default:
      break;
  }

  // Numbers.  A negative width from * means '-' and its size (printf); a
  // negative precision from * means no precision.
  directive nd = d;
  if (width < 0) nd.minus = true, width = -width;
  left = nd.minus;
  const char* lenmod = "";
  switch (d.conv) {
    case 'd':
    case 'i': {
      long long v;
      if (d.length == directive::LL) v = va_arg(args.ap, long long);
      else if (d.length == directive::L) v = va_arg(args.ap, long);
      else if (d.length == directive::H) v = static_cast<short>(va_arg(args.ap, int));
      else if (d.length == directive::HH) v = static_cast<signed char>(va_arg(args.ap, int));
      else v = va_arg(args.ap, int);
      emit_printf(t, nd, width, prec, "ll", 'd', v);
      return;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      unsigned long long v;
      if (d.length == directive::LL) v = va_arg(args.ap, unsigned long long);
      else if (d.length == directive::L) v = va_arg(args.ap, unsigned long);
      else if (d.length == directive::H) v = static_cast<unsigned short>(va_arg(args.ap, unsigned));
      else if (d.length == directive::HH) v = static_cast<unsigned char>(va_arg(args.ap, unsigned));
      else v = va_arg(args.ap, unsigned);
      emit_printf(t, nd, width, prec, "ll", d.conv, v);
      return;
    }
    case 'c': {
      int v = va_arg(args.ap, int);
      emit_printf(t, nd, width, -1, lenmod, 'c', v);
      return;
    }
    case 'p': {
      void* v = va_arg(args.ap, void*);
      emit_printf(t, nd, width, -1, lenmod, 'p', v);
      return;
    }
    default:
      break;
  }

  // Floating directives.
  double x = d.length == directive::LD ? static_cast<double>(va_arg(args.ap, long double))
                                       : va_arg(args.ap, double);
  if (d.prec_kind == '$') {  // host_format renders missing values itself
    int field = 0;
    std::string s = host_format(x, host_fmt, d.has_width ? width : 0, &field);
    pad_out(t, s.data(), s.size(), field, left);
    return;
  }
  char letter;
  if (missing_letter(x, &letter)) {
    pad_out(t, &letter, 1, d.has_width ? width : 0, left);
    return;
  }
  if (prec > 80) {
    int w = d.has_width && width > 0 ? width : 12;
    std::string s = best_fit(x, w);
    pad_out(t, s.data(), s.size(), d.has_width ? width : 0, left);
    return;
  }
  emit_printf(t, nd, width, prec, lenmod, d.conv, x);
}

class buffer_target final : public format_target {
 public:
  buffer_target(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void text(const char* s, size_t n) override {
    size_t room = cap_ - used_;
    size_t k = std::min(n, room);
    if (k) std::memcpy(buf_ + used_, s, k);
    used_ += k;
    advance(s, n);
  }
  void blanks(size_t n) override {
    size_t k = std::min(n, cap_ - used_);
    if (k) std::memset(buf_ + used_, ' ', k);
    used_ += k;
    col_ += static_cast<long>(std::min<size_t>(n, 1u << 30));
  }
  long column() const override { return col_; }
  void new_line() override { text("\n", 1); }
  size_t used() const { return used_; }

 private:
  void advance(const char* s, size_t n) {
    const void* nl = n ? ::memrchr(s, '\n', n) : nullptr;
    if (nl) col_ = static_cast<long>(s + n - static_cast<const char*>(nl));
    else col_ += static_cast<long>(n);
  }
  char* buf_;
  size_t cap_;
  size_t used_ = 0;
  long col_ = 1;
};

class string_target final : public format_target {
 public:
  explicit string_target(std::string& out) : out_(out) {}
  void text(const char* s, size_t n) override { out_.append(s, n); }
  void blanks(size_t n) override { out_.append(n, ' '); }
  long column() const override {
    size_t nl = out_.rfind('\n');
    return static_cast<long>(nl == std::string::npos ? out_.size() : out_.size() - nl - 1) + 1;
  }
  void new_line() override { out_.push_back('\n'); }

 private:
  std::string& out_;
};

}  // namespace

void format_target::blanks(size_t n) {
  static const char spaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (n > 0) {
    size_t k = std::min(n, sizeof spaces);
    text(spaces, k);
    n -= k;
  }
}

void format_target::mark(int m) {
  const char* s = mark_text(m);
  text(s, std::strlen(s));
}

const char* mark_text(int mark) {
  switch (mark) {
    case 1: return "ERROR: ";
    case 2: return "WARNING: ";
    case 3: return "NOTE: ";
    case -1: return "       ";
    case -2: return "         ";
    case -3: return "      ";
    default: return "";
  }
}

void format(format_target& t, const char* fmt, size_t len, va_box& args) {
  if (!fmt) return;
  const char* p = fmt;
  const char* end = fmt + len;
  while (p < end) {
    const char* pct = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
    if (!pct) {
      t.text(p, static_cast<size_t>(end - p));
      return;
    }
    if (pct > p) t.text(p, static_cast<size_t>(pct - p));
    directive d;
    const char* next = parse(pct + 1, end, d);
    if (!next) {  // the text ends inside a directive: literal
      t.text(pct, static_cast<size_t>(end - pct));
      return;
    }
    if (known(d)) render(t, d, args);
    else t.text(pct, static_cast<size_t>(next - pct));
    p = next;
  }
}

size_t format_bounded(char* buf, size_t cap, const char* fmt, size_t len, va_box& args) {
  if (!buf) cap = 0;
  buffer_target t(buf, cap);
  format(t, fmt, len, args);
  size_t n = t.used();
  if (n < cap) buf[n] = '\0';
  return n;
}

std::string format_string(const char* fmt, size_t len, va_box& args) {
  std::string out;
  string_target t(out);
  format(t, fmt, len, args);
  return out;
}

}  // namespace zok::log

using zok::log::va_box;

int xpsstr(char* buf, int cap, const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  size_t n = zok::log::format_bounded(buf, cap > 0 ? static_cast<size_t>(cap) : 0, fmt,
                                      fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
  return static_cast<int>(n);
}

// The caller's argument list is copied, not consumed, so the same list can
// be formatted again.  Without a list the text is copied as it stands.
int xpslstv(int, char* buf, int cap, const char* text, int len, va_list* ap) {
  size_t n = text ? (len < 0 ? std::strlen(text) : static_cast<size_t>(len)) : 0;
  size_t room = cap > 0 && buf ? static_cast<size_t>(cap) : 0;
  if (!ap) {
    size_t k = std::min(n, room);
    if (k) std::memcpy(buf, text, k);
    if (k < room) buf[k] = '\0';
    return static_cast<int>(k);
  }
  va_box b;
  va_copy(b.ap, *ap);
  size_t k = zok::log::format_bounded(buf, room, text, n, b);
  va_end(b.ap);
  return static_cast<int>(k);
}
