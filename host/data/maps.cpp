// Get-maps and put-maps: the bindings between a data set's records and the
// caller's storage.  The product holds a map as a handle (core/handles.h),
// so a map that has gone with its data set is refused, never followed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/handles.h"
#include "data/dataset_impl.h"

namespace {

// Binds variables of one data set to the caller's storage; `entries` holds zero-based column
// numbers with the caller's address and length, read back in order by xyvget.
struct getmap_impl {
  zok::data::ds_impl* d;  // open while the map lives: closing it removes the map
  struct entry {
    int col;
    void* address;
    int length;
  };
  std::vector<entry> entries;
  // The count given to xvgeti; xvgetd refuses an entry once `entries` reaches it, so a capacity of
  // 0 takes no variables.
  int capacity;
  // Set by xvgete; from then on xvgetd refuses further entries.
  bool ended = false;
};

// Binds the caller's cells, or columns of another open data set, to the variables of an output
// data set; xyvput reads them in the order added.
struct putmap_impl {
  zok::data::ds_impl* d;
  struct entry {
    int col;                 // column of the output data set
    const void* cell;        // the caller's value, or null for a copied variable
    // Zero marks an entry filled from `cell`; non-zero, the column `from_col` (zero-based) of that
    // data set's current record.
    uint64_t from;           // data set a copied variable is read from (its handle)
    int from_col;
  };
  std::vector<entry> entries;
  int capacity;
  // Set by xvpute; xyvput refuses until then, and xvputd and xvputcv refuse afterwards.
  bool ended = false;
};

// Guards both handle tables; a get-map's repeated lookups through the memo in getmap_of skip it.
std::mutex maps_lock;
zok::handle_table<getmap_impl> getmaps;
zok::handle_table<putmap_impl> putmaps;

// A map pointer handed out is the handle value itself, cast as in xvgeti and xvputi; this undoes
// that cast.
uint64_t handle_of(const void* map) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(map)); }

// Called once a row (xyvget): the map a thread used last is remembered
// until some get-map is deleted.
getmap_impl* getmap_of(host_getmap* m) {
  ZOK_MEMO_TLS zok::lookup_memo<getmap_impl> last;
  const uint64_t h = handle_of(m);
  if (getmap_impl* found = last.find(h, getmaps)) return found;
  std::lock_guard<std::mutex> g(maps_lock);
  getmap_impl* found = getmaps.find(h);
  last.remember(h, found, getmaps);
  return found;
}

putmap_impl* putmap_of(host_putmap* m) {
  std::lock_guard<std::mutex> g(maps_lock);
  return putmaps.find(handle_of(m));
}

}  // namespace

namespace zok::data {

// Only the table entry goes; the handle in the data set's own list is left to the caller, as
// xvgett does.
void delete_getmap(uint64_t handle) {
  std::lock_guard<std::mutex> g(maps_lock);
  getmaps.remove(handle);
}

void delete_putmap(uint64_t handle) {
  std::lock_guard<std::mutex> g(maps_lock);
  putmaps.remove(handle);
}

// Splits a format text into a name (pointing into `text`, so valid only while `text` lives), its
// length, width and decimals; an empty text or a failing zspltfm leaves null and zeros, and a
// negative width or decimals becomes 0.
void split_format(const std::string& text, const char*& name, int16_t& len, int16_t& width,
                  int16_t& decimals) {
  name = nullptr;
  len = width = decimals = 0;
  if (text.empty()) return;
  host_fmt_request rq{};
  rq.text = text.c_str();
  rq.length = static_cast<int16_t>(text.size());
  int16_t w = -1, dec = -1;
  // Filled with blanks so the scan below stops at the first blank, at most at 256.
  char buf[257];
  std::memset(buf, ' ', sizeof buf);
  if (zspltfm(&rq, buf, &w, &dec) != 0) return;
  // The name is the front of the text (after leading blanks).
  size_t b = text.find_first_not_of(' ');
  size_t n = 0;
  while (n < 256 && buf[n] != ' ') ++n;
  name = text.c_str() + b;
  len = static_cast<int16_t>(n);
  width = w < 0 ? 0 : w;
  decimals = dec < 0 ? 0 : dec;
}

// The inverse of split_format: name "DOLLAR " with width 10 and decimals 2 gives "DOLLAR10.2";
// "BEST" with width 0 gives "BEST."; no name with width 8 gives "8."; no name and no width give an
// empty text.
std::string join_format(const char* name, int len, int width, int decimals) {
  std::string s = name && len > 0 ? std::string(name, static_cast<size_t>(len)) : std::string();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty() && width <= 0) return {};
  if (width > 0) s += std::to_string(width);
  s += '.';
  if (decimals > 0) s += std::to_string(decimals);
  return s;
}

}  // namespace zok::data

