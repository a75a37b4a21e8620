// The quadrature driver zhrdys: the three transformations, the log-scale
// mode, the end-point rule and every way a call fails.
#include <gtest/gtest.h>

#include <cmath>

#include "statlib/quadrature.h"

namespace {

// Tests the quadrature driver zhrdys through a request struct that record fills and a Fn holder
// that the integrand callback reaches through the request's user pointer. Each test builds a Fn,
// calls record, then overrides bounds, origin, modes or limits before calling zhrdys. It then
// checks the returned status, the result and the counters the driver writes back into the request.
// The callback counts every evaluation and fails at the call numbered fail_after, which is how
// integrand failure is injected; integrands that need the request itself reach it through Fn::q.
constexpr double kSqrt2Pi = 2.5066282746310002;

// Binds an integrand to its state: f receives the Fn itself, so capture-free lambdas can still
// read p or the request.
struct Fn {
  double (*f)(double x, const Fn* self);
  double p = 0;          // a parameter of f
  int calls = 0;
  // With the default -1 the test in call never matches, since calls starts at 0 and only counts
  // up.
  int fail_after = -1;   // the integrand fails at this call
  hrdys_quadrature* q = nullptr;
};

// The post-increment compares the count before this call, so fail_after 0 fails the very first
// evaluation and 60 the sixty-first; a failing call returns 1 without writing *value.
int32_t call(void* user, double* value, double x) {
  Fn* fn = static_cast<Fn*>(user);
  if (fn->calls++ == fn->fail_after) return 1;
  *value = fn->f(x, fn);
  return 0;
}

// Fills the caller's request, which the integrand reaches through fn.
void record(hrdys_quadrature* q, int32_t type, Fn* fn, double tol = 1e-15) {
  *q = hrdys_quadrature{};
  q->type = type;
  q->tolerance = tol;
  // first_step, max_halvings and convergence are defaults that individual tests overwrite after
  // record returns.
  q->first_step = 1.0;
  q->max_halvings = 20;
  q->convergence = 1;
  q->user = fn;
  q->integrand = call;
  // The back link lets huge_log raise requested_exponent on the very request zhrdys is working
  // from, so q must outlive the zhrdys call.
  fn->q = q;
}

TEST(SpecialQuadrature, Transformations) {
  struct Case {
    const char* name;
    int32_t type;
    double lower, upper, origin;
    double (*f)(double, const Fn*);
    double want;
  } cases[] = {
      {"whole line, Gaussian", HRDYS_WHOLE_LINE, 0, 0, 0,
       [](double x, const Fn*) { return std::exp(-x * x / 2); }, kSqrt2Pi},
      {"whole line, shifted origin", HRDYS_WHOLE_LINE, 0, 0, 1.7,
       [](double x, const Fn*) { return 1 / std::cosh(x); }, 3.141592653589793},
      {"half line, e^-x", HRDYS_HALF_LINE, 0, 0, 1, [](double x, const Fn*) { return std::exp(-x); },
       1.0},
      {"half line from 2, origin below the end", HRDYS_HALF_LINE, 2, 0, -5,
       [](double x, const Fn*) { return 1 / (x * x); }, 0.5},
      {"half line, integrable end singularity", HRDYS_HALF_LINE, 0, 0, 1,
       [](double x, const Fn*) { return std::exp(-x) / std::sqrt(x); }, 1.7724538509055159},
      {"interval [0, 1], constant", HRDYS_INTERVAL, 0, 1, 0.5, [](double, const Fn*) { return 1.0; },
       1.0},
      {"interval [-1, 3], polynomial", HRDYS_INTERVAL, -1, 3, 1,
       [](double x, const Fn*) { return x * x; }, 28.0 / 3},
      {"interval, origin at the upper end", HRDYS_INTERVAL, 0, 2, 2,
       [](double x, const Fn*) { return std::cos(x); }, 0.90929742682568170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fn fn{c.f};
    hrdys_quadrature q;
    record(&q, c.type, &fn);
    q.lower = c.lower;
    q.upper = c.upper;
    q.origin = c.origin;
    double r = -1;
    ASSERT_EQ(zhrdys(&q, &r), 0);
    // The bound is relative to the expected value: for the Gaussian row, 4e-15 times 2.5066 is
    // about 1e-14.
    EXPECT_NEAR(r, c.want, 4e-15 * std::fabs(c.want));
    // Beyond accuracy, these limits check that each smooth case settles within 8 halvings and
    // under 5000 evaluations.
    EXPECT_LE(q.halvings, 8);
    EXPECT_LT(q.relative_change, 1e-7);
    EXPECT_LT(fn.calls, 5000);
  }
}

TEST(SpecialQuadrature, GaussianSettlesInAFewPasses) {
  Fn fn{[](double x, const Fn*) { return std::exp(-x * x / 2); }};
  hrdys_quadrature q;
  record(&q, HRDYS_WHOLE_LINE, &fn);
  double r;
  ASSERT_EQ(zhrdys(&q, &r), 0);
  EXPECT_NEAR(r, kSqrt2Pi, 1e-15);
  EXPECT_LE(q.halvings, 4);
}

// An integrand of size e^10000 that raises the requested exponent as it goes.
double huge_log(double x, const Fn* fn) {
  hrdys_quadrature* q = fn->q;
  // v peaks at 10000 when x is 5, so the integral of e^v is e^10000 times sqrt(2 pi), far beyond
  // any double.
  const double v = 10000.0 - (x - 5) * (x - 5) / 2;
  // Truncating v to an int keeps v minus the exponent in [0, 1) for a new maximum, so the returned
  // factor stays below e and never overflows.
  if (v > q->requested_exponent) q->requested_exponent = static_cast<int32_t>(v);
  return std::exp(v - q->requested_exponent);
}

TEST(SpecialQuadrature, LogScaleModeReachesBeyondDoubles) {
  Fn fn{huge_log};
  hrdys_quadrature q;
  record(&q, HRDYS_WHOLE_LINE, &fn, 1e-14);
  q.log_scale = 1;
  q.base = 2.718281828459045;
  // Both exponents start at -2147483647, so the first evaluation raises requested_exponent.
  q.held_exponent = -2147483647;
  q.requested_exponent = -2147483647;
  double r;
  ASSERT_EQ(zhrdys(&q, &r), 0);
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_NEAR(std::log(r) + q.held_exponent, 10000.0 + std::log(kSqrt2Pi), 1e-11);
  EXPECT_EQ(q.held_exponent, 10000);
  EXPECT_NEAR(q.ln_base, 1.0, 1e-16);
}

TEST(SpecialQuadrature, EndPointRule) {
  // e^-(x - a) on [a, inf) with a = 1e10: below t = 1e-6 the abscissa a + t
  // rounds to a while the terms are still of order 1e-6.
  Fn fn{[](double x, const Fn* self) { return std::exp(-(x - self->p)); }, 1e10};
  for (int stop : {1, 0}) {
    SCOPED_TRACE(stop);
    hrdys_quadrature q;
    record(&q, HRDYS_HALF_LINE, &fn, 1e-10);
    q.lower = fn.p;
    // The origin lies one unit above the end point; zhrdys must still report that it hit that end.
    q.origin = fn.p + 1;
    q.endpoint_stop = stop;
    double r = -5;
    const int32_t st = zhrdys(&q, &r);
    EXPECT_EQ(q.endpoint_hit, 1);
    EXPECT_EQ(q.endpoint_x, fn.p);
    if (stop) {
      EXPECT_EQ(st, 1);
      // With endpoint_stop set, the call fails and r keeps its -5 sentinel.
      EXPECT_EQ(r, -5.0);
      EXPECT_GT(q.endpoint_last_term, 1e-10);
    } else {
      ASSERT_EQ(st, 0);
      EXPECT_NEAR(r, 1.0, 1e-5);  // less the part below the representable end
    }
  }
}

TEST(SpecialQuadrature, FailuresLeaveTheResultUntouched) {
  struct Case {
    const char* name;
    int32_t type;
    double (*f)(double, const Fn*);
    int fail_after;
    int32_t max_halvings;
    int32_t convergence;
    double origin;
    bool abort;
  } cases[] = {
      {"integrand fails at the centre", HRDYS_HALF_LINE,
       [](double x, const Fn*) { return std::exp(-x); }, 0, 20, 1, 1, false},
      {"integrand fails in a halving pass", HRDYS_HALF_LINE,
       [](double x, const Fn*) { return std::exp(-x); }, 60, 20, 1, 1, false},
      {"centre term underflows", HRDYS_HALF_LINE, [](double x, const Fn*) { return std::exp(-x); },
       -1, 20, 1, 800, false},
      {"no halvings allowed", HRDYS_HALF_LINE, [](double x, const Fn*) { return std::exp(-x); }, -1,
       0, 1, 1, false},
      {"unknown convergence mode", HRDYS_HALF_LINE,
       [](double x, const Fn*) { return std::exp(-x); }, -1, 3, 2, 1, false},
      {"offset overflows: no decay", HRDYS_HALF_LINE, [](double, const Fn*) { return 1e-300; }, -1,
       20, 1, 1, false},
      {"running sum overflows", HRDYS_WHOLE_LINE, [](double, const Fn*) { return 1e153; }, -1, 20,
       1, 0, true},
      {"slow convergence exhausts the halvings", HRDYS_INTERVAL,
       [](double x, const Fn*) { return x < 0.55 ? 1.0 : 0.0; }, -1, 6, 1, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fn fn{c.f};
    fn.fail_after = c.fail_after;
    hrdys_quadrature q;
    record(&q, c.type, &fn);
    // upper is 1 for every row, so the interval row integrates over [0, 1].
    q.upper = 1.0;
    q.origin = c.origin;
    q.max_halvings = c.max_halvings;
    q.convergence = c.convergence;
    // The -5 sentinel is what shows that a failing call never writes the result.
    double r = -5;
    EXPECT_EQ(zhrdys(&q, &r), 1);
    EXPECT_EQ(r, -5.0);
    // Only the running-sum overflow row expects abort_flag to be set.
    EXPECT_EQ(q.abort_flag, c.abort ? 1 : 0);
    EXPECT_LT(fn.calls, 200000);
  }
}

TEST(SpecialQuadrature, EvaluationLimit) {
  // A step function converges slowly; the cumulative point count of a side
  // passes the limit long before 30 halvings.
  Fn fn{[](double x, const Fn*) { return x < 0.7 ? 1.0 : 0.0; }};
  hrdys_quadrature q;
  record(&q, HRDYS_INTERVAL, &fn);
  q.upper = 1.0;
  q.origin = 0.5;
  q.max_halvings = 30;
  double r = -5;
  EXPECT_EQ(zhrdys(&q, &r), 1);
  EXPECT_LT(q.halvings, 30);
  // At least one side must have gone past 32767 cumulative points for the call to fail before
  // max_halvings is used up.
  EXPECT_GT(std::max(q.points_lower, q.points_upper), 32767);
  EXPECT_LT(fn.calls, 300000);
}

TEST(SpecialQuadrature, ConvergenceModeZeroUsesAnAbsoluteFloor) {
  // A vanishing integral: mode 1 can never meet its relative test; mode 0
  // stops at the absolute tolerance.
  Fn fn{[](double x, const Fn*) { return x * std::exp(-x * x); }};
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    hrdys_quadrature q;
    record(&q, HRDYS_WHOLE_LINE, &fn, 1e-12);
    // The integrand is odd, so the exact integral is 0.
    q.origin = 0.3;
    q.convergence = mode;
    q.max_halvings = 10;
    double r = -5;
    const int32_t st = zhrdys(&q, &r);
    if (mode == 0) {
      ASSERT_EQ(st, 0);
      EXPECT_NEAR(r, 0.0, 1e-12);
    } else {
      EXPECT_EQ(st, 1);
    }
  }
}

}  // namespace
