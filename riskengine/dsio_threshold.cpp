// Credit-transition threshold matrices: data sets of blocks, one block per
// value of a character time variable and one row per state in each block,
// whose _NAME_ names the state.  Checking the block structure, reading one
// matrix per block, and writing the same layout.  Failures are logged.
#include <cstring>

#include "riskengine/dsio_internal.h"
#include "runtime/messages.h"
#include "runtime/strings.h"

namespace {

// Message group passed to every rskmlog call in this file; the enumerators below are the message
// numbers within it.
constexpr int kGroup = 667;
enum : int {
  kNoTable = 550,
  kNoName = 551,
  kNoTimeVariable = 552,
  kBlockCount = 553,
  kNotAState = 554,
  kNotAVariable = 555,
  kNoMemory = 3334,
};
// Used when the caller gives no time variable name, or an empty one.
constexpr const char* kDefaultTimeVariable = "_TIMEVAR_";
constexpr int kTime = 32;       // bytes of the time value read
constexpr int kName = 33;       // bytes of _NAME_ read while validating
// Longest listed variable name compared. Longer names are cut to this many bytes before the
// case-blind state lookup, and when they are written as _NAME_.
constexpr int kMaxName = 32;
// Narrowest width of the time and _NAME_ columns that ds_write_threshmats defines.
constexpr int kMinText = 8;
constexpr int kCopyFailure = 70;  // the size logged when the upper-case copies cannot be had

// The data set's name as the messages take it: libref, separator, member.
struct ds_name_args {
  int lib_len;
  const char* lib;
  const char* dot;
  int mem_len;
  const char* mem;
};
// The separator is "." only when there is a libref, so a data set with no libref is logged by its
// member name alone.
ds_name_args name_args(const ds_handle* h) {
  return {h->libref.len, h->libref.text, h->libref.len != 0 ? "." : "", h->member.len, h->member.text};
}

// Logs the out-of-memory message with the byte count that could not be had and the function that
// asked for it.
void no_memory(uint64_t bytes, const char* where) { rskmlog(nullptr, kGroup, kNoMemory, static_cast<long long>(bytes), where); }

// The time variable's name: the given one, else _TIMEVAR_.
void time_variable(const varstring* v, const char** text, int32_t* length) {
  // Null, empty and textless names all fall back to _TIMEVAR_.
  if (!v || v->length == 0 || !v->text) {
    *text = kDefaultTimeVariable;
    *length = static_cast<int32_t>(std::strlen(kDefaultTimeVariable));
  } else {
    *text = v->text;
    *length = v->length;
  }
}

// An upper-case NUL-terminated copy of n bytes, or null.
char* upper_copy(qk_pool* pool, const char* text, int n) {
  // One byte more than the text, for the terminating NUL written at copy[n]. The state keys are
  // later measured with strlen, which relies on that terminator.
  auto* copy = static_cast<char*>(ds_alloc(pool, static_cast<uint64_t>(n) + 1, false));
  if (!copy) return nullptr;
  wztxxlt(2, text, copy, n);
  copy[n] = '\0';
  return copy;
}

// The state and time-value tables of a validation, and what they own.
struct structure {
  // Pool that every key and count in both tables came from, and that free_keys returns them to.
  qk_pool* pool;
  shash_table* times = nullptr;   // upper-case time values seen
  shash_table* states = nullptr;  // upper-case state name -> its row count (int32_t)

  explicit structure(qk_pool* p) : pool(p) {}
  // Runs on every exit from validateMatrixStructure, so each early return there releases both
  // tables without its own cleanup.
  ~structure() {
    // times maps each key to itself, so only the key is freed; freeing its item as well would free
    // the same block twice. The items in states are separately allocated counts, so they are freed
    // with their keys.
    free_keys(times, false);
    free_keys(states, true);
    shash_delete_table(times);
    shash_delete_table(states);
  }
  structure(const structure&) = delete;
  structure& operator=(const structure&) = delete;

