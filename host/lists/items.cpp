// Item services: inserts, reads and sets by name and by position, searches
// and deletes, with the host's name rules and numeric conversions.
//
// Every service checks all its arguments before it changes anything, so a
// refusal leaves the list as it was.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "lists/internal.h"

using namespace zok::lists;

namespace {

// The host's cached item names (zebcache).
const host_list_name kCachedEntry = {"ENTRY", 5, 0};
// A caller passes one of these two records by address, in place of a name, with length
// SL_CACHED_NAME; take_name accepts no other address.
const host_list_name kCachedType = {"TYPE", 4, 0};

// Only 3 and 121 have a cached name; any other number gives null, which zebcache refuses.
const host_list_name* cached_name(int32_t number) {
  switch (number) {
    case 3: return &kCachedEntry;
    case 121: return &kCachedType;
    default: return nullptr;
  }
}

// Only blanks are removed; a tab or other control byte at the end stays.
std::string_view trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// The name a caller passes, without its trailing blanks; SL_OK or a status.
int32_t take_name(const char* name, int32_t length, std::string_view& out) {
  // The pointer is compared with the two records before it is read, so any other pointer is
  // refused with SL_ARGUMENT and never dereferenced.
  if (length == SL_CACHED_NAME) {
    auto* c = reinterpret_cast<const host_list_name*>(name);
    if (c != &kCachedEntry && c != &kCachedType) return SL_ARGUMENT;
    out = std::string_view(c->text, static_cast<size_t>(c->length));
    return SL_OK;
  }
  // Length 0 is allowed and gives an empty name, also with a null pointer; "X  " with length 3
  // becomes "X".
  if (length < 0 || length > SL_NAME_MAX) return SL_LENGTH;
  if (!name && length > 0) return SL_LENGTH;
  out = trim_right(std::string_view(name ? name : "", static_cast<size_t>(length)));
  return SL_OK;
}

// Text is kept as given, trailing blanks included; a caller that compares text trims it itself, as
// slsrchc does.
int32_t take_text(const char* text, int32_t length, std::string_view& out) {
  if (length < 0 || (!text && length > 0)) return SL_LENGTH;
  out = std::string_view(text ? text : "", static_cast<size_t>(length));
  return SL_OK;
}

// Folds ASCII letters only; other bytes compare exactly.
inline unsigned char up(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Lengths are compared first, then each byte ignoring case: a stored "Abc" matches "ABC" but not
// "AB".
bool same_name(const host_list_name& n, std::string_view want) {
  if (static_cast<size_t>(n.length) != want.size()) return false;
  for (size_t k = 0; k < want.size(); ++k)
    if (up(static_cast<unsigned char>(n.text[k])) != up(static_cast<unsigned char>(want[k])))
      return false;
  return true;
}

// The stored text is trimmed before comparing, and the caller has already trimmed want, so "A  "
// matches "A".
bool same_text(const host_list_item* it, std::string_view want) {
  return trim_right(std::string_view(it->text, static_cast<size_t>(it->text_length))) == want;
}

// -1 asks for the last match; 0 and every other negative are refused.
bool valid_occurrence(int64_t occurrence) { return occurrence >= 1 || occurrence == -1; }

// The occurrence-th item from start that matches, with its position; null
// when there is none.  start must lie in 1 .. count + 1.
template <typename Match>
host_list_item* find(list_rec* r, int64_t start, int64_t occurrence, Match match, int64_t& pos) {
  host_list_item* found = nullptr;
  pos = 0;
  // A start of count + 1 is legal but finds nothing, and item_at only takes 1 .. count, so it
  // returns before walking.
  if (start > r->pub.count) return nullptr;
  int64_t hits = 0;
  host_list_item* it = item_at(r, start);
  // With matches at 2, 5 and 7: occurrence 2 stops at 5; -1 walks to the end and keeps 7; 4 walks
  // to the end and has 3 hits.
  for (int64_t k = start; it; it = it->next, ++k) {
    if (!match(it)) continue;
    found = it;
    pos = k;
    if (++hits == occurrence) break;
  }
  // Too few hits clear pos, so a caller sees 0. For -1 with no hit, found stays null and pos stays
  // 0.
  if (occurrence != -1 && hits != occurrence) {
    pos = 0;
    return nullptr;
  }
  // Leave the position cache on the hit, so that a following read by
  // position, or a search from the next position, starts there.
  if (found) {
    r->cache_pos = pos;
    r->cache_item = found;
  }
  return found;
}

// Common checks of a lookup by name: the list, the name, the start and the
// occurrence; the item (null when not found) and its position.
int32_t by_name(host_list* list, const char* name, int32_t name_length, int64_t start,
                int64_t occurrence, list_rec*& r, std::string_view& n, host_list_item*& it,
                int64_t& pos) {
  // The outputs are cleared first, so a refused call leaves them null and 0. Not finding an item
  // is not a refusal: it returns SL_OK with it null, and the caller decides what that means.
  it = nullptr;
  pos = 0;
  r = live(list);
  if (!r) return SL_NO_LIST;
  if (int32_t rc = take_name(name, name_length, n)) return rc;
  // Start may be count + 1, so a search resumed after a hit on the last item is legal; on an empty
  // list only 1 passes.
  if (start < 1 || start > r->pub.count + 1) return SL_POSITION;
  if (!valid_occurrence(occurrence)) return SL_ARGUMENT;
  it = find(r, start, occurrence, [&](const host_list_item* i) { return same_name(i->name, n); },
            pos);
  return SL_OK;
}

// Unlike inserts, the position must name an existing item; count + 1 is refused.
int32_t at(host_list* list, int64_t position, list_rec*& r, host_list_item*& it) {
  it = nullptr;
  r = live(list);
  if (!r) return SL_NO_LIST;
  if (position < 1 || position > r->pub.count) return SL_POSITION;
  it = item_at(r, position);
  return SL_OK;
}

// The item a getter reads, by name (SL_NOT_FOUND when none matches) or by
// position.
int32_t found_by_name(host_list* list, const char* name, int32_t name_length, int64_t start,
                      int64_t occurrence, host_list_item*& it) {
  list_rec* r;
  std::string_view n;
  int64_t pos;
  if (int32_t rc = by_name(list, name, name_length, start, occurrence, r, n, it, pos)) return rc;
  return it ? SL_OK : SL_NOT_FOUND;
}

int32_t found_at(host_list* list, int64_t position, host_list_item*& it) {
  list_rec* r;
  return at(list, position, r, it);
}

// ---- numeric conversions ------------------------------------------------------

constexpr double kTwo63 = 9223372036854775808.0;

// Types outside the numeric cases, text and sublists included, give SL_TYPE. An 'I' value that
// does not round-trip through double is refused. INT64_MAX rounds to 2^63, which the first test
// catches before any cast. 2^53 + 1 rounds to 2^53 and casts back unequal.
int32_t as_double(const host_list_item* it, double& d) {
  switch (it->type) {
    case 'N': d = it->value.d; return SL_OK;
    case 'S': d = it->value.s; return SL_OK;
    case '#': d = it->value.n; return SL_OK;
    case 'B': d = it->value.b; return SL_OK;
    case 'I': {
      const int64_t i = it->value.i;
      d = static_cast<double>(i);
      if (d >= kTwo63 || static_cast<int64_t>(d) != i) return SL_RANGE;
      return SL_OK;
    }
    default: return SL_TYPE;
  }
}

// A double as an integer: integral, finite, not missing, within int64.
bool double_to_int(double d, int64_t& i) {
  // NaN and infinities fail the first test, 3.5 the second; the range is -2^63 up to but not
  // including 2^63, checked before the cast so the cast is always in range.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) return false;
  i = static_cast<int64_t>(d);
  return true;
}

// An 'N' value must be integral and in range (7.0 gives 7, 7.5 gives SL_RANGE); the smaller
// integer kinds widen without a check.
int32_t as_int(const host_list_item* it, int64_t& i) {
  switch (it->type) {
    case 'N': return double_to_int(it->value.d, i) ? SL_OK : SL_RANGE;
    case 'S': i = it->value.s; return SL_OK;
    case '#': i = it->value.n; return SL_OK;
    case 'B': i = it->value.b; return SL_OK;
    case 'I': i = it->value.i; return SL_OK;
    default: return SL_TYPE;
  }
}

int32_t as_short(const host_list_item* it, int16_t& s) {
  int64_t i = 0;
  if (int32_t rc = as_int(it, i)) return rc;
  // 40000 stored as 'I' or '#' gives SL_RANGE here, even though as_int accepted it.
  if (i < std::numeric_limits<int16_t>::min() || i > std::numeric_limits<int16_t>::max())
    return SL_RANGE;
  s = static_cast<int16_t>(i);
  return SL_OK;
}

// The stored id is returned as it is; it is not looked up in the registry here.
int32_t as_list(const host_list_item* it, int64_t& id) {
  if (!is_sublist(it->type)) return SL_TYPE;
  id = it->value.list;
  return SL_OK;
}

// A found item's value through one of the conversions above; *out keeps its
// value when the conversion refuses.
template <class T>
int32_t read_item(const host_list_item* it, T* out, int32_t (*convert)(const host_list_item*, T&)) {
  // The value is converted into a local first, so the caller's *out is written only on success.
  T v{};
  if (int32_t rc = convert(it, v)) return rc;
  *out = v;
  return SL_OK;
}

// Whether an integer fits an integer kind, and stores it.
bool store_int_kind(host_list_item* it, int64_t i, bool store) {
  // With store false this only checks: 'S' takes int16, '#' takes int32, 'B' takes 0 .. 255 and
  // 'I' takes any value; 300 into 'B' gives false. 'N' and non-numeric types give false.
  switch (it->type) {
    case 'S':
      if (i < std::numeric_limits<int16_t>::min() || i > std::numeric_limits<int16_t>::max())
        return false;
      if (store) it->value.s = static_cast<int16_t>(i);
      return true;
    case '#':
      if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        return false;
      if (store) it->value.n = static_cast<int32_t>(i);
      return true;
    case 'B':
      if (i < 0 || i > 255) return false;
      if (store) it->value.b = static_cast<uint8_t>(i);
      return true;
    case 'I':
      if (store) it->value.i = i;
      return true;
    default: return false;
  }
}

// Stores a double in a numeric item's own kind.
int32_t put_double(host_list_item* it, double d) {
  // 'N' takes any double as it is. Integer kinds need an integral value in their range, checked
  // before anything is stored, so 2.5 or 40000.0 into 'S' gives SL_RANGE and leaves the item
  // unchanged.
  if (!is_numeric(it->type)) return SL_TYPE;
  if (it->type == 'N') {
    it->value.d = d;
    return SL_OK;
  }
  int64_t i = 0;
  if (!double_to_int(d, i) || !store_int_kind(it, i, false)) return SL_RANGE;
  store_int_kind(it, i, true);
  return SL_OK;
}

int32_t put_int(host_list_item* it, int64_t i) {
  if (!is_numeric(it->type)) return SL_TYPE;
  if (it->type == 'N') {
    // The same round-trip test as as_double: an integer that a double cannot hold exactly is
    // refused rather than rounded.
    const double d = static_cast<double>(i);
    if (d >= kTwo63 || static_cast<int64_t>(d) != i) return SL_RANGE;
    it->value.d = d;
    return SL_OK;
  }
  if (!store_int_kind(it, i, false)) return SL_RANGE;
  store_int_kind(it, i, true);
  return SL_OK;
}

// Inserts a new item after the checks common to every insert.
template <typename Fill>
int32_t insert(host_list* list, char type, std::string_view text, int64_t position,
               const char* name, int32_t name_length, Fill fill) {
  // Every check comes before make_item, so a refused insert allocates nothing. fill sets the value
  // before the item is linked in.
  list_rec* r = live(list);
  if (!r) return SL_NO_LIST;
  std::string_view n;
  if (int32_t rc = take_name(name, name_length, n)) return rc;
  // -1 appends, and so does count + 1; position 1 inserts at the front.
  if (position == -1) position = r->pub.count + 1;
  if (position < 1 || position > r->pub.count + 1) return SL_POSITION;
  host_list_item* it = make_item(type, n, text);
  if (!it) return SL_NO_MEMORY;
  fill(it);
  insert_item(r, it, position);
  return SL_OK;
}

// Sets by name: the found item through set, or a new item appended.
template <typename Set, typename Make>
int32_t set_by_name(host_list* list, const char* name, int32_t name_length, int64_t start,
                    int64_t occurrence, Set set, Make make) {
  // A found item goes through set and keeps its type. Otherwise a new item with the trimmed name
  // is appended at the end, whatever start was.
  list_rec* r;
  std::string_view n;
  host_list_item* it;
  int64_t pos;
  if (int32_t rc = by_name(list, name, name_length, start, occurrence, r, n, it, pos)) return rc;
  if (it) return set(it);
  host_list_item* fresh = make(n);
  if (!fresh) return SL_NO_MEMORY;
  append_chain(r, fresh, fresh, 1);
  return SL_OK;
}

// Makes an item of another type in the place of position pos, keeping its
// name; the old item's text goes, a list it referred to stays.
host_list_item* retype(list_rec* r, int64_t pos, host_list_item* old, char type,
                       std::string_view text) {
  // The replacement is built before the old item is unlinked, so when memory is short the list
  // still holds the old item. The predecessor is reached through item_at while the old item is
  // still linked.
  host_list_item* fresh = make_item(
      type, std::string_view(old->name.text ? old->name.text : "", size_t(old->name.length)), text);
  if (!fresh) return nullptr;
  fresh->next = old->next;
  if (pos == 1)
    r->pub.first = fresh;
  else
    item_at(r, pos - 1)->next = fresh;
  // The last pointer and the position cache are moved to the new item because the old pointer is
  // freed next.
  if (r->last == old) r->last = fresh;
  r->cache_pos = pos;
  r->cache_item = fresh;
  free_item(old);
  return fresh;
}

}  // namespace

extern "C" {

// ---- inserts -------------------------------------------------------------------

int32_t slinsc(host_list* list, const char* text, int32_t length, int64_t position, const char* name,
               int32_t name_length) {
  std::string_view t;
  // A bad text on a dead list reports SL_NO_LIST, the same status insert would give first.
  if (int32_t rc = take_text(text, length, t)) return live(list) ? rc : SL_NO_LIST;
  return insert(list, 'C', t, position, name, name_length, [](host_list_item*) {});
}

int32_t slinsd(host_list* list, double value, int64_t position, const char* name,
               int32_t name_length) {
  return insert(list, 'N', {}, position, name, name_length,
                [&](host_list_item* it) { it->value.d = value; });
}

int32_t slinss(host_list* list, int16_t value, int64_t position, const char* name,
               int32_t name_length) {
  return insert(list, 'S', {}, position, name, name_length,
                [&](host_list_item* it) { it->value.s = value; });
}

int32_t slinsi(host_list* list, int64_t value, int64_t position, const char* name,
               int32_t name_length) {
  return insert(list, 'I', {}, position, name, name_length,
                [&](host_list_item* it) { it->value.i = value; });
}

int32_t slinsl(host_list* list, int64_t id, int64_t position, const char* name,
               int32_t name_length) {
  // Both the list and the list the new item refers to must be live; a dead id is refused with
  // SL_NO_LIST and nothing is inserted.
  if (!live(list)) return SL_NO_LIST;
  if (!live_id(id)) return SL_NO_LIST;
  return insert(list, 'L', {}, position, name, name_length,
                [&](host_list_item* it) { it->value.list = id; });
}

// ---- by name -------------------------------------------------------------------

int32_t slgnc(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, const char** text, int32_t* length) {
  host_list_item* it;
  // Missing output pointers are refused before the list is looked at.
  if (!text || !length) return SL_ARGUMENT;
  if (int32_t rc = found_by_name(list, name, name_length, start, occurrence, it)) return rc;
  // Only text types can be read as text. The pointer handed back is the item's own storage, not a
  // copy.
  if (!is_text(it->type)) return SL_TYPE;
  *text = it->text;
  *length = it->text_length;
  return SL_OK;
}

int32_t slgnd(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, double* value) {
  host_list_item* it;
  if (!value) return SL_ARGUMENT;
  if (int32_t rc = found_by_name(list, name, name_length, start, occurrence, it)) return rc;
  return read_item(it, value, as_double);
}

int32_t slgns(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, int16_t* value) {
  host_list_item* it;
  if (!value) return SL_ARGUMENT;
  if (int32_t rc = found_by_name(list, name, name_length, start, occurrence, it)) return rc;
  return read_item(it, value, as_short);
}

int32_t slgni(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, int64_t* value) {
  host_list_item* it;
  if (!value) return SL_ARGUMENT;
  if (int32_t rc = found_by_name(list, name, name_length, start, occurrence, it)) return rc;
  return read_item(it, value, as_int);
}

int32_t slgnl(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, int64_t* id) {
  host_list_item* it;
  if (!id) return SL_ARGUMENT;
  if (int32_t rc = found_by_name(list, name, name_length, start, occurrence, it)) return rc;
  return read_item(it, id, as_list);
}

int32_t slsrchn(host_list* list, const char* name, int32_t name_length, int64_t start,
                int64_t occurrence, int64_t* position) {
  list_rec* r;
  std::string_view n;
  host_list_item* it;
  int64_t pos;
  // The position is written even when nothing matches, and is 0 then, alongside SL_NOT_FOUND.
  if (!position) return SL_ARGUMENT;
  if (int32_t rc = by_name(list, name, name_length, start, occurrence, r, n, it, pos)) return rc;
  *position = pos;
  return it ? SL_OK : SL_NOT_FOUND;
}

int32_t slsrchc(host_list* list, const char* text, int32_t length, int64_t start,
                int64_t occurrence, int64_t* position) {
  if (!position) return SL_ARGUMENT;
  list_rec* r = live(list);
  if (!r) return SL_NO_LIST;
  std::string_view t;
  if (int32_t rc = take_text(text, length, t)) return rc;
  // The wanted text is trimmed like the stored ones, and find compares only text items; numeric
  // and sublist items are skipped.
  t = trim_right(t);
  if (start < 1 || start > r->pub.count + 1) return SL_POSITION;
  if (!valid_occurrence(occurrence)) return SL_ARGUMENT;
  int64_t pos = 0;
  host_list_item* it = find(
      r, start, occurrence,
      [&](const host_list_item* i) { return is_text(i->type) && same_text(i, t); }, pos);
  *position = pos;
  return it ? SL_OK : SL_NOT_FOUND;
}

// ---- by position ---------------------------------------------------------------

int32_t slitmc(host_list* list, int64_t position, const char** text, int32_t* length) {
  host_list_item* it;
  if (!text || !length) return SL_ARGUMENT;
  if (int32_t rc = found_at(list, position, it)) return rc;
  if (!is_text(it->type)) return SL_TYPE;
  *text = it->text;
  *length = it->text_length;
  return SL_OK;
}

int32_t slitmd(host_list* list, int64_t position, double* value) {
  host_list_item* it;
  if (!value) return SL_ARGUMENT;
  if (int32_t rc = found_at(list, position, it)) return rc;
  return read_item(it, value, as_double);
}

int32_t slitmi(host_list* list, int64_t position, int64_t* value) {
  host_list_item* it;
  if (!value) return SL_ARGUMENT;
  if (int32_t rc = found_at(list, position, it)) return rc;
  return read_item(it, value, as_int);
}

int32_t slitml(host_list* list, int64_t position, int64_t* id) {
  host_list_item* it;
  if (!id) return SL_ARGUMENT;
  if (int32_t rc = found_at(list, position, it)) return rc;
  return read_item(it, id, as_list);
}

// Hands back the item's own name storage and length, for any item type.
int32_t slni(host_list* list, int64_t position, const char** name, int32_t* length) {
  host_list_item* it;
  if (!name || !length) return SL_ARGUMENT;
  if (int32_t rc = found_at(list, position, it)) return rc;
  *name = it->name.text;
  *length = it->name.length;
  return SL_OK;
}

// Works on an item pointer with no list; *value is written only when the conversion succeeds.
int32_t slgetnv(const host_list_item* item, double* value) {
  if (!item || !value) return SL_ARGUMENT;
  double d = 0;
  if (int32_t rc = as_double(item, d)) return rc;
  *value = d;
  return SL_OK;
}

int32_t slstrng(const host_list_item* item, const char** text, int32_t* length) {
  if (!item || !text || !length) return SL_ARGUMENT;
  if (!is_text(item->type)) return SL_TYPE;
  *text = item->text;
  *length = item->text_length;
  return SL_OK;
}

// The predecessor is found before unlinking. The cache moves to it because the old cache may point
// at the item being freed; deleting position 3 leaves the cache at (2, predecessor), and deleting
// the first item clears it.
int32_t slditm(host_list* list, int64_t position) {
  list_rec* r;
  host_list_item* it;
  if (int32_t rc = at(list, position, r, it)) return rc;
  host_list_item* prev = position > 1 ? item_at(r, position - 1) : nullptr;
  if (prev)
    prev->next = it->next;
  else
    r->pub.first = it->next;
  // Removing the only item leaves last null, matching the empty list.
  if (r->last == it) r->last = prev;
  --r->pub.count;
  if (prev) {
    r->cache_pos = position - 1;
    r->cache_item = prev;
  } else {
    r->cache_item = nullptr;
    r->cache_pos = 0;
  }
  free_item(it);
  return SL_OK;
}

// ---- setting -------------------------------------------------------------------

int32_t slsnc(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, const char* text, int32_t length) {
  std::string_view t;
  // A bad text on a dead list reports SL_NO_LIST, as in slinsc.
  if (int32_t rc = take_text(text, length, t)) return live(list) ? rc : SL_NO_LIST;
  // A found item that is not text gives SL_TYPE and is not retyped; when nothing matches, a new
  // 'C' item is appended.
  return set_by_name(
      list, name, name_length, start, occurrence,
      [&](host_list_item* it) -> int32_t {
        if (!is_text(it->type)) return SL_TYPE;
        return set_text(it, t) ? SL_OK : SL_NO_MEMORY;
      },
      [&](std::string_view n) { return make_item('C', n, t); });
}

// A found item keeps its own kind: put_double converts the value or refuses it, so 2.5 sent to a
// found 'S' item gives SL_RANGE.
int32_t slsnd(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, double value) {
  return set_by_name(
      list, name, name_length, start, occurrence,
      [&](host_list_item* it) { return put_double(it, value); },
      [&](std::string_view n) {
        host_list_item* it = make_item('N', n, {});
        if (it) it->value.d = value;
        return it;
      });
}

// The value goes through put_int, so a found 'B' item refuses -1 and a found 'N' item stores it as
// a double.
int32_t slsns(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, int16_t value) {
  return set_by_name(
      list, name, name_length, start, occurrence,
      [&](host_list_item* it) { return put_int(it, value); },
      [&](std::string_view n) {
        host_list_item* it = make_item('S', n, {});
        if (it) it->value.s = value;
        return it;
      });
}

int32_t slsni(host_list* list, const char* name, int32_t name_length, int64_t start,
              int64_t occurrence, int64_t value) {
  return set_by_name(
      list, name, name_length, start, occurrence,
      [&](host_list_item* it) { return put_int(it, value); },
      [&](std::string_view n) {
        host_list_item* it = make_item('I', n, {});
        if (it) it->value.i = value;
        return it;
      });
}

// The flags are checked after the position and text. A text item is set in place whatever the
// flag; any other type becomes 'C' only with SL_SET_RETYPE, else SL_TYPE.
int32_t slsetc(host_list* list, int64_t position, const char* text, int32_t length, int32_t flags) {
  list_rec* r;
  host_list_item* it;
  if (int32_t rc = at(list, position, r, it)) return rc;
  std::string_view t;
  if (int32_t rc = take_text(text, length, t)) return rc;
  if (flags != 0 && flags != SL_SET_RETYPE) return SL_ARGUMENT;
  if (is_text(it->type)) return set_text(it, t) ? SL_OK : SL_NO_MEMORY;
  if (flags != SL_SET_RETYPE) return SL_TYPE;
  return retype(r, position, it, 'C', t) ? SL_OK : SL_NO_MEMORY;
}

int32_t slsetd(host_list* list, int64_t position, double value, int32_t flags) {
  list_rec* r;
  host_list_item* it;
  if (int32_t rc = at(list, position, r, it)) return rc;
  if (flags != 0 && flags != SL_SET_RETYPE) return SL_ARGUMENT;
  // Without the flag, the value is stored in the item's own kind. With it, a non-'N' item is first
  // replaced by an 'N' item, which put_double always accepts.
  if (flags == SL_SET_RETYPE && it->type != 'N') {
    it = retype(r, position, it, 'N', {});
    if (!it) return SL_NO_MEMORY;
  }
  return put_double(it, value);
}

int32_t slseti(host_list* list, int64_t position, int64_t value, int32_t flags) {
  list_rec* r;
  host_list_item* it;
  if (int32_t rc = at(list, position, r, it)) return rc;
  if (flags != 0 && flags != SL_SET_RETYPE) return SL_ARGUMENT;
  // Same as slsetd with 'I': after retyping, put_int accepts any value; without the flag, a found
  // 'B' item still refuses 300.
  if (flags == SL_SET_RETYPE && it->type != 'I') {
    it = retype(r, position, it, 'I', {});
    if (!it) return SL_NO_MEMORY;
  }
  return put_int(it, value);
}

// ---- contexts ------------------------------------------------------------------

int32_t zebcache(host_list_ctx* ctx, int32_t number, const host_list_name** cache) {
  // The name is stored in the context only when the number fits its name slots, but it is returned
  // through cache whenever it exists.
  host_list_ctx* c = context(ctx);
  const host_list_name* n = cached_name(number);
  if (!c || !n || !cache) return SL_ARGUMENT;
  if (number >= 0 && number < SL_NAME_CACHE) c->names[number] = n;
  *cache = n;
  return SL_OK;
}

}  // extern "C"
