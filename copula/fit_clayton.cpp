// The Clayton copula: the log density of one observation with its first two
// derivatives in theta, and their sums over a group's rows, a block of rows
// at a time.
#include <cmath>
#include <cstdint>

#include "copula/data.h"
#include "copula/fit.h"
#include "copula/fit_archimedean_internal.h"
#include "numeric/vmath.h"

using namespace archfit;

namespace {

// Below this theta the Clayton derivatives use their Taylor series in theta:
// the closed forms lose about eps * sum(-ln u) / theta^2 there, the series
// (through the sixth cumulant) about kappa_7 theta^4 / 170.
constexpr double kClaytonSeries = 1e-3;

// With l_i = -ln u_i and W = sum u_i^-theta - d + 1 = 1 + sum expm1(theta l_i):
// f = ln W, f' = T/W, f'' = V/W - (T/W)^2 (T = dW/dtheta, V = d2W/dtheta2).
// For small theta the generator approaches -ln u and W approaches 1, so W - 1
// is formed from expm1 and ln W with log1p; where the largest exponent M =
// max theta l_i exceeds 1 the terms are scaled by e^-M so that nothing
// overflows.  One form serves both: with s = 0 or M, W e^-s - 1 =
// sum expm1(theta l_i - s) - (d - 1) expm1(-s) and ln W = s + log1p of it;
// T and V are scaled alike and their ratios to W do not change.
// T is double, or a vector of rows' values (the block routines).
template <class T>
struct clayton_sums_of {
  T L;      // sum ln u_i
  T lnW;
  T TW;     // T / W
  T VW;     // V / W
};
using clayton_sums = clayton_sums_of<double>;

// The scale s of a row: its largest exponent M (finite, >= 0) where that
// exceeds 1, else 0; by a product, as the choice follows the data and a
// branch on it is mispredicted.
inline double clayton_scale(double M) { return static_cast<double>(M > 1.0) * M; }

// l(i) gives -ln u_i (computed, or kept from an earlier pass).
template <class Minus_log>
clayton_sums clayton_terms_of(int64_t d, Minus_log l_of, double theta) {
  clayton_sums s{0.0, 0.0, 0.0, 0.0};
  double M = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    s.L -= l;
    if (theta * l > M) M = theta * l;
  }
  const double sc = clayton_scale(M);
  double Wm1 = -static_cast<double>(d - 1) * kernel(zvexpm1, -sc), T = 0.0, V = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    const double em1 = kernel(zvexpm1, theta * l - sc);
    const double e = 1.0 + em1;
    Wm1 += em1;
    T += l * e;
    V += l * l * e;
  }
  s.lnW = sc + kernel(zvlog1p, Wm1);
  const double rW = 1.0 / (1.0 + Wm1);
  s.TW = T * rW;
  s.VW = V * rW;
  return s;
}

// -ln u_i as every Clayton routine forms it: through the array kernel, which
// gives a value the same alone as in a block, so that one observation and a
// group's kept terms agree.
double clayton_l(const double* u, int64_t i) { return -kernel(zvlog, u[i]); }

clayton_sums clayton_terms(int64_t d, const double* u, double theta) {
  return clayton_terms_of(d, [u](int64_t i) { return clayton_l(u, i); }, theta);
}

// Cumulants 2 to 6 of ln W as a power series in theta: W = 1 + sum_j mu_j theta^j / j!
// with mu_j = sum_i l_i^j, so ln W = sum_j kappa_j theta^j / j!.
struct clayton_series {
  double k2, k3, k4, k5, k6;
};