using namespace zok::data;

// The handle goes both into the table and into the data set's list, so closing the data set can
// remove its maps.
int32_t xvgeti(host_dataset* ds, int capacity, host_getmap** map) {
  ds_impl* d = impl_of(ds);
  if (!d || !map || capacity < 0) return XO_BAD_REQUEST;
  auto m = std::make_unique<getmap_impl>();
  m->d = d;
  m->capacity = capacity;
  uint64_t h;
  {
    std::lock_guard<std::mutex> g(maps_lock);
    h = getmaps.add(std::move(m));
  }
  d->getmaps.push_back(h);
  *map = reinterpret_cast<host_getmap*>(static_cast<uintptr_t>(h));
  return XO_OK;
}

int32_t xvgetd(host_getmap* map, int32_t number, int, void* address, int length, int, int, int) {
  getmap_impl* m = getmap_of(map);
  if (!m || m->ended || !address || length <= 0) return XO_BAD_REQUEST;
  // Variable numbers are one-based here and stored zero-based.
  if (number < 1 || number > static_cast<int32_t>(m->d->t.columns.size())) return XO_BAD_VAR;
  if (static_cast<int>(m->entries.size()) >= m->capacity) return XO_BAD_REQUEST;
  const column& c = m->d->t.columns[static_cast<size_t>(number - 1)];
  // A numeric variable needs an 8-byte destination; a character one takes any positive length, cut
  // or padded by xyvget.
  if (c.type == VAR_NUM && length != 8) return XO_BAD_REQUEST;
  m->entries.push_back({number - 1, address, length});
  return XO_OK;
}

int32_t xvgete(host_getmap* map) {
  getmap_impl* m = getmap_of(map);
  if (!m) return XO_BAD_REQUEST;
  m->ended = true;
  return XO_OK;
}

// After this the map's pointer is refused by every call, as its handle is gone from the table.
int32_t xvgett(host_getmap* map) {
  getmap_impl* m = getmap_of(map);
  if (!m) return XO_BAD_REQUEST;
  auto& v = m->d->getmaps;
  v.erase(std::remove(v.begin(), v.end(), handle_of(map)), v.end());
  delete_getmap(handle_of(map));
  return XO_OK;
}

// Copies every bound variable of the data set's current record into the caller's storage.
int32_t xyvget(host_getmap* map, int) {
  getmap_impl* m = getmap_of(map);
  if (!m) return XO_BAD_REQUEST;
  ds_impl* d = m->d;
  if (!d->current) return XO_BAD_REQUEST;
  for (const auto& e : m->entries) {
    const column& c = d->t.columns[static_cast<size_t>(e.col)];
    const unsigned char* src = d->current + c.offset;
    if (c.type == VAR_NUM) {
      std::memcpy(e.address, src, 8);
    } else {
      // Column length 5 into a caller length 8 copies 5 bytes and 3 blanks; into a caller length
      // 3, only the first 3 bytes.
      int n = e.length < c.length ? e.length : c.length;
      std::memcpy(e.address, src, static_cast<size_t>(n));
      if (e.length > n) std::memset(static_cast<char*>(e.address) + n, ' ', static_cast<size_t>(e.length - n));
    }
  }
  return XO_OK;
}

