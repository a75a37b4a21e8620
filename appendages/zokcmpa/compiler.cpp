// The model compiler stand-in (module zokcmpa, vector 139): instances, the
// model an engine declares to one, code generation for it, and ending an
// instance; functions a product registers, and the results of their calls.
// The test hooks at the end (test_hooks.h) find registrations, count live
// instances and compile and evaluate calls; they are not in the vector.
//
// Instances are checked against the compiler's table before every use.  An
// ended instance's record is kept (marked ended) until the module is closed,
// so its address is never handed out again and a stale pointer is refused
// whatever the allocator does.
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/startup.h"
#include "runtime/strings.h"
#include "test_hooks.h"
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
  std::map<std::string, cmp_registration> functions;  // by upper-case name
};

// A compiled call and everything it points to.
struct call_record {
  cmp_call call;  // first: the product holds a pointer to it
  std::string name, context_name;
  cmp_compile_context context{};
  std::vector<cmp_symbol> symbols;
  std::vector<std::string> texts;
  std::vector<cmp_dimension> dimensions;
  std::vector<void*> args;
  cmp_symbol result{};
  cmp_registration registration{};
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

int32_t cmpinst(const char* name, int32_t argc, const cmp_argdesc* args, const cmp_argdesc* result, void* engine,
                cmp_routine_fn init, cmp_routine_fn run, uint32_t options, int32_t caller_option) {
  const size_t n = name ? std::strlen(name) : 0;
  if (n < 1 || n > 32 || argc < 0 || argc > 8 || (argc > 0 && !args) || !init || !run) return CMP_BAD_FUNCTION;
  cmp_registration r{};
  std::memcpy(r.name, wzupper(name).data(), n);
  r.argc = argc;
  for (int32_t i = 0; i < argc; ++i) r.args[i] = args[i];
  if (result) r.result = *result;
  r.engine = engine;
  r.init = init;
  r.run = run;
  r.options = options;
  r.caller_option = caller_option;
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  try {
    c.functions[r.name] = r;
  } catch (const std::bad_alloc&) {
    return CMP_BAD_FUNCTION;
  }
  return CMP_OK;
}

void cmppdva(cmp_call* call, double value) {
  if (!call || !call->result) return;
  call->result->kind = CMP_SYM_VARIABLE;
  call->result->type = CMP_TYPE_NUMBER;
  call->result->number = value;
}

template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

// Every service at its slot.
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
  a.slots[CMP_SLOT_INST] = entry<cmpinst_fn>(cmpinst);
  a.slots[CMP_SLOT_PDVA] = entry<cmppdva_fn>(cmppdva);
  return a;
}();

const zok_service_table kTable = {CMP_VECTOR, CMP_SLOT_COUNT, kSlots.slots};

}  // namespace

const zok_service_table* zokcmpa(void) { return &kTable; }

// ---- test hooks (test_hooks.h) ----------------------------------------------------
int32_t zokcmpa_live(void) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  return static_cast<int32_t>(c.live.size());
}

const cmp_registration* zokcmpa_find(const char* name) {
  compiler& c = state();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.functions.find(wzupper(name ? name : ""));
  return it == c.functions.end() ? nullptr : &it->second;
}

cmp_call* zokcmpa_compile(const char* function, const char* context_name, cmp_instance* instance, int32_t argc,
                          const cmp_symbol* args, int32_t* status) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  *status = CMP_BAD_FUNCTION;
  const cmp_registration* found = zokcmpa_find(function);
  if (!found || argc < found->argc || argc > 64 || (argc > 0 && !args)) return nullptr;
  auto* r = new (std::nothrow) call_record{};
  if (!r) return nullptr;
  try {
    r->registration = *found;
    r->name = function;
    r->context_name = context_name ? context_name : "";
    r->symbols.assign(args, args + argc);
    r->texts.reserve(static_cast<size_t>(argc));
    r->dimensions.reserve(static_cast<size_t>(argc));
    for (cmp_symbol& s : r->symbols) {
      // The call keeps its own copies of texts and dimensions.
      r->texts.emplace_back(s.text ? std::string(s.text, static_cast<size_t>(s.length > 0 ? s.length : 0)) : "");
      s.text = s.text ? r->texts.back().data() : nullptr;
      if (s.dimension) {
        r->dimensions.push_back(*s.dimension);
        s.dimension = &r->dimensions.back();
      }
    }
    r->args.resize(static_cast<size_t>(argc) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  for (int32_t i = 0; i < argc; ++i) r->args[static_cast<size_t>(i)] = &r->symbols[static_cast<size_t>(i)];
  r->result.kind = CMP_SYM_VARIABLE;
  r->result.type = CMP_TYPE_NUMBER;
  r->context.name = r->context_name.c_str();
  r->context.instance = instance;
  r->call.name = r->name.c_str();
  r->call.argc = argc;
  r->call.args = r->args.data();
  r->call.result = &r->result;
  r->call.context = &r->context;
  *status = r->registration.init(r->registration.engine, &r->call);
  return &r->call;
}

int32_t zokcmpa_eval(cmp_call* call, void* engine) {
  if (!call) return CMP_BAD_FUNCTION;
  auto* r = reinterpret_cast<call_record*>(call);
  return r->registration.run(engine, call);
}

void zokcmpa_free(cmp_call* call) { delete reinterpret_cast<call_record*>(call); }
