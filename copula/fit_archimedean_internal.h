// What the files of the Archimedean fits share: fit_clayton.cpp,
// fit_gumbel.cpp, fit_frank.cpp (two variables, and the Frank entry points)
// and fit_frank_d.cpp (three or more variables); the fit itself is
// fit_archimedean.cpp.  The size of a block of rows, the vectors of four rows
// with the routines that take them, one value through an array kernel, the
// terms of the rows kept across the passes of a fit, and what the two Frank
// files hand each other.  Private to those files.
//
// An Archimedean copula C(u) = psi(phi(u_1) + ... + phi(u_d)) has the density
// c(u) = |psi^(d)(t)| prod |phi'(u_i)|, t = sum phi(u_i) (McNeil and
// Neslehova 2009).  psi^(d) is closed-form for Clayton; for Gumbel it is
// psi(t) t^-d times a polynomial in t^(1/theta) whose coefficients are
// built once per fit; for Frank in three or more variables it is a
// polylogarithm of negative order (fit_frank_d.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "copula/archimedean.h"
#include "copula/problem.h"

namespace archfit {

// Values, and rows, of a block whose exponentials and logarithms go through
// the array kernels together.
inline constexpr int64_t kBlockValues = 1024;
inline constexpr int64_t kBlockRows = 256;

// Four rows' values, which go through the processor's four-lane vector
// instructions in the routines marked ZOK_FOUR_LANES.  The routines of the
// family files that take T serve one row (T double) and four rows (T v4) with
// the same expressions, so that both give the same values; they, and those
// below, are always inlined, so that no vector is passed between a routine
// compiled for four lanes and one compiled for the baseline.  Clang will not
// compile such calls even inlined: there the rows go one at a time.
typedef double v4 __attribute__((vector_size(32)));
#if defined(__clang__)
#define ZOK_FOUR_LANES
inline constexpr bool kFourLanes = false;
#else
#define ZOK_FOUR_LANES [[gnu::target("avx2")]]
inline constexpr bool kFourLanes = true;
#endif
#define ZOK_INLINE [[gnu::always_inline]] inline
ZOK_INLINE v4 load(const double* p) {
  v4 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
ZOK_INLINE void store(double* p, v4 x) { std::memcpy(p, &x, sizeof x); }
template <class T> ZOK_INLINE T splat(double x) { return T{} + x; }
// |x| as far as comparisons of it go (the sign of a zero aside).
ZOK_INLINE double magnitude(double x) { return std::fabs(x); }
ZOK_INLINE v4 magnitude(v4 x) { return x < 0.0 ? -x : x; }
// c ? a : b, lane by lane for vectors.
ZOK_INLINE double pick(bool c, double a, double b) { return c ? a : b; }
template <class M> ZOK_INLINE v4 pick(M c, v4 a, v4 b) { return c ? a : b; }
// Whether c holds in some lane.
ZOK_INLINE bool any(bool c) { return c; }
template <class M> ZOK_INLINE bool any(M c) { return (c[0] | c[1] | c[2] | c[3]) != 0; }
// Rows r .. r + 3 of m rows of two values at P, their first values into x0
// and their second into x1; rows from m on take the filler value.
ZOK_INLINE void load_pairs(const double* P, int64_t r, int64_t m, double filler, v4& x0, v4& x1) {
  v4 a, b;
  if (r + 4 <= m) {
    a = load(P + 2 * r);
    b = load(P + 2 * r + 4);
  } else {
    double tail[8];
    for (int64_t k = 0; k < 8; ++k) tail[k] = k < 2 * (m - r) ? P[2 * r + k] : filler;
    a = load(tail);
    b = load(tail + 4);
  }
  x0 = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  x1 = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// One value through an array kernel: the Clayton and two-variable Frank
// routines of one observation take their exponentials and logarithms from
// the kernels that a group's blocks go through, so that the two agree to the
// last bit.
inline double kernel(void (*f)(const double*, double*, int64_t), double x) {
  double y;
  f(&x, &y, 1);
  return y;
}

// ---- kept per-observation terms ------------------------------------------------
// Inside a fit the terms of an observation that do not depend on theta (the
// logarithms of its u) are formed on the first pass over the data and kept
// in the problem, row by row in the order the iterator delivers the usable
// observations; later passes read them.  Values are the same either way.
class kept_rows {
 public:
  kept_rows(copula_fit_record* fit, int32_t family, int64_t d) {
    copula_problem* pr = fit->results.problem;
    if (pr && pr->obs_terms && pr->family == family && pr->dimension == d) pr_ = pr;
  }
  // The slots of the next row, or null when it has no place; fill() tells
  // whether they are still to be written.
  double* next() {
    if (!pr_ || row_ >= pr_->obs_term_rows) {
      ++row_;
      return nullptr;
    }
    fill_ = row_ >= pr_->obs_terms_filled;
    return pr_->obs_terms + (row_++) * pr_->obs_term_width;
  }
  bool fill() const { return fill_; }
  void done() {
    if (!pr_) return;
    const int64_t held = row_ < pr_->obs_term_rows ? row_ : pr_->obs_term_rows;
    if (held > pr_->obs_terms_filled) pr_->obs_terms_filled = held;
    // Every row the iterator delivered has its terms kept: later passes can
    // read them without it (the same rows in the same order).
    if (row_ <= pr_->obs_term_rows) pr_->obs_terms_complete = 1;
  }
  // The slots of all n rows at once, where there is room for them and none
  // is written yet (else null); filled(n) then says they are written.
  double* whole(int64_t n) const {
    return pr_ && pr_->obs_terms_filled == 0 && n > 0 && n <= pr_->obs_term_rows ? pr_->obs_terms
                                                                                : nullptr;
  }
  void filled(int64_t n) {
    pr_->obs_terms_filled = n;
    pr_->obs_terms_complete = 1;
  }
  // The number of rows a pass reads from the kept terms alone, 0 when it
  // has to walk the data.
  int64_t complete_rows() const {
    return pr_ && pr_->obs_terms_complete ? pr_->obs_terms_filled : 0;
  }
  const double* row(int64_t k) const { return pr_->obs_terms + k * pr_->obs_term_width; }

 private:
  copula_problem* pr_ = nullptr;
  int64_t row_ = 0;
  bool fill_ = false;
};

// ---- Frank in three or more variables (fit_frank_d.cpp) ---------------------
// How much of an observation's derivatives the routines form.
enum frank_level { kFrankValue = 0, kFrankSlope = 1, kFrankCurvature = 2 };

// The most coefficients of the Eulerian polynomial A_(d-1) the density
// takes (d - 1 of them, so d up to 129): beyond, A_(d-1) and its
// derivatives near h = 1, of the order of (d - 1)! (d - 2)^2, overflow.
inline constexpr int64_t kFrankEulerTerms = 128;

// What the density in d >= 3 variables depends on of d and theta alone,
// formed once per evaluation.
struct frank_d_consts {
  int64_t d;
  int32_t degree;    // of A_(d-1), d - 2; -1 when d or theta is out of reach
  double p;          // 1 - e^-theta
  double g_theta;    // ln p
  double r_theta;    // theta/(e^theta - 1)
  double ell;        // ln(theta/(1 - e^-theta))
  double ell1;       // its first derivative in theta
  double ell2;       // and its second
  double euler[kFrankEulerTerms];  // the coefficients of A_(d-1), constant first
};
frank_d_consts frank_d_constants(int64_t d, double theta);

// Observation u (d >= 3 values in (0, 1)): its log density added to sum,
// and by level its first derivative in theta to s1 and its second to s2;
// the host's missing value for d above kFrankEulerTerms + 1 or theta not
// above 0.
void frank_d_add(const double* u, const frank_d_consts& k, double theta, int level, double& sum,
                 double& s1, double& s2);
// The log density of observation u, and its first derivative in theta.
double frank_d_log(int64_t d, const double* u, double theta);
double frank_d_slope(int64_t d, const double* u, double theta);

}  // namespace archfit
