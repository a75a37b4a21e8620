// zlog_distribution: the request record shared by the log-scale distribution
// objects of the library: the gamma object zloggam, the beta object zlogbet
// and the noncentral t object zlogtnc.  They return ln P, ln Q = ln(1 - P),
// the log density and the quantile without underflow.
//
// Every family's record begins with the same seven fields: the request flags,
// three values whose meaning each family fixes, and the three log outputs.
// Each family continues with fields of its own (the union below).  The caller
// owns the record; a zero-filled record with the inputs set is a valid
// request.
//
//   family   first  second  third   family fields
//   gamma    p      x       a       gamma   (x receives a quantile)
//   beta     x      a       b       beta    (x receives a quantile)
//   nc t     t      nu      delta   tnc     (t receives a quantile)
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct hrdys_quadrature;

inline constexpr int32_t ZLOG_PROBABILITY = 1;  // ln P and ln Q
inline constexpr int32_t ZLOG_DENSITY = 2;      // log density
inline constexpr int32_t ZLOG_QUANTILE = 4;     // quantile of p

// Gamma distribution with shape a and scale 1.
struct zlog_gamma_fields {
  double tolerance;    // in: relative tolerance (raised to at least 8 eps)
  double shape_work;   // work: the shape before shifting, or shape - 1
  double value_work;   // work: series or fraction value, then the log tail
  int32_t method;      // out: 0 series, 2 Wilson-Hilferty, 3 upper fraction, 4 lower fraction
  double expansion;    // work: quantile bracketing factors (1.5, 0.7)
  double contraction;
  hrdys_quadrature* quadrature;  // work: set while the quadrature runs
  double floor;        // in: absolute floor of the quantile's stopping rule
};

// Beta distribution with shapes a and b.
struct zlog_beta_fields {
  double tolerance;    // in: relative tolerance (raised to at least 5 eps)
  double convergent;   // work: the fraction's last convergent, then the log tail
  double complement;   // work: 1 - x (after the tail exchange)
  double first_shape;  // work: a - 1, then the fraction's first shape before its shift
  double int_b1;       // work (integration): second shape - 1
  double int_lnbeta;   // work (integration): ln B of the shapes
  double int_sum;      // work (integration): a + b
  double shape_sum;    // work: a + b
  double saved_x;      // work: the caller's x, a and b, restored after each evaluation
  double saved_a;
  double saved_b;
  double p;            // in: probability of a quantile request
  int32_t shift_flag;  // work
  int32_t tail_flag;   // work
  int32_t halley_flag; // work
  hrdys_quadrature* quadrature;  // work: set while the integration runs
  double log_stop;     // work: stopping factor of the log-scale quantile (1e-7)
  double start;        // work: starting point of the quantile search
  double target_p;     // work: target probability (p, or 1 - p with exchanged shapes)
  double target_a;     // work: target shapes
  double target_b;
  uint8_t clamp;       // work: 0 inside, 1 clamped at the lower bound, 2 at the upper
  uint8_t complement_flag;  // work: the search runs on the exchanged problem
  double lower_bound;  // work: 1e15 * smallest normal
  double upper_bound;  // work: 1 - 1000 eps
  double ln_p;         // work
  double p_lower;      // work: log P at the two bounds
  double p_upper;
};

// Noncentral t distribution with nu degrees of freedom and noncentrality delta.
struct zlog_tnc_fields {
  double p;            // in: probability of a quantile request
  double tolerance;    // in: relative tolerance (raised to at least 8 eps)
  int32_t lower_tail;  // work: 1 when the quadrature integrates the lower tail
  int32_t reflected;   // work: 1 while t and delta are negated
  double abs_t;        // work: |t|, t^2, t^2/nu
  double t2;
  double t2_nu;
  double c;            // work: t sqrt(2/nu)
  double half_nu;      // work: nu/2, nu/2 - 1
  double half_nu_m1;
  double lgamma_half_nu;  // work: ln Gamma(nu/2)
  double raise;        // work: quantile bracketing factors
  double lower;
  hrdys_quadrature* quadrature;  // work: set while the quadrature runs
  int32_t eval_limit;  // in: evaluation limit of the probability quadrature
  int32_t moments_done;  // 1 once mean and sd are computed
  double mean;         // out: or the missing value
  double sd;           // out: or the missing value
  double step_floor;   // in: absolute floor of the quantile's step test
  double step_tol;     // in: relative tolerance of the quantile's step test
  int32_t small_nu;    // in: non-zero accepts 0.01 < nu < 0.5
};

struct zlog_distribution {
  int32_t flags;       // ZLOG_PROBABILITY | ZLOG_DENSITY | ZLOG_QUANTILE
  double first;        // see the table above
  double second;
  double third;
  double log_p;        // out: ln P
  double log_q;        // out: ln(1 - P)
  double log_density;  // out
  union {
    zlog_gamma_fields gamma;
    zlog_beta_fields beta;
    zlog_tnc_fields tnc;
  };
};
ZOK_OFFSET(zlog_distribution, flags, 0);
ZOK_OFFSET(zlog_distribution, first, 8);
ZOK_OFFSET(zlog_distribution, log_p, 32);
ZOK_OFFSET(zlog_distribution, log_density, 48);
ZOK_OFFSET(zlog_distribution, gamma, 56);
