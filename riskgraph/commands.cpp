// Navigation commands: decoding a command word, moving every open navigator
// together, and writing the new position back into the list tree.
#include "riskgraph/commands.h"

#include <cstring>
#include <string>

#include "riskgraph/extract.h"
#include "riskgraph/labels.h"
#include "riskgraph/rows.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kGroup = RSKG_MSG_GROUP;
constexpr int32_t kMissing = RSKG_MISSING_ITEM;

// Notes on a command and messages of the update (group 598).
enum : int {
  kNoTotalHere = 7015,  // BYTOTAL: no total over the CC variables to move to
  kOtherFailure = 7019,
  kNoObservations = 7020,
  kNoSuchGroup = 7022,  // BYSET: no group has the values selected
  kUnknownWord = 7040,
  kNoValues = 7041,
  kNoVariable = 7042,
  kNoTotal = 7043,
  kOneValue = 7045,
  kMovedFirst = 7050,
  kAtFirst = 7051,
  kMovedPrev = 7052,
  kMovedTotal = 7053,
  kMovedNext = 7055,
  kMovedLast = 7056,
  kAtLast = 7057,
  kMovedSet = 7058,
  kAtSet = 7059,
};

struct command_word {
  const char* text;
  int32_t code;
  int32_t family;
};
constexpr command_word kWords[] = {
    {"SELFIRST", ZBYNAV_GO_FIRST, RSKG_FAMILY_SEL}, {"SELLAST", ZBYNAV_GO_LAST, RSKG_FAMILY_SEL},
    {"SELNEXT", ZBYNAV_GO_NEXT, RSKG_FAMILY_SEL},   {"SELPREV", ZBYNAV_GO_PREV, RSKG_FAMILY_SEL},
    {"SELTOTAL", ZBYNAV_GO_TOTAL, RSKG_FAMILY_SEL}, {"SELRESET", ZBYNAV_GO_BACK, RSKG_FAMILY_SEL},
    {"SELSET", ZBYNAV_GO_SET, RSKG_FAMILY_SEL},     {"BYFIRST", ZBYNAV_GO_FIRST, RSKG_FAMILY_BY},
    {"BYLAST", ZBYNAV_GO_LAST, RSKG_FAMILY_BY},     {"BYNEXT", ZBYNAV_GO_NEXT, RSKG_FAMILY_BY},
    {"BYPREV", ZBYNAV_GO_PREV, RSKG_FAMILY_BY},     {"BYTOTAL", ZBYNAV_GO_TOTAL, RSKG_FAMILY_BY},
    {"BYRESET", ZBYNAV_GO_BACK, RSKG_FAMILY_BY},    {"BYSET", ZBYNAV_GO_SET, RSKG_FAMILY_BY},
    {"BYGROUP", RSKG_GO_GROUP, RSKG_FAMILY_GROUP},
};

// What a navigator that disagrees with the main one is reported with, per
// routine and navigator slot; the arguments are the main result and its own.
enum { kSynchOne, kSynchAction, kSynchSet, kSynchSetGroup, kSynchFirst, kSynchTotals };
constexpr const char* kSynch[][3] = {
    {"mbynav1: data set not in synch 1: %i %i", "mbynav1: data set not in synch 2: %i %i",
     "mbynav1: data set not in synch 3: %i %i"},
    {"byaction: data set not in synch 1: %i %i", "byaction: data set not in synch 2: %i %i",
     "byaction: data set not in synch 3: %i %i"},
    {"byset: data set not in synch 1: %i %i", "byset: data set not in synch 2: %i %i",
     "byset: data set not in synch 3: %i %i"},
    {"bysetgroup: data set not in synch 1: %i %i", "bysetgroup: data set not in synch 2: %i %i",
     "bysetgroup: data set not in synch 3: %i %i"},
    {"bytotal: data set not in synch 1: %i %i", "bytotal: data set not in synch 2: %i %i",
     "bytotal: data set not in synch 3: %i %i"},
    {"bytotal: data set not in synch 4: %i %i", "bytotal: data set not in synch 5: %i %i",
     "bytotal: data set not in synch 6: %i %i"},
};

