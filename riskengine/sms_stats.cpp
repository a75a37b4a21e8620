// Statistics of a time-series input: its period-to-period changes written to a
// change data set, exponential weights, and the estimators read from the
// change data set (a weighted correlation with standard deviations, its
// lag-window long-run form, a shrinkage covariance, and standardised rows for
// principal components).
//
// Every change row carries the weight of the period it was taken from; a row
// whose changes are all missing is not written, and its weight goes with it,
// so the means and every estimator weigh the same row alike.
#include <cmath>
#include <cstring>

#include "numeric/double_limits.h"
#include "numeric/packed.h"
#include "numeric/vector.h"
#include "riskengine/sms_internal.h"
#include "runtime/numutil.h"
#include "runtime/strings.h"

namespace {

void set_code(int32_t* code, int32_t value) {
  if (code) *code = value;
}

// The change of a risk factor from q to x: an absolute difference (level 2)
// or a logarithmic return; false when the change cannot be used.
bool change(double x, double q, uint8_t level, double* d) {
  if (wzmis(x) || wzmis(q)) return false;
  double v;
  if (level == SMS_CHANGE_ABSOLUTE) {
    v = x - q;
  } else {
    // A price of 0, or a change of sign, has no logarithmic return.
    if (x == 0.0 || q == 0.0 || x / q < 0.0) return false;
    v = std::log(x / q);
  }
  // Beyond the cube root of the largest double a product of three changes
  // overflows; NaN fails the test too.
  if (!(std::fabs(v) <= zok::numeric::kCubeRootMaxDouble)) return false;
  *d = v;
  return true;
}

// Weight of change row t; rows past the summary's weights (there are none in
// a change data set the summary describes) weigh 0.
double weight_of(const sms_change_summary* s, int64_t t) { return t < s->nrows ? s->weights[t] : 0.0; }

// Standardises the rows in place: value (t, k) becomes
// sqrt(w_t / sum_k) (x - mean_k) / s_k, a missing value (or one of a factor
// without spread) 0; s_k = sqrt of the sum of the squared scaled deviations.
void standardise(double* rows, int64_t n, int32_t p, const sms_change_summary* s, bool weighted, double* sd) {
  for (int64_t t = 0; t < n; ++t) {
    const double w = weighted ? weight_of(s, t) : 1.0;
    double* row = rows + t * p;
    for (int32_t k = 0; k < p; ++k) {
      if (wzmis(row[k]) || s->sums[k] == 0.0) continue;
      const double z = std::sqrt(w / s->sums[k]) * (row[k] - s->means[k]);
      row[k] = z;
      sd[k] += z * z;
    }
  }
  for (int32_t k = 0; k < p; ++k) sd[k] = std::sqrt(sd[k]);
  for (int64_t t = 0; t < n; ++t) {
    double* row = rows + t * p;
    for (int32_t k = 0; k < p; ++k) row[k] = !wzmis(row[k]) && sd[k] != 0.0 ? row[k] / sd[k] : 0.0;
  }
}

// The change data set read whole, as rows of p values; null when it cannot be read.
ds_data* read_changes(ds_handle* handle, int32_t* code) {
  ds_data* data = ds_read(handle);
  if (!data) set_code(code, SMS_NO_INPUT);
  return data;
}

}  // namespace

void get_weights(int64_t count, double* w, double lambda) {
  if (!w) return;
  if (lambda > 0.0 && lambda < 1.0) {
    for (int64_t t = 0; t < count; ++t) {
      int status = 0;
      const double p = zpower(&status, lambda, static_cast<double>(count - t));
      // Underflow is a valid 0; no other status can arise for 0 < lambda < 1.
      w[t] = status == 0 ? p * (1.0 - lambda) : 0.0;
    }
  } else {
    for (int64_t t = 0; t < count; ++t) w[t] = 1.0;
  }
}

