// The BY-group navigator: moving among the groups and reading the current
// group's rows.
#include <cstring>

#include "riskgraph/bynav.h"
#include "riskgraph/bynav_internal.h"
#include "zok/log.h"

namespace {

int16_t min16(int a, int b) { return static_cast<int16_t>(a < b ? a : b); }
int16_t max16(int a, int b) { return static_cast<int16_t>(a > b ? a : b); }

// Sets the error state, so every later call except zbynavc returns 100.
int fail(zbynav_state* nav, int code) {
  nav->ErrorFlag = 1;
  return code;
}

// The outputs of a move, as they stand before it.
void clear_outputs(zbynav_state* nav, int64_t* nobs, int32_t* group_id, const char** byline,
                   int32_t* byline_length) {
  // A group id of -1 tells the caller that nothing was done. The BY line pointer is the
  // navigator's own buffer even before any move.
  if (nobs) *nobs = 0;
  if (group_id) *group_id = -1;
  if (byline) *byline = nav ? nav->BYLine : nullptr;
  if (byline_length) *byline_length = 0;
}

// The outputs of a move, as it leaves the navigator.
void set_outputs(const zbynav_state* nav, int64_t* nobs, int32_t* group_id, int32_t* byline_length) {
  if (nobs) *nobs = nav->CurNObs;
  // A group id of 0 means there is no current group.
  if (group_id) *group_id = nav->CurGroup ? nav->CurGroup->id : 0;
  if (byline_length) *byline_length = nav->BYLineLength;
}

// Steps BY variable `by` up from index `start` to the next value, past its
// total, for which a group exists: 3 when that is its last value, else 0.
// When none exists the variable keeps the index it had and the result is 1.
int get_next(zbynav_state* nav, zbynav_byvar& by, int start) {
  // The index is clamped at `last` and the total is skipped once. For example, with last 4, total
  // 2 and start 1, the first lookup tries 3. If that fails it tries 4, then stops and restores
  // `before`.
  const int16_t before = by.current;
  by.current = static_cast<int16_t>(start);
  for (;;) {
    by.current = min16(by.current + 1, by.last);
    if (by.current == by.total) by.current = min16(by.current + 1, by.last);
    const int rc = bynav::get_by_group(nav);
    if (rc == 0) return by.current == by.last ? ZBYNAV_LAST : ZBYNAV_OK;
    if (rc != ZBYNAV_NONE) return rc;
    // The index is clamped at `last`, so this test is what ends the loop once `last` has been
    // tried without a group.
    if (by.current >= by.last) break;
  }
  by.current = before;
  return ZBYNAV_NONE;
}

// Steps down from `start`, past the total value: 2 when the value reached is
// the variable's first (index 0), else 0; 1 as for get_next.  The lower bound
// is index 0, not `first`: where a total value sorts first, a step down from
// `first` can reach it (and gives 2 there).
int get_prev(zbynav_state* nav, zbynav_byvar& by, int start) {
  // This mirrors get_next, clamping at 0 instead of `last`.
  const int16_t before = by.current;
  by.current = static_cast<int16_t>(start);
  for (;;) {
    by.current = max16(by.current - 1, 0);
    if (by.current == by.total) by.current = max16(by.current - 1, 0);
    const int rc = bynav::get_by_group(nav);
    if (rc == 0) return by.current == 0 ? ZBYNAV_FIRST : ZBYNAV_OK;
    if (rc != ZBYNAV_NONE) return rc;
    if (by.current <= 0) break;
  }
  by.current = before;
  return ZBYNAV_NONE;
}

// The result of landing by value on BY variable `by`'s current value.
int landed(const zbynav_byvar& by) {
  // `last` is tested first, so a range where first equals last reports 3.
  return by.current == by.last ? ZBYNAV_LAST : by.current == by.first ? ZBYNAV_FIRST : ZBYNAV_OK;
}

}  // namespace

