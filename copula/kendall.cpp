// Nonparametric correlation engine: Kendall's tau-b and its p-value,
// Spearman's rho, Hoeffding's D, complete-pair counts and medians.
#include "copula/kendall.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/normal.h"
#include "runtime/strings.h"
#include "statlib/ranks.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;   // 2^-53
constexpr double kSmall = 1.491668147e-154;      // sqrt of the smallest normal
constexpr double kSqrt2 = 1.4142135623730951;

// The host's ordinary missing value '.'.
inline double dot() { return std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ull}); }

inline int64_t slot_of(const double* a, int64_t k) { return std::bit_cast<int64_t>(a[k]); }
inline void set_slot(double* a, int64_t k, int64_t v) { a[k] = std::bit_cast<double>(v); }

inline void put(double* out, int64_t slot, double v) {
  if (out) out[slot] = v;
}

// Everything cornr needs beyond the per-variable arrays.
bool pair_arrays_ok(const kendall_context* c) {
  return c->rank_x && c->rank_y && c->pair_x && c->pair_y && c->con_xorder && c->con_yorder &&
         c->con_counts && c->con_buffer;
}

}  // namespace

double corrsq(int64_t n, double sx, double sy, double sxx, double syy, double sxy) {
  if (n < 2) return dot();
  const double dn = static_cast<double>(n);
  const double cx = sx * sx / dn, cy = sy * sy / dn;
  const double Sxx = sxx - cx;
  if (Sxx <= cx * 10000 * kEps) return dot();
  const double Syy = syy - cy;
  if (Syy <= cy * 10000 * kEps) return dot();
  const double cxy = sx * sy / dn;
  double Sxy = sxy - cxy;
  if (std::fabs(Sxy) <= std::fabs(cxy) * 10000 * kEps) Sxy = 0;
  double r = Sxy / std::sqrt(Sxx * Syy);
  if (std::fabs(r) <= 1000 * kSmall) r = 0;
  return r;
}

// Bivariate ranks Q_i = 1 + sum over j != i of phi(R_j, R_i) phi(S_j, S_i)
// as zbrank forms them: concordance counts, then tie credits.  They are kept
// in quarter units as 64-bit integers in the count slots, so the sum that
// gives S is exact; unsigned arithmetic makes the sum exact modulo 2^64,
// hence S exact whenever 2S fits in 63 bits.
void cornken(kendall_context* ctx, const double* R, const double* S, int64_t g, double* s_out,
             double* d_out) {
  if (s_out) *s_out = dot();
  if (d_out) *d_out = dot();
  if (!ctx || !R || !S || g < 1 || !ctx->rank_x || !ctx->con_xorder || !ctx->con_yorder ||
      !ctx->con_counts || !ctx->con_buffer)
    return;
  double* const xo = ctx->con_xorder;
  double* const yo = ctx->con_yorder;
  double* const q4 = ctx->con_counts;
  zbredf(R, S, g, g, xo, yo, ctx->con_buffer, q4);
  for (int64_t k = 0; k < g; ++k) set_slot(q4, k, 4 * slot_of(q4, k));

  // A predecessor tied in one coordinate was counted 1 where phi gives 1/2:
  // within a run of equal values the k-th member after the first loses k/2.
  auto credit = [&](const double* order, const double* key) {
    for (int64_t p = 0; p < g;) {
      const double v = key[slot_of(order, p)];
      int64_t q = p + 1;
      while (q < g && key[slot_of(order, q)] == v) {
        const int64_t i = slot_of(order, q);
        set_slot(q4, i, slot_of(q4, i) - 2 * (q - p));
        ++q;
      }
      p = q;
    }
  };
  credit(xo, R);
  credit(yo, S);
  // Identical points: each of t members counts each other one 1/4.
  for (int64_t p = 0; p < g;) {
    const int64_t ip = slot_of(xo, p);
    int64_t lowest = slot_of(q4, ip);
    int64_t q = p + 1;
    for (; q < g; ++q) {
      const int64_t iq = slot_of(xo, q);
      if (R[iq] != R[ip] || S[iq] != S[ip]) break;
      if (slot_of(q4, iq) < lowest) lowest = slot_of(q4, iq);
    }
    if (q - p > 1)
      for (int64_t a = p; a < q; ++a) set_slot(q4, slot_of(xo, a), lowest + (q - p - 1));
    p = q;
  }

  double* const Q = ctx->rank_x;
  uint64_t sum4 = 0;
  for (int64_t k = 0; k < g; ++k) {
    const int64_t v = slot_of(q4, k);
    sum4 += static_cast<uint64_t>(v);
    Q[k] = static_cast<double>(v) / 4.0;
  }
  // 4 sum Q - g(g + 3) = 2S.
  const uint64_t ug = static_cast<uint64_t>(g);
  const int64_t twice_s = static_cast<int64_t>(sum4 - ug * (ug + 3));
  if (s_out) *s_out = static_cast<double>(twice_s / 2);

  if (!ctx->want_hoeffding || g < 5 || !d_out) return;
  double d1 = 0, d2 = 0, d3 = 0;
  for (int64_t k = 0; k < g; ++k) {
    const double q = Q[k], r = R[k], s = S[k];
    d1 += (q - 1) * (q - 2);
    d2 += (r - 1) * (r - 2) * (s - 1) * (s - 2);
    d3 += (r - 2) * (s - 2) * (q - 1);
  }
  const double h = static_cast<double>(g);
  *d_out = 30 * (d2 - (h - 2) * (2 * d3 - (h - 3) * d1)) /
           (h * (h - 1) * (h - 2) * (h - 3) * (h - 4));
}

