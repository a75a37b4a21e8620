// Fitting the copula families: the family routines the fitting driver
// dispatches to, the log-likelihoods and per-observation log densities with
// their parameter derivatives, the statistics, the starting values and the
// calibration from Kendall's tau, the objective callbacks handed to the
// optimization server, and the conversion of a packed covariance matrix to a
// correlation matrix.
//
// Packed matrices hold the lower triangle by rows (element (i, j) at
// zisub(i, j)).  Log-likelihoods add the log densities of every observation
// the group's iterator delivers and does not mark excluded.
#pragma once

#include <cstdint>

#include "copula/control.h"
#include "copula/problem.h"

struct copula_poly;
struct optimizer_area;

inline double square(double x) { return x * x; }
inline double cube(double x) { return x * x * x; }

// Small services the fitting routines share.
namespace fitsvc {
double missing();
void* zalloc(qk_pool* pool, int64_t bytes);  // zero-filled; null for no pool or no bytes
void zfree(qk_pool* pool, void* block);
// The FIT as messages name it: its name, and the BY group when the step has
// BY variables ("FIT2 (BY group g=2)"); returns the length written to out.
int fit_label(const copula_fit_record* fit, char* out, int capacity);
void log_name(int number, const copula_fit_record* fit);  // (671, number) with the FIT's label
// The FIT failed for the data of this BY group: (671, number) with its label,
// the one ERROR of the failure, and the FIT is marked failed; the run goes on
// with the other statements and groups.
void fail_fit(int number, copula_fit_record* fit);
// The bounds of the one parameter a BOUNDS statement may bound (DF or theta),
// kept inside [floor_value, ceiling]: 0, or 1 after the message of a bound
// that cannot be honoured (322 inconsistent, 317 lower above the ceiling,
// floor_message upper below the floor).
int32_t parameter_bounds(copula_control* control, const char* name, int32_t length,
                         double floor_value, int floor_message, double ceiling, double* lower,
                         double* upper);
}  // namespace fitsvc

// Root-finder control record of znrbis1 and its evaluation record.
struct znrbis_eval {
  double x;
  double f;
  double fprime;
  const double* target;   // the tau to match
  int32_t status;         // non-zero when the evaluation failed
};
typedef void (*znrbis_fn)(znrbis_eval* eval);
struct znrbis_control {
  double lower;
  double upper;
  double tolerance;
  znrbis_fn function;
  int32_t limit;          // iteration limit
  double root;            // output
  znrbis_eval* eval;
};

