// Reading a risk-factor data set whole by its layout: time series, the
// packed covariance, correlation and Cholesky triangles with their standard
// deviations, and square transition matrices.  Every array is sized in 64
// bits; a data set whose arrays cannot be sized is not read.
#include <climits>
#include <cstring>

#include "numeric/double_limits.h"
#include "numeric/packed.h"
#include "riskengine/dsio_internal.h"
#include "runtime/strings.h"

namespace {

using zok::numeric::kCubeRootMaxDouble;
constexpr int kTextBuffer = 32;  // _TYPE_ and _NAME_ are read into 32 bytes

// n doubles from the pool (at least one, so that an empty array is not
// taken for a failure), or null when they cannot be sized or had.
double* doubles(qk_pool* pool, uint64_t n, bool zero) {
  uint64_t bytes;
  if (!ds_bytes(n > 0 ? n : 1, sizeof(double), &bytes)) return nullptr;
  return static_cast<double*>(ds_alloc(pool, bytes, zero));
}

uint64_t packed_cells(int32_t n) { return static_cast<uint64_t>(n) * (static_cast<uint64_t>(n) + 1) / 2; }

// The row buffer and the positioned get-map every reader starts from, with
// `texts` character variables mapped first (each into 32 bytes).
struct reader {
  ds_handle* h;
  double* row = nullptr;

  explicit reader(ds_handle* handle) : h(handle) {}
  ~reader() { ds_free(h->pool, row); }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  bool start(int texts, const char* first, char* first_buffer, const char* second, char* second_buffer) {
    const int32_t n = h->list->count;
    if (ds_new_getmap(h, n + texts) != 0) return false;
    if (texts >= 1 && set_charvar(h, first, static_cast<int32_t>(std::strlen(first)), first_buffer, kTextBuffer))
      return false;
    if (texts >= 2 &&
        set_charvar(h, second, static_cast<int32_t>(std::strlen(second)), second_buffer, kTextBuffer))
      return false;
    row = doubles(h->pool, static_cast<uint64_t>(n), true);
    return row && set_buff(h, row) == 0;
  }
};

// The list's name hash, built when it has none.
bool with_hash(ds_handle* h) { return h->list->hash || ds_create_hashtable(h->list, h->pool, 0) == 0; }

int32_t read_time_series(ds_handle* h, ds_data* data) {
  const int32_t n = h->list->count;
  reader r(h);
  if (!r.start(0, nullptr, nullptr, nullptr, nullptr)) return 1;
  uint64_t cells;
  if (!ds_bytes(static_cast<uint64_t>(h->nobs), static_cast<uint64_t>(n), &cells)) return 1;
  double* values = doubles(h->pool, cells, true);
  if (!values) return 1;
  for (int64_t t = 0; t < h->nobs; ++t) {
    const int32_t rc = ds_next_obs(h);
    if (rc == XO_EOF) break;  // fewer observations than counted: the rest stay 0
    if (rc != 0 || check_data(h->check_mode, r.row, n) != 0) {
      ds_free(h->pool, values);
      return 1;
    }
    std::memcpy(values + t * n, r.row, sizeof(double) * static_cast<size_t>(n));
  }
  data->values = values;
  return 0;
}

int32_t read_covariance(ds_handle* h, ds_data* data) {
  const int32_t n = h->list->count;
  const bool correlation = h->open_type == DS_CORRELATION;
  char type[kTextBuffer], name[kTextBuffer];
  reader r(h);
  if (!with_hash(h) || !r.start(2, "_TYPE_", type, "_NAME_", name)) return 1;
  double* triangle = doubles(h->pool, packed_cells(n), true);
  double* std = correlation ? doubles(h->pool, static_cast<uint64_t>(n), true) : nullptr;
  auto fail = [&] {
    ds_free(h->pool, triangle);
    ds_free(h->pool, std);
    return 1;
  };
  if (!triangle || (correlation && !std)) return fail();
  const char* kind = correlation ? "CORR" : "COV";
  bool has_std = false, has_kind = false;
  for (int64_t t = 0; t < h->nobs; ++t) {
    std::memset(type, ' ', sizeof type);
    std::memset(name, ' ', sizeof name);
    const int32_t rc = ds_next_obs(h);
    if (rc == XO_EOF) break;
    if (rc != 0) return fail();
    if (correlation && ds_kind_is(type, "STD")) {
      for (int32_t j = 0; j < n; ++j) {
        if (wzmis(r.row[j]) && !h->accept_missing) return fail();
        std[j] = r.row[j];
      }
      has_std = true;
      continue;
    }
    if (!ds_kind_is(type, kind)) continue;
    has_kind = true;
    const int32_t i = ds_listed_index(h, name, kTextBuffer);
    if (i < 0) continue;
    // The row gives cells (i, j) for every j; a symmetric partner row may
    // give the same cells again, and the later row wins.
    for (int32_t j = 0; j < n; ++j)
      if (!wzmis(r.row[j])) triangle[zisub(i, j)] = r.row[j];
  }
  // A data set of another layout would read as a matrix of zeros.
  if (!has_kind) {
    h->lacked = kind;
    return fail();
  }
  data->values = triangle;
  if (has_std) {
    data->std = std;
  } else {
    ds_free(h->pool, std);
  }
  return 0;
}

int32_t read_squaremat(ds_handle* h, ds_data* data) {
  const int32_t n = h->list->count;
  const bool cholesky = h->open_type == DS_CHOLESKY;
  char type[kTextBuffer], name[kTextBuffer];
  std::memset(type, ' ', sizeof type);
  reader r(h);
  const bool started = cholesky ? r.start(2, "_NAME_", name, "_TYPE_", type) : r.start(1, "_NAME_", name, nullptr, nullptr);
  if (!with_hash(h) || !started) return 1;
  uint64_t cells = packed_cells(n);
  if (!cholesky && !ds_bytes(static_cast<uint64_t>(n), static_cast<uint64_t>(n), &cells)) return 1;
  double* values = doubles(h->pool, cells, true);
  double* std = nullptr;
  auto fail = [&] {
    ds_free(h->pool, values);
    ds_free(h->pool, std);
    return 1;
  };
  if (!values) return 1;
  bool has_chol = false;
  for (int64_t t = 0; t < h->nobs; ++t) {
    std::memset(name, ' ', sizeof name);
    std::memset(type, ' ', sizeof type);
    const int32_t rc = ds_next_obs(h);
    if (rc == XO_EOF) break;
    if (rc != 0) return fail();
    if (cholesky) {
      if (ds_kind_is(type, "STD")) {
        if (!std && !(std = doubles(h->pool, static_cast<uint64_t>(n), false))) return fail();
        for (int32_t j = 0; j < n; ++j) {
          if (wzmis(r.row[j])) return fail();
          std[j] = r.row[j];
        }
      }
      if (!ds_kind_is(type, "CHOL")) continue;
      has_chol = true;
    }
    const int32_t i = ds_listed_index(h, name, kTextBuffer);
    if (i < 0) continue;
    if (check_data(h->check_mode, r.row, n) != 0) return fail();
    if (cholesky) {
      for (int32_t j = 0; j <= i; ++j) values[zisub(i, j)] = r.row[j];
    } else {
      std::memcpy(values + static_cast<int64_t>(i) * n, r.row, sizeof(double) * static_cast<size_t>(n));
    }
  }
  // A data set of another layout would read as a root of zeros.
  if (cholesky && !has_chol) {
    h->lacked = "CHOL";
    return fail();
  }
  data->values = values;
  data->std = std;
  return 0;
}

}  // namespace