void cornr(kendall_context* ctx, int64_t n, int32_t i, int32_t j, const double* x, const double* y,
           const double* xorder, const double* yorder, int64_t slot) {
  if (!ctx || !ctx->counts || slot < 0 || i < 0 || j < 0 || i >= ctx->nvar || j >= ctx->nvar) return;
  const double miss = dot();
  const bool want_rank = ctx->want_spearman || ctx->want_tau || ctx->want_hoeffding;
  auto set_counts = [&](int64_t g) {
    if (!ctx->keep_counts) return;
    if (ctx->pair_count) ctx->pair_count[slot] = g;
    put(ctx->pair_count_real, slot, static_cast<double>(g));
  };
  auto set_missing = [&] {
    if (ctx->want_spearman) put(ctx->spearman, slot, miss);
    if (ctx->want_tau) {
      put(ctx->tau, slot, miss);
      put(ctx->p_value, slot, miss);
    }
    if (ctx->want_hoeffding) put(ctx->hoeffding, slot, miss);
  };
  const int64_t cx = ctx->counts[i], cy = ctx->counts[j];
  if (cx < 1 || cy < 1 || n < 1 || !x || !y || !xorder || !yorder || !pair_arrays_ok(ctx)) {
    set_counts(0);
    set_missing();
    return;
  }

  // Midranks among the complete pairs; observations outside them keep 0.
  double* const Rx = ctx->rank_x;
  double* const Ry = ctx->rank_y;
  // With no value missing every slot is ranked below.
  if (cx < n || cy < n) {
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    std::memset(Rx, 0, bytes);
    std::memset(Ry, 0, bytes);
  }
  double tx[4], ty[4];
  const int64_t g = zbrpair(x, y, Rx, cx, xorder, tx);
  zbrpair(y, x, Ry, cy, yorder, ty);
  set_counts(g);
  if (!want_rank) return;

  // Compact the complete pairs into (Rx, Ry) order: walking the x order,
  // every run of equal x gets its y midranks sorted in place (runs of one
  // value, the rule for continuous data, need nothing).  Which observation
  // a pair came from matters to none of the statistics.  The (x, y) sort
  // inside the concordance count then finds its input in order and costs
  // one pass.  An observation of the x order is complete when its y
  // midrank is set.
  //
  // The sum of Rx Ry is kept exactly, in quarter units (midranks are
  // multiples of 1/2): its difference from the independence value cancels
  // most of its digits once n is large.
  __int128 sum4 = 0;
  {
    double* const px = ctx->pair_x;
    double* const py = ctx->pair_y;
    int64_t placed = 0, run = 0;
    double last = 0;
    for (int64_t a = 0; a < cx; ++a) {
      const int64_t k = slot_of(xorder, a);
      const double ry = Ry[k];
      if (!(ry > 0)) continue;
      const double rx = Rx[k];
      if (rx != last) {
        if (placed - run > 1) std::sort(py + run, py + placed);
        run = placed;
        last = rx;
      }
      px[placed] = rx;
      py[placed] = ry;
      ++placed;
      sum4 += static_cast<__int128>(static_cast<int64_t>(2 * rx)) * static_cast<int64_t>(2 * ry);
    }
    if (placed - run > 1) std::sort(py + run, py + placed);
  }

  const double h = static_cast<double>(g);
  if (ctx->want_spearman) {
    // 12 (sum - h ((h + 1)/2)^2) = 3 (4 sum - h (h + 1)^2).
    const __int128 hg = g;
    const double sxy = static_cast<double>(3 * (sum4 - hg * (hg + 1) * (hg + 1)));
    put(ctx->spearman, slot, corrsq(g, 0, 0, h * (h * h - 1) - tx[3], h * (h * h - 1) - ty[3], sxy));
  }

  double S = miss, D = miss;
  if (g > 1 && (ctx->want_tau || ctx->want_hoeffding)) cornken(ctx, ctx->pair_x, ctx->pair_y, g, &S, &D);

  // A variable whose complete values are all tied.
  const double o = h * (h - 1);
  const bool flat = o - tx[1] <= 0 || o - ty[1] <= 0;

  if (ctx->want_tau) {
    double tau = miss, p = miss;
    if (g > 1) {
      tau = corrsq(g, 0, 0, (o - tx[1]) * 0.5, (o - ty[1]) * 0.5, S);
      // No p-value beside a tau that cannot be computed: with a tied-out
      // variable S and its variance are both 0.
      if (g >= 3 && !wzmis(tau)) {
        const double v = ((2 * h + 5) * o - tx[0] - ty[0]) / 18 + tx[1] * ty[1] / (2 * o) +
                         tx[2] * ty[2] / (9 * o * (h - 2));
        const double z = v > 0 ? std::fabs(S) / std::sqrt(v) : 0;
        // erfc rather than 1 - erf: small p-values keep their digits.
        p = zferfc(z / kSqrt2);
      }
    }
    put(ctx->tau, slot, tau);
    put(ctx->p_value, slot, p);
  }
  // D of a tied-out variable is not a measure of anything (the formula
  // leaves the statistic's range there).
  if (ctx->want_hoeffding) put(ctx->hoeffding, slot, g > 4 && !flat ? D : miss);
}

