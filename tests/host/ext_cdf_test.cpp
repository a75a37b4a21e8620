// The extension "qkcdf": distribution and quantile of the empirical
// distribution of a sample, checked against counting the sample directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "zok/host.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

// The object as a user of the extension sees it.
struct cdf_object {
  void* reserved;
  int (*add)(cdf_object*, double);
  int (*finish)(cdf_object*);
  double (*distribution)(cdf_object*, double);
  double (*quantile)(cdf_object*, double, int32_t*);
};

double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

struct extension {
  qk_extension* ext = nullptr;
  extension() {
    qk_handle* h = qk_host_handle();
    ext = static_cast<qk_extension*>(h->ext_load(h, U"qkcdf", 5, 0));
  }
  ~extension() {
    if (ext) reinterpret_cast<qk_ext_release_fn>(ext->methods[QK_EXT_RELEASE - 1])(ext);
  }
  cdf_object* create() const {
    return reinterpret_cast<cdf_object* (*)(qk_extension*)>(ext->methods[10])(ext);
  }
  cdf_object* build(const std::vector<double>& sample) const {
    cdf_object* obj = create();
    for (double x : sample) EXPECT_EQ(obj->add(obj, x), 0);
    EXPECT_EQ(obj->finish(obj), 0);
    return obj;
  }
};

// F(x) by counting over n + 1: a sample value's average rank, the mean of
// the ranks its ties occupy (as rank(x, ties = "average") gives them);
// between sample values #{x_i <= x}, at least 1.
double counted_F(const std::vector<double>& s, double x) {
  double ranks = 0, ties = 0, below_or_at = 0;
  std::vector<double> sorted = s;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < sorted.size(); ++k) {
    if (sorted[k] == x) {
      ranks += static_cast<double>(k + 1);
      ties += 1;
    }
    if (sorted[k] <= x) below_or_at += 1;
  }
  const double n1 = static_cast<double>(s.size()) + 1;
  if (ties > 0) return ranks / ties / n1;
  return std::max(below_or_at, 1.0) / n1;
}

// Q(u) by a linear scan over the sorted sample: the first k with k >= u(n+1).
double scanned_Q(std::vector<double> s, double u) {
  std::sort(s.begin(), s.end());
  const double n1 = static_cast<double>(s.size()) + 1;
  for (size_t k = 1; k <= s.size(); ++k)
    if (static_cast<double>(k) >= u * n1) return s[k - 1];
  return s.back();
}

const std::vector<std::vector<double>> samples = {
    {3.5},
    {2.0, -1.0},
    {5, 1, 4, 1, 5, 9, 2, 6, 5, 3},                        // ties
    {0.25, 0.25, 0.25, 0.25},                             // all tied
    {-1e150, 1e-300, 0.0, -0.0, 7.25, 1e150, -3.0, 42.0, 42.0},
};

}  // namespace

TEST(QkCdf, LoadsByNameOnly) {
  qk_handle* h = qk_host_handle();
  EXPECT_EQ(h->ext_load(h, U"qkcdfx", 6, 0), nullptr);
  EXPECT_EQ(h->ext_load(h, U"qkcd", 4, 0), nullptr);
  extension e;
  ASSERT_NE(e.ext, nullptr);
  using unsupported_fn = uint32_t (*)(qk_extension*);
  EXPECT_EQ(reinterpret_cast<unsupported_fn>(e.ext->methods[0])(e.ext), QK_UNSUPPORTED);
  EXPECT_EQ(reinterpret_cast<unsupported_fn>(e.ext->methods[9])(e.ext), QK_UNSUPPORTED);
}

TEST(QkCdf, DistributionMatchesCounting) {
  extension e;
  ASSERT_NE(e.ext, nullptr);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.size());
    cdf_object* obj = e.build(s);
    std::vector<double> points = s;
    for (double x : s) {
      points.push_back(std::nextafter(x, -HUGE_VAL));
      points.push_back(std::nextafter(x, HUGE_VAL));
    }
    points.insert(points.end(), {-HUGE_VAL, HUGE_VAL, -1e300, 1e300, 0.0, 2.5});
    for (double x : points) {
      const double F = obj->distribution(obj, x);
      EXPECT_EQ(F, counted_F(s, x)) << x;
      EXPECT_GT(F, 0.0);
      EXPECT_LT(F, 1.0);
    }
    EXPECT_TRUE(host_is_missing(obj->distribution(obj, std::nan(""))));
  }
}

// The distribution of the added values asked for in the order of adding
// (as the fitting side walks its rows), again after a walk, with other
// arguments in between, and in reverse: each the counted F, for samples
// with ties (and -0 beside 0), over a range too wide to cut into buckets,
// and crowded into a few values at the ends of a range.
TEST(QkCdf, AddedValuesInOrderMatchCounting) {
  extension e;
  ASSERT_NE(e.ext, nullptr);
  std::vector<double> ties, wide, crowded;
  uint32_t state = 12345;
  for (int k = 0; k < 600; ++k) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    ties.push_back(static_cast<double>(r % 37) - 18.0);
    const int exponent = static_cast<int>(r % 2040) - 1020;
    wide.push_back((r % 2 ? -1.0 : 1.0) * std::ldexp(1.0 + (r % 1000) / 1000.0, exponent));
    crowded.push_back(r % 5 == 0 ? 1e6 : 1e-3 * (r % 3));
  }
  ties.insert(ties.end(), {-0.0, 0.0});
  wide.insert(wide.end(), {-1.7e308, 1.7e308, 5e-324, -5e-324});
  for (const auto& s : {ties, wide, crowded}) {
    cdf_object* obj = e.build(s);
    for (int walk = 0; walk < 2; ++walk)
      for (size_t k = 0; k < s.size(); ++k) {
        EXPECT_EQ(obj->distribution(obj, s[k]), counted_F(s, s[k])) << walk << " " << k;
        if (walk == 1 && k == 300) {
          EXPECT_EQ(obj->distribution(obj, 0.5), counted_F(s, 0.5));
          EXPECT_EQ(obj->distribution(obj, s[7]), counted_F(s, s[7]));
        }
      }
    for (size_t k = s.size(); k-- > 0;)
      EXPECT_EQ(obj->distribution(obj, s[k]), counted_F(s, s[k])) << k;
  }
}

