// Roots of the simulation model's entries: a given Cholesky factor checked,
// a covariance or correlation factorised with or without symmetric pivoting,
// a matrix that is not positive semi-definite repaired and factorised again,
// or principal components in place of the factorisation; the input matrix,
// the repaired matrix and the root written on request.
//
// Orders: a root's rows follow the pivot order (position i belongs to list
// variable pivot[i]); everything an entry hands to its callers beside the
// root (scale vector, kept covariance) stays in list order.
#include <cmath>
#include <cstring>

#include "numeric/packed.h"
#include "numeric/pca.h"
#include "numeric/repair.h"
#include "numeric/vector.h"
#include "riskengine/sms_internal.h"
#include "runtime/kernel.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace {

constexpr int kOutputNameLength = 31;

void post_name(qk_journal* journal, uint32_t status, const host_name_part& name) {
  if (journal) qklStatusToJnl(journal, 0, static_cast<int32_t>(status), sms_name_length(name), name.text);
}

void post_not_written(qk_journal* journal, const char* kind, const host_name_part& name) {
  if (journal)
    qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_NOT_WRITTEN), kind, sms_name_length(name), name.text);
}

// The list's nodes in list order; false when the list does not hold n of them.
bool list_nodes(const ds_varlist* list, int32_t n, const ds_varnode** nodes) {
  int32_t k = 0;
  for (const ds_varnode* node = list ? list->head : nullptr; node; node = node->next) {
    if (k == n || !node->name) return false;
    nodes[k++] = node;
  }
  return k == n;
}

// The packed product L L' of a lower-triangular factor, cell (i, j) stored
// at (pivot[i], pivot[j]) when the factor is pivoted, so that the result is
// in list order.
void factor_product(const double* L, int32_t n, const int64_t* pivot, double* out) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double s = 0.0;
      const double* li = L + zisub(i, 0);
      const double* lj = L + zisub(j, 0);
      for (int32_t k = 0; k <= j; ++k) s += li[k] * lj[k];
      const int64_t a = pivot ? pivot[i] : i;
      const int64_t b = pivot ? pivot[j] : j;
      out[zisub(static_cast<int32_t>(a), static_cast<int32_t>(b))] = s;
    }
  }
}

// The packed matrix F'F of k factor rows of n values, into the zero-filled P.
void factor_rows_product(const double* F, int32_t k, int32_t n, double* P) {
  for (int32_t c = 0; c < k; ++c) zscp(F + static_cast<int64_t>(c) * n, n, P, 1.0);
}

// The principal components of a packed matrix of order n (destroyed), as k
// factor rows; null with *code SMS_NO_PCA or SMS_NO_MEMORY.
double* pca_factor(double* matrix, int32_t nobs, int32_t n, int32_t method, int32_t long_run, pca_kernel* kernel,
                   double compress, qk_pool* pool, int32_t* k, int32_t* dim, int32_t* code) {
  pca_params params{};
  params.data = matrix;
  params.long_run = long_run;
  params.kernel = kernel;
  params.nobs = nobs;
  params.dim = n;
  params.compress_rate = compress;
  params.method = method;
  params.pool = pool;
  int32_t pc = 0;
  pca_result* result = pca_initialize(&params, &pc);
  if (!result) {
    *code = SMS_NO_PCA;
    return nullptr;
  }
  *k = pca_get_npca(result);
  *dim = pca_get_dim(result);
  double* F = sms_doubles(pool, static_cast<uint64_t>(*k) * static_cast<uint64_t>(*dim), false);
  if (F) pca_get_pcafactor(result, F);
  pca_cleanup(result, pool);
  if (!F) *code = SMS_NO_MEMORY;
  return F;
}

// What the first factorisation found: a negative pivot of a matrix that is
// not verified (it goes to repair), and the pivots above the tolerance.
struct first_pass {
  bool failed = false;
  int32_t positive = 0;
};

}  // namespace

