// Rewriting and deleting the record last read, on a data set open for
// update.  The change is made in the data set's table at once (so counts and
// later reads follow) and reaches the library when the data set is closed.
#include <cstring>
#include <vector>

#include "data/dataset_impl.h"

using namespace zok::data;

namespace {

// The open data set of a cursor and the row last read, or a status.
int32_t last_read(host_cursor* cursor, ds_impl** out) {
  ds_impl* d = cursor ? impl_of(cursor->ds) : nullptr;
  if (!d) return XO_BAD_REQUEST;
  if (!d->readable || !d->writing) return d->face->status = XO_WRONG_MODE;
  if (!d->current || d->pos < 0 || d->pos >= d->t.nobs()) return d->face->status = XO_NO_RECORD;
  *out = d;
  return XO_OK;
}

// Keeps a BY-group walk's bounds on the same rows after row `row` went.
void shift(int64_t& v, int64_t row) {
  if (v > row) --v;
}

}  // namespace

int32_t xoupd(host_cursor* cursor) {
  ds_impl* d = nullptr;
  if (const int32_t rc = last_read(cursor, &d)) return rc;
  const auto n = static_cast<size_t>(d->t.record_length);
  const unsigned char* rec = cursor->record;
  if (!rec) {
    if (d->out_record.size() != n) return d->face->status = XO_BAD_REQUEST;
    rec = d->out_record.data();
  }
  // The caller's record may be anywhere, the current record's copy included.
  const std::vector<unsigned char> copy(rec, rec + n);
  index_rewrite(d, d->pos, copy.data());
  std::memcpy(d->t.row(d->pos), copy.data(), n);
  std::memcpy(d->rec.data(), copy.data(), n);
  d->dirty = true;
  return d->face->status = XO_OK;
}

int32_t xodel(host_cursor* cursor) {
  ds_impl* d = nullptr;
  if (const int32_t rc = last_read(cursor, &d)) return rc;
  const int64_t row = d->pos;
  index_delete(d, row);
  const auto n = static_cast<size_t>(d->t.record_length);
  auto at = d->t.rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * n);
  d->t.rows.erase(at, at + static_cast<std::ptrdiff_t>(n));
  // The next read gives the record that followed.
  d->pos = row - 1;
  d->current = nullptr;
  if (d->by_active) {
    shift(d->group_start, row);
    shift(d->group_end, row);
    shift(d->group_pos, row);
    shift(d->next_group, row);
  }
  d->dirty = true;
  return d->face->status = XO_OK;
}
