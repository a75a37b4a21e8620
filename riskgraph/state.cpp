// The engine state and its list tree: building, closing, ending, the root id.
#include "riskgraph/state.h"

#include <cstring>
#include <initializer_list>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace {

constexpr int kGroup = 598;
constexpr int kNoTree = 7060;
constexpr int kStateFlags = 12294;  // zero-filled

// Makes a list and appends it to parent under name; the list is freed again
// when it cannot be hung, so that nothing outside the tree is left.
bool hang(host_list_ctx* ctx, host_list* parent, const char* name, host_list** place) {
  host_list* list = nullptr;
  if (slnewl(&list, ctx, RSKG_LIST_FLAGS) != SL_OK || !list) return false;
  if (slinsl(parent, list->id, -1, name, static_cast<int32_t>(std::strlen(name))) != SL_OK) {
    slfree(list->id, 0, ctx);
    return false;
  }
  *place = list;
  return true;
}

// Hangs a list a second time, under another parent.
bool hang_again(host_list* parent, const host_list* list, const char* name) {
  return slinsl(parent, list->id, -1, name, static_cast<int32_t>(std::strlen(name))) == SL_OK;
}

int build(host_list_ctx* ctx, rskg_state* s) {
  if (slnewl(&s->root, ctx, RSKG_LIST_FLAGS) != SL_OK || !s->root) {
    s->root = nullptr;
    return RSKG_LIST_FAILED;
  }
  const struct {
    const char* name;
    host_list** place;
  } top[] = {
      {"EXCLVARS", &s->exclvars},   {"DISPVARS", &s->dispvars},
      {"CCVARS", &s->ccvars},       {"BYVARS", &s->byvars},
      {"BYINFO", &s->byinfo},       {"BYGRPINFO", &s->bygrpinfo},
      {"PSEUDOMAP", &s->pseudomap}, {"BYGROUP", &s->bygroup_list},
      {"BYSELECT", &s->byselect},   {"CCSELECT", &s->ccselect},
      {"WIDGETS", &s->widgets},     {"DISPLAY", &s->display},
  };
  for (const auto& t : top)
    if (!hang(ctx, s->root, t.name, t.place)) return RSKG_LIST_FAILED;
  // COORDS is DATALIST's DATA and HLIST DATALIST2's.  Both hangings are
  // tested: a list missing from either place would only show later.
  host_list* d = s->display;
  if (!hang(ctx, d, "DATALIST", &s->datalist) || !hang(ctx, d, "COORDS", &s->coords) ||
      !hang_again(s->datalist, s->coords, "DATA") || !hang(ctx, d, "DATALIST2", &s->datalist2) ||
      !hang(ctx, d, "HLIST", &s->hlist) || !hang_again(s->datalist2, s->hlist, "DATA") ||
      !hang(ctx, d, "VLIST", &s->vlist) || !hang(ctx, d, "STATS", &s->stats) ||
      !hang(ctx, d, "LIMITS", &s->limits))
    return RSKG_LIST_FAILED;
  return 0;
}

}  // namespace

extern "C" {

int rskgint(host_list_ctx* ctx, rsog_instance* record) {
  auto* s = static_cast<rskg_state*>(
      vmalcp_handler(v_global_gcb_anchor->pool, sizeof(rskg_state), kStateFlags));
  if (record) record->state = s;
  if (!s) return RSKG_LIST_FAILED;
  return build(ctx, s);
}

int rskgcls(host_list_ctx* ctx, rskg_state* s) {
  if (!s) return 0;
  if (s->root && s->root->id) slfree(s->root->id, 1, ctx);
  for (zbynav_state*& nav : s->nav) {
    if (nav) zbynavc(nav);
    nav = nullptr;
  }
  // What lived in the tree and in the navigators' pools is gone.
  for (host_list** l : {&s->root, &s->exclvars, &s->dispvars, &s->ccvars, &s->byvars, &s->byinfo,
                        &s->bygrpinfo, &s->pseudomap, &s->widgets, &s->bygroup_list, &s->byselect,
                        &s->ccselect, &s->display, &s->datalist, &s->datalist2, &s->coords,
                        &s->stats, &s->limits, &s->hlist, &s->vlist})
    *l = nullptr;
  for (BYNAV_INFO*& d : s->by_desc) d = nullptr;
  s->groups = nullptr;
  s->n_byvars = s->n_by = s->n_cc = 0;
  s->display_type = s->ds_type = 0;
  return 0;
}

int rskgtree(host_list_ctx* ctx, rskg_state* s) {
  if (!s || s->root) return RSKG_LIST_FAILED;
  return build(ctx, s);
}

int rskgtrm(host_list_ctx* ctx, rskg_state* s) {
  if (!s) return 0;
  rskgcls(ctx, s);
  vmfree_handler(v_global_gcb_anchor->pool, s, 0, 4);
  return 0;
}

int rskggl(host_list_ctx*, rskg_state* s, int64_t* id) {
  if (s && s->root) {
    if (id) *id = s->root->id;
    return 0;
  }
  if (id) *id = 0;
  xpmlog(kGroup, kNoTree);
  return RSKG_NO_TREE;
}

}  // extern "C"