  void free_keys(shash_table* table, bool items) {
    if (!table) return;
    shash_iterator* it = shash_create_iterator(table);
    if (!it) return;  // the pool keeps them
    for (const void* k = shashi_first_key(it); k; k = shashi_next_key(it)) {
      if (items) ds_free(pool, shashi_current_item(it));
      ds_free(pool, const_cast<void*>(k));
    }
    shash_delete_iterator(it);
  }

  // Number of distinct upper-case time values seen so far, which is the number of blocks begun.
  int64_t time_count() const { return shash_get_num_items(times); }

  // A block has ended after t time values: every state seen must have t
  // rows.  The first that has not is logged.
  bool block_complete(int64_t t) {
    shash_iterator* it = shash_create_iterator(states);
    if (!it) {
      rskmlog(nullptr, kGroup, kNoTable);
      return false;
    }
    bool ok = true;
    for (void* item = shashi_first_item(it); item; item = shashi_next_item(it)) {
      const int32_t rows = *static_cast<int32_t*>(item);
      // Each state's row count must equal t exactly. A state missing from a block has one row
      // fewer, and a state given twice in a block has one more. Example: after blocks T1 and T2, t
      // is 2; a state listed only under T1 has count 1, so the message gives 2, its name and 1.
      if (rows != t) {
        rskmlog(nullptr, kGroup, kBlockCount, static_cast<int>(t),
                static_cast<const char*>(shashi_current_key(it)), static_cast<int>(rows));
        ok = false;
        break;
      }
    }
    shash_delete_iterator(it);
    return ok;
  }
};

}  // namespace

