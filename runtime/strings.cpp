#include "runtime/strings.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "runtime/startup.h"

namespace {

constexpr unsigned char kBlank = 0x20;
constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
constexpr int kBadMode = static_cast<int>(0x8000200Au);

// Room of a destination length: L >= 0 is a padded field of L bytes; L < 0 a
// terminated one with room for -L-1 text bytes.  Computed in 64 bits so that
// INT_MIN does not overflow.
struct Room {
  int64_t bytes;
  bool terminated;
};

Room room_of(int dstlen) {
  if (dstlen >= 0) return {dstlen, false};
  return {-static_cast<int64_t>(dstlen) - 1, true};
}

// A negative text length names no text at all.
int64_t text_length(int len) { return len > 0 ? len : 0; }

}  // namespace

int vzatl(int c, const void* text, int64_t n) {
  if (n <= 0) return 1;
  const auto* p = static_cast<const unsigned char*>(text);
  const auto want = static_cast<unsigned char>(c);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] != want) return 0;
  return 1;
}

// memmove covers the case where the field starts inside the text, and every
// other overlap as well.
void vzmp(const void* src, int srclen, void* dst, int dstlen) {
  if (dstlen <= 0) return;
  auto* d = static_cast<unsigned char*>(dst);
  const int64_t copied = src ? (srclen < dstlen ? text_length(srclen) : dstlen) : 0;
  if (copied > 0) std::memmove(d, src, static_cast<size_t>(copied));
  std::memset(d + copied, kBlank, static_cast<size_t>(dstlen - copied));
}

int wzbcup(const void* a, const void* b, int n) {
  if (n <= 0) return 0;
  const uint8_t* up = v_global_gcb_anchor->upcase;
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (int i = 0; i < n; ++i) {
    const int ua = up[pa[i]];
    const int ub = up[pb[i]];
    if (ua != ub) return ua - ub;
  }
  return 0;
}

void wzbjls(void* field, int len, int mode, int* textlen, int* offset, int pad) {
  auto* f = static_cast<unsigned char*>(field);
  const auto padb = static_cast<unsigned char>(pad);
  int64_t first = 0;
  if (len > 0 && f)
    while (first < len && f[first] == padb) ++first;
  if (len <= 0 || !f || first == len) {
    if (textlen) *textlen = 0;
    if (offset) *offset = 0;
    return;
  }
  int64_t last = len - 1;
  while (f[last] == padb) --last;
  const int64_t t = last - first + 1;

  int64_t target = first;
  switch (mode) {
    case 'L': case 'l': target = 0; break;
    case 'R': case 'r': target = len - t; break;
    // floor((len + T + 1) / 2) bytes end at the text's last byte, so an odd
    // spare byte lands on the right.
    case 'C': case 'c': target = len - (static_cast<int64_t>(len) + t + 1) / 2; break;
    default: break;
  }
  if (target != first) {
    std::memmove(f + target, f + first, static_cast<size_t>(t));
    // Outside the old text everything was already pad, so padding all but the
    // new text covers exactly the vacated bytes.
    std::memset(f, padb, static_cast<size_t>(target));
    std::memset(f + target + t, padb, static_cast<size_t>(len - target - t));
  }
  if (textlen) *textlen = static_cast<int>(t);
  if (offset) *offset = static_cast<int>(target);
}

int wzbpos(const void* text, int len, int byte) {
  if (!text || len <= 0) return -1;
  const void* hit = std::memchr(text, static_cast<unsigned char>(byte), static_cast<size_t>(len));
  return hit ? static_cast<int>(static_cast<const unsigned char*>(hit) -
                                static_cast<const unsigned char*>(text))
             : -1;
}

int wzcichr(int value, char* out) {
  // The magnitude is taken in unsigned arithmetic, where INT_MIN has one.
  uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  int k = 0;
  if (value < 0) out[k++] = '-';
  while (nd > 0) out[k++] = digits[--nd];
  return k;
}

int wzstcat(void* dst, int dstlen, int sep, int n, ...) {
  auto* d = static_cast<unsigned char*>(dst);
  const Room room = room_of(dstlen);
  int64_t left = room.bytes;
  int64_t pos = 0;
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n && left > 0; ++i) {
    const auto* piece = va_arg(ap, const char*);
    const int plen = va_arg(ap, int);
    int64_t take = piece ? text_length(plen) : 0;
    if (take > left) take = left;
    if (take > 0) std::memmove(d + pos, piece, static_cast<size_t>(take));
    pos += take;
    left -= take;
    if (i + 1 < n && left > 0 && sep >= 0) {
      d[pos++] = static_cast<unsigned char>(sep);
      --left;
    }
  }
  va_end(ap);
  if (room.terminated)
    d[pos] = 0;
  else if (left > 0)
    std::memset(d + pos, kBlank, static_cast<size_t>(left));
  return static_cast<int>(pos);
}

