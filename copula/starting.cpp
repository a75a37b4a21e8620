// Starting values, and the calibrated estimates under METHOD=CAL, from
// Kendall's tau of every pair of variables (Genest and Rivest 1993):
//   t copula     r = sin(pi tau / 2) for every pair, repaired when the
//                matrix is not positive definite
//   Clayton      theta = 2 tau / (1 - tau)
//   Gumbel       theta = 1 / (1 - tau)
//   Frank        tau = 1 - (4/theta)(1 - D1(theta)), D1 the first-order
//                Debye function, inverted by Newton steps safeguarded by
//                bisection (Press et al. 1992, rtsafe)
// The Archimedean starting value is the mean of the pairwise thetas.
#include <cmath>
#include <cstring>
#include <optional>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_debye.h>

#include "copula/data.h"
#include "copula/fit.h"
#include "copula/kendall.h"
#include "copula/message_group.h"
#include "copula/mvdensity.h"
#include "numeric/packed.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps = 1.110223024625157e-16;
constexpr double kThetaMin = 1.053671212772351e-8;

using fitsvc::missing;

using fitsvc::log_name;
using fitsvc::zalloc;
using fitsvc::zfree;
double& at(double* a, int64_t i, int64_t j) {
  return a[zisub(static_cast<int32_t>(i), static_cast<int32_t>(j))];
}

// The pair (i, j) of every usable observation, column 0 variable j and
// column 1 variable i; at most n observations are taken.  Returns the count.
int64_t fill_pair(copula_control* control, copula_fit_record* fit, int64_t i, int64_t j,
                  double* pair, int64_t n) {
  int64_t k = 0;
  copula_each_row(fit, [&](const double* u) {
    if (k == n) return;
    pair[k] = u[j];
    pair[n + k] = u[i];
    ++k;
  });
  if (k < n) {
    // Fewer rows than announced: close the gap so that column 1 follows column 0.
    std::memmove(pair + k, pair + n, static_cast<size_t>(k) * sizeof(double));
  }
  return k;
}

// Reads the INIT=(COR=) data set into the packed matrix: observation i gives
// row i; the upper triangle must mirror the lower one and the diagonal be 1.
// Only the first d observations have a place in the matrix; later ones are
// not read.  0, or 1 after a message (the matrix then not to be used).
int32_t read_cov(double* matrix, host_dataset* ds, int64_t d, copula_fit_record* fit,
                 qk_pool* pool) {
  int32_t nvars = 0;
  if (!ds || xvallvr(ds, &nvars) != 0 || nvars != d) {
    log_name(331, fit);
    return 1;
  }
  host_getmap* map = nullptr;
  if (xvgeti(ds, static_cast<int>(d), &map) != 0 || !map) {
    log_name(336, fit);
    return 1;
  }
  auto* row = static_cast<double*>(zalloc(pool, d * 8));
  if (!row) {
    xvgett(map);
    log_name(332, fit);
    return 1;
  }
  int32_t rc = 0;
  for (int64_t k = 1; k <= d && rc == 0; ++k)
    if (xvgetd(map, static_cast<int32_t>(k), 0, &row[k - 1], 8, 1, 0, 0) != 0) rc = 1;
  if (rc == 0 && (xvsele(ds, nullptr) != 0 || xvgete(map) != 0)) rc = 1;
  if (rc != 0) log_name(336, fit);

  host_cursor cursor{};
  cursor.ds = ds;
  cursor.flags = 8;
  cursor.op = XO_OP_FIRST;
  if (rc == 0 && xopnt(&cursor) != 0) {
    log_name(336, fit);
    rc = 1;
  }
  cursor.op = XO_OP_NEXT;
  for (int64_t i = 0; rc == 0 && i < d; ++i) {
    int32_t st = ds->read ? ds->read(&cursor) : xoget(&cursor);
    if (st != 0 && ds->pending) st = xofprc(&cursor, st, 0);
    if (st != 0 || xyvget(map, 0) != 0) {
      // The data end before every row of the matrix is filled, or a read fails.
      log_name(336, fit);
      rc = 1;
      break;
    }
    for (int64_t j = 0; j < d; ++j) {
      const double v = row[j];
      if (wzmis(v)) continue;
      if (j == i) {
        if (v != 1.0) {
          log_name(335, fit);
          if (v < 1e-12) {
            log_name(333, fit);
            rc = 1;
            break;
          }
        }
        at(matrix, i, j) = v;
      } else if (j < i) {
        if (v != at(matrix, i, j)) {
          log_name(334, fit);
          rc = 1;
          break;
        }
      } else {
        at(matrix, i, j) = v;
      }
    }
  }
  xvgett(map);
  zfree(pool, row);
  return rc;
}

