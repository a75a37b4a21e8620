// The host's date services.  A date is a double counting days from
// 1 January 1960 (day 0, a Friday); a datetime counts seconds from midnight of
// that day.  The calendar is the Gregorian one, extended backwards where
// needed; the host handles dates from 1 January 1582 (day -138061) to
// 31 December 9999 (day 2936549) and refuses every other date.
#pragma once

#include "zok/abi.h"

inline constexpr int HOST_DATE_FIRST = -138061;  // 1 January 1582
inline constexpr int HOST_DATE_LAST = 2936549;    // 31 December 9999
inline constexpr int HOST_YEAR_FIRST = 1582;
inline constexpr int HOST_YEAR_LAST = 9999;

extern "C" {

// Splits a date into month (1..12), day of the month and year.  A fractional
// date stands for the day it falls in.  Returns 0; 1 when the date is missing,
// not finite or outside the host's range (the outputs are then not written);
// 2 when an output place is null.
ZOK_HOST_API int zidmdyd(int* month, int* day, int* year, double date);

// The date of a month, day and year; the host's ordinary missing value when
// the three do not name a day from 1 January 1582 to 31 December 9999.
ZOK_HOST_API double ziddmdy(int month, int day, int year);

// ziddmdy with its parts as doubles.  A missing or fractional part, or one
// that is not finite, gives the ordinary missing value.
ZOK_HOST_API double zmdy(double month, double day, double year);

// Day of the week of a date: 1 = Sunday .. 7 = Saturday; 0 when the date
// cannot be split (see zidmdyd).
ZOK_HOST_API int zwekday(double date);

// Calendar year of a date; 0 when the date cannot be split (see zidmdyd).
ZOK_HOST_API int zyear(double date);

// Time-of-day part of a datetime or time: seconds since the last midnight, in
// [0, 86400).  A missing value is returned as it is; a value that is not finite
// gives the ordinary missing value.
ZOK_HOST_API double ztimprt(double datetime);

// Converts srclen bytes of text from the product's own encoding into the
// session encoding, writing at most *dstlen bytes into dst (no terminator);
// *dstlen receives the number of bytes written.  Returns 0; 1 when src, dst or
// dstlen is null or a length is negative (*dstlen = 0 when it can be written);
// 2 when the converted text is longer than *dstlen (what fits is written).
ZOK_HOST_API int wztxcm2s(const char* src, int srclen, char* dst, int* dstlen);

}  // extern "C"