int32_t corrrnk(kendall_context* ctx, int32_t list_count, const int32_t* start,
                const int32_t* first, const int32_t* last, int64_t n) {
  if (!ctx || !start || !first || !last || !ctx->columns || !ctx->orders || !ctx->counts ||
      !ctx->sort_area || n < 0)
    return 1;
  for (int32_t li = 0; li < list_count; ++li) {
    for (int32_t j = first[li]; j <= last[li]; ++j) {
      const int64_t v = static_cast<int64_t>(start[li]) + j - first[li];
      if (v < 0 || v >= ctx->nvar || j < 0 || j >= ctx->nvar) return 1;
      const double* const col = ctx->columns[v];
      double* const order = ctx->orders[v];
      if (!col || !order) return 1;
      int64_t count = 0;
      bool nan = false;
      for (int64_t k = 0; k < n; ++k) {
        if (wzmis(col[k])) continue;
        if (std::isnan(col[k])) nan = true;
        ++count;
      }
      // A NaN that is not a missing value cannot be ranked: every statistic
      // of the variable becomes missing.
      if (nan) count = 0;
      ctx->counts[v] = count;
      if (count > 0) {
        const int64_t m = zrankl2(col, n, ctx->sort_area, count != n);
        std::memcpy(order, ctx->sort_area, static_cast<size_t>(m) * sizeof(double));
      }

      if (ctx->no_medians || !ctx->medians) continue;
      if (ctx->median_done && ctx->median_done[j]) continue;
      if (ctx->var_map && ctx->var_map[j] != j) continue;
      double med = dot();
      if (count > 0) {
        const double a = col[slot_of(order, (count - 1) / 2)];
        const double b = col[slot_of(order, count / 2)];
        med = (a + b) * 0.5;
        if (std::isinf(med) && std::isfinite(a) && std::isfinite(b)) med = a * 0.5 + b * 0.5;
      }
      ctx->medians[j] = med;
      if (ctx->median_done) ctx->median_done[j] = 1;
    }
  }
  return 0;
}