namespace bynav {

// Each BY variable's current value text is written through its `place` into the key buffer. The
// whole key is then copied into the probe entry and looked up in the tree. The index check keeps
// the copy inside the `values` array. When no group matches, the key buffer still holds the values
// that were sought, and the current group stays as it was.
int get_by_group(zbynav_state* nav) {
  for (int i = 0; i < nav->Nby; ++i) {
    zbynav_byvar& by = nav->byvars[i];
    if (by.current < 0 || by.current >= by.NValues) {
      xebug("zbynav: get_by_group: bad value index %i.", by.current);
      return fail(nav, ZBYNAV_INTERNAL);
    }
    std::memcpy(by.place, by.values + static_cast<ptrdiff_t>(by.current) * by.Size,
                static_cast<size_t>(by.Size));
  }
  std::memcpy(group_key(nav->probe), nav->BYValue, static_cast<size_t>(nav->Size));
  // The tree compares Size key bytes, found Offset bytes into each entry.
  ztre_node* found = ztrefnd(&nav->tree, &nav->probe->header, nav->Size, nav->Offset);
  if (!found) return ZBYNAV_NONE;
  auto* g = reinterpret_cast<zbynav_group*>(found);
  // PrevGroup takes the old current group before it changes; zbynavp code 6 returns to it.
  nav->PrevGroup = nav->CurGroup;
  nav->CurGroup = g;
  nav->CurNObs = g->NObs;
  std::memcpy(nav->CurNote, g->note, sizeof nav->CurNote);
  nav->PosFlag = 1;
  return 0;
}

}  // namespace bynav

