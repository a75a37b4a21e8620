// Small helpers of the graph engine: the kind of a missing value, the date or
// time class of a format name, justification of blank-padded text, and the
// larger of two long integers.
#pragma once

#include <cstdint>

extern "C" {

// 0 when x is not a missing value, else its kind code: the negation of the
// signed byte in bits 40 to 47 (2 for the ordinary missing value).
int wzmisc(double x);
// 1 when the 8-character blank-padded format name names a date format, 2 a
// datetime or time format, 0 otherwise; case does not matter.
int zintfmx(const char* name);
// Justifies the blank-padded text of width bytes in place: mode 'L' or 'l'
// left, 'R' or 'r' right, 'C' or 'c' centred (an odd blank goes to the
// right); any other mode only measures.  Reports the length of the text
// without surrounding blanks and the position of its first character (both
// 0 for an all-blank text, which is left alone); either place may be null.
void wzstjls(char* text, int32_t width, int32_t mode, int32_t* length, int32_t* offset);
// The same, returning the length.
int32_t wzstjus(char* text, int32_t width, int32_t mode);
int64_t lmax(int64_t a, int64_t b);

}  // extern "C"
