// The BY-group navigator over 10^6 rows: the group pass (zbynavo, zbynavv,
// zbynavb, zbynavc) on a data set with three BY variables, and the pass
// followed by a walk that reads every group with zbynavg, beside one plain
// read of the same data set (open, every row through a get-map of all its
// variables, close) as the anchor.  Every run opens the data set afresh.
// The ratios printed at the end are each run's time over the plain read's.
//
//   build/release/bin/bench_bynav
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "data/library.h"
#include "riskgraph/bynav.h"
#include "runtime/startup.h"
#include "zok/dataset.h"
#include "zok/pool.h"

namespace {

constexpr int kRows = 1000000;
constexpr char kLib[] = "BENCH   ";
constexpr char kMember[] = "RESULTS";

// 10 x 10 x 10 groups of 1000 rows each, in key order: a numeric, a
// character and a formatted numeric BY variable; two numeric data
// variables and a character one.
void write_data(const std::string& dir) {
  std::ofstream meta(dir + "/results.meta.json");
  meta << R"({"variables": [{"name": "ANALYSIS", "type": "num"},
    {"name": "RESULTNAME", "type": "char", "length": 12},
    {"name": "HORIZON", "type": "num", "format": "F8."},
    {"name": "PL", "type": "num"}, {"name": "VALUE", "type": "num"},
    {"name": "NAME", "type": "char", "length": 8}]})";
  std::ofstream csv(dir + "/results.csv");
  csv << "ANALYSIS,RESULTNAME,HORIZON,PL,VALUE,NAME\n";
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  char line[160];
  for (int r = 0; r < kRows; ++r) {
    const int g = r / (kRows / 1000);
    std::snprintf(line, sizeof line, "%d,Result %02d,%d,%.17g,%.17g,F%d\n", g / 100, (g / 10) % 10,
                  30 * (g % 10), u(rng), u(rng), r % 97);
    csv << line;
  }
}

host_dataset* open_plain() {
  host_open_request rq{};
  std::memcpy(rq.libref, kLib, 8);
  rq.member_len = static_cast<int16_t>(std::strlen(kMember));
  std::memset(rq.member, ' ', sizeof rq.member);
  std::memcpy(rq.member, kMember, std::strlen(kMember));
  rq.mode = XO_INPUT;
  rq.open_value = -1;
  rq.one = 1;
  host_dataset* ds = nullptr;
  return xoopen(&ds, &rq) == 0 ? ds : nullptr;
}

void BM_plain_read(benchmark::State& state) {
  for (auto _ : state) {
    host_dataset* ds = open_plain();
    if (!ds) {
      state.SkipWithError("open failed");
      return;
    }
    int32_t nvars = 0;
    xoinfo(ds, XO_INFO_NVARS, &nvars);
    host_getmap* map = nullptr;
    xvgeti(ds, nvars, &map);
    double numbers[8];
    char texts[8][32];
    for (int32_t n = 1; n <= nvars; ++n) {
      host_var_attr a;
      xvname(ds, n, &a);
      if (a.type == 2) xvgetd(map, n, 0, texts[n - 1], a.length, 8, 0, 0);
      else xvgetd(map, n, 0, &numbers[n - 1], 8, 8, 0, 0);
    }
    xvgete(map);
    host_cursor cursor{};
    cursor.ds = ds;
    cursor.flags = 8;
    cursor.op = XO_OP_NEXT;
    int64_t rows = 0;
    double sum = 0;
    while (xoget(&cursor) == 0) {
      xyvget(map, 0);
      sum += numbers[3];
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    xoclose(ds, 0);
    if (rows != kRows) state.SkipWithError("short read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

zbynav_state* pass(benchmark::State& state) {
  zbynav_state* nav = nullptr;
  const host_name_part member{static_cast<int16_t>(std::strlen(kMember)), "RESULTS"};
  if (zbynavo(&nav, kLib, &member, 0, nullptr) != 0) {
    state.SkipWithError("zbynavo failed");
    zbynavc(nav);
    return nullptr;
  }
  const struct {
    const char* name;
    int role;
  } vars[] = {{"ANALYSIS", 0}, {"RESULTNAME", 0}, {"HORIZON", 0}, {"PL", 1}, {"VALUE", 1}, {"NAME", 1}};
  for (const auto& v : vars) {
    host_name_part n{static_cast<int16_t>(std::strlen(v.name)), {}};
    std::memset(n.text, ' ', sizeof n.text);
    std::memcpy(n.text, v.name, std::strlen(v.name));
    zbynavv(nav, &n, ZBYNAV_EITHER, v.role, 1, nullptr);
  }
  if (zbynavb(nav, nullptr, nullptr, nullptr) != 0 || nav->NBYGroups != 1000) {
    state.SkipWithError("zbynavb failed");
    zbynavc(nav);
    return nullptr;
  }
  return nav;
}

void BM_bynav_pass(benchmark::State& state) {
  for (auto _ : state) {
    zbynav_state* nav = pass(state);
    if (!nav) return;
    zbynavc(nav);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_bynav_pass_and_walk(benchmark::State& state) {
  for (auto _ : state) {
    zbynav_state* nav = pass(state);
    if (!nav) return;
    double* num[2];
    char* chr[1];
    int64_t rows = 0, nobs = 0;
    int32_t id = 0;
    double sum = 0;
    int rc = zbynavp(nav, ZBYNAV_GO_FIRST, nullptr, nullptr, nullptr, nullptr);
    for (;;) {
      if (zbynavg(nav, &nobs, &id, 2, num, 1, chr) != 0) {
        state.SkipWithError("zbynavg failed");
        break;
      }
      rows += nobs;
      sum += num[0][nobs - 1];
      if (rc == ZBYNAV_LAST) break;
      rc = zbynavp(nav, ZBYNAV_GO_NEXT, nullptr, nullptr, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(sum);
    zbynavc(nav);
    if (rows != kRows) state.SkipWithError("the walk missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bynav_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bynav_pass_and_walk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As a module in a method call: the control block's pools are a session
  // pool; the tree walk takes its block from the second.
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  host_pool* session = xmpoolc(65536, 65536, 0);
  v_global_gcb_anchor->pool = v_global_gcb_anchor->pool2 = session;

  char dir[] = "/tmp/zok_bench_bynav_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  write_data(dir);
  char err[256];
  if (zok_libname("BENCH", dir, err, sizeof err) != 0) {
    std::fprintf(stderr, "%s\n", err);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.time("BM_plain_read");
  if (plain > 0) {
    std::printf("\ntime / plain read time, %d rows, 1000 groups:\n", kRows);
    for (const char* run : {"BM_bynav_pass", "BM_bynav_pass_and_walk"})
      std::printf("%24s  %6.2f\n", run, reporter.time(run) / plain);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  v_global_gcb_anchor->pool = v_global_gcb_anchor->pool2 = nullptr;
  xmpoold(session);
  return 0;
}
