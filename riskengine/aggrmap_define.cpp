// Aggregation maps: defining a map by name, printing its definition,
// finding it again, releasing it; and the engine's named objects.
#include <cstring>

#include "riskengine/aggrmap_internal.h"
#include "runtime/pools.h"
#include "zok/dataset.h"
#include "zok/log.h"

using namespace aggrmap;

namespace {

// A copy of the text in a block of the pool: 0, or 1 when the pool is short.
// An absent or empty text stays absent.
int copy_name(qk_pool* pool, const varstring* from, varstring* to) {
  *to = varstring{};
  // A null or empty source leaves *to zero-filled and reports success, so callers can pass
  // optional names without checking them first.
  const int n = len(from);
  if (n == 0) return 0;
  auto* p = static_cast<char*>(alloc(pool, static_cast<uint64_t>(n) + 1));
  if (!p) return 1;
  std::memcpy(p, from->text, static_cast<size_t>(n));
  to->capacity = static_cast<uint16_t>(n);
  to->length = static_cast<uint16_t>(n);
  to->text = p;
  return 0;
}

// This undoes partial copies in rskagmd and clears the map's three data names in rskagmc. The slot
// is left empty afterwards.
void forget_name(qk_pool* pool, varstring* v) {
  release(pool, v->text);
  *v = varstring{};
}

// The data set exists (a warning names it when it does not).
void warn_missing(const aggrmap_object* m, const varstring& ds) {
  // An empty name is skipped. A data set that does not exist only logs 603, and the definition
  // carries on.
  if (len(ds) > 0 && !cmpdsx_exists(ds.text, len(ds)))
    rskmlog(alias(m), kGroup, 603, len(ds), ds.text, len(m->name), m->name.text);
}

}  // namespace

// All input is validated before anything is allocated. For example, a 40-character name fails with
// 600 because the map's own name buffer holds 32.
int32_t rskagmd(rsk_engine* engine, host_pool* pool, qk_pool* qpool, rsk_engine_object** out,
                const varstring* name, const varstring* label, const varstring* mapdata, const varstring* result,
                const varstring* library, int16_t checkparent, rsk_engine_object* object) {
  const int32_t* al = engine ? &engine->alias : nullptr;
  const int name_length = len(name);
  // Without an engine the name lives in the map's own field.
  if (name_length == 0 || name_length > AGGRMAP_NAME_MAX) {
    rskmlog(al, kGroup, 600);
    return 1;
  }
  if (len(mapdata) == 0) {
    rskmlog(al, kGroup, 615, name_length, name->text);
    return 1;
  }
  // From here on an empty label, result or library counts as null, which the internal-source tests
  // below rely on.
  if (len(label) == 0) label = nullptr;
  if (len(result) == 0) result = nullptr;
  if (len(library) == 0) library = nullptr;
  // Without an engine there are no cross-class values of the engine's own, so a result or library
  // source is required.
  if (!engine && !result && !library) {
    rskmlog(nullptr, kGroup, 616, name_length, name->text);
    return 1;
  }

  // MAPDATA, result and library are copied in that order. If a later copy fails, only the earlier
  // ones are released.
  varstring copies[3];
  const varstring* from[3] = {mapdata, result, library};
  for (int i = 0; i < 3; ++i) {
    if (copy_name(qpool, from[i], &copies[i]) != 0) {
      for (int j = 0; j < i; ++j) forget_name(qpool, &copies[j]);
      rskmlog(al, 598, 500);
      return 1;
    }
  }
  auto drop_copies = [&] {
    for (varstring& c : copies) forget_name(qpool, &c);
  };

  // rssofid as defined below always returns 1, so a definition without a given object fails here
  // and its copies are dropped.
  if (!object && engine && rssofid(engine, &object, name, label, 35) != 0) object = nullptr;
  if (!object) {
    drop_copies();
    return 1;
  }

  // A first definition allocates the map. A redefinition reuses it after rskagmc has cleared the
  // previous load and data names.
  aggrmap_object* m = object->map;
  if (!m) {
    m = static_cast<aggrmap_object*>(vmalcp_handler(pool, sizeof(aggrmap_object), 0x2002));
    if (!m) {
      rskmlog(al, 598, 500);
      drop_copies();
      return 1;
    }
    // The name points into the map's own buffer, so rskname can store at most AGGRMAP_NAME_MAX
    // characters.
    m->name.capacity = AGGRMAP_NAME_MAX;
    m->name.text = m->name_text;
    if (engine) {
      if (rskname(engine, &m->name, name->text, name_length) != 0) {
        vmfree_handler(pool, m, sizeof(aggrmap_object), 0);
        drop_copies();
        return 1;
      }
    } else {
      std::memcpy(m->name_text, name->text, static_cast<size_t>(name_length));
      m->name.length = static_cast<uint16_t>(name_length);
      varstring label_copy{};
      // Only the engine-less path stores a label on the object here.
      if (label && copy_name(qpool, label, &label_copy) != 0) {
        rskmlog(al, 598, 500);
        vmfree_handler(pool, m, sizeof(aggrmap_object), 0);
        drop_copies();
        return 1;
      }
      object->label = label_copy;
    }
    object->map = m;
  } else {
    rskagmc(m);
    if (engine && rskname(engine, &m->name, name->text, name_length) != 0) {
      drop_copies();
      return 1;
    }
  }

  // The debug level is 2 when the engine has both debug and detail set, 1 with debug only, and 0
  // otherwise.
  m->engine = engine;
  m->pool = qpool;
  m->host_pool = pool;
  m->checkparent = checkparent;
  m->debug = 0;
  if (engine && engine->debug) m->debug = engine->detail ? 2 : 1;

  m->mapdata = copies[0];
  m->result = copies[1];
  m->library = copies[2];
  // This is 1 exactly when neither result nor library was given, which the earlier check allows
  // only with an engine.
  m->internal = !result && !library ? 1 : 0;

  warn_missing(m, m->mapdata);
  // When a library is given, the result is built at load time, so its existence is checked only
  // for a direct result source.
  if (result && !library && !m->internal) warn_missing(m, m->result);

  if (library) {
    const int n = len(m->library);
    // A library name longer than 8 is rejected. The map is detached from the object and freed
    // together with the copies it now owns.
    if (n > AGGRMAP_LIBRARY_MAX) {
      rskmlog(alias(m), kGroup, 322, n, m->library.text);
      object->map = nullptr;
      rskagmf(m);
      return 1;
    }
    host_libinfo info{};
    // The libref field is blank-padded before the name is copied in.
    std::memset(info.libref, ' ', sizeof info.libref);
    std::memcpy(info.libref, m->library.text, static_cast<size_t>(n));
    const auto rc = static_cast<uint32_t>(xhlinf2(nullptr, &info));
    // Only this one masked status from xhlinf2 logs 617. Any other status is ignored, and the
    // definition still succeeds.
    if ((rc & 0x803fffffu) == 0x80003806u)
      rskmlog(alias(m), kGroup, 617, n, m->library.text, len(m->name), m->name.text);
  }
  if (out) *out = object;
  return 0;
}

