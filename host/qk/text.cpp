// Text helpers of the kernel-layer stand-in: the formatter for formats of
// 4-byte characters and the UTF-8 conversions the journal and the transcoder
// share.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qk/internal.h"
#include "zok/qk.h"

namespace zok::qk {

// Takes no parameters, so it can fill any method slot whatever that slot's signature; the
// arguments a caller passes are never read.
uint32_t unsupported() { return QK_UNSUPPORTED; }

namespace {

// Caps field widths and precisions, so a long run of digits or a huge * argument cannot ask for an
// enormous pad or cut: "%99999d" is treated as "%4096d".
constexpr long kFieldCap = 4096;

// Remembers the printf length modifier before the conversion. It decides which type va_arg reads.
enum class length_mod { none, hh, h, l, ll, z, j, L };

// Goes through unsigned char so that bytes 0x80 to 0xFF become those same character values rather
// than sign-extended ones.
void append_ascii(std::u32string& out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
}

// One numeric directive through the C library, the value already read.
template <typename T>
void append_number(std::u32string& out, const std::string& spec, T value) {
  // The first call, with a null buffer, only measures. A result of zero or less (empty output or a
  // formatting error) appends nothing. The second call writes into n+1 bytes, leaving room for the
  // terminator.
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return;
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::snprintf(buf.data(), buf.size(), spec.c_str(), value);
  append_ascii(out, buf.data(), static_cast<size_t>(n));
}

// Pads with spaces only, before the text or, with '-', after it. For example, "ab" at width 5
// gives "   ab". A width of -1 (absent) or one not above the text's size adds nothing.
void append_field(std::u32string& out, const std::u32string& text, long width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size()
                   ? static_cast<size_t>(width) - text.size()
                   : 0;
  if (!left) out.append(pad, U' ');
  out += text;
  if (left) out.append(pad, U' ');
}

}  // namespace

// Walks the format by index up to length, so the format needs no terminating null. Each directive
// is parsed into flags, width, precision and length, then rebuilt as a narrow printf spec for the
// C library. The va_list is copied, so the list passed in is not advanced.
std::u32string format_wide(const char32_t* format, uint64_t length, va_list ap_in) {
  std::u32string out;
  if (!format) return out;
  va_list ap;
  va_copy(ap, ap_in);
  uint64_t i = 0;
  while (i < length) {
    char32_t ch = format[i];
    if (ch != U'%') {
      out.push_back(ch);
      ++i;
      continue;
    }
    // Keeps where the directive began, so an unknown or cut-off directive can be written out as it
    // stands.
    const uint64_t start = i++;
    std::string flags;
    while (i < length && (format[i] == U'-' || format[i] == U'+' || format[i] == U' ' ||
                          format[i] == U'0' || format[i] == U'#'))
      flags.push_back(static_cast<char>(format[i++]));
    long width = -1;
    if (i < length && format[i] == U'*') {
      // As in printf, a negative * width means left-justify: -6 becomes the '-' flag and width 6.
      width = va_arg(ap, int);
      ++i;
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
    } else {
      while (i < length && format[i] >= U'0' && format[i] <= U'9') {
        // Clamping at each digit keeps the accumulation from overflowing, however many digits
        // follow.
        width = (width < 0 ? 0 : width) * 10 + static_cast<long>(format[i++] - U'0');
        width = std::min(width, kFieldCap);
      }
    }
    long precision = -1;
    if (i < length && format[i] == U'.') {
      ++i;
      precision = 0;
      if (i < length && format[i] == U'*') {
        precision = va_arg(ap, int);
        ++i;
        // A negative * precision counts as no precision at all, as printf treats it.
        if (precision < 0) precision = -1;
      } else {
        while (i < length && format[i] >= U'0' && format[i] <= U'9') {
          precision = precision * 10 + static_cast<long>(format[i++] - U'0');
          precision = std::min(precision, kFieldCap);
        }
      }
    }
    // Star values skip the per-digit clamp, so they are capped here: a * width of 100000 becomes
    // 4096.
    width = std::min(width, kFieldCap);
    precision = std::min(precision, kFieldCap);
    length_mod mod = length_mod::none;
    if (i < length) {
      switch (format[i]) {
        case U'h':
          mod = length_mod::h;
          if (i + 1 < length && format[i + 1] == U'h') {
            mod = length_mod::hh;
            ++i;
          }
          ++i;
          break;
        case U'l':
          mod = length_mod::l;
          if (i + 1 < length && format[i + 1] == U'l') {
            mod = length_mod::ll;
            ++i;
          }
          ++i;
          break;
        case U'z': mod = length_mod::z; ++i; break;
        case U'j': mod = length_mod::j; ++i; break;
        case U'L': mod = length_mod::L; ++i; break;
        default: break;
      }
    }
    // A format ending in the middle of a directive copies that tail verbatim. For example, "50%"
    // gives "50%".
    if (i >= length) {  // a directive cut off by the end of the format
      out.append(format + start, format + length);
      break;
    }
    const char32_t conv = format[i++];
    const bool left = flags.find('-') != std::string::npos;
    // For example, "%-8.3d" is rebuilt as "%-8.3" and then gets "lld" appended below.
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    switch (conv) {
      case U'%':
        out.push_back(U'%');
        break;
      case U'd':
      case U'i': {
        long long v;
        switch (mod) {
          // Every case widens to long long so that one "lld" spec serves them all. With h and hh,
          // the promoted int is cut back down: 0x1FF with hh gives -1.
          case length_mod::l: v = va_arg(ap, long); break;
          case length_mod::ll: v = va_arg(ap, long long); break;
          case length_mod::z: v = va_arg(ap, long); break;
          case length_mod::j: v = va_arg(ap, intmax_t); break;
          case length_mod::h: v = static_cast<short>(va_arg(ap, int)); break;
          case length_mod::hh: v = static_cast<signed char>(va_arg(ap, int)); break;
          default: v = va_arg(ap, int); break;
        }
        append_number(out, spec + "lld", v);
        break;
      }
      case U'u':
      case U'o':
      case U'x':
      case U'X': {
        unsigned long long v;
        switch (mod) {
          case length_mod::l: v = va_arg(ap, unsigned long); break;
          case length_mod::ll: v = va_arg(ap, unsigned long long); break;
          case length_mod::z: v = va_arg(ap, size_t); break;
          case length_mod::j: v = va_arg(ap, uintmax_t); break;
          case length_mod::h: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          // With hh, 0x1FF gives 255. The conversion letter follows "ll", so "%#x" becomes
          // "%#llx".
          case length_mod::hh: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          default: v = va_arg(ap, unsigned); break;
        }
        append_number(out, spec + "ll" + static_cast<char>(conv), v);
        break;
      }
      case U'f':
      case U'F':
      case U'e':
      case U'E':
      case U'g':
      case U'G':
        // Floats arrive promoted to double in a variadic call, so only L reads a long double.
        if (mod == length_mod::L)
          append_number(out, spec + "L" + static_cast<char>(conv), va_arg(ap, long double));
        else
          append_number(out, spec + static_cast<char>(conv), va_arg(ap, double));
        break;
      case U'p':
        append_number(out, spec + "p", va_arg(ap, void*));
        break;
      case U'c': {
        // Precision is ignored for %c. Without l, only the low byte is kept: 0x141 gives 'A'.
        const int v = va_arg(ap, int);
        const char32_t c = mod == length_mod::l ? static_cast<char32_t>(v)
                                                : static_cast<unsigned char>(v);
        append_field(out, std::u32string(1, c), width, left);
        break;
      }
      case U's': {
        std::u32string text;
        // Precision limits the characters copied, and a null pointer gives empty text. With %hs,
        // each byte is taken as its own value, not decoded as UTF-8. For example, "%.2s" of "abc"
        // gives "ab".
        const size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
        if (mod == length_mod::h || mod == length_mod::hh) {
          const char* s = va_arg(ap, const char*);
          for (size_t k = 0; s && s[k] && k < limit; ++k)
            text.push_back(static_cast<unsigned char>(s[k]));
        } else {
          const char32_t* s = va_arg(ap, const char32_t*);
          for (size_t k = 0; s && s[k] && k < limit; ++k) text.push_back(s[k]);
        }
        append_field(out, text, width, left);
        break;
      }
      default:
        // An unknown conversion is copied literally, and the conversion itself reads no argument.
        // For example, "%5q" stays "%5q".
        out.append(format + start, format + i);
        break;
    }
  }
  va_end(ap);
  return out;
}

// Lead bytes F0 to F4 take three continuation bytes, E0 to EF two, and C2 to DF one. Any other
// byte stands alone. If a sequence is rejected, only its lead byte is emitted and decoding resumes
// at the next byte, so "\xE9A" gives U+00E9 and then 'A'.
std::u32string widen_utf8(const char* bytes, size_t count) {
  std::u32string out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < count) {
    const unsigned char b = s[i];
    const size_t extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b < 0xF0 ? 2
                         : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    char32_t cp = b;
    size_t used = 1;
    // Requires i + extra < count, so the whole sequence fits before the end of the bytes.
    if (extra > 0 && count - i > extra) {
      bool ok = true;
      // The mask keeps the lead byte's payload bits: 0x1F for one continuation byte, 0x0F for two,
      // 0x07 for three.
      char32_t v = b & (0x3F >> extra);
      for (size_t k = 1; ok && k <= extra; ++k) {
        const unsigned char c = s[i + k];
        ok = (c & 0xC0) == 0x80;
        v = (v << 6) | (c & 0x3F);
      }
      // Rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
      const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
      if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        used = extra + 1;
      }
    }
    out.push_back(cp);
    i += used;
  }
  return out;
}

