// Small helpers of the graph engine: the kind of a missing value, the date or
// time class of a format name and the larger of two long integers.
#pragma once

#include <cstdint>

extern "C" {

// 0 when x is not a missing value, else its kind code: the negation of the
// signed byte in bits 40 to 47 (2 for the ordinary missing value).
int wzmisc(double x);
// 1 when the 8-character blank-padded format name names a date format, 2 a
// datetime or time format, 0 otherwise; case does not matter.
int zintfmx(const char* name);
int64_t lmax(int64_t a, int64_t b);

}  // extern "C"
