// Loading a component module's class: the module, its monitor and its
// event-notification block, the entry, the class object and their ends.
//
// A component module stays mapped for the rest of the session once loaded:
// it registers task-end routines (dtdENCallExit) that may run on any task
// until the session's tasks end, so it is closed only by
// zok_dwp_unload_modules, after that.  Its notification block is made once,
// with the module's own dtdENInit, when the module is first loaded, and
// becomes the block of the runtime's notification service; its requests
// run the runtime's handler between the module's dtdENCallEntry and
// dtdENCallReturn on the workers of "qkdwpen".
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/control.h"
#include "dwp/internal.h"
#include "qk/internal.h"
#include "zok/dwp.h"
#include "zok/module.h"

namespace {

typedef void* (*notify_init_fn)(void);
typedef void (*notify_term_fn)(void* block);
typedef void (*notify_call_fn)(void* block, dtden_request* request);

struct module_entry {
  zok_module module{};
  dwp_module_entry_fn entry = nullptr;
  void* block = nullptr;
  notify_term_fn term = nullptr;
  notify_call_fn call_entry = nullptr;
  notify_call_fn call_return = nullptr;
};

struct class_impl {
  zok_dwp_class base;  // must stay first: callers see only this
  dwp_monitor monitor{};
  module_entry* module = nullptr;
};

std::mutex modules_lock;
std::map<std::string, module_entry*>& modules() {
  static auto* m = new std::map<std::string, module_entry*>;
  return *m;
}

void fail(char* err, int errcap, const char* fmt, ...) {
  if (!err || errcap <= 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(err, static_cast<size_t>(errcap), fmt, ap);
  va_end(ap);
}

template <class Fn>
Fn symbol(const zok_module& m, const char* name) {
  return reinterpret_cast<Fn>(dlsym(m.handle, name));
}

template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

void entry_routine(void* argument, dtden_request* request) {
  auto* m = static_cast<module_entry*>(argument);
  m->call_entry(m->block, request);
}

void return_routine(void* argument, dtden_request* request) {
  auto* m = static_cast<module_entry*>(argument);
  m->call_return(m->block, request);
}

// The module's notification block: made when the module exports the
// event-notification calls, its extension given the runtime's routines.
// The block begins with the extension it loaded.
void make_block(module_entry* m) {
  auto init = symbol<notify_init_fn>(m->module, "dtdENInit");
  m->term = symbol<notify_term_fn>(m->module, "dtdENTerm");
  m->call_entry = symbol<notify_call_fn>(m->module, "dtdENCallEntry");
  m->call_return = symbol<notify_call_fn>(m->module, "dtdENCallReturn");
  if (!init || !m->term || !m->call_entry || !m->call_return) return;
  void* block = init();
  if (!block) return;
  qk_dwpen* ext = *static_cast<qk_dwpen**>(block);
  if (!ext || method<qk_dwpen_routines_fn>(ext->methods, QK_DWPEN_ROUTINES)(
                  ext, entry_routine, zok::dwp::handle_request, return_routine, m) != 0) {
    m->term(block);
    return;
  }
  m->block = block;
  zok::dwp::notify_service()->block = block;
}

// The module loaded by name, loading it on first use.  Caller holds the lock.
module_entry* module_named(const char* name, char* err, int errcap) {
  auto it = modules().find(name ? name : "");
  if (it != modules().end()) return it->second;
  auto* m = new (std::nothrow) module_entry;
  if (!m) {
    fail(err, errcap, "not enough memory to load module %s", name);
    return nullptr;
  }
  if (zok_module_load(name, &m->module, err, errcap) != ZOK_MOD_OK) {
    delete m;
    return nullptr;
  }
  if (m->module.program->kind != ZOK_PROGRAM_OTHER) {
    fail(err, errcap, "module %s is not a component module", name);
    zok_module_unload(&m->module);
    delete m;
    return nullptr;
  }
  m->entry = reinterpret_cast<dwp_module_entry_fn>(m->module.program->entry);
  try {
    modules().emplace(name, m);
  } catch (...) {
    fail(err, errcap, "not enough memory to load module %s", name);
    zok_module_unload(&m->module);
    delete m;
    return nullptr;
  }
  make_block(m);
  return m;
}

class_impl* impl(zok_dwp_class* c) { return reinterpret_cast<class_impl*>(c); }

const dwp_class_data_head* head(const void* class_data) {
  return static_cast<const dwp_class_data_head*>(class_data);
}

}  // namespace

zok_dwp_class* zok_dwp_class_new(const char* module, char* err, int errcap) {
  if (err && errcap > 0) err[0] = '\0';
  if (zok_dwp_start() != 0) {
    fail(err, errcap, "the component runtime could not be started");
    return nullptr;
  }
  module_entry* m;
  {
    std::lock_guard<std::mutex> g(modules_lock);
    m = module_named(module, err, errcap);
  }
  if (!m) return nullptr;
  auto* c = new (std::nothrow) class_impl{};
  if (c) {
    c->monitor.pool = zok_session_block_pool();
    c->monitor.runtime = zok::dwp::runtime();
    c->monitor.journal = zok::qk::journal_create_logged("DWP monitor");
  }
  if (!c || !c->monitor.pool || !c->monitor.runtime || !c->monitor.journal) {
    fail(err, errcap, "not enough memory for the monitor of module %s", module);
    zok_dwp_class_free(c ? &c->base : nullptr);
    return nullptr;
  }
  std::snprintf(c->base.module, sizeof c->base.module, "%s", module);
  c->base.monitor = &c->monitor;
  c->base.block = m->block;
  c->module = m;
  return &c->base;
}

int32_t zok_dwp_class_entry(zok_dwp_class* c) {
  if (!c || c->class_data || !impl(c)->module) return static_cast<int32_t>(QK_INVALID);
  void* class_data = nullptr;
  dwp_entry_args args{c->monitor, &class_data};
  const int32_t status = impl(c)->module->entry(nullptr, &args);
  if (status != 0) return status;
  if (!class_data) return static_cast<int32_t>(QK_INVALID);
  // The record goes back to the monitor's pool when the class data ends.
  static_cast<dwp_class_data_head*>(class_data)->pool = c->monitor->pool;
  c->class_data = class_data;
  return 0;
}

int32_t zok_dwp_class_init(zok_dwp_class* c) {
  if (!c || !c->class_data || c->class_object) return static_cast<int32_t>(QK_INVALID);
  void* object = nullptr;
  const int32_t status = head(c->class_data)->init_class_object(c->class_data, c, &object);
  if (status == 0) c->class_object = object;
  return status;
}

int32_t zok_dwp_class_release(zok_dwp_class* c) {
  if (!c || !c->class_object) return static_cast<int32_t>(QK_INVALID);
  dwp_context context;
  int32_t status = zok_dwp_context(&context);
  if (status != 0) return status;
  void* object = c->class_object;
  c->class_object = nullptr;
  status = static_cast<dwp_class_object_head*>(object)->methods->release(object, &context, nullptr);
  context.terminate(&context);
  return status;
}

int32_t zok_dwp_class_term(zok_dwp_class* c) {
  if (!c || !c->class_data || c->class_object) return static_cast<int32_t>(QK_INVALID);
  void* class_data = c->class_data;
  c->class_data = nullptr;
  return head(class_data)->term_class_data(class_data);
}

void zok_dwp_class_free(zok_dwp_class* c) {
  if (!c) return;
  if (c->class_object) zok_dwp_class_release(c);
  if (c->class_data) zok_dwp_class_term(c);
  class_impl* ci = impl(c);
  if (ci->monitor.journal)
    method<qk_jnl_release_fn>(ci->monitor.journal->methods, QK_M_RELEASE)(ci->monitor.journal);
  if (ci->monitor.pool) xmpoold(ci->monitor.pool);
  delete ci;
}

void* zok_dwp_class_symbol(zok_dwp_class* c, const char* name) {
  if (!c || !name || !impl(c)->module) return nullptr;
  return dlsym(impl(c)->module->module.handle, name);
}

void zok_dwp_unload_modules(void) {
  std::lock_guard<std::mutex> g(modules_lock);
  for (auto& [name, m] : modules()) {
    if (m->block) {
      if (zok::dwp::notify_service()->block == m->block) zok::dwp::notify_service()->block = nullptr;
      m->term(m->block);
    }
    zok_module_unload(&m->module);
    delete m;
  }
  modules().clear();
}
