// Uniforms and normals per second from both generator objects, one value per
// call and a whole buffer per call, and Sobol points per second, beside
// std::mt19937_64 with the standard library's distributions as the anchor
// for ratios.  Run: build/release/bin/bench_random
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "numeric/random.h"
#include "numeric/sobol.h"
#include "statlib/mrs_generator.h"
#include "zok/pool.h"

namespace {

// A fixed seed shared by every generator, so each benchmark starts from the same reproducible
// state; std::mt19937_64 takes it directly as its seed.
constexpr uint64_t kSeed = 20240601;

// The generator is allocated and freed outside the timed loop, so only the per-call cost is
// measured; passing the returned value to DoNotOptimize keeps the call from being removed.
void ZrndUniform(benchmark::State& state) {
  zrnd_generator* g = zrndalo(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(zrndmt(g));
  state.SetItemsProcessed(state.iterations());
  zrndfre(g);
}

// The generator is pointed at buf, with values_per_call equal to its length, before the loop
// starts. Items processed counts range(0) values per call, so the reported rate is values per
// second and compares directly with ZrndUniform.
void ZrndUniformBulk(benchmark::State& state) {
  zrnd_generator* g = zrndalo(kSeed);
  std::vector<double> buf(state.range(0));
  g->values_per_call = buf.size();
  g->output = buf.data();
  for (auto _ : state) {
    zrndmt(g);
    // The return value is ignored here, so DoNotOptimize on the buffer keeps the stores into it
    // observable.
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  zrndfre(g);
}

void ZrndNormal(benchmark::State& state) {
  zrnd_generator* g = zrndalo(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(zrndnor(g));
  state.SetItemsProcessed(state.iterations());
  zrndfre(g);
}

void ZrndNormalBulk(benchmark::State& state) {
  zrnd_generator* g = zrndalo(kSeed);
  std::vector<double> buf(state.range(0));
  g->values_per_call = buf.size();
  g->output = buf.data();
  for (auto _ : state) {
    zrndnor(g);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  zrndfre(g);
}

// Builds a seeded generator. With a null argument no buffer is attached, which is what the
// one-value benchmarks use. With a vector, the generator keeps a pointer into that vector's
// storage, so the vector must outlive the generator. zmrsrnd is called only after the seed and the
// buffer fields are filled in.
std::unique_ptr<mrs_generator> mrs(std::vector<double>* buf) {
  auto g = std::make_unique<mrs_generator>();
  g->seed = kSeed;
  if (buf) {
    g->buffer = buf->data();
    g->buffer_count = static_cast<uint32_t>(buf->size());
  }
  zmrsrnd(g.get());
  return g;
}

void MrsUniform(benchmark::State& state) {
  auto g = mrs(nullptr);
  // The generator's operations are called through pointers it holds, and the generator itself is
  // passed back as their first argument.
  for (auto _ : state) benchmark::DoNotOptimize(g->GetOneVariateUNIFORM(g.get()));
  state.SetItemsProcessed(state.iterations());
}

void MrsUniformFill(benchmark::State& state) {
  // buf is declared before g, so it is destroyed after g, and the generator's buffer pointer never
  // outlives the storage.
  std::vector<double> buf(state.range(0));
  auto g = mrs(&buf);
  for (auto _ : state) {
    g->FillTheBufferUNIFORM(g.get());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void MrsNormal(benchmark::State& state) {
  auto g = mrs(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(g->GetOneVariateNORMAL(g.get()));
  state.SetItemsProcessed(state.iterations());
}

void MrsNormalFill(benchmark::State& state) {
  std::vector<double> buf(state.range(0));
  auto g = mrs(&buf);
  for (auto _ : state) {
    g->FillTheBufferNORMAL(g.get());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each zsobol call writes one point of dim coordinates into out. Items count points, and a
// separate rate counter counts coordinates. For example, with dim 256 and 1000 iterations the
// benchmark reports 1000 points and 256000 coordinates over the elapsed time. The Sobol state is
// allocated from a pool created with both sizes 1 << 22, and the pool is destroyed at the end.
void SobolPoints(benchmark::State& state) {
  host_pool* pool = xmpoolc(1 << 22, 1 << 22, 0);
  const int32_t dim = static_cast<int32_t>(state.range(0));
  zsobol_state* s = zsoboli(dim, pool, nullptr);
  std::vector<double> out(dim);
  for (auto _ : state) {
    zsobol(out.data(), s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());  // points
  // kIsRate makes the benchmark library divide this total by the elapsed time.
  const double coordinates = static_cast<double>(state.iterations()) * dim;
  state.counters["coordinates/s"] = benchmark::Counter(coordinates, benchmark::Counter::kIsRate);
  xmpoold(pool);
}

// This is the anchor for the ratios: the standard engine with the standard library's distribution,
// one value per call.
void StdMt64Uniform(benchmark::State& state) {
  std::mt19937_64 engine(kSeed);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
  state.SetItemsProcessed(state.iterations());
}

void StdMt64Normal(benchmark::State& state) {
  std::mt19937_64 engine(kSeed);
  std::normal_distribution<double> dist;
  for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
  state.SetItemsProcessed(state.iterations());
}

// Each anchor is registered first, followed by the one-value and buffer variants, so related rows
// sit together in the output.
BENCHMARK(StdMt64Uniform);
BENCHMARK(ZrndUniform);
BENCHMARK(ZrndUniformBulk)->Arg(1024);
BENCHMARK(MrsUniform);
BENCHMARK(MrsUniformFill)->Arg(1024);
BENCHMARK(StdMt64Normal);
BENCHMARK(ZrndNormal);
BENCHMARK(ZrndNormalBulk)->Arg(1024);
BENCHMARK(MrsNormal);
BENCHMARK(MrsNormalFill)->Arg(1024);
// These dimensions cover a single coordinate up to 4000 per point.
BENCHMARK(SobolPoints)->Arg(1)->Arg(16)->Arg(256)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
