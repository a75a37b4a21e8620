// Reference tables for the special functions: tests/data/statlib_*.csv, each
// written by the oracle script its comment lines name.  A row is a function
// name, the double arguments and the exact value rounded to a double.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "zok/host.h"

namespace statlib_test {

struct RefRow {
  std::string fn;
  std::vector<double> arg;  // every column between the name and the value
  double value;
  int line;
};

inline std::vector<RefRow> load_table(const std::string& name) {
  std::vector<RefRow> rows;
  for (const reference_row& t : reference_rows(name)) {
    RefRow r;
    r.fn = t.fields.front();
    for (size_t i = 1; i + 1 < t.fields.size(); ++i) r.arg.push_back(t.num(i));
    r.value = t.num(t.fields.size() - 1);
    r.line = t.line;
    rows.push_back(r);
  }
  return rows;
}


// Relative error, measured against max(|want|, floor) so that values at a
// zero of the function are judged on an absolute scale.
inline double rel_error(double got, double want, double floor = 0.0) {
  if (got == want) return 0.0;
  if (std::isnan(got) || std::isnan(want)) return INFINITY;
  return std::fabs(got - want) / std::max(std::fabs(want), floor);
}

// The worst error per function name, with the row where it occurred, printed
// at the end of a test.
class WorstErrors {
 public:
  void add(const std::string& fn, double err, const RefRow& r, double got) {
    Entry& e = worst_[fn];
    ++e.count;
    if (err > e.err || e.count == 1) {
      e.err = err;
      e.row = r;
      e.got = got;
    }
  }
  void print(const char* title) const {
    std::printf("[ worst    ] %s\n", title);
    for (const auto& [fn, e] : worst_) {
      std::printf("[ worst    ]   %-22s %9.2e over %4d rows (line %d: got %.17g want %.17g)\n",
                  fn.c_str(), e.err, e.count, e.row.line, e.got, e.row.value);
    }
  }
  double err(const std::string& fn) const {
    auto it = worst_.find(fn);
    return it == worst_.end() ? 0.0 : it->second.err;
  }

 private:
  struct Entry {
    double err = 0.0;
    int count = 0;
    RefRow row;
    double got = 0.0;
  };
  std::map<std::string, Entry> worst_;
};

}  // namespace statlib_test
