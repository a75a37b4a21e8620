// The host formatter, shared by every log, print and message service.
//
// The formatter walks a format text and hands what it renders to a target:
// plain text goes to text(), and the host's line directives (%n, %a, %m and
// the page need) become calls that a line-based target acts on and a string
// target mostly ignores.  See format.cpp for the directives.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zok::log {

// A va_list in a struct, so that it can be passed by reference on every ABI
// (on x86-64 va_list is an array type).
struct va_box {
  va_list ap;
};

class format_target {
 public:
  virtual ~format_target() = default;
  virtual void text(const char* s, size_t n) = 0;
  virtual void blanks(size_t n);
  // 1-based column at which the next byte lands (1 = empty line).
  virtual long column() const = 0;
  virtual void new_line() = 0;        // %n without a precision
  virtual void need(int /*lines*/) {}  // %.kn: k lines must be left on the page
  virtual void centre() {}            // %a: what follows on the line is centred
  virtual void margin() {}            // %m: continuation lines start here
  virtual void mark(int m);           // %kz: the mark's prefix (see mark_text)
};

// Prefix of a message mark: 1 "ERROR: ", 2 "WARNING: ", 3 "NOTE: ", -1..-3 as
// many blanks as the prefix of the positive mark, anything else "".
const char* mark_text(int mark);

// Formats len bytes of fmt, taking the arguments from args (which advances).
void format(format_target& t, const char* fmt, size_t len, va_box& args);

// Formats into buf: at most cap bytes, then a NUL when room is left.  Returns
// the number of bytes stored (never more than cap).  %n stores a newline.
size_t format_bounded(char* buf, size_t cap, const char* fmt, size_t len, va_box& args);

// Formats into a string with no bound.  %n stores a newline.
std::string format_string(const char* fmt, size_t len, va_box& args);

// ---- numbers -----------------------------------------------------------
// True when x is a host missing value; *letter gets '.', '_' or 'A'..'Z'.
bool missing_letter(double x, char* letter);

// The most significant digits of x that fit in width columns: plain decimal
// when that shows as many digits as E notation, else E notation ("1.5E-10");
// width stars when not even one digit fits.  Not padded.
std::string best_fit(double x, int width);

// x rendered by a host format text ("BEST12.", "12.4", "F8.2", "E10.", ...)
// in a field of width columns (0: the format's own width, else 12).  Returns
// the text without padding; *field gets the field width used.
std::string host_format(double x, const char* fmt, int width, int* field);

}  // namespace zok::log
