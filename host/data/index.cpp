// Indexes: definitions kept with the data set, each index a permutation of
// the data set's rows sorted by key (ties by row number), built when the
// index is first used.  Records added later are merged in when the index is
// next used; a rewrite that changes a key and a delete move or remove the
// row's entry at once.  Positioning is a binary search for the range's
// start, then a walk along the permutation.
//
// The product holds an index as a face (core/handles.h) that names the index
// by a handle with a generation, so an index that was dropped, or whose data
// set was closed, is refused however its memory was reused.
#include "data/index.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/handles.h"
#include "data/dataset_impl.h"

namespace zok::data {

namespace {

struct index_obj {
  uint64_t ds = 0;           // the data set's handle
  std::vector<int> cols;     // its variables (0-based columns), in key order
  std::vector<int> offsets;  // each one's offset in the key
  int key_length = 0;
  std::vector<int64_t> perm; // rows in key order
  bool built = false;
  int64_t covered = 0;       // rows 0 .. covered - 1 are in perm; later ones are merged in on use
  uint64_t version = 1;      // advanced whenever perm changes
  host_index* face = nullptr;
};

std::mutex index_lock;

// Made on first use, so that loading the host allocates nothing for them.
handle_table<index_obj>& objects() {
  static auto* t = new handle_table<index_obj>;
  return *t;
}
face_set<host_index>& faces() {
  static auto* f = new face_set<host_index>;
  return *f;
}
// The variable numbers and key offsets the faces point to, kept as long as
// the faces.
std::deque<std::vector<int32_t>>& face_arrays() {
  static auto* a = new std::deque<std::vector<int32_t>>;
  return *a;
}

index_obj* object(uint64_t h) {
  std::lock_guard<std::mutex> g(index_lock);
  return objects().find(h);
}

// The index a face names when it is one of the data set's; null otherwise.
index_obj* index_of(const ds_impl* d, const host_index* face, uint64_t* handle) {
  std::lock_guard<std::mutex> g(index_lock);
  const uint64_t h = faces().handle_of(face);
  index_obj* x = objects().find(h);
  if (!x || x->ds != d->self) return nullptr;
  *handle = h;
  return x;
}

// ---- keys ---------------------------------------------------------------------

// Compares the keys of two records part by part, which is the byte order of
// the whole keys since every part has a fixed length.
int compare_records(const index_obj& x, const table& t, const unsigned char* a,
                    const unsigned char* b) {
  for (int c : x.cols) {
    const column& col = t.columns[static_cast<size_t>(c)];
    if (col.type == VAR_NUM) {
      double va, vb;
      std::memcpy(&va, a + col.offset, 8);
      std::memcpy(&vb, b + col.offset, 8);
      const uint64_t ka = key_bits(va), kb = key_bits(vb);
      if (ka != kb) return ka < kb ? -1 : 1;
    } else {
      const int r = std::memcmp(a + col.offset, b + col.offset, static_cast<size_t>(col.length));
      if (r) return r < 0 ? -1 : 1;
    }
  }
  return 0;
}

// Compares a record's key with a key.
int compare_key(const index_obj& x, const table& t, const unsigned char* rec,
                const unsigned char* key) {
  for (size_t k = 0; k < x.cols.size(); ++k) {
    const column& col = t.columns[static_cast<size_t>(x.cols[k])];
    const unsigned char* part = key + x.offsets[k];
    if (col.type == VAR_NUM) {
      double v;
      std::memcpy(&v, rec + col.offset, 8);
      const uint64_t a = key_bits(v), b = get_key_bits(part);
      if (a != b) return a < b ? -1 : 1;
    } else {
      const int r = std::memcmp(rec + col.offset, part, static_cast<size_t>(col.length));
      if (r) return r < 0 ? -1 : 1;
    }
  }
  return 0;
}

void make_key(const index_obj& x, const table& t, const unsigned char* rec, std::string& key) {
  key.resize(static_cast<size_t>(x.key_length));
  auto* out = reinterpret_cast<unsigned char*>(key.data());
  for (size_t k = 0; k < x.cols.size(); ++k) {
    const column& col = t.columns[static_cast<size_t>(x.cols[k])];
    if (col.type == VAR_NUM) {
      double v;
      std::memcpy(&v, rec + col.offset, 8);
      put_key_bits(key_bits(v), out + x.offsets[k]);
    } else {
      std::memcpy(out + x.offsets[k], rec + col.offset, static_cast<size_t>(col.length));
    }
  }
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Row order within the index: by key, then by row number.
struct row_order {
  const index_obj& x;
  const table& t;
  bool operator()(int64_t a, int64_t b) const {
    const int c = compare_records(x, t, t.row(a), t.row(b));
    return c != 0 ? c < 0 : a < b;
  }
};

// Builds the permutation, or merges in the rows added since it was built.
void make_current(index_obj& x, const table& t) {
  const int64_t n = t.nobs();
  if (x.built && x.covered == n) return;
  const auto from = static_cast<size_t>(x.built ? x.covered : 0);
  if (!x.built) x.perm.clear();
  x.perm.reserve(static_cast<size_t>(n));
  for (int64_t r = static_cast<int64_t>(from); r < n; ++r) x.perm.push_back(r);
  row_order less{x, t};
  std::sort(x.perm.begin() + static_cast<std::ptrdiff_t>(from), x.perm.end(), less);
  std::inplace_merge(x.perm.begin(), x.perm.begin() + static_cast<std::ptrdiff_t>(from),
                     x.perm.end(), less);
  x.built = true;
  x.covered = n;
  ++x.version;
}

// The slot of row `row`, whose record is `rec`, in a built index.
size_t slot_of(const index_obj& x, const table& t, int64_t row, const unsigned char* rec) {
  auto it = std::partition_point(x.perm.begin(), x.perm.end(), [&](int64_t r) {
    const int c = compare_records(x, t, t.row(r), rec);
    return c < 0 || (c == 0 && r < row);
  });
  return static_cast<size_t>(it - x.perm.begin());
}

// The first slot of the range the cursor holds.
size_t range_start(const index_obj& x, const table& t, const index_cursor& c) {
  if (!c.has_lower) return 0;
  auto it = std::partition_point(x.perm.begin(), x.perm.end(), [&](int64_t r) {
    const int cmp = compare_key(x, t, t.row(r), bytes(c.lower));
    return c.lower_inclusive ? cmp < 0 : cmp <= 0;
  });
  return static_cast<size_t>(it - x.perm.begin());
}

// Whether the key of row r lies beyond the range's upper end.
bool past_end(const index_obj& x, const table& t, const index_cursor& c, int64_t r) {
  if (!c.has_upper) return false;
  const int cmp = compare_key(x, t, t.row(r), bytes(c.upper));
  return c.upper_inclusive ? cmp > 0 : cmp >= 0;
}

void reset_cursor(index_cursor& c, bool keep_range) {
  if (!keep_range) {
    c.has_lower = c.has_upper = false;
    c.lower.clear();
    c.upper.clear();
  }
  c.started = c.at_end = c.slot_known = false;
  c.last_key.clear();
  c.last_row = -1;
}

void no_current(ds_impl* d) {
  d->pos = -1;
  d->current = nullptr;
  d->by_active = false;
}

// Fills a face from its index, once; the arrays it points to are kept as
// long as the face.
host_index* face_for(index_obj* x, uint64_t h, const index_def& def) {
  if (x->face) return x->face;
  std::lock_guard<std::mutex> g(index_lock);
  host_index* f = faces().make(h);
  f->name_len = static_cast<int16_t>(def.name.size());
  std::memset(f->name, ' ', sizeof f->name);
  std::memcpy(f->name, def.name.data(), def.name.size());
  f->options = static_cast<uint16_t>(def.options);
  f->nvars = static_cast<int32_t>(x->cols.size());
  std::vector<int32_t>& vars = face_arrays().emplace_back();
  for (int c : x->cols) vars.push_back(c + 1);
  std::vector<int32_t>& offsets = face_arrays().emplace_back(x->offsets.begin(), x->offsets.end());
  f->vars = vars.data();
  f->offsets = offsets.data();
  f->key_length = x->key_length;
  x->face = f;
  return f;
}

// Chains the faces of the data set's indexes in their order.
host_index* relink(ds_impl* d) {
  host_index* head = nullptr;
  host_index** link = &head;
  for (size_t i = 0; i < d->indexes.size(); ++i) {
    index_obj* x = object(d->indexes[i]);
    if (!x) continue;
    host_index* f = face_for(x, d->indexes[i], d->t.indexes[i]);
    *link = f;
    link = &f->next;
  }
  *link = nullptr;
  return head;
}

// Adds the index a definition names; 0 when a variable is not in the data set.
uint64_t add_index(ds_impl* d, const index_def& def) {
  auto x = std::make_unique<index_obj>();
  x->ds = d->self;
  for (const std::string& v : def.vars) {
    const int c = column_index(d->t, v.data(), static_cast<int>(v.size()));
    if (c < 0) return 0;
    x->cols.push_back(c);
    x->offsets.push_back(x->key_length);
    x->key_length += d->t.columns[static_cast<size_t>(c)].length;
  }
  std::lock_guard<std::mutex> g(index_lock);
  return objects().add(std::move(x));
}

bool valid_index_name(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Makes row r, at slot s of index x, the one read last.
void read_at(ds_impl* d, index_obj& x, size_t s, host_cursor* cursor) {
  const int64_t r = x.perm[s];
  index_cursor& c = d->ix;
  c.started = true;
  c.at_end = false;
  c.slot = s;
  c.slot_known = true;
  c.version = x.version;
  c.last_row = r;
  make_key(x, d->t, d->t.row(r), c.last_key);
  ds_current(d, r, cursor);
}

}  // namespace

void index_open(ds_impl* d) {
  for (const index_def& def : d->t.indexes) d->indexes.push_back(add_index(d, def));
}

void index_close(ds_impl* d) {
  std::lock_guard<std::mutex> g(index_lock);
  for (uint64_t h : d->indexes) {
    index_obj* x = objects().find(h);
    if (x && x->face) x->face->next = nullptr;
    objects().remove(h);
  }
  d->indexes.clear();
  d->ix = index_cursor{};
}

int32_t index_next(ds_impl* d, host_cursor* cursor) {
  index_cursor& c = d->ix;
  index_obj* x = object(c.in_use);
  if (!x) return XO_NO_INDEX;
  make_current(*x, d->t);
  if (c.at_end) return XO_EOF;
  size_t s;
  if (c.started && c.slot_known && c.version == x->version) {
    s = c.slot + 1;
  } else if (c.started) {
    // Where the record read last stands now: after its key and row, and not
    // before the range (a positioning by observation may have left it).
    auto it = std::partition_point(x->perm.begin(), x->perm.end(), [&](int64_t r) {
      const int cmp = compare_key(*x, d->t, d->t.row(r), bytes(c.last_key));
      return cmp < 0 || (cmp == 0 && r <= c.last_row);
    });
    s = std::max(range_start(*x, d->t, c), static_cast<size_t>(it - x->perm.begin()));
  } else {
    s = range_start(*x, d->t, c);
  }
  for (; s < x->perm.size(); ++s) {
    const int64_t r = x->perm[s];
    if (past_end(*x, d->t, c, r)) break;
    if (d->where.empty() || where_selects(d, r)) {
      read_at(d, *x, s, cursor);
      return XO_OK;
    }
  }
  c.started = c.at_end = true;
  d->current = nullptr;
  return XO_EOF;
}

int32_t index_last(ds_impl* d, host_cursor* cursor) {
  index_cursor& c = d->ix;
  index_obj* x = object(c.in_use);
  if (!x) return XO_NO_INDEX;
  make_current(*x, d->t);
  const size_t start = range_start(*x, d->t, c);
  auto end = std::partition_point(x->perm.begin() + static_cast<std::ptrdiff_t>(start),
                                  x->perm.end(),
                                  [&](int64_t r) { return !past_end(*x, d->t, c, r); });
  for (size_t s = static_cast<size_t>(end - x->perm.begin()); s > start; --s) {
    if (d->where.empty() || where_selects(d, x->perm[s - 1])) {
      read_at(d, *x, s - 1, cursor);
      return XO_OK;
    }
  }
  return XO_EOF;
}

void index_rewind(ds_impl* d) { reset_cursor(d->ix, true); }

void index_seen(ds_impl* d, int64_t row) {
  index_obj* x = d->ix.in_use ? object(d->ix.in_use) : nullptr;
  if (!x) return;
  index_cursor& c = d->ix;
  c.started = true;
  c.at_end = c.slot_known = false;
  c.last_row = row;
  make_key(*x, d->t, d->t.row(row), c.last_key);
}

void index_rewrite(ds_impl* d, int64_t row, const unsigned char* record) {
  const unsigned char* old = d->t.row(row);
  for (uint64_t h : d->indexes) {
    index_obj* x = object(h);
    if (!x || !x->built || row >= x->covered) continue;  // merged in later from the new record
    if (compare_records(*x, d->t, old, record) == 0) continue;
    const size_t s = slot_of(*x, d->t, row, old);
    x->perm.erase(x->perm.begin() + static_cast<std::ptrdiff_t>(s));
    auto it = std::partition_point(x->perm.begin(), x->perm.end(), [&](int64_t r) {
      const int c = compare_records(*x, d->t, d->t.row(r), record);
      return c < 0 || (c == 0 && r < row);
    });
    x->perm.insert(it, row);
    ++x->version;
  }
}

void index_delete(ds_impl* d, int64_t row) {
  for (uint64_t h : d->indexes) {
    index_obj* x = object(h);
    if (!x || !x->built) continue;
    if (row < x->covered) {
      const size_t s = slot_of(*x, d->t, row, d->t.row(row));
      x->perm.erase(x->perm.begin() + static_cast<std::ptrdiff_t>(s));
      --x->covered;
    }
    for (int64_t& r : x->perm)
      if (r > row) --r;
    ++x->version;
  }
  // The rows after it move down by one; so does the record read last when
  // it is one of them, and when it is the deleted one, reading goes on
  // after the rows before it that share its key.
  if (d->ix.last_row >= row) --d->ix.last_row;
  d->ix.slot_known = false;
}

}  // namespace zok::data

using namespace zok::data;

void wzcsdbl(double value, unsigned char* out) {
  if (out) put_key_bits(key_bits(value), out);
}

int32_t xikobtn(host_dataset* ds, host_index** first) {
  ds_impl* d = impl_of(ds);
  if (!d || !first) return XO_BAD_REQUEST;
  *first = relink(d);
  return XO_OK;
}

int32_t xikdef2(host_dataset* ds, const char* name, int len, const int32_t* vars, int count,
                int options, host_index** index) {
  ds_impl* d = impl_of(ds);
  if (index) *index = nullptr;
  if (!d || !name || len <= 0 || !vars || count <= 0 || options < 0 || options > 0xFFFF)
    return XO_BAD_REQUEST;
  std::string n(name, static_cast<size_t>(len));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (!valid_index_name(n)) return XO_BAD_REQUEST;
  for (size_t i = 0; i < d->t.indexes.size(); ++i) {
    if (!same_name(d->t.indexes[i].name, n)) continue;
    if (index) {
      index_obj* x = object(d->indexes[i]);
      if (x) *index = face_for(x, d->indexes[i], d->t.indexes[i]);
    }
    return XO_INDEX_EXISTS;
  }
  index_def def;
  def.name = n;
  def.options = options;
  const auto ncols = static_cast<int32_t>(d->t.columns.size());
  for (int k = 0; k < count; ++k) {
    if (vars[k] < 1 || vars[k] > ncols) return XO_BAD_VAR;
    for (int j = 0; j < k; ++j)
      if (vars[j] == vars[k]) return XO_BAD_VAR;
    def.vars.push_back(d->t.columns[static_cast<size_t>(vars[k] - 1)].name);
  }
  const uint64_t h = add_index(d, def);
  if (!h) return XO_BAD_VAR;
  d->t.indexes.push_back(std::move(def));
  d->indexes.push_back(h);
  d->indexes_changed = true;
  relink(d);
  if (index) *index = object(h)->face;
  return XO_OK;
}

int32_t xikset(host_dataset* ds, host_index* index) {
  ds_impl* d = impl_of(ds);
  if (!d) return XO_BAD_REQUEST;
  uint64_t h = 0;
  if (index && !index_of(d, index, &h)) return XO_NO_INDEX;
  d->ix.in_use = h;
  reset_cursor(d->ix, false);
  no_current(d);
  return XO_OK;
}

int32_t xikpnt(host_dataset* ds, const void* lower, int lower_op, const void* upper,
               int upper_op) {
  ds_impl* d = impl_of(ds);
  if (!d) return XO_BAD_REQUEST;
  index_obj* x = d->ix.in_use ? object(d->ix.in_use) : nullptr;
  if (!x) return XO_NO_INDEX;
  if ((lower && lower_op != 'E' && lower_op != 'G') || (upper && upper_op != 'E' && upper_op != 'L'))
    return XO_BAD_REQUEST;
  index_cursor& c = d->ix;
  reset_cursor(c, false);
  const auto n = static_cast<size_t>(x->key_length);
  if (lower) {
    c.has_lower = true;
    c.lower_inclusive = lower_op == 'E';
    c.lower.assign(static_cast<const char*>(lower), n);
  }
  if (upper) {
    c.has_upper = true;
    c.upper_inclusive = upper_op == 'E';
    c.upper.assign(static_cast<const char*>(upper), n);
  }
  no_current(d);
  return XO_OK;
}

int32_t xikdrop(host_dataset* ds, host_index* index) {
  ds_impl* d = impl_of(ds);
  if (!d) return XO_BAD_REQUEST;
  uint64_t h = 0;
  if (!index || !index_of(d, index, &h)) return XO_NO_INDEX;
  const auto at = static_cast<size_t>(std::find(d->indexes.begin(), d->indexes.end(), h) -
                                      d->indexes.begin());
  d->indexes.erase(d->indexes.begin() + static_cast<std::ptrdiff_t>(at));
  d->t.indexes.erase(d->t.indexes.begin() + static_cast<std::ptrdiff_t>(at));
  d->indexes_changed = true;
  {
    std::lock_guard<std::mutex> g(index_lock);
    index->next = nullptr;
    objects().remove(h);
  }
  relink(d);
  if (d->ix.in_use == h) {
    d->ix.in_use = 0;
    reset_cursor(d->ix, false);
    no_current(d);
  }
  return XO_OK;
}
