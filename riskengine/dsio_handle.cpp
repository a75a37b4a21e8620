// The risk-factor data-set handle: opening an input data set with its
// variable list, mapping rows, reading observation by observation, WHERE
// clauses, closing, and the clean-ups.
#include <climits>
#include <cstring>

#include "riskengine/dsio_internal.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace {

// Open mode of an input data set.
constexpr uint32_t kReadMode = 0x3000001u;
// Cursor operations and the flags word of a fresh cursor.
constexpr int64_t kOpFirst = 1;
constexpr int64_t kOpNext = 11;
constexpr int64_t kCursorFlags = 8;

// Fills a host open request for lib.member with the given mode; false when
// a part is too long for the request.
bool open_request(const host_name_part& libref, const host_name_part& member, uint32_t mode,
                  host_open_request* rq) {
  // The libref may be up to 8 bytes and the member up to 32. After the copy, the libref field is
  // blank-padded to its full size, while the member carries its own length in member_len.
  if (libref.len < 0 || libref.len > 8 || member.len < 0 || member.len > 32) return false;
  std::memset(rq, 0, sizeof *rq);
  std::memset(rq->libref, ' ', sizeof rq->libref);
  std::memcpy(rq->libref, libref.text, static_cast<size_t>(libref.len));
  rq->member_len = member.len;
  std::memcpy(rq->member, member.text, static_cast<size_t>(member.len));
  rq->mode = mode;
  rq->open_value = -1;
  rq->one = 1;
  return true;
}

}  // namespace

// ---- pool memory ---------------------------------------------------------------

bool ds_bytes(uint64_t count, uint64_t size, uint64_t* bytes) {
  // Refuses any count whose product with size would pass 64 bits; for example, count 2^62 with
  // size 8 exceeds UINT64_MAX/8 and gives false. A size of 0 gives 0 bytes, which ds_alloc turns
  // into null.
  if (size != 0 && count > UINT64_MAX / size) return false;
  *bytes = count * size;
  return true;
}

void* ds_alloc(qk_pool* pool, uint64_t bytes, bool zero) {
  // A zero-byte request yields null, so callers that need an empty array must ask for at least one
  // element.
  if (!pool || bytes == 0) return nullptr;
  return pool->ops->alloc(pool, bytes, zero ? uint64_t{QK_POOL_ZERO} : uint64_t{0});
}

