// Reading a data set's sidecar: data sets of 10^4 and 10^5 variables (half
// numeric, half character, each with a label and a format) and one record,
// read whole by the store.  The ratio printed at the end is the time of
// 10^5 variables over the time of 10^4: a reader linear in the sidecar
// gives about 10.
//
//   build/release/bin/bench_store
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.time("BM_read_wide/10000");
  const double large = reporter.time("BM_read_wide/100000");
  if (small > 0 && large > 0)
    std::printf("\n10^5 variables / 10^4 variables: time ratio %.1f (linear: 10)\n", large / small);
  std::filesystem::remove_all(lib());
  benchmark::Shutdown();
  return 0;
}
