// Quadrature driver: trapezoid sums on a transformed variable u over the whole
// real line.  The integration variable x is mapped to u by
//   type 1  x = x0 + u                          (the whole line)
//   type 2  x = a + t0 e^u                      (the half line [a, inf))
//   type 3  x = (b t + a)/(1 + t), t = t0 e^u   (the interval [a, b])
// and the integrand times the Jacobian is summed on an equally spaced grid in
// u whose step is halved in each pass until two estimates agree.  For smooth
// integrands that decay in u such sums converge very fast (the trapezoid rule
// is exponentially accurate for analytic, rapidly decaying integrands).
//
// In log-scale mode the integrand may return values divided by base^E, where
// E is the record's requested exponent, which the integrand raises as it
// meets larger values; the driver rescales its running sums whenever E
// changes, so integrals far beyond the range of doubles can be taken:
//   ln(integral) = ln(*result) + held_exponent * ln(base).
//
// The caller fills a record (zero-filled first) and calls zhrdys.  Every pass
// is bounded by the halving limit, the side counts and the evaluation limit.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// Stores f(x) through value and returns 0, or non-zero on failure.
typedef int32_t (*hrdys_integrand)(void* user, double* value, double x);

struct hrdys_quadrature {
  double pass_sum;          // work: sum of the terms of the current pass
  double tolerance;         // in
  double tail_tolerance;    // set: 0.33333333333333 * tolerance
  double last_term;         // work
  double reference;         // work: magnitude the end-point rule compares with
  double lower;             // in: a (types 2, 3)
  double upper;             // in: b (type 3)
  double width;             // set: b - a (type 3)
  double estimate;          // out: the integral (over base^E in log-scale mode)
  int32_t points_lower;     // cumulative points on the side of decreasing u
  int32_t points_upper;     // cumulative points on the side of increasing u
  int32_t abort_flag;       // set on overflow, or by the integrand to stop
  int32_t endpoint_stop;    // in: fail when an end point is met too early
  double origin;            // in: x0; types 2 and 3 replace it by t0
  double first_step;        // in: h0
  double step;              // work: h
  double next_step;         // work: h/2
  int32_t max_halvings;     // in
  int32_t halvings;         // work
  int32_t type;             // in: 1, 2 or 3
  int32_t convergence;      // in: 0 or 1
  double relative_change;   // out: |I_prev - I| / |I| of the last pass
  double base;              // in (log-scale mode)
  double inv_ln_base;       // set
  int32_t held_exponent;    // the exponent the sums are held at
  int32_t requested_exponent;  // raised by the integrand
  int32_t log_scale;        // in
  void* user;               // in: passed to the integrand
  hrdys_integrand integrand;  // in
  double ln_base;           // set
  int32_t eval_limit;       // in: raised to at least 32767
  int32_t abs_log_test;     // in: convergence mode 1, log scale: stop when |ln I| < tolerance
  int32_t factor_switch;    // in: 1234567 takes tolerance^(3/4) as the relative factor
  int32_t endpoint_hit;     // out: an abscissa reached an end of the range
  double endpoint_x;        // out: that abscissa
  double endpoint_last_term;  // out: the term before it
};
ZOK_OFFSET(hrdys_quadrature, pass_sum, 0);
ZOK_OFFSET(hrdys_quadrature, estimate, 64);
ZOK_OFFSET(hrdys_quadrature, points_lower, 72);
ZOK_OFFSET(hrdys_quadrature, origin, 88);
ZOK_OFFSET(hrdys_quadrature, max_halvings, 120);
ZOK_OFFSET(hrdys_quadrature, relative_change, 136);
ZOK_OFFSET(hrdys_quadrature, held_exponent, 160);
ZOK_OFFSET(hrdys_quadrature, user, 176);
ZOK_OFFSET(hrdys_quadrature, integrand, 184);
ZOK_OFFSET(hrdys_quadrature, ln_base, 192);
ZOK_OFFSET(hrdys_quadrature, endpoint_x, 216);

inline constexpr int32_t HRDYS_WHOLE_LINE = 1;
inline constexpr int32_t HRDYS_HALF_LINE = 2;
inline constexpr int32_t HRDYS_INTERVAL = 3;
inline constexpr int32_t HRDYS_TOL_3_4 = 1234567;  // factor_switch value

extern "C" {

// 0 with *result = the estimate; 1 on failure with *result untouched: an
// integrand failure, a centre term below 1/(tolerance * DBL_MAX), an offset
// or a running sum beyond 1.34e154, an end point met with a significant last
// term while endpoint_stop is on, an exponent change beyond e^709.78, the
// halving limit, or a side's cumulative points beyond the evaluation limit.
int32_t zhrdys(hrdys_quadrature* q, double* result);

}  // extern "C"