// The pair data and the three work arrays KendallTau takes, for n
// observations, from the group's pool (not zero-filled: every slot read is
// written first).
struct tau_work {
  qk_pool* pool;
  double* pair;
  double* w1;
  double* w2;
  double* w3;

  static double* take(qk_pool* p, int64_t count) {
    if (!p || count <= 0) return nullptr;
    return static_cast<double*>(p->ops->alloc(p, static_cast<uint64_t>(count) * 8, 0));
  }
  tau_work(qk_pool* p, int64_t n)
      : pool(p), pair(take(p, 2 * n)), w1(take(p, 2 * n)), w2(take(p, 2 * n)), w3(take(p, 2)) {}
  ~tau_work() {
    zfree(pool, pair);
    zfree(pool, w1);
    zfree(pool, w2);
    zfree(pool, w3);
  }
  tau_work(const tau_work&) = delete;
  tau_work& operator=(const tau_work&) = delete;
  bool ok() const { return pair && w1 && w2 && w3; }
  // Kendall's tau of variables i < j over the usable observations.
  void tau(copula_control* control, copula_fit_record* fit, int64_t i, int64_t j, int64_t n,
           double* result) {
    const int64_t k = fill_pair(control, fit, i, j, pair, n);
    KendallTau(pair, 2, k, result, w1, w2, w3);
  }
};

// Kendall's tau of every pair of variables.  From kSortedFrom variables on,
// each variable's column is sorted once and every pair then takes a gather
// and an inversion count; fewer variables, or too little memory for the
// columns, take KendallTau pair by pair.  Both give the same tau.
constexpr int64_t kSortedFrom = 4;

class pair_taus {
 public:
  pair_taus(copula_control* control, copula_fit_record* fit, qk_pool* pool, int64_t d, int64_t n)
      : control_(control), fit_(fit), pool_(pool), d_(d), n_(n) {
    if (d >= kSortedFrom && n >= 2) sort(pool, d, n);
    if (!sorted_) pairwise_.emplace(pool, n);
  }
  ~pair_taus() {
    zfree(pool_, cols_);
    zfree(pool_, slots_);
    zfree(pool_, table_);
    zfree(pool_, usable_);
  }
  pair_taus(const pair_taus&) = delete;
  pair_taus& operator=(const pair_taus&) = delete;

  bool ok() const { return sorted_ || (pairwise_ && pairwise_->ok()); }
  // Kendall's tau of variables i < j (the missing value when it has none).
  double tau(int64_t i, int64_t j) {
    double t = missing();
    if (!sorted_) {
      pairwise_->tau(control_, fit_, i, j, n_, &t);
      return t;
    }
    if (!usable_[i] || !usable_[j]) return t;
    uint32_t* seq = slots_ + 3 * d_ * n_;
    return kendall_tau_sorted(cols_[j], cols_[i], rows_, seq, table_);
  }

 private:
  static void* take(qk_pool* p, int64_t bytes) {
    return p && bytes > 0 ? p->ops->alloc(p, static_cast<uint64_t>(bytes), 0) : nullptr;
  }
  void sort(qk_pool* pool, int64_t d, int64_t n) {
    cols_ = static_cast<kendall_column*>(zalloc(pool, d * static_cast<int64_t>(sizeof *cols_)));
    slots_ = static_cast<uint32_t*>(take(pool, (3 * d + 2) * n * 4 + 8));
    keys_ = static_cast<uint64_t*>(take(pool, n * 8));
    values_ = static_cast<double*>(take(pool, n * 8));
    table_ = static_cast<uint64_t*>(take(pool, (n / 2 + 1) * 8));
    sorted_ = cols_ && slots_ && keys_ && values_ && table_ && sort_columns();
    // The columns' scratch is not needed again.
    zfree(pool, keys_);
    zfree(pool, values_);
    keys_ = nullptr;
    values_ = nullptr;
    if (sorted_) return;
    zfree(pool, cols_);
    zfree(pool, slots_);
    zfree(pool, table_);
    cols_ = nullptr;
    slots_ = nullptr;
    table_ = nullptr;
  }
  bool sort_columns() {
    usable_ = static_cast<uint8_t*>(zalloc(pool_, d_));
    if (!usable_) return false;
    uint32_t* scratch = slots_ + 3 * d_ * n_ + n_;
    for (int64_t v = 0; v < d_; ++v) {
      int64_t k = 0;
      copula_each_row(fit_, [&](const double* u) {
        if (k < n_) values_[k++] = u[v];
      });
      rows_ = k;
      uint32_t* at = slots_ + 3 * v * n_;
      cols_[v] = {at, at + n_, at + 2 * n_, 0, 0, 0.0};
      // A NaN leaves the variable's pairs without a tau, as KendallTau does.
      usable_[v] = kendall_sort_column(values_, k, &cols_[v], keys_, scratch) ? 1 : 0;
    }
    return true;
  }

