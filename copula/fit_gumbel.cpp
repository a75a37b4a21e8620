// The Gumbel copula: the log density of one observation with its derivative
// in theta, and the log-likelihood of a group with its first two derivatives,
// a block of rows at a time.
//
// The routines of one observation share the sums over its components: with
// l_i = ln(-ln u_i) and e_i = (-ln u_i)^theta, t = sum e_i, the rest of the
// log density sum (ln theta + (theta - 1) l_i - ln u_i), sum l_i and sum e_i l_i.
//
// At strong dependence the terms e_i of a row whose u are all near 1 lie far
// below the smallest double (theta = 95 and -ln u = 1e-4 give e^-875), and
// near 0 they could pass the largest; the density needs t only through
// ln t, x = t^(1/theta) and the weights e_i/t.  Such a row takes its terms
// on the log scale, the largest factored out (e_i = e^(theta l_max)
// e^(theta (l_i - l_max)), so ln t = theta l_max + ln sum e^(theta (l_i -
// l_max))); a row whose plain t is a normal double keeps the plain sums.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "copula/archimedean.h"
#include "copula/data.h"
#include "copula/fit.h"
#include "copula/fit_archimedean_internal.h"
#include "numeric/vmath.h"
#include "zok/host.h"

using namespace archfit;

namespace {

// A row keeps its plain sums while t is a normal double no larger than
// kPlainHigh.  Terms that fall to subnormals or to 0 are each within 2^-1074
// of their value, so beside t >= 2^-1022 the d of them change t by less
// than d 2^-52 relative, the size of the rounding of the sum itself; below,
// a row's terms are taken on the log scale.  Up to kPlainHigh the weighted
// sums of e_i l_i and e_i (l_i - mean)^2 stay finite.
constexpr double kPlainLow = 0x1p-1022;
constexpr double kPlainHigh = 0x1p1000;

bool gumbel_plain(double t) { return t >= kPlainLow && t <= kPlainHigh; }

// Row terms on the log scale: e_i = e^(theta (l_i - l_max)), so that t and
// sum e_i l_i are those of the plain terms divided by e^shift, shift =
// theta l_max, and ln t = ln(t) + shift.
struct gumbel_sums {
  double t, rest, suml, el, shift;
  bool scaled;
};

gumbel_sums gumbel_terms(int64_t d, const double* u, double theta, double lt) {
  gumbel_sums s{0.0, 0.0, 0.0, 0.0, 0.0, false};
  double top = -HUGE_VAL;  // the largest l_i
  for (int64_t i = 0; i < d; ++i) {
    const double lu = std::log(u[i]);
    const double li = std::log(-lu);
    const double e = std::exp(theta * li);
    s.t += e;
    s.rest += lt + (theta - 1.0) * li - lu;
    s.suml += li;
    s.el += e * li;
    top = std::fmax(top, li);
  }
  if (gumbel_plain(s.t)) return s;
  s.scaled = true;
  s.shift = theta * top;
  s.t = s.el = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double li = std::log(-std::log(u[i]));
    const double e = std::exp(theta * (li - top));
    s.t += e;
    s.el += e * li;
  }
  return s;
}

// ln t and x = t^alpha of the sums.
double gumbel_lnt(const gumbel_sums& s) {
  return s.scaled ? std::log(s.t) + s.shift : std::log(s.t);
}
double gumbel_x(const gumbel_sums& s, double theta) {
  return s.scaled ? std::exp(1.0 / theta * gumbel_lnt(s)) : std::pow(s.t, 1.0 / theta);
}

// x = t^alpha, lnt = ln t; lalpha = ln alpha.
double gumbel_log(int64_t d, const gumbel_sums& s, const copula_poly* A, double theta,
                  double lalpha, double x, double lnt) {
  const double alpha = 1.0 / theta;
  const double P = Horner(A->coef, A->degree, x);
  return std::log(P) + lalpha - x + (alpha - static_cast<double>(d)) * lnt + s.rest;
}

