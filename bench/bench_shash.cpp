// Hash tables against std::unordered_map: 10^6 inserts, then 10^6 lookups,
// of the keys "k1" .. "k1000000" (the SHASH statement's keys), in a table of
// about one bucket per key, with the exact key functions (charHash,
// charComp) and with the case-blind ones (charHashU, charCompU).  The
// unordered_map is reserved for the keys and hashes string_views.  Items per
// second are keys per second; the ratios printed at the end are the
// unordered_map's time over the table's (above 1: the table is faster).
//
// The case-blind hash is a weighted sum of the key's bytes; keys this short
// and this alike give it a few thousand distinct values, so its chains are
// hundreds of nodes long here.  It is meant for variable names in tables of
// a few hundred entries, and its buckets are part of the tables' behaviour.
//
//   build/release/bin/bench_shash
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "riskengine/shash.h"
#include "runtime/startup.h"

namespace {

constexpr int kKeys = 1000000;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v;
    v.reserve(kKeys);
    for (int i = 1; i <= kKeys; ++i) v.push_back("k" + std::to_string(i));
    return v;
  }();
  return k;
}

enum setup : int64_t { kExact = 0, kCaseBlind = 1 };

qk_pool* new_pool() {
  qk_pool_params params{};
  return Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "BENCH");
}

shash_table* new_table(qk_pool* pool, int64_t kind) {
  shash_params p{};
  p.pool = pool;
  p.size = kKeys;
  p.nodes_per_block = 4096;
  p.case_insensitive = kind == kCaseBlind;
  return shash_create_table(&p);
}

void fill(shash_table* t) {
  for (const auto& k : keys()) shash_insert_item(t, k.c_str(), const_cast<char*>(k.c_str()));
}

void BM_shash_insert(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    qk_pool* pool = new_pool();
    shash_table* t = new_table(pool, state.range(0));
    fill(t);
    benchmark::DoNotOptimize(shash_get_num_items(t));
    state.PauseTiming();
    pool->ops->destroy(pool);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.size()));
}

void BM_shash_query(benchmark::State& state) {
  const auto& k = keys();
  qk_pool* pool = new_pool();
  shash_table* t = new_table(pool, state.range(0));
  fill(t);
  for (auto _ : state)
    for (const auto& key : k) benchmark::DoNotOptimize(shash_query_item(t, key.c_str()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.size()));
  pool->ops->destroy(pool);
}

using string_map = std::unordered_map<std::string_view, const char*>;

void BM_unordered_insert(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    string_map m;
    m.reserve(k.size());
    for (const auto& key : k) m.emplace(key, key.c_str());
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    m = string_map();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.size()));
}

void BM_unordered_query(benchmark::State& state) {
  const auto& k = keys();
  string_map m;
  m.reserve(k.size());
  for (const auto& key : k) m.emplace(key, key.c_str());
  for (auto _ : state)
    for (const auto& key : k) benchmark::DoNotOptimize(m.find(std::string_view(key.c_str())));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.size()));
}

BENCHMARK(BM_shash_insert)->Arg(kExact)->Arg(kCaseBlind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shash_query)->Arg(kExact)->Arg(kCaseBlind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unordered_insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unordered_query)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As a module after its start-up.
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double insert = reporter.time("BM_unordered_insert");
  const double query = reporter.time("BM_unordered_query");
  const char* names[] = {"exact", "case-blind"};
  std::printf("\nunordered_map time / table time, %d keys:\n%12s  %8s  %8s\n", kKeys, "table", "insert", "query");
  for (int s = 0; s < 2; ++s) {
    const double ti = reporter.time("BM_shash_insert/" + std::to_string(s));
    const double tq = reporter.time("BM_shash_query/" + std::to_string(s));
    std::printf("%12s  %8.2f  %8.2f\n", names[s], ti > 0 ? insert / ti : 0.0, tq > 0 ? query / tq : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
