#include "numeric/random_mt.h"

void zmt_seed(zmt_state* s, uint32_t seed) {
  s->mt[0] = seed;
  for (int i = 1; i < ZMT_N; ++i) s->mt[i] = 69069u * s->mt[i - 1];  // wraps mod 2^32
  s->mag01[0] = 0;
  s->mag01[1] = ZMT_MATRIX_A;
  s->index = ZMT_N;
}

// The twist table's entry for y's low bit, by a mask rather than a load, so
// that the compiler can run the loops below several words at a time.
namespace {
inline uint32_t twist(uint32_t y, uint32_t m0, uint32_t m1) {
  return m0 ^ ((m0 ^ m1) & (0u - (y & 1u)));
}
}  // namespace

void zmt_regenerate(zmt_state* s) {
  constexpr int kM = 397;
  constexpr uint32_t kUpper = 0x80000000u;
  constexpr uint32_t kLower = 0x7FFFFFFFu;
  uint32_t* mt = s->mt;
  const uint32_t m0 = s->mag01[0], m1 = s->mag01[1];
  int k = 0;
  for (; k < ZMT_N - kM; ++k) {
    uint32_t y = (mt[k] & kUpper) | (mt[k + 1] & kLower);
    mt[k] = mt[k + kM] ^ (y >> 1) ^ twist(y, m0, m1);
  }
  for (; k < ZMT_N - 1; ++k) {
    uint32_t y = (mt[k] & kUpper) | (mt[k + 1] & kLower);
    mt[k] = mt[k + (kM - ZMT_N)] ^ (y >> 1) ^ twist(y, m0, m1);
  }
  uint32_t y = (mt[ZMT_N - 1] & kUpper) | (mt[0] & kLower);
  mt[ZMT_N - 1] = mt[kM - 1] ^ (y >> 1) ^ twist(y, m0, m1);
  s->index = 0;
}
