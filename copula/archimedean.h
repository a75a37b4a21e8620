// Archimedean copulas: the Clayton, Gumbel and Frank generators and their
// inverses, the copula function C(u) = psi(phi(u_1) + ... + phi(u_d)), a small
// algebra of polynomials, and the builders of the polynomials that give the
// d-th derivative of psi for the Gumbel and Frank families.
//
// With alpha = 1/theta:
//   Gumbel: psi(t) = exp(-t^alpha); with x = t^alpha,
//     (-1)^d psi^(d)(t) = psi(t) alpha x t^(-d) A_d(x),
//     A_1 = 1,  A_(k+1)(x) = (k - alpha + alpha x) A_k(x) - alpha x A_k'(x).
//     A_d has degree d - 1; its coefficient of x^r is sum_c T[r][c] alpha^c
//     with the integer table T of iteratePhi.
//   Frank: psi(t) = -ln(1 - (1 - e^-theta) e^-t) / theta; with
//     y = 1 / (1 - (1 - e^-theta) e^-t),  psi^(d)(t) = -A_d(y) / theta,
//     A_1(y) = y - 1,  A_(k+1)(y) = y (1 - y) A_k'(y).
//     A_d has degree d; B holds the same polynomial in powers of (y - 1),
//     B_i = sum_(k >= i) A_k binomial(k, i).
//
// The generators are written with expm1 and log1p (through the functions
// (e^x - 1)/x and ln(1 + x)/x) so that they stay accurate and smooth as theta
// approaches 0: Clayton near its lower bound and Frank on both sides of 0
// tend to the independence generator -ln u, which theta = 0 gives exactly.
#pragma once

#include <cstdint>

#include "copula/message_group.h"
#include "zok/abi.h"

// A polynomial; the caller owns the arrays.
struct copula_poly {
  double* coef;   // coefficient k of x^k at index k; room for degree + 1 values
  double* deriv;  // Gumbel only: d coef[k] / d alpha, filled by define_gumbel_density1
  int32_t degree;
};
ZOK_OFFSET(copula_poly, coef, 0);
ZOK_OFFSET(copula_poly, deriv, 8);
ZOK_OFFSET(copula_poly, degree, 16);

// Family codes of dist_copula.
inline constexpr int32_t ARCH_CLAYTON = 2;
inline constexpr int32_t ARCH_GUMBEL = 3;
inline constexpr int32_t ARCH_FRANK = 4;

// The largest count whose Gumbel coefficient table holds in signed 64-bit
// integers; iteratePhi refuses larger tables.
inline constexpr int32_t GUMBEL_TABLE_MAX = 19;

// Statuses of iteratePhi and define_gumbel_density1.
inline constexpr int32_t ARCH_OK = 0;
inline constexpr int32_t ARCH_TABLE_REFUSED = 1;  // count outside 1 .. GUMBEL_TABLE_MAX

// Message (group, number) logged when a Gumbel table is refused; inserts:
// the count asked for and GUMBEL_TABLE_MAX (two ints).
inline constexpr int ARCH_MSG_GROUP = COPULA_MESSAGE_GROUP;
inline constexpr int ARCH_MSG_TABLE = 350;

extern "C" {

// Generators (theta first, then the argument).
double gen_clayton(double theta, double u);  // (u^-theta - 1) / theta
double gen_gumbel(double theta, double u);   // (-ln u)^theta
double gen_frank(double theta, double u);    // -ln((e^(-theta u) - 1) / (e^-theta - 1))
// Inverses.
double invgen_clayton(double theta, double t);  // (1 + theta t)^(-1/theta), 0 past 1 + theta t <= 0
double invgen_gumbel(double theta, double t);   // exp(-t^(1/theta))
double invgen_frank(double theta, double t);    // -ln(1 - e^-t (1 - e^-theta)) / theta

// C(u) for family 2 (Clayton), 3 (Gumbel) or 4 (Frank); the host's missing
// value for any other family, d < 1 or no u.
double dist_copula(int32_t family, int32_t d, const double* u, double theta);

// c = a * b (c distinct from a and b); b = a'; c = a + b (c distinct).
void polymulti(const copula_poly* a, const copula_poly* b, copula_poly* c);
void polyderiv(const copula_poly* a, copula_poly* b);
void polyadd(const copula_poly* a, const copula_poly* b, copula_poly* c);

// sum_k coef[k] x^k and sum_k k coef[k] x^(k-1), from the highest power.
double Horner(const double* coef, int32_t degree, double x);
double Horner_deriv(const double* coef, int32_t degree, double x);

// sum_(k = i .. degree) a.coef[k] binomial(k, i); 0 when i > degree.
double getTaylor(const copula_poly* a, int32_t i);

// The Gumbel coefficient table, count x count by rows (T[r][c] at
// r * count + c), built in exact integer arithmetic; scratch holds the same
// number of integers.  ARCH_OK, or ARCH_TABLE_REFUSED with nothing written
// when count is below 1 or above GUMBEL_TABLE_MAX (the table would not hold;
// message (671, 350) is logged).
int32_t iteratePhi(int32_t count, int64_t* T, int64_t* scratch);

// A = A_d for this theta from the table of iteratePhi(d, ...), with the
// derivatives of the coefficients in alpha = 1/theta when A->deriv is set.
// ARCH_OK, or ARCH_TABLE_REFUSED (coefficients the missing value) when d is
// outside 1 .. GUMBEL_TABLE_MAX.
int32_t define_gumbel_density1(int32_t d, copula_poly* A, const int64_t* T, double theta);

// A = A_d for this theta by the polynomial recursion; scratch holds
// 3(d + 1) doubles.  Returns 0.
int32_t define_gumbel_density(int32_t d, copula_poly* A, double* scratch, double theta);

// A = A_d (Frank) and B = its coefficients around y = 1; scratch holds
// d + 1 doubles.  Returns 0.
int32_t define_frank_density(int32_t d, copula_poly* A, double* scratch, copula_poly* B);

}  // extern "C"
