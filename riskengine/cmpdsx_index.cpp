// The data-set access layer: finding and defining indexes (with their names
// and the resolution of a name clash), positioning on an index, dropping
// indexes, saving and restoring their definitions, and the reopen that index
// work needs.
#include <algorithm>
#include <cstring>

#include "numeric/legacy_uniform.h"
#include "riskengine/cmpdsx_internal.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace cmpdsx {

namespace {

constexpr int kNameMax = 32;
constexpr int kClashDigits = 8;
// A clash that this many draws cannot resolve is reported instead of
// being tried for ever.
constexpr int kClashDraws = 1000;
constexpr int64_t kModulus = 2147483647;

// The host dropped the data set: the handle forgets it.
void forget(cmpdsx_handle* h) {
  h->ds = nullptr;
  h->cursor.ds = nullptr;
  h->cursor.record = nullptr;
  h->getmap = nullptr;
  h->putmap = nullptr;
  h->index = nullptr;
}

int32_t reopen(cmpdsx_handle* h, uint32_t flags) {
  int32_t rc;
  {
    option_off notes("NOTES");
    rc = xoreopn(h->ds, flags);
  }
  if (rc != 0) {
    log_status(rc);
    if ((static_cast<uint32_t>(rc) & kDroppedMask) == kDropped) forget(h);
  }
  return rc;
}

bool same_name(const char* a, int a_len, const char* b, int b_len) {
  return a_len == b_len && wzbcup(a, b, a_len) == 0;
}

// Whether the chain has an index of that name.
bool name_taken(const host_index* first, const char* name, int length) {
  for (const host_index* x = first; x; x = x->next)
    if (same_name(x->name, wzstrip(x->name, x->name_len), name, length)) return true;
  return false;
}

// The list variable at data-set number `number` (1-based), or -1.
int32_t list_entry(const cmpdsx_handle* h, int32_t number) {
  for (int32_t i = 0; i < h->request.var_count; ++i)
    if (h->positions && h->positions[i] == number - 1) return i;
  return -1;
}

void index_message(const cmpdsx_handle* h, int number) {
  xpmlog(kGroup, number, member_len(h), h->request.member.text);
}

// Appends up to `room` bytes of a text to the name; the new length.
int append(char* name, int length, const char* text, int text_len) {
  const int n = std::min(text_len, kNameMax - length);
  if (n > 0) std::memcpy(name + length, text, static_cast<size_t>(n));
  return length + std::max(n, 0);
}

// The name a new index over the variables gets: one variable's own name, or
// "IDX", the member and the variables' names, cut at 32 characters.  0 when
// a variable has no name in the list.
int index_name(const cmpdsx_handle* h, int32_t count, const int32_t* numbers, char* name) {
  const cmpdsx_request& rq = h->request;
  if (count == 1) {
    const int32_t e = list_entry(h, numbers[0]);
    if (e < 0 || !rq.vars[e].name) return 0;
    return append(name, 0, rq.vars[e].name, static_cast<int>(std::strlen(rq.vars[e].name)));
  }
  int length = append(name, 0, "IDX", 3);
  length = append(name, length, rq.member.text, member_len(h));
  for (int32_t k = 0; k < count && length < kNameMax; ++k) {
    const int32_t e = list_entry(h, numbers[k]);
    if (e >= 0 && rq.vars[e].name)
      length = append(name, length, rq.vars[e].name, static_cast<int>(std::strlen(rq.vars[e].name)));
  }
  return length;
}

// Makes the name unique: 8 more characters (at most 32 in all), the last 8
// the digits of a uniform number drawn from a seed of the clock until no
// index has the name.  The new length, or 0 when the draws run out.
int resolve_clash(const host_index* first, char* name, int length) {
  int64_t seed = static_cast<int64_t>(ztime()) % kModulus;
  if (seed < 0) seed += kModulus;
  if (seed == 0) seed = 1;  // a seed of 0 would stay 0 for ever
  const int full = std::min(length + kClashDigits, kNameMax);
  for (int draw = 0; draw < kClashDraws; ++draw) {
    const double u = zranuni(&seed);
    auto digits = static_cast<int64_t>(u * 1e8);
    digits = std::clamp<int64_t>(digits, 0, 99999999);
    for (int i = kClashDigits - 1; i >= 0; --i, digits /= 10)
      name[full - kClashDigits + i] = static_cast<char>('0' + digits % 10);
    if (!name_taken(first, name, full)) return full;
  }
  return 0;
}

}  // namespace

int32_t reopen_for_index(cmpdsx_handle* h, bool* reopened) {
  *reopened = false;
  if (!h->ds) return -3;
  if ((h->flags & CMPDSX_UPDATE_INDEX) == CMPDSX_UPDATE_INDEX || is_output(h)) return 0;
  const int32_t rc = reopen(h, CMPDSX_UPDATE_INDEX);
  *reopened = rc == 0;
  return rc;
}

int32_t reopen_back(cmpdsx_handle* h) {
  if (!h->ds) return -3;
  return reopen(h, h->flags == CMPDSX_OUTPUT ? CMPDSX_UPDATE : h->flags);
}

}  // namespace cmpdsx

using namespace cmpdsx;

