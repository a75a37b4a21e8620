// mrs_generator: the random-variate generator object of the statistical
// library.  An MT19937 stream (Matsumoto & Nishimura 1998, the 1998 seeding)
// with eight distributions, each reachable through two entries stored in the
// object: one returns a single variate, one fills the caller's buffer.
//
// The caller allocates the record zero-filled, sets seed, buffer_count and
// buffer, calls zmrsrnd once and then draws through the entry fields.  Nothing
// here allocates or frees.  Variates the algorithms cannot produce (a shape
// or a probability outside its domain, an underflowing binomial P(0)) are the
// missing value 0xFFFFFE0000000000.
#pragma once

#include <cstdint>

#include "numeric/random_mt.h"
#include "numeric/variates.h"
#include "zok/abi.h"

struct mrs_generator {
  int64_t seed;          // set before zmrsrnd; outside 1 .. 4294967295: the clock seed
  int64_t seed_used;     // the seed the state was built from
  uint64_t last_output;  // last tempered output

  double (*GetOneVariateBETA)(mrs_generator* g, double a, double b);
  double (*GetOneVariateBINOMIAL)(mrs_generator* g, int64_t n, double p);
  double (*GetOneVariateCAUCHY)(mrs_generator* g);
  double (*GetOneVariateGAMMA)(mrs_generator* g, double a);
  double (*GetOneVariateNORMAL)(mrs_generator* g);
  double (*GetOneVariatePOISSON)(mrs_generator* g, double lambda);
  double (*GetOneVariateTABLE)(mrs_generator* g, int64_t n, const double* prob);
  double (*GetOneVariateUNIFORM)(mrs_generator* g);

  // Each writes buffer_count variates into buffer and returns 0; 1 with
  // nothing written when the buffer is null or the count is 0.
  int32_t (*FillTheBufferBETA)(mrs_generator* g, double a, double b);
  int32_t (*FillTheBufferBINOMIAL)(mrs_generator* g, int64_t n, double p);
  int32_t (*FillTheBufferCAUCHY)(mrs_generator* g);
  int32_t (*FillTheBufferGAMMA)(mrs_generator* g, double a);
  int32_t (*FillTheBufferNORMAL)(mrs_generator* g);
  int32_t (*FillTheBufferPOISSON)(mrs_generator* g, double lambda);
  int32_t (*FillTheBufferTABLE)(mrs_generator* g, int64_t n, const double* prob);
  int32_t (*FillTheBufferUNIFORM)(mrs_generator* g);

  uint32_t buffer_count;
  double* buffer;

  zmt_state mt;  // state words, twist table, state index

  zvar_beta_cache beta;
  zvar_binomial_cache binomial;  // underflow: P(0) has underflowed
  zvar_gamma_cache gamma;
  zvar_poisson_cache poisson;

  uint8_t spare_ready;  // 1 while spare holds the second normal of the last pair
  double spare;
};
ZOK_OFFSET(mrs_generator, seed, 0);
ZOK_OFFSET(mrs_generator, seed_used, 8);
ZOK_OFFSET(mrs_generator, last_output, 16);
ZOK_OFFSET(mrs_generator, GetOneVariateBETA, 24);
ZOK_OFFSET(mrs_generator, FillTheBufferBETA, 88);
ZOK_OFFSET(mrs_generator, buffer_count, 152);
ZOK_OFFSET(mrs_generator, buffer, 160);
ZOK_OFFSET(mrs_generator, mt, 168);
// Callers allocate the object as a 3000-byte zero-filled block.
static_assert(sizeof(mrs_generator) <= 3000, "mrs_generator must fit a 3000-byte block");

// Uniforms are outputs times 2^-32.
inline constexpr double MRS_SCALE = 0x1p-32;

extern "C" {

// Initialises the object in place: a seed outside 1 .. 4294967295 is replaced
// by floor(frac(t / 1000) * 1e9) + 1 with t = qkzdttme(); the entries are set
// and the normal spare cleared.  0, or 1 for a null object.
int32_t zmrsrnd(mrs_generator* g);

double GetOneVariateBETA(mrs_generator* g, double a, double b);
double GetOneVariateBINOMIAL(mrs_generator* g, int64_t n, double p);
double GetOneVariateCAUCHY(mrs_generator* g);
double GetOneVariateGAMMA(mrs_generator* g, double a);
double GetOneVariateNORMAL(mrs_generator* g);
double GetOneVariatePOISSON(mrs_generator* g, double lambda);
double GetOneVariateTABLE(mrs_generator* g, int64_t n, const double* prob);
double GetOneVariateUNIFORM(mrs_generator* g);

int32_t FillTheBufferBETA(mrs_generator* g, double a, double b);
int32_t FillTheBufferBINOMIAL(mrs_generator* g, int64_t n, double p);
int32_t FillTheBufferCAUCHY(mrs_generator* g);
int32_t FillTheBufferGAMMA(mrs_generator* g, double a);
int32_t FillTheBufferNORMAL(mrs_generator* g);
int32_t FillTheBufferPOISSON(mrs_generator* g, double lambda);
int32_t FillTheBufferTABLE(mrs_generator* g, int64_t n, const double* prob);
int32_t FillTheBufferUNIFORM(mrs_generator* g);

// FillTheBufferGAMMA's variates (the same values, from the same uniforms)
// and a ln x of each variate x into scaled_log, buffer_count values: finite
// with the digits of x^a where x itself underflows (zvar_gamma_fill_log).
// 0, or 1 with nothing written without a buffer, a count or scaled_log.
int32_t mrs_fill_gamma_log(mrs_generator* g, double a, double* scaled_log);

// The next tempered output (never 0); kept in last_output.  0 for a null object.
uint32_t GetNextState(mrs_generator* g);
// One standard normal by the polar method (Marsaglia), using and refilling
// the spare.
double MakeNormalSequence(mrs_generator* g);

}  // extern "C"
