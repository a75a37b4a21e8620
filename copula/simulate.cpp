// Drawing from normal, t, Clayton, Gumbel and Frank copulas.
//
// The normal and t copulas are drawn through the Cholesky factor of the
// correlation matrix.  The Archimedean copulas are drawn by the frailty
// construction of Marshall & Olkin (1988): with V drawn from the law whose
// Laplace transform is the generator's inverse psi, U_j = psi(E_j / V) for
// independent unit exponentials E_j.  The frailties are a gamma law
// (Clayton), a positive stable law drawn by Kanter's (1975) representation in
// the form of Chambers, Mallows & Stuck (1976) (Gumbel), and a logarithmic
// series law drawn by Kemp's (1981) algorithms LS and LK (Frank); a gamma or
// stable frailty beyond the range of a double (a strong dependence) is taken
// on the log scale.  The two-dimensional Frank copula, and Clayton and Frank
// under the conditional method, are drawn by inverting the conditional
// distributions.
#include "copula/simulate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "copula/message_group.h"
#include "copula/procedure.h"
#include "numeric/normal.h"
#include "numeric/packed.h"
#include "numeric/vmath.h"
#include "runtime/strings.h"
#include "statlib/noncentral_t.h"
#include "statlib/posdf.h"
#include "statlib/special_common.h"
#include "zok/dataset.h"
#include "zok/log.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDmax = 1.7976931348623157e308;
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kNormalMin = std::numeric_limits<double>::min();  // 2^-1022
constexpr double kEps = 1.110223024625157e-16;
constexpr double kStableLimit = zspecial::kBig;
constexpr int kSequentialSteps = 9999;  // the logarithmic-series search's limit

// Values filled per call of a whole-run stream; the generator's buffer count
// is 32 bits wide, and NDRAWS x dimension may not be.
constexpr int64_t kChunkValues = int64_t{1} << 20;

enum : int32_t {
  MSG_FRANK_THETA = 37,
  MSG_NO_MEMORY = 501,
  MSG_COR_UNREADABLE = 502,
  MSG_CLAYTON_THETA = 503,
  MSG_STREAM = 504,
  MSG_FAMILY = 505,
  MSG_NOT_PD = 507,
  MSG_COR_ASYMMETRIC = 508,
  MSG_COR_DIAGONAL = 509,
  MSG_T_CDF = 510,
  MSG_T_DF = 511,
  MSG_COR_VARIABLES = 512,
  MSG_CLAYTON_OVERFLOW = 513,
  MSG_FRAILTY = 514,
  MSG_SEED = 515,
  MSG_TOO_MANY = 516,
  MSG_GUMBEL_THETA = 517,
  MSG_NO_FIT = 518,
  MSG_COR_ROWS = 519,
  MSG_FRANK_INDEPENDENT = 522,
};

// The routines copulasim chooses between.
enum route : int32_t {
  ROUTE_NONE = -1,
  ROUTE_NORMAL,
  ROUTE_T,
  ROUTE_CLAYTON_MAR,
  ROUTE_CLAYTON_CON,
  ROUTE_GUMBEL_MAR,
  ROUTE_FRANK_MAR,
  ROUTE_FRANK_CON,
};
constexpr int32_t kFrailtyMethod = 3;

route route_of(const copula_sim_record* sim) {
  switch (sim->family) {
    case COPULA_NORMAL: return ROUTE_NORMAL;
    case COPULA_T: return ROUTE_T;
    case COPULA_CLAYTON:
      return sim->method == kFrailtyMethod ? ROUTE_CLAYTON_MAR : ROUTE_CLAYTON_CON;
    case COPULA_GUMBEL: return ROUTE_GUMBEL_MAR;  // the only Gumbel routine
    case COPULA_FRANK:
      return sim->method == kFrailtyMethod && sim->dimension != 2 ? ROUTE_FRANK_MAR
                                                                   : ROUTE_FRANK_CON;
    default: return ROUTE_NONE;
  }
}

// Logs the SIMULATE's error.  A failure of its copula or its COR= data set
// fails this statement alone; no memory, no random-number stream and a family
// that cannot be simulated leave nothing sound to go on.
void simlog(copula_sim_record* sim, int number) {
  xpmlog(COPULA_MESSAGE_GROUP, number, static_cast<int>(sim->name_length), sim->name ? sim->name : "");
  if (number != MSG_NO_MEMORY && number != MSG_STREAM && number != MSG_FAMILY) sim->failed = 1;
}

