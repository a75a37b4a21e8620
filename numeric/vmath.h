// Elementwise exponentials, logarithms and powers over arrays of doubles.
// y may be x itself.  The kernels allocate nothing, keep no state and call no
// host service; a count of zero or less is an empty array.
//
// Where the processor has AVX2 and FMA they run four values at a time through
// the C library's vector variants (the vector math library of the system's C
// library, libmvec), within 3 ulp of the exact value; elsewhere they call the
// scalar functions (within 1 ulp).  A tail shorter than four values is run
// padded to four, so a value's result does not depend on its place in the
// array.  Special values follow the scalar functions: NaN stays NaN, log of 0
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

// Whether the kernels above take the vector variants on this processor.
bool vector_lanes();

// The element-by-element forms the kernels fall back to, for the tests that
// compare the two.
void exp_scalar(const double* x, double* y, int64_t n);
void expm1_scalar(const double* x, double* y, int64_t n);
void log_scalar(const double* x, double* y, int64_t n);
void log1p_scalar(const double* x, double* y, int64_t n);
void pow_scalar(const double* x, double p, double* y, int64_t n);

}  // namespace zok::vmath
