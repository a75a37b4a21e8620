// The extension "qkdwpen": runs the component runtime's event-notification
// requests on worker threads while the calling task waits for them.
//
// The workers are three threads of a "qkepdl" pool shared by the session,
// started with the first request and ended by zok_tasks_end.  A request runs
// as the routines registered on the extension object direct: entry, the
// runtime's handler, return.  The request's completion object posts the
// caller's event once; the worker completes a request whose return routine
// did not.
//
// Lifetimes: the caller may free the request, its event and its gate as soon
// as its wait returns, so a worker touches none of them after the completion.
// The handle and the extension object are counted: the worker keeps both
// until the request has run, whatever the caller releases meanwhile.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/control.h"
#include "qk/internal.h"
#include "task/services.h"
#include "zok/dwp.h"
#include "zok/host.h"
#include "test_hooks.h"

namespace {

constexpr uint64_t kWorkers = 3;
constexpr int32_t kFailed = 1;  // the result of a request whose routine threw

struct dwpen_ext {
  qk_dwpen base;  // must stay first: the product sees only this
  std::atomic<int> holds{1};
  std::atomic<bool> released{false};  // the loader's hold is gone
  std::mutex lock;
  host_event_record* main = nullptr;
  qk_event* events[3] = {};
  uint64_t number = 0;
  qk_dwpen_routine entry = nullptr;
  qk_dwpen_routine handler = nullptr;
  qk_dwpen_routine ret = nullptr;
  void* argument = nullptr;
};

struct handle_impl;
struct completion_impl {
  qk_dwpen_completion base;  // must stay first
  handle_impl* owner;
};

struct handle_impl {
  qk_dwpen_handle base;  // must stay first
  completion_impl completion;
  std::atomic<int> holds{2};  // the caller's and the worker's
  std::atomic<bool> released{false};  // the caller's hold is gone
  std::atomic<bool> completed{false};
  qk_event* event = nullptr;
  dtden_request* request = nullptr;
  dwpen_ext* ext = nullptr;
  qk_dwpen_routine entry = nullptr;
  qk_dwpen_routine handler = nullptr;
  qk_dwpen_routine ret = nullptr;
  void* argument = nullptr;
};

struct data_object {
  void* data;
};

struct session_state {
  std::mutex lock;
  qk_extension* epdl = nullptr;
  qk_tpool* workers = nullptr;
  host_pool* gates = nullptr;
  std::unordered_set<data_object*> objects;
  std::atomic<uint32_t> flags{0};
  std::atomic<uint32_t> refuse{0};
  std::atomic<int64_t> live{0};
};

session_state& session() {
  static auto* s = new session_state;  // never destroyed: workers may outlive statics
  return *s;
}

template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

bool refused(uint32_t which) {
  return (session().refuse.load(std::memory_order_relaxed) & which) != 0;
}

void drop_ext(dwpen_ext* ext) {
  if (ext && ext->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete ext;
    session().live.fetch_sub(1, std::memory_order_relaxed);
  }
}

void drop_handle(handle_impl* h) {
  if (h->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  drop_ext(h->ext);
  delete h;
  session().live.fetch_sub(1, std::memory_order_relaxed);
}

int complete(qk_dwpen_completion* c, int32_t) {
  if (!c) return static_cast<int>(QK_INVALID);
  handle_impl* h = reinterpret_cast<completion_impl*>(c)->owner;
  if (!h->completed.exchange(true, std::memory_order_acq_rel))
    method<qk_ev_post_fn>(h->event->methods, QK_EV_POST)(h->event);
  return 0;
}

// A second release of the caller's hold is refused: it would take the
// worker's.
int handle_release(qk_dwpen_handle* h) {
  auto* impl = reinterpret_cast<handle_impl*>(h);
  if (!impl || impl->released.exchange(true, std::memory_order_acq_rel))
    return static_cast<int>(QK_INVALID);
  drop_handle(impl);
  return 0;
}

void* const completion_methods[1] = {reinterpret_cast<void*>(complete)};
void* const handle_methods[3] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(handle_release),
};

// One request on a worker.  Nothing of the request is touched once it is
// completed: its caller may have freed it.  A routine that throws fails the
// request rather than leave its caller waiting.
void run_item(void*, void* item) {
  auto* h = static_cast<handle_impl*>(item);
  dtden_request* request = h->request;
  try {
    if (h->entry) h->entry(h->argument, request);
    h->handler(h->argument, request);
    if (h->ret) h->ret(h->argument, request);
  } catch (...) {
    if (!h->completed.load(std::memory_order_acquire)) request->result = kFailed;
  }
  complete(&h->completion.base, 0);
  // The next request on this worker starts without the caller's context.
  qk_kernel* kernel = qk_host_handle()->kernel;
  if (kernel && kernel->context_set) kernel->context_set(kernel, QK_CONTEXT_THREAD, nullptr);
  drop_handle(h);
}

// The shared workers, started on first use.  Caller holds the session lock.
qk_tpool* workers(session_state& s) {
  if (s.workers) return s.workers;
  if (!s.epdl) s.epdl = zok::task::epdl_load();
  if (!s.epdl) return nullptr;
  qk_tpool_params p{};
  p.min_threads = p.max_threads = kWorkers;
  p.version = 1;
  p.routine = run_item;
  p.attributes = 0xA0000000u;
  s.workers = method<qk_epdl_create_fn>(s.epdl->methods, QK_EPDL_CREATE)(s.epdl, &p, 0, 0);
  return s.workers;
}

int ext_release(qk_extension* e) {
  auto* ext = reinterpret_cast<dwpen_ext*>(e);
  if (!ext || ext->released.exchange(true, std::memory_order_acq_rel))
    return static_cast<int>(QK_INVALID);
  drop_ext(ext);
  return 0;
}

dwp_service* ext_service(qk_dwpen*) {
  return static_cast<dwp_service*>(xytngp(nullptr, DWP_SERVICE_NAME));
}

int ext_register(qk_dwpen* e, host_event_record* main, qk_event* const* events,
                 uint64_t number) {
  if (!e || !main || !events || refused(QK_DWPEN_REFUSE_REGISTER))
    return static_cast<int>(QK_INVALID);
  for (int i = 0; i < 3; ++i)
    if (!events[i]) return static_cast<int>(QK_INVALID);
  auto* ext = reinterpret_cast<dwpen_ext*>(e);
  std::lock_guard<std::mutex> g(ext->lock);
  ext->main = main;
  for (int i = 0; i < 3; ++i) ext->events[i] = events[i];
  ext->number = number;
  return 0;
}

qk_dwpen_gate* ext_gate(qk_dwpen* e) {
  if (!e) return nullptr;
  session_state& s = session();
  host_pool* pool;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.gates) s.gates = zok_session_block_pool();
    pool = s.gates;
  }
  if (!pool) return nullptr;
  auto* rec = static_cast<qk_dwpen_gate*>(pool->alloc(pool, sizeof(qk_dwpen_gate), HOST_POOL_ZERO));
  if (!rec) return nullptr;
  rec->gate = &rec->own;
  s.live.fetch_add(1, std::memory_order_relaxed);
  return rec;
}

