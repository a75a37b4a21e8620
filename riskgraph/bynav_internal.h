// What the navigator's opening, group pass and moves share.
#pragma once

#include "riskgraph/bynav.h"

namespace bynav {

// Where an entry's key lies.
inline char* group_key(zbynav_group* g) { return reinterpret_cast<char*>(g) + offsetof(zbynav_group, key); }

// A name length as a record holds it: 0 to 32.
inline int name_length(int n) {
  constexpr int kMost = ZBYNAV_NAME;
  return n < 0 ? 0 : n > kMost ? kMost : n;
}

// A BY variable's name as a NUL-terminated text, for the formatter.
struct name_text {
  char text[ZBYNAV_NAME + 1];
  explicit name_text(const zbynav_byvar& by);
};

// Takes the current key from group g and sets every BY variable's current
// index from it (prev keeps the index before); 1 when a value was not
// found (its index is then -1), else 0.
int set_byvar_indexes(zbynav_state* nav, zbynav_group* g);
// Rebuilds the BY line from the current indexes, leaving out total values;
// 0, or 9999 (error state) for an index out of range.
int get_by_line(zbynav_state* nav);
// Makes the group of the BY variables' current values the current group:
// 0, 1 when no group has them, 9999 for an index out of range.
int get_by_group(zbynav_state* nav);
// Logs the host's text of a failed host call, then reports the internal
// error `text` (no directives); sets the error state and returns 9999.
int host_failure(zbynav_state* nav, int32_t code, const char* text);

}  // namespace bynav
