// The host's single-threaded sweep step (Beaton 1964; Goodnight 1979) on a
// packed symmetric matrix.  The product's threaded sweep performs the same
// arithmetic element for element, so the two give identical results.
#include <vector>

#include "zok/task.h"

namespace {

inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

}  // namespace

void zsweep(double* a, int32_t k, int32_t n, char* status, double* work, double tol) {
  if (!a || !status || n < 1 || k < 0 || k >= n) return;
  double* const akk = a + row_start(k) + k;
  const double d = *akk;
  // A NaN pivot fails neither test and is swept: NaN spreads as it should.
  if (tol >= 0 ? d <= tol : (d < 0 ? -d : d) <= -tol) return;

  std::vector<double> own;
  if (!work) {
    own.resize(static_cast<size_t>(n));
    work = own.data();
  }
  double* const u = work;  // the pivot row's values, signed for the rows below
  const double p = 1.0 / d;
  *akk = p;
  const bool back = status[k] == '1';  // sweeping a swept pivot sweeps it back
  status[k] = back ? '0' : '1';

  double* const row_k = a + row_start(k);
  for (int32_t i = 0; i < k; ++i) u[i] = row_k[i];
  u[k] = 0.0;
  for (int32_t i = k + 1; i < n; ++i) {
    const double h = a[row_start(i) + k];
    u[i] = ((status[i] == '1') == back) ? h : -h;
  }
  // The pivot row and column; v_i, the row factor, is recomputed from u_i
  // below exactly as the threaded step stores it.
  for (int32_t i = 0; i < k; ++i) row_k[i] = -(u[i] * p);
  for (int32_t i = k + 1; i < n; ++i) a[row_start(i) + k] *= p;

  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    const bool same = (status[i] == '1') == back;
    double v;
    if (i < k) {
      const double x = u[i] * p;
      v = same ? x : -x;
    } else {
      const double h = same ? u[i] : -u[i];
      v = h * p;
    }
    double* const row = a + row_start(i);
    // Column k keeps the value just stored (u_k = 0 would add nothing, but
    // 0 times an overflowed v would make it NaN).
    const int32_t below = k < i + 1 ? k : i + 1;
    for (int32_t j = 0; j < below; ++j) row[j] -= u[j] * v;
    for (int32_t j = k + 1; j <= i; ++j) row[j] -= u[j] * v;
  }
}
