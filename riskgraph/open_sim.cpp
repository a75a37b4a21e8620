// Opening the simulation families: the requested data set on the main
// navigator, the other simulation data sets of the library on navigators of
// their own over the same grouping variables, the display items, and for
// the simulations over time the list of analyses, cases and parts.
#include <cstring>
#include <utility>

#include "riskgraph/declare.h"
#include "riskgraph/extract.h"
#include "riskgraph/extract_internal.h"
#include "riskgraph/open.h"
#include "riskgraph/open_internal.h"
#include "riskgraph/commands.h"
#include "riskgraph/rows.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kGroup = RSKG_MSG_GROUP;
constexpr int kNoCombination = 7061;
constexpr int kGroupNotSet = 7062;
constexpr int kGroupNotRead = 7063;
constexpr char kCombine[] = "<@>";  // joins an analysis number and a case
constexpr int kPrefix = 3;          // characters of a result name before its own text

int clamp(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

using rskg::trimmed;

// The family sublist of DISPVARS named as a member; null when missing.
host_list* family_of(host_list_ctx* ctx, rskg_state* s, const host_name_part& member) {
  return rskg::sublist_named(ctx, s->dispvars, member.text, rskg::part_length(member));
}

// The NAME of a family's entry at a position (trimmed; false when the entry
// is missing or its NAME empty) and its LABEL (trimmed; the NAME when it
// has none).
struct named_entry {
  const char* name = nullptr;
  int32_t name_length = 0;
  const char* label = nullptr;
  int32_t label_length = 0;
};
bool entry_at(host_list_ctx* ctx, host_list* family, int64_t position, named_entry* out) {
  host_list* entry = rskg::sublist_at(ctx, family, position);
  const char* text;
  int32_t length;
  if (!entry || !rskg::text_item(entry, "NAME", &text, &length)) return false;
  trimmed t = rskg::trim(text, length);
  if (t.length == 0) return false;
  out->name = text + t.offset;
  out->name_length = t.length;
  out->label = out->name;
  out->label_length = out->name_length;
  if (rskg::text_item(entry, "LABEL", &text, &length) && (t = rskg::trim(text, length)).length > 0) {
    out->label = text + t.offset;
    out->label_length = t.length;
  }
  return true;
}

// The display items of the family opens: XVAR1, XVAR2, YVAR, YVAR2 from
// the SIMDENS entries (with_density), HVAR, HLABEL, VVAR, VLABEL from the
// SIMRFIM entries.  A missing entry leaves its items out.  0; the host's
// status of the SIMRFIM lookup when DISPVARS has no SIMRFIM list; or the
// status of the first item that could not be stored.
int display_items(host_list_ctx* ctx, rskg_state* s, bool with_density) {
  int rc = 0;
  auto set = [&](const char* item, const char* text, int32_t length) {
    const int st = slsnc(s->display, item, static_cast<int32_t>(std::strlen(item)), 1, 1, text, length);
    if (rc == 0) rc = st;
  };
  if (with_density) {
    if (host_list* dens = rskg::sublist_named(ctx, s->dispvars, "SIMDENS")) {
      static constexpr const char* kItems[] = {"XVAR1", "XVAR2", "YVAR", "YVAR2"};
      for (int i = 0; i < 4; ++i) {
        named_entry e;
        if (entry_at(ctx, dens, i + 1, &e)) set(kItems[i], e.name, e.name_length);
      }
    }
  }
  int64_t id = 0;
  const int found = slgnl(s->dispvars, "SIMRFIM", 7, 1, 1, &id);
  if (found != SL_OK) return found;
  host_list* rfim = slistp(id, ctx);
  named_entry e;
  if (entry_at(ctx, rfim, 1, &e)) {
    set("HVAR", e.name, e.name_length);
    set("HLABEL", e.label, e.label_length);
  }
  if (entry_at(ctx, rfim, 2, &e)) {
    set("VVAR", e.name, e.name_length);
    set("VLABEL", e.label, e.label_length);
  }
  return rc;
}

// The open of both simulation families; over_time for the SIM family.
int open_family(host_list_ctx* ctx, rskg_state* s, bool over_time) {
  const int m = s->main_nav;
  int rc = zbynavo(&s->nav[m], s->libref, &s->member, 0, &s->ds_label);
  if (rc != 0) return rskg::report(rc);
  for (host_list* list : {s->byvars, s->ccvars}) {
    rc = mbynavvd(ctx, s->nav[m], list, RSKG_ROLE_GROUPING);
    if (!rskg::declared(rc)) return rskg::report(rc);
  }
  host_list* family = family_of(ctx, s, s->member);
  if (!family) return rskg::report(RSKG_TOO_FEW_VARS);
  rc = mbynavvd(ctx, s->nav[m], family, RSKG_ROLE_DATA);
  if (!rskg::declared(rc)) return rskg::report(rc);
  if (s->ds_type != RSKG_DS_SIMSTAT && rskg::live_count(s->dispvars) < 2)
    return rskg::report(RSKG_TOO_FEW_VARS);
  rc = mbynavb(ctx, s);
  if (!rskg::grouped(rc)) return rskg::report(rc);

  // The other data sets; one that is missing or fails is left as it is.
  if (over_time) {
    open_add(ctx, s, s->ds_type == RSKG_DS_SIMSTAT ? RSKG_DS_SIMRFIM : RSKG_DS_SIMSTAT);
    simtime_pseudomap(ctx, s, family);
  } else {
    for (int32_t t : {RSKG_DS_SIMDENS, RSKG_DS_SIMSTAT, RSKG_DS_SIMRFIM})
      if (t != s->ds_type) open_add(ctx, s, t);
  }

  if (rskg::totals_apply(s)) {
    rc = bytotal(ctx, s, 1);
    if (rc != 0) return rskg::report(rc);
  }
  // The refresh reports its own failures.
  rc = mbynavg(ctx, s, nullptr);
  if (rc != 0) return rc;
  rc = rskg::show_position(ctx, s);
  if (rc != 0) return rc;
  return display_items(ctx, s, !over_time);
}

// A grouping variable's place in the group keys.
struct key_part {
  int32_t index = -1;  // in BYINFO's order, 0-based
  int32_t offset = 0;
  int32_t width = 0;
  char name[ZBYNAV_NAME];
  int32_t name_length = 0;
};
bool find_key_part(rskg_state* s, const char* variable, key_part* out) {
  int64_t position = 0;
  if (slsrchn(s->byinfo, variable, static_cast<int32_t>(std::strlen(variable)), 1, 1, &position) != SL_OK ||
      position < 1 || position > s->n_byvars)
    return false;
  const zbynav_keytable* keys = s->groups;
  const BYNAV_INFO& desc = s->by_desc[s->main_nav][position - 1];
  out->index = static_cast<int32_t>(position - 1);
  out->offset = 0;
  for (int32_t j = 0; j < out->index; ++j) out->offset += keys->widths[j];
  out->width = keys->widths[out->index];
  std::memcpy(out->name, desc.name, sizeof out->name);
  out->name_length = clamp(desc.name_length, ZBYNAV_NAME);
  wztxxlt(2, out->name, out->name, out->name_length);
  return true;
}

// A character data column of the family that PSEUDOMAP reads.
struct part_column {
  int64_t position = 0;  // of its entry in the family
  rskg::column_name name;
};
bool find_column(host_list_ctx* ctx, host_list* family, const char* variable, part_column* out) {
  out->position = rskg::entry_position(family, variable);
  if (out->position < 1 || !rskg::entry_name(ctx, family, out->position, &out->name) || out->name.length == 0)
    return false;
  return rskg::entry_length(ctx, family, out->position) > 0;
}

}  // namespace

