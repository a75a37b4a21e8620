// Starting and ending the display and selector frames, and running the
// yield-curve frame to completion.
#include "riskgraph/frames.h"

#include <cstring>

#include "riskgraph/commands.h"
#include "riskgraph/labels.h"
#include "zok/log.h"

namespace {

constexpr char kLibrary[] = "ZOKHELP ";
constexpr char kCatalog[] = "RSKGRAF";
constexpr char kType[] = "FRAME   ";
constexpr int kCachedEntry = 3;
constexpr int kCachedType = 121;
constexpr int kNoFrameMessage = 7070;

// Display entries by plot family 1 to 4; the selector serves every family.
constexpr const char* kDisplayEntries[] = {"BYDSPPLC", "BYDSPPLS", "BYDSPPDF", "BYDSPSIM"};
constexpr char kSelectorEntry[] = "BYTABCC ";

host_frame_name frame_name(const char* text) {
  host_frame_name n{};
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') --len;  // trailing blanks removed
  std::memcpy(n.text, text, len);
  n.length = static_cast<int16_t>(len);
  return n;
}

int32_t len(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

// A cached item name of the context, fetched when not yet cached.
const host_list_name* cached(host_list_ctx* ctx, int number) {
  if (ctx && ctx->names[number]) return ctx->names[number];
  const host_list_name* name = nullptr;
  return zebcache(ctx, number, &name) == SL_OK ? name : nullptr;
}

// The items every frame's parameter list ends with: the help library, the
// catalog, the entry and the type under the host's cached item names.
bool common_items(host_list_ctx* ctx, host_list* list, const host_frame_name& entry) {
  const host_list_name* entry_item = cached(ctx, kCachedEntry);
  const host_list_name* type_item = cached(ctx, kCachedType);
  return entry_item && type_item &&
         slinsc(list, "ZOKHELP", 7, -1, "LIBNAME", 7) == SL_OK &&
         slinsc(list, kCatalog, len(kCatalog), -1, "CATALOG", 7) == SL_OK &&
         slinsc(list, entry.text, entry.length, -1, reinterpret_cast<const char*>(entry_item),
                SL_CACHED_NAME) == SL_OK &&
         slinsc(list, "FRAME", 5, -1, reinterpret_cast<const char*>(type_item), SL_CACHED_NAME) ==
             SL_OK;
}

// Creates the frame task and stores its number in *task and, when it has
// one, in the state list under `id_item`.
int create(host_task* parent, host_task* calling, const host_frame_name& entry, void* area,
           host_list* params, host_list* state_list, const char* id_item, int64_t* task) {
  host_task_block* block = fmtskf(calling ? calling : fmtskg());
  if (block) block->flags |= 0x40000u;  // the calling task starts frames
  const host_frame_name catalog = frame_name(kCatalog);
  host_task* made = fmctsk2(parent, kLibrary, &catalog, &entry, kType, 'A', 0, 'C', 32, area,
                            params->id);
  if (!made) {
    // The host refused the start (no such entry, or the frame would not
    // run): the parameter list is still ours, and the start failed.
    slfree(params->id, 0, nullptr);
    *task = 0;
    xpmlog(RSKG_MSG_GROUP, kNoFrameMessage, static_cast<int>(entry.length), entry.text);
    return RSKG_NO_FRAME;
  }
  *task = fmtskn(block, made);
  if (*task == 0 || !state_list || state_list->id == 0) return RSKG_FRAME_UNNUMBERED;
  slsni(state_list, id_item, len(id_item), 1, 1, *task);
  return 0;
}

// Ends a live frame task and forgets it.
void end_task(int64_t* task) {
  if (*task != 0 && fmtskc(*task)) {
    fmtskb(*task, 0);
    *task = 0;
  }
}

// What a start does before its task is made: a data set must be open, a
// frame of the same kind still alive is ended, and the selection lists
// become copies of the current group.
int prepare(host_list_ctx* ctx, rskg_state* s, int64_t* task) {
  if (!s || !s->root || s->display_type < RSKG_PLC || s->display_type > RSKG_SIM)
    return RSKG_NOTHING_OPEN;
  end_task(task);
  int rc = bycopy(ctx, s->bygroup_list, s->byselect);
  if (rc == 0) rc = bycopy(ctx, s->bygroup_list, s->ccselect);
  if (rc != 0) rcmsg(rc, 1);
  return rc;
}

int finish(int rc) {
  if (rc == 0 || rc == RSKG_FRAME_UNNUMBERED) return 0;
  if (rc != RSKG_NO_FRAME) rcmsg(rc, 1);
  return rc;
}

}  // namespace

extern "C" {

int rskgdpy(host_list_ctx* ctx, host_task* parent, rskg_state* s) {
  int rc = prepare(ctx, s, s ? &s->display_task : nullptr);
  if (rc != 0) return rc;
  s->display_parent = parent;
  return finish(rskgbyg(ctx, parent, s->object_id, s->root, s->display_type, s->main_nav,
                        &s->display_task));
}

int rskgslr(host_list_ctx* ctx, host_task* parent, rskg_state* s, double share) {
  int rc = prepare(ctx, s, s ? &s->selector_task : nullptr);
  if (rc != 0) return rc;
  s->selector_parent = parent;
  return finish(rskgbys(ctx, parent, s->object_id, s->root, share, s->display_type, nullptr,
                        &s->selector_task));
}

int rskgslt(host_list_ctx*, host_task*, rskg_state* s) {
  if (!s) return 0;
  if (s->display_task != 0 && fmtskc(s->display_task))
    fmtskk(s->display_task, 0, s->selector_parent);
  end_task(&s->selector_task);
  return 0;
}

int rskgdpt(host_list_ctx*, host_task*, rskg_state* s) {
  if (!s) return 0;
  end_task(&s->selector_task);
  end_task(&s->display_task);
  return 0;
}

int rskgbyg(host_list_ctx* ctx, host_task* parent, int64_t object_id, host_list* state_list,
            int32_t display_type, int32_t main_nav, int64_t* task) {
  *task = 0;
  if (display_type < RSKG_PLC || display_type > RSKG_SIM) {
    xpmlog(RSKG_MSG_GROUP, kNoFrameMessage, 1, "?");
    return RSKG_NO_FRAME;
  }
  const host_frame_name entry = frame_name(kDisplayEntries[display_type - 1]);
  host_list* params = nullptr;
  if (slnewl(&params, ctx, 71) != SL_OK || !params) return RSKG_LIST_FAILED;
  const int64_t tree = state_list ? state_list->id : 0;
  if (slinsi(params, object_id, -1, "RSKGOBJ", 7) != SL_OK ||
      slinsi(params, tree, -1, "BYNAV", 5) != SL_OK ||
      slinsi(params, main_nav + 1, -1, "TABNO", 5) != SL_OK || !common_items(ctx, params, entry)) {
    slfree(params->id, 0, ctx);
    return RSKG_LIST_FAILED;
  }
  unsigned char area[RSKG_DISPLAY_AREA] = {};
  return create(parent, nullptr, entry, area, params, state_list, "DISPLAYID", task);
}

int rskgbys(host_list_ctx* ctx, host_task* parent, int64_t object_id, host_list* state_list,
            double share, int32_t display_type, host_task* calling, int64_t* task) {
  *task = 0;
  if (display_type < RSKG_PLC || display_type > RSKG_SIM) {
    xpmlog(RSKG_MSG_GROUP, kNoFrameMessage, 1, "?");
    return RSKG_NO_FRAME;
  }
  const host_frame_name entry = frame_name(kSelectorEntry);
  host_list* params = nullptr;
  if (slnewl(&params, ctx, 71) != SL_OK || !params) return RSKG_LIST_FAILED;
  const int64_t tree = state_list ? state_list->id : 0;
  // The share's eight bytes go on as they came.
  if (slinsi(params, object_id, -1, "RSKGOBJ", 7) != SL_OK ||
      slinsi(params, tree, -1, "BYNAV", 5) != SL_OK ||
      slinsd(params, share, -1, "SHARE", 5) != SL_OK || !common_items(ctx, params, entry)) {
    slfree(params->id, 0, ctx);
    return RSKG_LIST_FAILED;
  }
  return create(parent, calling, entry, nullptr, params, state_list, "SELECTID", task);
}

int rskgycm(host_list_ctx* ctx, host_task* task, int64_t object_id, host_list* list,
            varstring* msg) {
  if (msg) msg->length = 0;
  const host_frame_name entry = frame_name("YLDCURVE");
  host_list* params = nullptr;
  if (slnewl(&params, ctx, 84) != SL_OK || !params) return RSKG_LIST_FAILED;
  if (slinsi(params, object_id, -1, "RSKGOBJ", 7) != SL_OK ||
      slinsi(params, list ? list->id : 0, -1, "RSKGYLD", 7) != SL_OK ||
      !common_items(ctx, params, entry)) {
    slfree(params->id, 0, ctx);
    return RSKG_LIST_FAILED;
  }
  unsigned char area[RSKG_YIELD_AREA] = {};
  const int64_t id = params->id;
  std::memcpy(area + ZEBXQF_LIST_OFFSET, &id, sizeof id);
  const host_frame_name catalog = frame_name(kCatalog);
  int rc = zebxqf(kLibrary, &catalog, &entry, kType, task, 0, 0, area, 0, 0) & 0xFFFF;
  if (rc == 0) {
    int64_t code = 0;
    rc = slgni(params, "RC", 2, 1, 1, &code) == SL_OK ? static_cast<int>(code) : 0;
    const char* text = nullptr;
    int32_t n = 0;
    if (msg && slgnc(params, "RC_MSG", 6, 1, 1, &text, &n) == SL_OK && text) {
      if (n > msg->maximum) n = msg->maximum;
      if (n > 0) std::memcpy(msg->text, text, static_cast<size_t>(n));
      msg->length = static_cast<int16_t>(n);
    }
  }
  slfree(id, 0, ctx);
  return rc;
}

}  // extern "C"
