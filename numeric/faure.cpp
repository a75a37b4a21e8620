#include "numeric/faure.h"

#include <cmath>

#include "runtime/pools.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

constexpr int kHostFlags = 0x2000;
constexpr uint64_t kSkipLarge = 9007199254740990ull;  // 2^53 - 2

void* alloc_block(host_pool* hpool, qk_pool* qpool, int64_t size) {
  if (hpool) return vmalcp_handler(hpool, size, kHostFlags);
  return qpool->ops->alloc(qpool, static_cast<uint64_t>(size), QK_POOL_ZERO);
}

void free_block(host_pool* hpool, qk_pool* qpool, void* block, int64_t size) {
  if (!block) return;
  if (qpool && !hpool)
    qpool->ops->release(qpool, block);
  else if (hpool)
    vmfree_handler(hpool, block, size, 0);
}

// Digits per index: trunc(45 / ln b - 1), at least 1.
int32_t digits_for(uint64_t base) {
  int32_t d = static_cast<int32_t>(45.0 / std::log(static_cast<double>(base)) - 1.0);
  return d < 1 ? 1 : d;
}

// Offset of B(k, k) in the binomial array: the columns before k hold d - j
// values each.
inline int64_t column(int32_t d, int32_t k) {
  return static_cast<int64_t>(k) * d - static_cast<int64_t>(k) * (k - 1) / 2;
}

}  // namespace

int32_t IsPrime(uint64_t n) {
  if (n % 2 == 0) return n == 2 ? 1 : 0;
  for (uint64_t i = 3; i <= n / i; i += 2)
    if (n % i == 0) return 0;
  return 1;
}

zfaure_state* zfaurei(int32_t dimension, host_pool* hpool, qk_pool* qpool) {
  if ((!hpool && !qpool) || dimension < 1) return nullptr;
  auto* s = static_cast<zfaure_state*>(alloc_block(hpool, qpool, sizeof(zfaure_state)));
  if (!s) return nullptr;
  uint64_t b = dimension < 2 ? 2 : static_cast<uint64_t>(dimension);
  while (!IsPrime(b)) ++b;
  const int32_t d = digits_for(b);
  s->base = b;
  s->skip = b <= 255 ? b * b * b * b - 2 : kSkipLarge;
  s->digits = d;
  s->dimension = dimension;
  const int64_t row = static_cast<int64_t>(d) * 8;
  s->work = static_cast<uint64_t*>(alloc_block(hpool, qpool, row));
  s->counter = static_cast<uint64_t*>(alloc_block(hpool, qpool, row));
  s->binomials = static_cast<uint64_t*>(alloc_block(hpool, qpool, row * (d + 1) / 2));
  s->powers = static_cast<double*>(alloc_block(hpool, qpool, row));
  if (!s->work || !s->counter || !s->binomials || !s->powers) return nullptr;

  const double inv = 1.0 / static_cast<double>(b);
  double p = 1.0;
  for (int32_t k = 0; k < d; ++k) s->powers[k] = p *= inv;
  // Pascal's rule keeps every intermediate an exact binomial coefficient.
  for (int32_t k = 0; k < d; ++k) {
    uint64_t* col = s->binomials + column(d, k);
    const uint64_t* left = k > 0 ? s->binomials + column(d, k - 1) : nullptr;
    // B(l, 0) = 1; B(l, k) = B(l - 1, k - 1) + B(l - 1, k), where B(l - 1, k - 1)
    // sits at left[l - k].
    col[0] = 1;
    for (int32_t l = k + 1; l < d; ++l) col[l - k] = left ? left[l - k] + col[l - k - 1] : 1;
  }
  // The skip count in base b, in exact integer arithmetic; digits from
  // position d upwards do not fit the counter and are dropped.
  uint64_t rest = s->skip;
  for (int32_t k = 0; k < d; ++k) {
    s->work[k] = rest % b;
    s->counter[k] = s->work[k];
    rest /= b;
  }
  return s;
}

int32_t zfaure(double* out, zfaure_state* s) {
  if (!out || !s) return 1;
  const int32_t d = s->digits;
  const uint64_t b = s->base;
  uint64_t* digit = s->work;
  // Odometer increment; the carry stops at the top digit (wrap modulo b^d).
  for (int32_t k = 0; k < d; ++k) {
    if (++s->counter[k] < b) break;
    s->counter[k] = 0;
  }
  for (int32_t k = 0; k < d; ++k) digit[k] = s->counter[k];
  for (int32_t j = 0; j < s->dimension; ++j) {
    double x = 0;
    for (int32_t k = 0; k < d; ++k) {
      x += static_cast<double>(digit[k]) * s->powers[k];
      // Digit k of the next coordinate: sum over l >= k of B(l, k) digit_l,
      // from digits not yet replaced.  With d = trunc(45 / ln b - 1) the sum
      // stays below 2^64 (at most (b - 1) B(d, k + 1)).
      const uint64_t* col = s->binomials + column(d, k);
      uint64_t sum = 0;
      for (int32_t l = k; l < d; ++l) sum += col[l - k] * digit[l];
      digit[k] = sum % b;
    }
    out[j] = x;
  }
  return 0;
}

void zfauref(host_pool* hpool, qk_pool* qpool, zfaure_state* s) {
  if (!s || (!hpool && !qpool)) return;
  const int64_t row = static_cast<int64_t>(s->digits) * 8;
  free_block(hpool, qpool, s->work, row);
  free_block(hpool, qpool, s->counter, row);
  free_block(hpool, qpool, s->binomials, row * (s->digits + 1) / 2);
  free_block(hpool, qpool, s->powers, row);
  free_block(hpool, qpool, s, sizeof(zfaure_state));
}
