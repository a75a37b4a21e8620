// A console reporter that also keeps the time per iteration of every run, so
// a benchmark's main can print ratios between runs after they finish; and the
// loop that times a routine over a table of arguments.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // cpu: keep CPU time rather than real (wall-clock) time.
  explicit RatioReporter(bool cpu = false) : cpu_(cpu) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[r.benchmark_name()] = cpu_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
  }
  // The time of the named run, 0 when it did not run.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 protected:
  bool cpu_;

 private:
  std::map<std::string, double> times_;
};

// Also keeps the shortest time of each run over its repetitions: on a shared
// machine the minimum is the time the code takes when it has its processors
// (and their caches) to itself.
class MinReporter : public RatioReporter {
 public:
  explicit MinReporter(bool cpu = false) : RatioReporter(cpu) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const double t = cpu_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
      auto [it, added] = best_.emplace(r.benchmark_name(), t);
      if (!added && t < it->second) it->second = t;
      all_[r.benchmark_name()].push_back(t);
    }
  }
  // The median time of the named run over its repetitions, 0 when it did
  // not run.
  double median(const std::string& name) const {
    auto it = all_.find(name);
    if (it == all_.end() || it->second.empty()) return 0.0;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const size_t m = t.size() / 2;
    return t.size() % 2 ? t[m] : 0.5 * (t[m - 1] + t[m]);
  }
  // The shortest time of the named run, 0 when it did not run.
  double best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
  std::map<std::string, std::vector<double>> all_;
};

// One iteration sums f(0) .. f(count - 1), so that the calls cannot be left
// out; items processed count the calls.
template <typename F>
void run_over(benchmark::State& state, int count, F&& f) {
  for (auto _ : state) {
    double s = 0;
    for (int i = 0; i < count; ++i) s += f(i);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