// Work memory from the step pool, handed back when the routine returns.
class scratch {
 public:
  explicit scratch(qk_pool* pool) : pool_(pool) {}
  ~scratch() {
    for (int i = count_; i-- > 0;) pool_->ops->release(pool_, blocks_[i]);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  void* get(int64_t bytes) {
    if (count_ == kBlocks || bytes < 0) return nullptr;
    void* p = pool_->ops->alloc(pool_, static_cast<uint64_t>(std::max<int64_t>(bytes, 8)),
                                QK_POOL_ZERO);
    if (p) blocks_[count_++] = p;
    return p;
  }
  double* doubles(int64_t n) { return static_cast<double*>(get(n * 8)); }
  mrs_generator* generator() { return static_cast<mrs_generator*>(get(3000)); }

 private:
  static constexpr int kBlocks = 8;
  qk_pool* pool_;
  void* blocks_[kBlocks] = {};
  int count_ = 0;
};

double* pool_doubles(qk_pool* pool, int64_t n) {
  return static_cast<double*>(
      pool->ops->alloc(pool, static_cast<uint64_t>(std::max<int64_t>(n, 1)) * 8, QK_POOL_ZERO));
}

int64_t packed_size(int32_t d) { return int64_t{d} * (d + 1) / 2; }

// Draws a whole-run stream fills per call.
int64_t chunk_draws(int32_t d) { return std::max<int64_t>(1, kChunkValues / std::max(d, 1)); }

// The record's uniform draws, n x d doubles from the step pool (they stay);
// false after message 501.
bool alloc_draws(copula_sim_record* sim, qk_pool* pool) {
  sim->uniform_draws = pool_doubles(pool, sim->draws * sim->dimension);
  if (sim->uniform_draws) return true;
  simlog(sim, MSG_NO_MEMORY);
  return false;
}

bool is_finite(double x) { return std::isfinite(x); }

// The copula's parameter (DF or THETA); false when there is none.
bool parameter_of(const copula_sim_record* sim, double* value) {
  if (!sim->parameter) return false;
  *value = *sim->parameter;
  return !wzmis(*value);
}

// The THETA each Archimedean routine accepts (a NaN never passes).
bool clayton_theta(double t) { return t > 0 && is_finite(t); }
bool gumbel_theta(double t) { return t >= 1 && is_finite(t); }
bool nonzero_theta(double t) { return t > 0 || t < 0; }
bool frank_theta(double t) { return nonzero_theta(t) && is_finite(t); }
// A fitted Frank THETA may be 0, the family's independence limit.
bool fitted_frank_theta(double t) { return is_finite(t); }

// An Archimedean routine's THETA, checked by valid (message otherwise), and
// room for its draws; false after the message.
bool theta_and_draws(copula_sim_record* sim, qk_pool* pool, bool (*valid)(double), int message,
                     double* theta) {
  if (!parameter_of(sim, theta) || !valid(*theta)) {
    simlog(sim, message);
    return false;
  }
  return alloc_draws(sim, pool);
}

// ln(e^a + e^b) without overflow.
double log_add(double a, double b) {
  double hi = std::max(a, b), lo = std::min(a, b);
  if (hi == -HUGE_VAL) return hi;
  return hi + std::log1p(std::exp(lo - hi));
}

// Factors the packed matrix L in place; false when a row's remainder is
// below the tolerance (or not a number).
bool factor(double* L, int32_t d, double tol) {
  for (int32_t i = 0; i < d; ++i) {
    double r = zchol(i, L, tol);
    if (!(r >= tol)) return false;
  }
  return true;
}

// Reads the COR= data set into a new packed matrix stored in the record: one
// observation per variable, each the correlations of one variable with all of
// them, symmetric with a unit diagonal; missing values are skipped.  0, 1 on
// failure, 2049 when the data end before the observation count.
int32_t read_cov(copula_sim_record* sim, qk_pool* pool) {
  host_dataset* ds = sim->cor_data;
  const int32_t d = sim->dimension;
  if (!ds || d < 1) return 1;
  int32_t nvars = 0;
  if (xvallvr(ds, &nvars) != 0) return 1;
  if (nvars != d) {
    simlog(sim, MSG_COR_VARIABLES);
    return 1;
  }
  scratch s(pool);
  double* row = s.doubles(d);
  double* m = pool_doubles(pool, packed_size(d));
  if (!row || !m) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  host_getmap* map = nullptr;
  if (xvgeti(ds, d, &map) != 0 || !map) return 1;
  int32_t status = 0;
  for (int32_t i = 1; i <= d && status == 0; ++i)
    status = xvgetd(map, i, 0, &row[i - 1], 8, 1, 0, 0);
  if (status == 0) status = xvsele(ds, nullptr);
  if (status == 0) status = xvgete(map);
  int64_t nobs = -1;
  if (status == 0) status = xoinfo(ds, XO_INFO_NOBS, &nobs);
  if (status != 0) {
    xvgett(map);
    return 1;
  }

  // Read from the first observation: a DEFINE's data set may serve several
  // SIMULATE statements.
  host_cursor cur{};
  cur.ds = ds;
  cur.flags = 8;
  cur.op = XO_OP_FIRST;
  xopnt(&cur);
  cur.op = XO_OP_NEXT;
  int32_t result = 0;
  for (int64_t i = 0; nobs < 0 || i < nobs; ++i) {
    int32_t rc = ds->read(&cur);
    if (rc != 0 || ds->pending) rc = xofprc(&cur, rc, 4);
    if (rc != 0 && rc != XO_EOF) xprrlog(0, rc);
    if (rc == XO_EOF) {
      result = nobs < 0 && i >= d ? 0 : XO_EOF;
      break;
    }
    if (rc != 0) {
      result = 1;
      break;
    }
    // A row beyond the last variable has no place in the matrix.
    if (i >= d) {
      simlog(sim, MSG_COR_ROWS);
      result = 1;
      break;
    }
    xyvget(map, 0);
    const int32_t r = static_cast<int32_t>(i);
    for (int32_t j = 0; j < d && result == 0; ++j) {
      double v = row[j];
      if (wzmis(v)) continue;
      if (j == r && v != 1.0) {
        simlog(sim, MSG_COR_DIAGONAL);
        result = 1;
      } else if (j < r && v != m[zisub(r, j)]) {
        simlog(sim, MSG_COR_ASYMMETRIC);
        result = 1;
      } else if (j >= r) {
        m[zisub(r, j)] = v;
      }
    }
    if (result != 0) break;
  }
  xvgett(map);
  sim->correlation = m;
  return result;
}

// The correlation matrix and tolerance of the normal and t routines.  The t
// routine goes on with what a COR= data set that ends early held.
bool correlation_input(copula_sim_record* sim, qk_pool* pool, bool t_routine, const double** R,
                       double* tol) {
  const int32_t d = sim->dimension;
  if (sim->from_fit) {
    copula_fit_record* fit = sim->fit;
    const double* c = fit ? fit->results.correlation : nullptr;
    if (!c) c = sim->correlation;
    if (!fit || !c || (fit->results.dimension != 0 && fit->results.dimension != d)) {
      simlog(sim, MSG_NO_FIT);
      return false;
    }
    *R = c;
    *tol = fit->tolerance;
    return true;
  }
  if (sim->cor_given) {
    int32_t rc = read_cov(sim, pool);
    if (rc == 1 || (rc != 0 && !t_routine) || !sim->correlation) {
      simlog(sim, MSG_COR_UNREADABLE);
      return false;
    }
    *R = sim->correlation;
    *tol = sim->tolerance;
    return true;
  }
  double* identity = pool_doubles(pool, packed_size(d));
  if (!identity) {
    simlog(sim, MSG_NO_MEMORY);
    return false;
  }
  for (int32_t i = 0; i < d; ++i) identity[zisub(i, i)] = 1.0;
  sim->correlation = identity;
  *R = identity;
  *tol = 0.0;
  return true;
}

// Sets a generator's buffer count for the next whole-run fill.
void set_count(mrs_generator* g, int64_t count) { g->buffer_count = static_cast<uint32_t>(count); }

// ---- Gumbel draws in the far tails --------------------------------------------
//
// The positive stable frailty of Kanter's representation is V = P / C with
// P = sin((pi/2 + T) alpha) (cos(alpha pi/2 + (alpha - 1) T) / W)^(theta - 1)
// and C = cos(T)^theta, alpha = 1/theta.  For a strong dependence (THETA from
// about 30 on) V is often a number a double cannot hold: P overflows (a small
// W raised to theta - 1), C underflows (T near +-pi/2 raised to theta), or
// both underflow to 0.  The quotient then fails (the overflow test below), or
// is 0/0 or 0.  From THETA 30 on P, C or V can also be a subnormal number,
// which keeps only some of its digits (often so from THETA in the hundreds),
// and -ln E / V overflows to infinity once V is below about 22 / 1.8e308:
// the draw became 0 (a row at the smallest double) or lost its digits.  The
// logarithm stays finite, and a draw needs V only through
// (-ln E / V)^alpha = exp(alpha (ln(-ln E) - ln V)).  So the quotient serves
// a draw where P, C and V are normal doubles and -ln E / V is finite, where
// it is exact to rounding, and only there: elsewhere the frailty and its
// draws are taken on the log scale.  Every draw the quotient serves is
// computed exactly as before (the same seed and THETA give the same bytes).
// With the angle's uniform at least 2^-32 from 0 and 1 and W at most
// 32 ln 2, ln P >= -ln(2^32 theta / pi) - (theta - 1) (ln(2^32 / pi) + ln(32 ln 2))
// and ln V >= ln P: up to THETA 29 no part leaves the normal range.

// ln V = ln P - theta ln cos T, with
// ln P = ln sin((pi/2 + T) alpha) + (theta - 1) (ln cos(alpha pi/2 + (alpha - 1) T) - ln W).
// With T in (-pi/2, pi/2) and alpha in (0, 1) the sine's argument lies in
// (0, pi alpha) and the cosines' in (-pi/2, pi/2), so every logarithm is of a
// positive number (the angle's uniform is at least 2^-32 from 0 and 1, far
// more than rounding moves T); W is a positive exponential.  So ln V is
// finite for any draw of the streams; NaN would mean inputs out of range.
double gumbel_log_frailty(double T, double W, double theta, double alpha) {
  const double half_pi = kPi * 0.5;
  return std::log(std::sin((half_pi + T) * alpha)) +
         (theta - 1.0) * (std::log(std::cos(half_pi * alpha + (alpha - 1.0) * T)) - std::log(W)) -
         theta * std::log(std::cos(T));
}

// A Gumbel draw rounded into the open interval (0, 1).
//
// The draw exp(-y), y = (-ln E / V)^(1/theta) > 0, lies strictly inside the
// interval, but a double cannot always tell it from the ends: it rounds to 1
// when y is below about 2^-54 (a frailty larger than -ln E by a factor
// 2^(54 theta): with THETA 100, ln V above about 3740, which only the log
// scale can hold) and to 0 when y is above about 745.13 (a frailty tiny
// against -ln E).  Each margin is uniform, so these happen with probabilities
// of about 2^-54 and 2^-1075 a draw: real draws from the copula's tails, not
// failures.  So none of the obvious ways out is sound: stopping the run is
// what made strong dependence unusable; redrawing would bias the tails and
// shift every later draw of the streams; keeping 0 or 1 gives a value the
// copula takes with probability 0, at which the quantile function of an
// unbounded margin (normal scores, say) and a logarithm are infinite.  Each
// becomes instead the double of the open interval nearest to its exact value:
// 1 becomes 1 - 2^-53, the largest double below 1, and 0 becomes 2^-1074, the
// smallest positive (subnormal) double.  That moves a draw by less than one
// unit in the last place at that end of the interval, about what rounding the
// exact value to a double moves it anyway, so the draws keep their law; and
// the map is monotone, so no two draws change order (a larger floor such as
// the smallest normal double, 2^-1022, would put these draws above the
// subnormal ones that exp(-y) gives for y between about 708 and 745).  Draws
// already inside the interval, subnormal ones included, are left as they are:
// this changes no draw that lay in (0, 1) before.
double gumbel_open_unit(double u) {
  constexpr double kBelowOne = 1.0 - 0x1p-53;  // std::nextafter(1.0, 0.0)
  constexpr double kAboveZero = 0x1p-1074;     // std::numeric_limits<double>::denorm_min()
  if (u >= 1.0) return kBelowOne;
  if (u <= 0.0) return kAboveZero;
  return u;
}

}  // namespace