// The powers of t below come from ln t on the log scale: t^(k alpha) = x^k
// and t^(alpha - 1) Dt = x Dt/t, where Dt/t is free of the scale.
double gumbel_slope(int64_t d, const gumbel_sums& s, const copula_poly* A, double theta, double x,
                    double lnt) {
  const double alpha = 1.0 / theta;
  const double dd = static_cast<double>(d);
  const double t = s.t;
  const bool scaled = s.scaled;
  const double Dt = s.el * (-theta * theta);
  double P = 0.0, Pd = 0.0;
  const double dx_factor = alpha * Dt / t + lnt;  // d(t^(k alpha))/dalpha = k t^(k alpha) (...)
  for (int32_t k = A->degree; k >= 0; --k) {
    const double xk = k == 1 ? x : scaled ? std::exp(k * alpha * lnt) : std::pow(t, k * alpha);
    P += A->coef[k] * xk;
    Pd += (A->deriv ? A->deriv[k] : 0.0) * xk + k * A->coef[k] * xk * dx_factor;
  }
  const double xdt = scaled ? alpha * x * (Dt / t) : alpha * std::pow(t, alpha - 1) * Dt;
  return -theta * theta * s.suml - dd * theta + theta - x * lnt - xdt + lnt +
         (alpha - dd) * Dt / t + Pd / P;
}

// The log density of one observation and its first two derivatives, all in
// theta, from one set of sums over its components.  With w_i = -ln u_i,
// l_i = ln w_i, e_i = w_i^theta, t = sum e_i, alpha = 1/theta and x = t^alpha:
//   ln c = ln P(x) - ln theta - x + (alpha - d) ln t + d ln theta
//          + (theta - 1) sum l_i + sum w_i,
// P(x) = sum_k a_k(alpha) x^k.  (ln t)' = t1/t, (ln t)'' is the weighted
// variance of the l_i (weights e_i/t), formed from deviations so that it does
// not cancel; (ln x)' = lambda1 and (ln x)'' = lambda2 follow, and the
// derivatives of x^k are k x^k lambda1 and x^k (k^2 lambda1^2 + k lambda2).
// a_k' = Da_k alpha', a_k'' = D2a_k alpha'^2 + Da_k alpha'' with Da and D2a
// the first two derivatives of the coefficients in alpha.
struct gumbel_theta {
  double theta, alpha, a1, a2;   // alpha, alpha' = -alpha^2, alpha'' = 2 alpha^3
  double lt;                     // ln theta
  const double* coef;
  const double* da;              // d a_k / d theta
  const double* d2a;             // d2 a_k / d theta2 (second derivatives only)
  int32_t degree;
};

// The terms of an observation that theta does not change, for m rows of u
// (d values each) into m rows of d + 2: l_i = ln(-ln u_i) into r[0 .. d-1],
// sum l_i into r[d], sum -ln u_i into r[d+1].  The logarithms go through the
// array kernels, so a row's terms do not depend on the rows beside it.
// u is overwritten with -ln u; l is scratch for m d values.
void gumbel_rows(int64_t d, double* u, int64_t m, double* r, double* l) {
  zvlog(u, u, m * d);
  for (int64_t k = 0; k < m * d; ++k) u[k] = -u[k];
  zvlog(u, l, m * d);
  for (int64_t k = 0; k < m; ++k) {
    double* rk = r + k * (d + 2);
    double suml = 0.0, sumw = 0.0;
    for (int64_t i = 0; i < d; ++i) {
      rk[i] = l[k * d + i];
      suml += rk[i];
      sumw += u[k * d + i];
    }
    rk[d] = suml;
    rk[d + 1] = sumw;
  }
}

// The log density and its derivatives summed over rows of kept terms
// (gumbel_rows), a block of rows at a time: the exponentials and logarithms
// of the whole block (e_i, ln t, x = t^alpha, ln P(x)) go through the array
// kernels.  Each row's terms are formed as for the row alone and added in
// row order, so the sums do not depend on where the blocks fall.
class gumbel_sum {
 public:
  // Rows of u a block takes (d is at most GUMBEL_TABLE_MAX).
  static int64_t block_rows(int64_t d) {
    const int64_t m = kBlockValues / d;
    return m < kBlockRows ? m : kBlockRows;
  }
  // Terms of a block's rows, d + 2 a row.
  static constexpr int64_t kTermValues = kBlockValues + 2 * kBlockRows;

  gumbel_sum(int64_t d, const gumbel_theta& g, bool first, bool second)
      : d_(d), g_(g), first_(first || second), second_(second) {}

