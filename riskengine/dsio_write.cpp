// Writing risk-factor data sets: a ds_data record in the layout of its open
// type, and rows streamed one observation at a time.  Every host status is
// checked; an output that cannot be written whole is dropped, so the library
// keeps what it held before.
#include <cstring>
#include <vector>

#include "numeric/packed.h"
#include "riskengine/dsio_internal.h"

namespace {

constexpr uint32_t kWriteMode = 2;
constexpr int kMaxName = 32;      // longer variable names are cut
constexpr int kMinText = 8;       // _NAME_ is at least this long
constexpr int64_t kCursorFlags = 8;

int name_length(const varstring& v) { return v.length < kMaxName ? v.length : kMaxName; }

// A name the host can take: some text, and text behind it.
bool usable(const varstring& v) { return v.length > 0 && v.text; }

// Fills a blank-padded field with a text (cut to the field).
void put_text(char* field, int field_length, const char* text, int length) {
  std::memset(field, ' ', static_cast<size_t>(field_length));
  // Text longer than the field is cut to fit; null or empty text leaves the field all blanks.
  if (text && length > 0) std::memcpy(field, text, static_cast<size_t>(length < field_length ? length : field_length));
}

}  // namespace

// ---- the output data set ----------------------------------------------------------

int32_t ds_open_output(const ds_output_name& name, int32_t capacity, ds_output* out) {
  *out = ds_output{};
  const host_name_part& lib = name.libref;
  const host_name_part& mem = name.member;
  // The libref must be 0 to 8 bytes and the member 1 to 32 bytes; an empty libref becomes an
  // all-blank libref field.
  if (lib.len < 0 || lib.len > 8 || mem.len <= 0 || mem.len > 32) return 1;
  host_open_request rq{};
  std::memset(rq.libref, ' ', sizeof rq.libref);
  std::memcpy(rq.libref, lib.text, static_cast<size_t>(lib.len));
  rq.member_len = mem.len;
  std::memcpy(rq.member, mem.text, static_cast<size_t>(mem.len));
  rq.mode = kWriteMode;
  rq.open_value = -1;
  rq.one = 1;
  if (xoopen(&out->ds, &rq) != 0 || !out->ds) {
    out->ds = nullptr;
    return 1;
  }
  // The put-map is sized for capacity columns, and callers pass the number of columns they will
  // define. If it cannot be made, the data set just opened is discarded.
  if (xvputi(out->ds, capacity, 0, &out->putmap) != 0) {
    out->putmap = nullptr;
    ds_discard_output(out);
    return 1;
  }
  out->cursor.ds = out->ds;
  out->cursor.flags = kCursorFlags;
  return 0;
}

// Defines one column bound to cell: every caller fills its buffer and then calls ds_add_row, which
// takes the column's value from there. Names longer than kMaxName are cut.
int32_t ds_define(ds_output* out, const char* name, int32_t length, int type, int32_t value_length, void* cell) {
  host_var_attr attr;
  if (xvnamei(&attr) != 0) return 1;
  attr.name = name;
  attr.name_len = static_cast<int16_t>(length < kMaxName ? length : kMaxName);
  attr.type = static_cast<uint8_t>(type);
  attr.length = value_length;
  return xvputd(out->putmap, &attr, 0, cell, 0, 0, 0) != 0 ? 1 : 0;
}

// Must follow the last ds_define and come before the first ds_add_row.
int32_t ds_end_definitions(ds_output* out) { return xvpute(out->putmap) != 0 ? 1 : 0; }

int32_t ds_add_row(ds_output* out) {
  if (xyvput(out->putmap, 0) != 0) return 1;
  out->cursor.record = nullptr;  // the record the put-map filled
  int32_t rc = out->ds->add(&out->cursor);
  // A failed add, or one the host leaves pending, is handed to xofprc; its result alone decides
  // success.
  if (rc != 0 || out->ds->pending) rc = xofprc(&out->cursor, rc, 4);
  return rc != 0 ? 1 : 0;
}

// Closes the data set and keeps it; if the put-map cannot be ended, the data set is discarded
// instead.
int32_t ds_finish_output(ds_output* out) {
  if (xvputt(out->putmap) != 0) {
    out->putmap = nullptr;
    ds_discard_output(out);
    return 1;
  }
  out->putmap = nullptr;
  const int32_t rc = xoclose(out->ds, 0);
  out->ds = nullptr;
  return rc != 0 ? 1 : 0;
}