extern "C" {

// Moves by groups in data order. With no BY variables the whole data set is one group, and no
// group entry is used. Otherwise the target comes from the next/prev chain, or from a value lookup
// for code 7. The result is taken as the current group, and the indexes and BY line are rebuilt
// from its key.
int zbynavp(zbynav_state* nav, int32_t code, int64_t* nobs, int32_t* group_id,
            const char** byline, int32_t* byline_length) {
  clear_outputs(nav, nobs, group_id, byline, byline_length);
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  if (!nav->SetupFlag) {
    xebug("zbynavp: zbynavb not called.");
    return ZBYNAV_INTERNAL;
  }
  // There is only one group. First, prev and back report 2, while last and next report 3. Code 7
  // fails. The BY line keeps length 0, and the group id is 1.
  if (nav->Nby == 0) {
    int result;
    switch (code) {
      case ZBYNAV_GO_FIRST:
      case ZBYNAV_GO_PREV:
      case ZBYNAV_GO_BACK:
        result = ZBYNAV_FIRST;
        break;
      case ZBYNAV_GO_LAST:
      case ZBYNAV_GO_NEXT:
        result = ZBYNAV_LAST;
        break;
      default:
        nav->PosFlag = 0;
        xebug("zbynavp: no BY vars but code = %i.", code);
        return ZBYNAV_INTERNAL;
    }
    nav->PosFlag = 1;
    if (nobs) *nobs = nav->TotObs;
    if (group_id) *group_id = 1;
    return result;
  }

  // PosFlag is cleared first, so a move that fails partway leaves the navigator standing on no
  // group.
  nav->PosFlag = 0;
  zbynav_group* const first = nav->FirstGroup;
  zbynav_group* const last = nav->LastGroup;
  zbynav_group* cur = nav->CurGroup;
  zbynav_group* g = nullptr;
  int result = ZBYNAV_OK;
  switch (code) {
    case ZBYNAV_GO_FIRST:
      g = first;
      result = ZBYNAV_FIRST;
      break;
    case ZBYNAV_GO_LAST:
      g = last;
      result = ZBYNAV_LAST;
      break;
    case ZBYNAV_GO_NEXT:
      // With no current group, or from the last group, next stays on the last group and reports 3.
      g = cur && cur->next ? cur->next : last;
      result = g == last ? ZBYNAV_LAST : ZBYNAV_OK;
      break;
    case ZBYNAV_GO_PREV:
      g = cur && cur->prev ? cur->prev : first;
      result = g == first ? ZBYNAV_FIRST : ZBYNAV_OK;
      break;
    case ZBYNAV_GO_BACK:
    case ZBYNAV_GO_SET:
      if (code == ZBYNAV_GO_BACK) {
        g = nav->PrevGroup ? nav->PrevGroup : first;
      } else {
        // The caller's BYNAV_INFO indexes become the current ones. The lookup checks their range
        // and returns 1 or 9999, with the outputs describing the unchanged current group.
        for (int i = 0; i < nav->Nby; ++i) nav->byvars[i].current = nav->info[i].Index;
        const int rc = bynav::get_by_group(nav);
        if (rc != 0) {
          set_outputs(nav, nobs, group_id, byline_length);
          return rc;
        }
        g = nav->CurGroup;
      }
      // `last` is checked before `first`, so a lone group reports 3.
      result = g == last ? ZBYNAV_LAST : g == first ? ZBYNAV_FIRST : ZBYNAV_OK;
      break;
    default:
      xebug("zbynavp: invalid code %i.", code);
      return ZBYNAV_INTERNAL;
  }
  nav->CurGroup = g;
  nav->CurNObs = g->NObs;
  std::memcpy(nav->CurNote, g->note, sizeof nav->CurNote);
  // The current indexes come from the group's own key, which get_by_line then turns into text.
  bynav::set_byvar_indexes(nav, g);
  const int rc = bynav::get_by_line(nav);
  if (rc != 0) return rc;
  nav->PosFlag = 1;
  set_outputs(nav, nobs, group_id, byline_length);
  return result;
}

// Moves one BY variable while the others keep their current values. A move succeeds only when a
// group with that combination exists.
int zbynav1(zbynav_state* nav, int32_t var, int32_t code, int32_t value, int64_t* nobs,
            int32_t* group_id, const char** byline, int32_t* byline_length) {
  clear_outputs(nav, nobs, group_id, byline, byline_length);
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  if (!nav->SetupFlag) {
    xebug("zbynav1: zbynavb not called.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (var < 0 || var >= nav->Nby) {
    xebug("zbynav1: invalid BY variable index %i.", var);
    return fail(nav, ZBYNAV_INTERNAL);
  }
  nav->PosFlag = 0;
  zbynav_byvar& by = nav->byvars[var];
  // `saved` is the index before the move. It becomes by.prev only when the move lands on a group.
  const int16_t saved = by.current;
  int result;
  switch (code) {
    // Scans upward from index 0, skipping the total value, until a group with the other variables'
    // values is found. If none is found, the index goes back to `saved`.
    case ZBYNAV_GO_FIRST:
      for (int k = 0;;) {
        by.current = min16(k, by.last);
        if (by.current == by.total) by.current = min16(by.current + 1, by.last);
        result = bynav::get_by_group(nav);
        if (result == 0) {
          result = landed(by);
          break;
        }
        if (result != ZBYNAV_NONE) break;
        if (by.current >= by.last) {
          by.current = saved;
          break;
        }
        k = by.current + 1;
      }
      break;
    case ZBYNAV_GO_LAST:
      // Starting from NValues makes the first step land on index NValues-1. The result is
      // recomputed because get_prev reports only 0 or 2. For example, with 5 values and the total
      // at index 4, it tries 3 first.
      result = get_prev(nav, by, by.NValues);
      if (result == ZBYNAV_OK || result == ZBYNAV_FIRST)
        result = by.current == 0 ? ZBYNAV_FIRST : by.current == by.last ? ZBYNAV_LAST : ZBYNAV_OK;
      break;
    case ZBYNAV_GO_NEXT:
      result = get_next(nav, by, saved);
      break;
    case ZBYNAV_GO_PREV:
      result = get_prev(nav, by, saved);
      if (result == ZBYNAV_OK || result == ZBYNAV_FIRST)
        result = by.current == 0 || by.current == by.first ? ZBYNAV_FIRST : ZBYNAV_OK;
      break;
    case ZBYNAV_GO_TOTAL:
      // Returns 5 before any lookup is made.
      if (by.total < 0) return ZBYNAV_NO_TOTAL;
      by.current = by.total;
      // Returns the lookup's result unchanged: 0 when found, with no first/last classification.
      result = bynav::get_by_group(nav);
      break;
    case ZBYNAV_GO_BACK:
    case ZBYNAV_GO_SET:
      if (code == ZBYNAV_GO_SET) {
        if (value < 0 || value >= by.NValues) {
          const bynav::name_text name(by);
          xebug("zbynav1: SET: bad index %i for %u.", value, name.text);
          return fail(nav, ZBYNAV_INTERNAL);
        }
        by.current = static_cast<int16_t>(value);
      } else {
        by.current = by.prev;
      }
      // Code 6 tries the index held before the last successful move of this variable.
      result = bynav::get_by_group(nav);
      if (result == 0) result = landed(by);
      break;
    default:
      xebug("zbynav1: invalid action code %i.", code);
      return fail(nav, ZBYNAV_INTERNAL);
  }
  // An index out of range has already put the navigator in its error state.
  if (result == ZBYNAV_INTERNAL) return result;
  // PosFlag is set only by a found group. Only then are the BY line rebuilt and by.prev updated.
  if (nav->PosFlag) {
    const int rc = bynav::get_by_line(nav);
    if (rc != 0) return rc;
    by.prev = saved;
  }
  // The caller's BYNAV_INFO shows the index the variable now has.
  nav->info[var].Index = by.current;
  set_outputs(nav, nobs, group_id, byline_length);
  return result;
}

// Rereads the current group's observations from the data set into the navigator's column buffers,
// one row at a time through the data-variable get-map.
int zbynavg(zbynav_state* nav, int64_t* nobs, int32_t* group_id, int32_t nnum, double** numeric,
            int32_t nchar, char** character) {
  static constexpr char kIoError[] = "xbynavg: IO Error.";
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  if (!nav->SetupFlag) {
    xebug("zbynavq: zbynavb not called.");
    return ZBYNAV_INTERNAL;
  }
  // Counts are bounded by the declared numeric and character data variables.
  if (nnum < 0 || nnum > nav->NumX) {
    xebug("zbynavg: %i outut vars requested by only %i defined.", nnum, nav->NumX);
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (nchar < 0 || nchar > nav->CharX) {
    xebug("zbynavg: %i outut vars requested by only %i defined.", nchar, nav->CharX);
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (nnum == 0 && nchar == 0) {
    xebug("zbynavg: nothing to get.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (!nav->PosFlag) {
    xebug("zbynavg: not positioned to any BY group.");
    return fail(nav, ZBYNAV_UNPOSITIONED);
  }
  if ((nnum > 0 && !numeric) || (nchar > 0 && !character)) {
    xebug("zbynavg: no place for the columns.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  host_cursor& cursor = nav->cursor;
  // With BY groups, reading starts at the group's first observation through its position note.
  // Otherwise it starts at the first observation and reads all TotObs rows.
  if (nav->Nby > 0) {
    cursor.op = XO_OP_NOTE;
    cursor.note = nav->CurNote;
  } else {
    cursor.op = XO_OP_FIRST;
    nav->CurNObs = nav->TotObs;
  }
  int32_t rc = xopnt(&cursor);
  // The note pointer is cleared once the position has been set.
  cursor.note = nullptr;
  if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
  // The column buffers have room for MaxObs rows.
  if (nav->CurNObs > nav->MaxObs) {  // the columns hold MaxObs rows
    xebug("xbynavg: Unexpected end of file.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  cursor.op = XO_OP_NEXT;
  for (int64_t r = 0; r < nav->CurNObs; ++r) {
    rc = xoget(&cursor);
    if (rc == XO_EOF) {
      xebug("xbynavg: Unexpected end of file.");
      return fail(nav, ZBYNAV_INTERNAL);
    }
    if (rc == 0) rc = xyvget(nav->xmap, 0);
    if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
    // Row r of a character column starts at r times its length. For example, with length 8, row 3
    // starts at byte 24.
    for (int32_t j = 0; j < nnum; ++j) nav->numcols[j][r] = nav->numrow[j];
    for (int32_t j = 0; j < nchar; ++j)
      std::memcpy(nav->charcols[j] + r * nav->charlens[j], nav->charrow + nav->charoffs[j],
                  static_cast<size_t>(nav->charlens[j]));
  }
  // With no BY variables there is no group entry, and the single group is reported as 1.
  if (group_id) *group_id = nav->CurGroup ? nav->CurGroup->id : 1;
  if (nobs) *nobs = nav->CurNObs;
  // The caller receives the navigator's own buffers, which the next read overwrites.
  for (int32_t j = 0; j < nnum; ++j) numeric[j] = nav->numcols[j];
  for (int32_t j = 0; j < nchar; ++j) character[j] = nav->charcols[j];
  return 0;
}

// Reports whether BY variable `var` has a total value: 1 when its total index is 0 or more, 0 when
// it is -1.
int zbynavt(zbynav_state* nav, int32_t var) {
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  if (!nav->SetupFlag) {
    xebug("zbynavt: zbynavb not called.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (var < 0 || var >= nav->Nby) {
    xebug("zbynavt: invalid BY variable index %i.", var);
    return fail(nav, ZBYNAV_INTERNAL);
  }
  return nav->byvars[var].total >= 0 ? 1 : 0;
}

}  // extern "C"