  copula_control* control_;
  copula_fit_record* fit_;
  qk_pool* pool_;
  int64_t d_, n_, rows_ = 0;
  std::optional<tau_work> pairwise_;
  kendall_column* cols_ = nullptr;
  uint32_t* slots_ = nullptr;
  uint64_t* keys_ = nullptr;
  double* values_ = nullptr;
  uint64_t* table_ = nullptr;
  uint8_t* usable_ = nullptr;
  bool sorted_ = false;
};

// The strict lower triangle of R by rows into values[1..].
void put_correlations(const double* R, int64_t d, double* values) {
  int64_t k = 1;
  for (int64_t i = 1; i < d; ++i)
    for (int64_t j = 0; j < i; ++j) values[k++] = R[zisub(static_cast<int32_t>(i), static_cast<int32_t>(j))];
}

int32_t copiset_t(copula_problem* problem) {
  copula_fit_record* fit = problem->fit;
  copula_control* control = problem->control;
  qk_pool* pool = problem->pool;
  const int64_t d = problem->dimension;
  const int64_t n = problem->observations;
  const int64_t m = d * (d + 1) / 2;
  double* values = fit->params.values;
  double* R = fit->results.correlation;
  const bool mle = fit->method == COPULA_MLE;
  if (!values || !R) return 1;

  values[0] = fit->init_given && fit->initial_value ? *fit->initial_value : 2.0;

  if (mle && fit->cor_given) {
    fit->results.init_correlation = R;
    if (read_cov(R, fit->cor_data, d, fit, pool) != 0) return COPISET_REPORTED;
    put_correlations(R, d, values);
    return 0;
  }

  auto* tau = static_cast<double*>(zalloc(pool, m * 8));
  pair_taus work(control, fit, pool, d, n);
  auto* copy = static_cast<double*>(zalloc(pool, m * 8));
  auto release = [&]() {
    zfree(pool, tau);
    zfree(pool, copy);
  };
  if (!tau || !work.ok() || !copy) {
    release();
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return COPISET_NO_MEMORY;
  }
  for (int64_t i = 0; i < d; ++i) at(tau, i, i) = 1.0;
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = i + 1; j < d; ++j) at(tau, j, i) = work.tau(i, j);
  for (int64_t k = 0; k < m; ++k) {
    if (wzmis(tau[k])) {
      release();
      return COPISET_DATA;
    }
    R[k] = std::sin(0.5 * tau[k] * kPi);
  }
  std::memcpy(copy, R, static_cast<size_t>(m) * 8);
  for (int64_t i = 0; i < d; ++i) {
    if (zchol(static_cast<int32_t>(i), copy, fit->tolerance) < fit->tolerance) {
      log_name(315, fit);
      if (fix_cov(pool, R, d) != 0) {
        log_name(302, fit);
        release();
        return COPISET_REPORTED;
      }
      break;
    }
  }
  if (normalize_cov(R, d) != 0) {
    release();
    return COPISET_DATA;
  }
  if (mle) put_correlations(R, d, values);
  release();
  return 0;
}

int32_t copiset_arch(copula_problem* problem) {
  copula_fit_record* fit = problem->fit;
  copula_control* control = problem->control;
  qk_pool* pool = problem->pool;
  const int64_t d = problem->dimension;
  const int64_t n = problem->observations;
  double* values = fit->params.values;
  if (!values) return 1;

  if (fit->method == COPULA_MLE && fit->init_given && fit->initial_value) {
    values[0] = *fit->initial_value;
    return 0;
  }
  pair_taus work(control, fit, pool, d, n);
  if (!work.ok()) {
    xpmlog(COPULA_MESSAGE_GROUP, 301);
    return COPISET_NO_MEMORY;
  }
  double sum = 0.0;
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = i + 1; j < d; ++j) {
      const double tau = work.tau(i, j);
      if (wzmis(tau)) {
        values[0] = missing();
        return 0;
      }
      const double theta = calibKendallsTau(fit->family, d, tau);
      if (wzmis(theta)) return COPISET_DATA;
      sum += theta;
    }
  values[0] = sum / (static_cast<double>(d) * static_cast<double>(d - 1) / 2.0);
  return 0;
}

}  // namespace

