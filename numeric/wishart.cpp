/*
 * Allocates a Wishart sampler state from whichever pool is given and draws Bartlett factors from
 * it: zwishin must succeed before zwishr2, which reads the dimension, df and generator held in the
 * state and advances that generator on each call.
 */
#include "numeric/wishart.h"

#include <cmath>

#include "numeric/packed.h"
#include "runtime/pools.h"
#include "zok/pool.h"
#include "zok/qk.h"

zwish_state* zwishin(int32_t p, uint64_t seed, host_pool* hpool, qk_pool* qpool, double df) {
  if ((!hpool && !qpool) || p < 1) return nullptr;
  if (!std::isfinite(df) || !(df > p - 1)) return nullptr;
  void* block = hpool ? vmalcp_handler(hpool, sizeof(zwish_state), 0x2002)
                      : qpool->ops->alloc(qpool, sizeof(zwish_state), QK_POOL_ZERO);
  auto* s = static_cast<zwish_state*>(block);
  if (!s) return nullptr;
  s->df = df;
  s->seed = seed;
  s->dimension = p;
  s->generator = zrndalo(seed);
  return s->generator ? s : nullptr;
}

void zwishr2(double* out, zwish_state* s) {
  if (!out || !s || !s->generator) return;
  const double root = std::sqrt(s->df);
  for (int32_t i = 0; i < s->dimension; ++i) {
    // The shape (nu - i)/2 is smallest at i = p - 1, where zwishin's check keeps it positive.
    double g = zrndgam(s->generator, (s->df - i) / 2);
    out[zisub(i, i)] = std::sqrt(2 * g) / root;
    for (int32_t j = 0; j < i; ++j) out[zisub(i, j)] = zrndnor(s->generator) / root;
  }
}
