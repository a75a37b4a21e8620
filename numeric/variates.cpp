// Variate algorithms shared by zrnd_generator and mrs_generator.
#include "numeric/variates.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTiny = 2.2250738585072018e-307;  // 10 x the smallest normal double
constexpr double kLimit = 0.9999999999999999;      // largest double below 1
constexpr double kEps = 1.110223024625157e-16;     // 2^-53

bool finite_positive(double x) { return x > 0 && std::isfinite(x); }

// Inversion from 0 for Poisson(mean) whose P(0) is start.
double poisson_from_zero(zvar_source* src, double mean, double start, double limit) {
  double term = start, F = start, u = zvar_uniform(src);
  int64_t k = 0;
  while (u > F && F <= limit && term >= kEps) {
    ++k;
    term *= mean / static_cast<double>(k);
    F += term;
  }
  return static_cast<double>(k);
}

void poisson_refresh(zvar_poisson_cache* c, double lambda) {
  c->lambda = lambda;
  c->limit = kLimit;
  c->ready = 1;
  if (lambda >= 85) {
    c->method = 2;
    return;
  }
  double m = std::trunc(lambda);
  c->m = m;
  c->e_m_minus_lambda = std::exp(m - lambda);
  c->e_neg_lambda = std::exp(-lambda);
  double P = std::exp(-m), F = P;
  for (int i = 1; i <= static_cast<int>(m); ++i) {
    P = P * m / i;
    F += P;
  }
  c->P = P;  // Poisson(m) probability and distribution function at m
  c->F = F;
  c->method = (lambda >= 8 || lambda == m) ? 1 : 0;
}

void gamma_refresh(zvar_gamma_cache* c, double a) {
  c->a = a;
  double k = std::trunc(a);
  c->k = k < 9.0e18 ? static_cast<int64_t>(k) : INT64_MAX;
  c->f = a - k;
  if (a > 1) {
    c->c1 = 1 / std::sqrt(2 * a - 1);
    c->c2 = a - std::log(4.0);
    c->c3 = a + 1 / c->c1;
  } else {
    c->t = 0.5 / (0.606530659712633 * c->f + 0.5);
    c->f1 = c->f - 1;
    if (c->f != 0) c->finv = 1 / c->f;
  }
}

// Beta cache slots per method.
enum { AW_T = 0, AW_P };
enum { BB_MIN = 0, BB_MAX, BB_ALPHA, BB_BETA, BB_GAMMA };
enum { BC_MAX = 0, BC_MIN, BC_ALPHA, BC_BETA, BC_DELTA, BC_K1, BC_K2, BC_BOUND };

bool beta_cached(const zvar_beta_cache* c, double a, double b) { return c->a == a && c->b == b; }

// Atkinson & Whittaker (1976) switching method, both parameters below 1.
double beta_aw(zvar_source* src, zvar_beta_cache* c, double a, double b) {
  if (!beta_cached(c, a, b)) {
    double t = 1 / (1 + std::sqrt(b * (1 - b) / (a * (1 - a))));
    c->k[AW_T] = t;
    c->k[AW_P] = b * t / (b * t + a * (1 - t));
    c->a = a;
    c->b = b;
  }
  const double t = c->k[AW_T], p = c->k[AW_P];
  for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS; ++trial) {
    double u1 = zvar_uniform(src);
    double w = -std::log(zvar_uniform(src));
    if (u1 <= p) {
      double x = t * std::pow(u1 / p, 1 / a);
      if (w >= (1 - b) * (t - x) / (1 - t) || w >= (1 - b) * std::log((1 - x) / (1 - t)))
        return x;
    } else {
      double x = 1 - (1 - t) * std::pow((1 - u1) / (1 - p), 1 / b);
      if (w >= (1 - a) * (x / t - 1) || w >= (1 - a) * std::log(x / t)) return x;
    }
  }
  return zvar_missing();
}

// Cheng (1978), algorithm BB, both parameters above 1.
double beta_bb(zvar_source* src, zvar_beta_cache* c, double a, double b) {
  if (!beta_cached(c, a, b)) {
    double m0 = a < b ? a : b, M0 = a < b ? b : a, alpha = a + b;
    double beta = std::sqrt((alpha - 2) / (2 * m0 * M0 - alpha));
    c->k[BB_MIN] = m0;
    c->k[BB_MAX] = M0;
    c->k[BB_ALPHA] = alpha;
    c->k[BB_BETA] = beta;
    c->k[BB_GAMMA] = m0 + 1 / beta;
    c->a = a;
    c->b = b;
  }
  const double m0 = c->k[BB_MIN], M0 = c->k[BB_MAX], alpha = c->k[BB_ALPHA];
  const double beta = c->k[BB_BETA], gamma = c->k[BB_GAMMA];
  for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS; ++trial) {
    double u1 = zvar_uniform(src), u2 = zvar_uniform(src);
    double v = beta * std::log(u1 / (1 - u1));
    double w = m0 * std::exp(v);
    double z = u1 * u1 * u2;
    double r = gamma * v - 1.38629436;
    double s = m0 + r - w;
    bool accept = s + 2.60943791 > 5 * z;
    if (!accept) {
      double lz = std::log(z);
      accept = s >= lz || r + alpha * std::log(alpha / (M0 + w)) >= lz;
    }
    if (accept) return m0 == a ? w / (M0 + w) : M0 / (M0 + w);
  }
  return zvar_missing();
}