extern "C" {

int32_t createRandom(qk_pool*, uint32_t count, double* buffer, mrs_generator* generator,
                     int64_t seed) {
  // A seed outside the generator's range would silently become a clock seed
  // and the draws could not be repeated.
  if (!generator || seed < 1 || seed > COPULA_SEED_MAX) return -1;
  generator->seed = seed;
  generator->buffer_count = count;
  generator->buffer = buffer;
  return zmrsrnd(generator) == 0 ? 0 : -1;
}

int32_t copsim_stream_span(const copula_sim_record* sim) {
  switch (route_of(sim)) {
    case ROUTE_NORMAL:
    case ROUTE_CLAYTON_CON:
    case ROUTE_FRANK_CON: return 0;
    case ROUTE_T:
    case ROUTE_CLAYTON_MAR: return 2;
    case ROUTE_GUMBEL_MAR:
    case ROUTE_FRANK_MAR: return 3;
    default: return -1;
  }
}

int32_t sim_copula_Normal(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  if (!alloc_draws(sim, pool)) return 1;
  const double* R = nullptr;
  double tol = 0;
  if (!correlation_input(sim, pool, false, &R, &tol)) return 1;
  scratch s(pool);
  mrs_generator* g = s.generator();
  double* z = s.doubles(2 * int64_t{d});
  double* L = s.doubles(packed_size(d));
  if (!g || !z || !L) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  std::memcpy(L, R, static_cast<size_t>(packed_size(d)) * 8);
  if (!factor(L, d, tol)) {
    simlog(sim, MSG_NOT_PD);
    return 1;
  }
  double* x = z + d;
  if (createRandom(pool, static_cast<uint32_t>(d), z, g, sim->seed) != 0) {
    simlog(sim, MSG_STREAM);
    return 1;
  }
  double* U = sim->uniform_draws;
  for (int64_t k = 0; k < n; ++k) {
    g->FillTheBufferNORMAL(g);
    zmpclc(x, L, z, d, 1);
    for (int32_t j = 0; j < d; ++j) U[k * d + j] = zprbnrm(x[j]);
  }
  return 0;
}

int32_t sim_copula_t(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  if (!alloc_draws(sim, pool)) return 1;
  const double* R = nullptr;
  double tol = 0;
  if (!correlation_input(sim, pool, true, &R, &tol)) return 1;
  double nu = 0;
  if (!parameter_of(sim, &nu) || !(nu > 0) || !is_finite(nu)) {
    simlog(sim, MSG_T_DF);
    return 1;
  }
  scratch s(pool);
  double* L = s.doubles(packed_size(d));
  mrs_generator* gz = s.generator();
  mrs_generator* gw = s.generator();
  double* z = s.doubles(d);
  double* w = s.doubles(1);
  double* x = s.doubles(d);
  if (!L || !gz || !gw || !z || !w || !x) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  std::memcpy(L, R, static_cast<size_t>(packed_size(d)) * 8);
  if (!factor(L, d, tol)) {
    simlog(sim, MSG_NOT_PD);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(d), z, gz, sim->seed + 1) != 0 ||
      createRandom(pool, 1, w, gw, sim->seed + 2) != 0) {
    simlog(sim, MSG_STREAM);
    return 1;
  }
  double* U = sim->uniform_draws;
  for (int64_t k = 0; k < n; ++k) {
    gz->FillTheBufferNORMAL(gz);
    double chi2 = 2.0 * gw->GetOneVariateGAMMA(gw, nu / 2.0);
    zmpclc(x, L, z, d, 1);
    double scale = std::sqrt(nu / chi2);
    for (int32_t j = 0; j < d; ++j) {
      double u = 0;
      if (zplbtnc(&u, scale * x[j], nu, 0.0) == 1) {
        simlog(sim, MSG_T_CDF);
        return 1;
      }
      U[k * d + j] = u;
    }
  }
  return 0;
}

