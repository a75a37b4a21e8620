// The SWEEP operator on packed symmetric matrices (Beaton 1964; Goodnight
// 1979): the stepwise driver zsweepr, the normalised driver zswpn over a
// swpn_context, and zswpnsu / zswpnfr that make and free such a context.
//
// Per-pivot status bytes: '0' may be swept and is not, '1' swept, any other
// character (the drivers write '2') excluded from pivoting and not swept.
// The status bytes carry state between calls: zswpn never sets them back to
// '0', so the caller does that before a fresh sweep (or passes the option
// '0'); sweeping a swept pivot sweeps it back.
#pragma once

#include <cstdint>

#include "statlib/psweep.h"
#include "zok/abi.h"
#include "zok/pool.h"

// What zswpn's correlation option prints before it changes the matrix.
struct swpn_print_request {
  int32_t group;       // message (group, number) of the title
  int32_t number;
  char** labels;       // n row labels
  int32_t min_width;   // minimum column width
  const char* format;  // host format of the values
};
ZOK_OFFSET(swpn_print_request, group, 0);
ZOK_OFFSET(swpn_print_request, number, 4);
ZOK_OFFSET(swpn_print_request, labels, 8);
ZOK_OFFSET(swpn_print_request, min_width, 16);
ZOK_OFFSET(swpn_print_request, format, 24);

struct swpn_context {
  uint8_t corr_a;        // both correlation switches on, and a print request:
  uint8_t corr_b;        //   print, then turn the matrix into a correlation matrix
  uint8_t moore_penrose; // replace the sweep by the Moore-Penrose inverse
  uint8_t want_det;      // compute the determinant
  char options[4];       // option letters for zsweepr, NUL-terminated
  swpn_print_request* print;
  int32_t rank;          // result
  int32_t capacity;      // largest order served
  char* status;          // capacity status bytes
  double tol;            // pivot tolerance for zsweepr
  double determinant;    // result (with want_det)
  double* mp_work;       // 2 capacity^2 doubles, or null
  double* work;          // 3 capacity doubles; the last third is the reference diagonal
};
ZOK_OFFSET(swpn_context, corr_a, 0);
ZOK_OFFSET(swpn_context, corr_b, 1);
ZOK_OFFSET(swpn_context, moore_penrose, 2);
ZOK_OFFSET(swpn_context, want_det, 3);
ZOK_OFFSET(swpn_context, options, 4);
ZOK_OFFSET(swpn_context, print, 8);
ZOK_OFFSET(swpn_context, rank, 16);
ZOK_OFFSET(swpn_context, capacity, 20);
ZOK_OFFSET(swpn_context, status, 24);
ZOK_OFFSET(swpn_context, tol, 32);
ZOK_OFFSET(swpn_context, determinant, 40);
ZOK_OFFSET(swpn_context, mp_work, 48);
ZOK_OFFSET(swpn_context, work, 56);

inline constexpr int32_t ZSWPN_DONE = 0;
inline constexpr int32_t ZSWPN_REFUSED = 1;

extern "C" {

// Sweeps the leading k x k block of the packed symmetric a (order n) after
// scaling it by its trace; with sel (k characters) only the pivots marked
// '1' may be swept.  0, or 1 with the matrix unchanged when ctx, a, its
// status or work is missing, n exceeds the capacity, k is outside 0 .. n,
// the Moore-Penrose work is missing on that path, or a scaled element would
// exceed the cube root of the largest double (kCubeRootMaxDouble of
// numeric/double_limits.h) in magnitude.
int32_t zswpn(double* a, const char* sel, int32_t k, int32_t n, swpn_context* ctx);

// Sweeps pivots chosen among k1 .. k2 by the largest ratio of current to
// reference diagonal until none exceeds the tolerance.  Options: 'z' zero
// the unswept candidates, 'd' copy the diagonal into diag, 'f' (with 'd')
// clear negligible reference entries, '0' reset the status bytes.  Returns
// the number of steps; 0 with nothing changed when a or status is null, n < 1
// or 0 <= k1 <= k2 < n does not hold.  Steps run on threads through pctx
// when it is given, else through a context of the driver's own when n is at
// least 1000 and ncpu (or, when negative, the host's processor count) is
// above 1; otherwise on the calling thread.
int32_t zsweepr(double* a, int32_t k1, int32_t k2, int32_t n, char* status, double* diag,
                double tol, double* work, double* logdet, const char* options,
                psweep_context* pctx, int32_t ncpu);

// Makes a context of capacity n in pool; *size receives the bytes allocated.
// mp non-zero adds the Moore-Penrose work and sets that switch.  Null when
// the pool is null, n < 1, or an allocation fails.
swpn_context* zswpnsu(host_pool* pool, int32_t n, swpn_print_request* print, int64_t* size,
                      int32_t mp);
void zswpnfr(host_pool* pool, swpn_context* ctx);

}  // extern "C"
