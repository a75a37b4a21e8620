// Sobol sequence: the table of primitive polynomials, the first points, an
// independent oracle, the stratification of every coordinate, the dimension
// limit and the exhaustion of the counter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "numeric/sobol.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

struct HostPool {
  // The state lives in this pool and is released with it through xmpoold.
  HostPool() : p(xmpoolc(1 << 20, 1 << 20, 0)) {}
  ~HostPool() { xmpoold(p); }
  host_pool* p;
};

std::vector<std::string> log_lines;
void capture(void*, int dest, const char* line, int len) {
  // Only lines sent to the XP_LOG destination are kept. The sink is installed with zok_out_sink
  // and removed by passing null.
  if (dest == XP_LOG) log_lines.emplace_back(line, len);
}

// ---- GF(2) arithmetic for an independent primitivity check ----
uint64_t mulmod(uint64_t a, uint64_t b, uint64_t f, int deg) {
  // This multiplies in GF(2)[x] modulo f of degree deg: addition is XOR, and a is reduced each
  // time its bit deg is set. Both inputs must already have degree below deg. For example, with f =
  // 0b111, 2 times 2 gives 3, so x·x = x + 1.
  uint64_t r = 0;
  for (; b; b >>= 1) {
    if (b & 1) r ^= a;
    a <<= 1;
    if ((a >> deg) & 1) a ^= f;
  }
  return r;
}

uint64_t x_power(uint64_t e, uint64_t f, int deg) {
  // This uses square and multiply. x reduces to 1 when deg is 1, because f is then x + 1.
  uint64_t r = 1, base = deg == 1 ? 1 : 2;  // x modulo f
  for (; e; e >>= 1) {
    if (e & 1) r = mulmod(r, base, f, deg);
    base = mulmod(base, base, f, deg);
  }
  return r;
}

std::vector<uint64_t> prime_factors(uint64_t n) {
  std::vector<uint64_t> out;
  // Only distinct primes are returned, because each factor is divided out fully before q moves on.
  // An input of 0 or 1 gives an empty list.
  for (uint64_t q = 2; q * q <= n; ++q)
    if (n % q == 0) {
      out.push_back(q);
      while (n % q == 0) n /= q;
    }
  if (n > 1) out.push_back(n);
  return out;
}

uint64_t euler_phi(uint64_t n) {
  uint64_t phi = n;
  // Dividing before multiplying keeps every step exact: phi(15) = 15/3·2 = 10, then 10/5·4 = 8.
  for (uint64_t q : prime_factors(n)) phi = phi / q * (q - 1);
  return phi;
}

TEST(Sobol, PolynomialTable) {
  // The pairs are {degree, code}. The first entry is degree 1 with code 0, which is the polynomial
  // x + 1.
  const int first[8][2] = {{1, 0}, {2, 1}, {3, 1}, {3, 2}, {4, 1}, {4, 4}, {5, 2}, {5, 4}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(zsobol_polys[i].degree, first[i][0]) << i;
    EXPECT_EQ(zsobol_polys[i].code, static_cast<uint64_t>(first[i][1])) << i;
  }
  std::map<int, int> per_degree;
  for (int k = 0; k < ZSOBOL_MAXDIM; ++k) {
    const zsobol_poly& p = zsobol_polys[k];
    SCOPED_TRACE(k);
    ASSERT_GE(p.degree, 1);
    ASSERT_LE(p.degree, 16);
    EXPECT_EQ(p.reserved0, 0);
    EXPECT_EQ(p.reserved1, 0u);
    // code fills only the s - 1 interior coefficients between the leading term and the constant
    // term.
    ASSERT_LT(p.code, uint64_t{1} << (p.degree - 1));
    if (k > 0) {
      const zsobol_poly& q = zsobol_polys[k - 1];
      // The strict ordering by degree, then by code, also rules out duplicate entries.
      EXPECT_TRUE(q.degree < p.degree || (q.degree == p.degree && q.code < p.code));
    }
    // Primitive: x has order exactly 2^s - 1 modulo the polynomial.
    const int s = p.degree;
    // For degree 2 and code 1: 0b100 | 0b010 | 1 = 0b111, which is x^2 + x + 1.
    const uint64_t f = (uint64_t{1} << s) | (p.code << 1) | 1;
    const uint64_t order = (uint64_t{1} << s) - 1;
    EXPECT_EQ(x_power(order, f, s), 1u);
    // For s = 4, the order is 15 = 3·5, so x^5 and x^3 must both differ from 1.
    for (uint64_t q : prime_factors(order)) EXPECT_NE(x_power(order / q, f, s), 1u) << q;
    ++per_degree[s];
  }
  // Degrees 1 .. 15 complete: phi(2^d - 1)/d primitive polynomials each.
  for (int d = 1; d <= 15; ++d)
    EXPECT_EQ(per_degree[d], static_cast<int>(euler_phi((uint64_t{1} << d) - 1) / d)) << d;
  // Degrees 1 to 15 add up to 3666 polynomials, so 334 of degree 16 make 4000 entries. That equals
  // the largest dimension that DimensionLimits accepts.
  EXPECT_EQ(per_degree[16], 334);
}

