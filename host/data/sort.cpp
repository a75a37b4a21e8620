// Sorted copies: the records a data set's WHERE clauses select, in the order
// of BY variables, written into an output data set.  The sort is stable
// (std::stable_sort, a merge sort), so records with equal BY values keep
// their order; numbers compare in their key form, which is the host's order
// of numbers with the missing values first.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "data/dataset_impl.h"

using namespace zok::data;

int32_t zsortxo(host_dataset* source, host_dataset* target, int by_count, const int32_t* by,
                int, int64_t* written) {
  if (written) *written = 0;
  ds_impl* s = impl_of(source);
  ds_impl* t = impl_of(target);
  if (!s || !t || s == t || by_count < 0 || (by_count > 0 && !by)) return XO_BAD_REQUEST;
  if (!s->readable || !t->writing || t->readable) return XO_WRONG_MODE;
  if (!t->t.columns.empty() || !t->t.rows.empty()) return XO_BAD_REQUEST;
  std::vector<const column*> keys;
  for (int k = 0; k < by_count; ++k) {
    if (by[k] < 1 || by[k] > static_cast<int32_t>(s->t.columns.size())) return XO_BAD_VAR;
    keys.push_back(&s->t.columns[static_cast<size_t>(by[k] - 1)]);
  }
  try {
    const table& from = s->t;
    std::vector<int64_t> rows;
    for (int64_t r = where_next(s, 0, from.nobs()); r < from.nobs();
         r = where_next(s, r + 1, from.nobs()))
      rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
      const unsigned char* ra = from.row(a);
      const unsigned char* rb = from.row(b);
      for (const column* c : keys) {
        if (c->type == VAR_NUM) {
          double va, vb;
          std::memcpy(&va, ra + c->offset, 8);
          std::memcpy(&vb, rb + c->offset, 8);
          const uint64_t ka = key_bits(va), kb = key_bits(vb);
          if (ka != kb) return ka < kb;
        } else {
          const int cmp = std::memcmp(ra + c->offset, rb + c->offset, static_cast<size_t>(c->length));
          if (cmp) return cmp < 0;
        }
      }
      return false;
    });
    table out;
    out.label = t->t.label.empty() ? from.label : t->t.label;
    out.type = t->t.type.empty() ? from.type : t->t.type;
    out.columns = from.columns;
    out.record_length = from.record_length;
    const auto n = static_cast<size_t>(from.record_length);
    out.rows.resize(rows.size() * n);
    for (size_t i = 0; i < rows.size(); ++i)
      if (n) std::memcpy(out.rows.data() + i * n, from.row(rows[i]), n);
    t->t = std::move(out);
  } catch (const std::bad_alloc&) {
    return XO_NO_MEMORY;
  }
  t->laid_out = true;
  t->dirty = true;
  if (written) *written = t->t.nobs();
  return XO_OK;
}