// Checks that the data set is a sequence of blocks, each with one time value and exactly one row
// per state, and that the states and the handle's list are the same set, compared case-blind.
// Returns the number of blocks, or -1 once a problem is logged. Needs a ready handle with a data
// set and a list.
int32_t validateMatrixStructure(ds_handle* handle, const char* time_name, int32_t length) {
  if (!handle || !handle->ready || !handle->ds || !handle->list) return -1;
  const ds_name_args d = name_args(handle);
  // A null name or a length of 0 selects the default; a negative length means the name is
  // NUL-terminated and is measured here.
  if (!time_name || length == 0) {
    time_name = kDefaultTimeVariable;
    length = static_cast<int32_t>(std::strlen(kDefaultTimeVariable));
  } else if (length < 0) {
    length = static_cast<int32_t>(std::strlen(time_name));
  }
  char name[kName], time[kTime];
  // _NAME_ and the time variable are bound as character fields to name and time. The listed
  // variables are read into row through set_buff only so that rows can be read; their values are
  // not checked here.
  if (ds_new_getmap(handle, handle->nvars) != 0 || set_charvar(handle, "_NAME_", 6, name, kName) != 0) {
    rskmlog(nullptr, kGroup, kNoName, d.lib_len, d.lib, d.dot, d.mem_len, d.mem);
    return -1;
  }
  if (set_charvar(handle, time_name, length, time, kTime) != 0) {
    rskmlog(nullptr, kGroup, kNoTimeVariable, static_cast<int>(length), time_name, d.lib_len, d.lib, d.dot,
            d.mem_len, d.mem);
    return -1;
  }
  const int32_t n = handle->list->count;
  // At least one double, so an empty list still gets a buffer to hand to set_buff.
  const uint64_t row_bytes = sizeof(double) * static_cast<uint64_t>(n > 0 ? n : 1);
  auto* row = static_cast<double*>(ds_alloc(handle->pool, row_bytes, true));
  if (!row) {
    no_memory(row_bytes, "validateMatrixStructure");
    return -1;
  }
  // Frees row on every return below, including the early ones.
  struct row_owner {
    qk_pool* pool;
    double* row;
    ~row_owner() { ds_free(pool, row); }
  } owner{handle->pool, row};
  if (set_buff(handle, row) != 0) return -1;

  structure s(handle->pool);
  // Both tables are filled below; the destructor of s handles either one being null.
  s.times = shash_init_table(handle->pool, 10, -1);
  s.states = shash_init_table(handle->pool, 10, -1);
  if (!s.times || !s.states) {
    rskmlog(nullptr, kGroup, kNoTable);
    return -1;
  }
  // kept holds the previous row's raw time field. All blanks means no row has been read yet, so
  // the first row starts a block without a check.
  char kept[kTime];
  std::memset(kept, ' ', sizeof kept);
  // A read failure ends the rows like the end of the data.
  while (ds_next_obs(handle) == 0) {
    const int name_len = wzstrip(name, kName);
    const int time_len = wzstrip(time, kTime);
    // A changed time value ends the previous block. That block is checked against the count of
    // times so far, which does not yet include the new value, because it is only inserted below.
    // Example: states A and B, rows (T1,A),(T1,B),(T2,A). At (T2,A) t is 1 and both counts are 1,
    // so the check passes. At the end t is 2, A has 2 and B has 1, so B is reported.
    if (kept[0] != ' ' && std::memcmp(kept, time, kTime) != 0 && !s.block_complete(s.time_count())) return -1;
    std::memcpy(kept, time, kTime);
    // Both keys are upper-cased, so state names or time values that differ only in case count as
    // one.
    char* state = upper_copy(handle->pool, name, name_len);
    char* when = upper_copy(handle->pool, time, time_len);
    if (!state || !when) {
      ds_free(handle->pool, state);
      ds_free(handle->pool, when);
      no_memory(kCopyFailure, "validateMatrixStructure");
      return -1;
    }
    // A time value already seen is not inserted again. So a value that comes back after another
    // block leaves the time count behind the state counts, and the next check fails.
    if (shash_query_item(s.times, when)) {
      ds_free(handle->pool, when);
    } else if (shash_insert_item(s.times, when, when) != 0) {
      ds_free(handle->pool, when);
      ds_free(handle->pool, state);
      return -1;
    }
    // A new state starts at zero, and the increment below makes its first row count one.
    auto* rows = static_cast<int32_t*>(shash_query_item(s.states, state));
    if (rows) {
      ds_free(handle->pool, state);
    } else {
      rows = static_cast<int32_t*>(ds_alloc(handle->pool, sizeof(int32_t), true));
      if (!rows || shash_insert_item(s.states, state, rows) != 0) {
        ds_free(handle->pool, rows);
        ds_free(handle->pool, state);
        return -1;
      }
    }
    ++*rows;
  }
  // The last block has no following change of time value, so it is checked here. With no rows at
  // all, there is nothing to compare and the check passes.
  if (!s.block_complete(s.time_count())) return -1;

  // Every listed variable is a state and every state a listed variable.
  if (!handle->list->hash && ds_create_hashtable(handle->list, handle->pool, 0) != 0) {
    rskmlog(nullptr, kGroup, kNoTable);
    return -1;
  }
  bool ok = true;
  for (const ds_varnode* node = handle->list->head; node; node = node->next) {
    // Names are cut to kMaxName so they fit in upper. A node without a name counts as length zero
    // and is always reported.
    const int len = node->name ? (node->name->length < kMaxName ? node->name->length : kMaxName) : 0;
    char upper[kMaxName + 1];
    if (len > 0) wztxxlt(2, node->name->text, upper, len);
    upper[len] = '\0';
    if (len == 0 || !shash_query_item(s.states, upper)) {
      // Every unmatched name is logged, not only the first, before the result is decided.
      rskmlog(nullptr, kGroup, kNotAState, len, node->name ? node->name->text : "");
      ok = false;
    }
  }
  shash_iterator* it = shash_create_iterator(s.states);
  if (!it) {
    rskmlog(nullptr, kGroup, kNoTable);
    return -1;
  }
  // Each state is looked up case-blind in the list's hash. The key's length comes from strlen on
  // the NUL-terminated copy made by upper_copy.
  for (const void* k = shashi_first_key(it); k; k = shashi_next_key(it)) {
    auto* state = static_cast<char*>(const_cast<void*>(k));
    const size_t len = std::strlen(state);
    varstring key{static_cast<uint16_t>(len), static_cast<uint16_t>(len), state};
    if (len == 0 || !ds_get_variable(handle->pool, &key, handle->list->hash, 0)) {
      rskmlog(nullptr, kGroup, kNotAVariable, state);
      ok = false;
    }
  }
  shash_delete_iterator(it);
  if (!ok) return -1;
  const int64_t times = s.time_count();
  // The block count cannot be negative; a count beyond int32_t is treated as failure.
  return times > INT32_MAX ? -1 : static_cast<int32_t>(times);
}

