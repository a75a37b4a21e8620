// Quadrature driver: transformed trapezoid sums with step halving.
//
// The substitutions x = a + t0 e^u and x = (b t + a)/(1 + t), t = t0 e^u turn
// a half line or an interval into the whole u line; an integrand that is
// smooth there and decays in both directions is then integrated by the
// trapezoid rule with an error that falls exponentially as the step shrinks
// (the exponential or "tanh-type" substitutions).  The first pass walks out
// from the centre on both sides until the terms are negligible; every later
// pass adds the midpoints between the existing points and halves the step.
#include "statlib/quadrature.h"

#include <cmath>
#include <cstdint>

#include "runtime/numutil.h"
#include "statlib/special_common.h"

namespace {

using namespace zspecial;

constexpr int32_t kFirstPassCount = 10000;
constexpr int32_t kMinEvalLimit = 32767;

// The abscissa and the Jacobian dx/du at the transformed offset t.
void abscissa(const hrdys_quadrature* q, double t, double* x, double* jac) {
  switch (q->type) {
    case HRDYS_HALF_LINE:
      *x = q->lower + t;
      *jac = t;
      break;
    case HRDYS_INTERVAL:
      *x = (q->upper * t + q->lower) / (1.0 + t);
      *jac = t / ((1.0 + t) * (1.0 + t));  // the width b - a is applied to the sum
      break;
    default:
      *x = t;
      *jac = 1.0;
      break;
  }
}

bool at_end_point(const hrdys_quadrature* q, double x) {
  if (q->type == HRDYS_HALF_LINE) return x == q->lower;
  if (q->type == HRDYS_INTERVAL) return x == q->lower || x == q->upper;
  return false;
}

// Brings the running sums to the exponent the integrand has just requested.
// prev1 and prev2 are the side's two previous term magnitudes.
int32_t follow_exponent(hrdys_quadrature* q, double* prev1, double* prev2) {
  if (!q->log_scale || q->requested_exponent == q->held_exponent) return 0;
  const double f = -q->ln_base * (static_cast<double>(q->requested_exponent) -
                                  static_cast<double>(q->held_exponent));
  double factor;
  if (f < kExpUnderflow) {
    factor = 0.0;
  } else if (f > kExpOverflow) {
    return 1;
  } else {
    factor = std::exp(f);
  }
  q->pass_sum *= factor;
  q->estimate *= factor;
  *prev1 *= factor;
  *prev2 *= factor;
  q->held_exponent = q->requested_exponent;
  return 0;
}

// One side of a pass: at most *count + 1 points starting at the offset
// origin + start (type 1) or t0 * start (types 2, 3), moving by + factor or
// * factor.  With truncate on, the side stops once the last three terms are
// negligible against the pass sum and *count receives the points used.
int32_t add(int32_t truncate, int32_t* count, hrdys_quadrature* q, double factor, double start) {
  const bool line = q->type != HRDYS_HALF_LINE && q->type != HRDYS_INTERVAL;
  double t = line ? q->origin + start : q->origin * start;
  double prev1 = kBig, prev2 = kBig;
  const int32_t n = *count;
  for (int32_t i = 0; i <= n; ++i) {
    if (i > 0) {
      t = line ? t + factor : t * factor;
      if (t > kBig) return 1;
    }
    double x, jac;
    abscissa(q, t, &x, &jac);
    double term;
    if (at_end_point(q, x)) {
      // The transformed grid has run into an end of the range: the rest of
      // the side contributes nothing representable.  That is an error only
      // when the integrand was still significant just before.
      term = 0.0;
      q->endpoint_hit = 1;
      q->endpoint_x = x;
      q->endpoint_last_term = prev1;
      if (prev1 > std::fabs(q->reference) * q->tolerance && q->endpoint_stop) return 1;
    } else {
      double f;
      if (q->integrand(q->user, &f, x) != 0) return 1;
      term = jac * f;
      if (follow_exponent(q, &prev1, &prev2) != 0) return 1;
    }
    q->pass_sum += term;
    q->last_term = std::fabs(term);
    if (std::fabs(q->pass_sum) > kBig) {
      q->abort_flag = 1;
      return 1;
    }
    if (truncate && q->tail_tolerance * std::fabs(q->pass_sum) >= std::fabs(term) + prev1 + prev2) {
      *count = i + 1;
      return 0;
    }
    prev2 = prev1;
    prev1 = std::fabs(term);
  }
  if (truncate) *count = n + 1;
  return 0;
}

double held_log_exponent(const hrdys_quadrature* q) {
  return q->log_scale ? static_cast<double>(q->held_exponent) : 0.0;
}

// The first pass: the centre term and both sides, walking out until the terms
// are negligible.  first = 1 also converts the origin into the offset t0 and
// turns on the truncation of the sides.
int32_t shaccum(int32_t first, hrdys_quadrature* q) {
  q->step = q->next_step;
  const double h = q->step;
  if (first) {
    if (q->type == HRDYS_HALF_LINE) {
      double t0 = q->origin - q->lower;
      if (!(t0 > 0.0)) t0 = q->first_step;
      q->origin = t0;
    } else if (q->type == HRDYS_INTERVAL) {
      q->width = q->upper - q->lower;
      double t0 = (q->origin - q->lower) / (q->upper - q->origin);
      if (std::fabs(q->origin - q->upper) < kRootEps * std::fabs(q->upper) || t0 < 0.0) t0 = 1.0;
      q->origin = t0;
    }
  }
  const bool line = q->type != HRDYS_HALF_LINE && q->type != HRDYS_INTERVAL;
  double x, jac;
  abscissa(q, q->origin, &x, &jac);
  if (at_end_point(q, x)) {
    q->estimate = 0.0;
    q->endpoint_hit = 1;
    q->endpoint_x = x;
    q->endpoint_last_term = 0.0;
  } else {
    double f;
    if (q->integrand(q->user, &f, x) != 0) return 1;
    q->estimate = jac * f;  // the centre term, rescaled along with the sums
  }
  if (q->log_scale) q->held_exponent = q->requested_exponent;
  if (std::fabs(q->estimate) < 1.0 / (q->tolerance * kDMax)) return 1;
  if (q->abort_flag) return 1;
  q->reference = 1.0 + held_log_exponent(q);
  q->pass_sum = 0.0;
  const double up = line ? h : std::exp(h);
  const double down = line ? -h : std::exp(-h);
  q->points_upper = kFirstPassCount;
  if (add(first, &q->points_upper, q, up, up) != 0) return 1;
  q->reference = q->pass_sum + held_log_exponent(q);
  q->points_lower = kFirstPassCount;
  if (add(first, &q->points_lower, q, down, down) != 0) return 1;
  double est = h * (q->pass_sum + q->estimate);
  if (q->type == HRDYS_INTERVAL) est *= q->width;
  q->estimate = est;
  q->reference = est + held_log_exponent(q);
  return 0;
}

// The value the convergence test compares: the estimate, or in log-scale
// mode its logarithm to the base plus the held exponent.
double compared_value(const hrdys_quadrature* q) {
  if (!q->log_scale) return q->estimate;
  return std::log(std::fabs(q->estimate)) * q->inv_ln_base + q->held_exponent;
}

int32_t saturate(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

extern "C" {

int32_t zhrdys(hrdys_quadrature* q, double* result) {
  q->eval_limit = zrt::max(q->eval_limit, kMinEvalLimit);
  const int64_t limit = q->eval_limit;
  q->tail_tolerance = 0.33333333333333 * q->tolerance;
  const double r =
      q->factor_switch == HRDYS_TOL_3_4 ? std::pow(q->tolerance, 0.75) : std::sqrt(q->tolerance);
  q->points_lower = kFirstPassCount;
  q->points_upper = kFirstPassCount;
  q->estimate = 0.0;
  q->reference = 1.0;
  if (q->log_scale) {
    q->ln_base = std::log(q->base);
    q->inv_ln_base = 1.0 / q->ln_base;
  }
  q->next_step = q->first_step;
  if (shaccum(1, q) != 0) return 1;
  q->next_step = q->step / 2.0;
  q->halvings = 0;
  // Each later pass adds one midpoint per interval of the current grid and one
  // beyond its last point on each side: count + 1 points.
  int64_t n_up = q->points_upper;
  int64_t n_lo = q->points_lower;
  const bool line = q->type != HRDYS_HALF_LINE && q->type != HRDYS_INTERVAL;
  double prev = compared_value(q);
  for (;;) {
    ++q->halvings;
    if (q->halvings > q->max_halvings || q->abort_flag) return 1;
    q->pass_sum = 0.0;
    const double h = q->step;
    int32_t cu = saturate(n_up), cl = saturate(n_lo);
    if (line) {
      if (add(0, &cu, q, h, h / 2.0) != 0) return 1;
      if (add(0, &cl, q, -h, -h / 2.0) != 0) return 1;
    } else {
      if (add(0, &cu, q, std::exp(h), std::exp(h / 2.0)) != 0) return 1;
      if (add(0, &cl, q, std::exp(-h), std::exp(-h / 2.0)) != 0) return 1;
    }
    double sum = q->pass_sum * h;
    if (q->type == HRDYS_INTERVAL) sum *= q->width;
    q->estimate = (sum + q->estimate) / 2.0;
    q->step = h / 2.0;
    q->next_step = h / 4.0;
    n_up *= 2;
    n_lo *= 2;
    if (q->points_upper > limit || q->points_lower > limit) return 1;
    q->points_upper = saturate(q->points_upper + n_up);
    q->points_lower = saturate(q->points_lower + n_lo);
    const double value = compared_value(q);
    const double diff = std::fabs(prev - value);
    q->relative_change = value == 0.0 ? kBig : diff / std::fabs(value);
    bool done;
    if (q->convergence == 0) {
      done = !(diff >= zrt::fmax(r * std::fabs(value), q->tolerance));
    } else if (q->convergence == 1) {
      done = !(diff >= r * std::fabs(value)) ||
             (q->log_scale && q->abs_log_test && std::fabs(value) < q->tolerance);
    } else {
      done = false;  // other modes never stop: the halving limit ends the call
    }
    if (done) {
      *result = q->estimate;
      return 0;
    }
    prev = value;
  }
}

}  // extern "C"
