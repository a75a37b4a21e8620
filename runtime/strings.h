// Blank-padded text helpers.  A field is a pointer and an explicit length,
// padded with blanks on the right; trailing blanks are not significant.  A
// negative destination length -L names a NUL-terminated destination with room
// for L-1 text bytes.
#pragma once

#include <bit>
#include <cstdint>

extern "C" {

int vzatl(int c, const void* text, int64_t n);
void vzmp(const void* src, int srclen, void* dst, int dstlen);
int wzbcup(const void* a, const void* b, int n);
void wzbjls(void* field, int len, int mode, int* textlen, int* offset, int pad);
int wzbpos(const void* text, int len, int byte);
int wzcichr(int value, char* out);
// 1 when x is one of the host's missing values (its top 16 bits all ones).
// Inline: the data readers test every value they read.
inline int wzmis(double x) { return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFF ? 1 : 0; }
// wzstcat(dst, dstlen, sep, n, text1, len1, ..., textn, lenn): texts are
// const char*, lengths int.
int wzstcat(void* dst, int dstlen, int sep, int n, ...);
int wzstcom(const void* a, int alen, const void* b, int blen);
int wzstlen(const char* text);
int wzstmov(const void* src, int srclen, void* dst, int dstlen);
int wzstndx(const void* text, int len, const void* pattern, int plen);
int wzstpos(const void* text, int len, int byte);
int wzstrip(const void* text, int len);
int wztxxlt(int mode, const void* src, void* dst, int len);

}  // extern "C"