int32_t write_matrix(const ds_data* record, int32_t fixed, const int64_t* pivot, qk_pool* pool,
                     host_name_part output_library, host_name_part output_name) {
  if (!record || !pool) return 1;
  const char* prefix;
  switch (record->open_type) {
    case DS_COVARIANCE:
    case DS_CORRELATION:
      prefix = fixed ? "Fixed_" : "Covar_";
      break;
    case DS_CHOLESKY:
      prefix = "Cholesky_";
      break;
    default:
      return 1;
  }
  const int32_t n = record->nvars;
  if (n < 1) return 1;
  auto* nodes = static_cast<const ds_varnode**>(sms_take(pool, static_cast<uint64_t>(n), sizeof(ds_varnode*), false));
  auto* names = static_cast<varstring*>(sms_take(pool, static_cast<uint64_t>(n), sizeof(varstring), true));
  double* std = pivot && record->std ? sms_doubles(pool, static_cast<uint64_t>(n), false) : nullptr;
  auto done = [&](int32_t rc) {
    ds_free(pool, nodes);
    ds_free(pool, names);
    ds_free(pool, std);
    return rc;
  };
  if (!nodes || !names || (pivot && record->std && !std)) return done(1);
  if (!list_nodes(record->list, n, nodes)) return done(1);
  // Position i of a pivoted root belongs to list variable pivot[i]; its
  // name and its standard deviation go with it.
  for (int32_t i = 0; i < n; ++i) {
    const int64_t v = pivot ? pivot[i] : i;
    if (v < 0 || v >= n) return done(1);
    names[i] = *nodes[v]->name;
    if (std) std[i] = record->std[v];
  }
  char member[kOutputNameLength];
  const int length = wzstcat(member, kOutputNameLength, -1, 2, prefix, static_cast<int>(std::strlen(prefix)),
                             output_name.text, sms_name_length(output_name));
  ds_output_name output{};
  output.libref = output_library;
  output.member.len = static_cast<int16_t>(length);
  std::memcpy(output.member.text, member, static_cast<size_t>(length));
  ds_data shown = *record;
  if (std) shown.std = std;
  return done(ds_write(&shown, names, pool, output));
}

void check_cholesky(const ds_data* record, uint8_t* fixed, int32_t* rank) {
  int32_t r = 0;
  for (int32_t i = 0; i < record->nvars; ++i) {
    if (record->values[zisub(i, i)] == 0.0)
      fixed[i] = 1;
    else
      ++r;
  }
  *rank = r;
}

