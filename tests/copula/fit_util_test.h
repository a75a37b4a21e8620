// Shared pieces of the fitting tests: reference tables, a BY group held in a
// test-owned array with its own observation iterator, and a FIT record wired
// to a control record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "copula/bridge.h"
#include "copula/control.h"
#include "copula/fit.h"
#include "runtime/startup.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

namespace fittest {

// A reference table (common/reference_csv.h) with its cells as numbers;
// empty fields read as NaN.
struct Table {
  reference_table text;
  std::vector<std::vector<double>> rows;
  int col(const std::string& n) const { return static_cast<int>(text.column(n)); }
};

inline Table load(const std::string& file) {
  Table t{reference_named(file), {}};
  for (const reference_row& r : t.text.rows) {
    std::vector<double> row;
    for (auto& c : r.fields) row.push_back(c.empty() ? std::nan("") : std::stod(c));
    t.rows.push_back(row);
  }
  return t;
}

// The group's rows, walked by the iterator below.
struct Group {
  std::vector<double> rows;  // n x d
  int64_t d = 0;
  int64_t pos = 0;
  std::vector<uint8_t> excluded;  // per row, optional
};
inline Group* g_group = nullptr;

inline int32_t iter_first(copula_fit_record*) {
  g_group->pos = 0;
  return 0;
}
inline int32_t iter_next(copula_fit_record* fit) {
  Group* g = g_group;
  const int64_t n = static_cast<int64_t>(g->rows.size()) / g->d;
  if (g->pos >= n) return 0;
  fit->control->current_obs = g->rows.data() + g->pos * g->d;
  fit->control->row_excluded =
      g->excluded.empty() ? 0 : g->excluded[static_cast<size_t>(g->pos)];
  ++g->pos;
  return 1;
}

// A control record, a FIT and a group pool for one fit.
struct FitSetup {
  copula_control control{};
  copula_fit_record fit{};
  Group group;
  std::vector<double> params;
  char name[8] = "FIT1";

  FitSetup(int64_t d, int32_t family, int32_t method = COPULA_MLE) {
    qk_pool_params pp{};
    control.group_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pp, nullptr, "test");
    control.step_pool = control.group_pool;
    control.var_count = static_cast<int32_t>(d);
    control.first_obs = iter_first;
    control.next_obs = iter_next;
    group.d = d;
    g_group = &group;
    fit.control = &control;
    fit.family = family;
    fit.method = method;
    fit.tolerance = 1e-8;
    fit.margins = COPULA_UNIFORM;
    fit.name = name;
    fit.name_length = 4;
    const int64_t p = family == COPULA_T && method == COPULA_MLE ? d * (d - 1) / 2 + 1 : 1;
    params.assign(static_cast<size_t>(p), 0.0);
    params[0] = 2.0;
    fit.params.count = static_cast<int32_t>(p);
    fit.params.values = params.data();
  }
  ~FitSetup() {
    g_group = nullptr;
    copendo(&control);
    Exported_QKHandle->pool_destroy(Exported_QKHandle, control.group_pool);
  }
  void set_rows(const std::vector<double>& rows) {
    group.rows = rows;
    control.group_obs = static_cast<int64_t>(rows.size()) / group.d;
    control.usable_obs = control.group_obs;
  }
};

inline double tol_of(double ref, double rel) { return rel * std::max(1.0, std::fabs(ref)); }

}  // namespace fittest
