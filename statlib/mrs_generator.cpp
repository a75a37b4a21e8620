/*
 * Implements the generator object's entries. zmrsrnd seeds the MT19937 state and stores the
 * function pointers; after that, every draw takes tempered outputs from g->mt and records the
 * latest in last_output. Single-value entries pass the stream to the variate routines through
 * source_of, along with the per-distribution caches kept in the object. Six of the eight buffer
 * entries repeat a single draw through fill. The uniform fill tempers state words in bulk but
 * yields the values repeated GetNextState calls would.
 */
#include "statlib/mrs_generator.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "statlib/clock.h"

namespace {

// Gives the variate routines the object's own state, scale and last-output slot, so their draws
// advance the same stream as GetNextState.
zvar_source source_of(mrs_generator* g) { return {&g->mt, MRS_SCALE, &g->last_output}; }

// A null object, a null buffer or a zero count makes every buffer entry return 1 without writing.
bool has_buffer(const mrs_generator* g) { return g && g->buffer && g->buffer_count > 0; }

// Fills the buffer with repeated one-value draws.
template <class Draw>
int32_t fill(mrs_generator* g, Draw draw) {
  if (!has_buffer(g)) return 1;
  double* out = g->buffer;
  for (uint32_t i = 0, n = g->buffer_count; i < n; ++i) out[i] = draw();
  return 0;
}

}  // namespace

int32_t zmrsrnd(mrs_generator* g) {
  if (!g) return 1;
  // A zero-filled record (seed 0) takes the clock seed. For example, qkzdttme() * 0.001 = 7.25
  // gives frac 0.25 and seed 250000001. The result always lies in 1 .. 1e9, inside the accepted
  // range.
  if (g->seed < 1 || g->seed > 4294967295) {
    double t = qkzdttme() * 0.001;
    g->seed = static_cast<int64_t>(std::floor((t - std::floor(t)) * 1e9)) + 1;
  }
  // Kept so that a clock-seeded stream can be rebuilt by passing this value back as seed.
  g->seed_used = g->seed;
  zmt_seed(&g->mt, static_cast<uint32_t>(g->seed));
  // The entry fields stay null until this point, so no draw may go through them before zmrsrnd.
  g->GetOneVariateBETA = GetOneVariateBETA;
  g->GetOneVariateBINOMIAL = GetOneVariateBINOMIAL;
  g->GetOneVariateCAUCHY = GetOneVariateCAUCHY;
  g->GetOneVariateGAMMA = GetOneVariateGAMMA;
  g->GetOneVariateNORMAL = GetOneVariateNORMAL;
  g->GetOneVariatePOISSON = GetOneVariatePOISSON;
  g->GetOneVariateTABLE = GetOneVariateTABLE;
  g->GetOneVariateUNIFORM = GetOneVariateUNIFORM;
  g->FillTheBufferBETA = FillTheBufferBETA;
  g->FillTheBufferBINOMIAL = FillTheBufferBINOMIAL;
  g->FillTheBufferCAUCHY = FillTheBufferCAUCHY;
  g->FillTheBufferGAMMA = FillTheBufferGAMMA;
  g->FillTheBufferNORMAL = FillTheBufferNORMAL;
  g->FillTheBufferPOISSON = FillTheBufferPOISSON;
  g->FillTheBufferTABLE = FillTheBufferTABLE;
  g->FillTheBufferUNIFORM = FillTheBufferUNIFORM;
  // Dropping the spare keeps a re-seeded object from returning a normal that belongs to the
  // previous stream.
  g->spare_ready = 0;
  g->spare = 0;
  return 0;
}

uint32_t GetNextState(mrs_generator* g) {
  if (!g) return 0;
  uint32_t r = zmt_next(&g->mt);
  g->last_output = r;
  return r;
}

double MakeNormalSequence(mrs_generator* g) {
  if (!g) return zvar_missing();
  // Calls alternate: one call generates a pair and returns the first value, and the next call
  // returns the stored second value.
  if (g->spare_ready) {
    g->spare_ready = 0;
    return g->spare;
  }
  zvar_source src = source_of(g);
  double x = zvar_normal_pair(&src, &g->spare);
  g->spare_ready = 1;
  return x;
}

double GetOneVariateUNIFORM(mrs_generator* g) {
  // With outputs in 1 .. 2^32-1, the uniform lies in (0, 1); the largest output gives 1 - 2^-32.
  return g ? GetNextState(g) * MRS_SCALE : zvar_missing();
}

double GetOneVariateNORMAL(mrs_generator* g) {
  return g ? MakeNormalSequence(g) : zvar_missing();
}

double GetOneVariateCAUCHY(mrs_generator* g) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  return zvar_cauchy(&src);
}

