// Blank-padded text helpers.  A field is a pointer and an explicit length,
// padded with blanks on the right; trailing blanks are not significant.  A
// negative destination length -L names a NUL-terminated destination with room
// for L-1 text bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zok/host.h"

extern "C" {

int vzatl(int c, const void* text, int64_t n);
void vzmp(const void* src, int srclen, void* dst, int dstlen);
int wzbcup(const void* a, const void* b, int n);
void wzbjls(void* field, int len, int mode, int* textlen, int* offset, int pad);
int wzbpos(const void* text, int len, int byte);
int wzcichr(int value, char* out);
// 1 when x is one of the host's missing values (its top 16 bits all ones).
inline int wzmis(double x) { return host_is_missing(x) ? 1 : 0; }
// wzstcat(dst, dstlen, sep, n, text1, len1, ..., textn, lenn): texts are
// const char*, lengths int.
int wzstcat(void* dst, int dstlen, int sep, int n, ...);
int wzstcom(const void* a, int alen, const void* b, int blen);
// Justifies the blank-padded text of width bytes in place: mode 'L' or 'l'
// left, 'R' or 'r' right, 'C' or 'c' centred (an odd blank goes to the
// right); any other mode only measures.  Reports the length of the text
// without surrounding blanks and the position of its first character (both
// 0 for an all-blank text, which is left alone); either place may be null.
void wzstjls(char* text, int32_t width, int32_t mode, int32_t* length, int32_t* offset);
// The same, returning the length.
int32_t wzstjus(char* text, int32_t width, int32_t mode);
int wzstlen(const char* text);
int wzstmov(const void* src, int srclen, void* dst, int dstlen);
int wzstndx(const void* text, int len, const void* pattern, int plen);
int wzstpos(const void* text, int len, int byte);
int wzstrip(const void* text, int len);
int wztxxlt(int mode, const void* src, void* dst, int len);

}  // extern "C"

// Names and keywords compare without case, in ASCII: bytes outside 'a'..'z'
// (UTF-8 included) are kept as they are.
inline char wzupch(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline std::string wzupper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = wzupch(c);
  return u;
}
