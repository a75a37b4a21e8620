// Steps shared by the files of the simulation model.
#pragma once

#include <bit>
#include <cstdint>

#include "riskengine/dsio_internal.h"
#include "riskengine/sms.h"
#include "zok/host.h"

// The host's ordinary missing value.
inline double sms_missing() { return std::bit_cast<double>(uint64_t{HOST_MISSING_DOT}); }

// Cells of a packed triangle of order n.
inline uint64_t sms_packed_cells(int64_t n) {
  return n > 0 ? static_cast<uint64_t>(n) * static_cast<uint64_t>(n + 1) / 2 : 0;
}

// `count` items of `size` bytes from the pool (at least one item, so that an
// empty array is not taken for a failure); null when they cannot be sized or had.
inline void* sms_take(qk_pool* pool, uint64_t count, uint64_t size, bool zero) {
  uint64_t bytes;
  if (!ds_bytes(count > 0 ? count : 1, size, &bytes)) return nullptr;
  return ds_alloc(pool, bytes, zero);
}
inline double* sms_doubles(qk_pool* pool, uint64_t count, bool zero) {
  return static_cast<double*>(sms_take(pool, count, sizeof(double), zero));
}

// The length of a name part's text (0 to 32).
inline int sms_name_length(const host_name_part& part) {
  constexpr int kMost = static_cast<int>(sizeof part.text);
  return part.len < 0 ? 0 : part.len > kMost ? kMost : part.len;
}

// Whether an output flag is set (a null flag array sets none).
inline bool sms_flag(const uint8_t* flags, int which) { return flags && flags[which]; }

// Builds the entry's root from the record read or estimated for its input:
// the given root of a CHOLESKY record, the per-input Cholesky root, principal
// components or the Cholesky root of the model; fills the entry.  0 or a
// return code.
int32_t sms_build_root(const sms_context* model, const sms_options* options, const sms_input_entry* input,
                       int32_t per_input, ds_data* record, sms_data_entry* entry);

// What compute_perturbmat found about the changes it could not take: the
// periods read after the first observation, the missing changes of each
// factor (p counts from the handle's pool), and after SMS_TOO_FEW the first
// factor with too few usable changes and how many it had.
struct sms_change_counts {
  int64_t periods = 0;
  int64_t* missing = nullptr;
  int32_t short_factor = -1;
  int64_t short_usable = 0;
};
// compute_perturbmat, counting into `counts` (null: no counts).
sms_change_summary* sms_changes(ds_handle* handle, const uint8_t* levels, varstring where, int32_t* code,
                                ds_output_name output, double lambda, sms_change_counts* counts);
