// MT19937 uniform source (Matsumoto & Nishimura 1998), the stream behind
// both generator objects: zrnd_generator (numeric/random.h) and
// mrs_generator (statlib/mrs_generator.h).
#pragma once

#include <cstdint>

#include "zok/abi.h"

inline constexpr int32_t ZMT_N = 624;
inline constexpr uint32_t ZMT_MATRIX_A = 0x9908B0DFu;

// State of one stream.  The twist table is read at every regeneration, so an
// object that embeds this record must have set mag01[1] before its first draw.
struct zmt_state {
  uint32_t mt[ZMT_N];  // state words
  uint32_t mag01[2];   // twist table {0, 0x9908B0DF}
  int32_t index;       // next word to temper; ZMT_N: regenerate first
};
ZOK_OFFSET(zmt_state, mag01, 2496);
ZOK_OFFSET(zmt_state, index, 2504);

extern "C" {

// The 1998 seeding: word 0 = seed, word i = 69069 * word(i - 1) mod 2^32.
// Sets the twist table and asks for a regeneration before the next draw.
void zmt_seed(zmt_state* s, uint32_t seed);

// Regenerates all ZMT_N words and resets the index to 0.
void zmt_regenerate(zmt_state* s);

}  // extern "C"

// The output of one state word.
inline uint32_t zmt_temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  return y ^ (y >> 18);
}

// The next tempered output, skipping zeros, so that a scaled output never
// reaches 0.  Inline because it is the inner step of every variate.
inline uint32_t zmt_next(zmt_state* s) {
  for (;;) {
    if (s->index >= ZMT_N || s->index < 0) zmt_regenerate(s);
    const uint32_t y = zmt_temper(s->mt[s->index++]);
    if (y != 0) return y;
  }
}
