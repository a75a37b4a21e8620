// Random Wishart matrices through the Bartlett (1933) decomposition: if A is
// lower triangular with A_ii^2 ~ chi-square(nu - i) and A_ij ~ N(0, 1) below
// the diagonal, all independent, then A A' is Wishart(nu, I).  zwishr2 writes
// A / sqrt(nu), so that A A' has mean I.
#pragma once

#include <cstdint>

#include "numeric/random.h"
#include "zok/abi.h"

struct host_pool;
struct qk_pool;

struct zwish_state {
  zrnd_generator* generator;  // zrndalo(seed), in a pool of its own
  uint64_t seed;
  int32_t dimension;          // p
  double df;                  // nu
};
ZOK_OFFSET(zwish_state, seed, 8);
ZOK_OFFSET(zwish_state, dimension, 16);
ZOK_OFFSET(zwish_state, df, 24);

extern "C" {

// A state from the host pool, else the kernel-layer pool.  Null when both
// pools are null, when p < 1, when nu is not finite or nu <= p - 1 (the shape
// (nu - p + 1)/2 of the last diagonal would not be positive), or when memory
// fails.  The generator's own pool is released with zrndfre(state->generator).
zwish_state* zwishin(int32_t p, uint64_t seed, host_pool* hpool, qk_pool* qpool, double df);

// Writes one Bartlett factor into the packed lower triangle out (p(p + 1)/2
// values), row by row: the diagonal sqrt(2 G_i)/sqrt(nu) with G_i ~
// Gamma((nu - i)/2) first, then N(0, 1)/sqrt(nu) for j < i.  Nothing for a
// null argument.
void zwishr2(double* out, zwish_state* state);

}  // extern "C"