extern "C" {

int32_t debye_1(const double* x, const int32_t* count, double* value, double* error,
                int32_t* status) {
  int32_t last = 0;
  // A domain or underflow report must come back as a status, never abort.
  gsl_set_error_handler_off();
  for (int32_t i = 0; i < *count; ++i) {
    gsl_sf_result r;
    last = gsl_sf_debye_1_e(x[i], &r);
    value[i] = r.val;
    error[i] = r.err;
    status[i] = last;
  }
  return last;
}

void eval_func(znrbis_eval* e) {
  const double theta = e->x;
  const double t = *e->target;
  const int32_t one = 1;
  double D = 0.0, g = 0.0, err;
  int32_t st = 0;
  e->status = 0;
  if (theta > kEps) {
    debye_1(&theta, &one, &D, &err, &st);
    g = -D / theta + 1.0 / std::expm1(theta);
  } else if (theta <= -kEps) {
    // D1(-x) = D1(x) + x/2.
    const double mt = -theta;
    double Dp = 0.0;
    debye_1(&mt, &one, &Dp, &err, &st);
    g = -(-Dp / mt + 1.0 / std::expm1(mt)) - 0.5;
    D = Dp - theta * 0.5;
  }
  e->status = st;
  if (std::fabs(theta) > kEps) {
    e->f = 1.0 - (4.0 / theta) * (1.0 - D) - t;
    e->fprime = (1.0 - D) * 4.0 / theta / theta + g * 4.0 / theta;
  } else {
    e->f = -4.0 * 0.25 + 1.0 - t;
    e->fprime = 0.1111156;
  }
}

int32_t znrbis1(znrbis_control* c) {
  znrbis_eval* e = c->eval;
  e->x = c->lower;
  c->function(e);
  if (e->status != 0) return 3;
  const double fl = e->f;
  e->x = c->upper;
  c->function(e);
  if (e->status != 0) return 3;
  const double fh = e->f;
  if ((fl > 0 && fh > 0) || (fl < 0 && fh < 0)) return 2;
  if (fl == 0) {
    c->root = c->lower;
    return 0;
  }
  if (fh == 0) {
    c->root = c->upper;
    return 0;
  }
  double xh = fl >= 0 ? c->lower : c->upper;
  double xl = fl >= 0 ? c->upper : c->lower;
  double x = (c->lower + c->upper) * 0.5;
  e->x = x;
  c->function(e);
  if (e->status != 0) return 3;
  double f = e->f, df = e->fprime;
  double dxold = std::fabs(c->upper - c->lower);
  double dx = dxold;
  for (int32_t it = 0; it < c->limit; ++it) {
    double xnew;
    if (((x - xh) * df - f) * ((x - xl) * df - f) >= 0 || std::fabs(2 * f) > std::fabs(dxold * df)) {
      dxold = dx;
      dx = (xh - xl) / 2;
      xnew = xl + dx;
      if (xl == xnew) {
        c->root = xnew;
        return 0;
      }
    } else {
      dxold = dx;
      dx = f / df;
      xnew = x - dx;
      if (x == xnew) {
        c->root = xnew;
        return 0;
      }
    }
    if (std::fabs(dx) < c->tolerance) {
      c->root = xnew;
      return 0;
    }
    e->x = xnew;
    c->function(e);
    if (e->status != 0) return 3;
    f = e->f;
    df = e->fprime;
    if (f < 0) xl = xnew;
    else xh = xnew;
    x = xnew;
  }
  return 1;
}

double calibKendallsTauGumbelCopula(double tau) {
  if (tau == 1.0) tau = 1.0 - 1e-16;
  if (tau < 0) return 1.0;
  return 1.0 / (1.0 - tau);
}

double calibKendallsTauFrankCopula(int64_t d, double tau) {
  double target = tau;
  znrbis_eval e{};
  e.target = &target;
  znrbis_control c{};
  c.lower = d < 3 ? -100.0 : kThetaMin;
  c.upper = 100.0;
  c.tolerance = 1e-5;
  c.function = eval_func;
  c.limit = 100;
  c.eval = &e;
  if (znrbis1(&c) != 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 313);
    return missing();
  }
  return c.root;
}

double calibKendallsTau(int32_t family, int64_t d, double tau) {
  switch (family) {
    case COPULA_CLAYTON: return (tau + tau) / (1.0 - tau);
    case COPULA_GUMBEL: return calibKendallsTauGumbelCopula(tau);
    case COPULA_FRANK: return calibKendallsTauFrankCopula(d, tau);
    default: return 0.0;
  }
}

int32_t copiset(copula_problem* problem) {
  if (!problem || !problem->fit || !problem->control) return 1;
  if (problem->family == COPULA_T) return copiset_t(problem);
  return copiset_arch(problem);
}

}  // extern "C"
