// Legacy uniform generators: a one-word multiplicative congruential
// generator (zranuni) and L'Ecuyer's (1988) combination of two multiplicative
// congruential generators with a Bays-Durham (1976) shuffle table (zranu).
#pragma once

#include <cstdint>

#include "zok/abi.h"

inline constexpr int32_t ZRANU_TABLE = 50;
inline constexpr int64_t ZRANU_SEED_MAX = 2147483398;

// Supplied by the caller; prepared by zranui, the table built by the first zranu.
struct zranu_state {
  int64_t seed;           // 1 .. ZRANU_SEED_MAX
  int32_t needs_init;     // 1 until the first draw builds the table
  int32_t table_size;     // ZRANU_TABLE
  int64_t table[ZRANU_TABLE];
  int64_t x1;             // first component, modulus 2147483563
  int64_t x2;             // second component, modulus 2147483399
  int64_t y;              // last output before scaling; picks the next slot
};
ZOK_OFFSET(zranu_state, table, 16);
ZOK_OFFSET(zranu_state, x1, 416);

extern "C" {

// x <- 397204094 x mod (2^31 - 1); returns x / (2^31 - 1).  A seed outside
// 0 .. 2^31 - 2 is first reduced modulo 2^31 - 1; a seed of 0 stays 0.
// The missing value for a null seed place.
double zranuni(int64_t* seed);

// Clears the state and stores the seed; 1 when the seed is outside
// 1 .. ZRANU_SEED_MAX (zranu will then refuse to draw), else 0.
int32_t zranui(zranu_state* state, int64_t seed);

// Writes n uniforms in (0, 1); 0, or 1 (nothing written, nothing changed)
// when the state's seed is out of range or the state or the output is null.
int32_t zranu(zranu_state* state, int32_t n, double* out);

}  // extern "C"