template <class Minus_log>
clayton_series clayton_cumulants_of(int64_t d, Minus_log l_of) {
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0;
  for (int64_t i = 0; i < d; ++i) {
    const double l = l_of(i);
    const double l2 = l * l, l3 = l2 * l;
    m1 += l;
    m2 += l2;
    m3 += l3;
    m4 += l3 * l;
    m5 += l3 * l2;
    m6 += l3 * l3;
  }
  const double a = m1, a2 = a * a, a3 = a2 * a;
  clayton_series c;
  c.k2 = m2 - a2;
  c.k3 = m3 - 3 * m2 * a + 2 * a3;
  c.k4 = m4 - 4 * m3 * a - 3 * m2 * m2 + 12 * m2 * a2 - 6 * a2 * a2;
  c.k5 = m5 - 5 * m4 * a - 10 * m3 * m2 + 20 * m3 * a2 + 30 * m2 * m2 * a - 60 * m2 * a3 +
         24 * a3 * a2;
  c.k6 = m6 - 6 * m5 * a - 15 * m4 * m2 + 30 * m4 * a2 - 10 * m3 * m3 + 120 * m3 * m2 * a -
         120 * m3 * a3 + 30 * m2 * m2 * m2 - 270 * m2 * m2 * a2 + 360 * m2 * a2 * a2 -
         120 * a3 * a3;
  return c;
}

clayton_series clayton_cumulants(int64_t d, const double* u) {
  return clayton_cumulants_of(d, [u](int64_t i) { return clayton_l(u, i); });
}

// The parts of the Clayton log density and of its derivatives that depend on
// d and theta alone: sum_{k<d} ln(1 + k theta); d/theta - (psi(1/theta + d) -
// psi(1/theta))/theta^2 = sum k/(1 + k theta); and -d/theta^2 plus the
// digamma and trigamma terms = -sum (k/(1 + k theta))^2.
double clayton_lg(int64_t d, double theta) {
  double lg = 0.0;
  for (int64_t k = 1; k < d; ++k) lg += std::log1p(k * theta);
  return lg;
}
double clayton_a1(int64_t d, double theta) {
  double a = 0.0;
  for (int64_t k = 1; k < d; ++k) a += k / (1.0 + k * theta);
  return a;
}
double clayton_a2(int64_t d, double theta) {
  double a = 0.0;
  for (int64_t k = 1; k < d; ++k) a -= (k / (1.0 + k * theta)) * (k / (1.0 + k * theta));
  return a;
}

// The log density and its derivatives from the sums of one observation; c
// (the cumulants) is read only below kClaytonSeries.
// The same expressions serve one row (T double) and a vector of rows, so
// that both give the same values.
template <class T>
ZOK_INLINE T clayton_log(int64_t d, const clayton_sums_of<T>& s, double theta, double lg) {
  return lg - (1.0 + theta) * s.L - (1.0 / theta + static_cast<double>(d)) * s.lnW;
}

// The first and second derivatives of the log density from an
// observation's sums, at theta >= kClaytonSeries (the closed forms);
// it = 1/theta and a, a2 are formed once per evaluation.
template <class T>
ZOK_INLINE T clayton_first_closed(int64_t d, const clayton_sums_of<T>& s, double theta, double it,
                                  double a) {
  const T g1 = (s.lnW - theta * s.TW) * (it * it);  // (ln W - theta T/W) / theta^2
  return a - s.L + g1 - static_cast<double>(d) * s.TW;
}

template <class T>
ZOK_INLINE T clayton_second_closed(int64_t d, const clayton_sums_of<T>& s, double theta, double it,
                                   double a) {
  const T f2 = s.VW - s.TW * s.TW;
  // -2 ln W/theta^3 + 2 (T/W)/theta^2 - f''/theta
  const T g2 = (-2.0 * s.lnW * it + 2.0 * s.TW - theta * f2) * (it * it);
  return a + g2 - static_cast<double>(d) * f2;
}

// The same at any theta: below kClaytonSeries from the cumulants c.
inline double clayton_first(int64_t d, const clayton_sums& s, const clayton_series& c, double theta,
                     double it, double a) {
  if (theta >= kClaytonSeries) return clayton_first_closed(d, s, theta, it, a);
  const double t = theta;
  const double g1 = -c.k2 / 2 - t * (c.k3 / 3 + t * (c.k4 / 8 + t * (c.k5 / 30 + t * c.k6 / 144)));
  return a - s.L + g1 - static_cast<double>(d) * s.TW;
}