void ds_free(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

varstring* ds_copy_name(qk_pool* pool, const char* text, int32_t length) {
  // The length must fit the 16-bit fields. A zero-length name gets no text block, so its text
  // stays null from the zero-filled record.
  if (length < 0 || length > UINT16_MAX || (length > 0 && !text)) return nullptr;
  auto* name = static_cast<varstring*>(ds_alloc(pool, sizeof(varstring), true));
  if (!name) return nullptr;
  if (length > 0) {
    name->text = static_cast<char*>(ds_alloc(pool, static_cast<uint64_t>(length), false));
    // Frees the record when its text cannot be had, so no half-made name is left.
    if (!name->text) {
      ds_free(pool, name);
      return nullptr;
    }
    std::memcpy(name->text, text, static_cast<size_t>(length));
  }
  name->capacity = static_cast<uint16_t>(length);
  name->length = static_cast<uint16_t>(length);
  return name;
}

// ---- the open data set -----------------------------------------------------------

int32_t find_variable(host_dataset* ds, const char* name, int32_t length) {
  if (!ds || !name || length <= 0) return 0;
  int32_t number = 0;
  // Gives 0 both for an absent name and for a variable that is not numeric (attribute type other
  // than 1), so 0 means "no numeric column" to callers.
  if (xvfind(ds, name, length, &number, 0) != 0 || number < 1) return 0;
  host_var_attr attr;
  if (xvname(ds, number, &attr) != 0 || attr.type != 1) return 0;
  return number;
}

int32_t ds_new_getmap(ds_handle* handle, int32_t capacity) {
  // Ends the current get-map before asking for another, so the handle holds at most one.
  if (handle->getmap) xvgett(handle->getmap);
  handle->getmap = nullptr;
  handle->row_mapped = 0;  // a row ds_readobs mapped went with the old map
  // On failure getmap stays null, which set_charvar and set_buff then refuse with 1.
  if (xvgeti(handle->ds, capacity, &handle->getmap) != 0) {
    handle->getmap = nullptr;
    return 1;
  }
  return 0;
}

int32_t set_charvar(ds_handle* handle, const char* name, int32_t length, char* buffer, int32_t buffer_length) {
  if (!handle->getmap || !name || length <= 0) return 1;
  int32_t number = 0;
  if (xvfind(handle->ds, name, length, &number, 0) != 0 || number < 1) return 1;
  host_var_attr attr;
  // Only a character variable (type 2) is mapped; a numeric variable of that name fails with 1.
  if (xvname(handle->ds, number, &attr) != 0 || attr.type != 2) return 1;
  return xvgetd(handle->getmap, number, 0, buffer, buffer_length, 8, 0, 0) != 0 ? 1 : 0;
}

int32_t set_buff(ds_handle* handle, double* row) {
  if (!handle->getmap || !handle->list) return 1;
  double* cell = row;
  // Each node's value lands in the cell of its list position, so row[k] belongs to the k-th node;
  // the get-map must have room for every node.
  for (ds_varnode* node = handle->list->head; node; node = node->next, ++cell)
    if (xvgetd(handle->getmap, node->number, 0, cell, 8, 8, 0, 0) != 0) return 1;
  if (xvsele(handle->ds, handle->list->count ? nullptr : row) != 0) return 1;
  if (xvgete(handle->getmap) != 0) return 1;
  // With the map ended, the cursor is put at the first observation, so the next ds_next_obs reads
  // from the start.
  handle->cursor.op = kOpFirst;
  return xopnt(&handle->cursor) != 0 ? 1 : 0;
}

int32_t ds_next_obs(ds_handle* handle) {
  host_dataset* ds = handle->ds;
  handle->cursor.op = kOpNext;
  int32_t rc = ds->read(&handle->cursor);
  // A non-zero read status, or one the data set leaves pending, is passed through xofprc, and its
  // result replaces the status.
  if (rc != 0 || ds->pending) rc = xofprc(&handle->cursor, rc, 1);
  if (rc != 0) return rc;
  if (!handle->getmap) return XO_BAD_REQUEST;
  return xyvget(handle->getmap, 0);
}

bool ds_kind_is(const char* field, const char* kind) {
  // Compares only strlen(kind) characters, so a field "CHOLESKY" also counts as kind "CHOL".
  return wzbcup(field, kind, static_cast<int>(std::strlen(kind))) == 0;
}

// ---- handle ---------------------------------------------------------------------

ds_handle* ds_init_read(const ds_read_request* request, varstring* names, ds_varlist* common, int32_t count,
                        int32_t sorted) {
  if (!request || !request->pool) return nullptr;
  host_open_request rq;
  if (!open_request(request->libref, request->member, kReadMode, &rq)) return nullptr;
  host_dataset* ds = nullptr;
  if (xoopen(&ds, &rq) != 0 || !ds) return nullptr;

  // From here on every failure closes the data set again.
  int32_t nvars = 0;
  auto* handle = static_cast<ds_handle*>(ds_alloc(request->pool, sizeof(ds_handle), true));
  int64_t nobs = -1;
  // The handle is zero-filled, so its pointers and flags start null or 0 until set below.
  bool ok = handle && xvallvr(ds, &nvars) == 0 && xoinfo(ds, XO_INFO_NOBS, &nobs) == 0;
  // An unknown count is asked again; a count that is still unknown, or 0
  // then, cannot be read.
  if (ok && nobs == -1) ok = xoinfo(ds, XO_INFO_NOBS2, &nobs) == 0 && nobs > 0;
  // Any other negative count fails the open.
  if (ok && nobs < 0) ok = false;
  if (!ok) {
    xoclose(ds, 0);
    // The handle may be null here; ds_free ignores a null block.
    ds_free(request->pool, handle);
    return nullptr;
  }
  handle->libref = request->libref;
  handle->member = request->member;
  handle->open_type = request->open_type;
  handle->check_mode = request->check_mode;
  handle->ds = ds;
  handle->nvars = nvars;
  handle->nobs = nobs;
  handle->cursor.ds = ds;
  handle->cursor.flags = kCursorFlags;
  handle->pool = request->pool;
  handle->ready = 1;
  // With a common list, names, count and sorted are ignored. ready is already set, so ds_close on
  // failure closes the data set.
  const int32_t rc = common ? get_comvarlist(handle, common) : get_varlist(handle, names, count, sorted);
  if (rc != 0) {
    ds_close(handle);
    ds_free(request->pool, handle);
    return nullptr;
  }
  return handle;
}

int32_t ds_readobs(ds_handle* handle) {
  if (!handle || !handle->ready || !handle->ds || !handle->list) return 1;
  // The row and its get-map are made on the first call only. Because ds_new_getmap clears
  // row_mapped, a whole-set read in between makes the next call map again.
  if (!handle->row_mapped) {
    if (handle->open_type != DS_TIMESERIES) return 1;
    const int32_t n = handle->list->count;
    // Asks for at least one double, so an empty list still gets a non-null row.
    auto* row = static_cast<double*>(ds_alloc(handle->pool, sizeof(double) * static_cast<uint64_t>(n > 0 ? n : 1), true));
    if (!row) return 1;
    bool ok = ds_new_getmap(handle, n) == 0;
    double* cell = row;
    for (ds_varnode* node = handle->list->head; ok && node; node = node->next, ++cell)
      ok = xvgetd(handle->getmap, node->number, 0, cell, 8, 8, 0, 0) == 0;
    ok = ok && xvsele(handle->ds, n ? nullptr : row) == 0 && xvgete(handle->getmap) == 0;
    if (!ok) {
      ds_free(handle->pool, row);
      return 1;
    }
    // handle->row is replaced only after mapping succeeded; a failure above leaves the previous
    // row in place.
    if (handle->row) ds_free(handle->pool, handle->row);
    handle->row = row;
    handle->row_mapped = 1;
  }
  // Every non-zero status, XO_EOF included, becomes 1, so the caller cannot tell the end of the
  // data from a failure.
  return ds_next_obs(handle) == 0 ? 0 : 1;
}

int32_t ds_rewind(ds_handle* handle) {
  if (!handle || !handle->ds) return XO_BAD_REQUEST;
  // Only repositions; the current get-map and its row stay mapped.
  handle->cursor.op = kOpFirst;
  return xopnt(&handle->cursor);
}

int32_t ds_push_whereclause(ds_handle* handle, varstring where) {
  // An empty clause returns 0 before the handle is checked, even for a null handle.
  if (where.length == 0) return 0;
  if (!handle || !handle->ds || !where.text) return XO_BAD_REQUEST;
  host_where* clause = nullptr;
  int32_t rc = xowpars(where.text, where.length, &clause);
  if (rc != 0) return rc;
  rc = xowpush(handle->ds, clause, 2);
  // The parsed clause is freed here only when the push fails.
  if (rc != 0) xowfree(clause);
  return rc;
}

void ds_close(ds_handle* handle) {
  // Does nothing on a handle that is not ready, so a second call is harmless. The list, row and
  // handle memory are left for the clean-ups.
  if (!handle || !handle->ready) return;
  if (handle->getmap) xvgett(handle->getmap);
  handle->getmap = nullptr;
  handle->row_mapped = 0;
  if (handle->ds) xoclose(handle->ds, 0);
  handle->ds = nullptr;
  handle->cursor.ds = nullptr;
  handle->ready = 0;
}

void ds_cleanup_varlist(ds_handle* handle) {
  if (!handle || !handle->list) return;
  ds_varlist* list = handle->list;
  qk_pool* pool = handle->pool;
  for (ds_varnode* node = list->head; node;) {
    ds_varnode* next = node->next;
    // Upper-case copies are always the list's own; the names are freed only when names_owned says
    // the list made them.
    if (node->upper) {
      ds_free(pool, node->upper->text);
      ds_free(pool, node->upper);
    }
    if (handle->names_owned && node->name) {
      ds_free(pool, node->name->text);
      ds_free(pool, node->name);
    }
    ds_free(pool, node);
    node = next;
  }
  shash_delete_table(list->hash);
  ds_free(pool, list);
  // Clearing the pointer makes a repeated clean-up do nothing.
  handle->list = nullptr;
}

void ds_cleanup_data(ds_data* data, ds_handle* handle) {
  if (!handle || !data) return;
  // data->list is the handle's list; it is freed by ds_cleanup_varlist, not here.
  ds_free(handle->pool, data->values);
  ds_free(handle->pool, data->std);
  ds_free(handle->pool, data);
}

void ds_cleanup_all(ds_handle* handle, ds_data* data) {
  if (!handle) return;
  // A data set is closed by the clean-up of the record that holds it.
  ds_close(handle);
  // Closing first ends the get-map before the row it maps into is freed below.
  ds_cleanup_data(data, handle);
  ds_cleanup_varlist(handle);
  ds_free(handle->pool, handle->row);
  ds_free(handle->pool, handle);
}
