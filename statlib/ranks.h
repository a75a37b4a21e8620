// Ranks and concordance counts in O(n log n): two index sorts, midranks with
// tie sums, the (x, y) index sort, the concordance counter (Knight 1966: a
// merge sort that counts as it merges) and bivariate ranks with exact tie
// credits.
//
// Index and count arrays are arrays of doubles whose 8-byte slots hold the
// bits of signed 64-bit integers (0-based indexes); read a slot with
// zrank_slot.  Values are missing when their top 16 bits are all ones.
// Nothing here allocates: every array belongs to the caller.
#pragma once

#include <bit>
#include <cstdint>

// The integer held in slot k of an index or count array.
inline int64_t zrank_slot(const double* slots, int64_t k) { return std::bit_cast<int64_t>(slots[k]); }

// An unsigned key that orders as the sorts here order values: NaN (every
// missing value) first, then the numbers, -0 equal to +0.
inline uint64_t zrank_key(double v) {
  if (v != v) return 0;
  if (v == 0.0) v = 0.0;
  const uint64_t b = std::bit_cast<uint64_t>(v);
  // Negative numbers reverse their order; +1 keeps -inf above NaN's key.
  return (b >> 63) != 0 ? ~b + 1 : b | (uint64_t{1} << 63);
}

extern "C" {

// Sorts the indexes of x[0 .. n-1] by value, equal values by index (a unique
// order); area holds 2n doubles.  With skip set, missing values are left
// out; without it they come first, by index.  Returns m; slots 0 .. m-1 of
// area hold the indexes.
int64_t zrankl2(const double* x, int64_t n, double* area, int32_t skip);

// Natural two-way merge sort of the indexes by value (equal values in any
// order); index holds 2n slots.  Missing values as zrankl2.  Returns m;
// slots 0 .. m-1 hold the indexes.
int64_t zrankl(const double* x, int64_t n, double* index, int32_t skip);

// Midranks of x among the complete pairs, walking the m indexes of order (x
// ascending): each observation listed whose y is not missing gets the
// midrank of its run of equal x; others keep their slot.  ties, when not
// null, receives four sums over runs of t > 1: t(t-1)(2t+5), t(t-1),
// t(t-1)(t-2), t(t-1)(t+1).  Returns the number of complete pairs.
int64_t zbrpair(const double* x, const double* y, double* ranks, int64_t m, const double* order,
                double* ties);

// The indexes (all n when g >= n, else those with x > 0 and y > 0) ordered by
// x, then y.  Returns the number written.
int64_t zbrsort(const double* x, const double* y, int64_t n, int64_t g, double* index);

// Concordance counts of the listed points: count_t = 1 + the number of
// points s before t in the (x, y) order with y_s <= y_t (unlisted
// observations 0).  xorder receives the (x, y) order, yorder the y order
// (ties in (x, y) order); buffer and counts hold n slots each.
void zbredf(const double* x, const double* y, int64_t n, int64_t g, double* xorder,
            double* yorder, double* buffer, double* counts);

// Midranks R and S of x and y among the complete pairs and the bivariate
// ranks Q_i = 1 + sum over j != i of phi(x_j, x_i) phi(y_j, y_i), phi(a, b)
// = 1, 1/2, 0 for a <, =, > b.  work holds 4n doubles.  Observations outside
// the complete pairs get missing R, S and Q.  Returns the number of complete
// pairs.
int64_t zbrank(const double* x, const double* y, double* R, double* S, double* Q, int64_t n,
               double* work);

}  // extern "C"