int32_t check_data(int32_t mode, double* row, int32_t n) {
  if (mode != DS_CHECK_MISSING && mode != DS_CHECK_CLAMP) return 0;
  for (int32_t j = 0; j < n; ++j) {
    if (wzmis(row[j])) return 1;
    if (mode == DS_CHECK_CLAMP) {
      if (row[j] > kCubeRootMaxDouble)
        row[j] = kCubeRootMaxDouble;
      else if (row[j] < -kCubeRootMaxDouble)
        row[j] = -kCubeRootMaxDouble;
    }
  }
  return 0;
}

ds_data* ds_read(ds_handle* handle) {
  if (!handle || !handle->ready || !handle->ds || !handle->list) return nullptr;
  handle->lacked = nullptr;
  // The record counts observations in 32 bits.
  if (handle->nobs < 0 || handle->nobs > INT32_MAX) return nullptr;
  auto* data = static_cast<ds_data*>(ds_alloc(handle->pool, sizeof(ds_data), true));
  if (!data) return nullptr;
  data->nobs = static_cast<int32_t>(handle->nobs);
  data->nvars = handle->list->count;
  data->open_type = handle->open_type;
  data->list = handle->list;
  int32_t rc = 1;
  switch (handle->open_type) {
    case DS_TIMESERIES:
      rc = read_time_series(handle, data);
      break;
    case DS_COVARIANCE:
    case DS_CORRELATION:
      rc = read_covariance(handle, data);
      break;
    case DS_TRANSITION:
    case DS_CHOLESKY:
      rc = read_squaremat(handle, data);
      break;
    default:
      break;
  }
  if (rc != 0) {
    ds_free(handle->pool, data);
    return nullptr;
  }
  return data;
}
