// Clock routines over the system clock and the kernel layer's time record.
#pragma once

#include <atomic>
#include <cstdint>

// Whole seconds at which bkztod last asked the kernel layer to refresh its
// time record.  Atomic: callers on several threads at worst refresh twice.
extern std::atomic<int64_t> bkz_lasttime;

extern "C" {

// Seconds since 1 January 1970 with microseconds.  When the seconds have gone
// back or moved on by more than 5 since the last refresh, and the kernel
// layer has a time record with a refresh entry, calls the refresh first.
double bkztod(void);

// bkztod() + 315619200 (1960 to 1970) - the kernel layer's time-zone offset:
// the local date-time in seconds from 1 January 1960.  Without a kernel-layer
// time record the offset counts as 0.
double qkzdttme(void);

// The local wall-clock time; always 0.
int32_t qkztime(int32_t* hour, int32_t* minute, double* seconds);

}  // extern "C"