// Rows whose frailties and exponentials the frailty method draws at once.
constexpr int64_t kClaytonBlock = 1024;

// The draws of a row whose frailty V the quotient 1 - ln E / V cannot serve,
// from S = ln(V) / theta: U = (1 - ln E / V)^(-1/theta)
// = exp(S - ln(V - ln E) / theta), with no quotient and no power.  Such a V
// is below 22 / 1.8e308, far below -ln E >= 2^-32, so nothing cancels.
// False for a frailty the generator could not draw (S missing).
bool clayton_log_row(const double* e, double v, double S, double alpha, double* u, int32_t d) {
  if (!(S <= 0)) return false;
  for (int32_t j = 0; j < d; ++j) u[j] = std::exp(S - alpha * std::log(v - std::log(e[j])));
  return true;
}

int32_t sim_copula_Clayton_Mar(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  double theta = 0;
  if (!theta_and_draws(sim, pool, clayton_theta, MSG_CLAYTON_THETA, &theta)) return 1;
  // The two streams are drawn a block of rows at a time: a buffer is filled
  // value after value from its stream, so the draws are those of one row at
  // a time.
  const int64_t block = n < kClaytonBlock ? (n > 0 ? n : 1) : kClaytonBlock;
  scratch s(pool);
  mrs_generator* ge = s.generator();
  double* E = s.doubles(d * block);
  mrs_generator* gv = s.generator();
  double* V = s.doubles(block);
  double* S = s.doubles(block);
  auto* far = static_cast<uint8_t*>(s.get(block));
  auto* start = static_cast<mrs_generator*>(s.get(sizeof(mrs_generator)));
  if (!ge || !E || !gv || !V || !S || !far || !start) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(block), V, gv, sim->seed + 1) != 0 ||
      createRandom(pool, static_cast<uint32_t>(d * block), E, ge, sim->seed + 2) != 0) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  const double shape = 1.0 / theta, power = -1.0 / theta;
  for (int64_t k0 = 0; k0 < n; k0 += block) {
    const int64_t m = std::min(block, n - k0);
    std::memcpy(start, gv, sizeof *gv);  // the frailties' stream where this block starts
    gv->FillTheBufferGAMMA(gv, shape);
    ge->FillTheBufferUNIFORM(ge);
    // ln E, then 1 - ln E / V, then its power, in the draws' own slots: the
    // logarithms and powers of a block go through the array kernels.
    double* u = sim->uniform_draws + k0 * d;
    zvlog(E, u, m * d);
    // A row whose quotient overflows, or whose V is subnormal (with too few
    // digits) or 0, is drawn from S instead; every other row as it always
    // was.  The check is gathered over the block, so that its loop has no
    // branch.
    bool any_far = false;
    for (int64_t r = 0; r < m; ++r) {
      const double v = V[r];
      const bool small = !(std::fabs(v) >= 1);
      bool overflow = false;
      double* x = u + r * d;
      for (int32_t j = 0; j < d; ++j) {
        const double le = x[j];
        overflow |= small & !(std::fabs(le) <= std::fabs(v) * kDmax);
        x[j] = 1.0 - le / v;
      }
      const bool f = overflow | !(v >= kNormalMin);
      far[r] = f;
      any_far |= f;
    }
    zvpow(u, power, u, m * d);
    if (!any_far) continue;
    // A gamma of shape 1/theta lies below the smallest normal double 2^-1022
    // with probability about 2^(-1022 / theta): one draw in 130000 at THETA
    // 60, one in two at 1000, never below THETA 31 (it is at least
    // 0.5 u^theta with u >= 2^-32).  For a block that holds one, its
    // frailties are drawn again from where their stream stood at the block's
    // start, with S = ln(V) / theta: the same frailties from the same
    // uniforms, so the stream goes on as it would have.
    std::memcpy(gv, start, sizeof *gv);
    mrs_fill_gamma_log(gv, shape, S);
    for (int64_t r = 0; r < m; ++r) {
      if (far[r] && !clayton_log_row(E + r * d, V[r], S[r], shape, u + r * d, d)) {
        simlog(sim, MSG_CLAYTON_OVERFLOW);
        return 1;
      }
    }
  }
  return 0;
}