// Cheng (1978), algorithm BC, one parameter in (0, 1) and the other above 1.
double beta_bc(zvar_source* src, zvar_beta_cache* c, double a, double b) {
  if (!beta_cached(c, a, b)) {
    double M0 = a > b ? a : b, m0 = a > b ? b : a;
    double beta = 1 / m0, delta = 1 + M0 - m0;
    c->k[BC_MAX] = M0;
    c->k[BC_MIN] = m0;
    c->k[BC_ALPHA] = a + b;
    c->k[BC_BETA] = beta;
    c->k[BC_DELTA] = delta;
    c->k[BC_K1] = delta * (0.0138888889 + 0.0416666667 * m0) / (M0 * beta - 0.777777778);
    c->k[BC_K2] = 0.25 + (0.5 + 0.25 / delta) * m0;
    c->k[BC_BOUND] = 709.782712893384 / M0;
    c->a = a;
    c->b = b;
  }
  const double M0 = c->k[BC_MAX], m0 = c->k[BC_MIN], alpha = c->k[BC_ALPHA];
  const double beta = c->k[BC_BETA], k1 = c->k[BC_K1], k2 = c->k[BC_K2];
  const double bound = c->k[BC_BOUND];
  for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS; ++trial) {
    double u1 = zvar_uniform(src), u2 = zvar_uniform(src);
    double z;
    bool quick = false;
    if (u1 < 0.5) {
      double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) {
        quick = true;
      } else if (z >= k2) {
        continue;
      }
    }
    double v = beta * std::log(u1 / (1 - u1));
    double w = v > bound ? DBL_MAX : M0 * std::exp(v);
    if (quick || alpha * (std::log(alpha / (m0 + w)) + v) - 1.38629436 >= std::log(z)) {
      if (M0 == a) return w == DBL_MAX ? 1.0 : w / (m0 + w);
      return w == DBL_MAX ? 0.0 : m0 / (m0 + w);
    }
  }
  return zvar_missing();
}

}  // namespace

double zvar_normal_pair(zvar_source* src, double* second) {
  // Accepts with probability pi/4 from a source that never yields 0 or 1.
  double v1, v2, s;
  do {
    v1 = 2 * zvar_uniform(src) - 1;
    v2 = 2 * zvar_uniform(src) - 1;
    s = v1 * v1 + v2 * v2;
  } while (!(s < 1 && s > 0));
  double f = std::sqrt(-2 * std::log(s) / s);
  *second = v2 * f;
  return v1 * f;
}

double zvar_cauchy(zvar_source* src) {
  // Accepts with probability pi/4; y = 0 (both uniforms exactly 1/2) would
  // give an infinity or a NaN, so it is drawn again.
  double x, y;
  do {
    x = zvar_uniform(src) - 0.5;
    y = zvar_uniform(src) - 0.5;
  } while (!(x * x + y * y <= 0.25 && y != 0));
  return x / y;
}

double zvar_table(zvar_source* src, int64_t n, const double* prob) {
  double u = zvar_uniform(src);
  if (n <= 0) return 1;
  if (!prob) return zvar_missing();
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum += prob[i];
    if (u <= sum) return static_cast<double>(i + 1);
  }
  return static_cast<double>(n) + 1;
}