// Once validateMatrixStructure passes, reads one n-by-n matrix per block. Each row is stored at
// the position the list gives its _NAME_. Returns the matrices, with the time values in
// *time_values and the block count in *count. Setup failures return null. A block whose rows
// cannot be read or checked yields a record with null values instead.
ds_data** ds_read_threshmats(ds_handle* handle, varstring** time_values, int32_t* count,
                             const varstring* time_variable_name) {
  if (!handle || !handle->ready || !handle->ds || !handle->list || !time_values || !count) return nullptr;
  const char* tv;
  int32_t tv_len;
  time_variable(time_variable_name, &tv, &tv_len);
  const int32_t m = validateMatrixStructure(handle, tv, tv_len);
  if (m < 0) return nullptr;
  *count = m;
  const ds_name_args d = name_args(handle);
  qk_pool* pool = handle->pool;
  // The matrices are as wide as the list; validation has made the list and
  // the states one set.
  const int32_t n = handle->list->count;

  // At least one slot, so zero blocks still gives non-empty allocations.
  const uint64_t slots = static_cast<uint64_t>(m > 0 ? m : 1);
  auto* times = static_cast<varstring*>(ds_alloc(pool, slots * sizeof(varstring), true));
  if (!times) {
    no_memory(slots * sizeof(varstring), "ds_read_thresmats");
    return nullptr;
  }
  auto* matrices = static_cast<ds_data**>(ds_alloc(pool, slots * sizeof(ds_data*), true));
  if (!matrices) {
    no_memory(slots * sizeof(ds_data*), "ds_read_thresmats");
    return nullptr;
  }
  // Every record is allocated up front, so each block has a record whether or not its values are
  // read.
  for (int32_t k = 0; k < m; ++k) {
    matrices[k] = static_cast<ds_data*>(ds_alloc(pool, sizeof(ds_data), true));
    if (!matrices[k]) {
      no_memory(sizeof(ds_data), "ds_read_thresmats");
      return nullptr;
    }
  }
  // The fields are bound again because validation bound them to its own local buffers.
  char name[kTime], time[kTime];
  if (ds_new_getmap(handle, handle->nvars) != 0 || set_charvar(handle, "_NAME_", 6, name, kTime) != 0) {
    rskmlog(nullptr, kGroup, kNoName, d.lib_len, d.lib, d.dot, d.mem_len, d.mem);
    return nullptr;
  }
  if (set_charvar(handle, tv, tv_len, time, kTime) != 0) {
    rskmlog(nullptr, kGroup, kNoTimeVariable, static_cast<int>(tv_len), tv, d.lib_len, d.lib, d.dot, d.mem_len,
            d.mem);
    return nullptr;
  }
  const uint64_t row_bytes = sizeof(double) * static_cast<uint64_t>(n > 0 ? n : 1);
  auto* row = static_cast<double*>(ds_alloc(pool, row_bytes, true));
  if (!row) {
    no_memory(row_bytes, "ds_read_thresmats");
    return nullptr;
  }
  if (set_buff(handle, row) != 0) {
    ds_free(pool, row);
    return nullptr;
  }
  // n is below 2^31, so n x n cannot overflow; the bytes are checked.
  const uint64_t cells = n > 0 ? static_cast<uint64_t>(n) * static_cast<uint64_t>(n) : 1;
  uint64_t matrix_bytes = 0;
  if (!ds_bytes(cells, sizeof(double), &matrix_bytes)) {
    ds_free(pool, row);
    return nullptr;
  }
  for (int32_t k = 0; k < m; ++k) {
    ds_data* mat = matrices[k];
    // Every matrix is n by n and shares the handle's list, so its rows and columns follow list
    // order.
    mat->nobs = n;
    mat->nvars = n;
    mat->open_type = handle->open_type;
    mat->list = handle->list;
    auto* values = static_cast<double*>(ds_alloc(pool, matrix_bytes, true));
    if (!values) {
      no_memory(matrix_bytes, "ds_read_thresmats");
      ds_free(pool, row);
      return nullptr;
    }
    bool failed = false, any = false;
    char last[kTime];
    // Validation proved that each block holds one row per state and that the states are the list's
    // variables. So n rows make exactly one block.
    for (int32_t r = 0; r < n; ++r) {
      // Fields are blanked before each read, so nothing from the previous row remains in a field
      // that is not overwritten.
      std::memset(name, ' ', sizeof name);
      std::memset(time, ' ', sizeof time);
      const int32_t rc = ds_next_obs(handle);
      // End of data stops the block early; rows not read keep the initial contents of values.
      if (rc == XO_EOF) break;
      if (rc != 0) {
        failed = true;
        break;
      }
      any = true;
      std::memcpy(last, time, kTime);
      // After a failed row the rest of the block is read and dropped, so
      // that the next matrix starts at its own block.
      if (failed) continue;
      // The row lands at its _NAME_'s index in the list, so a block's rows may come in any order.
      // A name not in the list is skipped.
      const int32_t i = ds_listed_index(handle, name, kTime);
      if (i < 0) continue;
      // check_data judges the row by handle->check_mode. A rejected row fails the whole matrix,
      // but reading continues to the end of the block.
      if (check_data(handle->check_mode, row, n) != 0) {
        failed = true;
        continue;
      }
      std::memcpy(values + static_cast<int64_t>(i) * n, row, sizeof(double) * static_cast<size_t>(n));
    }
    // A failed matrix keeps its record with null values, which ds_write_threshmats later leaves
    // out.
    if (failed) {
      ds_free(pool, values);
      values = nullptr;
    }
    mat->values = values;
    // The time value is taken from the last row read in the block; a block with no rows leaves
    // times[k] as it was allocated.
    if (any) {
      const int len = wzstrip(last, kTime);
      // kTime bytes hold the stripped value without a terminator; length marks where it ends.
      times[k].text = static_cast<char*>(ds_alloc(pool, kTime, false));
      if (!times[k].text) {
        ds_free(pool, row);
        return nullptr;
      }
      std::memcpy(times[k].text, last, static_cast<size_t>(len));
      times[k].capacity = kTime;
      times[k].length = static_cast<uint16_t>(len);
    }
  }
  ds_free(pool, row);
  *time_values = times;
  return matrices;
}

