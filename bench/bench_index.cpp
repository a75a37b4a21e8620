// Index positioning against a scan: a data set of 10^6 records whose numeric
// variable KEY holds 0 .. 10^6 - 1 in a random order.  BM_index_build
// defines an index on KEY and reads its first record (the index is built
// then); BM_index_lookup positions on 10^5 random keys, from key to key, and
// reads the record each finds; BM_scan_lookup finds one key the way a
// caller without an index does, with a WHERE clause over every record.  The
// ratio printed at the end is a scan's time over one positioned lookup's.
//
//   build/release/bin/bench_index
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "data/library.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// One million records, and one hundred thousand positioned lookups timed per iteration of
// BM_index_lookup.
constexpr int kRecords = 1000000;
constexpr int kLookups = 100000;

// Every open, for output or input, names the same member facts in library BENCH; the libref is
// blank-padded to eight characters.
host_open_request request(uint32_t mode) {
  host_open_request rq{};
  std::memcpy(rq.libref, "BENCH   ", 8);
  rq.member_len = 5;
  std::memcpy(rq.member, "facts", 5);
  rq.mode = mode;
  rq.open_value = -1;
  rq.one = 1;
  return rq;
}

void quiet(void*, int, const char*, int) {}

// The data set, written once and kept open for input.
host_dataset* facts() {
  // The lambda runs once, on the first call; main calls facts() before running the benchmarks, so
  // the million-record write is never inside a timed loop.
  static host_dataset* ds = [] {
    char dir[] = "/tmp/zok_bench_index_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    char err[256];
    if (zok_libname("BENCH", dir, err, sizeof err) != 0) std::abort();
    // The keys 0 .. kRecords - 1, each exactly once, shuffled with a fixed seed so every run
    // writes the same order.
    std::vector<double> keys(kRecords);
    std::iota(keys.begin(), keys.end(), 0.0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    host_open_request rq = request(XO_OUTPUT);
    host_dataset* out = nullptr;
    if (xoopen(&out, &rq) != XO_OK) std::abort();
    host_putmap* pm = nullptr;
    double key = 0, value = 0;
    char name[8];
    host_var_attr a;
    // Three variables in order KEY, VALUE, NAME; KEY comes first, which is why the index
    // definitions below pass variable number 1.
    xvputi(out, 3, 0, &pm);
    xvnamei(&a);
    a.name = "KEY";
    a.name_len = 3;
    xvputd(pm, &a, 1, &key, 0, 0, 0);
    a.name = "VALUE";
    a.name_len = 5;
    xvputd(pm, &a, 1, &value, 0, 0, 0);
    a.name = "NAME";
    a.name_len = 4;
    // NAME is the one text variable, eight bytes long.
    a.type = 2;
    a.length = 8;
    xvputd(pm, &a, 1, name, 0, 0, 0);
    xvpute(pm);
    host_cursor c{};
    c.ds = out;
    c.flags = 8;
    for (int i = 0; i < kRecords; ++i) {
      key = keys[static_cast<size_t>(i)];
      value = i * 0.5;
      char text[16];
      // For i = 42 the text is "n0000042", eight characters; only those eight are copied into
      // name, so the terminating null is left out.
      std::snprintf(text, sizeof text, "n%07d", i);
      std::memcpy(name, text, sizeof name);
      xyvput(pm, 0);
      out->add(&c);
    }
    // From here on the host's output goes to quiet, which drops it.
    zok_out_sink(quiet, nullptr);
    xoclose(out, 0);
    rq = request(XO_INPUT);
    host_dataset* in = nullptr;
    if (xoopen(&in, &rq) != XO_OK) std::abort();
    return in;
  }();
  return ds;
}

// Keys drawn uniformly over the whole key range with their own seed; repeats are possible, and
// every one exists in the data set.
const std::vector<double>& lookups() {
  static const std::vector<double> k = [] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    std::vector<double> v(kLookups);
    for (double& x : v) x = pick(rng);
    return v;
  }();
  return k;
}

void BM_index_build(benchmark::State& state) {
  host_dataset* ds = facts();
  const int32_t var = 1;
  host_cursor c{};
  c.ds = ds;
  c.flags = 8;
  c.op = XO_OP_NEXT;
  // Each iteration defines, selects and first reads the index, which is what builds it; the drop
  // runs with timing paused, so only the build is measured.
  for (auto _ : state) {
    host_index* ix = nullptr;
    if (xikdef2(ds, "KEY", 3, &var, 1, 0, &ix) != XO_OK) state.SkipWithError("define");
    xikset(ds, ix);
    benchmark::DoNotOptimize(ds->read(&c));
    state.PauseTiming();
    xikdrop(ds, ix);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_index_lookup(benchmark::State& state) {
  host_dataset* ds = facts();
  const int32_t var = 1;
  host_index* ix = nullptr;
  // The index is named KEYS, apart from the KEY index that BM_index_build defines and drops.
  if (xikdef2(ds, "KEYS", 4, &var, 1, 0, &ix) != XO_OK) state.SkipWithError("define");
  xikset(ds, ix);
  host_cursor c{};
  c.ds = ds;
  c.flags = 8;
  c.op = XO_OP_NEXT;
  ds->read(&c);  // builds the index
  unsigned char key[8];
  int64_t found = 0;
  for (auto _ : state) {
    for (double k : lookups()) {
      // Each key is converted to its eight-byte form and given as both bounds of the positioning.
      wzcsdbl(k, key);
      xikpnt(ds, key, 'E', key, 'E');
      found += ds->read(&c) == XO_OK;
    }
  }
  // Every looked-up key exists, so each lookup must find one record.
  if (found != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("missed a key");
  // The index is deselected and dropped so that BM_scan_lookup reads the data set without it.
  xikset(ds, nullptr);
  xikdrop(ds, ix);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_scan_lookup(benchmark::State& state) {
  host_dataset* ds = facts();
  host_cursor c{};
  c.ds = ds;
  c.flags = 8;
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    // The keys are taken in turn, wrapping at kLookups; iteration 3 looks for lookups()[3].
    const std::string clause = "KEY = " + std::to_string(static_cast<int>(lookups()[i++ % kLookups]));
    host_where* w = nullptr;
    xowpars(clause.data(), static_cast<int>(clause.size()), &w);
    xowpush(ds, w, 2);
    c.op = XO_OP_FIRST;
    // The cursor is positioned at the first record that passes the WHERE clause and then read
    // forward; each key is unique, so one record is counted per iteration.
    xopnt(&c);
    c.op = XO_OP_NEXT;
    while (ds->read(&c) == XO_OK) ++found;
    xowpop(ds, 2);
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("missed a key");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_index_build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_index_lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_lookup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  facts();
  RatioReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // BM_index_lookup's time covers kLookups lookups, so dividing gives one lookup, comparable with
  // one scan.
  const double lookup = reporter.time("BM_index_lookup") / kLookups;
  const double scan = reporter.time("BM_scan_lookup");
  if (lookup > 0 && scan > 0)
    std::printf("\none key in %d records: scan time / positioned lookup time = %.0f\n", kRecords,
                scan / lookup);
  host_dataset* ds = facts();
  xoclose(ds, XO_CLOSE_DISCARD);
  if (const char* dir = zok_libpath("BENCH")) std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return 0;
}