// Message `message` of the group into the varstring (none: emptied).
void say(varstring* msg, int message) {
  if (!msg) return;
  msg->length = 0;
  if (message == 0 || !msg->text || msg->maximum <= 0) return;
  msg->length = static_cast<int16_t>(xpmstr(msg->text, msg->maximum, kGroup, message));
}
void say_status(varstring* msg, int32_t status) { say(msg, rcmsg(status, 0)); }

bool has_main(const rskg_state* s) {
  return s && s->main_nav >= 0 && s->main_nav <= 2 && s->nav[s->main_nav];
}

// A move landed on a group: 0, 2 (the first) and 3 (the last) all count as 0.
int landed(int rc) { return rc == ZBYNAV_OK || rc == ZBYNAV_FIRST || rc == ZBYNAV_LAST ? 0 : rc; }
bool in_moves(int rc) { return rc >= ZBYNAV_OK && rc <= ZBYNAV_LAST; }

// Makes the move on the main navigator, then on every other open one; each
// whose result differs is reported with the slot's text.  The main result.
template <typename Move>
int move_all(rskg_state* s, int routine, Move move) {
  const int32_t m = s->main_nav;
  const int main_result = move(s->nav[m], true);
  for (int k = 0; k < 3; ++k) {
    if (k == m || !s->nav[k]) continue;
    const int r = move(s->nav[k], false);
    if (r != main_result) xebug(kSynch[routine][k], main_result, r);
  }
  return main_result;
}

// Every navigator to the values its descriptors' Index fields hold.  A
// combination no group has keeps its 1: the navigators then stand on no
// group, and reading one (the refresh) would put them in their error state
// for good.
int position(rskg_state* s, int routine) {
  return landed(move_all(s, routine, [](zbynav_state* n, bool) {
    return zbynavp(n, ZBYNAV_GO_SET, nullptr, nullptr, nullptr, nullptr);
  }));
}

// Whether descriptor b (1-based) of every open navigator has a value of
// that index.
bool every_has(const rskg_state* s, int64_t b, int64_t index) {
  for (int k = 0; k < 3; ++k) {
    const zbynav_state* n = s->nav[k];
    if (!n) continue;
    const BYNAV_INFO* desc = s->by_desc[k];
    if (!desc || b < 1 || b > n->Nby || index < 0 || index >= desc[b - 1].NValues) return false;
  }
  return true;
}
void set_every(rskg_state* s, int64_t b, int64_t index) {
  for (int k = 0; k < 3; ++k)
    if (s->nav[k]) s->by_desc[k][b - 1].Index = static_cast<int16_t>(index);
}

// The name of item i of a list; false when it has none.
bool item_name(host_list* list, int64_t i, const char** name, int32_t* length) {
  return slni(list, i, name, length) == SL_OK && *name && *length > 0;
}

// Sublist i of a selection list: the BYINFO position b of its variable and
// the value index VALNO - 1 it asks for; false when either cannot be had or
// a navigator lacks the value.
bool selection(host_list_ctx* ctx, const rskg_state* s, host_list* select, int64_t i, int64_t* b,
               int64_t* index) {
  const char* name;
  int32_t length;
  host_list* entry = rskg::sublist_at(ctx, select, i);
  int64_t valno = 0;
  if (!entry || !item_name(select, i, &name, &length) ||
      slgni(entry, "VALNO", 5, 1, 1, &valno) != SL_OK || valno < 1 ||
      slsrchn(s->byinfo, name, length, 1, 1, b) != SL_OK)
    return false;
  *index = valno - 1;
  return every_has(s, *b, *index);
}

