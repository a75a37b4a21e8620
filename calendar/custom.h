// Custom intervals: intervals whose periods are listed in calendar data sets
// named by the INTERVALDS system option.  The rest of the library reaches them
// only through these functions.  None of them changes the record or text it is
// given.
#pragma once

#include <cstdint>

#include "calendar/interval.h"

extern "C" {

// ZINT_CUSTOM when the name (length bytes, any case) names a custom interval,
// else 0.
int getcustomname(const char* name, int length);

// Beginning of the period n periods after the one that x selects; missing when
// there is none.
double customINTNX(const interval_record* interval, double x, double n);
// End of that period.
double customINTNXE(const interval_record* interval, double x, double n);
// Number of periods from the one containing a to the one containing b.
double customINTCK(const interval_record* interval, double a, double b);
// Default display format of the interval's values (outputs as zintfmt);
// 0, or a negative code when it cannot be found.
int customINTFMT(const interval_record* interval, char* name, int16_t* name_length, int16_t* width,
                 int16_t* min_width);

}  // extern "C"
