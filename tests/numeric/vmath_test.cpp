// The array kernels of numeric/vmath.cpp against a table of exact values
// computed with mpmath (tests/data/vmath_reference.csv, written by
// tests/oracles/vmath_reference.py): the vector variants within 3 ulp, the
// scalar forms within 1 ulp; special values as the scalar functions give
// them; a value's result the same wherever it stands in the array.
#include "numeric/vmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/reference_csv.h"

namespace {

using kernel = void (*)(const double*, double*, int64_t);

struct ref_row {
  double x, p, value;
};

// The table's rows by function name.
const std::map<std::string, std::vector<ref_row>>& table() {
  static const auto rows = [] {
    std::map<std::string, std::vector<ref_row>> out;
    for (const auto& f : reference_records("vmath_reference.csv"))  // fn,x,p,value
      out[f.at(0)].push_back({std::strtod(f.at(1).c_str(), nullptr),
                              std::strtod(f.at(2).c_str(), nullptr),
                              std::strtod(f.at(3).c_str(), nullptr)});
    return out;
  }();
  return rows;
}

// |got - want| in units of the last place of want (of the smallest normal
// below it, so that subnormal results are measured on the normal scale).
double ulps(double got, double want) {
  if (got == want) return 0.0;
  const double a = std::max(std::fabs(want), std::numeric_limits<double>::min());
  const double ulp = std::nextafter(a, INFINITY) - a;
  return std::fabs(got - want) / ulp;
}

struct kernel_case {
  const char* fn;
  kernel array, scalar;
};

const kernel_case kKernels[] = {
    {"exp", zvexp, zok::vmath::exp_scalar},
    {"expm1", zvexpm1, zok::vmath::expm1_scalar},
    {"log", zvlog, zok::vmath::log_scalar},
    {"log1p", zvlog1p, zok::vmath::log1p_scalar},
};

// Both forms over the whole column of the table at once (its length is not
// a multiple of four, so the padded tail is run too).
TEST(VectorMath, EachKernelIsWithinItsToleranceOfTheExactValues) {
  const double vector_tol = zok::vmath::vector_lanes() > 1 ? 3.0 : 1.0;
  for (const kernel_case& k : kKernels) {
    const auto& rows = table().at(k.fn);
    ASSERT_GT(rows.size(), 100u) << k.fn;
    std::vector<double> x, got(rows.size()), scalar(rows.size());
    for (const ref_row& r : rows) x.push_back(r.x);
    k.array(x.data(), got.data(), static_cast<int64_t>(x.size()));
    k.scalar(x.data(), scalar.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_LE(ulps(got[i], rows[i].value), vector_tol) << k.fn << "(" << x[i] << ") = " << got[i];
      EXPECT_LE(ulps(scalar[i], rows[i].value), 1.0) << k.fn << "(" << x[i] << ")";
    }
  }
}

TEST(VectorMath, PowersAreWithinTheirToleranceForEachExponent) {
  const double vector_tol = zok::vmath::vector_lanes() > 1 ? 3.0 : 1.0;
  std::map<double, std::vector<ref_row>> by_power;
  for (const ref_row& r : table().at("pow")) by_power[r.p].push_back(r);
  ASSERT_EQ(by_power.size(), 5u);
  for (const auto& [p, rows] : by_power) {
    std::vector<double> x, got(rows.size()), scalar(rows.size());
    for (const ref_row& r : rows) x.push_back(r.x);
    zvpow(x.data(), p, got.data(), static_cast<int64_t>(x.size()));
    zok::vmath::pow_scalar(x.data(), p, scalar.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_LE(ulps(got[i], rows[i].value), vector_tol) << x[i] << "^" << p;
      EXPECT_LE(ulps(scalar[i], rows[i].value), 1.0) << x[i] << "^" << p;
    }
  }
}

// What the scalar functions give at their special arguments, the array
// kernels give too, in every lane.
TEST(VectorMath, SpecialArgumentsGiveWhatTheScalarFunctionsGive) {
  const double inf = INFINITY, nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x = {nan, inf, -inf, 0.0, -0.0, -1.0, 1000.0, -1000.0, 1.0,
                                 std::numeric_limits<double>::denorm_min(), -2.0};
  std::vector<double> got(x.size()), want(x.size());
  for (const kernel_case& k : kKernels) {
    k.array(x.data(), got.data(), static_cast<int64_t>(x.size()));
    k.scalar(x.data(), want.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << k.fn << "(" << x[i] << ") = " << got[i];
      } else if (std::isinf(want[i]) || want[i] == 0.0 || std::fabs(want[i]) == 1.0) {
        EXPECT_EQ(got[i], want[i]) << k.fn << "(" << x[i] << ")";
      } else {
        EXPECT_LE(ulps(got[i], want[i]), 4.0) << k.fn << "(" << x[i] << ")";
      }
    }
  }
  const std::vector<double> bases = {nan, inf, 1.0, 0.0, 4.0};
  std::vector<double> powers(bases.size());
  zvpow(bases.data(), -0.5, powers.data(), static_cast<int64_t>(bases.size()));
  EXPECT_TRUE(std::isnan(powers[0]));
  EXPECT_EQ(powers[1], 0.0);
  EXPECT_EQ(powers[2], 1.0);
  EXPECT_EQ(powers[3], inf);
  EXPECT_EQ(powers[4], 0.5);
}

// A value's result does not depend on how many values come with it or where
// it stands (a full group of four or the padded tail), and the kernels may
// write over their input.
TEST(VectorMath, AValuesResultIsTheSameWhereverItStands) {
  const std::vector<double> x = {0.3, 1.7, -2.5, 0.01, 3.0, 0.9, 12.0, 0.42, 7.5, 0.77, 2.25,
                                 19.0, 0.125, 4.5, 0.6, 1e-3, 30.0};
  for (const kernel_case& k : kKernels) {
    std::vector<double> all(x.size());
    k.array(x.data(), all.data(), static_cast<int64_t>(x.size()));
    for (size_t start = 0; start < x.size(); ++start)
      for (size_t len = 1; start + len <= x.size(); ++len) {
        std::vector<double> part(x.begin() + static_cast<long>(start),
                                 x.begin() + static_cast<long>(start + len));
        k.array(part.data(), part.data(), static_cast<int64_t>(len));
        for (size_t i = 0; i < len; ++i)
          EXPECT_TRUE(part[i] == all[start + i] || (std::isnan(part[i]) && std::isnan(all[start + i])))
              << k.fn << " start " << start << " length " << len;
      }
  }
}

TEST(VectorMath, AnEmptyOrNegativeCountWritesNothing) {
  double x[4] = {1, 2, 3, 4}, y[4] = {-7, -7, -7, -7};
  for (int64_t n : {int64_t{0}, int64_t{-3}}) {
    for (const kernel_case& k : kKernels) k.array(x, y, n);
    zvpow(x, 2.0, y, n);
    for (double v : y) EXPECT_EQ(v, -7.0);
  }
}

}  // namespace