// Grouping variable i's value index in a BYGRPINFO group (its value's
// position among BYINFO's VALUES, less one); false when a list, item or
// value is missing or a navigator lacks the value.
bool group_value(host_list_ctx* ctx, const rskg_state* s, host_list* group, int64_t i, int64_t* index) {
  const char* name;
  int32_t length;
  const char* text;
  int32_t text_length;
  host_list* info = rskg::sublist_at(ctx, s->byinfo, i);
  host_list* values = info ? rskg::sublist_named(ctx, info, "VALUES") : nullptr;
  int64_t j = 0;
  if (!values || !item_name(s->byinfo, i, &name, &length) ||
      slgnc(group, name, length, 1, 1, &text, &text_length) != SL_OK ||
      slsrchc(values, text, text_length, 1, 1, &j) != SL_OK)
    return false;
  *index = j - 1;
  return every_has(s, i, *index);
}

// CC variable i of CCVARS: its index among the grouping variables (its
// position among BYINFO's sublists, less one); false when not there.
bool cc_index(const rskg_state* s, int64_t i, int32_t* var) {
  const char* name;
  int32_t length;
  int64_t position = 0;
  if (!item_name(s->ccvars, i, &name, &length) ||
      slsrchn(s->byinfo, name, length, 1, 1, &position) != SL_OK)
    return false;
  *var = static_cast<int32_t>(position - 1);
  return true;
}

// Whether the values of a BYINFO sublist hold a total value as the
// navigator finds it: "+" for a character variable, a value ending with "_"
// for a numeric one.
bool holds_total(host_list* info, host_list* values) {
  const char* type;
  int32_t type_length;
  const bool character = rskg::text_item(info, "TYPE", &type, &type_length) && type_length > 0 &&
                         (type[0] == 'C' || type[0] == 'c');
  for (const host_list_item* it = values->first; it; it = it->next) {
    const char* text;
    int32_t length;
    if (slstrng(it, &text, &length) != SL_OK) continue;
    const int32_t n = wzstrip(text, length);
    if (character ? n == 1 && text[0] == '+' : n > 0 && text[n - 1] == '_') return true;
  }
  return false;
}

// Removes every item of that name.
void remove_items(host_list* list, const char* name, int32_t length) {
  int64_t position = 0;
  while (slsrchn(list, name, length, 1, 1, &position) == SL_OK && slditm(list, position) == SL_OK) {
  }
}

}  // namespace

