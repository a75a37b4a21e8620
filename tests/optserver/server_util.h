// The optimization server as a procedure sees it: loaded by name from the
// module directory, started on an area, fed test problems through the
// callbacks, with a stand-in log handler that records what the server writes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"
#include "zok/optimizer.h"

// ---- the stand-in log handler ---------------------------------------------------
// One message the server wrote: its level and id, the numbers of a history
// row, and the text of any other message formatted from the catalogue.
struct logged {
  int32_t level;
  int32_t id;
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::string text;
};

struct recorder {
  proclog_handler handler{};  // first, so the handler pointer is the recorder's
  std::vector<logged> messages;
  int gets = 0, frees = 0;

  int count(int32_t id) const {
    int n = 0;
    for (const auto& m : messages) n += m.id == id;
    return n;
  }
  std::vector<const logged*> rows() const {
    std::vector<const logged*> out;
    for (const auto& m : messages)
      if (m.level == OPT_MSG_HISTORY) out.push_back(&m);
    return out;
  }
  std::string all() const {
    std::string s;
    for (const auto& m : messages) s += std::to_string(m.level) + ": " + m.text + "\n";
    return s;
  }
};

inline recorder* g_recorder = nullptr;

// Reads a history row's arguments by its layout (see OPT_ROW_STEP).
inline void read_row(logged& m, va_list ap) {
  if (m.id == OPT_ROW_SIMPLEX) {
    m.ints.push_back(va_arg(ap, int32_t));
    m.reals.push_back(va_arg(ap, double));
    m.reals.push_back(va_arg(ap, double));
    m.ints.push_back(va_arg(ap, int32_t));
    return;
  }
  const int k = m.id - OPT_ROW_STEP;
  for (int i = 0; i < 3; ++i) m.ints.push_back(va_arg(ap, int32_t));
  const double absent = NAN;
  m.reals.push_back(k < 6 ? va_arg(ap, double) : absent);
  m.reals.push_back(k % 6 < 3 ? va_arg(ap, double) : absent);
  m.reals.push_back(k % 3 != 2 ? va_arg(ap, double) : absent);
  m.ints.push_back(va_arg(ap, int32_t));
}

inline int32_t record_msg(proclog_handler* h, int32_t level, int32_t id, ...) {
  auto* r = reinterpret_cast<recorder*>(h);
  logged m{level, id, {}, {}, {}};
  va_list ap;
  va_start(ap, id);
  if (level == OPT_MSG_HISTORY) {
    read_row(m, ap);
  } else {
    // Formatted as a journal would: the catalogue text with the arguments.
    const char* text = nullptr;
    int len = 0;
    if (wkread(XP_STATUS_GROUP, static_cast<int>(static_cast<uint32_t>(id) & 0xFFFF), &text, &len) == 0) {
      char buf[2048];
      int n = xpslstv(0, buf, sizeof buf - 1, text, len, &ap);
      m.text.assign(buf, static_cast<size_t>(n < 0 ? 0 : n));
    } else {
      m.text = "<no text>";
    }
  }
  va_end(ap);
  r->messages.push_back(std::move(m));
  return 0;
}

inline proclog_handler* recorder_get() {
  if (!g_recorder) return nullptr;
  ++g_recorder->gets;
  g_recorder->handler.print_msg = record_msg;
  return &g_recorder->handler;
}

inline void recorder_free(proclog_handler* h) {
  if (g_recorder && h == &g_recorder->handler) ++g_recorder->frees;
}

// ---- test problems ---------------------------------------------------------------------
struct test_problem {
  int n = 0;
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> g;  // empty: no gradient callback
  std::function<void(const double*, double*)> h;  // packed Hessian; empty: no callback
};

inline int32_t cb_objective(optimizer_area* a) {
  auto* tp = static_cast<test_problem*>(a->state.point.context);
  ++a->state.counters.objective;
  a->state.point.objective = tp->f(a->options.initial_values);
  return 0;
}
inline int32_t cb_gradient(optimizer_area* a) {
  auto* tp = static_cast<test_problem*>(a->state.point.context);
  ++a->state.counters.gradient;
  tp->g(a->options.initial_values, a->state.point.gradient);
  return 0;
}
inline int32_t cb_hessian(optimizer_area* a) {
  auto* tp = static_cast<test_problem*>(a->state.point.context);
  ++a->state.counters.hessian;
  tp->h(a->options.initial_values, a->state.cov.matrix);
  return 0;
}

// How one run is set up.
struct run_plan {
  run_plan(int32_t technique_ = 0, int32_t update_ = 0, std::vector<double> lo_ = {},
             std::vector<double> hi_ = {}, int32_t level_ = 1)
      : technique(technique_), update(update_), lo(std::move(lo_)), hi(std::move(hi_)), level(level_) {}
  int32_t technique;
  int32_t update;
  std::vector<double> lo, hi;  // empty: no bounds
  int32_t level;
  std::function<void(optimizer_options&)> tweak;
};

// Criteria tight enough that the solution, not the criterion, decides the
// accuracy of a test (GCONV measures the objective's accuracy, so its
// default leaves the parameters accurate to about 1e-4).
inline void tight(optimizer_options& o) {
  o.absgconv = 1e-7;
  o.gconv = 1e-18;
}

// Which derivative callbacks a test problem installs.
enum derivatives { kAll, kGradientOnly, kObjectiveOnly };