sms_change_summary* compute_perturbmat(ds_handle* handle, const uint8_t* levels, varstring where, int32_t* code,
                                       ds_output_name output, double lambda) {
  return sms_changes(handle, levels, where, code, output, lambda, nullptr);
}

sms_change_summary* sms_changes(ds_handle* handle, const uint8_t* levels, varstring where, int32_t* code,
                                ds_output_name output, double lambda, sms_change_counts* counts) {
  set_code(code, SMS_OK);
  if (!handle || !handle->ready || !handle->list || !levels) {
    set_code(code, SMS_NO_INPUT);
    return nullptr;
  }
  qk_pool* pool = handle->pool;
  const int32_t p = handle->list->count;
  const int64_t m = handle->nobs;
  auto* summary = static_cast<sms_change_summary*>(sms_take(pool, 1, sizeof(sms_change_summary), true));
  double* means = sms_doubles(pool, static_cast<uint64_t>(p), true);
  double* sums = sms_doubles(pool, static_cast<uint64_t>(p), true);
  double* prev = sms_doubles(pool, static_cast<uint64_t>(p), true);
  double* weights = sms_doubles(pool, static_cast<uint64_t>(m), true);
  // Usable changes of each factor, for the counts.
  auto* usable_of = counts ? static_cast<int64_t*>(sms_take(pool, static_cast<uint64_t>(p), sizeof(int64_t), true))
                           : nullptr;
  auto fail = [&](int32_t c) {
    ds_free(pool, usable_of);
    ds_free(pool, summary);
    ds_free(pool, means);
    ds_free(pool, sums);
    ds_free(pool, prev);
    ds_free(pool, weights);
    set_code(code, c);
    return nullptr;
  };
  if (!summary || !means || !sums || !prev || !weights || (counts && !usable_of)) return fail(SMS_NO_MEMORY);
  // A window that cannot be placed on the series would silently widen it to
  // the whole series: refuse it instead.
  if (where.length > 0 && ds_push_whereclause(handle, where) != 0) return fail(SMS_NO_INPUT);
  get_weights(m, weights, lambda);

  ds_obs_writer* writer = ds_init_writeobs(handle->list, pool, output);
  if (!writer) return fail(SMS_NO_INPUT);
  bool written = true;
  int32_t rows = 0;
  int64_t periods = 0;
  if (ds_readobs(handle) == 0) {
    std::memcpy(prev, handle->row, sizeof(double) * static_cast<size_t>(p));
    for (int64_t t = 0; t < m && ds_readobs(handle) == 0; ++t) {
      const double* now = handle->row;
      const double w = weights[t];
      ++periods;
      bool usable = false;
      for (int32_t k = 0; k < p; ++k) {
        double d;
        if (change(now[k], prev[k], levels[k], &d)) {
          writer->row[k] = d;
          means[k] += w * d;
          sums[k] += w;
          if (usable_of) ++usable_of[k];
          usable = true;
        } else {
          writer->row[k] = sms_missing();
        }
      }
      std::memcpy(prev, now, sizeof(double) * static_cast<size_t>(p));
      if (!usable) continue;
      // Row `rows` keeps the weight of its period (rows <= t: the weights
      // not yet read stay in place).
      weights[rows++] = w;
      if (ds_writeobs(writer) != 0) {
        written = false;
        break;
      }
    }
  }
  if (ds_close_writeobs(writer) != 0) written = false;
  if (!written) return fail(SMS_NO_INPUT);

  if (counts) {
    counts->periods = periods;
    counts->short_factor = -1;
    for (int32_t k = 0; k < p; ++k) usable_of[k] = periods - usable_of[k];  // now the missing ones
  }
  const bool weighted = lambda > 0.0 && lambda < 1.0;
  for (int32_t k = 0; k < p; ++k) {
    if (weighted ? wzmis(sums[k]) || sums[k] == 0.0 : !(sums[k] > 1.0)) {
      if (counts) {
        counts->short_factor = k;
        counts->short_usable = periods - usable_of[k];
      }
      return fail(SMS_TOO_FEW);
    }
    means[k] /= sums[k];
    if (!weighted) sums[k] -= 1.0;
  }
  ds_free(pool, prev);
  if (counts) counts->missing = usable_of;
  summary->libref = output.libref;
  summary->member = output.member;
  summary->means = means;
  summary->sums = sums;
  summary->weights = weights;
  summary->nrows = rows;
  return summary;
}