int32_t sim_copula_Clayton_Con(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  double theta = 0;
  if (!theta_and_draws(sim, pool, clayton_theta, MSG_CLAYTON_THETA, &theta)) return 1;
  const int64_t chunk = chunk_draws(d);
  scratch s(pool);
  mrs_generator* g = s.generator();
  double* V = s.doubles(chunk * d);
  if (!g || !V) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(chunk * d), V, g, sim->seed) != 0) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  double* U = sim->uniform_draws;
  for (int64_t k0 = 0; k0 < n; k0 += chunk) {
    const int64_t m = std::min(chunk, n - k0);
    set_count(g, m * d);
    g->FillTheBufferUNIFORM(g);
    for (int64_t i = 0; i < m; ++i) {
      const double* v = V + i * d;
      double* u = U + (k0 + i) * d;
      u[0] = v[0];
      double S = 0;
      for (int32_t c = 1; c < d; ++c) {
        S += std::pow(u[c - 1], -theta);
        u[c] = std::pow((S - c + 1) * (std::pow(v[c], -theta / (1 + c * theta)) - 1) + 1,
                        -1.0 / theta);
      }
    }
  }
  return 0;
}

double copsim_gumbel_log_draw(double e, double log_v, double alpha) {
  return gumbel_open_unit(std::exp(-std::exp(alpha * (std::log(-std::log(e)) - log_v))));
}

