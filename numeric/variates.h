// The variate algorithms shared by both generator objects.  Each routine
// draws its uniforms from a zvar_source (an MT19937 stream and the factor
// that scales its outputs into (0, 1)) and keeps its derived constants in a
// cache record that the generator object owns.  A cache is recomputed
// whenever a request's parameters differ from the ones it was built for.
//
// Parameters outside a distribution's domain (NaN, infinity, a shape <= 0,
// a probability outside [0, 1], a negative count) give zvar_missing() and draw
// nothing.  The rejection loops of gamma and beta give up after
// ZVAR_MAX_TRIALS attempts with the missing value, so that parameters that make the
// acceptance test degenerate in floating point can never hang a caller.
#pragma once

#include <cstdint>
#include <cstring>

#include "numeric/random_mt.h"

// The host's ordinary missing value '.' (bit pattern 0xFFFFFE0000000000).
inline double zvar_missing() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Attempts a gamma, beta or binomial rejection loop makes before it gives up.
// Each method's acceptance probability is bounded well away from 0 over its
// parameter range, so only parameters that break its arithmetic (a denormal
// shape, for one) can come near this.
inline constexpr int64_t ZVAR_MAX_TRIALS = int64_t{1} << 20;

struct zvar_source {
  zmt_state* mt;
  double scale;        // a raw output times scale lies in (0, 1)
  uint64_t* last;      // receives every raw output, or null
};

inline double zvar_uniform(zvar_source* src) {
  uint32_t r = zmt_next(src->mt);
  if (src->last) *src->last = r;
  return r * src->scale;
}

struct zvar_beta_cache {
  double a, b;
  double k[8];  // derived constants of the method chosen by (a, b)
};

struct zvar_gamma_cache {
  double a;
  double c1, c2, c3;  // Cheng's GB constants (a > 1)
  double f;           // fractional part of a
  double f1;          // f - 1
  double finv;        // 1 / f
  double t;           // breakpoint probability of the two-piece envelope
  int64_t k;          // integer part of a
};

struct zvar_binomial_cache {
  double p, np, sd, p0, r, c;
  int64_t n;
  uint16_t underflow;  // owner's mark that P(0) underflowed
  uint8_t ready;       // 1 once the record holds constants for (p, n)
};

struct zvar_poisson_cache {
  double lambda, limit, e_neg_lambda, e_m_minus_lambda, F, P, m;
  int32_t method;  // 0 inversion from 0, 1 search from the mode, 2 normal
  uint8_t ready;   // 1 once the record holds constants for lambda
};

extern "C" {

// Marsaglia's polar method: returns one standard normal and stores the
// second of the pair in *second.
double zvar_normal_pair(zvar_source* src, double* second);

// Standard Cauchy: ratio of the coordinates of a point uniform in the disc
// of radius 1/2 (a zero denominator is rejected).
double zvar_cauchy(zvar_source* src);

// Category 1 .. n + 1: the first index whose cumulative probability reaches
// one uniform; n + 1 beyond the sum, 1 for n <= 0.  Missing for n > 0 and
// no probabilities.
double zvar_table(zvar_source* src, int64_t n, const double* prob);

// Binomial(n, p).  Sets *underflow to 1 (and returns missing) when P(0)
// underflows; otherwise leaves it alone.
double zvar_binomial(zvar_source* src, zvar_binomial_cache* c, int64_t n, double p,
                     int* underflow);

double zvar_poisson(zvar_source* src, zvar_poisson_cache* c, double lambda);
double zvar_gamma(zvar_source* src, zvar_gamma_cache* c, double a);
// n gamma variates into out, the same as n calls of zvar_gamma.
void zvar_gamma_fill(zvar_source* src, zvar_gamma_cache* c, double a, double* out, int64_t n);
// The same n variates into out, from the same uniforms, and a ln x of each
// variate x into scaled_log (missing with x).  It stays finite and keeps its
// digits where x is subnormal or underflows to 0, as it does for a small
// shape: a ln x is the logarithm of x^a, which is of the order of a uniform.
void zvar_gamma_fill_log(zvar_source* src, zvar_gamma_cache* c, double a, double* out,
                         double* scaled_log, int64_t n);
double zvar_beta(zvar_source* src, zvar_beta_cache* c, double a, double b);

}  // extern "C"
