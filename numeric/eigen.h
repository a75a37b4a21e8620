// Symmetric eigen-solver for packed matrices, assembled from translations of
// the EISPACK routines TRED3, IMTQLV, TRIDIB, TINVIT and TRBAK3, with a
// canonical basis for clusters of nearly equal eigenvalues and a sign
// convention for eigenvectors.
//
// Tridiagonal triple T: three consecutive arrays of n doubles, d (diagonal),
// e (subdiagonal, e[i] couples rows i-1 and i) and e2 (squares of e).  An e2
// entry of 0 marks a split into independent blocks; e2[0] is the order flag
// read by ztinvit (0: eigenvalues ascending, 2: descending).
//
// Block tags: n signed 32-bit integers parallel to the eigenvalues, the
// 1-based number (from the top) of the diagonal block each belongs to.
//
// Eigenvalues come largest first from zeigen2, zimtqlv and zbisect with
// m > 0; vector k of Z (k*n ... k*n + n-1) belongs to w[k], has unit length
// and a positive component sum (zeigref).
#pragma once

#include <cstdint>

// zeigen2 statuses.  The negative ones may combine: -1 (bisection fallback)
// plus the ztinvit status.
inline constexpr int32_t ZEIG_OK = 0;
inline constexpr int32_t ZEIG_FALLBACK = -1;     // eigenvalues by bisection
inline constexpr int32_t ZEIG_WEAK1 = -10;       // a vector accepted at the second tier
inline constexpr int32_t ZEIG_WEAK2 = -20;       // ... at the third tier
inline constexpr int32_t ZEIG_WEAK3 = -30;       // ... at the lowest tier
inline constexpr int32_t ZEIG_NO_VECTOR = -40;   // inverse iteration failed: non-finite
                                                 // input or no vector within the pass limit
inline constexpr int32_t ZEIG_GROUP = 97;        // a cluster of equal eigenvalues is rank-deficient
inline constexpr int32_t ZEIG_BISECT = 98;       // bisection could not place n eigenvalues
inline constexpr int32_t ZEIG_ARGS = 99;         // bad arguments, or NaN/infinity in the matrix

// The context zbisect hands to sturm, gersch and cut.  Rows are counted from
// 1 (TRIDIB's numbering): row i of the block is d[i-1], e[i-1], e2[i-1].
struct zbisect_range {
  int32_t p;         // first row of the block (1-based)
  int32_t q;         // last row of the block (1-based)
  int32_t collapse;  // -1 none; -2 cut reached its step limit; else the Sturm
                     // count at which a bisection interval collapsed
  const double* d;
  const double* e;
  const double* e2;
};

extern "C" {

// The eigenvalue phase every driver shares: ztred3, zimtqlv, and when QL
// gives up, bisection on the tridiagonal form as the reduction left it.  A is
// left holding the reflections; work (9n) keeps the tridiagonal form and the
// block tags for zeigvecs.  ZEIG_OK, ZEIG_FALLBACK (the eigenvalues came from
// bisection), ZEIG_BISECT, or ZEIG_ARGS when A holds NaN or infinity.
int32_t zeigvals(int32_t n, double* A, double* w, double* work);

// The vector phase after zeigvals: inverse iteration for w[0 .. m-1] into Z
// (m*n), back-transformation with the reflections in A, the canonical basis
// for clusters (m > 1) and the sign convention.  ztinvit's status, or
// ZEIG_GROUP (the sign convention is then not applied).
int32_t zeigvecs(int32_t n, int32_t m, const double* A, const double* w, double* Z,
                 double* work);

// Eigenvalues of the packed symmetric A (destroyed) into w, largest first,
// and the vectors of the m largest into Z (m*n).  work holds 9n doubles.
int32_t zeigen2(int32_t n, double* A, double* w, int32_t m, double* Z, double* work);

// Householder reduction of packed A to the tridiagonal T (3n doubles); A is
// left holding the transformations for ztrbak3.
void ztred3(int32_t n, double* A, double* T);

// Implicit QL: all eigenvalues, largest first, with block tags; rv1 n
// doubles.  0, or -(l+1) when eigenvalue l did not converge.
int32_t zimtqlv(int32_t n, double* T, double* w, int32_t* tags, double* rv1);

// Bisection: m > 0 selects the m largest (returned largest first), m < 0 the
// |m| smallest (ascending); a cluster at the boundary is taken whole.  rv
// holds 2n doubles; eps1 > 0 is an absolute tolerance.  Returns the number of
// eigenvalues placed (0 when the matrix holds NaN or infinity).
int32_t zbisect(int32_t n, int32_t m, double* T, double* w, int32_t* tags, double* rv, double eps1);
int32_t sturm(const zbisect_range* r, double x);
void gersch(const zbisect_range* r, double* lower, double* upper, int32_t n);
double cut(zbisect_range* r, int32_t k, double lower, double upper);

// Inverse iteration for w[0 .. m-1] into Z (m*n); rv holds 5n doubles.
// 0, -10, -20, -30 (weaker acceptance) or -40 (no vector).
int32_t ztinvit(int32_t n, int32_t m, double* T, const double* w, int32_t* tags, double* Z,
                double* rv);

// Back-transformation of the m vectors of Z with the reflections left in A.
void ztrbak3(int32_t n, int32_t m, const double* A, double* Z);

// Canonical basis for runs of nearly equal eigenvalues; work holds 4n
// doubles.  0, or 1 when a run is rank-deficient.
int32_t zeiggrp(int32_t n, int32_t m, const double* T, const double* w, double* Z, double* work);

// Householder QR with column pivoting of the k vectors Z[first .. first+k-1]
// (as rows); the vectors are replaced by the rows of R in input coordinate
// order.  pivots holds k indices; norms, copies and scratch n doubles each.
// Returns the number of rank-deficient steps.
int32_t modqrd(int32_t k, int32_t n, int32_t first, int32_t* pivots, double* Z, double* norms,
               double* copies, double* scratch, double eta);

// Sign convention: small components to 0, then a positive component sum (or
// a positive dominant component when the sum is near 0).
void zeigref(int32_t n, int32_t m, double* Z);

}  // extern "C"
