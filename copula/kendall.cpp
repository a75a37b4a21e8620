// Nonparametric correlation engine: Kendall's tau-b and its p-value,
// Spearman's rho, Hoeffding's D, complete-pair counts and medians.
#include "copula/kendall.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

// wzmis inline, for the per-observation loops: top 16 bits all ones.
inline bool missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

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
        if (missing(col[k])) continue;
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

int32_t KendallTau(const double* data, int32_t nvar, int64_t n, double* tau, double* work1,
                   double* work2, double* work3) {
  if (tau) *tau = dot();
  if (!data || !tau || !work1 || !work2 || !work3 || n < 0) return 1;
  if (n == 0) return 0;

  // work1: the two midrank arrays and the compacted rank pairs; work2: the
  // sort area, the two order arrays and the four concordance arrays; work3:
  // the variable map and the median-done flags.
  const double* columns[2] = {data, data + n};
  double* orders[2] = {work2 + 2 * n, work2 + 3 * n};
  int64_t counts[2] = {n, n};
  int32_t* const var_map = reinterpret_cast<int32_t*>(work3);
  int32_t* const median_done = var_map + 2;
  var_map[0] = 0;
  var_map[1] = 1;
  median_done[0] = median_done[1] = 0;
  double medians[2];
  double tau_b = dot(), p_value = dot();

  kendall_context ctx{};
  ctx.with_count = 1;
  ctx.var_count = 1;
  ctx.nvar = 2;
  ctx.want_tau = 1;
  ctx.sort_area = work2;
  ctx.columns = columns;
  ctx.orders = orders;
  ctx.rank_x = work1;
  ctx.rank_y = work1 + n;
  ctx.pair_x = work1 + 2 * n;
  ctx.pair_y = work1 + 3 * n;
  ctx.counts = counts;
  ctx.median_done = median_done;
  ctx.con_xorder = work2 + 4 * n;
  ctx.con_yorder = work2 + 5 * n;
  ctx.con_counts = work2 + 6 * n;
  ctx.con_buffer = work2 + 7 * n;
  ctx.tau = &tau_b;
  ctx.p_value = &p_value;
  ctx.var_map = var_map;
  ctx.medians = medians;
  if (cornr1(&ctx, n, 1)) return 1;
  *tau = tau_b;
  return 0;
}
