// The host clock: local date-time in seconds from 1 January 1960.
#include <atomic>
#include <ctime>
#include <sys/time.h>

#include "zok/host.h"
#include "test_hooks.h"

namespace {

constexpr double kEpoch1960 = 315619200.0;  // seconds from 1960-01-01 to 1970-01-01

// Adds the local zone's offset from UTC (tm_gmtoff) to the Unix seconds, so the value counts local
// wall time, with the microseconds as a fraction.
double system_clock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm local;
  localtime_r(&now, &local);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(local.tm_gmtoff) + kEpoch1960 +
         tv.tv_usec / 1e6;
}

// Atomic, so a replacement clock can be swapped in while other threads read the time.
std::atomic<double (*)(void)> clock_fn{system_clock};

}  // namespace

double wzdttme(void) { return clock_fn.load()(); }

double ztime(void) { return clock_fn.load()(); }

// A null clock puts the system clock back.
void zok_clock_set(double (*clock)(void)) { clock_fn.store(clock ? clock : system_clock); }
