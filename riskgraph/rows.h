// What the routines that fill the list tree share: the names of numbered
// rows and a few list steps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/strings.h"
#include "zok/list.h"

namespace rskg {

constexpr double kLn10 = 2.302585092994046;
constexpr double kEpsilon = 1.110223024625157e-16;
constexpr int kRowName = 24;  // room for a row's name
constexpr int32_t kMeasure = 0;  // wzstjls: only measure

// The width that rows numbered up to n are named in: floor(log10(n) + eps)
// + 1 with log10 taken as ln(n) / ln(10) in double precision.  That is the
// number of decimal digits of n, except at n = 1000, 10^6 and 10^9, where the
// quotient falls just below the integer and the width is one less; those
// names are as wide as their numbers need all the same.  1 for n below 1.
inline int row_width(int64_t n) {
  if (n < 1) return 1;
  return static_cast<int>(std::floor(std::log(static_cast<double>(n)) / kLn10 + kEpsilon)) + 1;
}

// Row k's name, "%*i" with the width: its length.
inline int row_name(char (&name)[kRowName], int width, int64_t k) {
  const int n = std::snprintf(name, sizeof name, "%*lld", width, static_cast<long long>(k));
  return n < 0 ? 0 : n >= kRowName ? kRowName - 1 : n;
}

// Appends a new empty list to parent under the name and hands it out; the
// list is freed again when it cannot be hung.  false when either step fails.
inline bool hang_new(host_list_ctx* ctx, host_list* parent, const char* name, int32_t length,
                     host_list** out) {
  host_list* list = nullptr;
  if (slnewl(&list, ctx, SL_NEW_TASK) != SL_OK || !list) return false;
  if (slinsl(parent, list->id, -1, name, length) != SL_OK) {
    slfree(list->id, 1, ctx);
    return false;
  }
  *out = list;
  return true;
}

// The items of a live list, or -1 for a null or freed one.  The host is
// asked first (position 0 lies outside every list), so that a stale pointer
// is never read.
inline int64_t live_count(host_list* list) {
  double unused;
  return slitmd(list, 0, &unused) == SL_POSITION ? list->count : -1;
}

// The sublist at a position (its id in *id when asked), or null.
inline host_list* sublist_at(host_list_ctx* ctx, host_list* list, int64_t position,
                             int64_t* id = nullptr) {
  int64_t sub = 0;
  if (slitml(list, position, &sub) != SL_OK) return nullptr;
  if (id) *id = sub;
  return slistp(sub, ctx);
}

// The first sublist of that name, or null.
inline host_list* sublist_named(host_list_ctx* ctx, host_list* list, const char* name, int32_t length) {
  int64_t id = 0;
  if (slgnl(list, name, length, 1, 1, &id) != SL_OK) return nullptr;
  return slistp(id, ctx);
}
inline host_list* sublist_named(host_list_ctx* ctx, host_list* list, const char* name) {
  return sublist_named(ctx, list, name, static_cast<int32_t>(std::strlen(name)));
}

// A text item by name; false when there is none (or it is not a text).
inline bool text_item(host_list* list, const char* name, const char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  return slgnc(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, text, length) == SL_OK;
}

// The part of a blank-padded field without surrounding blanks: its offset
// and length (both 0 for a blank field).
struct trimmed {
  int32_t offset = 0;
  int32_t length = 0;
};
inline trimmed trim(const char* text, int32_t width) {
  trimmed t;
  if (text && width > 0) wzstjls(const_cast<char*>(text), width, kMeasure, &t.length, &t.offset);
  return t;
}

}  // namespace rskg