// One numeric value of the current record, read without a map.
int32_t xvget1f(host_dataset* ds, int32_t number, double* value) {
  ds_impl* d = impl_of(ds);
  if (!d || !value) return XO_BAD_REQUEST;
  if (number < 1 || number > static_cast<int32_t>(d->t.columns.size())) return XO_BAD_VAR;
  const column& c = d->t.columns[static_cast<size_t>(number - 1)];
  if (c.type != VAR_NUM) return XO_BAD_VAR;
  if (!d->current) return XO_BAD_REQUEST;
  std::memcpy(value, d->current + c.offset, 8);
  return XO_OK;
}

int32_t xvputi(host_dataset* ds, int capacity, int, host_putmap** map) {
  ds_impl* d = impl_of(ds);
  if (!d || !map || capacity < 0) return XO_BAD_REQUEST;
  // Put-maps exist only for a data set opened for writing.
  if (!d->writing) return XO_WRONG_MODE;
  auto m = std::make_unique<putmap_impl>();
  m->d = d;
  m->capacity = capacity;
  uint64_t h;
  {
    std::lock_guard<std::mutex> g(maps_lock);
    h = putmaps.add(std::move(m));
  }
  d->putmaps.push_back(h);
  *map = reinterpret_cast<host_putmap*>(static_cast<uintptr_t>(h));
  return XO_OK;
}

namespace {

// Adds a variable to the output data set, or finds the one already defined
// by that name (it must agree in type).
int32_t define(ds_impl* d, const column& c, int* col) {
  // A name already defined is reused whatever its length or label, as long as its type agrees.
  int i = column_index(d->t, c.name.data(), static_cast<int>(c.name.size()));
  if (i >= 0) {
    if (d->t.columns[static_cast<size_t>(i)].type != c.type) return XO_BAD_VAR;
    *col = i;
    return XO_OK;
  }
  // Once the record has been laid out, no new variable can be added.
  if (d->laid_out) return XO_WRONG_MODE;
  d->t.columns.push_back(c);
  *col = static_cast<int>(d->t.columns.size()) - 1;
  return XO_OK;
}

bool valid_var_name(const std::string& n) {
  if (n.empty() || n.size() > 32) return false;
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return true;
}

}  // namespace

int32_t xvputd(host_putmap* map, const host_var_attr* attr, int, void* cell, int, int, int) {
  putmap_impl* m = putmap_of(map);
  if (!m || m->ended || !attr || !cell || !attr->name || attr->name_len <= 0)
    return XO_BAD_REQUEST;
  if (static_cast<int>(m->entries.size()) >= m->capacity) return XO_BAD_REQUEST;
  column c;
  c.name.assign(attr->name, static_cast<size_t>(attr->name_len));
  while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
  if (!valid_var_name(c.name)) return XO_BAD_VAR;
  // Any type other than character is taken as numeric, whose length is always 8.
  c.type = attr->type == VAR_CHAR ? VAR_CHAR : VAR_NUM;
  c.length = c.type == VAR_NUM ? 8 : attr->length;
  // Character lengths run from 1 to 32767.
  if (c.length < 1 || c.length > 32767) return XO_BAD_REQUEST;
  if (attr->label && attr->label_len > 0) {
    c.label.assign(attr->label, static_cast<size_t>(attr->label_len));
    while (!c.label.empty() && c.label.back() == ' ') c.label.pop_back();
  }
  c.format = join_format(attr->format, attr->format_len, attr->format_width, attr->format_decimals);
  c.informat = join_format(attr->informat, attr->informat_len, attr->informat_width,
                           attr->informat_decimals);
  int col;
  int32_t rc = define(m->d, c, &col);
  if (rc != XO_OK) return rc;
  // `from` is 0: xyvput reads this variable from `cell`.
  m->entries.push_back({col, cell, 0, -1});
  return XO_OK;
}