int32_t cornr1(kendall_context* ctx, int64_t n, int32_t with_mode) {
  if (!ctx || n < 0 || ctx->nvar < 1 || !ctx->columns || !ctx->orders || !ctx->counts ||
      !ctx->sort_area || !pair_arrays_ok(ctx))
    return 1;
  if (with_mode && (ctx->var_count < 0 || ctx->with_count < 0 ||
                    static_cast<int64_t>(ctx->var_count) + ctx->with_count > ctx->nvar))
    return 1;
  const int32_t start = 0, first = 0, last = ctx->nvar - 1;
  if (corrrnk(ctx, 1, &start, &first, &last, n)) return 1;
  const double* const* col = ctx->columns;
  double* const* ord = ctx->orders;
  int64_t slot = 0;
  if (with_mode) {
    for (int32_t v = 0; v < ctx->var_count; ++v)
      for (int32_t w = 0; w < ctx->with_count; ++w) {
        const int32_t u = ctx->var_count + w;
        cornr(ctx, n, v, u, col[v], col[u], ord[v], ord[u], slot++);
      }
  } else {
    for (int32_t j = 0; j < ctx->nvar; ++j)
      for (int32_t k = 0; k <= j; ++k) cornr(ctx, n, j, k, col[j], col[k], ord[j], ord[k], slot++);
  }
  return 0;
}

namespace {

// Stable least-significant-digit radix sort of the indexes in *from by
// key[index], 11 bits a pass; the counts of every pass come from one
// sequential sweep of the keys, and a pass whose digit is the same for
// every key is skipped.  The sorted indexes end in *from (the two buffers
// may swap).
void radix_by_key(const uint64_t* key, uint32_t*& from, uint32_t*& to, int64_t m) {
  constexpr int kBits = 11, kPasses = 6;
  constexpr uint32_t kBuckets = 1u << kBits;
  uint32_t count[kPasses][kBuckets];
  std::memset(count, 0, sizeof count);
  for (int64_t k = 0; k < m; ++k) {
    const uint64_t v = key[k];
    for (int p = 0; p < kPasses; ++p) ++count[p][(v >> (p * kBits)) & (kBuckets - 1)];
  }
  for (int p = 0; p < kPasses; ++p) {
    const int shift = p * kBits;
    uint32_t* c = count[p];
    if (c[(key[0] >> shift) & (kBuckets - 1)] == static_cast<uint32_t>(m)) continue;
    uint32_t total = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t n = c[b];
      c[b] = total;
      total += n;
    }
    for (int64_t k = 0; k < m; ++k) {
      const uint32_t i = from[k];
      to[c[(key[i] >> shift) & (kBuckets - 1)]++] = i;
    }
    std::swap(from, to);
  }
}

struct tie_sums {
  int64_t pairs;  // sum t(t - 1)/2 over runs of equal values
  double t2;      // sum t(t - 1), in ascending order of the values
};

void add_run(tie_sums& s, int64_t t) {
  if (t < 2) return;
  const double td = static_cast<double>(t);
  s.pairs += t * (t - 1) / 2;
  s.t2 += td * (td - 1);
}

// From this many pairs on the sorts of the fallback path are radix sorts.
constexpr int64_t kRadixFrom = 2048;

struct knight_counts {
  int64_t discordant, n3;
  tie_sums x, y;
};

