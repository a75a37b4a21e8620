// The optimization server's own records and the routines its files share.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "zok/optimizer.h"

namespace zopt {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr int32_t kMaxParams = 2000;  // dense n x n work stays below 32 MiB

// The record area->server points to; it lives in the server's kernel-layer
// pool, with the state arrays of the prepared problem.
struct server_record {
  qk_pool* pool;
  proclog_handler* log;      // taken from the procedure at the first message
  int32_t log_tried;         // 1 once the procedure was asked for a handler
  int32_t prepared;          // 1 after prepare succeeded, until reset
  int32_t count;             // parameters of the prepared problem
  int32_t ran;               // 1 after a run that left a point
  int32_t capacity;          // parameters the state arrays hold
};

// Settings in force for one run or covariance request.
struct settings {
  int32_t technique = OPT_TECH_NEWRAP;
  int32_t update = 0;
  // Convergence criteria; a negative value (or -inf for absconv) is off.
  double absconv = -kInf, absfconv = -1, absgconv = -1, absxconv = -1;
  double fconv = -1, fconv2 = -1, gconv = -1, gconv2 = -1, xconv = -1;
  // Successive iterations each criterion must hold, in the order of the
  // status codes ABSCONV .. XCONV (index 0 unused).
  int32_t hold[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  double maxiter = 0, maxfunc = 0, maxtime = kInf, miniter = 0;
  double fsize = 0, xsize = 0;
  double instep = 1;         // first step length factor, or trust radius factor
  double lsprecision = -1;   // curvature constant of the Wolfe line search (-1: technique's)
  double maxstep = kInf;     // largest Euclidean step
  double dampstep = 0;       // 0 off; else first step at most dampstep times the last
  int32_t inhessian = 0;     // 0 none; 1 Hessian at the start; 2 inhessian_value times I
  double inhessian_value = 0;
  double restart = 0;        // 0: the technique's default
  double lceps = 1e-8;       // a parameter this close (relative) to a bound is on it
  int32_t linesearch_max = 20;
  bool use_gradient = true, use_hessian = true;
  bool notes = false, history = false;
};

// One run: the problem as the server sees it.
struct problem {
  optimizer_area* area = nullptr;
  server_record* srv = nullptr;
  settings s;
  int32_t n = 0;
  std::vector<double> lo, hi;          // -inf / +inf where there is no bound
  bool bounded = false;
  int64_t nfev = 0;                    // evaluations the technique asked for
  int32_t nonfinite = 0;               // trial points rejected as not computable
  int32_t limit = 0;                   // OPT_LIMIT_... once a limit stops the run
  int32_t restarts = 0;
  int64_t iterations = 0;
  std::chrono::steady_clock::time_point start;
  int32_t streak[10] = {};             // successive iterations each criterion held
};

// A point with its objective and gradient.
struct iterate {
  std::vector<double> x, g;
  double f = kInf;
};

// Statuses of the evaluation routines.
enum eval_status : int { EV_OK = 0, EV_BAD = 1, EV_LIMIT = 2 };

// ---- options (options.cpp) ----
void options_clear(optimizer_options* o);
int32_t options_apply(optimizer_area* area, optimizer_options* o, const xs_statement* st);
// Fills s from the area's options and the technique's defaults.
void settings_resolve(const optimizer_area* area, settings& s);
const char* technique_name(int32_t technique);
bool is_missing(double x);

// ---- evaluation (evaluate.cpp) ----
int eval_f(problem& pb, const double* x, double* f, bool counted = true);
int eval_g(problem& pb, const double* x, double f, double* g);
// Full n x n Hessian into H (row major).  finite_only: differences even when
// a Hessian callback is installed.
int eval_h(problem& pb, const double* x, double f, const double* g, double* H,
           bool finite_only = false);
bool has_gradient(const problem& pb);
bool limit_reached(problem& pb);
double elapsed_seconds(const problem& pb);

// ---- bounds (evaluate.cpp) ----
double bound_tol(double b, double lceps);
void project(const problem& pb, double* x);
// free[i] = 1 for a parameter that may move: not fixed and not held at a
// bound by its gradient.
void free_set(const problem& pb, const double* x, const double* g, std::vector<char>& free);
int32_t count_at_bounds(const problem& pb, const double* x);
double max_free_abs(const std::vector<double>& g, const std::vector<char>& free);
// Zeroes the components of d that would leave a bound the parameter is on
// (within the bound tolerance).  Each removed term d_i g_i is not negative
// for a parameter the free set lets move, so a descent direction stays one.
void clip_direction(const problem& pb, const double* x, double* d);
// Largest alpha <= cap with x + alpha d inside the bounds.
double step_to_bounds(const problem& pb, const double* x, const double* d, double cap);
// x + alpha d, put exactly on a bound where it reaches one.
void move(const problem& pb, const double* x, const double* d, double alpha, double* out);

// ---- dense linear algebra (dense.cpp) ----
// In-place Cholesky of the n x n row-major A (lower triangle used); false
// when a pivot is not positive.
bool chol(double* A, int n);
void chol_solve(const double* L, int n, const double* b, double* x);
// Symmetric eigen decomposition by cyclic Jacobi rotations: eigenvalues
// ascending in w, vectors as the columns of V (row major).  A is destroyed.
bool jacobi_eigen(double* A, int n, double* w, double* V);
// Generalised inverse by sweeping the packed symmetric A in place
// (Goodnight 1979).  singular[i] = 1 for a pivot skipped as singular; false
// when a pivot is negative beyond the tolerance (A is not semidefinite).
bool sweep_inverse(double* A, int n, double tol, std::vector<char>& singular);
// The indices of the parameters with free[i] set; returns their number.
int gather(const std::vector<char>& free, int n, std::vector<int>& index);
// out = H restricted to the rows and columns in index (row major, m x m).
void reduce_matrix(const double* H, int n, const std::vector<int>& index, double* out);
// d = 0, then d[index[k]] = v[k].
void scatter(const std::vector<int>& index, const double* v, int n, double* d);
double dot(const double* a, const double* b, int n);
double norm2(const double* a, int n);
// Tries the Cholesky factor of A + tau I for tau = 0, then growing from
// 1e-3 times the largest diagonal element (Nocedal and Wright 2006,
// algorithm 3.3).  L gets the factor; returns tau, or -1 when no shift gives
// one (values not finite).
double chol_shifted(const double* A, int m, double* L);
// Solves (L L') x = -b; returns b'(LL')^{-1}b.
double newton_solve(const double* L, int m, const double* b, double* x);
// max |g_i| / sqrt(|f| H_ii) over the free parameters (GCONV2's measure), -1
// when f is 0 or no diagonal element is positive.
double gconv2_measure(const std::vector<double>& g, const std::vector<int>& index, const double* HF,
                      double f);

// ---- line searches (linesearch.cpp) ----
// Backtracking on the Armijo condition with safeguarded quadratic and cubic
// steps.  Sets next.x and next.f.  EV_OK, EV_BAD (no acceptable point) or EV_LIMIT.
int line_backtrack(problem& pb, const iterate& cur, const double* d, double slope, double alpha0,
                   double alpha_max, iterate& next, double* alpha);
// Line search for the strong Wolfe conditions; sets next.x, next.f, next.g.
int line_wolfe(problem& pb, const iterate& cur, const double* d, double slope, double alpha0,
               double alpha_max, double c2, iterate& next, double* alpha);

// ---- convergence and history (converge.cpp) ----
struct measures {
  double maxg = kInf;    // largest absolute free gradient element
  double ghg = -1;       // g'H^{-1}g on the free set, -1 when not known
  double gconv2 = -1;    // max |g_i| / sqrt(|f| H_ii), -1 when not known
};
// "No status yet": outside every run status.
constexpr int32_t kGoOn = INT32_MAX;
// Status when a criterion is met at the starting point, else kGoOn.
int32_t check_start(problem& pb, const iterate& cur, const measures& m);
// Status when a criterion is met after an iteration, else kGoOn.
int32_t check_iteration(problem& pb, const iterate& prev, const iterate& cur, const measures& m);
// Status when a limit stops the run before the next iteration, else kGoOn.
int32_t check_limits(problem& pb);
void history_start(problem& pb);
void history_row(problem& pb, const iterate& cur, double change, double maxg);

// ---- shared by the Newton-type techniques (newton.cpp) ----
// The free set, the Hessian and the system reduced to the free set.
struct newton_point {
  std::vector<char> free;
  std::vector<int> index;
  int m = 0;
  std::vector<double> H, HF, gF;
  double maxg = 0;
};
// Fills np at cur with the Hessian (eval_h).  EV_OK or EV_BAD.
int newton_setup(problem& pb, const iterate& cur, newton_point& np);
// The same with a Hessian approximation B (n x n) instead of eval_h.
void model_setup(problem& pb, const iterate& cur, const std::vector<double>& B, newton_point& np);
bool is_zero(const std::vector<double>& d);
// Makes d, already clipped at the bounds, a descent direction: when the
// bounds cut it to nothing or it does not descend, the steepest descent over
// the free set replaces it (each of its components points into the
// bounds).  false when that is zero too: the free gradient is zero.
bool usable_direction(const problem& pb, const iterate& cur, const std::vector<char>& free,
                      std::vector<double>& d);
// A point whose free gradient is exactly zero ends the run (every gradient
// criterion holds there) once MINITER allows it.
bool stationary_done(const problem& pb);
// Shortens d to MAXSTEP.
void limit_length(const problem& pb, std::vector<double>& d);
// The largest multiple of d that MAXSTEP allows (infinity without MAXSTEP).
double step_cap(const problem& pb, const std::vector<double>& d);
// The largest free gradient element at a point, for the history.
double free_maxg(const problem& pb, const iterate& it);
// Ends an iteration: prev = cur, cur = next, the count goes up and the row
// is written.
void advance(problem& pb, iterate& prev, iterate& cur, iterate& next);

// ---- quasi-Newton updates (quasi.cpp) ----
// Updates the Hessian approximation B (dual forms) or the inverse
// approximation H (BFGS, DFP) with the step s and gradient change y; skips
// the update (false) when s'y is not clearly positive.  On the first update
// (first set, cleared here) the matrix is first rescaled to the identity
// times y'y/s'y (Shanno and Phua 1978), or its inverse.
bool quasi_update(int32_t update, std::vector<double>& M, const std::vector<double>& s,
                  const std::vector<double>& y, int n, bool& first);
// The starting approximation: INHESSIAN's, else the identity.  For the
// inverse forms the inverse of it.  EV_OK, EV_BAD (the Hessian at the start
// cannot be computed) .
int quasi_start(problem& pb, const iterate& cur, int32_t update, std::vector<double>& M, bool& first);
bool inverse_form(int32_t update);

// ---- techniques ----
int32_t run_newton(problem& pb, iterate& it);    // newton.cpp
int32_t run_ridge(problem& pb, iterate& it);     // newton.cpp
int32_t run_trust(problem& pb, iterate& it);     // trust.cpp
int32_t run_dogleg(problem& pb, iterate& it);    // trust.cpp
int32_t run_quasi(problem& pb, iterate& it);     // quasi.cpp
int32_t run_conjgrad(problem& pb, iterate& it);  // conjgrad.cpp
int32_t run_simplex(problem& pb, iterate& it);   // simplex.cpp

// ---- messages (messages.cpp) ----
proclog_handler* log_handler(optimizer_area* area);
void log_release(optimizer_area* area);
bool level_allows(const settings& s, int32_t level);

template <typename... A>
void say(optimizer_area* area, const settings& s, int32_t level, int32_t id, A... args) {
  if (!level_allows(s, level)) return;
  proclog_handler* h = log_handler(area);
  if (h && h->print_msg) h->print_msg(h, level, id, args...);
}

// The name of parameter i for a %*s insert: the procedure's name, or "Pi"
// (1-based) written into buf (16 bytes) when it gave none.
struct param_name {
  int32_t length;
  const char* text;
  char buf[16];
};
void name_of(const optimizer_area* area, int i, param_name& out);

}  // namespace zopt