extern "C" {

int bycode(host_list_ctx* ctx, rskg_state* s, const char* command, int32_t length, int32_t number,
           int32_t value, int32_t* family, varstring* msg) {
  const rskg::trimmed t = rskg::trim(command, command ? length : 0);
  const command_word* w = nullptr;
  for (const command_word& c : kWords)
    if (static_cast<size_t>(t.length) == std::strlen(c.text) &&
        wzbcup(command + t.offset, c.text, t.length) == 0)
      w = &c;
  if (!w) {
    say(msg, kUnknownWord);
    return RSKG_UNKNOWN_WORD;
  }
  if (family) *family = w->family;
  if (w->family == RSKG_FAMILY_BY)
    return w->code == ZBYNAV_GO_TOTAL && (!s || s->n_cc == 0) ? RSKG_NOT_DONE : w->code;
  if (w->family == RSKG_FAMILY_GROUP) return w->code;

  // One grouping variable: where it stands (f) among its g values.  A
  // number outside the variables, or a value number outside the values,
  // would reach the navigator as an index it refuses for good.
  if (!s || number < 1 || number > s->n_byvars) {
    say(msg, kNoVariable);
    return RSKG_NOT_DONE;
  }
  host_list* current = rskg::sublist_at(ctx, s->bygroup_list, number);
  host_list* info = rskg::sublist_at(ctx, s->byinfo, number);
  host_list* values = info ? rskg::sublist_named(ctx, info, "VALUES") : nullptr;
  const int64_t g = rskg::live_count(values);
  int64_t f = 0;
  if (current && slgni(current, "VALNO", 5, 1, 1, &f) != SL_OK) f = 0;
  if (!current || g <= 0 || f > g) {
    say(msg, kNoValues);
    return RSKG_NOT_DONE;
  }
  if (g == 1) {
    say(msg, kOneValue);
    return 0;
  }
  struct outcome {
    int note;
    int32_t code;
  } o{};
  switch (w->code) {
    case ZBYNAV_GO_FIRST:
      o = f == 1 ? outcome{kAtFirst, 0} : outcome{kMovedFirst, w->code};
      break;
    case ZBYNAV_GO_PREV:
      o = f == 1 ? outcome{kAtFirst, 0} : outcome{kMovedPrev, w->code};
      break;
    case ZBYNAV_GO_LAST:
      o = f == g ? outcome{kAtLast, 0} : outcome{kMovedLast, w->code};
      break;
    case ZBYNAV_GO_NEXT:
      o = f == g ? outcome{kAtLast, 0} : outcome{kMovedNext, w->code};
      break;
    case ZBYNAV_GO_TOTAL:
      o = holds_total(info, values) ? outcome{kMovedTotal, w->code} : outcome{kNoTotal, 0};
      break;
    case ZBYNAV_GO_SET:
      if (value < 1 || value > g) o = {kNoValues, RSKG_NOT_DONE};
      else o = f == value ? outcome{kAtSet, 0} : outcome{kMovedSet, w->code};
      break;
    default:  // SELRESET: back to the value held before the variable's last move
      return w->code;
  }
  say(msg, o.note);
  return o.code;
}

int mbynav1(rskg_state* s, int32_t var, int32_t code, int32_t value, int64_t* nobs,
            int32_t* group_id, const char** byline, int32_t* byline_length) {
  if (!has_main(s)) {
    if (nobs) *nobs = 0;
    if (group_id) *group_id = -1;
    if (byline) *byline = nullptr;
    if (byline_length) *byline_length = 0;
    return ZBYNAV_ERROR_STATE;
  }
  return landed(move_all(s, kSynchOne, [&](zbynav_state* n, bool main) {
    return main ? zbynav1(n, var, code, value, nobs, group_id, byline, byline_length)
                : zbynav1(n, var, code, value, nullptr, nullptr, nullptr, nullptr);
  }));
}

int byaction(host_list_ctx* ctx, int32_t code, rskg_state* s) {
  if (!has_main(s)) return ZBYNAV_ERROR_STATE;
  const int rc = move_all(s, kSynchAction, [code](zbynav_state* n, bool) {
    return zbynavp(n, code, nullptr, nullptr, nullptr, nullptr);
  });
  return in_moves(rc) ? 0 : rc;
}

int byset(host_list_ctx* ctx, rskg_state* s) {
  if (!has_main(s)) return kMissing;
  // Every selection is checked before any is taken, so that a refused one
  // leaves the navigators' indexes as they were.
  const struct {
    host_list* list;
    int32_t count;
  } lists[] = {{s->ccselect, s->n_cc}, {s->byselect, s->n_by}};
  for (const bool take : {false, true})
    for (const auto& l : lists)
      for (int64_t i = 1; i <= l.count; ++i) {
        int64_t b = 0, index = 0;
        if (!selection(ctx, s, l.list, i, &b, &index)) return kMissing;
        if (take) set_every(s, b, index);
      }
  return position(s, kSynchSet);
}

int bysetgroup(host_list_ctx* ctx, rskg_state* s, int32_t number) {
  if (!has_main(s)) return kMissing;
  const int32_t groups = s->groups ? s->groups->ngroups : 0;
  if (number < 1 || number > groups) return ZBYNAV_UNPOSITIONED;
  host_list* group = rskg::sublist_at(ctx, s->bygrpinfo, number);
  if (!group) return kMissing;
  for (const bool take : {false, true})
    for (int64_t i = 1; i <= s->n_byvars; ++i) {
      int64_t index = 0;
      if (!group_value(ctx, s, group, i, &index)) return kMissing;
      if (take) set_every(s, i, index);
    }
  return position(s, kSynchSetGroup);
}

int bytotal(host_list_ctx* ctx, rskg_state* s, int32_t first_group) {
  if (!has_main(s)) return kMissing;
  int rc = 0;
  if (first_group) {
    rc = move_all(s, kSynchFirst, [](zbynav_state* n, bool) {
      return zbynavp(n, ZBYNAV_GO_FIRST, nullptr, nullptr, nullptr, nullptr);
    });
    if (!in_moves(rc)) return rc;
  }
  const int64_t count = rskg::live_count(s->ccvars);
  zbynav_state* main = s->nav[s->main_nav];
  for (int64_t i = 1; i <= count; ++i) {
    int32_t var = 0;
    if (!cc_index(s, i, &var)) return kMissing;
    const int has_total = zbynavt(main, var);
    if (has_total == 0) return 0;
    if (has_total != 1) return has_total;
  }
  for (int64_t i = 1; i <= count; ++i) {
    int32_t var = 0;
    cc_index(s, i, &var);
    rc = move_all(s, kSynchTotals, [var](zbynav_state* n, bool) {
      return zbynav1(n, var, ZBYNAV_GO_TOTAL, 0, nullptr, nullptr, nullptr, nullptr);
    });
    if (!in_moves(rc)) return rc;
  }
  return landed(rc);
}

int bygroup(host_list_ctx* ctx, const BYNAV_INFO* info, int32_t count, host_list* bygroup_list) {
  if (count > 0 && !info) return kMissing;
  for (int32_t j = 0; j < count; ++j) {
    host_list* entry = rskg::sublist_at(ctx, bygroup_list, j + 1);
    const BYNAV_INFO& v = info[j];
    if (!entry || !v.values || v.Index < 0 || v.Index >= v.NValues) return kMissing;
    const char* text = v.values + static_cast<ptrdiff_t>(v.Index) * v.ValSize;
    const rskg::trimmed t = rskg::trim(text, v.ValSize);
    remove_items(entry, "VALNO", 5);
    remove_items(entry, "VALUE", 5);
    if (slinsi(entry, v.Index + 1, -1, "VALNO", 5) != SL_OK ||
        slinsc(entry, text + t.offset, t.length, -1, "VALUE", 5) != SL_OK)
      return RSKG_LIST_FAILED;
  }
  return 0;
}

int bycopy(host_list_ctx* ctx, host_list* source, host_list* target) {
  if (rskg::live_count(source) <= 0 || rskg::live_count(target) <= 0) return 0;
  for (int64_t i = 1; i <= target->count; ++i) {
    const char* name;
    int32_t length;
    host_list* to = rskg::sublist_at(ctx, target, i);
    host_list* from = nullptr;
    if (!to || !item_name(target, i, &name, &length) ||
        !(from = rskg::sublist_named(ctx, source, name, length)))
      return kMissing;
    if (from == to) continue;
    if (slclear(to, SL_CLEAR_FREE, ctx) != SL_OK || slcopy(from, 1, to, ctx) == 0) return RSKG_LIST_FAILED;
  }
  return 0;
}

int rskgupd(host_list_ctx* ctx, host_task* task, rskg_state* s, const char* command, int32_t length,
            int32_t number, int32_t value, varstring* msg) {
  if (msg) msg->length = 0;
  if (!s || s->n_byvars == 0) return 0;
  int32_t family = RSKG_FAMILY_SEL;
  const int code = bycode(ctx, s, command, length, number, value, &family, msg);
  if (code == 0 || code == RSKG_NOT_DONE || code == RSKG_UNKNOWN_WORD) return RSKG_NOT_DONE;

  const char* line = nullptr;
  int32_t line_length = 0;
  if (family == RSKG_FAMILY_SEL) {
    int64_t nobs = 0;
    int32_t group_id = 0;
    // The value number counts for SELSET only (bycode has checked it).
    const int32_t index = code == ZBYNAV_GO_SET ? value - 1 : 0;
    const int rc = mbynav1(s, number - 1, code, index, &nobs, &group_id, &line, &line_length);
    if (rc == ZBYNAV_NONE) {
      say(msg, kNoObservations);
      return RSKG_STOPPED;
    }
    if (rc != 0) {
      say_status(msg, rc);
      return RSKG_STOPPED;
    }
    if (nobs == 0) {
      say(msg, kOtherFailure);
      return RSKG_STOPPED;
    }
  } else {
    int rc;
    if (code == ZBYNAV_GO_TOTAL) {
      if (s->n_cc <= 0 || !s->groups || s->groups->ngroups < 3) {
        say(msg, kNoTotalHere);
        return RSKG_STOPPED;
      }
      rc = bytotal(ctx, s, 0);
    } else if (code == ZBYNAV_GO_SET) {
      rc = byset(ctx, s);
    } else if (code == RSKG_GO_GROUP) {
      rc = bysetgroup(ctx, s, number);
    } else {
      rc = byaction(ctx, code, s);
    }
    if (rc == ZBYNAV_NONE && code == ZBYNAV_GO_SET) {
      // A valid selection that no group has: the navigators stay where they
      // were, and the note says why nothing moved.
      say(msg, kNoSuchGroup);
      xpmlog(kGroup, kNoSuchGroup);
      return RSKG_STOPPED;
    }
    if (rc != 0) {
      rcmsg(rc, 1);
      return rc;
    }
  }

  // The navigators have moved: the position is written into the tree even
  // when the plot cannot be refreshed (a simulation part the new group
  // lacks, say), so that the lists never disagree with the navigators.  The
  // note on the move stays unless the refresh has something to say.
  std::string note;
  if (msg && msg->text && msg->length > 0) note.assign(msg->text, static_cast<size_t>(msg->length));
  const int refreshed = mbynavg(ctx, s, msg);
  if (refreshed == 0 && msg && msg->length == 0 && !note.empty()) {
    std::memcpy(msg->text, note.data(), note.size());
    msg->length = static_cast<int16_t>(note.size());
  } else if (refreshed != 0 && refreshed != RSKG_STOPPED) {
    say_status(msg, refreshed);
  }

  const int32_t shown = line_length < RSKG_BYLINE_MAX ? line_length : int32_t{RSKG_BYLINE_MAX};
  if (slsnc(s->display, "BYLINE", 6, 1, 1, shown > 0 ? line : " ", shown > 0 ? shown : 1) != SL_OK) {
    say_status(msg, RSKG_LIST_FAILED);
    return RSKG_STOPPED;
  }
  int rc = bygroup(ctx, s->by_desc[s->main_nav], s->n_byvars, s->bygroup_list);
  if (rc != 0) {
    say_status(msg, rc);
    return RSKG_STOPPED;
  }
  if (code >= ZBYNAV_GO_FIRST && code <= ZBYNAV_GO_BACK) {
    rc = bycopy(ctx, s->bygroup_list, s->byselect);
    if (rc == 0) rc = bycopy(ctx, s->bygroup_list, s->ccselect);
    if (rc != 0) {
      say_status(msg, rc);
      return RSKG_STOPPED;
    }
    if (family == RSKG_FAMILY_BY && code == ZBYNAV_GO_TOTAL) {
      rc = bycopy(ctx, s->bygroup_list, s->ccselect);
      if (rc != 0) {
        rcmsg(rc, 1);
        return rc;
      }
    }
  }
  return refreshed == 0 ? 0 : RSKG_STOPPED;
}

}  // extern "C"