ds_data* get_covmat_ts(ds_handle* handle, const sms_change_summary* summary, int32_t* code) {
  set_code(code, SMS_OK);
  if (!handle || !handle->list || !summary) {
    set_code(code, SMS_NO_INPUT);
    return nullptr;
  }
  qk_pool* pool = handle->pool;
  const int32_t p = handle->list->count;
  const int32_t n = summary->nrows;
  auto* record = static_cast<ds_data*>(sms_take(pool, 1, sizeof(ds_data), true));
  double* S = sms_doubles(pool, sms_packed_cells(p), true);
  double* sd = sms_doubles(pool, static_cast<uint64_t>(p), true);
  double* z = sms_doubles(pool, static_cast<uint64_t>(p), true);
  auto fail = [&](int32_t c) {
    ds_free(pool, record);
    ds_free(pool, S);
    ds_free(pool, sd);
    ds_free(pool, z);
    set_code(code, c);
    return nullptr;
  };
  if (!record || !S || !sd || !z) return fail(SMS_NO_MEMORY);

  // Pass 1: the weighted spread of every factor.  A row that cannot be read
  // is skipped; t still counts it.
  for (int32_t t = 0; t < n; ++t) {
    if (ds_readobs(handle) != 0) continue;
    const double w = weight_of(summary, t);
    for (int32_t k = 0; k < p; ++k) {
      const double x = handle->row[k];
      if (wzmis(x)) continue;
      const double v = std::sqrt(w / summary->sums[k]) * (x - summary->means[k]);
      sd[k] += v * v;
    }
  }
  for (int32_t k = 0; k < p; ++k) sd[k] = std::sqrt(sd[k]);

  // Pass 2: the cross-products of the standardised rows.
  if (ds_rewind(handle) != 0) return fail(SMS_NO_INPUT);
  for (int32_t t = 0; t < n; ++t) {
    if (ds_readobs(handle) != 0) continue;
    const double w = weight_of(summary, t);
    for (int32_t k = 0; k < p; ++k) {
      const double x = handle->row[k];
      z[k] = !wzmis(x) && sd[k] != 0.0 ? std::sqrt(w / summary->sums[k]) * (x - summary->means[k]) / sd[k] : 0.0;
    }
    zscp(z, p, S, 1.0);
  }
  ds_free(pool, z);
  record->values = S;
  record->nobs = n;
  record->nvars = p;
  record->open_type = DS_CORRELATION;
  record->list = handle->list;
  record->std = sd;
  return record;
}

ds_data* get_stdmat_ts(ds_handle* handle, const sms_change_summary* summary, qk_pool* pool, int32_t* code) {
  set_code(code, SMS_OK);
  if (!handle || !summary) {
    set_code(code, SMS_NO_INPUT);
    return nullptr;
  }
  ds_data* data = read_changes(handle, code);
  if (!data) return nullptr;
  const int32_t p = data->nvars;
  double* sd = sms_doubles(pool, static_cast<uint64_t>(p), true);
  if (!sd) {
    ds_cleanup_data(data, handle);
    set_code(code, SMS_NO_MEMORY);
    return nullptr;
  }
  standardise(data->values, data->nobs, p, summary, true, sd);
  data->std = sd;
  return data;
}

