// Reading a data set's sidecar: data sets of 10^4 and 10^5 variables (half
// numeric, half character, each with a label and a format) and one record,
// read whole by the store.  Then a table of 10^5 and 10^6 variables built
// as a put-map defines them (each name looked up before it is added),
// written and read back.  The ratios printed at the end are the times of
// the larger size over the smaller: linear code gives about 10.
//
//   build/release/bin/bench_store
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "data/dataset_impl.h"
#include "data/table.h"

namespace {

using namespace zok::data;

std::string& lib() {
  static std::string dir = [] {
    std::string t = "/tmp/zok_bench_store_XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

// The member "w<n>" of n variables, written once.
std::string wide(int n) {
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  table t;
  for (int i = 0; i < n; ++i) {
    column c;
    c.name = (i % 2 ? "v" : "c") + std::to_string(i);
    c.type = i % 2 ? VAR_NUM : VAR_CHAR;
    c.length = i % 2 ? 8 : 1 + i % 7;
    c.label = "the label of variable " + std::to_string(i);
    c.format = i % 2 ? "BEST12." : "$CHAR8.";
    t.columns.push_back(c);
  }
  t.layout();
  t.rows.assign(size_t(t.record_length), ' ');
  const std::string member = "w" + std::to_string(n);
  std::string err;
  if (store_write(lib(), member, t, err) != 0) {
    std::fprintf(stderr, "%s\n", err.c_str());
    std::abort();
  }
  return made[n] = member;
}

void BM_read_wide(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string member = wide(n);
  for (auto _ : state) {
    table t;
    std::string err;
    if (store_read(lib(), member, t, err) != 0) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(t.columns.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_read_wide)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Defines n variables one at a time, each looked up by name first (in
// another case) as a put-map does, then writes the table and reads it back.
// The names change between repetitions, so no lookup is answered from the
// last one's table.
void BM_define_write_read(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int rep = 0;
  for (auto _ : state) {
    table t;
    const std::string stem = "v" + std::to_string(rep++ % 7) + "_";
    for (int i = 0; i < n; ++i) {
      std::string name = stem + std::to_string(i);
      std::string shout = name;
      shout[0] = 'V';
      if (column_index(t, shout.data(), static_cast<int>(shout.size())) >= 0) std::abort();
      column c;
      c.name = std::move(name);
      t.columns.push_back(std::move(c));
    }
    t.layout();
    t.rows.assign(size_t(t.record_length), 0);
    std::string err;
    table back;
    if (store_write(lib(), "defined", t, err) != 0 || store_read(lib(), "defined", back, err) != 0)
      state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(back.columns.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_define_write_read)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.time("BM_read_wide/10000");
  const double large = reporter.time("BM_read_wide/100000");
  if (small > 0 && large > 0)
    std::printf("\n10^5 variables / 10^4 variables: time ratio %.1f (linear: 10)\n", large / small);
  const double d5 = reporter.time("BM_define_write_read/100000");
  const double d6 = reporter.time("BM_define_write_read/1000000");
  if (d5 > 0 && d6 > 0)
    std::printf("define, write and read 10^6 / 10^5 variables: time ratio %.1f (linear: 10)\n",
                d6 / d5);
  std::filesystem::remove_all(lib());
  benchmark::Shutdown();
  return 0;
}