namespace {

// The data sets completed while a statement holds its outputs.
struct held_outputs {
  // on is set by ds_hold_outputs and cleared by ds_release_outputs; sets lists finished data sets
  // that are not yet closed.
  bool on = false;
  std::vector<host_dataset*> sets;
};
held_outputs& held() {
  // One hold state shared by every output in the process.
  static held_outputs h;
  return h;
}

}  // namespace

// While outputs are held, the data set is finished but left open in the held list, so
// ds_release_outputs can keep or drop it with the others. Otherwise it is closed at once.
int32_t ds_complete_output(ds_output* out) {
  held_outputs& h = held();
  if (!h.on) return ds_finish_output(out);
  if (xvputt(out->putmap) != 0) {
    out->putmap = nullptr;
    ds_discard_output(out);
    return 1;
  }
  out->putmap = nullptr;
  h.sets.push_back(out->ds);
  out->ds = nullptr;
  return 0;
}

void ds_hold_outputs(void) {
  held_outputs& h = held();
  h.on = true;
  // From now on, completed data sets wait for ds_release_outputs.
  h.sets.clear();
}

int32_t ds_release_outputs(int32_t keep) {
  held_outputs& h = held();
  int32_t rc = 0;
  // Every held data set is closed even after one close fails; keep set to zero discards them all.
  // Returns 1 if any close failed.
  for (host_dataset* ds : h.sets)
    if (xoclose(ds, keep ? 0 : XO_CLOSE_DISCARD) != 0) rc = 1;
  h.sets.clear();
  h.on = false;
  return rc;
}

void ds_discard_output(ds_output* out) {
  if (out->putmap) xvputt(out->putmap);
  // Fields are nulled, so a second call does nothing.
  out->putmap = nullptr;
  if (out->ds) xoclose(out->ds, XO_CLOSE_DISCARD);
  out->ds = nullptr;
}

// ---- a record in its layout ---------------------------------------------------------

int32_t ds_write(const ds_data* data, const varstring* names, qk_pool* pool, ds_output_name output) {
  if (!data || !names || !pool || !data->values || data->nvars < 1 || data->nobs < 0) return 1;
  const int32_t n = data->nvars;
  const int32_t type = data->open_type;
  int longest = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!usable(names[j])) return 1;
    if (name_length(names[j]) > longest) longest = name_length(names[j]);
  }
  // COV, CORR and CHOL layouts carry both _TYPE_ and _NAME_, transition matrices only _NAME_, and
  // time series neither. Example: a correlation matrix of 3 variables has 5 columns.
  const bool typed = type == DS_COVARIANCE || type == DS_CORRELATION || type == DS_CHOLESKY;
  const bool named = type != DS_TIMESERIES;
  const int32_t capacity = n + (typed ? 2 : named ? 1 : 0);
  auto* row = static_cast<double*>(ds_alloc(pool, sizeof(double) * static_cast<uint64_t>(n), true));
  if (!row) return 1;

  ds_output out;
  if (ds_open_output(output, capacity, &out) != 0) {
    ds_free(pool, row);
    return 1;
  }
  // put_text fills all 32 bytes of each buffer, while the defined widths are 8 for _TYPE_ and
  // name_len, at most kMaxName, for _NAME_.
  char type_text[32], name_text[32];
  const int name_len = longest > kMinText ? longest : kMinText;
  bool ok = (!typed || ds_define(&out, "_TYPE_  ", 8, 2, 8, type_text) == 0) &&
            (!named || ds_define(&out, "_NAME_  ", 8, 2, name_len, name_text) == 0);
  for (int32_t j = 0; ok && j < n; ++j) ok = ds_define(&out, names[j].text, names[j].length, 1, 8, &row[j]) == 0;
  ok = ok && ds_end_definitions(&out) == 0;
  if (ok) {
    int64_t rows = data->nobs + 1;  // the observations and at most one STD row
    // Tells the host how many rows to expect; its status is not checked.
    xoinfo(out.ds, XO_INFO_EXPECT, &rows);
  }

  const double* v = data->values;
  // Sets _TYPE_ to kind and _NAME_ to name i, or to blanks when i is negative, then adds the row.
  // In layouts without _TYPE_, the type buffer is filled but never read.
  auto put_row = [&](const char* kind, int32_t i) {
    put_text(type_text, sizeof type_text, kind, static_cast<int>(std::strlen(kind)));
    if (i >= 0)
      put_text(name_text, sizeof name_text, names[i].text, name_length(names[i]));
    else
      put_text(name_text, sizeof name_text, nullptr, 0);
    return ds_add_row(&out) == 0;
  };
  switch (type) {
    case DS_TIMESERIES:
      // Time-series values are nobs rows of n values, stored row by row.
      for (int64_t t = 0; ok && t < data->nobs; ++t) {
        std::memcpy(row, v + t * n, sizeof(double) * static_cast<size_t>(n));
        ok = ds_add_row(&out) == 0;
      }
      break;
    case DS_COVARIANCE:
    case DS_CORRELATION:
      for (int32_t i = 0; ok && i < n; ++i) {
        // Each element comes from packed storage through zisub(i, j).
        for (int32_t j = 0; j < n; ++j) row[j] = v[zisub(i, j)];
        ok = put_row(type == DS_COVARIANCE ? "COV" : "CORR", i);
      }
      // Only correlation adds an STD row, and only when std is present; its _NAME_ is blank.
      if (ok && type == DS_CORRELATION && data->std) {
        std::memcpy(row, data->std, sizeof(double) * static_cast<size_t>(n));
        ok = put_row("STD", -1);
      }
      break;
    case DS_TRANSITION:
      for (int32_t i = 0; ok && i < n; ++i) {
        // Transition matrices are stored in full, row by row.
        std::memcpy(row, v + static_cast<int64_t>(i) * n, sizeof(double) * static_cast<size_t>(n));
        ok = put_row("", i);
      }
      break;
    case DS_CHOLESKY:
      for (int32_t i = 0; ok && i < n; ++i) {
        // Only j <= i is read through zisub; cells above the diagonal are written as 0.
        for (int32_t j = 0; j < n; ++j) row[j] = j <= i ? v[zisub(i, j)] : 0.0;
        ok = put_row("CHOL", i);
      }
      if (ok && data->std) {
        std::memcpy(row, data->std, sizeof(double) * static_cast<size_t>(n));
        ok = put_row("STD", -1);
      }
      break;
    default:
      // An unknown open type discards the output and returns 1.
      ok = false;  // no layout to write
      break;
  }
  if (ok) {
    ok = ds_complete_output(&out) == 0;
  } else {
    ds_discard_output(&out);
  }
  ds_free(pool, row);
  return ok ? 0 : 1;
}

