// Elementwise exponentials, logarithms and powers: the C library's AVX2
// vector variants where the processor has them, else its scalar functions.
#include "numeric/vmath.h"

#include <immintrin.h>

#include <cmath>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

extern "C" {
// libmvec's four-lane AVX2 entry points, by their vector-function ABI names.
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4v_expm1(__m256d);
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_log1p(__m256d);
__m256d _ZGVdN4vv_pow(__m256d, __m256d);
}

namespace {

// Four values a call; the tail is padded with `pad`, an argument every
// function takes without a special case.  p is pow's exponent.
template <int Kind>
__m256d apply(__m256d v, __m256d p) {
  if constexpr (Kind == 0) return _ZGVdN4v_exp(v);
  else if constexpr (Kind == 1) return _ZGVdN4v_expm1(v);
  else if constexpr (Kind == 2) return _ZGVdN4v_log(v);
  else if constexpr (Kind == 3) return _ZGVdN4v_log1p(v);
  else return _ZGVdN4vv_pow(v, p);
}

template <int Kind>
void lanes4(const double* x, double* y, int64_t n, double pad, double power = 0.0) {
  const __m256d p = _mm256_set1_pd(power);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, apply<Kind>(_mm256_loadu_pd(x + i), p));
  if (i < n) {
    alignas(32) double in[4] = {pad, pad, pad, pad};
    alignas(32) double out[4];
    for (int64_t k = i; k < n; ++k) in[k - i] = x[k];
    _mm256_store_pd(out, apply<Kind>(_mm256_load_pd(in), p));
    for (int64_t k = i; k < n; ++k) y[k] = out[k - i];
  }
}

void exp4(const double* x, double* y, int64_t n) { lanes4<0>(x, y, n, 0.0); }
void expm14(const double* x, double* y, int64_t n) { lanes4<1>(x, y, n, 0.0); }
void log4(const double* x, double* y, int64_t n) { lanes4<2>(x, y, n, 1.0); }
void log1p4(const double* x, double* y, int64_t n) { lanes4<3>(x, y, n, 0.0); }
void pow4(const double* x, double p, double* y, int64_t n) { lanes4<4>(x, y, n, 1.0, p); }

}  // namespace

#pragma GCC pop_options

namespace zok::vmath {

bool vector_lanes() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return have;
}

void exp_scalar(const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}
void expm1_scalar(const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = std::expm1(x[i]);
}
void log_scalar(const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
}
void log1p_scalar(const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = std::log1p(x[i]);
}
void pow_scalar(const double* x, double p, double* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] = std::pow(x[i], p);
}

}  // namespace zok::vmath

using namespace zok::vmath;

void zvexp(const double* x, double* y, int64_t n) {
  if (vector_lanes()) exp4(x, y, n);
  else exp_scalar(x, y, n);
}
void zvexpm1(const double* x, double* y, int64_t n) {
  if (vector_lanes()) expm14(x, y, n);
  else expm1_scalar(x, y, n);
}
void zvlog(const double* x, double* y, int64_t n) {
  if (vector_lanes()) log4(x, y, n);
  else log_scalar(x, y, n);
}
void zvlog1p(const double* x, double* y, int64_t n) {
  if (vector_lanes()) log1p4(x, y, n);
  else log1p_scalar(x, y, n);
}
void zvpow(const double* x, double p, double* y, int64_t n) {
  if (vector_lanes()) pow4(x, p, y, n);
  else pow_scalar(x, p, y, n);
}
