// The MT19937 core against published outputs and an independent oracle.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/random_mt.h"

namespace {

// The 2002 reference initialisations of Matsumoto & Nishimura (mt19937ar.c),
// written here only to load a state into the core.
void init_genrand(zmt_state* s, uint32_t seed) {
  s->mt[0] = seed;
  for (uint32_t i = 1; i < ZMT_N; ++i)
    s->mt[i] = 1812433253u * (s->mt[i - 1] ^ (s->mt[i - 1] >> 30)) + i;
  s->mag01[0] = 0;
  s->mag01[1] = ZMT_MATRIX_A;
  s->index = ZMT_N;
}

void init_by_array(zmt_state* s, const uint32_t* key, int len) {
  init_genrand(s, 19650218u);
  uint32_t* mt = s->mt;
  int i = 1, j = 0;
  for (int k = ZMT_N > len ? ZMT_N : len; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + j;
    ++i;
    ++j;
    if (i >= ZMT_N) {
      mt[0] = mt[ZMT_N - 1];
      i = 1;
    }
    if (j >= len) j = 0;
  }
  for (int k = ZMT_N - 1; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - i;
    ++i;
    if (i >= ZMT_N) {
      mt[0] = mt[ZMT_N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
}

// seed -> (position -> output) from tests/data/random_mt1998.txt.
std::map<uint32_t, std::map<int, uint32_t>> load_oracle() {
  std::map<uint32_t, std::map<int, uint32_t>> out;
  for (const reference_line& l : reference_lines("random_mt1998.txt", false)) {
    std::istringstream f(l.text);
    uint64_t seed, value;
    int pos;
    f >> seed >> pos >> value;
    out[static_cast<uint32_t>(seed)][pos] = static_cast<uint32_t>(value);
  }
  return out;
}

TEST(RandomMt, MatchesStdMt19937FromTheSameState) {
  zmt_state s;
  init_genrand(&s, 5489u);
  std::mt19937 ref;  // default seed 5489
  uint32_t got = 0;
  for (int i = 1; i <= 10000; ++i) {
    got = zmt_next(&s);
    ASSERT_EQ(got, static_cast<uint32_t>(ref())) << "output " << i;
  }
  // The C++ standard's check value: the 10000th output of the default engine.
  EXPECT_EQ(got, 4123659995u);
}

TEST(RandomMt, MatchesPublishedInitByArrayOutputs) {
  // First outputs printed in the authors' mt19937ar.out.
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  const uint32_t published[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  zmt_state s;
  init_by_array(&s, key, 4);
  for (uint32_t expected : published) EXPECT_EQ(zmt_next(&s), expected);
}

TEST(RandomMt, SeedingOf1998MatchesOracle) {
  auto oracle = load_oracle();
  ASSERT_EQ(oracle.size(), 5u) << "tests/data/random_mt1998.txt missing or damaged";
  for (const auto& [seed, values] : oracle) {
    SCOPED_TRACE(seed);
    zmt_state s;
    zmt_seed(&s, seed);
    EXPECT_EQ(s.mt[0], seed);
    int pos = 0;
    for (const auto& [want_pos, want] : values) {
      uint32_t got = 0;
      while (pos < want_pos) {
        got = zmt_next(&s);
        ++pos;
      }
      EXPECT_EQ(got, want) << "position " << want_pos;
    }
  }
}

TEST(RandomMt, ZeroOutputIsSkipped) {
  // A zero state word tempers to 0; the draw moves on to the next word.
  zmt_state s;
  zmt_seed(&s, 1);
  zmt_regenerate(&s);
  s.mt[0] = 0;
  zmt_state twin = s;
  twin.index = 1;
  const uint32_t expected = zmt_next(&twin);
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(zmt_next(&s), expected);
  EXPECT_EQ(s.index, 2);
}

}  // namespace
