// Drawing from a copula: the SIMULATE statement's routines.  Each routine
// fills the statement's uniform draws (NDRAWS rows of `dimension` doubles);
// copulasim (copula/procedure.h) picks the routine and maps the draws to the
// data scale when the margins are empirical.
//
// Random numbers come from mrs_generator objects, one per stream, seeded with
// the statement's seed s plus a fixed offset, so a seed reproduces its draws:
//   normal               s    d normals per draw
//   t                    s+1  d normals per draw;  s+2 one gamma(DF/2) per draw
//   Clayton (frailty)    s+1  one gamma(1/theta);   s+2 d uniforms, per draw
//   Gumbel (frailty)     s+1  angle uniforms; s+2 exponentials; s+3 d uniforms per draw
//   Frank (frailty)      s+1  d uniforms per draw; s+2 one uniform per draw;
//                        s+3 one uniform when the frailty search asks for it
//   Clayton, Frank (conditional)  s  d uniforms per draw
// A stream filled "for the whole run" is filled in blocks of draws; the
// generator's sequence is the same, whatever the block size.
#pragma once

#include <cstdint>

#include "copula/control.h"
#include "statlib/mrs_generator.h"

// Largest seed a stream may take; every stream of a routine must lie in
// 1 .. COPULA_SEED_MAX.
inline constexpr int64_t COPULA_SEED_MAX = 4294967295;

extern "C" {

// Sets the stream's seed, value count and buffer and starts it (zmrsrnd).
// 0, or -1 when the generator cannot be started.  The pool is not used.
int32_t createRandom(qk_pool* pool, uint32_t count, double* buffer, mrs_generator* generator,
                     int64_t seed);

// Each allocates the record's uniform draws from the step pool and fills
// them; 0, or non-zero after logging the statement's message.
int32_t sim_copula_Normal(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_t(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_Clayton_Mar(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_Clayton_Con(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_Gumbel_Mar(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_Frank_Mar(copula_sim_record* sim, qk_pool* pool);
int32_t sim_copula_Frank_Con(copula_sim_record* sim, qk_pool* pool);

// One Gumbel draw from a frailty V given on the log scale:
// exp(-(-ln e / V)^alpha) with alpha = 1/THETA, computed as
// exp(-exp(alpha (ln(-ln e) - log_v))) and rounded into the open interval
// (0, 1) (a value that rounds to 1 becomes 1 - 2^-53, one that rounds to 0
// becomes 2^-1074).  sim_copula_Gumbel_Mar draws through it where the frailty
// itself is not a double (copula/simulate.cpp).
double copsim_gumbel_log_draw(double e, double log_v, double alpha);

// The largest stream offset the routine chosen for the record uses (0 to 3),
// or -1 for a family that has no routine.
int32_t copsim_stream_span(const copula_sim_record* sim);

}  // extern "C"