double zvar_binomial(zvar_source* src, zvar_binomial_cache* c, int64_t n, double p,
                     int* underflow) {
  if (n < 0 || !(p >= 0 && p <= 1)) return zvar_missing();
  const double dn = static_cast<double>(n);
  if (!c->ready || c->p != p || c->n != n) {
    c->p = p;
    c->n = n;
    c->np = dn * p;
    c->sd = std::sqrt(dn * p * (1 - p));
    double s = p <= 0.5 ? p : 1 - p;
    // (1 - s)^n through log1p: ln(1 - s) loses s when s is below 1e-16.
    c->p0 = std::exp(dn * std::log1p(-s));
    c->r = s / (1 - s);
    c->c = (dn + 1) * c->r;
    c->ready = 1;
  }
  if (n > 300 && c->np > 5 && dn * (1 - p) > 5) {
    // Normal approximation; a draw outside 0 .. n is drawn again.
    for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS; ++trial) {
      double u1 = zvar_uniform(src), u2 = zvar_uniform(src);
      double z = std::sqrt(-2 * std::log(u1)) * std::cos(kTwoPi * u2);
      double k = std::trunc(z * c->sd + c->np + 0.5);
      if (k >= 0 && k <= dn) return k;
    }
    return zvar_missing();
  }
  if (c->p0 < kTiny) {
    if (underflow) *underflow = 1;
    return zvar_missing();
  }
  // Inversion from 0 with the recurrence P(k) = P(k - 1) (c / k - r).
  double u = zvar_uniform(src), term = c->p0, F = c->p0;
  int64_t k = 0;
  while (u > F && F <= kLimit && term >= kTiny) {
    ++k;
    term *= c->c / static_cast<double>(k) - c->r;
    F += term;
  }
  return static_cast<double>(p > 0.5 ? n - k : k);
}

double zvar_poisson(zvar_source* src, zvar_poisson_cache* c, double lambda) {
  if (!(lambda >= 0) || !std::isfinite(lambda)) return zvar_missing();
  if (!c->ready || c->lambda != lambda) poisson_refresh(c, lambda);
  if (c->method == 2) {
    double u1 = zvar_uniform(src), u2 = zvar_uniform(src);
    double z = std::sqrt(-2 * lambda * std::log(u1)) * std::cos(kTwoPi * u2);
    double k = std::trunc(lambda + 0.5 + z);
    return k > 0 ? k : 0.0;
  }
  if (c->method == 0) return poisson_from_zero(src, lambda, c->e_neg_lambda, c->limit);
  // Search from the mode m of Poisson(m), then add Poisson(lambda - m).
  const double m = c->m;
  double u = zvar_uniform(src), term = c->P, F = c->F;
  int64_t k = static_cast<int64_t>(m);
  if (u > F) {
    do {
      ++k;
      term = term * m / static_cast<double>(k);
      F += term;
    } while (!(u <= F || F >= c->limit || term <= kEps));
  } else {
    for (;;) {
      F -= term;
      if (u > F) break;
      term = term * static_cast<double>(k) / m;
      if (--k == 0) break;
    }
  }
  double result = static_cast<double>(k);
  if (lambda != m) result += poisson_from_zero(src, lambda - m, c->e_m_minus_lambda, c->limit);
  return result;
}

namespace {

// One gamma variate from the uniforms uniform() gives; zvar_gamma and the
// fills take it inline.  With kScaledLog it also stores a ln x of the
// variate x in *scaled_log, from the same uniforms: below shape 1 the draw
// 0.5 u^(1/a) leaves the normal range once a is small (at a = 1/1000 for
// every u below 0.49), while a ln x = a ln 0.5 + ln u, the logarithm of x^a,
// stays of the size of ln u.  The variate itself, and the uniforms taken,
// are the same either way.
template <bool kScaledLog, class Uniform>
[[gnu::always_inline]] inline double gamma_one(Uniform& uniform, zvar_gamma_cache* c, double a,
                                               double* scaled_log) {
  if (!finite_positive(a)) {
    if constexpr (kScaledLog) *scaled_log = zvar_missing();
    return zvar_missing();
  }
  if (c->a != a) gamma_refresh(c, a);
  if (a > 1) {
    // Cheng (1977), algorithm GB, without the quick-acceptance step.
    for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS; ++trial) {
      double u1 = uniform(), u2 = uniform();
      double v = c->c1 * std::log(u1 / (1 - u1));
      double x = a * std::exp(v);
      if (c->c3 * v + c->c2 - x >= std::log(u1 * u1 * u2)) {
        if constexpr (kScaledLog) *scaled_log = a * std::log(x);
        return x;
      }
    }
    if constexpr (kScaledLog) *scaled_log = zvar_missing();
    return zvar_missing();
  }
  // Gamma(f) by rejection from a two-piece envelope split at 1/2: y^(f-1)
  // below, 2^(1-f) e^-y above; then Gamma(k) as -ln of a product of k uniforms.
  double y = 0;
  double below = 0;  // the uniform u of y = 0.5 u^(1/f), 0 for the piece above 1/2
  if (c->f != 0) {
    bool accepted = false;
    // Each test is first tried against bounds of its function that need no
    // transcendental call (the squeeze of Marsaglia 1977), with a margin
    // beyond the rounding of both sides, so that every decision is the one
    // the function itself gives: with x = 2y >= 1 and 0 < 1 - f < 1,
    // 1/(1 + (1-f)(x-1)) <= x^(f-1) <= x/(x + (1-f)(x-1)) (compared
    // multiplied out), and 1 - y <= e^-y <= 1 - y + y^2/2.
    constexpr double kMargin = 0x1p-48;
    const double g = -c->f1;  // 1 - f
    for (int64_t trial = 0; trial < ZVAR_MAX_TRIALS && !accepted; ++trial) {
      double u1 = uniform(), u2 = uniform();
      if (u1 > c->t) {
        y = 0.5 - std::log(u2);
        below = 0;
        const double u3 = uniform();
        const double x = 2 * y, xm1 = x - 1;
        if (u3 * (1 + g * xm1) <= 1 - kMargin) accepted = true;
        else if (u3 * (x + g * xm1) >= x * (1 + kMargin)) accepted = false;
        else accepted = std::pow(x, c->f1) >= u3;
      } else {
        y = 0.5 * std::pow(u2, c->finv);
        below = u2;
        const double u3 = uniform();
        if (u3 <= 1 - y - kMargin) accepted = true;
        else if (u3 >= 1 - y + 0.5 * y * y + kMargin) accepted = false;
        else accepted = std::exp(-y) >= u3;
      }
    }
    if (!accepted) {
      if constexpr (kScaledLog) *scaled_log = zvar_missing();
      return zvar_missing();
    }
  }
  if (c->k == 0) {  // y - ln 1; here f = a
    if constexpr (kScaledLog) {
      constexpr double kLnHalf = -0.6931471805599453;
      *scaled_log = below > 0 ? a * kLnHalf + std::log(below) : a * std::log(y);
    }
    return y;
  }
  double q = 1;
  for (int64_t i = 0; i < c->k; ++i) q *= uniform();
  const double x = y - std::log(q);
  if constexpr (kScaledLog) *scaled_log = a * std::log(x);
  return x;
}

