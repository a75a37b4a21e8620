/*
 * Two generators share this file: zranuni advances one caller-held word per call, while zranu
 * carries two Schrage-stepped components, a 50-slot shuffle table and the last output in
 * zranu_state. zranui must prepare the state first; the first zranu then builds the table.
 */
#include "numeric/legacy_uniform.h"

#include <cstring>

#include "numeric/variates.h"

namespace {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 397204094;

// Schrage's method: a * x mod m without overflow, for the two components of
// L'Ecuyer (1988).
inline int64_t step1(int64_t x) {
  int64_t k = x / 53668;
  x = 40014 * (x - k * 53668) - k * 12211;
  return x < 0 ? x + 2147483563 : x;
}

inline int64_t step2(int64_t x) {
  int64_t k = x / 52774;
  x = 40692 * (x - k * 52774) - k * 3791;
  return x < 0 ? x + 2147483399 : x;
}

}  // namespace

double zranuni(int64_t* seed) {
  if (!seed) return zvar_missing();
  int64_t x = *seed % kModulus;
  if (x < 0) x += kModulus;
  // The multiplier is below 2^29 and x below 2^31: the product fits in 64 bits.
  x = kMultiplier * x % kModulus;
  *seed = x;
  return static_cast<double>(x) / static_cast<double>(kModulus);
}

int32_t zranui(zranu_state* state, int64_t seed) {
  if (!state) return 1;
  std::memset(state, 0, sizeof *state);
  state->seed = seed;
  state->needs_init = 1;
  state->table_size = ZRANU_TABLE;
  // The state is stored even for a rejected seed; zranu checks the seed again before building the
  // table.
  return seed >= 1 && seed <= ZRANU_SEED_MAX ? 0 : 1;
}

int32_t zranu(zranu_state* state, int32_t n, double* out) {
  if (!state || (n > 0 && !out)) return 1;
  if (state->needs_init) {
    if (state->seed < 1 || state->seed > ZRANU_SEED_MAX) return 1;
    int64_t x1 = state->seed;
    // The first 10 steps are discarded; the next 50 fill the table.
    for (int i = 0; i < ZRANU_TABLE + 10; ++i) {
      x1 = step1(x1);
      if (i >= 10) state->table[i - 10] = x1;
    }
    state->x1 = x1;
    state->x2 = state->seed;
    state->y = state->table[0];
    state->needs_init = 0;
  }
  int64_t x1 = state->x1, x2 = state->x2, y = state->y;
  constexpr int64_t kDiv = 1 + 2147483562 / ZRANU_TABLE;  // 42949672
  constexpr double kScale = 1.0 / 2147483563.0;
  for (int32_t i = 0; i < n; ++i) {
    x1 = step1(x1);
    x2 = step2(x2);
    // y stays in 1 .. 2147483562, so j is 0 .. 49; for example, y = 2147483562 gives j = 49.
    int64_t j = y / kDiv;
    y = state->table[j] - x2;
    state->table[j] = x1;
    // This keeps y positive, so no output is 0.
    if (y <= 0) y += 2147483562;
    out[i] = static_cast<double>(y) * kScale;
  }
  state->x1 = x1;
  state->x2 = x2;
  state->y = y;
  return 0;
}
