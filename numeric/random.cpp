// zrnd_generator: creation, seeding and the variate entries.
#include "numeric/random.h"

#include <cmath>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/log.h"
#include "zok/pool.h"

namespace {

constexpr int kZeroFill = 0x2002;

// Every variate reads the one shared MT state through a source built here, so all of them advance
// a single stream.
zvar_source source_of(zrnd_generator* g) { return {g->state, ZRND_SCALE, nullptr}; }

// The host's ordinary missing value, from its table when the module is attached.
double ordinary_missing() {
  // The host table is indexed by the byte of '.'; without an anchor or a table the variate core's
  // own missing value is used.
  if (v_global_gcb_anchor && v_global_gcb_anchor->missing)
    return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')];
  return zvar_missing();
}

// The variate core reports a result it cannot compute with its own missing
// value; callers of this generator get the host's ordinary one.
double host_result(double x) { return wzmis(x) ? ordinary_missing() : x; }

void publish_seed(uint32_t seed) {
  // Without an anchor a null task goes to xalanch; when no environment comes back the seed is
  // simply not published.
  void* task = v_global_gcb_anchor ? v_global_gcb_anchor->task : nullptr;
  host_lang_env* env = xalanch(task);
  if (env) xjsympn(env, "SYSRANDOM", 9, 70, 0, static_cast<double>(seed));
}

// A values_per_call of 1 with an output array set counts as bulk use.
bool scalar_use(const zrnd_generator* g) { return g->values_per_call == 1 && !g->output; }

}  // namespace

zrnd_generator* zrndalo(uint64_t seed) {
  host_pool* pool = xmpoolc(ZRND_POOL_SIZE, ZRND_POOL_INCREMENT, ZRND_POOL_FLAGS);
  if (!pool) return nullptr;
  auto* g = static_cast<zrnd_generator*>(vmalcp_handler(pool, sizeof(zrnd_generator), kZeroFill));
  if (g) {
    g->pool = pool;
    g->state = static_cast<zmt_state*>(vmalcp_handler(pool, sizeof(zmt_state), kZeroFill));
  }
  // Deleting the pool on any failure also releases whatever was taken from it, so no part-built
  // generator is returned.
  if (!g || !g->state) {
    xmpoold(pool);
    return nullptr;
  }
  // Seeding needs only the state, and it publishes SYSRANDOM even when a later cache allocation
  // fails and null is returned.
  zrndmti(seed, g);
  g->beta = static_cast<zvar_beta_cache*>(vmalcp_handler(pool, sizeof(zvar_beta_cache), kZeroFill));
  g->binomial = static_cast<zvar_binomial_cache*>(
      vmalcp_handler(pool, sizeof(zvar_binomial_cache), kZeroFill));
  g->gamma =
      static_cast<zvar_gamma_cache*>(vmalcp_handler(pool, sizeof(zvar_gamma_cache), kZeroFill));
  g->spare = static_cast<zrnd_spare*>(vmalcp_handler(pool, sizeof(zrnd_spare), kZeroFill));
  g->poisson =
      static_cast<zvar_poisson_cache*>(vmalcp_handler(pool, sizeof(zvar_poisson_cache), kZeroFill));
  if (!g->beta || !g->binomial || !g->gamma || !g->spare || !g->poisson) {
    xmpoold(pool);
    return nullptr;
  }
  g->values_per_call = 1;
  g->output = nullptr;
  return g;
}

void zrndmti(uint64_t seed, zrnd_generator* g) {
  if (!g || !g->state) return;
  uint32_t word0;
  // Seed 0 and anything above 32 bits come from the clock: with t = 12.3456789 the fraction gives
  // about 345678900, and the added 1 keeps the word from ever being 0, while the fraction being
  // below 1 keeps it at most 1e9.
  if (seed >= 1 && seed <= 4294967295u) {
    word0 = static_cast<uint32_t>(seed);
  } else {
    double t = wzdttme() * 0.001;
    word0 = static_cast<uint32_t>(std::floor((t - std::floor(t)) * 1e9)) + 1;
  }
  publish_seed(word0);
  zmt_seed(g->state, word0);
}

void zrndfre(zrnd_generator* g) {
  // The generator lives in its own pool, so g and all its caches are invalid afterwards.
  if (g) xmpoold(g->pool);
}

double zrndmt(zrnd_generator* g) {
  if (!g) return ordinary_missing();
  if (scalar_use(g)) return zmt_next(g->state) * ZRND_SCALE;
  if (!g->output) return ordinary_missing();
  double* out = g->output;
  // Bulk draws consume the stream exactly as n scalar calls would; the 0.0 return is only a
  // status.
  for (uint64_t i = 0, n = g->values_per_call; i < n; ++i) out[i] = zmt_next(g->state) * ZRND_SCALE;
  return 0.0;
}

double zrndnor(zrnd_generator* g) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  zrnd_spare* spare = g->spare;
  if (scalar_use(g)) {
    // A ready spare is handed out before any new pair is drawn, so consecutive scalar calls return
    // both normals of each pair.
    if (spare->ready) {
      spare->ready = 0;
      return spare->value;
    }
    double x = zvar_normal_pair(&src, &spare->value);
    spare->ready = 1;
    return x;
  }
  if (!g->output) return ordinary_missing();
  // The same values, in the same order, as that many scalar calls: the
  // pending spare first, then whole pairs written in place, and for an odd
  // remainder the first of one more pair, its second kept as the spare.
  double* out = g->output;
  const uint64_t n = g->values_per_call;
  uint64_t pos = 0;
  if (n > 0 && spare->ready) {
    out[pos++] = spare->value;
    spare->ready = 0;
  }
  // With n = 4 and a ready spare: out[0] is the spare, out[1] and out[2] are one pair, and out[3]
  // is the first of another pair whose second becomes the spare.
  for (; pos + 1 < n; pos += 2) out[pos] = zvar_normal_pair(&src, &out[pos + 1]);
  if (pos < n) {
    out[pos] = zvar_normal_pair(&src, &spare->value);
    spare->ready = 1;
  }
  return 0.0;
}

double zrndgam(zrnd_generator* g, double a) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  return host_result(zvar_gamma(&src, g->gamma, a));
}

double zrndbet(zrnd_generator* g, double a, double b) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  return host_result(zvar_beta(&src, g->beta, a, b));
}

double zrndbin(int64_t n, zrnd_generator* g, double p) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  int underflow = 0;
  double k = zvar_binomial(&src, g->binomial, n, p, &underflow);
  // The local flag reports this draw; the cache flag limits the log note to one per generator.
  if (underflow && !g->binomial->underflow) {
    // Written once per generator: the flag is never cleared.
    xpslog("%1zThe RANBIN function has underflowed. Try multiple smaller values for the number "
           "of trials and add the variates.");
    g->binomial->underflow = 1;
  }
  return host_result(k);
}

double zrndpoi(zrnd_generator* g, double lambda) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  return host_result(zvar_poisson(&src, g->poisson, lambda));
}

double zrndcau(zrnd_generator* g) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  // The Cauchy value is returned as the core gives it, without the missing-value mapping of
  // host_result.
  return zvar_cauchy(&src);
}

double zrndtbl(int64_t n, const double* prob, zrnd_generator* g) {
  if (!g) return ordinary_missing();
  zvar_source src = source_of(g);
  return host_result(zvar_table(&src, n, prob));
}
