// Operations over host lists for the host's other modules: the numbers of a
// list, runs of values by position, the complement of two lists and the
// count of renames that hit a list of names.
//
// Lists are walked through their item chains with a pointer of our own, so
// that the caller's iteration cursor is left where the caller put it.
#include <cstring>
#include <string_view>

#include "runtime/startup.h"
#include "zok/riskserver.h"

namespace {

bool numeric(char type) {
  return type == 'N' || type == '#' || type == 'I' || type == 'S' || type == 'B';
}

// The position first + i, false when it cannot be one.
bool position(int64_t first, int32_t i, int64_t& pos) {
  return !__builtin_add_overflow(first, static_cast<int64_t>(i), &pos);
}

// A text as a name: trailing blanks do not count.
std::string_view as_name(const char* text, int32_t length) {
  std::string_view s(text, static_cast<size_t>(length));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The OLD name of a rename sublist that renames something, or an empty view.
std::string_view renamed_from(host_list* rename) {
  const char* old_text = nullptr;
  const char* new_text = nullptr;
  int32_t old_length = 0, new_length = 0;
  if (slgnc(rename, "OLD", 3, 1, 1, &old_text, &old_length) != SL_OK ||
      slgnc(rename, "NEW", 3, 1, 1, &new_text, &new_length) != SL_OK)
    return {};
  const std::string_view from = as_name(old_text, old_length);
  const std::string_view to = as_name(new_text, new_length);
  if (from.empty() || to.empty() || same_name(from, to)) return {};
  return from;
}

}  // namespace

int32_t zgetnum(host_list* list, int32_t count, double* values) {
  if (!values || count < 1) return 0;
  const double missing = v_global_gcb_anchor->missing[static_cast<unsigned char>('.')];
  for (int32_t i = 0; i < count; ++i) values[i] = missing;
  if (!list) return 0;
  int32_t filled = 0;
  for (const host_list_item* it = list->first; it && filled < count; it = it->next) {
    if (!numeric(it->type)) continue;
    double v = it->value.d;
    if (it->type != 'N' && slgetnv(it, &v) != SL_OK) {
      // A 64-bit integer that no double holds exactly: its nearest double.
      if (it->type != 'I') continue;
      v = static_cast<double>(it->value.i);
    }
    values[filled++] = v;
  }
  return filled;
}

int32_t zslsetd(host_list* list, int64_t first, const double* values, int32_t count) {
  if (count > 0 && !values) return -1;
  for (int32_t i = 0; i < count; ++i) {
    int64_t pos;
    if (!position(first, i, pos) || slsetd(list, pos, values[i], SL_SET_RETYPE) != SL_OK) return -1;
  }
  return 0;
}

int32_t zslseti(host_list* list, int64_t first, const int64_t* values, int32_t count) {
  if (count > 0 && !values) return -1;
  for (int32_t i = 0; i < count; ++i) {
    int64_t pos;
    if (!position(first, i, pos) || slseti(list, pos, values[i], SL_SET_RETYPE) != SL_OK) return -1;
  }
  return 0;
}

int32_t zslgeti(host_list* list, int64_t first, int64_t* values, int32_t count) {
  if (count > 0 && !values) return -1;
  for (int32_t i = 0; i < count; ++i) {
    int64_t pos;
    if (!position(first, i, pos) || slitmi(list, pos, &values[i]) != SL_OK) return -1;
  }
  return 0;
}

int64_t slcmplc(host_list_ctx* ctx, host_list* a, host_list* b, host_list** result) {
  if (!result) return -1;
  *result = nullptr;
  if (!a || a->count < 1) return 0;
  // The copy's sublist items refer to a's lists, so it is freed alone.
  const int64_t id = slcopy(a, 0, nullptr, ctx);
  host_list* copy = id ? slistp(id, ctx) : nullptr;
  if (!copy) return -1;
  if (b && b->count > 0) {
    // Deleting in ascending order, with the positions shifted by what was
    // deleted before, keeps every step next to the last one the list reached.
    int64_t pos = 1, deleted = 0;
    for (const host_list_item* it = a->first; it; it = it->next, ++pos) {
      const char* text = nullptr;
      int32_t length = 0;
      int64_t hit = 0;
      if (slstrng(it, &text, &length) != SL_OK) continue;
      if (slsrchc(b, text, length, 1, 1, &hit) != SL_OK) continue;
      if (slditm(copy, pos - deleted) != SL_OK) {
        slfree(id, 0, ctx);
        return -1;
      }
      ++deleted;
    }
  }
  if (copy->count == 0) {
    slfree(id, 0, ctx);
    return 0;
  }
  *result = copy;
  return copy->count;
}

int64_t zslsrch(host_list_ctx* ctx, host_list* renames, host_list* names) {
  if (!renames || !names || renames->count < 1 || names->count < 1) return 0;
  int64_t hits = 0;
  for (const host_list_item* it = renames->first; it; it = it->next) {
    if (it->type != 'L' && it->type != 'O') continue;
    host_list* rename = slistp(it->value.list, ctx);
    if (!rename) continue;
    const std::string_view from = renamed_from(rename);
    if (from.empty()) continue;
    // Each search starts after the last hit, so every matching item is
    // counted once and the search ends after the last of them.
    for (int64_t start = 1, pos = 0;
         start <= names->count &&
         slsrchn(names, from.data(), static_cast<int32_t>(from.size()), start, 1, &pos) == SL_OK;
         start = pos + 1)
      ++hits;
  }
  return hits;
}