double GetOneVariateGAMMA(mrs_generator* g, double a) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  return zvar_gamma(&src, &g->gamma, a);
}

double GetOneVariatePOISSON(mrs_generator* g, double lambda) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  return zvar_poisson(&src, &g->poisson, lambda);
}

double GetOneVariateBETA(mrs_generator* g, double a, double b) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  return zvar_beta(&src, &g->beta, a, b);
}

double GetOneVariateBINOMIAL(mrs_generator* g, int64_t n, double p) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  int underflow = 0;
  double k = zvar_binomial(&src, &g->binomial, n, p, &underflow);
  // The cache flag is only ever set here, never cleared, so it records any underflow since
  // seeding.
  if (underflow) g->binomial.underflow = 1;
  return k;
}

double GetOneVariateTABLE(mrs_generator* g, int64_t n, const double* prob) {
  if (!g) return zvar_missing();
  zvar_source src = source_of(g);
  return zvar_table(&src, n, prob);
}

// The one-value draw's steps: the raw output scaled, the last one kept.  The
// state words left before the next regeneration are tempered in one loop
// without a branch; a zero among them (which the draw skips) sends that run
// through the one-value steps instead.
int32_t FillTheBufferUNIFORM(mrs_generator* g) {
  if (!has_buffer(g)) return 1;
  double* out = g->buffer;
  zmt_state& mt = g->mt;
  const int64_t n = g->buffer_count;
  uint32_t r = 0;
  for (int64_t i = 0; i < n;) {
    // Any index outside 0 .. ZMT_N-1 forces a regeneration first.
    if (mt.index >= ZMT_N || mt.index < 0) zmt_regenerate(&mt);
    // Each run is limited by the words left in the state and the values left to write. For
    // example, index ZMT_N-3 with 10 values gives a run of 3, then a regeneration and a run of 7.
    const int64_t run = std::min<int64_t>(ZMT_N - mt.index, n - i);
    const uint32_t* w = mt.mt + mt.index;
    uint32_t zeros = 0;
    for (int64_t k = 0; k < run; ++k) {
      const uint32_t y = zmt_temper(w[k]);
      zeros |= static_cast<uint32_t>(y == 0);
      // y as a double (2^52 + y has y as its low bits, exactly), scaled.
      const double big = std::bit_cast<double>(uint64_t{0x4330000000000000} | y);
      out[i + k] = (big - 0x1p52) * MRS_SCALE;
    }
    // mt.index has not moved yet, so the replay starts at the same words and overwrites the whole
    // run with the single-draw sequence.
    if (zeros) {
      for (int64_t k = 0; k < run; ++k) {
        r = zmt_next(&mt);
        out[i + k] = r * MRS_SCALE;
      }
    } else {
      mt.index += static_cast<int32_t>(run);
      // Leaves last_output equal to what GetNextState would have stored after the same run.
      r = zmt_temper(w[run - 1]);
    }
    i += run;
  }
  // The count is at least 1, so r always holds the final output here.
  g->last_output = r;
  return 0;
}

int32_t FillTheBufferNORMAL(mrs_generator* g) {
  // The fill shares spare with GetOneVariateNORMAL, so mixing single draws and fills continues the
  // same pairs.
  return fill(g, [g] { return MakeNormalSequence(g); });
}

int32_t FillTheBufferCAUCHY(mrs_generator* g) {
  return fill(g, [g] { return GetOneVariateCAUCHY(g); });
}

int32_t FillTheBufferGAMMA(mrs_generator* g, double a) {
  if (!has_buffer(g)) return 1;
  zvar_source src = source_of(g);
  zvar_gamma_fill(&src, &g->gamma, a, g->buffer, g->buffer_count);
  return 0;
}

int32_t mrs_fill_gamma_log(mrs_generator* g, double a, double* scaled_log) {
  if (!has_buffer(g) || !scaled_log) return 1;
  zvar_source src = source_of(g);
  zvar_gamma_fill_log(&src, &g->gamma, a, g->buffer, scaled_log, g->buffer_count);
  return 0;
}

int32_t FillTheBufferPOISSON(mrs_generator* g, double lambda) {
  return fill(g, [g, lambda] { return GetOneVariatePOISSON(g, lambda); });
}

int32_t FillTheBufferBETA(mrs_generator* g, double a, double b) {
  return fill(g, [g, a, b] { return GetOneVariateBETA(g, a, b); });
}

int32_t FillTheBufferBINOMIAL(mrs_generator* g, int64_t n, double p) {
  return fill(g, [g, n, p] { return GetOneVariateBINOMIAL(g, n, p); });
}

int32_t FillTheBufferTABLE(mrs_generator* g, int64_t n, const double* prob) {
  return fill(g, [g, n, prob] { return GetOneVariateTABLE(g, n, prob); });
}
