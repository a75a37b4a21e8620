// Custom intervals before calendar data sets can be read: no name is a custom
// interval, so every question about one has no answer.
#include "calendar/custom.h"

#include "calendar/calendar_internal.h"

int getcustomname(const char*, int) { return 0; }

double customINTNX(const interval_record*, double, double) { return cal_missing(); }

double customINTNXE(const interval_record*, double, double) { return cal_missing(); }

double customINTCK(const interval_record*, double, double) { return cal_missing(); }

int customINTFMT(const interval_record*, char*, int16_t* name_length, int16_t* width,
                 int16_t* min_width) {
  if (name_length) *name_length = 0;
  if (width) *width = 0;
  if (min_width) *min_width = 0;
  return -1;
}