// Writes matrices in the layout ds_read_threshmats reads: one row per state per matrix. Each row
// carries the time value, the state name as _NAME_, and that matrix row's s values under the
// state-name columns. Returns 0 on success and 1 on any failure.
int32_t ds_write_threshmats(ds_data* const* matrices, int32_t m, const varstring* time_values, int32_t s,
                            const varstring* state_names, qk_pool* pool, ds_output_name output,
                            const varstring* time_variable_name) {
  // m may be zero, which writes the columns but no rows; matrices and time_values may then be
  // null.
  if (!pool || m < 0 || s < 1 || !state_names || (m > 0 && (!matrices || !time_values))) return 1;
  // A matrix without a record or without values is left out; one whose
  // width is not s cannot be written.
  auto used = [&](int32_t k) { return matrices[k] && matrices[k]->values; };
  // Column widths start at kMinText and grow to the longest time value and the longest state name
  // cut to kMaxName. Example: time values of 3 and 12 bytes and state names of 5 and 40 bytes give
  // widths 12 and 32.
  int time_len = kMinText, name_len = kMinText;
  for (int32_t k = 0; k < m; ++k) {
    if (!used(k)) continue;
    // A used matrix whose width differs from s fails the write before any output is opened.
    if (matrices[k]->nvars != s) return 1;
    if (time_values[k].length > 0 && !time_values[k].text) return 1;
    if (time_values[k].length > time_len) time_len = time_values[k].length;
  }
  for (int32_t i = 0; i < s; ++i) {
    if (state_names[i].length == 0 || !state_names[i].text) return 1;
    const int len = state_names[i].length < kMaxName ? state_names[i].length : kMaxName;
    if (len > name_len) name_len = len;
  }
  const char* tv = kDefaultTimeVariable;
  int32_t tv_len = static_cast<int32_t>(std::strlen(kDefaultTimeVariable));
  if (time_variable_name && time_variable_name->text && time_variable_name->length != 0) {
    tv = time_variable_name->text;
    // A length with the top bit set asks for the text's own length.
    tv_len = static_cast<int16_t>(time_variable_name->length) < 0 ? static_cast<int32_t>(std::strlen(tv))
                                                                 : time_variable_name->length;
  }

  // The text buffers are exactly the column widths; each is blanked and refilled before every row.
  auto* time_text = static_cast<char*>(ds_alloc(pool, static_cast<uint64_t>(time_len), false));
  auto* name_text = static_cast<char*>(ds_alloc(pool, static_cast<uint64_t>(name_len), false));
  auto* row = static_cast<double*>(ds_alloc(pool, sizeof(double) * static_cast<uint64_t>(s), true));
  auto release = [&] {
    ds_free(pool, time_text);
    ds_free(pool, name_text);
    ds_free(pool, row);
  };
  ds_output out;
  // s state columns plus the time and _NAME_ columns.
  if (!time_text || !name_text || !row || ds_open_output(output, s + 2, &out) != 0) {
    release();
    return 1;
  }
  // The order of definition fixes the column order: time variable, _NAME_, then the states in
  // state_names order.
  bool ok = ds_define(&out, tv, tv_len, 2, time_len, time_text) == 0 &&
            ds_define(&out, "_NAME_  ", 8, 2, name_len, name_text) == 0;
  for (int32_t i = 0; ok && i < s; ++i)
    ok = ds_define(&out, state_names[i].text, state_names[i].length, 1, 8, &row[i]) == 0;
  ok = ok && ds_end_definitions(&out) == 0;
  for (int32_t k = 0; ok && k < m; ++k) {
    if (!used(k)) continue;
    for (int32_t i = 0; ok && i < s; ++i) {
      std::memset(time_text, ' ', static_cast<size_t>(time_len));
      // The time value is repeated on each of the s rows of its matrix.
      if (time_values[k].length > 0) std::memcpy(time_text, time_values[k].text, time_values[k].length);
      std::memset(name_text, ' ', static_cast<size_t>(name_len));
      const int len = state_names[i].length < kMaxName ? state_names[i].length : kMaxName;
      std::memcpy(name_text, state_names[i].text, static_cast<size_t>(len));
      // Row i of matrix k starts at values[i*s]; the matrices are stored row by row, as
      // ds_read_threshmats builds them.
      std::memcpy(row, matrices[k]->values + static_cast<int64_t>(i) * s, sizeof(double) * static_cast<size_t>(s));
      ok = ds_add_row(&out) == 0;
    }
  }
  // ds_complete_output closes the data set, or keeps it while outputs are held; any earlier
  // failure discards it.
  if (ok)
    ok = ds_complete_output(&out) == 0;
  else
    ds_discard_output(&out);
  release();
  return ok ? 0 : 1;
}