int32_t sim_copula_Gumbel_Mar(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  double theta = 0;
  if (!theta_and_draws(sim, pool, gumbel_theta, MSG_GUMBEL_THETA, &theta)) return 1;
  const int64_t chunk = chunk_draws(d);
  scratch s(pool);
  mrs_generator* ga = s.generator();
  mrs_generator* gw = s.generator();
  mrs_generator* ge = s.generator();
  double* A = s.doubles(chunk);
  double* W = s.doubles(chunk);
  double* E = s.doubles(chunk * d);
  if (!ga || !gw || !ge || !A || !W || !E) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(chunk), A, ga, sim->seed + 1) != 0 ||
      createRandom(pool, static_cast<uint32_t>(chunk), W, gw, sim->seed + 2) != 0 ||
      createRandom(pool, static_cast<uint32_t>(chunk * d), E, ge, sim->seed + 3) != 0) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  const double alpha = 1.0 / theta, half_pi = kPi * 0.5;
  // theta = 1 is the independence copula: the stable law of index 1 with
  // this Laplace transform is the point mass at 1.
  const bool independent = !(std::fabs(theta - 1.0) > kEps);
  double* U = sim->uniform_draws;
  for (int64_t k0 = 0; k0 < n; k0 += chunk) {
    const int64_t m = std::min(chunk, n - k0);
    set_count(ga, m);
    set_count(gw, m);
    set_count(ge, m * d);
    ga->FillTheBufferUNIFORM(ga);
    gw->FillTheBufferGAMMA(gw, 1.0);
    ge->FillTheBufferUNIFORM(ge);
    for (int64_t i = 0; i < m; ++i) {
      double V = 1.0;
      bool log_scale = false;  // the draws of this row come from ln V
      double log_v = 0.0;
      if (!independent) {
        const double T = (A[i] - 0.5) * kPi;
        const double P = std::sin((half_pi + T) * alpha) *
                         std::pow(std::cos(half_pi * alpha + (alpha - 1.0) * T) / W[i], theta - 1.0);
        const double C = std::pow(std::cos(T), theta);
        V = P / C;
        // The quotient fails where it would overflow (the old test, which
        // also catches a C that underflowed to 0 under a positive P) and
        // where it is not a positive finite number: 0/0 when P and C both
        // underflow, 0 when P alone does, and an infinite P over a C of 1.
        // It has lost digits where P, C or V is subnormal.  There, and only
        // there, the frailty is taken on the log scale.
        if ((std::fabs(C) < 1 && std::fabs(P) > std::fabs(C) * kStableLimit) ||
            !(V > 0 && V < HUGE_VAL) || !(P >= kNormalMin && C >= kNormalMin && V >= kNormalMin)) {
          log_v = gumbel_log_frailty(T, W[i], theta, alpha);
          if (std::isnan(log_v)) {
            simlog(sim, MSG_FRAILTY);
            return 1;
          }
          log_scale = true;
        }
      }
      const double* e = E + i * d;
      double* u = U + (k0 + i) * d;
      if (log_scale) {
        for (int32_t j = 0; j < d; ++j) u[j] = copsim_gumbel_log_draw(e[j], log_v, alpha);
      } else {
        for (int32_t j = 0; j < d; ++j) {
          // -ln E / V overflows for a V below 32 ln 2 / 1.8e308, about 5.5
          // times the smallest normal double: that draw comes from ln V.
          const double q = -std::log(e[j]) / V;
          u[j] = q < HUGE_VAL ? gumbel_open_unit(std::exp(-std::pow(q, alpha)))
                              : copsim_gumbel_log_draw(e[j], std::log(V), alpha);
        }
      }
    }
  }
  return 0;
}