inline double clayton_second(int64_t d, const clayton_sums& s, const clayton_series& c, double theta,
                      double it, double a) {
  if (theta >= kClaytonSeries) return clayton_second_closed(d, s, theta, it, a);
  const double f2 = s.VW - s.TW * s.TW;
  const double t = theta;
  const double g2 = -c.k3 / 3 - t * (c.k4 / 4 + t * (c.k5 / 10 + t * c.k6 / 36));
  return a + g2 - static_cast<double>(d) * f2;
}

// The Clayton log density and its derivatives summed over rows, from the
// rows' -ln u.  A block's sums are formed as clayton_terms_of forms them for
// one row, with the exponentials and logarithms of the whole block through
// the array kernels.
class clayton_sum {
 public:
  clayton_sum(int64_t d, double theta, bool first, bool second)
      : d_(d), theta_(theta), first_(first), second_(second),
        series_((first || second) && theta < kClaytonSeries), it_(1.0 / theta),
        lg_(clayton_lg(d, theta)), a1_(first ? clayton_a1(d, theta) : 0.0),
        a2_(second ? clayton_a2(d, theta) : 0.0) {}

  // Block rows that fit, a multiple of four; 0 when four rows do not fit
  // (then rows go one by one).
  int64_t block_rows() const {
    const int64_t m = (kBlockValues / (d_ + 1)) & ~int64_t{3};
    return m < kBlockRows ? m : kBlockRows;
  }

  // m rows of -ln u, d values each, by rows; m <= block_rows().  The
  // block's values lie by component: e_[i m4 + r] is row r's exponent of
  // component i, e_[d m4 + r] its -s (m4 is m rounded up to four).  Every
  // row's values are formed as clayton_terms_of forms them, and added to the
  // sums in row order.  Two variables, the common case, go four rows a step
  // where the processor has four-lane vectors.
  void add_block(const double* l, int64_t m) {
    if (kFourLanes && d_ == 2 && zok::vmath::vector_lanes() >= 4) add_block2(l, m);
    else add_block_any(l, m);
  }

 private:
  void add_block_any(const double* l, int64_t m) {
    const int64_t d = d_, m4 = (m + 3) & ~int64_t{3};
    const double theta = theta_;
    // Each row's sum of ln u and its largest exponent (in S_ until it
    // becomes the scale), component after component.
    for (int64_t r = 0; r < m; ++r) L_[r] = S_[r] = 0.0;
    for (int64_t i = 0; i < d; ++i)
      for (int64_t r = 0; r < m; ++r) {
        const double x = theta * l[r * d + i];
        L_[r] -= l[r * d + i];
        if (x > S_[r]) S_[r] = x;
      }
    for (int64_t r = 0; r < m; ++r) S_[r] = clayton_scale(S_[r]);
    for (int64_t i = 0; i < d; ++i)
      for (int64_t r = 0; r < m; ++r) e_[i * m4 + r] = theta * l[r * d + i] - S_[r];
    for (int64_t r = 0; r < m; ++r) e_[d * m4 + r] = -S_[r];
    for (int64_t i = 0; i <= d; ++i) zvexpm1(e_ + i * m4, e_ + i * m4, m);
    for (int64_t r = 0; r < m; ++r) {
      double Wm1 = -static_cast<double>(d - 1) * e_[d * m4 + r], T = 0.0, V = 0.0;
      for (int64_t i = 0; i < d; ++i) {
        const double x = l[r * d + i], em1 = e_[i * m4 + r];
        const double e = 1.0 + em1;
        Wm1 += em1;
        T += x * e;
        V += x * x * e;
      }
      W_[r] = Wm1;
      T_[r] = T;
      V_[r] = V;
    }
    zvlog1p(W_, lnW_, m);
    for (int64_t r = 0; r < m; ++r) {
      const double* lr = l + r * d;
      add(sums_at(r), series_ ? clayton_cumulants_of(d, [lr](int64_t i) { return lr[i]; })
                              : clayton_series{});
    }
  }

  // Row r's sums from the block's arrays.
  [[gnu::always_inline]] clayton_sums sums_at(int64_t r) const {
    clayton_sums t;
    t.L = L_[r];
    t.lnW = S_[r] + lnW_[r];
    const double rW = 1.0 / (1.0 + W_[r]);
    t.TW = T_[r] * rW;
    t.VW = V_[r] * rW;
    return t;
  }