host_index* cmpdsx_getIndex(cmpdsx_handle* h, int32_t count, const int32_t* numbers, int32_t options) {
  if (!h) return nullptr;
  bool valid = h->ds && count >= 1 && numbers;
  for (int32_t k = 0; valid && k < count; ++k) valid = numbers[k] >= 1 && numbers[k] <= h->nvars;
  host_index* first = nullptr;
  if (!valid || xikobtn(h->ds, &first) != 0) {
    index_message(h, kMsgIndex);
    return nullptr;
  }
  for (host_index* x = first; x; x = x->next)
    if (x->nvars == count && std::equal(numbers, numbers + count, x->vars)) return x;

  char name[kNameMax];
  std::memset(name, ' ', sizeof name);
  int length = index_name(h, count, numbers, name);
  if (length > 0 && name_taken(first, name, length)) length = resolve_clash(first, name, length);
  if (length <= 0) {
    index_message(h, kMsgIndex);
    return nullptr;
  }

  bool reopened = false;
  int32_t rc = reopen_for_index(h, &reopened);
  host_index* index = nullptr;
  if (rc == 0) {
    rc = xikdef2(h->ds, name, length, numbers, count, options & 0xFFFF, &index);
    if (rc == XO_INDEX_EXISTS) rc = 0;
    if (reopened) reopen_back(h);
  }
  if (rc != 0 || !index) {
    index_message(h, kMsgIndex);
    return nullptr;
  }
  return index;
}

int32_t cmpdsx_setIndexKey(cmpdsx_handle* h, host_index* index, const char* key, int32_t mode) {
  if (!h || !h->ds) return -3;
  int32_t rc = 0;
  if (mode == 0) {
    rc = xikset(h->ds, nullptr);
    if (rc == 0) h->index = nullptr;
  } else if (!index || (!key && (mode & (CMPDSX_KEY_LOWER | CMPDSX_KEY_UPPER)))) {
    rc = XO_NO_INDEX;
  } else {
    if (index != h->index && (rc = xikset(h->ds, index)) == 0) h->index = index;
    if (rc == 0) {
      const void* lower = (mode & CMPDSX_KEY_LOWER) ? key : nullptr;
      const void* upper = (mode & CMPDSX_KEY_UPPER) ? key : nullptr;
      rc = xikpnt(h->ds, lower, (mode & CMPDSX_KEY_LOWER_ABOVE) ? 'G' : 'E', upper,
                  (mode & CMPDSX_KEY_UPPER_BELOW) ? 'L' : 'E');
    }
  }
  if (rc == 0) return 0;
  index_message(h, kMsgIndexChain);
  return 1;
}

int32_t cmpdsx_dropIndex(cmpdsx_handle* h, host_index* index) {
  if (!h || !h->ds) return -3;
  bool reopened = false;
  int32_t rc = reopen_for_index(h, &reopened);
  if (rc != 0) return rc;
  if (index) {
    rc = xikdrop(h->ds, index);
    if (rc == 0 && index == h->index) h->index = nullptr;
  } else {
    for (;;) {
      host_index* first = nullptr;
      if ((rc = xikobtn(h->ds, &first)) != 0 || !first) break;
      if ((rc = xikdrop(h->ds, first)) != 0) break;
    }
    if (rc == 0) h->index = nullptr;
  }
  log_status(rc);
  if (reopened) {
    const int32_t back = reopen_back(h);
    if (rc == 0) rc = back;
  }
  return rc;
}

int32_t cmpdsx_saveIndexDefs(cmpdsx_handle* h) {
  if (!h || !h->ds) return -3;
  host_index* first = nullptr;
  if (xikobtn(h->ds, &first) != 0) {
    index_message(h, kMsgIndexChain);
    return 1;
  }
  for (int32_t i = 0; i < h->nsaved; ++i) release(h->pool, h->saved[i].vars);
  release(h->pool, h->saved);
  h->saved = nullptr;
  h->nsaved = 0;

  int32_t n = 0;
  for (const host_index* x = first; x; x = x->next) ++n;
  if (n == 0) return 0;
  const uint64_t size = static_cast<uint64_t>(n) * sizeof(cmpdsx_indexdef);
  auto* defs = static_cast<cmpdsx_indexdef*>(alloc(h->pool, size));
  if (!defs) {
    xpmlog(kGroup, kMsgNoMemory, 12, "saveIndexDef", static_cast<long long>(size));
    return 1;
  }
  int32_t i = 0;
  for (const host_index* x = first; x; x = x->next, ++i) {
    cmpdsx_indexdef& d = defs[i];
    std::memcpy(d.name, x->name, sizeof d.name);
    d.name_len = x->name_len;
    d.options = x->options;
    d.nvars = x->nvars;
    const uint64_t bytes = static_cast<uint64_t>(std::max(x->nvars, 0)) * sizeof(int32_t);
    d.vars = static_cast<int32_t*>(alloc(h->pool, bytes));
    if (bytes > 0 && !d.vars) {
      xpmlog(kGroup, kMsgNoMemory, 12, "saveIndexDef", static_cast<long long>(bytes));
      for (int32_t j = 0; j < i; ++j) release(h->pool, defs[j].vars);
      release(h->pool, defs);
      return 1;
    }
    if (bytes > 0) std::memcpy(d.vars, x->vars, bytes);
  }
  h->saved = defs;
  h->nsaved = n;
  return 0;
}

int32_t cmpdsx_restoreIndexDefs(cmpdsx_handle* h) {
  if (!h || !h->ds) return -3;
  bool reopened = false;
  int32_t result = reopen_for_index(h, &reopened);
  if (result != 0) return result;
  for (int32_t i = 0; i < h->nsaved; ++i) {
    const cmpdsx_indexdef& d = h->saved[i];
    host_index* first = nullptr;
    int32_t rc = xikobtn(h->ds, &first);
    if (rc == 0 && !name_taken(first, d.name, wzstrip(d.name, d.name_len)))
      rc = xikdef2(h->ds, d.name, d.name_len, d.vars, d.nvars, d.options, nullptr);
    if (rc != 0 && rc != XO_INDEX_EXISTS) {
      index_message(h, kMsgIndex);
      result = rc;
    }
  }
  if (reopened) reopen_back(h);
  return result;
}
