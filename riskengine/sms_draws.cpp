// The simulation model's draws: the random generator (Faure and Sobol
// sequences, the combined uniform generator, the Mersenne twister, the last
// two also antithetic), vectors of scaled standard normals by inversion, the
// perturbation of one entry's risk factors (principal-component factor or
// Cholesky root times the normals, optionally through a Wishart draw for
// parameter uncertainty), conditional covariances, and the draws written out.
//
// Everything is taken from the model's pool except the Mersenne-twister
// generators (the model's and the Wishart state's), which live in pools of
// their own and are released with the model.
#include <cstring>

#include "numeric/faure.h"
#include "numeric/normal.h"
#include "numeric/packed.h"
#include "numeric/random.h"
#include "numeric/sobol.h"
#include "numeric/vector.h"
#include "numeric/wishart.h"
#include "riskengine/sms_internal.h"
#include "runtime/kernel.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// The procedure's exit code when memory for a generator cannot be had.
constexpr int kExitNoMemory = 1016;

bool antithetic(int32_t kind) { return kind == SMS_GEN_UNIFORM_ANTITHETIC || kind == SMS_GEN_TWISTER_ANTITHETIC; }

// The number of coordinates of a sequence generator's points (0 for the others).
int32_t sequence_dimension(const sms_generator* g) {
  if (!g->sequence) return 0;
  if (g->kind == SMS_GEN_FAURE) return static_cast<zfaure_state*>(g->sequence)->dimension;
  if (g->kind == SMS_GEN_SOBOL) return static_cast<zsobol_state*>(g->sequence)->dimension;
  return 0;
}

// n uniforms from the kind's source; 0 or the source's code.
int32_t uniforms(double* out, int32_t n, sms_generator* g) {
  switch (g->kind) {
    case SMS_GEN_FAURE:
    case SMS_GEN_SOBOL:
      // A point has the sequence's dimension: a shorter request would be
      // overrun, a longer one left partly unwritten.
      if (n != sequence_dimension(g)) return 1;
      return g->kind == SMS_GEN_FAURE ? zfaure(out, static_cast<zfaure_state*>(g->sequence))
                                      : zsobol(out, static_cast<zsobol_state*>(g->sequence));
    case SMS_GEN_UNIFORM:
    case SMS_GEN_UNIFORM_ANTITHETIC:
      return zranu(&g->ranu, n, out);
    case SMS_GEN_TWISTER:
    case SMS_GEN_TWISTER_ANTITHETIC: {
      zrnd_generator* mt = g->mt;
      if (!mt) return 1;
      if (n == 1) {
        mt->values_per_call = 1;
        mt->output = nullptr;
        out[0] = zrndmt(mt);
      } else if (n > 1) {
        mt->values_per_call = static_cast<uint64_t>(n);
        mt->output = out;
        zrndmt(mt);
        mt->output = nullptr;  // the generator keeps no pointer into the caller's array
      }
      return 0;
    }
    default:
      xebug("rsaranv: Unknown random number kind %i", g->kind);
      return 1;
  }
}

// Work space of `count` values: allocated (zero-filled) when *place is null,
// else zeroed; false when it cannot be had.
bool work(qk_pool* pool, double** place, int64_t capacity, int64_t count) {
  if (!*place) {
    *place = sms_doubles(pool, static_cast<uint64_t>(capacity > count ? capacity : count), true);
    return *place != nullptr;
  }
  if (count > 0) std::memset(*place, 0, sizeof(double) * static_cast<size_t>(count));
  return true;
}

int64_t larger(int64_t a, int64_t b) { return a > b ? a : b; }