  // Two variables, four rows a step (the tail padded with filler rows).
  ZOK_FOUR_LANES void add_block2(const double* l, int64_t m) {
    const int64_t m4 = (m + 3) & ~int64_t{3};
    const double theta = theta_;
    const v4 zero = {0.0, 0.0, 0.0, 0.0};
    for (int64_t r = 0; r < m4; r += 4) {
      v4 x0, x1;
      load_pairs(l, r, m, 1.0, x0, x1);
      store(X0_ + r, x0);
      store(X1_ + r, x1);
      v4 L = zero;
      L -= x0;
      L -= x1;
      const v4 t0 = theta * x0, t1 = theta * x1;
      v4 M = zero;
      M = t0 > M ? t0 : M;
      M = t1 > M ? t1 : M;
      const v4 sc = M > 1.0 ? M : zero;  // clayton_scale
      store(L_ + r, L);
      store(S_ + r, sc);
      store(e_ + r, t0 - sc);
      store(e_ + m4 + r, t1 - sc);
      store(e_ + 2 * m4 + r, -sc);
    }
    zvexpm1(e_, e_, 3 * m4);
    for (int64_t r = 0; r < m4; r += 4) {
      const v4 x0 = load(X0_ + r), x1 = load(X1_ + r);
      const v4 em0 = load(e_ + r), em1 = load(e_ + m4 + r);
      const v4 e0 = 1.0 + em0, e1 = 1.0 + em1;
      v4 Wm1 = -1.0 * load(e_ + 2 * m4 + r), T = zero, V = zero;
      Wm1 += em0;
      T += x0 * e0;
      V += x0 * x0 * e0;
      Wm1 += em1;
      T += x1 * e1;
      V += x1 * x1 * e1;
      store(W_ + r, Wm1);
      store(T_ + r, T);
      store(V_ + r, V);
    }
    zvlog1p(W_, lnW_, m4);
    if (series_) {
      for (int64_t r = 0; r < m; ++r) {
        const double* lr = l + 2 * r;
        add(sums_at(r), clayton_cumulants_of(2, [lr](int64_t i) { return lr[i]; }));
      }
      return;
    }
    // The closed forms: each row's three terms (into e_, free now), then
    // their sums.
    double* const v0 = e_;
    double* const v1 = e_ + m4;
    double* const v2 = e_ + 2 * m4;
    for (int64_t r = 0; r < m4; r += 4) {
      clayton_sums_of<v4> t;
      t.L = load(L_ + r);
      t.lnW = load(S_ + r) + load(lnW_ + r);
      const v4 rW = 1.0 / (1.0 + load(W_ + r));
      t.TW = load(T_ + r) * rW;
      t.VW = load(V_ + r) * rW;
      store(v0 + r, clayton_log(2, t, theta, lg_));
      store(v1 + r, clayton_first_closed(2, t, theta, it_, a1_));
      store(v2 + r, clayton_second_closed(2, t, theta, it_, a2_));
    }
    double s0 = sum, s1v = s1, s2v = s2;
    for (int64_t r = 0; r < m; ++r) {
      s0 += v0[r];
      s1v += v1[r];
      s2v += v2[r];
    }
    sum = s0;
    if (first_) s1 = s1v;
    if (second_) s2 = s2v;
  }

 public:
  // One row alone (rows too wide for a block), from its -ln u or, without
  // them, from u.
  void add_row(const double* l) {
    auto l_of = [l](int64_t i) { return l[i]; };
    add(clayton_terms_of(d_, l_of, theta_),
        series_ ? clayton_cumulants_of(d_, l_of) : clayton_series{});
  }
  void add_row_u(const double* u) {
    add(clayton_terms(d_, u, theta_), series_ ? clayton_cumulants(d_, u) : clayton_series{});
  }

  double sum = 0.0, s1 = 0.0, s2 = 0.0;

 private:
  // Inlined into the block loop: a call a row costs as much as its sums.
  [[gnu::always_inline]] void add(const clayton_sums& t, const clayton_series& c) {
    sum += clayton_log(d_, t, theta_, lg_);
    if (first_) s1 += clayton_first(d_, t, c, theta_, it_, a1_);
    if (second_) s2 += clayton_second(d_, t, c, theta_, it_, a2_);
  }