// 100 (x2 - x1^2)^2 + (1 - x1)^2: minimum 0 at (1, 1), where the Hessian is
// [802 -400; -400 200] and its inverse [0.5 1; 1 2.005].
inline test_problem rosenbrock(derivatives which = kAll) {
  test_problem tp;
  tp.n = 2;
  tp.f = [](const double* x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
  };
  if (which != kObjectiveOnly)
    tp.g = [](const double* x, double* g) {
      const double a = x[1] - x[0] * x[0];
      g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
      g[1] = 200 * a;
    };
  if (which == kAll)
    tp.h = [](const double* x, double* h) {
      h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
      h[1] = -400 * x[0];
      h[2] = 200;
    };
  return tp;
}

// ---- the loaded server -------------------------------------------------------------------
class Server {
 public:
  Server() {
    EXPECT_EQ(wiloadv(&image_, "zokslobr", 3, 1, 0, 1), 0);
    zok_entry_fn e = nullptr;
    EXPECT_EQ(viidb2g(image_, &e), 0);
    entry_ = reinterpret_cast<optimizer_entry_fn>(e);
    void* scratch = nullptr;
    started_ = entry_ && entry_(&area, &scratch) == 0;
    EXPECT_TRUE(started_);
    area.get_log_handler = recorder_get;
    area.free_log_handler = recorder_free;
    g_recorder = &log;
  }
  ~Server() {
    if (started_) area.ops.end(&area);
    g_recorder = nullptr;
    if (image_) widelet(image_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool started() const { return started_; }

  // Describes the problem (reset, options, callbacks) and prepares it; the
  // prepare result.
  int32_t setup(test_problem& tp, const std::vector<double>& x0, const run_plan& plan) {
    area.ops.reset(&area);
    optimizer_options& o = area.options;
    x = x0;
    lo = plan.lo;
    hi = plan.hi;
    o.param_count = tp.n;
    o.initial_values = x.data();
    o.context = &tp;
    if (!lo.empty()) {
      o.bounds_given = 1;
      o.lower = lo.data();
      o.upper = hi.data();
    }
    if (plan.technique) o.technique = plan.technique;
    if (plan.update) o.update = plan.update;
    if (plan.tweak) plan.tweak(o);
    area.callbacks.objective = cb_objective;
    area.callbacks.gradient = tp.g ? cb_gradient : nullptr;
    area.callbacks.hessian = tp.h ? cb_hessian : nullptr;
    area.output.level = plan.level;
    return area.ops.prepare(&area);
  }

  // setup, then run; the run status.
  int32_t solve(test_problem& tp, const std::vector<double>& x0, const run_plan& plan = {}) {
    const int32_t rc = setup(tp, x0, plan);
    EXPECT_EQ(rc, 0) << log.all();
    if (rc != 0) return rc;
    return area.ops.run(&area);
  }

  std::vector<double> gradient() const {
    return std::vector<double>(area.state.point.gradient, area.state.point.gradient + area.state.point.gradient_length);
  }

  optimizer_area area{};
  recorder log;
  std::vector<double> x, lo, hi;

 private:
  host_image* image_ = nullptr;
  optimizer_entry_fn entry_ = nullptr;
  bool started_ = false;
};

// ---- techniques ---------------------------------------------------------------------------
struct technique_case {
  const char* name;
  int32_t technique;
  int32_t update;
  bool simplex;  // derivative-free: looser tolerances
};

inline const std::vector<technique_case>& all_techniques() {
  static const std::vector<technique_case> cases = {
      {"default (NEWRAP)", 0, 0, false},
      {"NEWRAP", OPT_TECH_NEWRAP, 0, false},
      {"OLDRAP", OPT_TECH_OLDRAP, 0, false},
      {"NRRIDG", OPT_TECH_NRRIDG, 0, false},
      {"TRUREG", OPT_TECH_TRUREG, 0, false},
      {"DBLDOG DBFGS", OPT_TECH_DBLDOG, OPT_UPD_DBFGS, false},
      {"DBLDOG DDFP", OPT_TECH_DBLDOG, OPT_UPD_DDFP, false},
      {"QUANEW DBFGS", OPT_TECH_QUANEW, OPT_UPD_DBFGS, false},
      {"QUANEW DDFP", OPT_TECH_QUANEW, OPT_UPD_DDFP, false},
      {"QUANEW BFGS", OPT_TECH_QUANEW, OPT_UPD_BFGS, false},
      {"QUANEW DFP", OPT_TECH_QUANEW, OPT_UPD_DFP, false},
      {"CONGRA PB", OPT_TECH_CONGRA, OPT_UPD_PB, false},
      {"CONGRA FR", OPT_TECH_CONGRA, OPT_UPD_FR, false},
      {"CONGRA PR", OPT_TECH_CONGRA, OPT_UPD_PR, false},
      {"CONGRA CD", OPT_TECH_CONGRA, OPT_UPD_CD, false},
      {"NMSIMP", OPT_TECH_NMSIMP, 0, true},
      {"NMSIM2", OPT_TECH_NMSIM2, 0, true},
  };
  return cases;
}


// Element (i, j) of a packed symmetric matrix.
inline double packed_at(const double* A, int i, int j) {
  if (i < j) std::swap(i, j);
  return A[i * (i + 1) / 2 + j];
}