int ext_free_gate(qk_dwpen*, qk_dwpen_gate* rec) {
  if (!rec) return 0;
  session_state& s = session();
  host_pool* pool;
  {
    std::lock_guard<std::mutex> g(s.lock);
    pool = s.gates;
  }
  if (!pool) return static_cast<int>(QK_INVALID);
  pool->release(pool, rec, sizeof(qk_dwpen_gate), 0);
  s.live.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

int ext_run(qk_dwpen* e, dtden_request* request, qk_event* event, qk_dwpen_handle** out) {
  if (out) *out = nullptr;
  if (!e || !request || !event || !out) return static_cast<int>(QK_INVALID);
  if (refused(QK_DWPEN_REFUSE_RUN)) return static_cast<int>(DWP_NO_MEMORY);
  auto* ext = reinterpret_cast<dwpen_ext*>(e);
  auto* h = new (std::nothrow) handle_impl{};
  if (!h) return static_cast<int>(DWP_NO_MEMORY);
  {
    std::lock_guard<std::mutex> g(ext->lock);
    h->entry = ext->entry;
    h->handler = ext->handler;
    h->ret = ext->ret;
    h->argument = ext->argument;
  }
  if (!h->handler) {
    delete h;
    return static_cast<int>(QK_INVALID);
  }
  h->base.methods = handle_methods;
  h->completion.base.methods = completion_methods;
  h->completion.owner = h;
  h->event = event;
  h->request = request;
  h->ext = ext;
  ext->holds.fetch_add(1, std::memory_order_relaxed);
  session().live.fetch_add(1, std::memory_order_relaxed);
  request->completion = &h->completion.base;

  session_state& s = session();
  int rc;
  {
    std::lock_guard<std::mutex> g(s.lock);
    qk_tpool* pool = workers(s);
    rc = pool ? method<qk_tp_enqueue_fn>(pool->methods, QK_TP_ENQUEUE)(pool, h, 0, 0, 0)
              : static_cast<int>(DWP_NO_MEMORY);
  }
  if (rc != 0) {
    request->completion = nullptr;
    h->holds.store(1, std::memory_order_relaxed);  // no worker will run it
    drop_handle(h);
    return rc;
  }
  *out = &h->base;
  return 0;
}

int ext_transfer(qk_dwpen*, void* data, void** out) {
  if (out) *out = nullptr;
  if (!data || !out || refused(QK_DWPEN_REFUSE_TRANSFER)) return static_cast<int>(QK_INVALID);
  auto* obj = new (std::nothrow) data_object{data};
  if (!obj) return static_cast<int>(DWP_NO_MEMORY);
  session_state& s = session();
  try {
    std::lock_guard<std::mutex> g(s.lock);
    s.objects.insert(obj);
  } catch (...) {
    delete obj;
    return static_cast<int>(DWP_NO_MEMORY);
  }
  s.live.fetch_add(1, std::memory_order_relaxed);
  *out = obj;
  return 0;
}

// Objects this extension did not make, or released already, are refused.
int ext_release_object(qk_dwpen*, void* object) {
  auto* obj = static_cast<data_object*>(object);
  session_state& s = session();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!obj || !s.objects.erase(obj)) return static_cast<int>(QK_INVALID);
  }
  delete obj;
  s.live.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

