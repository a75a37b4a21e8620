// Custom intervals: intervals whose periods are listed in calendar data sets
// named by the INTERVALDS system option.  The rest of the library reaches them
// only through these functions.  None of them changes the record or text it is
// given.
//
// A calendar data set holds one period per observation: its first date (or
// datetime) in BEGIN and, optionally, its last one in END and its position in
// the seasonal cycle in SEASON.  An interval named by an entry with a
// multiplier m and a shift s groups m observations per period, the first
// group beginning after the first s - 1 observations.  Four special missing
// values name places in a calendar: .F the first period, .L the last, .M the
// open period before the first BEGIN (and its begin) and .I the open period
// after the calendar (and its end).
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "zok/abi.h"
#include "zok/dataset.h"

// One entry of the INTERVALDS option.  An empty entry (lengths 0, texts
// blank) stands for an interval that is not defined.
struct custom_interval_entry {
  int16_t name_length;
  char name[32];
  int16_t libref_length;
  char libref[32];
  int16_t member_length;
  char member[32];
};
ZOK_OFFSET(custom_interval_entry, libref_length, 34);
ZOK_OFFSET(custom_interval_entry, member_length, 68);
static_assert(sizeof(custom_interval_entry) == 102, "custom_interval_entry layout");

enum : int { CUSTOM_INTERVAL_ENTRIES = 10 };  // entries read from the option

// An open calendar data set: the entry, the interval's multiplier and stored
// shift, the cursor (its ds is the open data set), the get-map and the
// places it fills.  The map points into the record, so it stays where it
// was opened.
struct custom_interval_reader {
  custom_interval_entry entry;
  int32_t multiplier;
  int32_t shift;
  host_cursor cursor;
  host_getmap* map;
  double begin;
  double end;
  double season;
  int32_t has_end;
  int32_t has_season;
};

extern "C" {

// Fills the table from the option; more entries than the table holds are
// dropped with a warning.
void parseIntervalOptions(custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES], int* count);

// The entry of the interval, with its multiplier and stored shift (shift - 1).
// 0; -1 when the interval names no entry (out is then the empty entry and
// both numbers -1).
int getCustomIntervalDSRef(custom_interval_entry* out, const interval_record* interval,
                           int* multiplier, int* shift);

// ZINT_CUSTOM when the name (length bytes, any case) names a custom interval,
// else 0.
int getcustomname(const char* name, int length);

// Opens the entry's calendar and maps BEGIN, END and SEASON into the three
// places; the cursor receives the open data set.  0 or -1.
int openDS(const custom_interval_entry* entry, double* begin, double* end, double* season,
           host_cursor* cursor, host_getmap** map, int* has_end, int* has_season);

// The period of one observation (its number, or .L for the last).  With a
// reader the calendar is read through it and left open; without one it is
// opened and closed here.  0 or -1.
int customGetObs(const interval_record* interval, double* begin, double* end, double* season,
                 custom_interval_reader* reader, double observation);

// The period n periods after the one that x selects: its begin, end and
// season.  0, or non-zero with every output missing.
int customINTNXBES(const interval_record* interval, double* begin, double* end, double* season,
                   double x, double n);
// Beginning of that period; missing when there is none.
double customINTNX(const interval_record* interval, double x, double n);
// End of that period.
double customINTNXE(const interval_record* interval, double x, double n);
// Season of that period.
double customINTINDEX(const interval_record* interval, double x, double n);
// Number of periods from the one containing a to the one containing b.
double customINTCK(const interval_record* interval, double a, double b);
// Seasons per cycle: the largest SEASON; missing without SEASON values and
// for intervals with a multiplier above 1.
double customINTSEAS(const interval_record* interval);
// Default display format of the interval's values (outputs as zintfmt, at
// most 8 bytes of name); 0, or a negative code when it cannot be found.
int customINTFMT(const interval_record* interval, char* name, int16_t* name_length, int16_t* width,
                 int16_t* min_width);

}  // extern "C"