// A verified covariance kept unfactorised (method 2) is factorised once, on
// its first perturbation, into a root of its own: without pivoting, a pivot
// inside the tolerance band set to 0 and a negative one (the matrix was
// vouched for) set to 0 with its status.  The kept matrix stays as given.
int32_t factorise_kept(const sms_context* model, sms_data_entry* entry) {
  const int32_t n = entry->n;
  const uint64_t cells = sms_packed_cells(n);
  double* L = sms_doubles(model->pool, cells, false);
  if (!L) return SMS_NO_MEMORY;
  uint8_t* fixed = entry->fixed;
  if (!fixed) fixed = static_cast<uint8_t*>(sms_take(model->pool, static_cast<uint64_t>(n), 1, true));
  if (!fixed) {
    ds_free(model->pool, L);
    return SMS_NO_MEMORY;
  }
  std::memcpy(L, entry->root, sizeof(double) * cells);
  const double tol = model->tolerance;
  int32_t rank = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = zchol(i, L, tol);
    if (d > tol) {
      fixed[i] = 0;
      ++rank;
      continue;
    }
    if (d <= -tol && model->journal)
      qklStatusToJnl(model->journal, 0, static_cast<int32_t>(SMS_ST_NEG_PIVOT), d, tol,
                     static_cast<int>(entry->dname.length), entry->dname.text);
    L[zisub(i, i)] = 0.0;
    fixed[i] = 1;
  }
  entry->root = L;
  entry->fixed = fixed;
  entry->rank = rank;
  entry->method = SMS_METHOD_CHOLESKY;
  return SMS_OK;
}

}  // namespace

int32_t smsrani(int32_t kind, int32_t length, int64_t seed, sms_generator* g, qk_pool* pool) {
  if (!g) return 1;
  *g = sms_generator{};
  g->kind = kind;
  if (length < 0) return 1;
  switch (kind) {
    case SMS_GEN_FAURE:
      g->sequence = zfaurei(length, nullptr, pool);
      if (!g->sequence) {
        xebug("smsrani: bad zfaurei.");
        return 1;
      }
      break;
    case SMS_GEN_SOBOL:
      g->sequence = zsoboli(length, nullptr, pool);
      if (!g->sequence) {
        xebug("smsrani: bad zsoboli.");
        return 1;
      }
      break;
    case SMS_GEN_UNIFORM:
    case SMS_GEN_UNIFORM_ANTITHETIC:
      // A seed outside 1 .. 2147483398 would make every draw fail.
      if (zranui(&g->ranu, seed) != 0) return 1;
      break;
    case SMS_GEN_TWISTER:
    case SMS_GEN_TWISTER_ANTITHETIC:
      g->mt = zrndalo(static_cast<uint64_t>(seed));
      if (!g->mt) xexit(kExitNoMemory, 0);
      g->mt->values_per_call = static_cast<uint64_t>(length);
      break;
    default:
      xebug("smsrani: Unknown generator kind %i", kind);
      return 1;
  }
  if (antithetic(kind)) {
    g->antithetic = sms_doubles(pool, static_cast<uint64_t>(length), false);
    if (!g->antithetic) {
      smsranf(g);
      return 1;
    }
    g->antithetic_bytes = static_cast<int64_t>(sizeof(double)) * length;
  }
  return 0;
}

int32_t smsranv(double* out, int32_t n, sms_generator* g, double scale) {
  if (!g || n < 0 || (n > 0 && !out)) return 1;
  ++g->calls;
  if (antithetic(g->kind)) {
    if (static_cast<int64_t>(sizeof(double)) * n > g->antithetic_bytes) return 1;
    if (g->calls % 2 == 0) {
      // Every second vector mirrors the one before: 1 - u for each u.
      for (int32_t i = 0; i < n; ++i) out[i] = 1.0 - g->antithetic[i];
    } else {
      if (const int32_t rc = uniforms(out, n, g); rc != 0) return rc;
      if (n > 0) std::memcpy(g->antithetic, out, sizeof(double) * static_cast<size_t>(n));
    }
  } else if (const int32_t rc = uniforms(out, n, g); rc != 0) {
    return rc;
  }
  // A missing scale gives its own missing value, whatever the normal value.
  const bool missing = wzmis(scale) != 0;
  for (int32_t i = 0; i < n; ++i) out[i] = missing ? scale : zprobit(out[i]) * scale;
  return 0;
}

void smsranf(sms_generator* g) {
  if (!g || !g->mt) return;
  zrndfre(g->mt);
  g->mt = nullptr;
}

