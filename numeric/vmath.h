// Elementwise exponentials, logarithms and powers over arrays of doubles.
// y may be x itself.  The kernels allocate nothing, keep no state and call no
// host service; a count of zero or less is an empty array.
//
// Where the processor has AVX-512 (eight values a call) or AVX2 and FMA (four)
// they run through the C library's vector variants (libmvec), within 3 ulp of
// the exact value; elsewhere they call the scalar functions (within 1 ulp).  A
// short tail is run padded to a full call, so a value's result does not depend
// on its place in the array.  Special values follow the scalar functions: NaN stays NaN, log of 0
// is -inf, of a negative number NaN, exp overflows to +inf.
#pragma once

#include <cstdint>

#include "zok/abi.h"

extern "C" {

void zvexp(const double* x, double* y, int64_t n);
void zvexpm1(const double* x, double* y, int64_t n);
void zvlog(const double* x, double* y, int64_t n);
void zvlog1p(const double* x, double* y, int64_t n);
// y_i = x_i^p.
void zvpow(const double* x, double p, double* y, int64_t n);

}  // extern "C"

namespace zok::vmath {

// The values a kernel above takes a call on this processor: 8, 4, or 1 for
// the scalar functions.
int vector_lanes();

// The element-by-element forms the kernels fall back to, for the tests that
// compare the two.
void exp_scalar(const double* x, double* y, int64_t n);
void expm1_scalar(const double* x, double* y, int64_t n);
void log_scalar(const double* x, double* y, int64_t n);
void log1p_scalar(const double* x, double* y, int64_t n);
void pow_scalar(const double* x, double p, double* y, int64_t n);

}  // namespace zok::vmath