void* ext_data_of(qk_dwpen*, void* object) {
  auto* obj = static_cast<data_object*>(object);
  session_state& s = session();
  std::lock_guard<std::mutex> g(s.lock);
  return obj && s.objects.count(obj) ? obj->data : nullptr;
}

int ext_routines(qk_dwpen* e, qk_dwpen_routine entry, qk_dwpen_routine handler,
                 qk_dwpen_routine ret, void* argument) {
  if (!e) return static_cast<int>(QK_INVALID);
  auto* ext = reinterpret_cast<dwpen_ext*>(e);
  std::lock_guard<std::mutex> g(ext->lock);
  ext->entry = entry;
  ext->handler = handler;
  ext->ret = ret;
  ext->argument = argument;
  return 0;
}

template <typename Fn>
void* entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

void* const dwpen_methods[QK_DWPEN_METHODS] = {
    entry(&zok::qk::unsupported),  // 1
    entry(&zok::qk::unsupported),  // 2
    entry(&ext_release),           // 3
    entry(&zok::qk::unsupported),  // 4
    entry(&zok::qk::unsupported),  // 5
    entry(&zok::qk::unsupported),  // 6
    entry(&zok::qk::unsupported),  // 7
    entry(&zok::qk::unsupported),  // 8
    entry(&zok::qk::unsupported),  // 9
    entry(&ext_service),           // 10
    entry(&ext_register),          // 11
    entry(&ext_gate),              // 12
    entry(&ext_free_gate),         // 13
    entry(&ext_run),               // 14
    entry(&ext_transfer),          // 15
    entry(&ext_release_object),    // 16
    entry(&ext_data_of),           // 17
    entry(&ext_routines),          // 18
};
static_assert(QK_EXT_RELEASE == 3);

}  // namespace

namespace zok::qk {

qk_extension* dwpen_load() {
  auto* ext = new (std::nothrow) dwpen_ext{};
  if (!ext) return nullptr;
  ext->base.methods = dwpen_methods;
  ext->base.flags = session().flags.load(std::memory_order_relaxed);
  ext->base.journal = qk_host_handle()->journal;
  session().live.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<qk_extension*>(&ext->base);
}

void dwpen_end() {
  session_state& s = session();
  qk_tpool* pool;
  qk_extension* epdl;
  {
    std::lock_guard<std::mutex> g(s.lock);
    pool = s.workers;
    epdl = s.epdl;
    s.workers = nullptr;
    s.epdl = nullptr;
  }
  // Ending the pool runs what is queued, then the workers end with their tasks.
  if (pool) method<qk_tp_release_fn>(pool->methods, QK_TP_RELEASE)(pool);
  if (epdl) method<qk_ext_release_fn>(epdl->methods, QK_EXT_RELEASE)(epdl);
}

}  // namespace zok::qk

void zok_dwpen_flags(uint32_t flags) { session().flags.store(flags, std::memory_order_relaxed); }

void zok_dwpen_wait_idle(void) {
  session_state& s = session();
  qk_tpool* workers;
  {
    std::lock_guard<std::mutex> g(s.lock);
    workers = s.workers;
  }
  if (!workers) return;
  host_event_record record{};
  host_wait_gate gate{};
  wtforev(&record, &gate);
  qk_handle* qk = qk_host_handle();
  qk_event_params params{};
  params.record = &record;
  qk_event* event = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &params, 0, 0);
  if (!event) return;
  if (method<qk_tp_notify_fn>(workers->methods, QK_TP_NOTIFY)(workers, event) == 0) {
    host_wait_gate* list[1] = {&gate};
    wtgwait(nullptr, 1, 1, list);
  }
  method<qk_ev_release_fn>(event->methods, QK_EV_RELEASE)(event);
}

void zok_dwpen_refuse(uint32_t which) { session().refuse.store(which, std::memory_order_relaxed); }

int64_t zok_dwpen_live(void) { return session().live.load(std::memory_order_relaxed); }