extern "C" {

// Packed covariance to correlation in place: a(j, k) / sqrt(a(j, j)) / sqrt(a(k, k)),
// unit diagonal.  0, or 1 for a null matrix or a negative diagonal element
// (the matrix then unchanged).
int32_t normalize_cov(double* a, int64_t d);

// Family routines of copfit; 0 or 1 (fit_copula_arch: 0 or non-zero).
int32_t fit_copula_normal(copula_control* control, copula_fit_record* fit);
int32_t fit_copula_t(copula_control* control, copula_fit_record* fit);
int32_t fit_copula_normalmix(copula_control* control, copula_fit_record* fit);
int32_t fit_copula_arch(copula_control* control, copula_fit_record* fit);

// Covariance and standard errors of the estimates from the server; 0 or its status.
int32_t getParmCovarStd(copula_fit_record* fit);
// AIC and SBC of the problem's fit into its statistics block; 0.
int32_t getFitStats(copula_problem* problem);

// t copula.  mode 1: the correlations are parameters (values[1 ..] in packed
// row order; the gradient has 1 + d(d-1)/2 elements); mode 0: R is fixed and
// the gradient has one element (DF).  work is laid out as the fit allocates it.
double density_T(copula_fit_record* fit, double* R, int64_t d, int32_t mode, double* gradient,
                 double df, const double* values, char* byte_work, double* work);
// density_T with the Hessian of the log-likelihood as well (packed rows,
// p(p+1)/2 cells for a gradient of p elements); without a gradient there is
// no Hessian either.
double density_T_hessian(copula_fit_record* fit, double* R, int64_t d, int32_t mode,
                         double* gradient, double* hessian, double df, const double* values,
                         char* byte_work, double* work);
// Keeps the quantiles of the first max_rows usable rows of the problem's
// group for the log-likelihood (once per distinct value, problem.h): 0, or 1
// when they are not kept (no rows, or not the memory).  Pool memory of the
// problem, given back by t_release_quantiles.
int32_t t_keep_quantiles(copula_problem* pr, int64_t max_rows);
void t_release_quantiles(copula_problem* pr);
double oneobs_t_density(int64_t d, const double* q, const double* P, double* z, double nu,
                        double logdet);
// 0; 1 when a digamma value failed (out untouched); 2 in mode 1 without the
// outer-product work or with an overflowing z (only out[0] stored).
int32_t oneobs_deriv_t_density(int64_t d, const double* q, const double* P, double* z, double* M,
                               const double* dq, double nu, double* out, int32_t mode);
void fill_infinity(double* a, int64_t d);

// Archimedean copulas: log-likelihoods of the group and their derivatives in theta.
double density_Clayton(copula_fit_record* fit, int64_t d, int64_t n, double* first,
                       double* second, double theta);
double density_Gumbel(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                      const int64_t* table, double* deriv, double theta);
double density_Frank(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                     copula_poly* B, double* deriv, double theta);
// The same with the first derivative in theta (first) and the second (second),
// either may be null, formed in one pass over the observations; the Gumbel
// first derivative is in theta here.  The Frank first derivative is limited
// as density_Frank's.
double density_Gumbel_hessian(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                              const int64_t* table, double* first, double* second, double theta);
double density_Frank_hessian(copula_fit_record* fit, int64_t d, int64_t n, copula_poly* A,
                             copula_poly* B, double* first, double* second, double theta);

// One observation u (d values in (0, 1)).
double oneobs_clayton_density(int64_t d, const double* u, double theta);
double oneobs_deriv_clayton_density(int64_t d, const double* u, double theta);
double oneobs_hess_clayton_density(int64_t d, const double* u, double theta);
// A holds A_d for this theta (define_gumbel_density1); the derivative is in alpha = 1/theta.
double oneobs_gumbel_density(int64_t d, const double* u, const copula_poly* A, double theta);
double oneobs_deriv_gumbel_density(int64_t d, const double* u, const copula_poly* A,
                                   double theta);
// d = 2 in closed form, otherwise through the Eulerian polynomial; A and B
// (from define_frank_density) are not read.  The host's missing value for
// d >= 3 when theta is not above 0 or d is above 129.
double oneobs_frank_density(int64_t d, const double* u, const copula_poly* A,
                            const copula_poly* B, double theta);
double oneobs_deriv_frank_density(int64_t d, const double* u, const copula_poly* A,
                                  const copula_poly* B, double theta);

// Starting values, and the calibrated estimates under METHOD=CAL: 0, or one
// of the failures below.
enum : int32_t {
  COPISET_DATA = 1,       // not computable from the data; the caller logs 311
  COPISET_REPORTED = 2,   // the FIT's own ERROR is logged (INIT COR=, no repair)
  COPISET_NO_MEMORY = 3,  // message 301 is logged; nothing sound to go on
};
int32_t copiset(copula_problem* problem);
double calibKendallsTau(int32_t family, int64_t d, double tau);
double calibKendallsTauGumbelCopula(double tau);
double calibKendallsTauFrankCopula(int64_t d, double tau);
// 0 root found, 1 iteration limit, 2 not bracketed, 3 evaluation failed.
int32_t znrbis1(znrbis_control* control);
void eval_func(znrbis_eval* eval);
// First-order Debye function of count arguments; returns the last status.
int32_t debye_1(const double* x, const int32_t* count, double* value, double* error,
                int32_t* status);

// Objective callbacks of the optimization server; each returns 0.
int32_t znloFunction(optimizer_area* area);
int32_t znloGradient_T(optimizer_area* area);
int32_t znloGradient_Clayton(optimizer_area* area);
int32_t znloHessian_Clayton(optimizer_area* area);
int32_t znloHessian_T(optimizer_area* area);
int32_t znloGradient_Gumbel(optimizer_area* area);
int32_t znloGradient_Frank(optimizer_area* area);
int32_t znloHessian_Gumbel(optimizer_area* area);
int32_t znloHessian_Frank(optimizer_area* area);

}  // extern "C"
