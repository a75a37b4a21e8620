// Archimedean generators, the copula function and the derivative
// polynomials: against closed forms, the exact integer tables of
// tests/oracles/archimedean_polynomials.py and the mpmath values of
// tests/oracles/archimedean_functions.py and archimedean_logdensity.py.
#include "copula/archimedean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

// ---- reference tables ----------------------------------------------------

struct Row {
  std::string kind;
  std::vector<std::string> cells;  // every cell after the kind
  int line;
  double num(size_t i) const { return std::strtod(cells[i].c_str(), nullptr); }
};

std::vector<Row> load(const std::string& name) {
  std::vector<Row> rows;
  for (const reference_row& t : reference_rows(name))
    rows.push_back({t.fields.front(), std::vector<std::string>(t.fields.begin() + 1, t.fields.end()), t.line});
  return rows;
}

// A decimal integer of any size, for the table limits.
__int128 parse_wide(const std::string& s) {
  __int128 v = 0;
  size_t i = s[0] == '-' ? 1 : 0;
  for (; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
  return s[0] == '-' ? -v : v;
}

double rel_err(double got, double want) {
  if (got == want) return 0.0;
  return std::fabs(got - want) / std::fabs(want);
}

double family_gen(int fam, double theta, double u) {
  return fam == ARCH_CLAYTON  ? gen_clayton(theta, u)
         : fam == ARCH_GUMBEL ? gen_gumbel(theta, u)
                              : gen_frank(theta, u);
}

double family_inv(int fam, double theta, double t) {
  return fam == ARCH_CLAYTON  ? invgen_clayton(theta, t)
         : fam == ARCH_GUMBEL ? invgen_gumbel(theta, t)
                              : invgen_frank(theta, t);
}

// A polynomial with its own storage.
struct Poly {
  std::vector<double> c, dv;
  copula_poly p{};
  explicit Poly(int room, bool with_deriv = false) : c(room, 0.0), dv(with_deriv ? room : 0, 0.0) {
    p.coef = c.data();
    p.deriv = with_deriv ? dv.data() : nullptr;
  }
  Poly(std::initializer_list<double> v) : c(v) {
    p.coef = c.data();
    p.degree = static_cast<int32_t>(c.size()) - 1;
  }
};

std::vector<std::string> log_lines;
void capture(void*, int dest, const char* line, int len) {
  if (dest == XP_LOG) log_lines.emplace_back(line, len);
}

// The exact tables of the oracle: Gumbel T by count, Frank A and B by d.
struct Tables {
  std::map<int, std::vector<int64_t>> gumbel;
  std::map<int, __int128> gumbel_max;
  std::map<int, std::vector<double>> frankA, frankB;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    for (const Row& r : load("archimedean_polynomials.csv")) {
      const int n = std::atoi(r.cells[0].c_str());
      if (r.kind == "gumbel") {
        auto& T = t.gumbel[n];
        if (T.empty()) T.assign(static_cast<size_t>(n) * n, 0);
        const int row = std::atoi(r.cells[1].c_str());
        for (int c = 0; c < n; ++c)
          T[row * n + c] = static_cast<int64_t>(parse_wide(r.cells[2 + c]));
      } else if (r.kind == "gumbelmax") {
        t.gumbel_max[n] = parse_wide(r.cells[1]);
      } else {
        auto& v = r.kind == "frankA" ? t.frankA[n] : t.frankB[n];
        for (size_t i = 1; i < r.cells.size(); ++i)
          v.push_back(static_cast<double>(static_cast<long double>(parse_wide(r.cells[i]))));
      }
    }
    return t;
  }();
  return t;
}

// ---- generators, inverses, the copula function ------------------------------

TEST(ArchimedeanGenerators, MatchMpmathTable) {
  int checked = 0;
  for (const Row& r : load("archimedean_functions.csv")) {
    if (r.kind != "gen" && r.kind != "inv") continue;
    const int fam = static_cast<int>(r.num(0));
    const double theta = r.num(1), x = r.num(2), want = r.num(3);
    const double got = r.kind == "gen" ? family_gen(fam, theta, x) : family_inv(fam, theta, x);
    // The Gumbel generator and inverse raise to the power theta or
    // 1/theta, which multiplies the argument's rounding by that power.
    const double power = fam == ARCH_GUMBEL ? std::fmax(theta, 1.0 / theta) : 1.0;
    const double tol = 4e-15 * power * std::fmax(1.0, std::fabs(std::log(std::fabs(want))));
    EXPECT_LE(rel_err(got, want), tol)
        << "line " << r.line << ": " << r.kind << " family " << fam << " theta " << theta << " arg "
        << x << " got " << got << " want " << want;
    ++checked;
  }
  EXPECT_GT(checked, 400);
}

