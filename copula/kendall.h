// Nonparametric correlation engine: Kendall's tau-b with its two-sided
// p-value, Spearman's rank correlation and Hoeffding's D for pairs of
// variables, with complete-pair counts and medians, in O(n log n) time per
// pair and O(n) memory held in caller-supplied arrays (nothing is
// allocated).  Ties are handled exactly: midranks, the tie-corrected
// denominators of tau-b and rho, Kendall's tie-corrected variance of S
// (Kendall 1970) and Hoeffding's bivariate ranks with half and quarter
// credits (Hoeffding 1948; Hollander and Wolfe 1973).  The ranks, tie sums
// and concordance counts come from statlib/ranks.h (Knight 1966).
//
// KendallTau is the two-column entry the copula calibration uses (tau-b
// alone, counted on the values by Knight's algorithm); cornr1 is the
// general engine over a kendall_context.  Pairs use only the
// observations where both values are present (pairwise-complete).  A
// statistic that cannot be computed is the host's missing value '.'.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// One computation of the engine.  The entry routine builds it (usually on
// its own stack) and supplies every array; n is the number of observations
// per column.  Output arrays have one slot per pair (see cornr1 for the slot
// order); an output whose switch is off, or whose array is null, is not
// written.
struct kendall_context {
  int32_t with_count;        // "with" variables (cornr1's second mode)
  int32_t var_count;         // "var" variables (cornr1's second mode)
  int32_t nvar;              // number of variables (columns)
  uint8_t want_spearman;     // switches
  uint8_t want_tau;
  uint8_t want_hoeffding;
  uint8_t no_medians;
  int64_t* pair_count;       // complete pairs per pair slot (with keep_counts), or null
  double* pair_count_real;   // the same counts as doubles (with keep_counts), or null
  double* sort_area;         // 2n doubles, zrankl2's area
  const double** columns;    // nvar columns of n doubles
  double** orders;           // nvar arrays of n index slots: each column's ascending order
  double* pair_x;            // compacted rank pairs, n doubles each
  double* pair_y;
  int64_t* counts;           // nvar non-missing counts, filled by corrrnk
  int32_t* median_done;      // one flag per variable, or null
  double* con_xorder;        // four arrays of n slots for the concordance counts
  double* con_yorder;
  double* con_counts;
  double* con_buffer;
  double* rank_x;            // midranks, n doubles each; rank_x then holds the bivariate ranks
  double* rank_y;
  double* spearman;          // outputs, one slot per pair
  double* tau;
  double* hoeffding;
  double* p_value;           // two-sided p-value of tau-b
  uint8_t keep_counts;       // fill pair_count / pair_count_real
  int32_t* var_map;          // entry j equal to j: variable j's median is wanted; null: all
  double* medians;           // one per variable, or null (no medians)
};
ZOK_OFFSET(kendall_context, with_count, 0);
ZOK_OFFSET(kendall_context, var_count, 4);
ZOK_OFFSET(kendall_context, nvar, 8);
ZOK_OFFSET(kendall_context, want_spearman, 12);
ZOK_OFFSET(kendall_context, no_medians, 15);
ZOK_OFFSET(kendall_context, pair_count, 16);
ZOK_OFFSET(kendall_context, sort_area, 32);
ZOK_OFFSET(kendall_context, counts, 72);
ZOK_OFFSET(kendall_context, rank_x, 120);
ZOK_OFFSET(kendall_context, p_value, 160);
ZOK_OFFSET(kendall_context, keep_counts, 168);
ZOK_OFFSET(kendall_context, medians, 184);

