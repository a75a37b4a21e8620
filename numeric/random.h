// zrnd_generator: an MT19937 generator (Matsumoto & Nishimura 1998) living
// in a host memory pool of its own, with uniform, normal, gamma, beta,
// binomial, Poisson, Cauchy and table variates.  Creating or reseeding a
// generator publishes its seed as the numeric macro variable SYSRANDOM.
//
// Scalar use (values_per_call = 1, no output array) returns one value per
// call.  Bulk use is honoured by zrndmt and zrndnor only: they write
// values_per_call values into output and return 0.0.  Bulk use without an
// output array is an error: both return the missing value and draw nothing.
// The other variates always draw their uniforms one at a time from the
// stream, whatever the bulk fields say.
#pragma once

#include <cstdint>

#include "numeric/random_mt.h"
#include "numeric/variates.h"
#include "zok/abi.h"

struct host_pool;

// Pool of a generator, as zrndalo creates it.
inline constexpr int64_t ZRND_POOL_SIZE = 5392;
inline constexpr int64_t ZRND_POOL_INCREMENT = 1024;
inline constexpr int ZRND_POOL_FLAGS = 6;

// Uniforms are outputs times the largest double below 2^-32, so that they stay
// below 1.
inline constexpr double ZRND_SCALE = 0x1.fffffffffffffp-33;  // 2.328306436538696e-10

struct zrnd_spare {
  int32_t ready;  // 1 while value holds the second normal of the last pair
  double value;
  double work;
};

struct zrnd_generator {
  zmt_state* state;
  zvar_beta_cache* beta;
  zvar_gamma_cache* gamma;
  zvar_binomial_cache* binomial;  // underflow: the RANBIN note has been written
  zvar_poisson_cache* poisson;
  zrnd_spare* spare;
  uint64_t values_per_call;  // 1 for scalar use
  double* output;            // null for scalar use
  host_pool* pool;           // owns everything above
};
ZOK_OFFSET(zrnd_generator, state, 0);
ZOK_OFFSET(zrnd_generator, values_per_call, 48);
ZOK_OFFSET(zrnd_generator, output, 56);
ZOK_OFFSET(zrnd_generator, pool, 64);

extern "C" {

// A generator seeded with zrndmti(seed); null when memory fails.
zrnd_generator* zrndalo(uint64_t seed);
// Seeds the stream: a seed in 1 .. 4294967295 as given, any other from the
// clock (floor(frac(t / 1000) * 1e9) + 1 with t = wzdttme()); the seed used is
// published as SYSRANDOM.  The caches and the normal spare are kept.
void zrndmti(uint64_t seed, zrnd_generator* g);
// Deletes the generator's pool; nothing for null.
void zrndfre(zrnd_generator* g);

double zrndmt(zrnd_generator* g);   // uniform in (0, 1), or bulk status
double zrndnor(zrnd_generator* g);  // standard normal, or bulk status
double zrndgam(zrnd_generator* g, double a);
double zrndbet(zrnd_generator* g, double a, double b);
double zrndbin(int64_t n, zrnd_generator* g, double p);
double zrndpoi(zrnd_generator* g, double lambda);
double zrndcau(zrnd_generator* g);
double zrndtbl(int64_t n, const double* prob, zrnd_generator* g);

}  // extern "C"
