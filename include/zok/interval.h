// Interval records as modules exchange them: a parsed time interval and what
// determining the interval of a series reports besides it.  The calendar
// library fills and reads them; the component server moves them to and from
// host lists for the host's other modules.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// A parsed interval.  The parser clears the whole record before filling it.
struct interval_record {
  char unit;                // 'd' dates, 's' datetimes or times, 'o' observations, 'u' undetermined
  uint8_t kind;             // ZINT_* (calendar/interval.h)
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

// What determining the interval of a series reports besides the interval.
struct interval_data_info {
  interval_record cycle;       // the seasonal cycle
  int32_t nseasons;            // seasons per cycle
  int16_t format_width;
  int16_t format_name_length;
  char format_name[16];        // no terminator
};
ZOK_OFFSET(interval_data_info, nseasons, 44);
ZOK_OFFSET(interval_data_info, format_width, 48);
ZOK_OFFSET(interval_data_info, format_name_length, 50);
ZOK_OFFSET(interval_data_info, format_name, 52);
static_assert(sizeof(interval_data_info) == 68, "interval_data_info layout");
