// The transition-matrix services stand-in: its start-up records and slot
// table, the type code, making an object, and what the services share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "appendages/zokriska/internal.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"

// Declared ahead of ZOK_MODULE_RECORDS, which names it; its definition at the end returns the slot
// table.
extern "C" ZOK_EXPORT const zok_service_table* zokriska(void);

ZOK_MODULE_RECORDS(ZOKRISKA, "zokriska", zokriska, ZOK_PROGRAM_APPENDAGE, 0, ZOK_BUILD_ID,
                   ZOK_BUILD_DATE, "zokriska: transition-matrix services stand-in")

int32_t tmxload(void* engine, void* reserved, transmat_object* object);
// Defined in load.cpp, transform.cpp and print.cpp, and declared here so the slot table below can
// take their addresses.
int32_t tmxsetup(void* engine, transmat_object* object);
int32_t tmxtransform(void* engine, void* reserved, transmat_object* object, const double* horizons,
                     int32_t count);
int32_t tmxprint(void* engine, transmat_object* object, int32_t where);

namespace tmx {

// A head counts as an object only if it carries TMX_OBJECT_TAG, which tmxinit sets after every
// check has passed. Anything else, null included, gives null. The cast relies on head being the
// first member of object.
object* object_of(transmat_object* head) {
  return head && head->tag == TMX_OBJECT_TAG ? reinterpret_cast<object*>(head) : nullptr;
}

void* pool_alloc(const object* o, size_t bytes) {
  return o->pool->ops->alloc(o->pool, bytes, QK_POOL_ZERO);
}

// Null blocks are skipped, so callers can free fields that were never set.
void pool_free(const object* o, void* block) {
  if (block) o->pool->ops->release(o->pool, block);
}

// Each powers[k] is freed before the array it is reached through. Kept is then reset to 0 and the
// pointers to null, so a second call frees nothing and the product's head shows no powers.
void drop_powers(object* o) {
  for (int32_t k = 0; k < o->head.kept; ++k) pool_free(o, o->powers[k]);
  pool_free(o, o->powers);
  pool_free(o, o->horizons);
  o->powers = nullptr;
  o->horizons = nullptr;
  o->head.kept = 0;
  o->head.horizons = nullptr;
  o->head.powers = nullptr;
}

// The message is cut to 511 characters. The object's name is passed with its length, not relied on
// to end in a NUL.
void error(const object* o, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  xpslog("%1zTransition matrix %*s: %s", o->name.n, o->name.p, buf);
}

// A missing value prints as "."; other values use %.12g, so 0.25 prints as "0.25" and 1/3 as
// "0.333333333333".
std::string number_text(double v) {
  if (host_is_missing(v)) return ".";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

}  // namespace tmx

namespace {

using tmx::object;

// Each nonzero argument sets its bit. For example, prob=1 and dynamic=1 give TMX_TYPE_PROB |
// TMX_TYPE_DYNAMIC, and all zeros give 0.
int32_t tmxtype(void*, int32_t init, int32_t prob, int32_t thresh, int32_t dynamic, int32_t gen) {
  return (init ? TMX_TYPE_INIT : 0) | (prob ? TMX_TYPE_PROB : 0) | (thresh ? TMX_TYPE_THRESH : 0) |
         (dynamic ? TMX_TYPE_DYNAMIC : 0) | (gen ? TMX_TYPE_GEN : 0);
}

// Copies a text of the options into the pool; false without memory or for a
// malformed descriptor.
bool copy_text(object* o, const transmat_text* from, tmx::text* to) {
  // An absent or empty text leaves the field null with n 0, since the object is zero-filled, and
  // still counts as success.
  if (!from || from->length == 0) return true;
  if (from->length < 0 || !from->text) return false;
  // One byte more than the length, zero-filled, so the copy ends in a NUL.
  to->p = static_cast<char*>(tmx::pool_alloc(o, static_cast<size_t>(from->length) + 1));
  if (!to->p) return false;
  std::memcpy(to->p, from->text, static_cast<size_t>(from->length));
  to->n = from->length;
  return true;
}

bool given(const transmat_text* t) { return t && t->length > 0 && t->text; }

transmat_object* tmxinit(void*, void*, const transmat_options* options) {
  // NAME and DATA are required; all other texts may be left out.
  if (!options || !options->pool || !given(options->name) || !given(options->data)) return nullptr;
  qk_pool* pool = options->pool;
  auto* o = static_cast<object*>(pool->ops->alloc(pool, sizeof(object), QK_POOL_ZERO));
  if (!o) return nullptr;
  o->pool = pool;
  // What was made so far goes back to the caller's pool when no object results.
  auto discard = [&]() -> transmat_object* {
    // Texts that were never copied are still null here, and pool_free skips them.
    for (tmx::text* t : {&o->name, &o->data, &o->label, &o->timevar, &o->cdf, &o->invcdf}) tmx::pool_free(o, t->p);
    pool->ops->release(pool, o);
    return nullptr;
  };
  if (!copy_text(o, options->name, &o->name) || !copy_text(o, options->data, &o->data) ||
      !copy_text(o, options->label, &o->label) || !copy_text(o, options->timevar, &o->timevar) ||
      !copy_text(o, options->cdf, &o->cdf) || !copy_text(o, options->invcdf, &o->invcdf))
    return discard();
  o->interval = options->interval;
  int32_t type = options->type;
  if (options->gen) type |= TMX_TYPE_GEN;
  // Only the four kind bits are counted; DYNAMIC is not. PROB together with GEN gives 2 and is
  // refused. No kind bit at all falls through to KIND_PROB.
  const int kinds = !!(type & TMX_TYPE_PROB) + !!(type & TMX_TYPE_GEN) + !!(type & TMX_TYPE_THRESH) +
                    !!(type & TMX_TYPE_INIT);
  if (kinds > 1) {
    tmx::error(o, "only one of the types PROB, GEN, THRESH and INIT can be given.");
    return discard();
  }
  o->matrix_kind = (type & TMX_TYPE_GEN)      ? tmx::KIND_GEN
                   : (type & TMX_TYPE_THRESH) ? tmx::KIND_THRESH
                   : (type & TMX_TYPE_INIT)   ? tmx::KIND_INIT
                                              : tmx::KIND_PROB;
  o->dynamic = (type & TMX_TYPE_DYNAMIC) != 0;
  // The tag is set last, so object_of refuses the object until it is fully set up.
  o->head.tag = TMX_OBJECT_TAG;
  o->head.type = type;
  return &o->head;
}

template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

// In slot order: type, init, load, setup, transform, print.
const struct slot_array {
  // The positions must match the TMX_SLOT_* indices, since the aggregate fills slots in order.
  void* slots[TMX_SLOT_COUNT];
} kSlots = {{entry<tmxtype_fn>(tmxtype), entry<tmxinit_fn>(tmxinit), entry<tmxload_fn>(tmxload),
             entry<tmxsetup_fn>(tmxsetup), entry<tmxtransform_fn>(tmxtransform),
             entry<tmxprint_fn>(tmxprint)}};

const zok_service_table kTable = {TMX_VECTOR, TMX_SLOT_COUNT, kSlots.slots};

}  // namespace

// Every call returns the same static table.
const zok_service_table* zokriska(void) { return &kTable; }
