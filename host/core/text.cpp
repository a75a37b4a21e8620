// Text services of the session encoding (UTF-8) and the format-specification
// splitter.
#include <cctype>
#include <cstring>

#include "zok/host.h"

// Width in bytes of the UTF-8 character at pos: 1 for ASCII, a stray
// continuation byte or a broken sequence, else the length its lead byte gives
// (cut at the end of the text).
int wzsxoff(host_mbcursor* cursor, int pos) {
  if (!cursor || !cursor->text || pos < 0 || pos >= cursor->length) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(cursor->text);
  unsigned char b = t[pos];
  int w = 1;
  if (b >= 0xF0 && b < 0xF8)
    w = 4;
  else if (b >= 0xE0)
    w = b < 0xF0 ? 3 : 1;
  else if (b >= 0xC0)
    w = 2;
  if (w > 1) {
    int end = pos + w <= cursor->length ? pos + w : cursor->length;
    for (int i = pos + 1; i < end; ++i)
      if ((t[i] & 0xC0) != 0x80) {
        w = 1;
        break;
      }
    if (pos + w > cursor->length) w = 1;
  }
  cursor->position = static_cast<int16_t>(pos);
  cursor->width = static_cast<int16_t>(w);
  return w;
}

// Only ASCII letters have a case of their own here, so multi-byte sequences
// are left untouched.
void wzsxupr(char* text, int len) {
  for (int i = 0; text && i < len; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
}

namespace {

void translate(const uint8_t* table, char* text, int len) {
  if (!table || !text) return;
  for (int i = 0; i < len; ++i)
    text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}

}  // namespace

void wzstrup(char* text, int len) { translate(zok_gcb()->upcase, text, len); }

// Translation mode 1 (entry 3 of the list) is the lower-case table.
void wzstrlo(char* text, int len) { translate(zok_gcb()->xlate[3], text, len); }

// A format specification is [$]name[w][.[d]]: the name is letters, digits and
// underscores not ending in a digit, w the digits before the point, d the
// digits after it.  "12.2" has an empty name; "E8601DA." is a name without a
// width.  The name is written over the front of the 257-byte buffer (at most
// 256 bytes); the rest of the buffer is left as the caller filled it.
int zspltfm(const host_fmt_request* request, char* name, int16_t* width, int16_t* decimals) {
  if (width) *width = -1;
  if (decimals) *decimals = -1;
  if (!request || !request->text || request->length <= 0) return 1;
  const char* s = request->text;
  int n = request->length;
  while (n > 0 && s[n - 1] == ' ') --n;
  int i = 0;
  while (i < n && s[i] == ' ') ++i;
  int start = i;
  if (i < n && s[i] == '$') ++i;
  while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  int body_end = i;  // name and width together
  int w_start = body_end;
  while (w_start > start && std::isdigit(static_cast<unsigned char>(s[w_start - 1]))) --w_start;
  if (i < n && s[i] == '.') {
    ++i;
    int d_start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i - d_start > 4) return 1;
    if (i > d_start && decimals) {
      int d = 0;
      for (int k = d_start; k < i; ++k) d = d * 10 + (s[k] - '0');
      *decimals = static_cast<int16_t>(d);
    }
  }
  if (i != n || body_end == start) return 1;
  if (body_end - w_start > 5) return 1;
  if (w_start < body_end) {
    int w = 0;
    for (int k = w_start; k < body_end; ++k) w = w * 10 + (s[k] - '0');
    if (w > 32767) return 1;  // a width must fit its 16-bit field
    if (width) *width = static_cast<int16_t>(w);
  }
  int name_len = w_start - start;
  if (name_len > 256) name_len = 256;
  if (name) std::memcpy(name, s + start, static_cast<size_t>(name_len));
  return 0;
}
