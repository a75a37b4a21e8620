// Host lists: building, walking by position and freeing a list of 10^5 rows
// of five items (each row a sublist: four numbers and a text, as a plot's
// COORDS list holds them), beside a std::vector of the same rows as the
// anchor for ratios.  Run: build/release/bin/bench_lists
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "zok/list.h"

namespace {

constexpr int64_t kRows = 100000;

// The vector's row holds what each sublist holds: four numbers and a label.
struct row {
  double x, y, z, w;
  std::string label;
};

const char kLabel[] = "group 12";

// Each row is a list of its own holding X, Y, Z, W and the eight-character LABEL; the outer list
// stores the row by its id, which walk_list turns back into a list with slistp.
host_list* build_list() {
  host_list* rows = nullptr;
  slnewl(&rows, nullptr, SL_NEW_TASK);
  for (int64_t k = 0; k < kRows; ++k) {
    host_list* r = nullptr;
    slnewl(&r, nullptr, SL_NEW_TASK);
    const double v = static_cast<double>(k);
    slinsd(r, v, -1, "X", 1);
    slinsd(r, v + 0.5, -1, "Y", 1);
    slinsd(r, v * 2, -1, "Z", 1);
    slinsd(r, -v, -1, "W", 1);
    slinsc(r, kLabel, 8, -1, "LABEL", 5);
    slinsl(rows, r->id, -1, nullptr, 0);
  }
  return rows;
}

double walk_list(host_list* rows) {
  double sum = 0;
  // Items are numbered from 1 to count. For row k the four numbers add to 2k + 0.5, and the label
  // adds its length, 8.
  for (int64_t k = 1; k <= rows->count; ++k) {
    int64_t id = 0;
    slitml(rows, k, &id);
    host_list* r = slistp(id, nullptr);
    for (int64_t j = 1; j <= 4; ++j) {
      double d = 0;
      slitmd(r, j, &d);
      sum += d;
    }
    const char* t = nullptr;
    int32_t n = 0;
    slitmc(r, 5, &t, &n);
    sum += n;
  }
  return sum;
}

std::vector<row> build_vector() {
  std::vector<row> rows;
  for (int64_t k = 0; k < kRows; ++k) {
    const double v = static_cast<double>(k);
    rows.push_back({v, v + 0.5, v * 2, -v, kLabel});
  }
  return rows;
}

double walk_vector(const std::vector<row>& rows) {
  double sum = 0;
  // The same sum as walk_list, so both walks do the same arithmetic; label.size() is 8.
  for (const row& r : rows) sum += r.x + r.y + r.z + r.w + static_cast<double>(r.label.size());
  return sum;
}

void ListBuildAndFree(benchmark::State& state) {
  for (auto _ : state) {
    host_list* rows = build_list();
    // The list is freed through the outer list's id; the vector version releases its rows when
    // rows leaves scope at the end of each iteration.
    slfree(rows->id, 1, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void VectorBuildAndFree(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<row> rows = build_vector();
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void ListWalk(benchmark::State& state) {
  host_list* rows = build_list();
  for (auto _ : state) benchmark::DoNotOptimize(walk_list(rows));
  state.SetItemsProcessed(state.iterations() * kRows);
  slfree(rows->id, 1, nullptr);
}

void VectorWalk(benchmark::State& state) {
  std::vector<row> rows = build_vector();
  for (auto _ : state) benchmark::DoNotOptimize(walk_vector(rows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void ListFree(benchmark::State& state) {
  for (auto _ : state) {
    // The build runs with timing paused, so only the release is measured.
    state.PauseTiming();
    host_list* rows = build_list();
    state.ResumeTiming();
    slfree(rows->id, 1, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void VectorFree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The vector is made on the heap so that its destruction happens at the delete, inside the
    // timed region.
    auto* rows = new std::vector<row>(build_vector());
    state.ResumeTiming();
    delete rows;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(ListBuildAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorBuildAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(ListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(ListFree)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorFree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nHost list / std::vector, 10^5 rows of five items:\n");
  // Each pair is a List and a Vector benchmark with the same suffix; a ratio above 1 means the
  // host list is slower. A line is printed only when both times are positive.
  for (const char* what : {"BuildAndFree", "Walk", "Free"}) {
    const double list = reporter.time(std::string("List") + what);
    const double vec = reporter.time(std::string("Vector") + what);
    if (list > 0 && vec > 0) std::printf("  %-14s %8.1f\n", what, list / vec);
  }
  benchmark::Shutdown();
  return 0;
}