extern "C" {

int getmem(int32_t type, host_name_part* member) {
  static constexpr struct {
    int32_t type;
    const char* name;
    int slot;
  } kMembers[] = {{RSKG_DS_SIMDENS, "SIMDENS", 0},
                  {RSKG_DS_SIMSTAT, "SIMSTAT", 1},
                  {RSKG_DS_SIMRFIM, "SIMRFIM", 2},
                  {RSKG_DS_SIMTIME, "SIMSTAT", 1}};
  std::memset(member->text, ' ', sizeof member->text);
  member->len = 0;
  for (const auto& m : kMembers) {
    if (m.type != type) continue;
    member->len = static_cast<int16_t>(std::strlen(m.name));
    std::memcpy(member->text, m.name, static_cast<size_t>(member->len));
    return m.slot;
  }
  return -1;
}

int open_pdf(host_list_ctx* ctx, rskg_state* s) { return open_family(ctx, s, false); }

int open_sim(host_list_ctx* ctx, rskg_state* s) { return open_family(ctx, s, true); }

int open_add(host_list_ctx* ctx, rskg_state* s, int32_t type) {
  host_name_part member;
  const int slot = getmem(type, &member);
  if (slot < 0 || type == RSKG_DS_SIMTIME) return RSKG_NO_PLOT_TYPE;
  if (!rskg::member_exists(s->libref, member)) {
    s->nav[slot] = nullptr;
    return RSKG_NOT_THERE;
  }
  zbynav_state*& nav = s->nav[slot];
  int rc = zbynavo(&nav, s->libref, &member, 0, nullptr);
  if (rc != 0) {
    // A data set that cannot be opened has no navigator.
    if (nav) zbynavc(nav);
    nav = nullptr;
    return rskg::report(rc);
  }
  host_list* family = family_of(ctx, s, member);
  if (!family) return rskg::report(RSKG_TOO_FEW_VARS);
  rc = mbynavvd(ctx, nav, family, RSKG_ROLE_DATA);
  if (!rskg::declared(rc)) return rskg::report(rc);
  if (s->ds_type != RSKG_DS_SIMSTAT && rskg::live_count(s->dispvars) < 2) return rskg::report(RSKG_TOO_FEW_VARS);
  rc = mbynavvb(ctx, nav, s->byinfo);
  if (rc != 0) return rskg::report(rc);
  rc = zbynavb(nav, nullptr, &s->by_desc[slot], nullptr);
  return rskg::grouped(rc) ? 0 : rc;
}

int mbynavvb(host_list_ctx* ctx, zbynav_state* nav, host_list* byinfo) {
  const int64_t count = rskg::live_count(byinfo);
  if (count < 0) return RSKG_MISSING_ITEM;
  for (int64_t i = 1; i <= count; ++i) {
    host_list* entry = rskg::sublist_at(ctx, byinfo, i);
    if (!entry) return RSKG_MISSING_ITEM;
    const char* text;
    int32_t length;
    int32_t type = ZBYNAV_NUMERIC;
    if (rskg::text_item(entry, "TYPE", &text, &length) && length > 0 && (text[0] == 'C' || text[0] == 'c'))
      type = ZBYNAV_CHARACTER;
    if (slni(byinfo, i, &text, &length) != SL_OK || !text || length <= 0) return RSKG_MISSING_ITEM;
    host_name_part name;
    std::memset(name.text, ' ', sizeof name.text);
    name.len = static_cast<int16_t>(clamp(length, ZBYNAV_NAME));
    std::memcpy(name.text, text, static_cast<size_t>(name.len));
    host_var_attr var{};
    const int rc = zbynavv(nav, &name, type, RSKG_ROLE_GROUPING, 1, &var);
    if (rc != 0) return rc;
    const int32_t spelled = var.name ? clamp(var.name_len, SL_NAME_MAX) : 0;
    if (slsnc(entry, "NAME", 4, 1, 1, var.name ? var.name : "", spelled) != SL_OK) return RSKG_LIST_FAILED;
  }
  return 0;
}

int simtime_pseudomap(host_list_ctx* ctx, rskg_state* s, host_list* family) {
  if (rskg::live_count(family) <= 0) return RSKG_TOO_FEW_VARS;
  if (slclear(s->pseudomap, SL_CLEAR_FREE, ctx) != SL_OK) return RSKG_LIST_FAILED;
  part_column part, result;
  if (!find_column(ctx, family, "SIMULATIONPART", &part) || !find_column(ctx, family, "RESULTNAME", &result))
    return RSKG_MISSING_ITEM;
  if (s->n_by > 2) return RSKG_MISSING_ITEM;
  zbynav_state* nav = s->nav[s->main_nav];
  const zbynav_keytable* keys = s->groups;
  // Without the analysis number among the grouping variables (and the case,
  // with two BY variables) there is nothing to name.
  key_part analysis, sim_case;
  const bool with_case = s->n_by > 1;
  if (!nav || !keys || !s->by_desc[s->main_nav] || !find_key_part(s, "ANALYSISNUMBER", &analysis) ||
      (with_case && !find_key_part(s, "SIMULATIONCASE", &sim_case)))
    return RSKG_MISSING_ITEM;
  // The two texts are the first two character columns the navigator reads.
  if (nav->CharX < 2) return RSKG_MISSING_ITEM;
  const int part_column_index = part.position < result.position ? 0 : 1;
  const int result_column_index = 1 - part_column_index;

  const int64_t work_length = [&] {
    const int64_t n = rskg::entry_length(ctx, family, part.position) +
                      rskg::entry_length(ctx, family, result.position) + analysis.width + sim_case.width;
    const int64_t least = analysis.width + sim_case.width + 3;
    return n < least ? least : n;
  }();
  rskg::pool_table<char> work(work_length);
  rskg::pool_table<int32_t> remembered(keys->ngroups);
  host_list* seen = nullptr;
  if (!work || !remembered || slnewl(&seen, ctx, SL_NEW_LOCAL) != SL_OK || !seen) return RSKG_LIST_FAILED;
  struct seen_list {
    host_list_ctx* ctx;
    host_list* list;
    ~seen_list() { slfree(list->id, 1, ctx); }
  } seen_guard{ctx, seen};

  // The analysis number and case of a group key, trimmed.
  auto key_text = [](const char* key, const key_part& p) {
    const trimmed t = rskg::trim(key + p.offset, p.width);
    return std::pair<const char*, int32_t>{key + p.offset + t.offset, t.length};
  };

  // The distinct combinations, each with the first group that has it.
  int32_t combinations = 0;
  for (int32_t g = 0; g < keys->ngroups; ++g) {
    const auto [a, a_length] = key_text(keys->keys[g], analysis);
    int32_t n = a_length;
    std::memcpy(work.get(), a, static_cast<size_t>(a_length));
    if (with_case) {
      const auto [c, c_length] = key_text(keys->keys[g], sim_case);
      std::memcpy(work.get() + n, kCombine, sizeof kCombine - 1);
      n += sizeof kCombine - 1;
      std::memcpy(work.get() + n, c, static_cast<size_t>(c_length));
      n += c_length;
    }
    int64_t position = 0;
    if (slsrchc(seen, work.get(), n, 1, 1, &position) == SL_OK) continue;
    if (slinsc(seen, work.get(), n, -1, nullptr, 0) != SL_OK) return RSKG_LIST_FAILED;
    remembered[combinations++] = g;
  }
  if (combinations == 0) {
    xpmlog(kGroup, kNoCombination);
    return ZBYNAV_UNPOSITIONED;
  }

  const int width = rskg::row_width(combinations);
  const int caption_room = static_cast<int>(work_length - 1 < INT32_MAX ? work_length - 1 : INT32_MAX);
  int64_t entries = 0;
  for (int32_t k = 0; k < combinations; ++k) {
    const int32_t g = remembered[k];
    if (bysetgroup(ctx, s, g + 1) != 0) {
      xpmlog(kGroup, kGroupNotSet);
      continue;
    }
    int64_t nobs = 0;
    int32_t group_id = 0;
    char* columns[2] = {nullptr, nullptr};
    if (zbynavg(nav, &nobs, &group_id, 0, nullptr, 2, columns) != 0 || nobs <= 0) {
      xpmlog(kGroup, kGroupNotRead);
      continue;
    }
    const rskg::text_column parts = rskg::char_column(nav, columns, part_column_index);
    const rskg::text_column results = rskg::char_column(nav, columns, result_column_index);
    const char* key = keys->keys[g];
    const auto [a, a_length] = key_text(key, analysis);
    const auto [c, c_length] = with_case ? key_text(key, sim_case) : std::pair<const char*, int32_t>{"", 0};
    if (slclear(seen, SL_CLEAR_FREE, ctx) != SL_OK) return RSKG_LIST_FAILED;
    for (int64_t r = 0; r < nobs; ++r) {
      const trimmed p = rskg::trim(parts.at(r), parts.stride);
      const trimmed full = rskg::trim(results.at(r), results.stride);
      if (p.length == 0 || full.length == 0) continue;
      const char* p_text = parts.at(r) + p.offset;
      const char* r_text = results.at(r) + full.offset;
      int64_t position = 0;
      if (slsrchc(seen, p_text, p.length, 1, 1, &position) == SL_OK) continue;
      if (slinsc(seen, p_text, p.length, -1, nullptr, 0) != SL_OK) return RSKG_LIST_FAILED;

      // The result name without its prefix, up to its first colon.
      const char* own = r_text + (full.length > kPrefix ? kPrefix : full.length);
      int32_t own_length = full.length > kPrefix ? full.length - kPrefix : 0;
      if (const void* colon = std::memchr(own, ':', static_cast<size_t>(own_length)); colon && colon != own)
        own_length = static_cast<int32_t>(static_cast<const char*>(colon) - own);

      int n;
      if (c_length == 0)
        n = xpsstr(work.get(), caption_room, "%*s. %*s", a_length, a, own_length, own);
      else if (c_length == 1 && c[0] == '0')
        n = xpsstr(work.get(), caption_room, "%*s. %*s: %*s", a_length, a, own_length, own, p.length, p_text);
      else
        n = xpsstr(work.get(), caption_room, "%*s. %*s: (%*s) %*s", a_length, a, own_length, own, c_length, c,
                   p.length, p_text);
      n = wzstrip(work.get(), clamp(n, caption_room));
      if (n == 0) continue;

      rskg::row entry(ctx);
      entry.text(analysis.name, analysis.name_length, a, a_length);
      if (with_case) entry.text(sim_case.name, sim_case.name_length, c, c_length);
      entry.text(part.name.text, part.name.length, p_text, p.length);
      entry.text(result.name.text, result.name.length, r_text, full.length);
      entry.text("PSEUDOVALUE", 11, work.get(), n);
      if (!entry.hang(s->pseudomap, width, ++entries)) return RSKG_LIST_FAILED;
    }
  }
  return 0;
}

}  // extern "C"