ds_data* get_scovmat_ts(ds_handle* handle, sms_change_summary* summary, const pca_kernel* kernel, qk_pool* pool,
                        int32_t* code) {
  set_code(code, SMS_OK);
  if (!handle || !summary) {
    set_code(code, SMS_NO_INPUT);
    return nullptr;
  }
  ds_data* data = read_changes(handle, code);
  if (!data) return nullptr;
  const int32_t p = data->nvars;
  const int32_t n = data->nobs;
  double* sd = sms_doubles(pool, static_cast<uint64_t>(p), true);
  double* S = sms_doubles(pool, sms_packed_cells(p), true);
  auto fail = [&](int32_t c) {
    ds_free(pool, sd);
    ds_free(pool, S);
    ds_cleanup_data(data, handle);
    set_code(code, c);
    return nullptr;
  };
  if (!sd || !S) return fail(SMS_NO_MEMORY);
  // The long-run estimate leaves the periods unweighted: the lag weights
  // take the place of the exponential ones.
  standardise(data->values, n, p, summary, false, sd);
  // The summary holds a weight for every observation of the input, more
  // than the n lags asked for here.
  if (get_kernel(kernel, n, summary->weights) != 0) return fail(SMS_NO_WINDOW);
  compute_scovmat(summary->weights, data->values, p, n, S);
  ds_free(handle->pool, data->values);
  data->values = S;
  data->open_type = DS_CORRELATION;
  data->std = sd;
  return data;
}

ds_data* get_shrinkage(ds_handle* handle, const sms_change_summary* summary, qk_pool* pool, int32_t* code) {
  set_code(code, SMS_OK);
  if (!handle || !summary) {
    set_code(code, SMS_NO_INPUT);
    return nullptr;
  }
  ds_data* data = read_changes(handle, code);
  if (!data) return nullptr;
  const int32_t p = data->nvars;
  double* S = sms_doubles(pool, sms_packed_cells(p), true);
  if (!S) {
    ds_cleanup_data(data, handle);
    set_code(code, SMS_NO_MEMORY);
    return nullptr;
  }
  if (shrinkage(data->values, summary->means, p, data->nobs, S) != 0) {
    ds_free(pool, S);
    ds_cleanup_data(data, handle);
    set_code(code, SMS_TOO_FEW);
    return nullptr;
  }
  ds_free(handle->pool, data->values);
  data->values = S;
  data->open_type = DS_COVARIANCE;
  return data;
}

// Shrinkage towards the diagonal (Schafer and Strimmer 2005, target D): the
// off-diagonal sample covariances are scaled by 1 - lambda with
// lambda = sum Var(s_ij) / sum s_ij^2 over i != j, estimated from the
// spread of the single cross-products about their mean, and clipped to
// [0, 1].  A missing change counts as no deviation from the mean.
int32_t shrinkage(const double* x, const double* mean, int32_t p, int32_t n, double* S) {
  if (!x || !mean || !S || p < 1 || n < 2) return -1;
  auto dev = [&](int64_t t, int32_t k) {
    const double v = x[t * p + k];
    return wzmis(v) ? 0.0 : v - mean[k];
  };
  const double rn = 1.0 / static_cast<double>(n);
  double V = 0.0, Q = 0.0;
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int64_t t = 0; t < n; ++t) s += dev(t, i) * dev(t, j);
      s *= rn;
      S[zisub(i, j)] = s;
      if (i == j) continue;
      for (int64_t t = 0; t < n; ++t) {
        const double e = dev(t, i) * dev(t, j) - s;
        V += e * e;
      }
      Q += s * s;
    }
  }
  // Without off-diagonal covariance (one factor, or none related) there is
  // nothing to shrink.
  if (Q == 0.0) return 0;
  const double nn = static_cast<double>(n);
  double factor = 1.0 - V / ((nn * nn - nn) * Q);
  if (factor < 0.0) factor = 0.0;
  for (int32_t i = 1; i < p; ++i)
    for (int32_t j = 0; j < i; ++j) S[zisub(i, j)] *= factor;
  return 0;
}
