// AVL trees against std::set: 10^6 inserts of shuffled 8-byte keys, 10^6
// finds of the same keys in another order, and a full in-order walk, with
// the graph engine's ztrebdf/ztrefdf/ztreord (byte keys, no compare
// routine, and CompD-style doubles through a routine) and the host's
// ztrebld/ztrefnd.  The tree nodes are one array allocated once, as the
// group entries of the BY-group navigator are; std::set allocates a node
// per key.  Items per second are keys per second; the ratios printed at the
// end are std::set's time over the tree's (above 1: the tree is faster).
//
//   build/release/bin/bench_tree
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "bench/ratio_reporter.h"
#include "riskgraph/tree.h"
#include "runtime/startup.h"
#include "zok/tree.h"

namespace {

// Duplicates are dropped after drawing, so the tree holds keys().size() keys, which can be fewer
// than this; every item count below uses keys().size().
constexpr int kKeys = 1000000;

// The header comes first, so a ztre_node* is also the node's address, and offsets into the node
// can be measured from the header.
struct node {
  ztre_node header;
  unsigned char key[8];  // big-endian, so that byte order is numeric order
  double number;
};
constexpr int32_t kKey = offsetof(node, key);
constexpr int32_t kNumber = offsetof(node, number);

const std::vector<uint64_t>& keys() {
  static const std::vector<uint64_t> k = [] {
    std::vector<uint64_t> v(kKeys);
    std::mt19937_64 rng(42);
    // Shifting right by 11 leaves 53 bits, so each key converts exactly to a double and the
    // routine compare orders keys just as the byte compare does.
    for (uint64_t& x : v) x = rng() >> 11;  // exact as doubles too
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    // The keys are sorted only to drop duplicates; the shuffle makes the inserts arrive in random
    // order.
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  }();
  return k;
}

// The same keys in a second order, so every find succeeds but does not follow the order of
// insertion.
const std::vector<uint64_t>& probes() {
  static const std::vector<uint64_t> p = [] {
    std::vector<uint64_t> v = keys();
    std::mt19937_64 rng(7);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  }();
  return p;
}

void set_key(node& n, uint64_t k) {
  // Most significant byte first: k = 0x0102030405060708 gives key[0] = 0x01 through key[7] = 0x08,
  // so comparing bytes from key[0] orders keys numerically.
  for (int i = 0; i < 8; ++i) n.key[i] = static_cast<unsigned char>(k >> (56 - 8 * i));
  n.number = static_cast<double>(k);
}

// The length argument is unused; the offset is kNumber, and memcpy reads the doubles without any
// alignment requirement.
int compare_numbers(const ztre_node* a, const ztre_node* b, int32_t, int32_t offset) {
  double x, y;
  std::memcpy(&x, reinterpret_cast<const char*>(a) + offset, 8);
  std::memcpy(&y, reinterpret_cast<const char*>(b) + offset, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// These values are the benchmark arguments, and main rebuilds run names as "BM_tree_insert/0" to
// "/2" in this order, matching names[].
enum kind : int64_t { kBytes = 0, kRoutine = 1, kHost = 2 };

ztre_node* insert(ztre_tree* root, node* n, int64_t k) {
  switch (k) {
    case kBytes: return ztrebdf(root, &n->header, 8, kKey, nullptr);
    case kRoutine: return ztrebdf(root, &n->header, 8, kNumber, compare_numbers);
    default: return ztrebld(root, &n->header, 8, kKey);
  }
}

ztre_node* find(ztre_tree* root, const node* n, int64_t k) {
  switch (k) {
    case kBytes: return ztrefdf(root, &n->header, 8, kKey, nullptr);
    case kRoutine: return ztrefdf(root, &n->header, 8, kNumber, compare_numbers);
    default: return ztrefnd(root, &n->header, 8, kKey);
  }
}

// assign resets every node, header included, and keeps the vector's storage after the first call,
// so the insert loop times no node allocation.
ztre_node* build(std::vector<node>& nodes, int64_t k) {
  const auto& ks = keys();
  nodes.assign(ks.size(), node{});
  ztre_tree root = nullptr;
  for (size_t i = 0; i < ks.size(); ++i) {
    set_key(nodes[i], ks[i]);
    insert(&root, &nodes[i], k);
  }
  return root;
}

void BM_tree_insert(benchmark::State& state) {
  std::vector<node> nodes;
  for (auto _ : state) benchmark::DoNotOptimize(build(nodes, state.range(0)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

void BM_tree_find(benchmark::State& state) {
  std::vector<node> nodes;
  // Probe nodes are separate from the tree nodes and carry the same key and number, so each find
  // matches by key, not by node address.
  ztre_tree root = build(nodes, state.range(0));
  std::vector<node> ps(probes().size());
  for (size_t i = 0; i < ps.size(); ++i) set_key(ps[i], probes()[i]);
  for (auto _ : state)
    for (const node& p : ps) benchmark::DoNotOptimize(find(&root, &p, state.range(0)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ps.size()));
}

void BM_tree_walk(benchmark::State& state) {
  std::vector<node> nodes;
  ztre_tree root = build(nodes, kBytes);
  for (auto _ : state) {
    int64_t n = 0;
    // The loop relies on ztreord giving the next node in order on each call with the same root,
    // and null after the last one.
    for (ztre_node* p = ztreord(root); p; p = ztreord(root)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

void BM_set_insert(benchmark::State& state) {
  for (auto _ : state) {
    std::set<uint64_t> s;
    for (uint64_t k : keys()) s.insert(k);
    benchmark::DoNotOptimize(s.size());
    // Emptying the set while the timer is paused keeps the freeing of a million nodes out of the
    // insert time.
    state.PauseTiming();
    s = std::set<uint64_t>();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

void BM_set_find(benchmark::State& state) {
  const std::set<uint64_t> s(keys().begin(), keys().end());
  for (auto _ : state)
    for (uint64_t k : probes()) benchmark::DoNotOptimize(s.find(k));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

void BM_set_walk(benchmark::State& state) {
  const std::set<uint64_t> s(keys().begin(), keys().end());
  for (auto _ : state) {
    int64_t n = 0;
    // Each step reads the key, so the walk cannot be optimised away.
    for (auto it = s.begin(); it != s.end(); ++it) benchmark::DoNotOptimize(n += static_cast<int64_t>(*it & 1));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

BENCHMARK(BM_tree_insert)->Arg(kBytes)->Arg(kRoutine)->Arg(kHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_find)->Arg(kBytes)->Arg(kRoutine)->Arg(kHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_set_insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_set_find)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_set_walk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As a module after its start-up; the walk takes its block from the
  // host's second pool.
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  // The second pool must exist before the walk benchmark runs, and it is freed only after every
  // benchmark has finished.
  v_global_gcb_anchor->pool2 = xmpoolc(65536, 65536, 0);

  benchmark::Initialize(&argc, argv);
  // Ratios here use CPU time rather than wall-clock time.
  RatioReporter reporter(/*cpu=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double insert = reporter.time("BM_set_insert");
  const double find = reporter.time("BM_set_find");
  const double walk = reporter.time("BM_set_walk");
  const char* names[] = {"ztrebdf bytes", "ztrebdf routine", "host ztrebld"};
  std::printf("\nstd::set time / tree time, %zu keys:\n%16s  %8s  %8s\n", keys().size(), "tree",
              "insert", "find");
  for (int k = 0; k < 3; ++k) {
    const double ti = reporter.time("BM_tree_insert/" + std::to_string(k));
    const double tf = reporter.time("BM_tree_find/" + std::to_string(k));
    // A tree run that failed or was filtered out has time 0 and prints as 0.00.
    std::printf("%16s  %8.2f  %8.2f\n", names[k], ti > 0 ? insert / ti : 0.0, tf > 0 ? find / tf : 0.0);
  }
  const double tw = reporter.time("BM_tree_walk");
  // A walk ratio above 1 means std::set's in-order iteration took longer than ztreord's.
  std::printf("%16s  %8s  %8.2f (walk)\n", "ztreord", "", tw > 0 ? walk / tw : 0.0);
  benchmark::Shutdown();
  xmpoold(v_global_gcb_anchor->pool2);
  return 0;
}