// The name and engine fields are kept, so the map can be redefined by name.
void rskagmc(aggrmap_object* m) {
  if (!m) return;
  aggrmap_unload(m);
  forget_name(m->pool, &m->mapdata);
  forget_name(m->pool, &m->result);
  forget_name(m->pool, &m->library);
}

void rskagmf(aggrmap_object* m) {
  if (!m) return;
  rskagmc(m);
  // The map is freed through the host pool given to the most recent rskagmd.
  vmfree_handler(m->host_pool, m, sizeof(aggrmap_object), 0);
}

// The context is ignored. The definition prints as messages 620 to 626, optional parts only when
// present, followed by a blank line.
void rskagmp(const rsk_engine_object* object, const aggrmap_context*) {
  if (!object || !object->map) return;
  const aggrmap_object* m = object->map;
  const int32_t* al = alias(m);
  rskmout(al, kGroup, 620, len(m->name), m->name.text);
  if (len(object->label) > 0) rskmout(al, kGroup, 621, len(object->label), object->label.text);
  rskmout(al, kGroup, 622, len(m->mapdata), m->mapdata.text);
  if (len(m->result) > 0) rskmout(al, kGroup, 624, len(m->result), m->result.text);
  if (len(m->library) > 0) rskmout(al, kGroup, 625, len(m->library), m->library.text);
  if (m->checkparent) rskmout(al, kGroup, 626, 11, "CHECKPARENT");
  xpsout(" ");
}

rsk_engine_object* rskagmap(rsk_engine* engine, const varstring* name) {
  if (!engine || len(name) == 0) return nullptr;
  return rsksym(engine, name->text, len(name));
}

aggrmap_object* rskagmg(rsk_engine* engine, cmp_instance*, const char* name, int32_t length) {
  const int32_t* al = engine ? &engine->alias : nullptr;
  if (!name || length < 0) length = 0;
  varstring v{};
  // The length is clamped to 0..65535 to fit the varstring. A null name becomes an empty one, so
  // rskagmap returns null.
  v.capacity = v.length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  v.text = const_cast<char*>(name);
  rsk_engine_object* object = rskagmap(engine, &v);
  aggrmap_object* m = nullptr;
  // An object without a map falls back to rssofiq, which returns null here.
  if (object) m = object->map ? object->map : rssofiq(engine, object, 4);
  // Message 604 is logged whenever no map is found, including when the engine is null.
  if (!m) rskmlog(al, kGroup, 604, static_cast<int>(v.length), name ? name : "");
  return m;
}

// ---- the engine's named objects ---------------------------------------------------

int32_t rskname(rsk_engine*, varstring* slot, const char* name, int32_t length) {
  // Nothing is copied when the name exceeds the slot's capacity. memmove tolerates a name that
  // overlaps the slot.
  if (!slot || !slot->text || !name || length < 0 || length > slot->capacity) return 1;
  std::memmove(slot->text, name, static_cast<size_t>(length));
  slot->length = static_cast<uint16_t>(length);
  return 0;
}

rsk_engine_object* rsksym(rsk_engine* engine, const char* name, int32_t length) {
  if (!engine || !engine->objects || !name || length <= 0) return nullptr;
  // This is a linear case-blind search, so with repeated names the earliest object wins.
  for (int32_t i = 0; i < engine->object_count; ++i) {
    const rsk_named_object& o = engine->objects[i];
    if (same_u(o.name.text, len(o.name), name, length)) return o.object;
  }
  return nullptr;
}

// ---- fixed substitutes for the engine's entry points --------------------------------

int32_t rssobds(rsk_engine*, rsk_engine_object*) { return 1; }
int32_t rssofid(rsk_engine*, rsk_engine_object**, const varstring*, const varstring*, int32_t) { return 1; }
aggrmap_object* rssofiq(rsk_engine*, rsk_engine_object*, int32_t) { return nullptr; }
int32_t rskagmsPositionInternal(aggrmap_context*, int32_t, const rsk_ccrecord*, const unsigned char*) { return 1; }
int32_t getInternalValue(aggrmap_context*, double*) { return 1; }
int32_t aggrmap_checkReqInternalVariable(aggrmap_context*) { return 1; }
int32_t aggrmap_checkReqInternalAttribute(aggrmap_context*) { return 1; }