int wzstcom(const void* a, int alen, const void* b, int blen) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  const int na = pa ? (alen > 0 ? alen : 0) : 0;
  const int nb = pb ? (blen > 0 ? blen : 0) : 0;
  const int common = na < nb ? na : nb;
  for (int i = 0; i < common; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -(i + 1) : i + 1;
  // The shorter field is compared as if padded with blanks.
  for (int i = common; i < nb; ++i)
    if (pb[i] != kBlank) return pb[i] > kBlank ? -(i + 1) : i + 1;
  for (int i = common; i < na; ++i)
    if (pa[i] != kBlank) return pa[i] < kBlank ? -(i + 1) : i + 1;
  return 0;
}

void wzstjls(char* text, int32_t width, int32_t mode, int32_t* length, int32_t* offset) {
  wzbjls(text, width, mode, length, offset, ' ');
}

int32_t wzstjus(char* text, int32_t width, int32_t mode) {
  int32_t length = 0;
  wzbjls(text, width, mode, &length, nullptr, ' ');
  return length;
}

int wzstlen(const char* text) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int wzstmov(const void* src, int srclen, void* dst, int dstlen) {
  auto* d = static_cast<unsigned char*>(dst);
  const Room room = room_of(dstlen);
  int64_t n = src ? text_length(srclen) : 0;
  if (n > room.bytes) n = room.bytes;
  // memmove copies from the last byte to the first when the field starts
  // inside the text.
  if (n > 0) std::memmove(d, src, static_cast<size_t>(n));
  if (room.terminated)
    d[n] = 0;
  else if (room.bytes > n)
    std::memset(d + n, kBlank, static_cast<size_t>(room.bytes - n));
  return static_cast<int>(n);
}

int wzstndx(const void* text, int len, const void* pattern, int plen) {
  if (!pattern) return 0;
  if (plen < 0) plen = wzstlen(static_cast<const char*>(pattern));
  if (plen == 0) return 0;
  if (len <= 0 || !text || plen > len) return -1;
  const auto* t = static_cast<const unsigned char*>(text);
  const auto* p = static_cast<const unsigned char*>(pattern);
  for (int i = 0; i <= len - plen; ++i)
    if (t[i] == p[0] && std::memcmp(t + i, p, static_cast<size_t>(plen)) == 0) return i;
  return -1;
}

int wzstpos(const void* text, int len, int byte) { return wzbpos(text, len, byte); }

int wzstrip(const void* text, int len) {
  if (len <= 0) return len;
  if (!text) return 0;
  const auto* p = static_cast<const unsigned char*>(text);
  size_t n = static_cast<size_t>(len);
  if (n > 16) {
    // Bring the end to a word boundary byte by byte, then drop whole words of
    // blanks; long names are mostly padding.
    while ((reinterpret_cast<uintptr_t>(p + n) & 7u) != 0) {
      if (p[n - 1] != kBlank) return static_cast<int>(n);
      --n;
    }
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, p + n - 8, sizeof w);
      if (w != kEightBlanks) break;
      n -= 8;
    }
  }
  while (n > 0 && p[n - 1] == kBlank) --n;
  return static_cast<int>(n);
}

int wztxxlt(int mode, const void* src, void* dst, int len) {
  // Negative modes would index before the list's first table.
  if (static_cast<unsigned>(mode) > 4u) return kBadMode;
  if (len <= 0) return 0;
  const host_gcb* gcb = v_global_gcb_anchor;
  const uint8_t* table = gcb->xlate[mode + 2];
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  const host_encoding* enc = gcb->charset ? gcb->charset->encoding : nullptr;

  if (enc && enc->id == 20 && mode == 2) {
    if (d != s) std::memmove(d, s, static_cast<size_t>(len));
    wzsxupr(reinterpret_cast<char*>(d), len);
    return 0;
  }
  if (!enc || enc->multibyte == 0) {
    for (int i = 0; i < len; ++i) d[i] = table[s[i]];
    return 0;
  }

  // The cursor's length and position fields are 16 bits, so a longer text is
  // walked in windows that they can describe.
  for (int64_t start = 0; start < len; start += INT16_MAX) {
    const int span = static_cast<int>(len - start < INT16_MAX ? len - start : INT16_MAX);
    host_mbcursor cursor{};
    cursor.length = static_cast<int16_t>(span);
    cursor.limit = static_cast<int16_t>(span);
    cursor.text = reinterpret_cast<const char*>(s + start);
    wzsxoff(&cursor, 0);
    for (int i = 0; i < span; ++i) {
      const int width =
          (cursor.position == i && cursor.width != 0) ? cursor.width : wzsxoff(&cursor, i);
      d[start + i] = width == 1 ? table[s[start + i]] : s[start + i];
    }
  }
  return 0;
}
