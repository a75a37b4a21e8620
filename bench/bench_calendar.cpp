// Advancing (zintnx2) and counting (zintck2) by MONTH, WEEK, WEEKDAY and
// DTHOUR intervals, over a fixed array of start values spread across
// 1900..2100 and counts in -50..50.  Items per second are calls per second.
//
//   build/release/bin/bench_calendar
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "calendar/interval.h"
#include "runtime/startup.h"

namespace {

// A power of two, so that the index step `(i + 1) & (kCount - 1)` wraps without a division; for
// example, i = 4095 gives 4096 & 4095 = 0.
constexpr int kCount = 4096;

struct inputs {
  std::vector<double> start, n, other;
};

// Deterministic spread of dates (days) or datetimes (seconds).
const inputs& make_inputs(bool seconds) {
  // One array set for days and one for seconds. Each is filled on the first call that finds it
  // empty, and later calls return the same arrays, so every benchmark that uses the same unit
  // reads identical inputs.
  static inputs by_day, by_second;
  inputs& in = seconds ? by_second : by_day;
  if (in.start.empty()) {
    // The fixed seed and the three shift-xor steps below give the same sequence on every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    const double lo = -21915, span = 73049;  // 1 January 1900 .. 31 December 2099
    for (int i = 0; i < kCount; ++i) {
      const double day = lo + static_cast<double>(next() % static_cast<uint64_t>(span));
      // The second date lies 0 to 3649 days after the first, so count always gets a start no later
      // than its end.
      const double later = day + static_cast<double>(next() % 3650);
      // The seconds within the day, added only when the values are datetimes.
      const double frac = static_cast<double>(next() % 86400);
      in.start.push_back(seconds ? day * 86400 + frac : day);
      in.other.push_back(seconds ? later * 86400 + frac : later);
      // Casting to a signed type before subtracting 50 keeps values below 50 from wrapping as
      // unsigned numbers: 7 becomes -43, and 100 becomes 50.
      in.n.push_back(static_cast<double>(static_cast<int64_t>(next() % 101) - 50));
    }
  }
  return in;
}

// Every benchmark sets these globals at its start, before any interval call.
void set_anchors() {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
}

interval_record parse(const char* name) {
  interval_record r;
  zintstr(name, -1, &r);
  return r;
}

void advance(benchmark::State& state, const char* name, bool seconds) {
  set_anchors();
  // The interval is parsed once, outside the timed loop, so only zintnx2 or zintck2 is measured.
  const interval_record r = parse(name);
  const inputs& in = make_inputs(seconds);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zintnx2(&r, in.start[i], in.n[i]));
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void count(benchmark::State& state, const char* name, bool seconds) {
  set_anchors();
  const interval_record r = parse(name);
  const inputs& in = make_inputs(seconds);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zintck2(&r, in.start[i], in.other[i]));
    i = (i + 1) & (kCount - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// The last argument chooses datetimes in seconds for DTHOUR and dates in days for the other
// intervals.
BENCHMARK_CAPTURE(advance, MONTH, "MONTH", false);
BENCHMARK_CAPTURE(advance, WEEK, "WEEK", false);
BENCHMARK_CAPTURE(advance, WEEKDAY, "WEEKDAY", false);
BENCHMARK_CAPTURE(advance, DTHOUR, "DTHOUR", true);
BENCHMARK_CAPTURE(count, MONTH, "MONTH", false);
BENCHMARK_CAPTURE(count, WEEK, "WEEK", false);
BENCHMARK_CAPTURE(count, WEEKDAY, "WEEKDAY", false);
BENCHMARK_CAPTURE(count, DTHOUR, "DTHOUR", true);

}  // namespace

BENCHMARK_MAIN();