int32_t sim_copula_Frank_Mar(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  double theta = 0;
  if (!theta_and_draws(sim, pool, nonzero_theta, MSG_FRANK_THETA, &theta)) return 1;
  const int64_t chunk = chunk_draws(d);
  scratch s(pool);
  mrs_generator* ge = s.generator();
  mrs_generator* gu = s.generator();
  mrs_generator* gv = s.generator();
  double* E = s.doubles(chunk * d);
  double* Ub = s.doubles(1);
  double* Vb = s.doubles(1);
  if (!ge || !gu || !gv || !E || !Ub || !Vb) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(chunk * d), E, ge, sim->seed + 1) != 0 ||
      createRandom(pool, 1, Ub, gu, sim->seed + 2) != 0 ||
      createRandom(pool, 1, Vb, gv, sim->seed + 3) != 0) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  // alpha = 1 - e^-theta, the logarithmic series' parameter; a negative
  // theta has none.
  const double alpha = -std::expm1(-theta);
  if (!(alpha >= 0 && alpha <= 1) || !is_finite(theta)) {
    simlog(sim, MSG_FRAILTY);
    return 1;
  }
  const double p0 = alpha / theta;  // -alpha / ln(1 - alpha)
  const double lost = std::exp(-theta);
  double* U = sim->uniform_draws;
  for (int64_t k0 = 0; k0 < n; k0 += chunk) {
    const int64_t m = std::min(chunk, n - k0);
    set_count(ge, m * d);
    ge->FillTheBufferUNIFORM(ge);
    for (int64_t i = 0; i < m; ++i) {
      gu->FillTheBufferUNIFORM(gu);
      double u = Ub[0];
      double X = 1;
      if (alpha < 0.95) {
        // LS: sequential search of the distribution function.
        double p = p0;
        int steps = 0;
        while (u > p) {
          if (++steps > kSequentialSteps) {
            simlog(sim, MSG_FRAILTY);
            return 1;
          }
          u -= p;
          X += 1;
          p *= alpha * (X - 1) / X;
        }
      } else if (!(u > alpha)) {
        // LK: the mixture representation of the logarithmic series.
        const double v = gv->GetOneVariateUNIFORM(gv);
        const double q = -std::expm1(-theta * v);
        if (u >= q * q) {
          X = u > q ? 1 : 2;
        } else {
          // ln q as ln(1 - e^-theta v): q itself rounds to 1 once theta v
          // passes about 37, where ln q is still far from 0.
          const double lq = std::log1p(-std::exp(-theta * v)), lu = std::log(u);
          if (std::fabs(lq) < 1 && !(std::fabs(lu) <= std::fabs(lq) * kDmax)) {
            simlog(sim, MSG_FRAILTY);
            return 1;
          }
          X = std::floor(lu / lq + 1);
        }
      }
      const double* e = E + i * d;
      double* out = U + (k0 + i) * d;
      for (int32_t j = 0; j < d; ++j) {
        // psi(t) = -ln(1 - alpha e^-t) / theta at t = -ln(E) / X.  1 - D alpha
        // is formed as (1 - D) + D e^-theta so that a large theta (alpha
        // rounding to 1, D near 1) keeps its digits.
        const double le = std::log(e[j]) / X;
        const double D = std::exp(le);
        const double Da = D * alpha;
        double r;
        if (Da < 0.5) {
          r = -std::log1p(-Da) / theta;
        } else {
          const double R = -std::expm1(le) + D * lost;
          r = R >= kTiny ? -std::log(R) / theta : -1;
        }
        if (!(r >= 0)) {
          simlog(sim, MSG_FRAILTY);
          return 1;
        }
        out[j] = r;
      }
    }
  }
  return 0;
}