int32_t sms_init_rangenerator(sms_context* model, int32_t kind, int32_t length, int64_t seed, int32_t wishart,
                              int32_t conditional, double df, int32_t* code) {
  int32_t rc = SMS_OK;
  auto done = [&](int32_t c) {
    if (code) *code = c;
    return c;
  };
  if (!model || !model->pool) return done(SMS_NO_GENERATOR);
  // A generator made before goes; its Mersenne twister with it.
  smsranf(model->generator);
  model->generator = nullptr;
  if (model->wishart) {
    zrndfre(model->wishart->generator);
    model->wishart = nullptr;
  }
  model->wishart_flag = 0;
  model->ranlength = 0;

  auto* g = static_cast<sms_generator*>(sms_take(model->pool, 1, sizeof(sms_generator), true));
  if (!g) return done(SMS_NO_MEMORY);
  model->generator = g;
  if (smsrani(kind, length, seed, g, model->pool) != 0) return done(SMS_NO_GENERATOR);

  zwish_state* state = nullptr;
  if (wishart) {
    const int32_t r = conditional ? model->cond_maxrank : model->maxrank;
    if (df < r) df = r;
    state = zwishin(r, static_cast<uint64_t>(seed), nullptr, model->pool, df);
    if (state)
      model->wishart_flag = 1;
    else
      rc = SMS_NO_WISHART;
  }
  model->wishart = state;
  model->ranlength = length;
  return done(rc);
}

int32_t sms_generate_ranvector(sms_context* model, double** vector, int32_t* code, double scale) {
  auto done = [&](int32_t c) {
    if (code) *code = c;
    return c;
  };
  if (!model || !vector || !model->generator) return done(SMS_NO_GENERATOR);
  const int32_t n = model->ranlength;
  if (!work(model->pool, vector, n, n)) return done(SMS_NO_MEMORY);
  return done(smsranv(*vector, n, model->generator, scale) != 0 ? SMS_NO_GENERATOR : SMS_OK);
}

int32_t sms_generate_perturbation(sms_context* model, const varstring* dname, double** perturbation,
                                  double** wishart_matrix, double** full, double** wishart_vector, const double* z,
                                  int32_t conditional, int32_t* code) {
  auto done = [&](int32_t c) {
    if (code) *code = c;
    return c;
  };
  sms_data_entry* entry = sms_get_smsdata(model, dname);
  if (!entry || !perturbation || !wishart_matrix || !full || !wishart_vector) return done(SMS_NO_ENTRY);
  if (conditional && !entry->cond) return done(SMS_NO_ENTRY);
  if (!conditional && entry->method == SMS_METHOD_KEPT && entry->root == entry->kept) {
    if (const int32_t rc = factorise_kept(model, entry); rc != SMS_OK) return done(rc);
  }

  const double* root = conditional ? entry->cond->covariance : entry->root;
  const int32_t n = conditional ? entry->cond->nvars : entry->n;
  const int32_t rank = conditional ? entry->cond->rank : entry->rank;
  const uint8_t* fixed = conditional ? entry->cond->fixed : entry->fixed;
  const int64_t* pivot = conditional ? nullptr : entry->pivot;
  // The vector must hold every value the perturbation reads.
  if (rank > 0 && (!z || rank > model->ranlength)) return done(SMS_NO_GENERATOR);

  // Work arrays are sized for the largest entry of the model, so that a
  // caller may reuse them for every entry.
  const int64_t most_n = larger(larger(n, sms_get_nvars(model)), model->cond_maxnvars);
  const int64_t most_rank = larger(larger(rank, model->maxrank), model->cond_maxrank);
  const bool fresh = !*perturbation;
  if (!work(model->pool, perturbation, most_n, n)) return done(SMS_NO_MEMORY);
  double* p = *perturbation;

  if (model->use_pca && entry->method == SMS_METHOD_PCA && !conditional) {
    // F'z: the factor's rank rows of n values, transposed, times z.
    if (n > 0 && rank > 0 &&
        hzmmultr(p, 0, root, rank, n, 1, hzm_matrix{z, rank, 1, 0}) != HZM_DONE)
      return done(SMS_NO_MEMORY);
    return done(SMS_OK);
  }

  double* made[3] = {nullptr, nullptr, nullptr};
  auto fail = [&](int32_t c) {
    // What this call allocated goes; the caller's places are cleared.
    double** places[3] = {full, wishart_vector, wishart_matrix};
    for (int k = 0; k < 3; ++k)
      if (made[k]) {
        ds_free(model->pool, made[k]);
        *places[k] = nullptr;
      }
    if (fresh) {
      ds_free(model->pool, *perturbation);
      *perturbation = nullptr;
    }
    return done(c);
  };
  const bool new_full = !*full, new_wvec = !*wishart_vector;
  if (!work(model->pool, full, most_n, n)) return fail(SMS_NO_MEMORY);
  if (new_full) made[0] = *full;
  if (!work(model->pool, wishart_vector, most_rank, rank)) return fail(SMS_NO_MEMORY);
  if (new_wvec) made[1] = *wishart_vector;
  double* x = *full;
  const double* values = z;

  if (model->wishart_flag && model->wishart) {
    // The Bartlett factor has the state's order; its leading rank rows are
    // a factor of that order with the same degrees of freedom.
    const int32_t order = model->wishart->dimension;
    if (rank > order) return fail(SMS_NO_WISHART);
    if (!*wishart_matrix) {
      *wishart_matrix = sms_doubles(model->pool, sms_packed_cells(order), false);
      if (!*wishart_matrix) return fail(SMS_NO_MEMORY);
      made[2] = *wishart_matrix;
    } else {
      std::memset(*wishart_matrix, 0, sizeof(double) * sms_packed_cells(order));
    }
    const double* W = *wishart_matrix;
    zwishr2(*wishart_matrix, model->wishart);
    double* w = *wishart_vector;
    for (int32_t i = 0; i < rank; ++i) {
      double s = 0.0;
      const double* row = W + zisub(i, 0);
      for (int32_t j = 0; j <= i; ++j) s += row[j] * z[j];
      w[i] = s;
    }
    values = w;
  }

  // Each variable that is not fixed takes the next value; at most rank
  // values are taken.
  int32_t taken = 0;
  for (int32_t i = 0; i < n && taken < rank; ++i)
    if (!fixed || !fixed[i]) x[i] = values[taken++];

  if (n > 0) {
    if (pivot)
      zsymvecp(root, x, p, pivot, n);
    else
      zsymvec(root, x, p, n);
  }
  return done(SMS_OK);
}

