// The model compiler stand-in (module zokcmpa, vector 139): instances, the
// model an engine declares to one, code generation for it, and ending an
// instance.
//
// Instances are checked against the compiler's table before every use.  An
// ended instance's record is kept (marked ended) until the module is closed,
// so its address is never handed out again and a stale pointer is refused
// whatever the allocator does.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "runtime/startup.h"
#include "zok/appendage.h"

extern "C" ZOK_EXPORT const zok_service_table* zokcmpa(void);

ZOK_MODULE_RECORDS(ZOKCMPA, "zokcmpa ", zokcmpa, ZOK_PROGRAM_APPENDAGE, 0, ZOK_BUILD_ID,
                   ZOK_BUILD_DATE, "zokcmpa: model compiler stand-in")

namespace {

struct instance_record {
  cmp_instance head;  // first: the product holds a pointer to it
  int64_t serial = 0;
  const void* model = nullptr;  // declared by the engine
  bool generated = false;       // code was generated for `model`
};

struct compiler {
  std::mutex lock;
  std::vector<std::unique_ptr<instance_record>> made;  // every instance, ended ones too
  std::unordered_set<const cmp_instance*> live;
  int64_t serials = 0;
};

compiler& state() {
  static compiler c;
  return c;
}

// The live record of an instance, or null.  Caller holds the lock.
instance_record* live_record(compiler& c, const cmp_instance* instance) {
  if (!instance || !c.live.count(instance)) return nullptr;
  return reinterpret_cast<instance_record*>(const_cast<cmp_instance*>(instance));
}

cmp_instance* cmpfint(cmp_request* request, void*, void*, void*) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  try {
    c.made.reserve(c.made.size() + 1);
    c.live.reserve(c.live.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto* r = new (std::nothrow) instance_record{};
  if (!r) return nullptr;
  r->serial = ++c.serials;
  c.made.emplace_back(r);
  c.live.insert(&r->head);
  if (request) {
    if (request->level) *request->level = CMP_LEVEL;
    if (request->serial) *request->serial = r->serial;
  }
  return &r->head;
}

int32_t cmpfncg(cmp_instance* instance, void*, void*) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  instance_record* r = live_record(c, instance);
  if (!r) return CMP_UNKNOWN_INSTANCE;
  if (!r->model) {
    r->generated = false;
    return r->head.status = CMP_NO_MODEL;
  }
  r->generated = true;
  return r->head.status = CMP_OK;
}

int32_t cmppurg(cmp_instance* instance, void*) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  instance_record* r = live_record(c, instance);
  if (!r) return CMP_UNKNOWN_INSTANCE;
  c.live.erase(instance);
  r->model = nullptr;
  r->generated = false;
  return CMP_OK;
}

int32_t cmpdecl(cmp_instance* instance, const void* model) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  instance_record* r = live_record(c, instance);
  if (!r) return CMP_UNKNOWN_INSTANCE;
  r->model = model;
  r->generated = false;
  return CMP_OK;
}

const void* cmpcode(const cmp_instance* instance) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  const instance_record* r = live_record(c, instance);
  return r && r->generated ? r->model : nullptr;
}

int32_t cmplive(void) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  return static_cast<int32_t>(c.live.size());
}

template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

// Slots without a service stay null.
struct slot_array {
  void* slots[CMP_SLOT_COUNT];
};
const slot_array kSlots = [] {
  slot_array a{};
  a.slots[CMP_SLOT_FINT] = entry<cmpfint_fn>(cmpfint);
  a.slots[CMP_SLOT_FNCG] = entry<cmpfncg_fn>(cmpfncg);
  a.slots[CMP_SLOT_PURG] = entry<cmppurg_fn>(cmppurg);
  a.slots[CMP_SLOT_DECL] = entry<cmpdecl_fn>(cmpdecl);
  a.slots[CMP_SLOT_CODE] = entry<cmpcode_fn>(cmpcode);
  a.slots[CMP_SLOT_LIVE] = entry<cmplive_fn>(cmplive);
  return a;
}();

const zok_service_table kTable = {CMP_VECTOR, CMP_SLOT_COUNT, kSlots.slots};

}  // namespace

const zok_service_table* zokcmpa(void) { return &kTable; }