TEST(Sobol, FirstPointsInFourDimensions) {
  HostPool pool;
  zsobol_state* s = zsoboli(4, pool.p, nullptr);
  ASSERT_NE(s, nullptr);
  const double expected[4][4] = {{0.5, 0.5, 0.5, 0.5},
                                 {0.25, 0.75, 0.75, 0.75},
                                 {0.75, 0.25, 0.25, 0.25},
                                 {0.375, 0.625, 0.375, 0.375}};
  for (const auto& point : expected) {
    // The fifth slot stays at -1 only if zsobol writes exactly four values.
    double out[5] = {0, 0, 0, 0, -1};
    ASSERT_EQ(zsobol(out, s), 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j], point[j]) << j;
    EXPECT_EQ(out[4], -1.0);
  }
}

TEST(Sobol, DimensionLimits) {
  HostPool pool;
  struct Case {
    int32_t dimension;
    bool accepted;
  } cases[] = {{4000, true}, {4001, false}, {1, true}, {0, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dimension);
    zsobol_state* s = zsoboli(c.dimension, pool.p, nullptr);
    EXPECT_EQ(s != nullptr, c.accepted);
  }
  // With both pools null the state is refused.
  EXPECT_EQ(zsoboli(10, nullptr, nullptr), nullptr);
}

TEST(Sobol, MatchesOracleAndStratifiesEveryCoordinate) {
  qk_pool* qp = Exported_QKHandle->pool_create(Exported_QKHandle, nullptr, nullptr, "sobol");
  zsobol_state* s = zsoboli(ZSOBOL_MAXDIM, nullptr, qp);
  ASSERT_NE(s, nullptr);
  // dimension -> point -> value, from tests/data/random_sobol.txt
  std::map<int, std::map<int, double>> oracle;
  for (const reference_line& l : reference_lines("random_sobol.txt", false)) {
    std::istringstream f(l.text);
    int dim, point;
    double value;
    f >> dim >> point >> value;
    oracle[dim][point] = value;
  }
  ASSERT_GE(oracle.size(), 10u) << "tests/data/random_sobol.txt missing or damaged";
  // The first 255 points with the origin fill each of the 256 cells of every
  // coordinate once (Sobol's (0, 8, 1)-net property).
  constexpr int kPoints = 255;
  std::vector<std::vector<char>> cells(ZSOBOL_MAXDIM, std::vector<char>(256, 0));
  // Cell 0 is pre-marked for the origin, which is not among the returned points because the first
  // one is 0.5 in every coordinate.
  for (auto& c : cells) c[0] = 1;
  std::vector<double> out(ZSOBOL_MAXDIM);
  for (int n = 0; n < kPoints; ++n) {
    ASSERT_EQ(zsobol(out.data(), s), 0);
    for (int j = 0; j < ZSOBOL_MAXDIM; ++j) {
      if (n == 0) {
        ASSERT_EQ(out[j], 0.5);
      } else if (n == 1) {
        ASSERT_TRUE(out[j] == 0.25 || out[j] == 0.75) << j;
      }
      // The points are dyadic, so scaling by 256 is exact. For example, 0.375 maps to cell 96.
      int cell = static_cast<int>(out[j] * 256);
      ASSERT_EQ(cells[j][cell], 0) << "dimension " << j << " point " << n;
      cells[j][cell] = 1;
    }
    // dim is used directly as a zero-based index into out, and point is matched against the
    // zero-based call number n.
    for (const auto& [dim, values] : oracle) {
      auto it = values.find(n);
      if (it != values.end()) {
        EXPECT_EQ(out[dim], it->second) << dim << ", " << n;
      }
    }
  }
  // After 255 successful calls the counter stands at 255, one count per point returned.
  EXPECT_EQ(s->counter, static_cast<uint64_t>(kPoints));
  Exported_QKHandle->pool_destroy(Exported_QKHandle, qp);
}

TEST(Sobol, CounterExhaustionIsReported) {
  HostPool pool;
  zsobol_state* s = zsoboli(3, pool.p, nullptr);
  ASSERT_NE(s, nullptr);
  // The counter's limit is 2^62 - 1. Starting one below it lets one call succeed without logging.
  const uint64_t last = (uint64_t{1} << 62) - 1;
  log_lines.clear();
  zok_out_sink(capture, nullptr);
  s->counter = last - 1;
  double out[3] = {-1, -1, -1};
  EXPECT_EQ(zsobol(out, s), 0);
  EXPECT_EQ(s->counter, last);
  EXPECT_TRUE(log_lines.empty());
  double before[3];
  std::memcpy(before, out, sizeof out);
  // At the limit the call returns 1, leaves both out and the counter unchanged, and logs one line.
  EXPECT_EQ(zsobol(out, s), 1);
  EXPECT_EQ(std::memcmp(before, out, sizeof out), 0);
  EXPECT_EQ(s->counter, last);
  // The sink is removed before log_lines is inspected, so no later output lands in it.
  zok_out_sink(nullptr, nullptr);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("zsobol: MAXBIT too small"), std::string::npos) << log_lines[0];
  EXPECT_EQ(zsobol(nullptr, s), 1);
  EXPECT_EQ(zsobol(out, nullptr), 1);
}

}  // namespace