// The inversions of seq[0 .. m-1] (pairs of an earlier and a later entry,
// the earlier strictly larger), every entry below `values`; seq is used up.
// A pair is counted at the digit where its two entries first differ from
// the top, the digits above agreeing.  Pass by pass from the lowest digit,
// each entry v splits into its digit v mod 4 and its group v / 4 (which
// replaces it for the next pass), and a table counts, per group, the
// entries seen so far of each digit.  A group's three counts share one
// word in 21-bit lanes, lane j the entries whose digit exceeds j: a
// multiply brings an entry's lane to the top (one load gives its
// inversions) and one add counts it.  Two digits go per sweep; the last
// digit has one group, held in a register.  From 2^21 entries on a lane
// could overflow, and the passes take one bit each with whole words.
// table holds (values >> 1) + 1 words.
int64_t count_inversions(uint32_t* seq, int64_t m, uint32_t values, uint64_t* table) {
  uint64_t total = 0;
  if (m >= (int64_t{1} << 21)) {
    for (; values > 1; values = (values + 1) >> 1) {
      const uint32_t groups = (values + 1) >> 1;
      std::memset(table, 0, groups * sizeof *table);
      uint64_t inversions = 0;
      for (int64_t k = 0; k < m; ++k) {
        const uint32_t v = seq[k];
        const uint64_t one = v & 1u;
        uint64_t& ones = table[v >> 1];
        inversions += one ? 0 : ones;
        ones += one;
        seq[k] = v >> 1;
      }
      total += inversions;
    }
    return static_cast<int64_t>(total);
  }
  constexpr int kLane = 21;
  constexpr uint64_t kMask = (uint64_t{1} << kLane) - 1;
  // What an entry of digit d adds (one in each lane below d), and the
  // factor that moves lane d to the top lane (digit 3 reads nothing).
  static constexpr uint64_t kBelow[4] = {0, 1, 1 | uint64_t{1} << kLane,
                                         1 | uint64_t{1} << kLane | uint64_t{1} << 2 * kLane};
  static constexpr uint64_t kToTop[4] = {uint64_t{1} << 2 * kLane, uint64_t{1} << kLane, 1, 0};
  auto inversions_of = [](uint64_t lanes, uint32_t d) {
    return ((lanes * kToTop[d]) >> 2 * kLane) & kMask;
  };
  while (values > 1) {
    const uint32_t low_groups = (values + 3) >> 2;
    const uint32_t high_groups = (low_groups + 3) >> 2;
    uint64_t inversions = 0;
    if (low_groups == 1) {
      uint64_t lanes = 0;
      for (int64_t k = 0; k < m; ++k) {
        const uint32_t d = seq[k];
        inversions += inversions_of(lanes, d);
        lanes += kBelow[d];
      }
      total += inversions;
      break;
    }
    uint64_t* const low = table;
    std::memset(low, 0, low_groups * sizeof *low);
    if (high_groups == 1) {
      uint64_t lanes = 0;
      for (int64_t k = 0; k < m; ++k) {
        const uint32_t v = seq[k], d = v & 3u, g = v >> 2;
        const uint64_t w = low[g];
        inversions += inversions_of(w, d) + inversions_of(lanes, g);
        low[g] = w + kBelow[d];
        lanes += kBelow[g];
      }
      total += inversions;
      break;
    }
    uint64_t* const high = table + low_groups;
    std::memset(high, 0, high_groups * sizeof *high);
    for (int64_t k = 0; k < m; ++k) {
      const uint32_t v = seq[k], d = v & 3u, g = v >> 2, e = g & 3u, h = v >> 4;
      const uint64_t w = low[g], u = high[h];
      inversions += inversions_of(w, d) + inversions_of(u, e);
      low[g] = w + kBelow[d];
      high[h] = u + kBelow[e];
      seq[k] = h;
    }
    total += inversions;
    values = high_groups;
  }
  return static_cast<int64_t>(total);
}

// The counts of Kendall's S by radix sorts: the complete pairs ordered by y
// give each its y rank (equal values one rank); ordered by (x, y), the
// discordant pairs are the inversions of their y ranks.  key holds the
// m x keys, then the m y keys; idx 4m 32-bit slots.  m < 2^32.
knight_counts knight_radix(const uint64_t* key, int64_t m, uint32_t* idx) {
  const uint64_t* xk = key;
  const uint64_t* yk = key + m;
  uint32_t* a = idx;
  uint32_t* b = idx + m;
  uint32_t* rank = idx + 2 * m;
  for (int64_t k = 0; k < m; ++k) a[k] = static_cast<uint32_t>(k);
  knight_counts c{0, 0, {0, 0.0}, {0, 0.0}};
  // Below kRadixFrom pairs a comparison sort costs less than the radix
  // passes' bucket tables.
  const bool small = m < kRadixFrom;
  if (small)
    std::sort(a, a + m, [yk](uint32_t i, uint32_t j) { return yk[i] < yk[j]; });
  else
    radix_by_key(yk, a, b, m);
  uint32_t r = 0;
  for (int64_t p = 0; p < m;) {
    int64_t q = p + 1;
    while (q < m && yk[a[q]] == yk[a[p]]) ++q;
    add_run(c.y, q - p);
    for (int64_t k = p; k < q; ++k) rank[a[k]] = r;
    ++r;
    p = q;
  }
  if (small)
    std::sort(a, a + m, [xk, rank](uint32_t i, uint32_t j) {
      return xk[i] < xk[j] || (xk[i] == xk[j] && rank[i] < rank[j]);
    });
  else
    radix_by_key(xk, a, b, m);
  // Ties in x, and in (x, y) inside each run of equal x; the y ranks in
  // (x, y) order into seq.
  uint32_t* seq = b;
  for (int64_t p = 0; p < m;) {
    int64_t q = p + 1;
    while (q < m && xk[a[q]] == xk[a[p]]) ++q;
    add_run(c.x, q - p);
    for (int64_t k = p; k < q;) {
      int64_t e = k + 1;
      while (e < q && rank[a[e]] == rank[a[k]]) ++e;
      c.n3 += (e - k) * (e - k - 1) / 2;
      k = e;
    }
    p = q;
  }
  for (int64_t k = 0; k < m; ++k) seq[k] = rank[a[k]];
  // The ranks and the last 32-bit slots (8m bytes) are free now.
  c.discordant = count_inversions(seq, m, r, reinterpret_cast<uint64_t*>(idx + 2 * m));
  return c;
}