// Tied values take their average rank: a 0/1 sample of a zeros and b ones
// gives (a + 1) / 2 / (n + 1) and (2a + b + 1) / 2 / (n + 1), and the
// quantile gives each value back for a share of (0, 1) close to its share of
// the sample.
TEST(QkCdf, TiesTakeTheirAverageRankAndTheQuantileKeepsTheirShare) {
  extension e;
  ASSERT_NE(e.ext, nullptr);
  std::vector<double> s;
  for (int k = 0; k < 120; ++k) s.push_back(k % 3 == 0 ? 1.0 : 0.0);  // 80 zeros, 40 ones
  cdf_object* obj = e.build(s);
  EXPECT_DOUBLE_EQ(obj->distribution(obj, 0.0), 40.5 / 121);
  EXPECT_DOUBLE_EQ(obj->distribution(obj, 1.0), 100.5 / 121);
  EXPECT_EQ(obj->quantile(obj, obj->distribution(obj, 0.0), nullptr), 0.0);
  EXPECT_EQ(obj->quantile(obj, obj->distribution(obj, 1.0), nullptr), 1.0);
  int ones = 0;
  const int grid = 12100;
  for (int k = 1; k < grid; ++k) ones += obj->quantile(obj, k / double(grid), nullptr) == 1.0;
  EXPECT_NEAR(ones / double(grid), 41.0 / 121, 1e-3);  // ranks 81..120 and the clamped top
}

TEST(QkCdf, QuantileMatchesScanAndInvertsTheDistribution) {
  extension e;
  ASSERT_NE(e.ext, nullptr);
  for (const auto& s : samples) {
    SCOPED_TRACE(s.size());
    cdf_object* obj = e.build(s);
    const double n = static_cast<double>(s.size());
    // Binary search over n positions: at most ceil(log2 n) halvings.
    const int32_t max_steps = s.size() > 1 ? static_cast<int32_t>(std::ceil(std::log2(n))) : 0;
    std::vector<double> us = {0.0, 1e-12, 0.5, 1.0 - 1e-12, 1.0, -0.5, 2.0};
    for (int k = 0; k <= 60; ++k) us.push_back(k / 60.0);
    for (double k = 1; k <= n; ++k) us.push_back(k / (n + 1));
    for (double u : us) {
      int32_t ops = -7;
      const double q = obj->quantile(obj, u, &ops);
      EXPECT_EQ(q, scanned_Q(s, u)) << u;
      EXPECT_GE(ops, s.size() > 1 ? 1 : 0);
      EXPECT_LE(ops, max_steps);
    }
    // Q(F(x)) is x for every sample value, ties included.
    for (double x : s) EXPECT_EQ(obj->quantile(obj, obj->distribution(obj, x), nullptr), x);
    int32_t ops = -7;
    EXPECT_TRUE(host_is_missing(obj->quantile(obj, std::nan(""), &ops)));
    EXPECT_EQ(ops, 0);
  }
}

TEST(QkCdf, Errors) {
  extension e;
  ASSERT_NE(e.ext, nullptr);
  cdf_object* obj = e.create();
  ASSERT_NE(obj, nullptr);
  // Before finish there is no distribution.
  EXPECT_TRUE(host_is_missing(obj->distribution(obj, 1.0)));
  int32_t ops = -1;
  EXPECT_TRUE(host_is_missing(obj->quantile(obj, 0.5, &ops)));
  EXPECT_EQ(static_cast<uint32_t>(obj->finish(obj)), QK_INVALID);  // nothing added
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, from_bits(0xFFFFFE0000000000ull),
                        from_bits(0xFFFFE40000000000ull)};
  for (double x : bad) EXPECT_EQ(static_cast<uint32_t>(obj->add(obj, x)), QK_INVALID);
  EXPECT_EQ(obj->add(obj, 1.0), 0);
  EXPECT_EQ(obj->add(obj, 2.0), 0);
  EXPECT_EQ(obj->finish(obj), 0);
  // The refused values were not taken: the sample is {1, 2}.
  EXPECT_EQ(obj->distribution(obj, 1.5), 1.0 / 3.0);
  EXPECT_EQ(static_cast<uint32_t>(obj->add(obj, 3.0)), QK_INVALID);
  EXPECT_EQ(static_cast<uint32_t>(obj->finish(obj)), QK_INVALID);
  EXPECT_EQ(obj->distribution(obj, 2.0), 2.0 / 3.0);
  // Objects are independent of each other.
  cdf_object* other = e.build({10.0, 20.0, 30.0});
  EXPECT_EQ(other->distribution(other, 25.0), 2.0 / 4.0);
  EXPECT_EQ(obj->distribution(obj, 25.0), 2.0 / 3.0);
}