  // m <= block_rows(d) rows of d + 2 terms each.  A row whose t leaves the
  // plain range takes its terms again on the log scale and keeps e_i, t and
  // sum e_i l_i divided by e^(theta l_max), with ln t whole: the weights
  // e_i/t, ln t and x are all the rest needs.
  void add_block(const double* rows, int64_t m) {
    const int64_t d = d_, w = d + 2;
    for (int64_t r = 0; r < m; ++r)
      for (int64_t i = 0; i < d; ++i) e_[r * d + i] = g_.theta * rows[r * w + i];
    zvexp(e_, e_, m * d);
    for (int64_t r = 0; r < m; ++r) {
      scaled_[r] = false;
      sum_terms(rows + r * w, r);
      if (!gumbel_plain(t_[r])) scale_row(rows + r * w, r);
    }
    zvlog(t_, lnt_, m);
    for (int64_t r = 0; r < m; ++r)
      if (scaled_[r]) lnt_[r] += shift_[r];
    for (int64_t r = 0; r < m; ++r) x_[r] = g_.alpha * lnt_[r];
    zvexp(x_, x_, m);
    for (int64_t r = 0; r < m; ++r) P_[r] = Horner(g_.coef, g_.degree, x_[r]);
    zvlog(P_, lnP_, m);
    for (int64_t r = 0; r < m; ++r) add_row(rows + r * w, r);
  }

  double sum = 0.0, s1 = 0.0, s2 = 0.0;

 private:
  // t and sum e_i l_i of row r from its e_i.
  void sum_terms(const double* l, int64_t r) {
    const double* e = e_ + r * d_;
    double t = 0.0, t1 = 0.0;
    for (int64_t i = 0; i < d_; ++i) {
      t += e[i];
      t1 += e[i] * l[i];
    }
    t_[r] = t;
    t1_[r] = t1;
  }
  // Row r's terms on the log scale, through the array kernel on the row
  // alone (a value's result does not depend on its neighbours).
  void scale_row(const double* l, int64_t r) {
    double top = -HUGE_VAL;
    for (int64_t i = 0; i < d_; ++i) top = std::fmax(top, l[i]);
    double* e = e_ + r * d_;
    for (int64_t i = 0; i < d_; ++i) e[i] = g_.theta * (l[i] - top);
    zvexp(e, e, d_);
    sum_terms(l, r);
    scaled_[r] = true;
    shift_[r] = g_.theta * top;
  }

  void add_row(const double* row, int64_t r) {
    const int64_t d = d_;
    const gumbel_theta& g = g_;
    const double* l = row;
    const double* e = e_ + r * d;
    const double suml = row[d], sumw = row[d + 1];
    const double dd = static_cast<double>(d);
    const double t = t_[r], lnt = lnt_[r], x = x_[r], P = P_[r];
    sum += lnP_[r] - g.lt - x + (g.alpha - dd) * lnt + dd * g.lt + (g.theta - 1.0) * suml + sumw;
    if (!first_) return;
    const double tau1 = t1_[r] / t;
    double tau2 = 0.0;
    if (second_)
      for (int64_t i = 0; i < d; ++i) tau2 += e[i] * (l[i] - tau1) * (l[i] - tau1);
    tau2 /= t;
    const double lam1 = g.a1 * lnt + g.alpha * tau1;
    const double lam2 = g.a2 * lnt + 2.0 * g.a1 * tau1 + g.alpha * tau2;
    // The theta derivatives of P, highest power first.
    double P1 = 0.0, P2 = 0.0;
    for (int32_t k = g.degree; k >= 0; --k) {
      const double a = g.coef[k], da = g.da[k];
      P1 = P1 * x + (da + k * a * lam1);
      if (second_)
        P2 = P2 * x + (g.d2a[k] + 2.0 * k * da * lam1 + k * a * (k * lam1 * lam1 + lam2));
    }
    const double r1 = P1 / P;
    const double inv = 1.0 / g.theta;
    s1 += r1 - inv - x * lam1 + g.a1 * lnt + (g.alpha - dd) * tau1 + dd * inv + suml;
    if (second_)
      s2 += P2 / P - r1 * r1 + inv * inv - x * (lam1 * lam1 + lam2) + g.a2 * lnt +
            2.0 * g.a1 * tau1 + (g.alpha - dd) * tau2 - dd * inv * inv;
  }