struct value_range {
  double lo, hi;
};

// Buckets over a range of values: the index grows with the value (never
// falls), so equal values share a bucket and the buckets, read in order,
// hold the values in ascending order.
struct value_buckets {
  double lo = 0, scale = 0;
  uint32_t last = 0;

  // count buckets of equal width over r; false when r's width or the
  // scale is not a positive finite number.
  bool cover(value_range r, uint32_t count) {
    const double width = r.hi - r.lo;
    lo = r.lo;
    scale = count / width;
    last = count - 1;
    return std::isfinite(width) && width > 0 && std::isfinite(scale) && scale > 0;
  }
  uint32_t operator()(double v) const {
    // (v - lo) * scale lies in [0, last + 1] but for rounding.
    const auto b = static_cast<uint32_t>((v - lo) * scale);
    return b < last ? b : last;
  }
};

struct y_and_x {
  double y, x;
};

// The moves per pair the insertion sorts that finish the distribution sorts
// may make before they give up.
constexpr int64_t kMovesPerPair = 4;

// Straight insertion of a[0 .. m-1] by less, stable, where most entries
// are in place or one place late: the step by one place is a conditional
// exchange with the largest so far (kept in a register), only a longer way
// back branches.  false once more than budget moves were made.
template <class T, class Less>
bool insertion_sort(T* a, int64_t m, int64_t budget, Less less) {
  if (m < 2) return true;
  T top = a[0];
  for (int64_t i = 1; i < m; ++i) {
    const T v = a[i];
    const bool back = less(v, top);
    a[i] = back ? top : v;
    a[i - 1] = back ? v : top;
    if (!back) top = v;
    if (back && i > 1 && less(v, a[i - 2])) {
      int64_t j = i - 1;
      for (; j > 0 && less(v, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = v;
      budget -= i - 1 - j;
      if (budget < 0) return false;
    }
  }
  return true;
}

// Knight's counts by distribution sorts on the value ranges rx and ry of
// the m complete pairs of x and y (Isaac and Singleton 1956: sorting by
// address calculation, the address monotone in the value, the buckets
// concatenated in order finished by a straight insertion sort).  The pairs
// go into buckets by y, whose order gives the y ranks (equal values one
// rank), then in that order into buckets by x: the insertion sort, stable,
// leaves every run of equal x in ascending y.  The discordant pairs are the
// inversions of the y ranks in (x, y) order.  Each sort takes O(m) on
// values spread over their range (ties cost nothing); values crowded into
// few buckets make it give up after O(m) moves and return false, and so
// does a range that cannot be cut into buckets.  work1 and work2 hold 2m
// doubles each.
bool knight_buckets(const double* x, const double* y, int64_t n, int64_t m, value_range rx,
                    value_range ry, double* work1, double* work2, knight_counts& c) {
  // As many buckets as pairs.
  const auto count = static_cast<uint32_t>(m);
  value_buckets bx, by;
  if (!bx.cover(rx, count) || !by.cover(ry, count)) return false;
  // work1: the pairs in y order, later the inversion count's table.
  // work2: the y bucket counts, later the x values and their y ranks in x
  // order, and after them (at 12m bytes) the x bucket counts.
  auto* const yx = reinterpret_cast<y_and_x*>(work1);
  auto* const cy = reinterpret_cast<uint32_t*>(work2);
  double* const xs = work2;
  auto* const rank = reinterpret_cast<uint32_t*>(work2 + m);
  uint32_t* const cx = rank + m;
  std::memset(cy, 0, count * sizeof *cy);
  std::memset(cx, 0, count * sizeof *cx);
  for (int64_t k = 0; k < n; ++k) {
    if (wzmis(x[k]) || wzmis(y[k])) continue;
    ++cy[by(y[k])];
    ++cx[bx(x[k])];
  }
  // Counts into first places.
  for (uint32_t b = 0, ty = 0, tx = 0; b < count; ++b) {
    const uint32_t ny = cy[b], nx = cx[b];
    cy[b] = ty;
    cx[b] = tx;
    ty += ny;
    tx += nx;
  }
  for (int64_t k = 0; k < n; ++k) {
    if (wzmis(x[k]) || wzmis(y[k])) continue;
    yx[cy[by(y[k])]++] = {y[k], x[k]};
  }
  if (!insertion_sort(yx, m, kMovesPerPair * m,
                      [](const y_and_x& a, const y_and_x& b) { return a.y < b.y; }))
    return false;

  // Runs of equal y: the ties and the ranks; each pair on into its x
  // bucket, in y order.
  uint32_t r = 0;
  int64_t run = 0;
  for (int64_t p = 0; p < m; ++p) {
    if (p > 0 && yx[p].y != yx[p - 1].y) {
      add_run(c.y, p - run);
      run = p;
      ++r;
    }
    const uint32_t at = cx[bx(yx[p].x)]++;
    xs[at] = yx[p].x;
    rank[at] = r;
  }
  add_run(c.y, m - run);
  // Insertion by x, as insertion_sort does it, on the two arrays; stable,
  // so equal x keep their ascending ranks.
  {
    int64_t budget = kMovesPerPair * m;
    double top = xs[0];
    uint32_t top_rank = rank[0];
    for (int64_t i = 1; i < m; ++i) {
      const double v = xs[i];
      const uint32_t rv = rank[i];
      const bool back = v < top;
      xs[i] = back ? top : v;
      xs[i - 1] = back ? v : top;
      rank[i] = back ? top_rank : rv;
      rank[i - 1] = back ? rv : top_rank;
      if (!back) {
        top = v;
        top_rank = rv;
      }
      if (back && i > 1 && v < xs[i - 2]) {
        int64_t j = i - 1;
        for (; j > 0 && v < xs[j - 1]; --j) {
          xs[j] = xs[j - 1];
          rank[j] = rank[j - 1];
        }
        xs[j] = v;
        rank[j] = rv;
        budget -= i - 1 - j;
        if (budget < 0) return false;
      }
    }
  }

  // Ties in x, and in (x, y) inside each run of equal x.
  int64_t tied_x = 1, tied_both = 1;
  for (int64_t p = 1; p < m; ++p) {
    if (xs[p] != xs[p - 1]) {
      add_run(c.x, tied_x);
      c.n3 += tied_both * (tied_both - 1) / 2;
      tied_x = tied_both = 1;
      continue;
    }
    ++tied_x;
    if (rank[p] == rank[p - 1]) {
      ++tied_both;
    } else {
      c.n3 += tied_both * (tied_both - 1) / 2;
      tied_both = 1;
    }
  }
  add_run(c.x, tied_x);
  c.n3 += tied_both * (tied_both - 1) / 2;
  c.discordant = count_inversions(rank, m, r + 1, reinterpret_cast<uint64_t*>(work1));
  return true;
}

}  // namespace

// Kendall's tau-b by Knight's (1966) counts, formed on the values
// themselves: sorts of the complete pairs by y and by (x, y) give the ties,
// and the inversions of the y ranks in (x, y) order the discordant pairs.
// The sorts are distribution sorts on the values' ranges, O(n) on values
// spread over their range; values crowded into few buckets, or a range
// that cannot be cut into buckets, take radix sorts of order-preserving
// keys instead: O(n log n) throughout.
// S = n0 - n1 - n2 + n3 - 2 discordant is exact; the denominator is formed
// as the general engine forms it (tie sums t(t - 1) in ascending order), so
// the two give the same tau.
int32_t KendallTau(const double* data, int32_t, int64_t n, double* tau, double* work1,
                   double* work2, double* work3) {
  if (tau) *tau = dot();
  if (!data || !tau || !work1 || !work2 || !work3 || n < 0 || n > INT32_MAX) return 1;
  if (n == 0) return 0;
  const double* x = data;
  const double* y = data + n;

  // The complete pairs and their ranges; a NaN that is not a missing value
  // cannot be ranked.
  int64_t m = 0;
  value_range rx{HUGE_VAL, -HUGE_VAL}, ry{HUGE_VAL, -HUGE_VAL};
  for (int64_t k = 0; k < n; ++k) {
    const double u = x[k], v = y[k];
    if (wzmis(u) || wzmis(v)) continue;
    if (std::isnan(u) || std::isnan(v)) return 0;
    rx.lo = std::min(rx.lo, u);
    rx.hi = std::max(rx.hi, u);
    ry.lo = std::min(ry.lo, v);
    ry.hi = std::max(ry.hi, v);
    ++m;
  }
  // Fewer than two pairs, or a variable whose values are all tied.
  if (m < 2 || rx.lo == rx.hi || ry.lo == ry.hi) return 0;

  knight_counts c{0, 0, {0, 0.0}, {0, 0.0}};
  if (!knight_buckets(x, y, n, m, rx, ry, work1, work2, c)) {
    // The keys of the complete pairs: x keys in work1[0 .. m-1], y keys
    // after them.
    auto* key = reinterpret_cast<uint64_t*>(work1);
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (wzmis(x[i]) || wzmis(y[i])) continue;
      key[k] = zrank_key(x[i]);
      key[m + k] = zrank_key(y[i]);
      ++k;
    }
    c = knight_radix(key, m, reinterpret_cast<uint32_t*>(work2));
  }

  const int64_t n0 = m * (m - 1) / 2;
  const double S = static_cast<double>(n0 - c.x.pairs - c.y.pairs + c.n3 - 2 * c.discordant);
  const double h = static_cast<double>(m);
  const double o = h * (h - 1);
  *tau = corrsq(m, 0, 0, (o - c.x.t2) * 0.5, (o - c.y.t2) * 0.5, S);
  return 0;
}

