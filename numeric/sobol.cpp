/*
 * Builds and steps a multi-dimensional Sobol sequence. zsoboli takes the state and its direction
 * table from the host pool when one is given, else from the qk pool, and fills a column for every
 * dimension up to ZSOBOL_MAXDIM. Each zsobol call then XORs one table row into the running words
 * and writes the first `dimension` of them, scaled by 2^-62, to out.
 */
#include "numeric/sobol.h"

#include "runtime/pools.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

constexpr int kHostFlags = 0x2000;
constexpr uint64_t kLowBits = (uint64_t{1} << ZSOBOL_BITS) - 1;

void* alloc_block(host_pool* hpool, qk_pool* qpool, int64_t size) {
  if (hpool) return vmalcp_handler(hpool, size, kHostFlags);
  return qpool->ops->alloc(qpool, static_cast<uint64_t>(size), QK_POOL_ZERO);
}

// Direction numbers v_0 .. v_61 of dimension k, into column k of the rows.
void directions(uint64_t* const* rows, int32_t k) {
  const int s = zsobol_polys[k].degree;
  const uint64_t c = zsobol_polys[k].code;
  // Initial values m_i (odd, below 2^(i+1)) for i < s.
  for (int i = 0; i < s && i < ZSOBOL_BITS; ++i) {
    // The polynomial's code supplies the starting m_i: when bit 7-i is set, m_i is 2^(i+1)-1,
    // otherwise 1. For example, i = 2 with that bit set gives 7.
    uint64_t m = (i < 8 && ((c >> (7 - i)) & 1)) ? (uint64_t{2} << i) - 1 : 1;
    // m_i is stored left-aligned in the ZSOBOL_BITS-bit word.
    rows[i][k] = m << (ZSOBOL_BITS - 1 - i);
  }
  // Bratley & Fox recurrence from the polynomial's coefficients.
  for (int i = s; i < ZSOBOL_BITS; ++i) {
    uint64_t v = rows[i - s][k];
    v ^= v >> s;
    for (int l = 1; l < s; ++l)
      if ((c >> (s - 1 - l)) & 1) v ^= rows[i - l][k];
    rows[i][k] = v;
  }
}

}  // namespace

zsobol_state* zsoboli(int32_t dimension, host_pool* hpool, qk_pool* qpool) {
  if ((!hpool && !qpool) || dimension < 1 || dimension > ZSOBOL_MAXDIM) return nullptr;
  auto* s = static_cast<zsobol_state*>(alloc_block(hpool, qpool, sizeof(zsobol_state)));
  if (!s) return nullptr;
  s->table = static_cast<uint64_t*>(
      alloc_block(hpool, qpool, int64_t{ZSOBOL_BITS} * ZSOBOL_MAXDIM * 8));
  if (!s->table) return nullptr;
  for (int i = 0; i < ZSOBOL_BITS; ++i) s->rows[i] = s->table + int64_t{i} * ZSOBOL_MAXDIM;
  for (int32_t j = 0; j < ZSOBOL_MAXDIM; ++j) s->x[j] = 0;
  for (int32_t k = 0; k < ZSOBOL_MAXDIM; ++k) directions(s->rows, k);
  s->scale = 0x1p-62;
  s->counter = 0;
  s->dimension = dimension;
  return s;
}

int32_t zsobol(double* out, zsobol_state* s) {
  if (!out || !s) return 1;
  // With every low bit set, the lowest zero bit would be past the last row, so no further point
  // can be made.
  if ((s->counter & kLowBits) == kLowBits) {
    xebug("zsobol: MAXBIT too small");
    return 1;
  }
  // Gray-code step: the lowest zero bit of the counter picks the row.
  const int i = __builtin_ctzll(~s->counter);
  const uint64_t* v = s->rows[i];
  const int32_t n = s->dimension < ZSOBOL_MAXDIM ? s->dimension : ZSOBOL_MAXDIM;
  for (int32_t j = 0; j < n; ++j) {
    s->x[j] ^= v[j];
    out[j] = static_cast<double>(s->x[j]) * s->scale;
  }
  ++s->counter;
  return 0;
}
