// What the host costs a procedure per row it reads.  BM_rows_host: the rows
// of a data set of 10^4 observations and two numeric variables read as a
// procedure reads them, through the cursor (xybyget) and a get-map (xyvget);
// BM_rows_array, the anchor: the same records copied from an array, cell by
// cell.  Printed at the end: the host's time a row, and the anchor's time
// over the host's (1 would be a host that costs nothing).  Times are the
// shortest of the repetitions; run with some:
//
//   build/release/bin/bench_host --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "data/library.h"
#include "zok/dataset.h"

namespace {

constexpr int kRows = 10000;

std::string& lib() {
  static std::string dir = [] {
    std::string t = "/tmp/zok_bench_host_XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    std::ofstream out(t + "/u.csv");
    out << "u1,u2\n";
    for (int i = 1; i <= kRows; ++i) out << i / (kRows + 1.0) << ',' << 1 - i / (kRows + 1.0) << '\n';
    return t;
  }();
  return dir;
}

struct open_rows {
  host_dataset* ds = nullptr;
  host_getmap* map = nullptr;
  double row[2] = {0, 0};

  open_rows() {
    char err[256];
    if (zok_libname("BH", lib().c_str(), err, sizeof err) != 0) std::abort();
    host_open_request rq{};
    std::memcpy(rq.libref, "BH      ", 8);
    rq.member_len = 1;
    rq.member[0] = 'u';
    rq.mode = XO_INPUT;
    if (xoopen(&ds, &rq) != XO_OK || xvgeti(ds, 2, &map) != XO_OK) std::abort();
    for (int v = 1; v <= 2; ++v)
      if (xvgetd(map, v, 0, &row[v - 1], 8, 1, 0, 0) != XO_OK) std::abort();
    xvgete(map);
  }
  ~open_rows() { xoclose(ds, 0); }
};

void BM_rows_host(benchmark::State& state) {
  open_rows r;
  host_cursor cursor{};
  cursor.ds = r.ds;
  for (auto _ : state) {
    xbyrwnd(r.ds, 'B');
    double s = 0;
    while (xybyget(&cursor) == XO_OK) {
      xyvget(r.map, 0);
      s += r.row[0] + r.row[1];
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_rows_array(benchmark::State& state) {
  std::vector<double> records(2 * kRows);
  for (int i = 0; i < kRows; ++i) {
    records[2 * i] = (i + 1) / (kRows + 1.0);
    records[2 * i + 1] = 1 - records[2 * i];
  }
  double rec[2], row[2];
  for (auto _ : state) {
    double s = 0;
    for (int i = 0; i < kRows; ++i) {
      std::memcpy(rec, &records[2 * i], sizeof rec);
      benchmark::DoNotOptimize(rec);
      for (int v = 0; v < 2; ++v) std::memcpy(&row[v], &rec[v], 8);
      s += row[0] + row[1];
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_rows_host)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rows_array)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MinReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double anchor = reporter.best("BM_rows_array"), host = reporter.best("BM_rows_host");
  if (anchor > 0 && host > 0)
    std::printf("\nrows read through the host: %.1f ns a row; array / host: %.3f\n",
                host * 1e3 / kRows, anchor / host);
  std::filesystem::remove_all(lib());
  benchmark::Shutdown();
  return 0;
}
