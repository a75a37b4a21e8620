// Perturbations per second of the simulation model for 200 and 1000 risk
// factors, with a Cholesky entry and with a principal-component entry, each
// beside its anchor: the product of the same root (packed lower triangle)
// or factor (rows) with a fixed vector, as a plain loop.
// A perturbation is a normal vector of the model's generator (Mersenne
// twister, inversion) and the product; the ratios printed at the end are
// the perturbation's time over the anchor's.
//
// The covariance is the AR(1) matrix 0.5^|i-j|; the principal components
// keep 90% of its variance.  The model reads it from a data set written
// to a temporary library first.
//
//   build/release/bin/bench_sms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "data/library.h"
#include "riskengine/sms.h"
#include "runtime/startup.h"

namespace {

enum kind : int64_t { kCholesky = 0, kPca = 1 };

std::string& library_dir() {
  static std::string dir;
  return dir;
}

host_name_part part(const std::string& text) {
  host_name_part p{};
  p.len = static_cast<int16_t>(text.size());
  for (size_t i = 0; i < sizeof p.text; ++i) p.text[i] = i < text.size() ? text[i] : ' ';
  return p;
}

// The covariance data set of n factors (written once per size).
std::string covariance(int n) {
  const std::string member = "ar" + std::to_string(n);
  const std::string path = library_dir() + "/" + member + ".csv";
  if (std::filesystem::exists(path)) return member;
  std::ofstream out(path, std::ios::binary);
  out << "_TYPE_,_NAME_";
  for (int j = 0; j < n; ++j) out << ",f" << j;
  out << "\n";
  for (int i = 0; i < n; ++i) {
    out << "COV,f" << i;
    for (int j = 0; j < n; ++j) out << "," << std::pow(0.5, std::abs(i - j));
    out << "\n";
  }
  return member;
}

// One model with its options (the model refers to their texts).
struct Model {
  char dname[5] = {'B', 'E', 'N', 'C'};
  varstring key{4, 4, dname};
  sms_input_entry input{};
  sms_options options{};
  sms_context* model = nullptr;
  double *z = nullptr, *p = nullptr, *wm = nullptr, *full = nullptr, *wv = nullptr;

  Model(int n, int64_t k) {
    input.dname = key;
    input.libref = part("BENCH");
    input.member = part(covariance(n));
    input.output = part("o");
    input.open_type = DS_COVARIANCE;
    options.input_head = options.input_tail = &input;
    options.input_count = 1;
    options.tolerance = 1e-8;
    options.repair_method = 1;
    options.use_pca = k == kPca;
    options.compress = 0.9;
    options.lambda = 0;
    int32_t code = 0;
    model = sms_initialize(&options, 0, 1, &code);
    if (!model || sms_init_rangenerator(model, SMS_GEN_TWISTER, sms_get_maxrank(model), 5, 0, 0, 0, &code) != 0) {
      std::fprintf(stderr, "bench_sms: the model cannot be set up (code %d)\n", code);
      std::exit(1);
    }
  }
  ~Model() { sms_cleanup(model); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const sms_data_entry* entry() const { return sms_get_smsdata(model, &key); }
};

Model& model(int n, int64_t k) {
  static std::map<std::pair<int, int64_t>, std::unique_ptr<Model>> models;
  auto& m = models[{n, k}];
  if (!m) m = std::make_unique<Model>(n, k);
  return *m;
}

void BM_perturbation(benchmark::State& state) {
  Model& m = model(static_cast<int>(state.range(0)), state.range(1));
  int32_t code = 0;
  for (auto _ : state) {
    sms_generate_ranvector(m.model, &m.z, &code, 1.0);
    sms_generate_perturbation(m.model, &m.key, &m.p, &m.wm, &m.full, &m.wv, m.z, 0, &code);
    benchmark::DoNotOptimize(m.p[0]);
  }
  if (code != 0) state.SkipWithError("a perturbation failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["rank"] = m.entry()->rank;
}

// The anchor: the product alone, as a plain loop over the packed rows of
// the root or the rows of the factor.
void BM_plain_product(benchmark::State& state) {
  Model& m = model(static_cast<int>(state.range(0)), state.range(1));
  const sms_data_entry* e = m.entry();
  const int n = e->n, rank = e->rank;
  const double* A = e->root;
  std::vector<double> x(static_cast<size_t>(n), 0.5), y(static_cast<size_t>(n));
  for (auto _ : state) {
    if (state.range(1) == kPca) {
      std::fill(y.begin(), y.end(), 0.0);
      for (int c = 0; c < rank; ++c) {
        const double* row = A + static_cast<size_t>(c) * n;
        for (int j = 0; j < n; ++j) y[j] += row[j] * x[c];
      }
    } else {
      const double* row = A;
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int j = 0; j <= i; ++j) s += row[j] * x[j];
        y[i] = s;
        row += i + 1;
      }
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t k : {kCholesky, kPca})
    for (int64_t n : {200, 1000}) b->Args({n, k});
}

BENCHMARK(BM_perturbation)->Apply(sizes);
BENCHMARK(BM_plain_product)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  char tmpl[] = "/tmp/zok_bench_sms_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  library_dir() = tmpl;
  char err[256];
  if (zok_libname("BENCH", tmpl, err, sizeof err) != 0) {
    std::fprintf(stderr, "bench_sms: %s\n", err);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nperturbation time / plain product time:\n");
  for (const char* k : {"0", "1"})
    for (const char* n : {"200", "1000"}) {
      const std::string args = std::string("/") + n + "/" + k;
      const double ours = reporter.time("BM_perturbation" + args), anchor = reporter.time("BM_plain_product" + args);
      if (ours > 0 && anchor > 0)
        std::printf("  %-16s n = %4s  %.2f\n", *k == '0' ? "Cholesky" : "principal comp.", n, ours / anchor);
    }
  benchmark::Shutdown();
  std::filesystem::remove_all(tmpl);
  return 0;
}