// ---- rows streamed one by one ----------------------------------------------------

ds_obs_writer* ds_init_writeobs(const ds_varlist* list, qk_pool* pool, ds_output_name output) {
  // Opens an output with one numeric column per list node, in list order, each bound to the next
  // cell of the writer's row. The caller fills writer->row before each ds_writeobs. Returns null
  // on any failure, with the output discarded.
  if (!list || !pool || list->count < 1) return nullptr;
  const int32_t n = list->count;
  ds_output out;
  if (ds_open_output(output, n, &out) != 0) return nullptr;
  auto* row = static_cast<double*>(ds_alloc(pool, sizeof(double) * static_cast<uint64_t>(n), true));
  auto* writer = static_cast<ds_obs_writer*>(ds_alloc(pool, sizeof(ds_obs_writer), true));
  bool ok = row && writer;
  double* cell = row;
  for (const ds_varnode* node = list->head; ok && node; node = node->next, ++cell)
    ok = node->name && usable(*node->name) && ds_define(&out, node->name->text, node->name->length, 1, 8, cell) == 0;
  ok = ok && ds_end_definitions(&out) == 0;
  if (!ok) {
    ds_discard_output(&out);
    ds_free(pool, row);
    ds_free(pool, writer);
    return nullptr;
  }
  writer->ds = out.ds;
  writer->putmap = out.putmap;
  writer->cursor = out.cursor;
  writer->nvars = n;
  writer->row = row;
  writer->pool = pool;
  return writer;
}

int32_t ds_writeobs(ds_obs_writer* writer) {
  if (!writer || !writer->ds) return 1;
  // The writer's fields are wrapped as a ds_output again on each call.
  ds_output out{writer->ds, writer->putmap, writer->cursor};
  if (ds_add_row(&out) == 0) return 0;
  // A row that cannot be added ends the writing: nothing of it is kept.
  ds_discard_output(&out);
  // With ds null, later ds_writeobs calls return 1 and ds_close_writeobs skips the close.
  writer->ds = nullptr;
  writer->putmap = nullptr;
  return 1;
}

int32_t ds_close_writeobs(ds_obs_writer* writer) {
  if (!writer) return 1;
  int32_t rc = 1;
  if (writer->ds) {
    ds_output out{writer->ds, writer->putmap, writer->cursor};
    // Closes through ds_finish_output, so a streamed data set is closed at once even while outputs
    // are held.
    rc = ds_finish_output(&out);
    writer->ds = nullptr;
    writer->putmap = nullptr;
  }
  // The row is freed in every case; the writer record itself is not freed here.
  ds_free(writer->pool, writer->row);
  writer->row = nullptr;
  return rc;
}
