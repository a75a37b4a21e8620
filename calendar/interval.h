// The calendar and interval library: interval records and names, week
// numbering, retail calendars and day counts, advancing and counting by
// intervals, comparing intervals, default display formats and format
// categories.
//
// Values come in three scales: dates are days counted from 1 January 1960
// (day 0, a Friday); datetimes and times are seconds (datetimes from midnight
// of day 0); observation numbers are plain counts.  Every result that cannot
// be computed is the host's ordinary missing value.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// Interval kinds.  10, 15 and 20 are the time kinds (counted in seconds),
// 25..31 are day based, 35..63 month based, 64 is the ISO-week year and 65
// (and every code above it) a custom interval defined by a calendar data set.
enum : uint8_t {
  ZINT_NONE = 0,
  ZINT_OBS = 1,
  ZINT_SECOND = 10,
  ZINT_MINUTE = 15,
  ZINT_HOUR = 20,
  ZINT_DAY = 25,
  ZINT_WEEKDAY = 27,
  ZINT_WEEK = 30,
  ZINT_WEEKV = 31,
  ZINT_TENDAY = 35,
  ZINT_SEMIMONTH = 40,
  ZINT_MONTH = 45,
  ZINT_R445MON = 46,
  ZINT_R454MON = 47,
  ZINT_R544MON = 48,
  ZINT_QTR = 50,
  ZINT_R445QTR = 51,
  ZINT_R454QTR = 52,
  ZINT_R544QTR = 53,
  ZINT_SEMIYEAR = 55,
  ZINT_YEAR = 60,
  ZINT_R445YR = 61,
  ZINT_R454YR = 62,
  ZINT_R544YR = 63,
  ZINT_YEARV = 64,
  ZINT_CUSTOM = 65,
};

// A parsed interval.  The parser clears the whole record before filling it.
struct interval_record {
  char unit;                // 'd' dates, 's' datetimes or times, 'o' observations, 'u' undetermined
  uint8_t kind;             // ZINT_*
  int32_t multiplier;       // base intervals per interval, 1..32767
  int32_t shift_minus_one;  // shift - 1; 0 = no shift
  uint8_t workdays;         // WEEKDAY: working days per week
  uint8_t weekend[7];       // WEEKDAY: 1 for each weekend day, Sunday .. Saturday
  char name[22];            // the text as the caller wrote it, NUL-terminated
  int16_t name_length;
};
ZOK_OFFSET(interval_record, unit, 0);
ZOK_OFFSET(interval_record, kind, 1);
ZOK_OFFSET(interval_record, multiplier, 4);
ZOK_OFFSET(interval_record, shift_minus_one, 8);
ZOK_OFFSET(interval_record, workdays, 12);
ZOK_OFFSET(interval_record, weekend, 13);
ZOK_OFFSET(interval_record, name, 20);
ZOK_OFFSET(interval_record, name_length, 42);
static_assert(sizeof(interval_record) == 44, "interval_record layout");

// Results of zintstr.
enum : int {
  ZINT_OK = 0,
  ZINT_E_MULTIPLIER = 1,  // multiplier above 32767
  ZINT_E_SHIFT = 2,       // shift above 32767, zero, beyond the kind's limit, or after a number
  ZINT_E_LENGTH = 101,    // text length outside 1..21 (zinti2s: output too small)
  ZINT_E_SYNTAX = 102,    // a character out of place, bad weekend digits
  ZINT_E_NAME = 103,      // neither an interval name nor a custom interval
  ZINT_E_NULL = 1001,     // a text, record or output missing
};

// One row of the format-name table: the name and its category text.
struct fmtinfox_row {
  const char* name;
  const char* category;  // "date", "time", "datetime", "num", "curr", "binary", ...
};

extern "C" {

// ---- interval names ----------------------------------------------------
// Parses an interval name (length < 0: NUL-terminated) into record.
int zintstr(const char* text, int length, interval_record* record);
// Fills record from the canonical name of a kind; 0, or 1 for a kind without
// one (61..63, custom, unknown), the record untouched.
int zintic(int kind, interval_record* record);
// Writes the record's interval text, NUL-terminated; *size: capacity in,
// length out.  0, 101 when the text and its NUL do not fit, 1001 for null.
int zinti2s(char* out, int* size, const interval_record* record);
// Base name of the record's kind (no terminator) and its length.  0, or 1001
// for a null argument.
int zintbase(char* out, int* length, const interval_record* record);

// ---- week numbering, retail calendars, day counts -------------------------
// Year, week and day of a date under descriptor "U" (Sunday weeks), "W"
// (Monday weeks) or "V" (ISO 8601).  Returns 0, or 1 when the date cannot be
// split or an output place is null (outputs then -1 where writable).
int zidywdd(const char* descriptor, int k, double* year, double* week, double* day, double date);
// Date of ISO day (1 = Monday) of ISO week of ISO year.
double ziddywd(int year, int week, int day);
// Date of day (1 = Sunday) of week of the Sunday-week year, or missing.
double ziddywds(int year, int week, int day);
// Calendar (0) or retail (445, 454, 544) month, day and year of a date; 0,
// the host's code for calendar 0, -2 for another calendar number, 1 when the
// date cannot be split.
int zidmdydf(int* month, int* day, int* year, int calendar, double date);
void diff_actact(int month1, int day1, int year1, int month2, int day2, int year2, int64_t* days,
                 double* years);
int64_t diff_actual(int month1, int day1, int year1, int month2, int day2, int year2);
int64_t dateOffset(int month, int day, int year);
int isLeapYear(int year);
int64_t diff_30_360(int month1, int day1, int year1, int month2, int day2, int year2);
int lastDay(int year, int month);

// ---- advancing, counting, comparing -------------------------------------
double zintnx2(const interval_record* record, double start, double n);
double zintnx3(const interval_record* record, const char* alignment, interval_record* shift_record,
               double start, double n);
int zintshft(const interval_record* record, interval_record* out);
double zintck2(const interval_record* record, double a, double b);
double zintc(const interval_record* a, const interval_record* b);

// ---- default display formats ---------------------------------------------
// name receives the format name without a terminator (at most 8 bytes).
void zintfmt(const interval_record* record, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width);
void zintfmd(const interval_record* record, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width);
void zintfmm(const interval_record* record, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width, double value);
void zintfmp(const interval_record* record, char* name, int16_t* name_length, int16_t* width,
             int16_t* min_width, double first, double last);

// ---- format categories -----------------------------------------------------
extern const fmtinfox_row fmtinfox[638];
// 4 numeric, 8 date, 9 time, 10 datetime, 0 another category, -1 unknown name.
int zfmttype(const char* name, int length);
// 'o', 'd' or 's' for the name's category; 0 for any other.
int zfmtunits(const char* name, int length);

}  // extern "C"