int32_t get_cholesky_root(ds_data* record, int64_t* pivot, uint8_t* fixed, int32_t* rank, int32_t psd_verified,
                          int32_t keep, int32_t repair_method, const uint8_t* output_flags,
                          host_name_part output_library, host_name_part output_name, qk_journal* journal,
                          int32_t open_type, qk_pool* pool, double tolerance, double compress) {
  const int32_t n = record->nvars;
  const uint64_t cells = sms_packed_cells(n);
  const double tol = tolerance;
  double* A = record->values;
  record->model = nullptr;

  if (sms_flag(output_flags, SMS_OUT_INPUT) &&
      write_matrix(record, 0, nullptr, pool, output_library, output_name) != 0)
    post_not_written(journal, "COVARIANCE", output_name);

  // A verified matrix kept as it is needs no root: every variable draws.
  if (psd_verified && keep && (open_type == DS_COVARIANCE || open_type == DS_CORRELATION)) {
    record->model = A;
    *rank = n;
    return SMS_OK;
  }

  double* copy = sms_doubles(pool, cells, false);
  if (!copy) return SMS_NO_MEMORY;
  std::memcpy(copy, A, sizeof(double) * cells);
  auto fail = [&](int32_t c) {
    ds_free(pool, copy);
    return c;
  };

  // First factorisation.  A negative pivot of a verified matrix is kept at
  // 0 and reported; any other matrix with one is repaired.
  first_pass first;
  auto negative = [&](int32_t i, double d) {
    if (psd_verified) {
      if (journal)
        qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_NEG_PIVOT), d, tol, sms_name_length(output_name),
                       output_name.text);
      A[zisub(i, i)] = 0.0;
    } else {
      first.failed = true;
    }
  };
  if (pivot) {
    first.positive = static_cast<int32_t>(n - zcholp(n, pivot, A, tol));
    if (first.positive < n)
      for (int32_t i = 0; i < n; ++i)
        if (A[zisub(i, i)] < -tol) negative(i, A[zisub(i, i)]);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const double d = zchol(i, A, tol);
      if (d > tol)
        ++first.positive;
      else if (d > -tol)
        A[zisub(i, i)] = 0.0;
      else
        negative(i, d);
    }
  }

  if (first.failed) {
    std::memcpy(A, copy, sizeof(double) * cells);
    post_name(journal, SMS_ST_REPAIRED, output_name);
    if (repair_method == ZFX_SPECTRAL) {
      // The model's own spectral repair: the matrix rebuilt from its
      // principal components (those of positive variance, up to COMPRESS).
      int32_t k = 0, dim = 0, code = SMS_OK;
      double* F = pca_factor(A, n, n, open_type == DS_COVARIANCE ? PCA_COVARIANCE : PCA_CORRELATION, 0, nullptr,
                             compress, pool, &k, &dim, &code);
      if (!F) return fail(code);
      std::memset(A, 0, sizeof(double) * cells);
      factor_rows_product(F, k, n, A);
      ds_free(pool, F);
    } else if (repair_method == ZFX_DOWNWEIGHT || repair_method == ZFX_RECONSTRUCT) {
      int32_t k = first.positive + 10 < n ? first.positive + 10 : n;
      if (wfxmat(n, &k, A, repair_method) != 0) return fail(SMS_NO_REPAIR);
    } else {
      return fail(SMS_NO_REPAIR);
    }
    if (sms_flag(output_flags, SMS_OUT_REPAIRED) &&
        write_matrix(record, 1, nullptr, pool, output_library, output_name) != 0)
      post_not_written(journal, "FIXED COVARIANCE", output_name);

    // Second factorisation: what is left negative now is a failure.
    if (pivot) {
      // zcholp leaves a pivot inside the tolerance band at 0 and one below
      // it as it is.
      zcholp(n, pivot, A, tol);
      for (int32_t i = 0; i < n; ++i)
        if (A[zisub(i, i)] < -tol) return fail(SMS_NO_REPAIR);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const double d = zchol(i, A, tol);
        if (d < -tol) return fail(SMS_NO_REPAIR);
        if (d < tol) A[zisub(i, i)] = 0.0;
      }
    }
  }

  record->open_type = DS_CHOLESKY;
  if (sms_flag(output_flags, SMS_OUT_ROOT) &&
      write_matrix(record, 0, pivot, pool, output_library, output_name) != 0)
    post_not_written(journal, "CHOLESKY", output_name);

  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (A[zisub(i, i)] < tol)
      fixed[i] = 1;
    else
      ++r;
  }
  *rank = r;

  if (keep) {
    // After a repair the kept covariance is the one the root stands for.
    if (first.failed) factor_product(A, n, pivot, copy);
    record->model = copy;
  } else {
    ds_free(pool, copy);
  }
  return SMS_OK;
}