bool decode_utf8(const char* bytes, size_t count, std::u32string& out) {
  std::u32string r;
  // Builds into a local string that is swapped in only on success, so out stays unchanged on any
  // failure. The result never has more characters than the input has bytes.
  r.reserve(count);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < count) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      r.push_back(b);
      ++i;
      continue;
    }
    const size_t extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b < 0xF0 ? 2
                         : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    // Fails on a stray continuation byte, on C0, C1 or F5 to FF as a lead byte, and on a sequence
    // cut off by the end.
    if (extra == 0 || count - i <= extra) return false;
    char32_t v = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char c = s[i + k];
      if ((c & 0xC0) != 0x80) return false;
      v = (v << 6) | (c & 0x3F);
    }
    const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    // For example, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000; both fail.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    r.push_back(v);
    i += extra + 1;
  }
  out.swap(r);
  return true;
}

// Each character takes one to four bytes according to its range. For example, U+20AC becomes E2 82
// AC. A count of zero empties out and returns true.
bool narrow_utf8(const char32_t* text, size_t count, std::string& out) {
  std::string r;
  r.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char32_t c = text[i];
    // The check comes before any byte is written, and out is only swapped in at the end.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.push_back(static_cast<char>(0xE0 | (c >> 12)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      r.push_back(static_cast<char>(0xF0 | (c >> 18)));
      r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  out.swap(r);
  return true;
}

}  // namespace zok::qk