  int64_t d_;
  const gumbel_theta& g_;
  bool first_, second_;
  double e_[kBlockValues];
  double t_[kBlockRows], t1_[kBlockRows], lnt_[kBlockRows], x_[kBlockRows], P_[kBlockRows],
      lnP_[kBlockRows], shift_[kBlockRows];
  bool scaled_[kBlockRows];
};

}  // namespace

extern "C" {

double oneobs_gumbel_density(int64_t d, const double* u, const copula_poly* A, double theta) {
  const gumbel_sums s = gumbel_terms(d, u, theta, std::log(theta));
  return gumbel_log(d, s, A, theta, std::log(1.0 / theta), gumbel_x(s, theta), gumbel_lnt(s));
}

double oneobs_deriv_gumbel_density(int64_t d, const double* u, const copula_poly* A,
                                   double theta) {
  const gumbel_sums s = gumbel_terms(d, u, theta, std::log(theta));
  return gumbel_slope(d, s, A, theta, gumbel_x(s, theta), gumbel_lnt(s));
}

double density_Gumbel(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                      const int64_t* table, double* deriv, double theta) {
  return density_Gumbel_hessian(fit, d, n, A, table, deriv, nullptr, theta);
}

double density_Gumbel_hessian(copula_fit_record* fit, int64_t d, int64_t, copula_poly* A,
                              const int64_t* table, double* first, double* second,
                              double theta) {
  const double missing = host_missing_values[static_cast<unsigned char>('.')];
  if (define_gumbel_density1(static_cast<int32_t>(d), A, table, theta) != ARCH_OK) {
    if (first) *first = missing;
    if (second) *second = missing;
    return missing;
  }
  gumbel_theta g{};
  g.theta = theta;
  g.alpha = 1.0 / theta;
  g.a1 = -g.alpha * g.alpha;
  g.a2 = 2.0 * g.alpha * g.alpha * g.alpha;
  g.lt = std::log(theta);
  g.coef = A->coef;
  g.degree = A->degree;
  // The coefficients' derivatives in theta from their first two in alpha,
  // taken from the integer table (j T[k][j] and j (j - 1) T[k][j] exact
  // before their one rounding).
  double da[GUMBEL_TABLE_MAX], d2a[GUMBEL_TABLE_MAX];
  if (first || second) {
    for (int32_t k = 0; k <= A->degree; ++k) {
      const int64_t* row = table + static_cast<int64_t>(k) * d;
      double h1 = 0.0, h2 = 0.0;
      for (int64_t j = d - 1; j >= 1; --j)
        h1 = h1 * g.alpha + static_cast<double>(static_cast<__int128>(j) * row[j]);
      for (int64_t j = d - 1; j >= 2; --j)
        h2 = h2 * g.alpha + static_cast<double>(static_cast<__int128>(j) * (j - 1) * row[j]);
      da[k] = h1 * g.a1;
      d2a[k] = h2 * g.a1 * g.a1 + h1 * g.a2;
    }
    g.da = da;
    g.d2a = d2a;
  }
  gumbel_sum acc(d, g, first != nullptr, second != nullptr);
  const int64_t block = gumbel_sum::block_rows(d);
  kept_rows kept(fit, COPULA_GUMBEL, d);
  const int64_t w = d + 2;
  if (const int64_t rows = kept.complete_rows(); rows > 0) {
    // The kept terms are contiguous, row after row.
    for (int64_t k = 0; k < rows; k += block)
      acc.add_block(kept.row(k), rows - k < block ? rows - k : block);
  } else {
    // The rows' terms a block at a time, kept for later passes where there
    // is room.
    double U[kBlockValues], L[kBlockValues], R[gumbel_sum::kTermValues];
    double* slot[kBlockRows];
    int64_t m = 0;
    auto flush = [&] {
      gumbel_rows(d, U, m, R, L);
      for (int64_t r = 0; r < m; ++r)
        if (slot[r]) std::memcpy(slot[r], R + r * w, static_cast<size_t>(w) * sizeof(double));
      acc.add_block(R, m);
      m = 0;
    };
    copula_each_row(fit, [&](const double* u) __attribute__((always_inline)) {
      double* row = kept.next();
      for (int64_t i = 0; i < d; ++i) U[m * d + i] = u[i];
      slot[m] = row && kept.fill() ? row : nullptr;
      if (++m == block) flush();
    });
    flush();
    kept.done();
  }
  if (first) *first = acc.s1;
  if (second) *second = acc.s2;
  return acc.sum;
}

}  // extern "C"
