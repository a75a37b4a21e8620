/*
 * Reads the system clock and, through the exported kernel handle's time record when one exists,
 * keeps that record refreshed and applies its time-zone offset. bkz_lasttime is the shared state:
 * it holds the second of the last refresh, which bkztod tests and updates and qkzdttme reaches
 * through bkztod.
 */
#include "statlib/clock.h"

#include <ctime>
#include <sys/time.h>

#include "runtime/startup.h"
#include "zok/qk.h"

std::atomic<int64_t> bkz_lasttime{0};

namespace {

constexpr double kEpoch1960 = 315619200.0;  // seconds from 1960-01-01 to 1970-01-01

qk_time_record* time_record() {
  return Exported_QKHandle ? Exported_QKHandle->time : nullptr;
}

}  // namespace

double bkztod(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t now = tv.tv_sec;
  const double result = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
  const int64_t last = bkz_lasttime.load(std::memory_order_relaxed);
  // With last at 0 the first call falls through and refreshes. Example: last 100, now 105 returns
  // at once, while now 106 or 99 goes on to refresh.
  if (now >= last && now - last <= 5) return result;
  qk_time_record* rec = time_record();
  if (rec && rec->refresh) {
    rec->refresh();
    // The stamp moves only after a refresh, so without a record every later call takes this path
    // again.
    bkz_lasttime.store(now, std::memory_order_relaxed);
  }
  return result;
}

double qkzdttme(void) {
  const double t = bkztod();
  qk_time_record* rec = time_record();
  return t + kEpoch1960 - (rec ? rec->tz_offset : 0);
}

int32_t qkztime(int32_t* hour, int32_t* minute, double* seconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const time_t now = tv.tv_sec;
  struct tm local;
  localtime_r(&now, &local);
  if (hour) *hour = local.tm_hour;
  if (minute) *minute = local.tm_min;
  if (seconds) *seconds = local.tm_sec + tv.tv_usec / 1e6;
  return 0;
}