TEST(ArchimedeanGenerators, IndependenceAtThetaZero) {
  for (double u : {1e-12, 0.25, 0.5, 0.999}) {
    EXPECT_DOUBLE_EQ(gen_clayton(0.0, u), -std::log(u));
    EXPECT_DOUBLE_EQ(gen_frank(0.0, u), -std::log(u));
  }
  for (double t : {0.0, 0.5, 3.0, 40.0}) {
    EXPECT_DOUBLE_EQ(invgen_clayton(0.0, t), std::exp(-t));
    EXPECT_DOUBLE_EQ(invgen_frank(0.0, t), std::exp(-t));
  }
}

TEST(ArchimedeanGenerators, EndpointsAndRangeEnd) {
  EXPECT_EQ(gen_clayton(2.0, 1.0), 0.0);
  EXPECT_EQ(gen_frank(5.0, 1.0), 0.0);
  EXPECT_EQ(gen_frank(-5.0, 1.0), 0.0);
  EXPECT_TRUE(std::isinf(gen_clayton(2.0, 0.0)));
  EXPECT_TRUE(std::isinf(gen_frank(5.0, 0.0)));
  EXPECT_TRUE(std::isinf(gen_gumbel(2.0, 0.0)));
  EXPECT_EQ(invgen_clayton(2.0, INFINITY), 0.0);
  EXPECT_EQ(invgen_frank(3.0, INFINITY), 0.0);
  EXPECT_DOUBLE_EQ(invgen_frank(3.0, 0.0), 1.0);
  // Large theta: e^-theta is far below the rounding of 1 - e^-theta.
  EXPECT_DOUBLE_EQ(invgen_frank(100.0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(invgen_frank(1000.0, 0.0), 1.0);
  // theta < 0 (Clayton): psi is 0 once 1 + theta t <= 0.
  EXPECT_EQ(invgen_clayton(-0.5, 2.0), 0.0);
  EXPECT_EQ(invgen_clayton(-0.5, 3.0), 0.0);
  EXPECT_DOUBLE_EQ(invgen_clayton(-0.5, 1.0), 0.25);  // (1 - 1/2)^2
}

TEST(ArchimedeanCopula, MatchesMpmathTable) {
  int checked = 0;
  for (const Row& r : load("archimedean_functions.csv")) {
    if (r.kind != "dist") continue;
    const int fam = static_cast<int>(r.num(0));
    const double theta = r.num(1);
    const int d = static_cast<int>(r.num(2));
    std::vector<double> u;
    for (int i = 0; i < d; ++i) u.push_back(r.num(3 + i));
    const double want = r.num(3 + d);
    const double got = dist_copula(fam, d, u.data(), theta);
    if (want == 0.0)
      EXPECT_EQ(got, 0.0) << "line " << r.line;
    else
      EXPECT_LE(rel_err(got, want), 2e-14) << "line " << r.line << " family " << fam << " theta "
                                           << theta << " got " << got << " want " << want;
    ++checked;
  }
  EXPECT_GE(checked, 50);
}

TEST(ArchimedeanCopula, ClosedFormsAtTheCentreAndFrankReflection) {
  const double half[2] = {0.5, 0.5};
  EXPECT_NEAR(dist_copula(ARCH_CLAYTON, 2, half, 2.0), 1.0 / std::sqrt(7.0), 1e-16);
  EXPECT_NEAR(dist_copula(ARCH_GUMBEL, 2, half, 2.0), std::exp(-std::sqrt(2.0) * std::log(2.0)),
              1e-16);
  EXPECT_NEAR(dist_copula(ARCH_FRANK, 2, half, 1.0), 0.28092980362016146, 1e-15);
  EXPECT_NEAR(dist_copula(ARCH_FRANK, 2, half, -1.0), 0.21907019637983868, 1e-15);
  // C for -theta at (u, v) is u minus C for theta at (u, 1 - v).
  const double a[2] = {0.3, 0.8}, b[2] = {0.3, 0.2};
  for (double theta : {1e-9, 0.7, 4.0, 35.0})
    EXPECT_NEAR(dist_copula(ARCH_FRANK, 2, a, -theta), 0.3 - dist_copula(ARCH_FRANK, 2, b, theta),
                2e-16);
}

// Near independence the copula approaches uv smoothly; its slope in theta
// is known in closed form: Frank uv(1-u)(1-v)/2 at theta = 0, Clayton
// uv ln u ln v as theta -> 0.
TEST(ArchimedeanCopula, SmoothThroughIndependence) {
  const double pts[][2] = {{0.3, 0.7}, {0.5, 0.5}, {0.9, 0.2}, {0.05, 0.6}};
  for (const auto& p : pts) {
    const double u = p[0], v = p[1];
    EXPECT_NEAR(dist_copula(ARCH_FRANK, 2, p, 0.0), u * v, 1e-16);
    const double frank_slope = u * v * (1 - u) * (1 - v) / 2;
    for (double h : {1e-3, 1e-5, 1e-7}) {
      const double slope =
          (dist_copula(ARCH_FRANK, 2, p, h) - dist_copula(ARCH_FRANK, 2, p, -h)) / (2 * h);
      EXPECT_NEAR(slope, frank_slope, 1e-6 * frank_slope + 2e-16 / h)
          << u << " " << v << " h " << h;
    }
    // Increasing in theta through 0, on the finest steps that still move C.
    EXPECT_LT(dist_copula(ARCH_FRANK, 2, p, -1e-9), dist_copula(ARCH_FRANK, 2, p, 0.0));
    EXPECT_LT(dist_copula(ARCH_FRANK, 2, p, 0.0), dist_copula(ARCH_FRANK, 2, p, 1e-9));

    const double clayton_slope = u * v * std::log(u) * std::log(v);
    for (double theta : {1.053671212772351e-8, 1e-6}) {
      const double slope = (dist_copula(ARCH_CLAYTON, 2, p, theta) - u * v) / theta;
      EXPECT_NEAR(slope, clayton_slope, 1e-5 * clayton_slope + 4e-16 / theta) << u << " " << v;
    }
  }
}

TEST(ArchimedeanCopula, RefusesWhatHasNoGenerator) {
  const double u[2] = {0.4, 0.6};
  for (int fam : {0, 1, 5, -3}) EXPECT_TRUE(wzmis(dist_copula(fam, 2, u, 2.0))) << fam;
  EXPECT_TRUE(wzmis(dist_copula(ARCH_CLAYTON, 0, u, 2.0)));
  EXPECT_TRUE(wzmis(dist_copula(ARCH_GUMBEL, 2, nullptr, 2.0)));
  // A single margin is the identity.
  for (int fam : {ARCH_CLAYTON, ARCH_GUMBEL, ARCH_FRANK})
    EXPECT_NEAR(dist_copula(fam, 1, u, 3.0), 0.4, 1e-15) << fam;
}

// ---- polynomial algebra -------------------------------------------------------

TEST(ArchimedeanPolynomials, Algebra) {
  Poly a{1.0, 1.0};        // 1 + x
  Poly b{-1.0, 0.0, 2.0};  // -1 + 2x^2
  Poly c(8);
  polymulti(&a.p, &b.p, &c.p);  // -1 - x + 2x^2 + 2x^3
  ASSERT_EQ(c.p.degree, 3);
  EXPECT_EQ(c.c[0], -1.0);
  EXPECT_EQ(c.c[1], -1.0);
  EXPECT_EQ(c.c[2], 2.0);
  EXPECT_EQ(c.c[3], 2.0);

  Poly s(8);
  polyadd(&a.p, &b.p, &s.p);  // shorter first
  ASSERT_EQ(s.p.degree, 2);
  EXPECT_EQ(s.c[0], 0.0);
  EXPECT_EQ(s.c[1], 1.0);
  EXPECT_EQ(s.c[2], 2.0);
  polyadd(&b.p, &a.p, &s.p);  // longer first
  ASSERT_EQ(s.p.degree, 2);
  EXPECT_EQ(s.c[2], 2.0);

  Poly d(8);
  polyderiv(&c.p, &d.p);  // -1 + 4x + 6x^2
  ASSERT_EQ(d.p.degree, 2);
  EXPECT_EQ(d.c[0], -1.0);
  EXPECT_EQ(d.c[1], 4.0);
  EXPECT_EQ(d.c[2], 6.0);

  Poly k{7.0};
  d.c[0] = 99.0;
  polyderiv(&k.p, &d.p);  // a constant gives the zero polynomial of degree 0
  EXPECT_EQ(d.p.degree, 0);
  EXPECT_EQ(d.c[0], 0.0);

  // p(x) = -1 - x + 2x^2 + 2x^3 and p'(x) at x = 1.5 and -0.5.
  for (double x : {1.5, -0.5}) {
    EXPECT_DOUBLE_EQ(Horner(c.c.data(), 3, x), -1 - x + 2 * x * x + 2 * x * x * x);
    EXPECT_DOUBLE_EQ(Horner_deriv(c.c.data(), 3, x), -1 + 4 * x + 6 * x * x);
  }
  EXPECT_EQ(Horner(k.c.data(), 0, 3.0), 7.0);
  EXPECT_EQ(Horner_deriv(k.c.data(), 0, 3.0), 0.0);
}

// getTaylor(a, i) is the i-th Taylor coefficient of a at 1: a^(i)(1)/i!.
TEST(ArchimedeanPolynomials, TaylorCoefficientsAtOne) {
  Poly p{2.0, -1.0, 3.0, 0.0, 0.5};  // 2 - y + 3y^2 + y^4/2
  const double want[5] = {2 - 1 + 3 + 0.5, -1 + 6 + 2, 3 + 3, 2, 0.5};
  for (int i = 0; i <= 4; ++i) EXPECT_DOUBLE_EQ(getTaylor(&p.p, i), want[i]) << i;
  EXPECT_EQ(getTaylor(&p.p, 5), 0.0);
}

// ---- the Gumbel coefficient table ---------------------------------------------

TEST(ArchimedeanGumbel, TableMatchesExactIntegers) {
  const Tables& t = tables();
  for (int count = 1; count <= GUMBEL_TABLE_MAX; ++count) {
    const auto& want = t.gumbel.at(count);
    // Whatever the caller left in the arrays does not reach the table.
    std::vector<int64_t> T(want.size(), 12345), S(want.size(), -777);
    ASSERT_EQ(iteratePhi(count, T.data(), S.data()), ARCH_OK) << count;
    for (size_t k = 0; k < want.size(); ++k)
      ASSERT_EQ(T[k], want[k]) << "count " << count << " entry " << k;
  }
  // The table for count 3 by hand: A_2 = 1 - a + a x, and the recursion gives
  // A_3 = (2 - 3a + a^2) + (3a - 3a^2) x + a^2 x^2, one row a power of x.
  int64_t T[9], S[9];
  ASSERT_EQ(iteratePhi(3, T, S), ARCH_OK);
  const int64_t doc[9] = {2, -3, 1, 0, 3, -3, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(T[k], doc[k]);
}

// The table's limit is where its entries stop fitting 64 bits, and a larger
// table is refused with the message, never wrapped.
TEST(ArchimedeanGumbel, RefusesTablesThatDoNotFit) {
  const Tables& t = tables();
  const __int128 limit = INT64_MAX;
  EXPECT_LE(t.gumbel_max.at(GUMBEL_TABLE_MAX), limit);
  EXPECT_GT(t.gumbel_max.at(GUMBEL_TABLE_MAX + 1), limit);

  const int count = GUMBEL_TABLE_MAX + 1;
  std::vector<int64_t> T(count * count, 5), S(count * count, 5);
  log_lines.clear();
  zok_out_sink(capture, nullptr);
  const int32_t rc = iteratePhi(count, T.data(), S.data());
  zok_out_sink(nullptr, nullptr);
  EXPECT_EQ(rc, ARCH_TABLE_REFUSED);
  char want[512] = {0};
  xpmstr(want, sizeof want - 1, ARCH_MSG_GROUP, ARCH_MSG_TABLE, count, GUMBEL_TABLE_MAX);
  std::string w(want);
  while (!w.empty() && w.back() == ' ') w.pop_back();
  ASSERT_FALSE(w.empty()) << "message (671, 350) is in the catalogue";
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find(w.substr(w.find_first_not_of(' '))), std::string::npos)
      << log_lines[0];
  for (int64_t v : T) ASSERT_EQ(v, 5);  // nothing written

  EXPECT_EQ(iteratePhi(0, T.data(), S.data()), ARCH_TABLE_REFUSED);
  EXPECT_EQ(iteratePhi(3, nullptr, S.data()), ARCH_TABLE_REFUSED);

  // The coefficients of a refused size are the missing value, not numbers.
  Poly A(count + 1, true);
  EXPECT_EQ(define_gumbel_density1(count, &A.p, T.data(), 2.0), ARCH_TABLE_REFUSED);
  EXPECT_TRUE(wzmis(A.c[0]));
  EXPECT_TRUE(wzmis(A.dv[0]));
}

// The table's coefficients agree with the polynomial recursion, and their
// derivatives in alpha with the exact table's, for d = 2 .. 10.
TEST(ArchimedeanGumbel, TableAgreesWithRecursion) {
  const Tables& t = tables();
  for (int d = 2; d <= 10; ++d) {
    std::vector<int64_t> T(d * d), S(d * d);
    ASSERT_EQ(iteratePhi(d, T.data(), S.data()), ARCH_OK);
    const auto& exact = t.gumbel.at(d);
    for (double theta : {1.0000000105367122, 1.3, 2.0, 7.5, 100.0}) {
      const long double alpha = 1.0L / theta;
      Poly A(d + 1, true), R(d + 1);
      std::vector<double> scratch(3 * (d + 1));
      ASSERT_EQ(define_gumbel_density1(d, &A.p, T.data(), theta), ARCH_OK);
      ASSERT_EQ(define_gumbel_density(d, &R.p, scratch.data(), theta), 0);
      ASSERT_EQ(A.p.degree, d - 1);
      ASSERT_EQ(R.p.degree, d - 1);
      for (int i = 0; i < d; ++i) {
        // Both sides sum terms of alternating sign; the error bound is set
        // by the sum of their magnitudes.
        long double scale = 0, dscale = 0, dexact = 0;
        for (int j = 0; j < d; ++j) {
          const long double term = static_cast<long double>(exact[i * d + j]) * powl(alpha, j);
          scale += fabsl(term);
          if (j > 0) {
            const long double dterm =
                j * static_cast<long double>(exact[i * d + j]) * powl(alpha, j - 1);
            dscale += fabsl(dterm);
            dexact += dterm;
          }
        }
        EXPECT_NEAR(A.c[i], R.c[i], 4e-15 * static_cast<double>(scale) * d)
            << "d " << d << " theta " << theta << " coefficient " << i;
        EXPECT_NEAR(A.dv[i], static_cast<double>(dexact),
                    4e-15 * static_cast<double>(dscale) * d + 1e-300)
            << "d " << d << " theta " << theta << " derivative " << i;
      }
    }
  }
}

// ---- Frank polynomials ------------------------------------------------------------

TEST(ArchimedeanFrank, PolynomialsMatchExactIntegers) {
  const Tables& t = tables();
  for (int d = 1; d <= 20; ++d) {
    Poly A(d + 1), B(d + 1);
    std::vector<double> scratch(d + 1);
    ASSERT_EQ(define_frank_density(d, &A.p, scratch.data(), &B.p), 0);
    const auto& wa = t.frankA.at(d);
    const auto& wb = t.frankB.at(d);
    ASSERT_EQ(A.p.degree, d);
    ASSERT_EQ(B.p.degree, d);
    // Exact while every integer met fits a double's 53 bits; beyond that a
    // rounding per step, and for B the cancellation of its alternating sum
    // B_i = sum_k a_k binomial(k, i).
    const auto& A_exact = wa;
    for (int i = 0; i <= d; ++i) {
      long double spread = 0;
      for (int k = i; k <= d; ++k) {
        long double bin = 1;
        for (int j = 1; j <= i; ++j) bin = bin * (k - j + 1) / j;
        spread += fabsl(static_cast<long double>(A_exact[k]) * bin);
      }
      const double tol_a =
          std::fabs(wa[i]) < 9007199254740992.0 ? 0.0 : 4e-16 * d * std::fabs(wa[i]);
      const double tol_b =
          spread < 9007199254740992.0L ? 0.0 : 4e-16 * d * static_cast<double>(spread);
      EXPECT_NEAR(A.c[i], wa[i], tol_a) << "d " << d << " a_" << i;
      EXPECT_NEAR(B.c[i], wb[i], tol_b) << "d " << d << " b_" << i;
    }
  }
  // By hand for d = 2: A_2 = y (1 - y) A_1' = y - y^2 = -(y - 1) - (y - 1)^2.
  Poly A(3), B(3);
  double scratch[3];
  define_frank_density(2, &A.p, scratch, &B.p);
  EXPECT_EQ(A.c[0], 0.0);
  EXPECT_EQ(A.c[1], 1.0);
  EXPECT_EQ(A.c[2], -1.0);
  EXPECT_EQ(B.c[0], 0.0);
  EXPECT_EQ(B.c[1], -1.0);
  EXPECT_EQ(B.c[2], -1.0);
}

// ---- log densities from the polynomials --------------------------------------------

// ln c(u) of the Gumbel copula from A_d:
//   (-1)^d psi^(d)(t) = psi(t) alpha x t^-d A_d(x), x = t^alpha, and
//   |phi'(u)| = theta (-ln u)^(theta-1) / u.
double gumbel_log_density(const std::vector<double>& u, const copula_poly& A, double theta) {
  const int d = static_cast<int>(u.size());
  const double alpha = 1.0 / theta;
  double t = 0.0, margins = 0.0;
  for (double ui : u) {
    t += gen_gumbel(theta, ui);
    margins += std::log(theta) + (theta - 1) * std::log(-std::log(ui)) - std::log(ui);
  }
  const double x = std::pow(t, alpha);
  return -x + std::log(alpha) + std::log(x) - d * std::log(t) +
         std::log(Horner(A.coef, A.degree, x)) + margins;
}

// y - 1 for the Frank generator sum S, without cancellation: for theta > 0
// the denominator 1 - (1 - e^-theta) e^-S is (1 - e^-S) + e^(-S - theta),
// two positive terms.
double frank_z(double S, double theta) {
  const double q = std::expm1(-theta) * std::exp(-S);
  const double den = theta > 0 ? -std::expm1(-S) + std::exp(-S - theta) : 1.0 + q;
  return -q / den;
}

// ln c(u) of the Frank copula, given ln |A_d(y)|:
//   psi^(d)(S) = -A_d(y)/theta,  |phi'(u)| = theta / (e^(theta u) - 1).
double frank_log_density(const std::vector<double>& u, double theta, double log_abs_A) {
  double margins = 0.0;
  for (double ui : u) margins += std::log(theta / std::expm1(theta * ui));
  return log_abs_A - std::log(std::fabs(theta)) + margins;
}

double frank_sum(const std::vector<double>& u, double theta) {
  double S = 0.0;
  for (double ui : u) S += gen_frank(theta, ui);
  return S;
}

struct DensityRow {
  std::string kind;
  int fam, d, line;
  double theta, value;
  std::vector<double> u;
};

std::vector<DensityRow> density_rows() {
  std::vector<DensityRow> out;
  for (const Row& r : load("archimedean_logdensity.csv")) {
    DensityRow x;
    x.kind = r.kind;
    x.fam = static_cast<int>(r.num(0));
    x.theta = r.num(1);
    x.d = static_cast<int>(r.num(2));
    for (int i = 0; i < x.d; ++i) x.u.push_back(r.num(3 + i));
    x.value = r.num(3 + x.d);
    x.line = r.line;
    out.push_back(x);
  }
  return out;
}

TEST(ArchimedeanLogDensity, GumbelAndFrankMatchMpmath) {
  int gumbel = 0, frank = 0;
  for (const DensityRow& r : density_rows()) {
    if (r.kind != "logc") continue;
    const int d = r.d;
    if (r.fam == ARCH_GUMBEL) {
      std::vector<int64_t> T(d * d), S(d * d);
      ASSERT_EQ(iteratePhi(d, T.data(), S.data()), ARCH_OK);
      Poly A(d + 1, true), R(d + 1);
      std::vector<double> scratch(3 * (d + 1));
      define_gumbel_density1(d, &A.p, T.data(), r.theta);
      define_gumbel_density(d, &R.p, scratch.data(), r.theta);
      EXPECT_NEAR(gumbel_log_density(r.u, A.p, r.theta), r.value,
                  1e-11 * std::fmax(1.0, std::fabs(r.value)))
          << "table, line " << r.line;
      EXPECT_NEAR(gumbel_log_density(r.u, R.p, r.theta), r.value,
                  1e-11 * std::fmax(1.0, std::fabs(r.value)))
          << "recursion, line " << r.line;
      ++gumbel;
    } else {
      Poly A(d + 1), B(d + 1);
      std::vector<double> scratch(d + 1);
      define_frank_density(d, &A.p, scratch.data(), &B.p);
      const double S = frank_sum(r.u, r.theta);
      const double z = frank_z(S, r.theta);
      // Around y = 1 through B; in y through A (where y is not close to 1).
      const double viaB =
          frank_log_density(r.u, r.theta, std::log(std::fabs(Horner(B.c.data(), d, z))));
      EXPECT_NEAR(viaB, r.value, 1e-11 * std::fmax(1.0, std::fabs(r.value)))
          << "B, line " << r.line;
      if (std::fabs(z) > 0.05) {
        const double viaA =
            frank_log_density(r.u, r.theta, std::log(std::fabs(Horner(A.c.data(), d, 1.0 + z))));
        EXPECT_NEAR(viaA, r.value, 1e-9 * std::fmax(1.0, std::fabs(r.value)))
            << "A, line " << r.line;
      }
      ++frank;
    }
  }
  EXPECT_GE(gumbel, 60);
  EXPECT_GE(frank, 60);
}

// Near y = 1 (y = 1.0001 and 1.001, and generator sums 19 and 25) the
// density from all of B agrees with the reference, and B truncated to
// degree 2, and to its leading term b_1 z, are off by about their first
// omitted term.
TEST(ArchimedeanLogDensity, FrankTaylorFormsNearOne) {
  int checked = 0;
  for (const DensityRow& r : density_rows()) {
    if (r.kind != "zone") continue;
    const int d = r.d;
    Poly A(d + 1), B(d + 1);
    std::vector<double> scratch(d + 1);
    define_frank_density(d, &A.p, scratch.data(), &B.p);
    ASSERT_EQ(B.c[0], 0.0);  // A_d(1) = 0
    ASSERT_NE(B.c[1], 0.0);
    const double S = frank_sum(r.u, r.theta);
    const double z = frank_z(S, r.theta);
    const double full =
        frank_log_density(r.u, r.theta, std::log(std::fabs(Horner(B.c.data(), d, z))));
    const double two =
        frank_log_density(r.u, r.theta, std::log(std::fabs(Horner(B.c.data(), 2, z))));
    const double lead = frank_log_density(r.u, r.theta, std::log(std::fabs(B.c[1] * z)));
    const double tol_full = 1e-11 * std::fmax(1.0, std::fabs(r.value));
    EXPECT_NEAR(full, r.value, tol_full) << "line " << r.line;
    // The truncations are off by about their first omitted term.
    const double omit2 = std::fabs(B.c[3] / B.c[1]) * z * z;
    const double omit1 = std::fabs(B.c[2] / B.c[1]) * std::fabs(z);
    const double y = 1.0 + z;
    if (y > 1.00005) {  // y = 1.0001 and 1.001
      if (y < 1.0005) {
        EXPECT_NEAR(two, r.value, 2 * omit2 + tol_full) << "line " << r.line;
        EXPECT_LT(std::fabs(two - full), 1e-5) << "line " << r.line;
      }
    } else {  // S = 19 and 25: the leading term against the degree-2 form
      EXPECT_NEAR(two, r.value, tol_full) << "line " << r.line;
      EXPECT_NEAR(lead, r.value, 2 * omit1 + tol_full) << "line " << r.line;
      EXPECT_LT(std::fabs(lead - two), 1e-6) << "line " << r.line;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 24);
}

}  // namespace
