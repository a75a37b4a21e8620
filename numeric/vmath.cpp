// Elementwise exponentials, logarithms and powers: the C library's vector
// variants (AVX-512 eight values a call, AVX2 four) where the processor has
// them, else its scalar functions.
#include "numeric/vmath.h"

#include <immintrin.h>

#include <cmath>

namespace {

// Selects which function a template instantiation applies; every choice below is made at compile
// time through if constexpr, so each kernel holds one call and no runtime branch on the kind.
enum kind { kExp, kExpm1, kLog, kLog1p, kPow };

// The padding of a short tail: an argument every function takes without a
// special case.
constexpr double pad_of(kind k) { return k == kLog || k == kPow ? 1.0 : 0.0; }

}  // namespace

// These attributes let single functions use AVX2/FMA or AVX-512 instructions without raising the
// whole build's baseline; they are reached only after vector_lanes has confirmed the processor has
// them.
#define ZOK_AVX2 __attribute__((target("avx2,fma")))
#define ZOK_AVX512 __attribute__((target("avx512f,avx2,fma")))

extern "C" {
// libmvec's four-lane AVX2 entry points, by their vector-function ABI names.
ZOK_AVX2 __m256d _ZGVdN4v_exp(__m256d);
ZOK_AVX2 __m256d _ZGVdN4v_expm1(__m256d);
ZOK_AVX2 __m256d _ZGVdN4v_log(__m256d);
ZOK_AVX2 __m256d _ZGVdN4v_log1p(__m256d);
ZOK_AVX2 __m256d _ZGVdN4vv_pow(__m256d, __m256d);
}

namespace {

// pow takes the broadcast exponent p as its second operand; the other kinds ignore p.
template <kind K>
ZOK_AVX2 __m256d apply4(__m256d v, __m256d p) {
  if constexpr (K == kExp) return _ZGVdN4v_exp(v);
  else if constexpr (K == kExpm1) return _ZGVdN4v_expm1(v);
  else if constexpr (K == kLog) return _ZGVdN4v_log(v);
  else if constexpr (K == kLog1p) return _ZGVdN4v_log1p(v);
  else return _ZGVdN4vv_pow(v, p);
}

// Four values a call, the tail padded to four.  power is pow's exponent.
template <kind K>
ZOK_AVX2 void lanes4(const double* x, double* y, int64_t n, double power) {
  const __m256d p = _mm256_set1_pd(power);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, apply4<K>(_mm256_loadu_pd(x + i), p));
  // The tail is run as one full call on padded lanes so its results match those of a full block;
  // with n = 6, one call covers 0..3, then in = {x4, x5, pad, pad} and only out[0], out[1] are
  // copied back.
  if (i < n) {
    // The arrays are 32-byte aligned because _mm256_load_pd and _mm256_store_pd require it.
    alignas(32) double in[4] = {pad_of(K), pad_of(K), pad_of(K), pad_of(K)};
    alignas(32) double out[4];
    // Reading the whole tail from x before anything is stored to y keeps the case y == x correct.
    for (int64_t k = i; k < n; ++k) in[k - i] = x[k];
    _mm256_store_pd(out, apply4<K>(_mm256_load_pd(in), p));
    for (int64_t k = i; k < n; ++k) y[k] = out[k - i];
  }
}

}  // namespace

extern "C" {
// The eight-lane AVX-512 entry points.
ZOK_AVX512 __m512d _ZGVeN8v_exp(__m512d);
ZOK_AVX512 __m512d _ZGVeN8v_expm1(__m512d);
ZOK_AVX512 __m512d _ZGVeN8v_log(__m512d);
ZOK_AVX512 __m512d _ZGVeN8v_log1p(__m512d);
ZOK_AVX512 __m512d _ZGVeN8vv_pow(__m512d, __m512d);
}

namespace {

template <kind K>
ZOK_AVX512 __m512d apply8(__m512d v, __m512d p) {
  if constexpr (K == kExp) return _ZGVeN8v_exp(v);
  else if constexpr (K == kExpm1) return _ZGVeN8v_expm1(v);
  else if constexpr (K == kLog) return _ZGVeN8v_log(v);
  else if constexpr (K == kLog1p) return _ZGVeN8v_log1p(v);
  else return _ZGVeN8vv_pow(v, p);
}

template <kind K>
ZOK_AVX512 void lanes8(const double* x, double* y, int64_t n, double power) {
  const __m512d p = _mm512_set1_pd(power);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_pd(y + i, apply8<K>(_mm512_loadu_pd(x + i), p));
  if (i < n) {
    // 64-byte alignment is required by _mm512_load_pd and _mm512_store_pd.
    alignas(64) double in[8];
    alignas(64) double out[8];
    for (double& v : in) v = pad_of(K);
    for (int64_t k = i; k < n; ++k) in[k - i] = x[k];
    _mm512_store_pd(out, apply8<K>(_mm512_load_pd(in), p));
    for (int64_t k = i; k < n; ++k) y[k] = out[k - i];
  }
}

}  // namespace

namespace {

template <kind K>
double scalar(double x, double p) {
  if constexpr (K == kExp) return std::exp(x);
  else if constexpr (K == kExpm1) return std::expm1(x);
  else if constexpr (K == kLog) return std::log(x);
  else if constexpr (K == kLog1p) return std::log1p(x);
  else return std::pow(x, p);
}

template <kind K>
void lanes1(const double* x, double* y, int64_t n, double power) {
  for (int64_t i = 0; i < n; ++i) y[i] = scalar<K>(x[i], power);
}

template <kind K>
void run(const double* x, double* y, int64_t n, double power = 0.0) {
  // The lane count is looked up on each call but computed only once, in vector_lanes.
  switch (zok::vmath::vector_lanes()) {
    case 8: lanes8<K>(x, y, n, power); break;
    case 4: lanes4<K>(x, y, n, power); break;
    default: lanes1<K>(x, y, n, power); break;
  }
}

}  // namespace

namespace zok::vmath {

int vector_lanes() {
  // A function-local static is initialised once, even with concurrent first callers, so the
  // processor is probed a single time.
  static const int lanes = [] {
    // This fills in the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 8;
    // The four-lane path needs FMA as well as AVX2 because ZOK_AVX2 compiles for both.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 4;
    return 1;
  }();
  return lanes;
}

// These call lanes1 directly, skipping the dispatch, so they give the scalar results on any
// processor.
void exp_scalar(const double* x, double* y, int64_t n) { lanes1<kExp>(x, y, n, 0.0); }
void expm1_scalar(const double* x, double* y, int64_t n) { lanes1<kExpm1>(x, y, n, 0.0); }
void log_scalar(const double* x, double* y, int64_t n) { lanes1<kLog>(x, y, n, 0.0); }
void log1p_scalar(const double* x, double* y, int64_t n) { lanes1<kLog1p>(x, y, n, 0.0); }
void pow_scalar(const double* x, double p, double* y, int64_t n) { lanes1<kPow>(x, y, n, p); }

}  // namespace zok::vmath

// Only zvpow passes an exponent; the others leave power at its default, which they never read.
void zvexp(const double* x, double* y, int64_t n) { run<kExp>(x, y, n); }
void zvexpm1(const double* x, double* y, int64_t n) { run<kExpm1>(x, y, n); }
void zvlog(const double* x, double* y, int64_t n) { run<kLog>(x, y, n); }
void zvlog1p(const double* x, double* y, int64_t n) { run<kLog1p>(x, y, n); }
void zvpow(const double* x, double p, double* y, int64_t n) { run<kPow>(x, y, n, p); }