int32_t sms_build_root(const sms_context* model, const sms_options* options, const sms_input_entry* input,
                       int32_t per_input, ds_data* record, sms_data_entry* entry) {
  qk_pool* pool = model->pool;
  qk_journal* journal = model->journal;
  const int32_t n = record->nvars;
  const uint8_t* flags = options->output_flags;
  const host_name_part& name = input->output;
  entry->n = n;
  entry->list = record->list;
  entry->scale = record->std;

  if (record->open_type == DS_CHOLESKY) {
    auto* fixed = static_cast<uint8_t*>(sms_take(pool, static_cast<uint64_t>(n), 1, true));
    if (!fixed) return SMS_NO_MEMORY;
    check_cholesky(record, fixed, &entry->rank);
    entry->root = record->values;
    entry->method = SMS_METHOD_CHOLESKY;
    entry->fixed = fixed;
    // A given root is neither recomputed nor written back.
    const char* kind = sms_flag(flags, SMS_OUT_ROOT)       ? "CHOLESKY"
                       : sms_flag(flags, SMS_OUT_REPAIRED) ? "FIXED"
                       : sms_flag(flags, SMS_OUT_INPUT)    ? "COVARIANCE"
                                                           : nullptr;
    if (kind && journal)
      qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_CHOL_INPUT), static_cast<int>(std::strlen(kind)), kind);
    return SMS_OK;
  }

  if (options->use_pca && !per_input) {
    const int32_t method = record->open_type == DS_COVARIANCE    ? PCA_COVARIANCE
                           : record->open_type == DS_CORRELATION ? PCA_CORRELATION
                                                                 : PCA_TIME_SERIES;
    pca_kernel kernel{options->kernel_type, options->kernel_c, options->kernel_exponent};
    const double started = wzdttme();
    int32_t k = 0, dim = 0, code = SMS_OK;
    double* F = pca_factor(record->values, record->nobs, n, method, options->lag_window, &kernel, options->compress,
                           pool, &k, &dim, &code);
    const double elapsed = wzdttme() - started;
    int rc = 0;
    if (journal && !(xoptbgt("GENERIC", &rc) != 0 && rc == 0)) {
      const double minutes = std::floor(elapsed / 60.0);
      qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_PCA_TIME), static_cast<int>(minutes),
                     elapsed - 60.0 * minutes);
    }
    if (!F) return code;
    if (journal)
      qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_PCA), sms_name_length(name), name.text, k, dim,
                     options->compress);
    entry->root = F;
    entry->n = dim;
    entry->rank = k;
    entry->method = SMS_METHOD_PCA;
    if (sms_flag(flags, SMS_OUT_INPUT) || options->keep) {
      double* P = sms_doubles(pool, sms_packed_cells(dim), true);
      if (!P) return SMS_NO_MEMORY;
      factor_rows_product(F, k, dim, P);
      if (sms_flag(flags, SMS_OUT_INPUT)) {
        ds_data shown = *record;
        shown.values = P;
        shown.open_type = method == PCA_COVARIANCE ? DS_COVARIANCE : DS_CORRELATION;
        if (write_matrix(&shown, 0, nullptr, pool, model->output_library, name) != 0)
          post_not_written(journal, "PCA COVARIANCE", name);
      }
      if (options->keep)
        entry->kept = P;
      else
        ds_free(pool, P);
    }
    if (journal && sms_flag(flags, SMS_OUT_ROOT))
      qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_PCA_NO_OUT), "CHOLESKY");
    if (journal && sms_flag(flags, SMS_OUT_REPAIRED))
      qklStatusToJnl(journal, 0, static_cast<int32_t>(SMS_ST_PCA_NO_OUT), "FIXED");
    return SMS_OK;
  }

  // Cholesky root (per input always without pivoting).
  const int32_t open_type = record->open_type;
  const bool unfactorised =
      input->psd_verified && options->keep && (open_type == DS_COVARIANCE || open_type == DS_CORRELATION);
  int64_t* pivot = nullptr;
  if (options->pivot && !per_input) {
    pivot = static_cast<int64_t*>(sms_take(pool, static_cast<uint64_t>(n), sizeof(int64_t), true));
    if (!pivot) return SMS_NO_MEMORY;
  }
  auto* fixed = static_cast<uint8_t*>(sms_take(pool, static_cast<uint64_t>(n), 1, true));
  if (!fixed) return SMS_NO_MEMORY;
  const int32_t rc =
      get_cholesky_root(record, pivot, fixed, &entry->rank, input->psd_verified, options->keep,
                        options->repair_method, flags, model->output_library, name, journal, open_type, pool,
                        options->tolerance, options->compress);
  if (rc != SMS_OK) return rc;
  entry->root = record->values;
  entry->method = unfactorised ? SMS_METHOD_KEPT : SMS_METHOD_CHOLESKY;
  entry->kept = options->keep ? static_cast<double*>(record->model) : nullptr;
  // A matrix kept unfactorised has no pivot order.
  entry->pivot = unfactorised ? nullptr : pivot;
  if (unfactorised) ds_free(pool, pivot);
  entry->fixed = fixed;
  return SMS_OK;
}