bool kendall_sort_column(const double* v, int64_t n, kendall_column* col, uint64_t* keys,
                         uint32_t* scratch) {
  if (!v || !col || !keys || !scratch || n < 1 || n > INT32_MAX) return false;
  for (int64_t k = 0; k < n; ++k) {
    if (std::isnan(v[k])) return false;
    keys[k] = zrank_key(v[k]);
  }
  uint32_t* a = col->order;
  uint32_t* b = scratch;
  for (int64_t k = 0; k < n; ++k) a[k] = static_cast<uint32_t>(k);
  if (n < kRadixFrom)
    std::sort(a, a + n, [keys](uint32_t i, uint32_t j) { return keys[i] < keys[j]; });
  else
    radix_by_key(keys, a, b, n);
  if (a != col->order) std::memcpy(col->order, a, static_cast<size_t>(n) * sizeof *a);
  // Runs of equal values: one rank each, and their ties in ascending order.
  tie_sums ties{0, 0.0};
  uint32_t r = 0;
  int64_t run = 0;
  uint32_t* const order = col->order;
  for (int64_t p = 0; p < n; ++p) {
    if (p > 0 && keys[order[p]] != keys[order[p - 1]]) {
      add_run(ties, p - run);
      run = p;
      ++r;
    }
    col->rank[order[p]] = r;
    if (col->sorted_rank) col->sorted_rank[p] = r;
  }
  add_run(ties, n - run);
  col->ranks = r + 1;
  col->tie_pairs = ties.pairs;
  col->tie_t2 = ties.t2;
  if (col->ranks == static_cast<uint64_t>(n)) col->sorted_rank = nullptr;
  return true;
}

