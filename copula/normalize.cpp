// Scaling a packed covariance matrix to a correlation matrix.
#include <algorithm>
#include <cmath>

#include "copula/fit.h"
#include "numeric/packed.h"

extern "C" int32_t normalize_cov(double* a, int64_t d) {
  if (!a) return 1;
  // A negative variance has no square root; a NaN passes and spreads.
  for (int64_t j = 0; j < d; ++j)
    if (a[zisub(static_cast<int32_t>(j), static_cast<int32_t>(j))] < 0.0) return 1;
  for (int64_t j = 0; j < d; ++j) {
    const double sj = std::sqrt(a[zisub(static_cast<int32_t>(j), static_cast<int32_t>(j))]);
    for (int64_t k = 0; k < j; ++k) {
      const double sk = std::sqrt(a[zisub(static_cast<int32_t>(k), static_cast<int32_t>(k))]);
      double& x = a[zisub(static_cast<int32_t>(j), static_cast<int32_t>(k))];
      x = x / sj / sk;
      // The callers' matrices are positive semi-definite, so |x| <= 1 but
      // for rounding, which carries the correlation of variables that are
      // multiples of each other a unit in the last place beyond 1
      // (s/sqrt(s)/sqrt(s) for s = 3): it stops at 1.
      x = std::clamp(x, -1.0, 1.0);
    }
  }
  for (int64_t j = 0; j < d; ++j) a[zisub(static_cast<int32_t>(j), static_cast<int32_t>(j))] = 1.0;
  return 0;
}
