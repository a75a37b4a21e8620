// The one-word congruential uniform and the combined generator with shuffle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/legacy_uniform.h"
#include "runtime/strings.h"

namespace {

// kM is the prime 2^31 - 1 and kA the multiplier; the tests below rebuild every state from these
// two numbers instead of stepping zranuni.
constexpr int64_t kM = 2147483647;
constexpr int64_t kA = 397204094;

// a^k mod m by repeated squaring: the closed form of the k-th state.
int64_t power_mod(int64_t a, uint64_t k) {
  // Both factors stay below kM < 2^31, so each product stays below 2^62 and cannot overflow the
  // 128-bit intermediates.
  unsigned __int128 r = 1, b = static_cast<unsigned __int128>(a);
  // Square-and-multiply over the bits of k from the lowest: for k = 5 (binary 101), r picks up a
  // and then a^4, giving a^5 mod kM.
  while (k) {
    if (k & 1) r = r * b % kM;
    b = b * b % kM;
    k >>= 1;
  }
  return static_cast<int64_t>(r);
}

// After k calls the state must equal start * kA^k mod kM, for every k up to 2000.
TEST(RandomLegacy, ZranuniFollowsTheClosedForm) {
  struct Case {
    int64_t seed;
    int64_t start;  // the seed reduced modulo 2^31 - 1
  } cases[] = {{1, 1}, {123456789, 123456789}, {kM - 1, kM - 1}, {-1, kM - 1}, {kM + 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    int64_t seed = c.seed;
    for (uint64_t k = 1; k <= 2000; ++k) {
      double u = zranuni(&seed);
      int64_t expected =
          static_cast<int64_t>(static_cast<unsigned __int128>(c.start) * power_mod(kA, k) % kM);
      ASSERT_EQ(seed, expected) << "step " << k;
      // Exact equality: the returned uniform must be the new state divided by kM in double.
      ASSERT_EQ(u, static_cast<double>(expected) / static_cast<double>(kM));
    }
  }
}

TEST(RandomLegacy, ZranuniEdgeCases) {
  int64_t seed = 1;
  // One step from seed 1 lands on the multiplier itself.
  EXPECT_EQ(zranuni(&seed), 397204094.0 / 2147483647.0);
  EXPECT_EQ(seed, 397204094);
  // Zero is a fixed point of the recurrence: the state stays 0 and the uniform is 0.
  seed = 0;
  EXPECT_EQ(zranuni(&seed), 0.0);
  EXPECT_EQ(seed, 0);
  EXPECT_TRUE(wzmis(zranuni(nullptr)));
}

// zranui is expected to accept seeds 1 through 2147483398 and return 1 otherwise, yet still store
// the seed, needs_init = 1 and table_size = 50.
TEST(RandomLegacy, ZranuSeedRange) {
  struct Case {
    int64_t seed;
    int32_t rc;
  } cases[] = {{1, 0}, {2147483398, 0}, {2147483399, 1}, {0, 1}, {-5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    zranu_state s;
    EXPECT_EQ(zranui(&s, c.seed), c.rc);
    EXPECT_EQ(s.seed, c.seed);
    EXPECT_EQ(s.needs_init, 1);
    EXPECT_EQ(s.table_size, 50);
    zranu_state before = s;
    double out[3] = {-1, -1, -1};
    // On a refused seed zranu returns the same code, leaves the state byte-identical and writes
    // nothing to out.
    EXPECT_EQ(zranu(&s, 3, out), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
      for (double v : out) EXPECT_EQ(v, -1.0);
    } else {
      for (double v : out) {
        EXPECT_GT(v, 0.0);
        EXPECT_LT(v, 1.0);
      }
    }
  }
}

TEST(RandomLegacy, ZranuMatchesOracle) {
  // seed -> (position -> y) from tests/data/random_ranu.txt
  std::map<int64_t, std::map<int, int64_t>> oracle;
  for (const reference_line& l : reference_lines("random_ranu.txt", false)) {
    std::istringstream f(l.text);
    int64_t seed, y;
    int pos;
    f >> seed >> pos >> y;
    oracle[seed][pos] = y;
  }
  // Exactly three seeds are expected in the data file.
  ASSERT_EQ(oracle.size(), 3u) << "tests/data/random_ranu.txt missing or damaged";
  for (const auto& [seed, values] : oracle) {
    SCOPED_TRACE(seed);
    zranu_state s;
    ASSERT_EQ(zranui(&s, seed), 0);
    // The map's last key is its largest position, so the buffer holds exactly the draws up to the
    // deepest checked position.
    std::vector<double> out(values.rbegin()->first);
    // Drawn in uneven pieces: the stream must not depend on how it is cut.
    size_t done = 0;
    // Pieces of 0 and -3 are passed as they are; they must return 0 and draw nothing, so done
    // advances only for positive pieces.
    for (int32_t piece : {1, 0, 7, 12, 1000, -3}) {
      // A positive piece is cut to the room left, so 1000 becomes out.size() - 20 once 1 + 7 + 12
      // draws are done.
      if (piece > 0 && done + piece > out.size()) piece = static_cast<int32_t>(out.size() - done);
      ASSERT_EQ(zranu(&s, piece, out.data() + done), 0);
      if (piece > 0) done += piece;
    }
    ASSERT_EQ(zranu(&s, static_cast<int32_t>(out.size() - done), out.data() + done), 0);
    // The oracle holds integers on the scale 2147483563, not kM; position 1 is out[0].
    for (const auto& [pos, y] : values)
      EXPECT_NEAR(out[pos - 1], static_cast<double>(y) / 2147483563.0, 2e-16) << "position " << pos;
  }
}

}  // namespace