int32_t sim_copula_Frank_Con(copula_sim_record* sim, qk_pool* pool) {
  const int64_t n = sim->draws;
  const int32_t d = sim->dimension;
  double theta = 0;
  if (!theta_and_draws(sim, pool, sim->from_fit ? fitted_frank_theta : frank_theta, MSG_FRANK_THETA, &theta))
    return 1;
  scratch s(pool);
  mrs_generator* g = s.generator();
  double* b = s.doubles(d);
  if (!g || !b) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  if (createRandom(pool, static_cast<uint32_t>(d), b, g, sim->seed) != 0) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  double* U = sim->uniform_draws;
  for (int64_t k = 0; k < n; ++k) {
    g->FillTheBufferUNIFORM(g);
    const double u = b[0];
    U[k * d] = u;
    if (d < 2) continue;
    // The inverse of C(v | u): with l = e^-theta and t = e^-theta u,
    //   v' = -ln(1 + (1 - l) v / (v (t - 1) - t)) / theta
    //      = [ln(v + t (1 - v)) - ln(t (1 - v) + l v)] / theta,
    // the second form in logarithms so that no term cancels or overflows.
    const double v = b[1];
    // THETA 0: C(v | u) = v, the draws are independent.
    if (theta == 0) {
      U[k * d + 1] = v;
      continue;
    }
    const double lt1v = -theta * u + std::log1p(-v);
    const double lv = std::log(v);
    U[k * d + 1] = (log_add(lv, lt1v) - log_add(lt1v, -theta + lv)) / theta;
  }
  return 0;
}

int32_t copulasim(copula_sim_record* sim) {
  if (!sim || !sim->control || !sim->control->step_pool) return 1;
  copula_control* control = sim->control;
  qk_pool* pool = control->step_pool;

  if (sim->from_fit) {
    // A FIT that failed (or was skipped) in this group left no estimates.
    copula_fit_record* fit = sim->fit;
    if (!fit || !fit->results.fitted) {
      simlog(sim, MSG_NO_FIT);
      return 1;
    }
    sim->family = fit->family;
    sim->dimension = static_cast<int32_t>(control->var_list.count);
    double* p = pool_doubles(pool, 1);
    if (!p) {
      simlog(sim, MSG_NO_MEMORY);
      return 1;
    }
    if (fit->parameters.count >= 1 && fit->params.count >= 1 && fit->params.values)
      *p = fit->params.values[0];
    sim->parameter = p;
    // A Frank THETA of 0 (Kendall's tau 0 under calibration) is the
    // family's independence limit, which the conditional method draws.
    if (fit->family == COPULA_FRANK && sim->dimension == 2 && *p == 0)
      xpmlog(COPULA_MESSAGE_GROUP, MSG_FRANK_INDEPENDENT, static_cast<int>(sim->name_length),
             sim->name ? sim->name : "");
  }

  const route r = route_of(sim);
  if (r == ROUTE_NONE) {
    simlog(sim, MSG_FAMILY);
    return 1;
  }
  const int32_t d = sim->dimension;
  const int64_t n = sim->draws;
  if (d < 1 || n < 0 || n > INT64_MAX / 8 / d) {
    xpmlog(COPULA_MESSAGE_GROUP, MSG_TOO_MANY, static_cast<int>(sim->name_length), sim->name ? sim->name : "",
           static_cast<long long>(n), static_cast<int>(d));
    return 1;
  }
  if (sim->family == COPULA_FRANK && d > 2) {
    double theta = 0;
    if (!parameter_of(sim, &theta) || !(theta >= COPULA_THETA_MIN)) {
      simlog(sim, MSG_FRANK_THETA);
      return 1;
    }
  }
  const int32_t span = copsim_stream_span(sim);
  if (sim->seed < 1 || sim->seed > COPULA_SEED_MAX - span) {
    xpmlog(COPULA_MESSAGE_GROUP, MSG_SEED, static_cast<int>(sim->name_length), sim->name ? sim->name : "",
           static_cast<long long>(sim->seed_given > 0 ? sim->seed_given : sim->seed));
    return 1;
  }

  int32_t rc = 1;
  switch (r) {
    case ROUTE_NORMAL: rc = sim_copula_Normal(sim, pool); break;
    case ROUTE_T: rc = sim_copula_t(sim, pool); break;
    case ROUTE_CLAYTON_MAR: rc = sim_copula_Clayton_Mar(sim, pool); break;
    case ROUTE_CLAYTON_CON: rc = sim_copula_Clayton_Con(sim, pool); break;
    case ROUTE_GUMBEL_MAR: rc = sim_copula_Gumbel_Mar(sim, pool); break;
    case ROUTE_FRANK_MAR: rc = sim_copula_Frank_Mar(sim, pool); break;
    case ROUTE_FRANK_CON: rc = sim_copula_Frank_Con(sim, pool); break;
    default: break;
  }
  if (rc != 0) return 1;
  if (sim->margins != COPULA_EMPIRICAL) return 0;

  sim->scaled_draws = pool_doubles(pool, n * d);
  if (!sim->scaled_draws) {
    simlog(sim, MSG_NO_MEMORY);
    return 1;
  }
  return copmarg(nullptr, sim, 0) == 0 ? 0 : 1;
}

}  // extern "C"