extern "C" {

// Kendall's tau-b of column 0 (data[0 .. n-1]) against column 1
// (data[n .. 2n-1]) into *tau, the missing value when it cannot be computed
// (fewer than two complete pairs, a column whose values are all tied, a NaN
// that is not a missing value).  Observations with a missing value in either
// column are left out.  work1 and work2 hold 2n doubles each, work3 at
// least 16 bytes (not read).  nvar is not read.  Returns 0; 1 (with *tau
// missing when tau is given) when a pointer is null or n is negative or
// above 2^31 - 1.
int32_t KendallTau(const double* data, int32_t nvar, int64_t n, double* tau, double* work1,
                   double* work2, double* work3);

// Ranks every variable (corrrnk) and computes the requested statistics of
// every pair.  with_mode non-zero: for each var variable v < var_count and
// each with variable w < with_count the pair (v, var_count + w), slots 0, 1,
// ... in that order.  with_mode 0: for each variable j and each k <= j the
// pair (j, k) (the packed lower triangle by rows, diagonal included).
// Returns 0, or 1 with nothing computed when a required array is null, n is
// negative or the variable counts do not fit the mode.
int32_t cornr1(kendall_context* ctx, int64_t n, int32_t with_mode);

// For each list entry i and each j from first[i] to last[i]: counts the
// non-missing values of variable v = start[i] + j - first[i] into counts[v]
// (0 when the column holds a NaN that is not a missing value), stores its
// ascending order (missing values left out) in orders[v], and, unless
// medians are off, already done for j or var_map[j] differs from j, the
// median of its non-missing values in medians[j] (the mean of the two middle
// ones for an even count, missing for none) and marks j done.  Returns 0, or
// 1 at the first variable number outside 0 .. nvar-1 or a null array.
int32_t corrrnk(kendall_context* ctx, int32_t list_count, const int32_t* start,
                const int32_t* first, const int32_t* last, int64_t n);

// All requested statistics of the pair (variable i = x, variable j = y) into
// output slot `slot`; xorder and yorder are the variables' orders from
// corrrnk.  Nothing happens when i or j is not a variable number.
void cornr(kendall_context* ctx, int64_t n, int32_t i, int32_t j, const double* x, const double* y,
           const double* xorder, const double* yorder, int64_t slot);

// Kendall's S (concordant minus discordant pairs, exact for fewer than 3e9
// pairs) and, with want_hoeffding and g >= 5, Hoeffding's D of the g
// complete pairs with midranks R and S (any order; ordered by R, then S,
// costs O(g log g)).  The bivariate ranks are left in ctx->rank_x[0 .. g-1].
// Either output is the missing value when it is not computed.
void cornken(kendall_context* ctx, const double* R, const double* S, int64_t g, double* s_out,
             double* d_out);

// The correlation sxy' / sqrt(sxx' syy') of the centred sums sxx' = sxx -
// sx^2/n, syy', sxy'; missing for n < 2 or a centred sum of squares that is
// not positive beyond rounding, 0 for a negligible sxy' or result.
double corrsq(int64_t n, double sx, double sy, double sxx, double syy, double sxy);

}  // extern "C"

// Kendall's tau-b of many pairs of columns over the same n observations,
// none missing: each column is sorted once (kendall_sort_column), and each
// pair then takes one gather and one inversion count (kendall_tau_sorted)
// instead of two sorts of its own.  The same tau-b as KendallTau, to the
// last bit.
struct kendall_column {
  uint32_t* order;        // the observations in ascending order of value
  uint32_t* rank;         // each observation's rank among the distinct values
  uint32_t* sorted_rank;  // the rank of order[p] at p, where the column has ties, else null
  uint32_t ranks;         // the number of distinct values
  int64_t tie_pairs;      // sum t(t - 1)/2 over runs of equal values
  double tie_t2;          // sum t(t - 1), in ascending order of the values
};

// Sorts v[0 .. n-1] into col, whose order, rank and sorted_rank hold n
// slots each (sorted_rank is set to null when no value repeats); keys holds
// n words and scratch n slots.  false for a NaN or for n outside 1 .. 2^31 - 1.
bool kendall_sort_column(const double* v, int64_t n, kendall_column* col, uint64_t* keys,
                         uint32_t* scratch);

// Kendall's tau-b of the columns x and y of the same n observations; seq
// holds n slots and table (y.ranks >> 1) + 1 words.  The missing value when
// n < 2 or a column's values are all tied.
double kendall_tau_sorted(const kendall_column& x, const kendall_column& y, int64_t n,
                          uint32_t* seq, uint64_t* table);
