// Convergence criteria, limits and the iteration history of the
// derivative-based techniques.
#include <algorithm>
#include <cmath>

#include "optserver/internal.h"

namespace zopt {

namespace {

// num / den for the relative criteria; a zero denominator admits only a
// zero numerator.
double relative(double num, double den) {
  // A zero denominator with a zero numerator counts as 0, so the criterion can hold. Any other
  // numerator over a zero denominator gives infinity, so the criterion never holds. For example,
  // 0.5 over 2 gives 0.25.
  if (den > 0) return num / den;
  return num == 0 ? 0 : kInf;
}

// A negative tolerance switches the criterion off. A NaN value fails the comparison, so it never
// meets any tolerance.
bool met(double value, double tol) { return tol >= 0 && value <= tol; }

}  // namespace

int32_t check_start(problem& pb, const iterate& cur, const measures& m) {
  const settings& s = pb.s;
  // With MINITER set, nothing is tested at the start; check_iteration applies the MINITER count
  // later.
  if (s.miniter > 0) return kGoOn;
  // The floor fsize keeps a tiny objective from inflating the relative criteria: with f = 1e-3 and
  // fsize = 1 the denominator is 1.
  const double fden = std::max(std::fabs(cur.f), s.fsize);
  // ABSCONV is tested whatever its hold count. The criteria based on change need two points, so
  // they wait for check_iteration. The first criterion met wins, in the order written.
  if (cur.f <= s.absconv) return OPT_STATUS_ABSCONV;
  if (s.hold[OPT_STATUS_ABSGCONV] == 1 && met(m.maxg, s.absgconv)) return OPT_STATUS_ABSGCONV;
  // A ghg of -1 means g'H^{-1}g is unknown, so FCONV2 and GCONV are skipped.
  if (m.ghg >= 0) {
    if (s.hold[OPT_STATUS_FCONV2] == 1 && met(relative(0.5 * m.ghg, fden), s.fconv2))
      return OPT_STATUS_FCONV2;
    if (s.hold[OPT_STATUS_GCONV] == 1 && met(relative(m.ghg, fden), s.gconv)) return OPT_STATUS_GCONV;
  }
  if (m.gconv2 >= 0 && s.hold[OPT_STATUS_GCONV2] == 1 && met(m.gconv2, s.gconv2))
    return OPT_STATUS_GCONV2;
  return kGoOn;
}

int32_t check_iteration(problem& pb, const iterate& prev, const iterate& cur, const measures& m) {
  const settings& s = pb.s;
  // A zero-length x leaves dx2 and xrel at 0, so both x criteria hold whenever they are switched
  // on.
  const double df = std::fabs(cur.f - prev.f);
  double dx2 = 0, xrel = 0;
  for (size_t i = 0; i < cur.x.size(); ++i) {
    const double dx = std::fabs(cur.x[i] - prev.x[i]);
    dx2 += dx * dx;
    // The per-component relative change uses the larger of both values and xsize as its scale: x
    // going from 2 to 2.002 with xsize 0 gives 0.002/2.002, about 1e-3.
    xrel = std::max(xrel, relative(dx, std::max({std::fabs(cur.x[i]), std::fabs(prev.x[i]), s.xsize})));
  }
  const double fden = std::max(std::fabs(cur.f), s.fsize);
  bool holds[10] = {};
  holds[OPT_STATUS_ABSCONV] = cur.f <= s.absconv;
  holds[OPT_STATUS_ABSFCONV] = met(df, s.absfconv);
  holds[OPT_STATUS_ABSGCONV] = met(m.maxg, s.absgconv);
  holds[OPT_STATUS_ABSXCONV] = met(std::sqrt(dx2), s.absxconv);
  // FCONV scales by the previous objective, while FCONV2 and GCONV scale by the current one.
  holds[OPT_STATUS_FCONV] = met(relative(df, std::max(std::fabs(prev.f), s.fsize)), s.fconv);
  holds[OPT_STATUS_FCONV2] = m.ghg >= 0 && met(relative(0.5 * m.ghg, fden), s.fconv2);
  holds[OPT_STATUS_GCONV] = m.ghg >= 0 && met(relative(m.ghg, fden), s.gconv);
  holds[OPT_STATUS_GCONV2] = m.gconv2 >= 0 && met(m.gconv2, s.gconv2);
  holds[OPT_STATUS_XCONV] = met(xrel, s.xconv);
  // Streaks are updated before the MINITER test, so iterations inside MINITER still count towards
  // a hold count. A criterion that fails once resets its streak to 0.
  for (int k = OPT_STATUS_ABSCONV; k <= OPT_STATUS_XCONV; ++k)
    pb.streak[k] = holds[k] ? pb.streak[k] + 1 : 0;
  if (static_cast<double>(pb.iterations) < s.miniter) return kGoOn;
  for (int k = OPT_STATUS_ABSCONV; k <= OPT_STATUS_XCONV; ++k)
    if (holds[k] && pb.streak[k] >= s.hold[k]) return k;
  return kGoOn;
}

int32_t check_limits(problem& pb) {
  // The iteration limit is checked first and records OPT_LIMIT_ITERATIONS. limit_reached then
  // covers the evaluation count and the time, setting pb.limit itself.
  if (static_cast<double>(pb.iterations) >= pb.s.maxiter) {
    pb.limit = OPT_LIMIT_ITERATIONS;
    return OPT_STATUS_LIMIT;
  }
  if (limit_reached(pb)) return OPT_STATUS_LIMIT;
  return kGoOn;
}

void history_start(problem& pb) {
  if (!pb.s.history) return;
  say(pb.area, pb.s, OPT_MSG_PLAIN, OPT_MSG_HEAD1);
  say(pb.area, pb.s, OPT_MSG_PLAIN, OPT_MSG_HEAD2);
}

// One row: the id names the columns present (see OPT_ROW_STEP).
void history_row(problem& pb, const iterate& cur, double change, double maxg) {
  if (!pb.s.history) return;
  // The 64-bit counters are clamped to INT32_MAX for the 32-bit message inserts.
  const int32_t it = static_cast<int32_t>(std::min<int64_t>(pb.iterations, INT32_MAX));
  const int32_t rs = pb.restarts;
  const int32_t calls = static_cast<int32_t>(std::min<int64_t>(pb.nfev, INT32_MAX));
  const int32_t active = count_at_bounds(pb, cur.x.data());
  const bool hf = std::isfinite(cur.f), hc = std::isfinite(change), hg = std::isfinite(maxg);
  // The offsets are +6 when f is not finite, +3 when the change is not finite, and +1 or +2 as
  // maxg is finite or not. So all three present gives OPT_ROW_STEP+1, and f and maxg without a
  // change gives +4.
  const int32_t id = OPT_ROW_STEP + (hf ? 0 : 6) + (hc ? 0 : 3) + (hg ? 1 : 2);
  optimizer_area* a = pb.area;
  const int32_t L = OPT_MSG_HISTORY;
  // The inserts passed must match the columns that id announces, so each non-finite value is left
  // out instead of printed.
  if (hf && hc && hg) say(a, pb.s, L, id, it, rs, calls, cur.f, change, maxg, active);
  else if (hf && hc) say(a, pb.s, L, id, it, rs, calls, cur.f, change, active);
  else if (hf && hg) say(a, pb.s, L, id, it, rs, calls, cur.f, maxg, active);
  else if (hf) say(a, pb.s, L, id, it, rs, calls, cur.f, active);
  else if (hc && hg) say(a, pb.s, L, id, it, rs, calls, change, maxg, active);
  else if (hc) say(a, pb.s, L, id, it, rs, calls, change, active);
  else if (hg) say(a, pb.s, L, id, it, rs, calls, maxg, active);
  else say(a, pb.s, L, id, it, rs, calls, active);
}

}  // namespace zopt