  int64_t d_;
  double theta_;
  bool first_, second_, series_;
  double it_, lg_, a1_, a2_;
  double e_[kBlockValues];
  double L_[kBlockRows], S_[kBlockRows], W_[kBlockRows], T_[kBlockRows], V_[kBlockRows],
      lnW_[kBlockRows], X0_[kBlockRows], X1_[kBlockRows];
};

}  // namespace

extern "C" {

// log c = sum_{k<d} ln(1 + k theta) - (1 + theta) sum ln u_i - (1/theta + d) ln W
// (the gamma ratio Gamma(1/theta + d)/Gamma(1/theta) theta^d is the finite
// product prod (1 + k theta), which stays exact as theta approaches 0).
double oneobs_clayton_density(int64_t d, const double* u, double theta) {
  return clayton_log(d, clayton_terms(d, u, theta), theta, clayton_lg(d, theta));
}

double oneobs_deriv_clayton_density(int64_t d, const double* u, double theta) {
  const clayton_series c = theta < kClaytonSeries ? clayton_cumulants(d, u) : clayton_series{};
  return clayton_first(d, clayton_terms(d, u, theta), c, theta, 1.0 / theta, clayton_a1(d, theta));
}

double oneobs_hess_clayton_density(int64_t d, const double* u, double theta) {
  const clayton_series c = theta < kClaytonSeries ? clayton_cumulants(d, u) : clayton_series{};
  return clayton_second(d, clayton_terms(d, u, theta), c, theta, 1.0 / theta,
                        clayton_a2(d, theta));
}

double density_Clayton(copula_fit_record* fit, int64_t d, int64_t, double* first, double* second,
                       double theta) {
  clayton_sum acc(d, theta, first != nullptr, second != nullptr);
  const int64_t block = acc.block_rows();
  kept_rows kept(fit, COPULA_CLAYTON, d);
  // A group held in memory has its -ln u formed all at once, as a block's
  // are, into the kept terms.
  int64_t held = 0;
  if (const double* u = copula_rows_in_memory(fit, &held); u && kept.complete_rows() == 0)
    if (double* l = kept.whole(held)) {
      zvlog(u, l, held * d);
      for (int64_t k = 0; k < held * d; ++k) l[k] = -l[k];
      kept.filled(held);
    }
  if (const int64_t rows = kept.complete_rows(); rows > 0) {
    // The kept -ln u are contiguous, row after row.
    for (int64_t k = 0; k < rows;) {
      if (block == 0) {
        acc.add_row(kept.row(k++));
        continue;
      }
      const int64_t m = rows - k < block ? rows - k : block;
      acc.add_block(kept.row(k), m);
      k += m;
    }
  } else {
    // The rows' -ln u a block at a time, kept for later passes where there
    // is room.
    double l[kBlockValues];
    double* slot[kBlockRows];
    auto flush = [&](int64_t m) {
      zvlog(l, l, m * d);
      for (int64_t k = 0; k < m * d; ++k) l[k] = -l[k];
      for (int64_t r = 0; r < m; ++r)
        if (double* to = slot[r])
          for (int64_t i = 0; i < d; ++i) to[i] = l[r * d + i];
      acc.add_block(l, m);
    };
    int64_t m = 0;
    auto take = [&](const double* u) __attribute__((always_inline)) {
      double* row = kept.next();
      if (block == 0) {
        // Too wide for a block: the row alone, value by value.
        if (row && kept.fill())
          for (int64_t i = 0; i < d; ++i) row[i] = clayton_l(u, i);
        if (row) acc.add_row(row);
        else acc.add_row_u(u);
        return;
      }
      for (int64_t i = 0; i < d; ++i) l[m * d + i] = u[i];
      slot[m] = row && kept.fill() ? row : nullptr;
      if (++m == block) {
        flush(m);
        m = 0;
      }
    };
    copula_each_row(fit, take);
    flush(m);
    kept.done();
  }
  if (first) *first = acc.s1;
  if (second) *second = acc.s2;
  return acc.sum;
}

}  // extern "C"