// The uniforms of a source as zvar_uniform gives them, the state words up to
// the next regeneration tempered a run at a time (zeros, which the draws
// skip, skipped); done() leaves the source where zvar_uniform would have.
class uniform_run {
 public:
  explicit uniform_run(zvar_source* src) : src_(src), start_(src->mt->index) {}
  double operator()() {
    for (;;) {
      if (pos_ == len_) refill();
      const uint32_t r = word_[pos_++];
      if (r != 0) {
        last_ = r;
        return r * src_->scale;
      }
    }
  }
  void done() {
    src_->mt->index = start_ + pos_;
    if (src_->last && last_) *src_->last = last_;
  }

 private:
  void refill() {
    zmt_state* mt = src_->mt;
    mt->index = start_ + pos_;
    if (mt->index >= ZMT_N || mt->index < 0) zmt_regenerate(mt);
    start_ = mt->index;
    len_ = ZMT_N - start_;
    for (int32_t k = 0; k < len_; ++k) word_[k] = zmt_temper(mt->mt[start_ + k]);
    pos_ = 0;
  }
  zvar_source* src_;
  int32_t start_, pos_ = 0, len_ = 0;
  uint32_t word_[ZMT_N];
  uint32_t last_ = 0;
};

}  // namespace

double zvar_gamma(zvar_source* src, zvar_gamma_cache* c, double a) {
  auto uniform = [src] { return zvar_uniform(src); };
  return gamma_one<false>(uniform, c, a, nullptr);
}

void zvar_gamma_fill(zvar_source* src, zvar_gamma_cache* c, double a, double* out, int64_t n) {
  uniform_run uniform(src);
  for (int64_t i = 0; i < n; ++i) out[i] = gamma_one<false>(uniform, c, a, nullptr);
  uniform.done();
}

void zvar_gamma_fill_log(zvar_source* src, zvar_gamma_cache* c, double a, double* out,
                         double* scaled_log, int64_t n) {
  uniform_run uniform(src);
  for (int64_t i = 0; i < n; ++i) out[i] = gamma_one<true>(uniform, c, a, &scaled_log[i]);
  uniform.done();
}

double zvar_beta(zvar_source* src, zvar_beta_cache* c, double a, double b) {
  if (!finite_positive(a) || !finite_positive(b)) return zvar_missing();
  if (a < 1 && b < 1) return beta_aw(src, c, a, b);
  if (a > 1 && b > 1) return beta_bb(src, c, a, b);
  if ((a < 1 && b > 1) || (a > 1 && b < 1)) return beta_bc(src, c, a, b);
  double u = zvar_uniform(src);  // a = 1 or b = 1: closed forms
  if (a == 1 && b == 1) return u;
  if (b == 1) return std::pow(u, 1 / a);
  return 1 - std::pow(u, 1 / b);
}