int32_t sms_cond_covmat(sms_context* model, const varstring* dname, double* matrix, int32_t rows, int32_t first,
                        double* V, int32_t n) {
  sms_data_entry* entry = sms_get_smsdata(model, dname);
  if (!entry || !V || n < 1) return 1;
  // The scale vector from `first` on must cover the n variables.
  if (entry->scale && (first < 0 || static_cast<int64_t>(first) + n > entry->n)) return 1;
  qk_pool* pool = model->pool;
  auto* cond = static_cast<sms_cond_record*>(sms_take(pool, 1, sizeof(sms_cond_record), true));
  if (!cond) return 1;
  if (matrix) {
    cond->matrix = matrix;
    cond->rows = rows;
    cond->first = first;
    cond->scale = entry->scale;
  }
  cond->fixed = static_cast<uint8_t*>(sms_take(pool, static_cast<uint64_t>(n), 1, true));
  if (!cond->fixed) {
    ds_free(pool, cond);
    return 1;
  }
  const double tol = model->tolerance;
  int32_t rank = 0;
  for (int32_t i = 0; i < n; ++i) {
    // zchol leaves the diagonal at 0 whenever the remainder is not above
    // the tolerance; such a variable draws nothing.
    if (zchol(i, V, tol) > tol) {
      ++rank;
    } else {
      V[zisub(i, i)] = 0.0;
      cond->fixed[i] = 1;
    }
  }
  cond->covariance = V;
  cond->nvars = n;
  cond->rank = rank;
  cond->scale_first = entry->scale ? entry->scale + first : nullptr;
  if (n > model->cond_maxnvars) model->cond_maxnvars = n;
  if (rank > model->cond_maxrank) model->cond_maxrank = rank;
  if (sms_cond_record* old = entry->cond) {
    ds_free(pool, old->fixed);
    ds_free(pool, old);
  }
  entry->cond = cond;
  return 0;
}

int32_t sms_write_ds(double* draws, int32_t rows, int32_t n, const varstring* names, int32_t open_type,
                     qk_pool* pool, host_name_part libref, host_name_part member, int32_t* code) {
  auto done = [&](int32_t c) {
    if (code) *code = c;
    return c;
  };
  auto* record = static_cast<ds_data*>(sms_take(pool, 1, sizeof(ds_data), true));
  if (!record) return done(SMS_NO_MEMORY);
  record->values = draws;
  record->nobs = rows;
  record->nvars = n;
  record->open_type = open_type;
  const int32_t rc = ds_write(record, names, pool, ds_output_name{libref, member});
  ds_free(pool, record);
  return done(rc != 0 ? SMS_NO_INPUT : SMS_OK);
}