// Defines each listed column of `from` in the output data set, with its label and formats, and
// binds it to that data set's current record; if a number fails, the entries added before it stay.
int32_t xvputcv(host_putmap* map, host_dataset* from, const int32_t* numbers, int count, int) {
  putmap_impl* m = putmap_of(map);
  ds_impl* f = impl_of(from);
  if (!m || m->ended || !f || count < 0 || (count > 0 && !numbers)) return XO_BAD_REQUEST;
  for (int k = 0; k < count; ++k) {
    int32_t n = numbers[k];
    if (n < 1 || n > static_cast<int32_t>(f->t.columns.size())) return XO_BAD_VAR;
    column c = f->t.columns[static_cast<size_t>(n - 1)];
    int col;
    int32_t rc = define(m->d, c, &col);
    if (rc != XO_OK) return rc;
    // The source's handle, not its pointer, is kept, so xyvput can tell when the source has been
    // closed.
    m->entries.push_back({col, nullptr, f->self, n - 1});
  }
  return XO_OK;
}

// Ends the map; the first call lays out the record, and every call rebuilds `out_record` as a
// template.
int32_t xvpute(host_putmap* map) {
  putmap_impl* m = putmap_of(map);
  if (!m) return XO_BAD_REQUEST;
  ds_impl* d = m->d;
  if (!d->laid_out) {
    d->t.layout();
    d->laid_out = true;
  }
  // A variable the map does not fill is missing (numeric) or blank in the
  // records xyvput makes.
  d->out_record.assign(static_cast<size_t>(d->t.record_length), 0);
  const double dot = zok_gcb()->missing[static_cast<unsigned char>('.')];
  for (const column& c : d->t.columns) {
    unsigned char* at = d->out_record.data() + c.offset;
    if (c.type == VAR_NUM) std::memcpy(at, &dot, 8);
    else std::memset(at, ' ', static_cast<size_t>(c.length));
  }
  m->ended = true;
  return XO_OK;
}

int32_t xvputt(host_putmap* map) {
  putmap_impl* m = putmap_of(map);
  if (!m) return XO_BAD_REQUEST;
  auto& v = m->d->putmaps;
  v.erase(std::remove(v.begin(), v.end(), handle_of(map)), v.end());
  delete_putmap(handle_of(map));
  return XO_OK;
}

// Fills `out_record` from the map's entries; columns it does not bind keep the bytes already
// there, from xvpute or an earlier fill.
int32_t xyvput(host_putmap* map, int) {
  putmap_impl* m = putmap_of(map);
  if (!m || !m->ended) return XO_BAD_REQUEST;
  ds_impl* d = m->d;
  // Holds only once xvpute has built `out_record` for the current layout.
  if (d->out_record.size() != static_cast<size_t>(d->t.record_length)) return XO_BAD_REQUEST;
  for (const auto& e : m->entries) {
    const column& c = d->t.columns[static_cast<size_t>(e.col)];
    unsigned char* dst = d->out_record.data() + c.offset;
    if (e.from) {
      const ds_impl* f = impl_by_handle(e.from);  // closed since: refused
      if (!f || !f->current) return XO_BAD_REQUEST;
      const column& fc = f->t.columns[static_cast<size_t>(e.from_col)];
      // Copies the output column's length from the source's current record.
      std::memcpy(dst, f->current + fc.offset, static_cast<size_t>(c.length));
      continue;
    }
    if (c.type == VAR_NUM) {
      double v;
      std::memcpy(&v, e.cell, 8);
      // A NaN that is not one of the host's missing values is stored as '.'.
      if (v != v && !host_is_missing(v)) v = zok_gcb()->missing[static_cast<unsigned char>('.')];
      std::memcpy(dst, &v, 8);
    } else {
      std::memcpy(dst, e.cell, static_cast<size_t>(c.length));
    }
  }
  return XO_OK;
}
