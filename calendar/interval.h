// The calendar and interval library: interval records and names, week
// numbering, retail calendars and day counts, advancing and counting by
// intervals, comparing intervals, default display formats and format
// categories, seasonal cycles, guessing and checking the interval of a
// series.
//
// Values come in three scales: dates are days counted from 1 January 1960
// (day 0, a Friday); datetimes and times are seconds (datetimes from midnight
// of day 0); observation numbers are plain counts.  Every result that cannot
// be computed is the host's ordinary missing value.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/interval.h"  // interval_record, interval_data_info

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

// An interval with its seasonal cycle and default display format.
struct interval_season_record {
  interval_record interval;
  int16_t format_width;
  int16_t format_name_length;
  char format_name[9];
  int32_t nseasons;               // seasons per cycle; 0 = not yet known, else 1..100
  interval_season_record* cycle;  // the seasonal cycle, or null; owned by the record's builder
};
ZOK_OFFSET(interval_season_record, format_width, 44);
ZOK_OFFSET(interval_season_record, format_name_length, 46);
ZOK_OFFSET(interval_season_record, format_name, 48);
ZOK_OFFSET(interval_season_record, nseasons, 60);
ZOK_OFFSET(interval_season_record, cycle, 64);
static_assert(sizeof(interval_season_record) == 72, "interval_season_record layout");

// Results of determining (zintdg*) and checking (zintdc*) a series.
enum : int {
  ZINT_CHK_EXACT = 0,        // every step is one period
  ZINT_CHK_GAPS = 1,         // no step shorter than a period, at least one longer
  ZINT_CHK_SHORT = 2,        // a step shorter than a period, a non-working day, no guess
  ZINT_CHK_MISSING = 10,     // a missing value, or a count that could not be made
  ZINT_CHK_UNSORTED = 20,    // a value below the one before it
  ZINT_CHK_EQUAL = 21,       // a value equal to the one before it
  ZINT_CHK_TOO_FEW = 30,     // fewer than three values
  ZINT_CHK_DSNAME = 102,     // data-set name empty or not valid
  ZINT_CHK_OPEN = 103,       // the data set cannot be opened
  ZINT_CHK_VARIABLE = 104,   // variable name empty, unknown, or no attributes
  ZINT_CHK_NOT_NUMERIC = 105,
  ZINT_CHK_READ = 106,       // a value could not be read
};

struct host_dataset;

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

// ---- seasonal cycles and interval multiplication ---------------------------
// Default seasonal cycle of an interval and its season count (value anchors a
// computed count).  0; 1 no cycle (cycle_out cleared, count 0); 2 a null
// argument or kind 0.
int zintsea(const interval_record* record, interval_record* cycle_out, int32_t* nseasons,
            double value);
// The same for a season record; *nseasons may carry a requested 52 or 53.
int zintsea2(const interval_season_record* season, interval_record* cycle_out, int32_t* nseasons,
             double value);
// Sets season's cycle from a cycle name (cycle_named's name), a season count
// (*nseasons above 0), the record's own, or the defaults.  0, 1 or 2.
int zintsea_set(interval_season_record* season, const interval_record* cycle_named,
                int32_t* nseasons, double value);
// How many seasons of `season` one `cycle` holds; 0, or 1 (out = 0).
int zintsea_calc_nseasons(const interval_season_record* season, const interval_record* cycle,
                          int32_t* out, double value);
// target = source multiplied by k; flags: remainder by 4 picks the cycle
// rule, 4 keeps weeks from becoming years, 8 skips the fit.  0, or 2.
int zintmult(const interval_season_record* source, int k, interval_season_record* target,
             int flags);
// Parses the base name of a kind with a multiplier and a shift (0: none).
// The parser's code; 1 negative multiplier, 2 negative shift, 103 no base name.
int zinticms(int kind, int multiplier, int shift, interval_record* record);
// Multiplied WEEKV and retail intervals as the larger kind.  0, 1 (no rule
// for the kind) or 2 (null).
int zintrsimp(interval_record* record);

// ---- season-aware advance and counting --------------------------------------
// `other` is the season record of the finer interval when season is a YEAR.
double zintnx_seas(const interval_season_record* season, const interval_season_record* other,
                   double value, double n);
double zintck_seas(const interval_season_record* season, const interval_season_record* other,
                   double a, double b);
// Whole intervals from a to b measured from a's position, or missing.
double zintck3(const interval_record* record, double a, double b);
// Beginning of the Sunday-week year containing the date; *year its number,
// *next the next year's beginning (either may be null).  Missing when the
// date cannot be placed.
double zintyrse(int* year, double* next, double value);
// Sunday-week year, week and day (1 = Sunday) of a date.  mode 1: week 53 is
// week 1 of the next year; 52: week 53 is week 52; otherwise 1..53.  0, or 1
// (outputs missing) when the date cannot be placed or an output is null.
int zidywdds(int mode, double* year, double* week, double* day, double value);

// ---- guessing an interval ---------------------------------------------------
// From three consecutive values.  0 found; 1 none fits; 2 a value missing;
// 3 a step below 1 or a value out of range.  info may be null.
int zintget(interval_record* result, interval_data_info* info, double a, double b, double c);
// The interval one period of which runs from start to end; only like->unit
// is read.  Codes as zintget.
int zintfit(const interval_record* like, interval_record* result, interval_data_info* info,
            double start, double end);

// ---- determining and checking the interval of a series ----------------------
// Codes ZINT_CHK_*.  The data-set forms read the current BY group; the
// by-name forms open and close the data set themselves.
int zintdgd(const char* dsname, int dsname_len, const char* varname, int varname_len,
            interval_record* result, interval_data_info* info);
int zintdgp(host_dataset* ds, int varnum, interval_record* result, interval_data_info* info);
int zintdgv(const double* values, long n, interval_record* result, interval_data_info* info);
int zintdcd(const char* dsname, int dsname_len, const char* varname, int varname_len,
            const interval_record* interval, double* first_last);
// first_last (may be null): [0] the first value read, [1] the last (both the
// ordinary missing value when nothing was read).
int zintdcp(host_dataset* ds, int varnum, const interval_record* interval, double* first_last);
int zintdcv(const double* values, long n, const interval_record* interval);

// ---- format categories -----------------------------------------------------
extern const fmtinfox_row fmtinfox[638];
// 4 numeric, 8 date, 9 time, 10 datetime, 0 another category, -1 unknown name.
int zfmttype(const char* name, int length);
// 'o', 'd' or 's' for the name's category; 0 for any other.
int zfmtunits(const char* name, int length);

}  // extern "C"