double kendall_tau_sorted(const kendall_column& x, const kendall_column& y, int64_t n,
                          uint32_t* seq, uint64_t* table) {
  if (n < 2 || x.ranks < 2 || y.ranks < 2) return dot();
  // The y ranks in x order; inside each run of equal x, in ascending order
  // (as Knight's sort by (x, y) leaves them), where the pairs tied in both
  // are counted.
  for (int64_t p = 0; p < n; ++p) seq[p] = y.rank[x.order[p]];
  int64_t n3 = 0;
  if (const uint32_t* xr = x.sorted_rank)
    for (int64_t p = 0; p < n;) {
      int64_t q = p + 1;
      while (q < n && xr[q] == xr[p]) ++q;
      if (q - p > 1) {
        std::sort(seq + p, seq + q);
        for (int64_t k = p; k < q;) {
          int64_t e = k + 1;
          while (e < q && seq[e] == seq[k]) ++e;
          n3 += (e - k) * (e - k - 1) / 2;
          k = e;
        }
      }
      p = q;
    }
  const int64_t discordant = count_inversions(seq, n, y.ranks, table);
  const int64_t n0 = n * (n - 1) / 2;
  const double S = static_cast<double>(n0 - x.tie_pairs - y.tie_pairs + n3 - 2 * discordant);
  const double h = static_cast<double>(n);
  const double o = h * (h - 1);
  return corrsq(n, 0, 0, (o - x.tie_t2) * 0.5, (o - y.tie_t2) * 0.5, S);
}
