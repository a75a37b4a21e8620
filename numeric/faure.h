// Faure (1982) low-discrepancy sequence in base b, the smallest prime not
// below the dimension: coordinate 0 of point n is the radical inverse of n in
// base b, and coordinate j applies the Pascal matrix modulo b j times to the
// base-b digits of n.  The sequence starts at index skip + 1.
//
// The index is kept in a d-digit counter that wraps modulo b^d.  For bases
// of 281 and above, d = trunc(45 / ln b - 1) is too short for the skip count
// 2^53 - 2; its digits from position d upwards are dropped, so those
// sequences start at index ((2^53 - 2) mod b^d) + 1.
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct host_pool;
struct qk_pool;

struct zfaure_state {
  int32_t digits;        // d
  int32_t dimension;     // coordinates per point
  uint64_t* work;        // d digits, transformed coordinate by coordinate
  uint64_t* counter;     // d base-b digits of the point index, least significant first
  uint64_t* binomials;   // d(d + 1)/2: for each k, B(k, k), B(k + 1, k), ..., B(d - 1, k)
  double* powers;        // b^-1, b^-2, ..., b^-d
  uint64_t skip;         // b^4 - 2, or 2^53 - 2 when b > 255
  uint64_t base;         // b
};
ZOK_OFFSET(zfaure_state, work, 8);
ZOK_OFFSET(zfaure_state, base, 48);

extern "C" {

// A state for dimension >= 1 from the host pool, else from the kernel-layer
// pool; null when both pools are null, the dimension is below 1 or memory fails.
zfaure_state* zfaurei(int32_t dimension, host_pool* hpool, qk_pool* qpool);

// Writes the next point (dimension values in [0, 1)); 0, or 1 for a null
// argument.
int32_t zfaure(double* out, zfaure_state* state);

// Returns the state's blocks to the pool they came from: the kernel-layer pool
// when only it is given, else the host pool.  Nothing for a null state.
void zfauref(host_pool* hpool, qk_pool* qpool, zfaure_state* state);

// 1 when n has no odd divisor 3 <= i <= sqrt(n) and is not an even number
// other than 2 (so 0 gives 0 and 1 gives 1), else 0.
int32_t IsPrime(uint64_t n);

}  // extern "C"
