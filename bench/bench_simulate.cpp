// Copula draws per second for each family and routine: 10^6 draws of five
// variables, uniform margins, from a different seed every repetition.
// Run by hand: build/release/bin/bench_simulate.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "copula/procedure.h"
#include "copula/simulate.h"
#include "runtime/startup.h"
#include "zok/host.h"

namespace {

// Every benchmark simulates kDraws draws of kDim variables, so items processed are draws, not
// individual coordinates.
constexpr int32_t kDim = 5;
constexpr int64_t kDraws = 1000000;

// Owns all the memory that the simulation records point into: names owns the strings, nodes points
// at their characters, items points at nodes, correlation backs fit.results.correlation, and
// parameter backs params.values. It is only created through make_unique and is never copied, so
// those internal pointers stay valid.
struct env {
  std::unique_ptr<copula_control> control = std::make_unique<copula_control>();
  std::vector<copula_name_node> nodes;
  std::vector<std::string> names;
  std::vector<void*> items;
  std::vector<double> correlation;
  copula_fit_record fit{};
  copula_sim_record sim{};
  double parameter = 0;
  char name[8] = "BENCH";

  env(int32_t family, double value, int32_t method) {
    qk_pool_params params{};
    control->step_pool =
        Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    // names and nodes are resized before any pointer into them is taken, so later steps cannot
    // reallocate them and leave pointers dangling.
    names.resize(kDim);
    nodes.resize(kDim);
    for (int32_t i = 0; i < kDim; ++i) {
      names[static_cast<size_t>(i)] = "X" + std::to_string(i + 1);
      nodes[static_cast<size_t>(i)].name = names[static_cast<size_t>(i)].data();
      nodes[static_cast<size_t>(i)].name_length = static_cast<int16_t>(names[static_cast<size_t>(i)].size());
      items.push_back(&nodes[static_cast<size_t>(i)]);
    }
    control->var_list.count = kDim;
    control->var_list.items = items.data();
    control->var_count = kDim;
    // Packs the lower triangle row by row, with 1 on the diagonal and 0.5 elsewhere. For kDim 5
    // that gives 5·6/2 = 15 entries.
    for (int32_t i = 0; i < kDim; ++i)
      for (int32_t j = 0; j <= i; ++j) correlation.push_back(i == j ? 1.0 : 0.5);
    fit.family = family;
    fit.tolerance = 1e-8;
    fit.results.correlation = correlation.data();
    fit.results.dimension = kDim;
    fit.results.fitted = 1;
    sim.from_fit = 1;
    sim.fit = &fit;
    sim.control = control.get();
    sim.name = name;
    // This length matches the five characters of "BENCH" in name.
    sim.name_length = 5;
    sim.dimension = kDim;
    sim.draws = kDraws;
    sim.seed = 12345;
    sim.method = method;
    sim.margins = COPULA_UNIFORM;
    // The normal family gets no scalar parameter. Every other family gets value as its single
    // parameter, for example 5.0 for the t and 2.0 for Clayton.
    if (family != COPULA_NORMAL) {
      parameter = value;
      fit.parameters.count = 1;
      fit.params.count = 1;
      fit.params.values = &parameter;
    }
  }
  ~env() { control->step_pool->ops->destroy(control->step_pool); }
};

// Building and tearing down env happens with timing paused, so only copulasim is measured.
void BM_simulate(benchmark::State& state, int32_t family, double value, int32_t method) {
  // A different seed every repetition, so that no two draw the same values.
  int64_t seed = 12345;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<env>(family, value, method);
    e->sim.seed = seed;
    // The seed advances by 7 each repetition: 12345, 12352, 12359, and so on.
    seed += 7;
    state.ResumeTiming();
    // A nonzero return ends the run and marks the benchmark with an error instead of timing a
    // failed call.
    if (copulasim(&e->sim) != 0) {
      state.SkipWithError("copulasim failed");
      break;
    }
    benchmark::DoNotOptimize(e->sim.uniform_draws);
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

// Every case uses method 3 except clayton_conditional, which uses method 0. The two Frank cases
// differ only in the parameter, 1.0 versus 5.0.
BENCHMARK_CAPTURE(BM_simulate, normal, COPULA_NORMAL, 0.0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, t_df5, COPULA_T, 5.0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, clayton_frailty, COPULA_CLAYTON, 2.0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, clayton_conditional, COPULA_CLAYTON, 2.0, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, gumbel, COPULA_GUMBEL, 2.0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, frank_series, COPULA_FRANK, 1.0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, frank_mixture, COPULA_FRANK, 5.0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

// The global anchors and Exported_QKHandle are set before any benchmark runs, because env creates
// its pool through Exported_QKHandle.
int main(int argc, char** argv) {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
