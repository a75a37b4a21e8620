// Task times: the CPU time of the thread running the step and the elapsed
// time, read from the system's clocks.
#include <atomic>
#include <ctime>

#include "zok/task.h"
#include "test_hooks.h"

namespace {

double milliseconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void system_times(double* cpu_ms, double* elapsed_ms) {
  *cpu_ms = milliseconds(CLOCK_THREAD_CPUTIME_ID);
  *elapsed_ms = milliseconds(CLOCK_MONOTONIC);
}

std::atomic<zok_ttinfo_fn> times_fn{system_times};

}  // namespace

int32_t wttinfo(void*, double* cpu_ms, double* elapsed_ms) {
  double cpu = 0.0, elapsed = 0.0;
  times_fn.load()(&cpu, &elapsed);
  if (cpu_ms) *cpu_ms = cpu;
  if (elapsed_ms) *elapsed_ms = elapsed;
  return 0;
}

void zok_ttinfo_set(zok_ttinfo_fn fn) { times_fn.store(fn ? fn : system_times); }
