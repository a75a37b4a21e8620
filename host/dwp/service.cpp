// The stand-in component runtime: its named service with the context
// template, the pool holder and the runtime object, and the registry entries
// that announce it.
//
// Starting the runtime registers the service and the start callback; shutting
// it replaces both with the "down" mark, so that a context asked for after
// the shutdown is refused rather than starting the runtime again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/control.h"
#include "dwp/internal.h"
#include "qk/internal.h"
#include "zok/dwp.h"
#include "zok/host.h"
#include "zok/log.h"
#include "test_hooks.h"

namespace {

thread_local int32_t attach_count = 0;

// Reports 1 only on the first attach of a thread since its last detach; nested attaches report 0.
// The count is per thread, so each thread attaches on its own.
int32_t rt_attach(dwp_runtime*) {
  if (attach_count > 0) return 0;
  attach_count = 1;
  return 1;
}

void rt_detach(dwp_runtime*) { attach_count = 0; }

// Blocks the runtime hands out, such as error texts, come from std::malloc, so this free matches
// them.
void mem_free(dwp_memory*, void* block) { std::free(block); }

dwp_memory memory_service = {mem_free};

dwp_memory* rt_memory(dwp_runtime*) { return &memory_service; }

// The status the context's error information carries, else its status word.
int32_t error_status(const dwp_context* context) {
  if (const auto* info = static_cast<const dwp_error_info*>(context->error_info)) return info->status;
  return context->status;
}

int32_t rt_error_text(dwp_runtime*, dwp_context* context, char32_t** text, int32_t* length) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (!context || !text || !length) return static_cast<int32_t>(QK_INVALID);
  // Only the low 16 bits select the catalogue message. If the catalogue has no text for them, the
  // message becomes "status N", where N is the whole status as a signed number.
  const auto status = static_cast<uint32_t>(error_status(context));
  const char* msg = nullptr;
  int len = 0;
  char buf[32];
  if (wkread(XP_STATUS_GROUP, static_cast<int>(status & 0xFFFF), &msg, &len) != 0) {
    len = std::snprintf(buf, sizeof buf, "status %d", static_cast<int32_t>(status));
    msg = buf;
  }
  // The catalogue's texts are ASCII.
  auto* copy = static_cast<char32_t*>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(char32_t)));
  if (!copy) return static_cast<int32_t>(DWP_NO_MEMORY);
  for (int i = 0; i < len; ++i) copy[i] = static_cast<unsigned char>(msg[i]);
  copy[len] = U'\0';
  *text = copy;
  *length = len;
  return 0;
}

// A trace text is one block: the record, then its characters.
dwp_trace_text* trace_block(int64_t capacity) {
  // The record and its characters come from one allocation, so a single free releases both. text
  // points just past the record.
  const size_t bytes = sizeof(dwp_trace_text) + static_cast<size_t>(capacity) * sizeof(char32_t);
  auto* t = static_cast<dwp_trace_text*>(std::malloc(bytes));
  if (!t) return nullptr;
  t->text = reinterpret_cast<char32_t*>(t + 1);
  t->capacity = capacity;
  return t;
}

constexpr int64_t kTraceRoom = 256;

int32_t rt_trace_start(dwp_runtime*, const char32_t* format, uint64_t length, va_list* args,
                       dwp_trace_text** out) {
  if (out) *out = nullptr;
  if (!format || !args || !out) return static_cast<int32_t>(QK_INVALID);
  std::u32string text;
  try {
    text = zok::qk::format_wide(format, length, *args);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(DWP_NO_MEMORY);
  }
  const auto n = static_cast<int64_t>(text.size());
  // The capacity is at least 256 and otherwise the text plus its NUL: a 10-character text gets
  // 256, and a 300-character text gets 301.
  dwp_trace_text* t = trace_block(n + 1 > kTraceRoom ? n + 1 : kTraceRoom);
  if (!t) return static_cast<int32_t>(DWP_NO_MEMORY);
  std::memcpy(t->text, text.data(), static_cast<size_t>(n) * sizeof(char32_t));
  t->text[n] = U'\0';
  t->length = n;
  *out = t;
  return 0;
}

int32_t rt_trace_grow(dwp_runtime*, dwp_trace_text** trace, int64_t capacity) {
  if (!trace || !*trace) return static_cast<int32_t>(QK_INVALID);
  dwp_trace_text* old = *trace;
  // Asking for no more room than the block already has changes nothing. Requests above 2^40
  // characters are refused before any allocation.
  if (capacity <= old->capacity) return 0;
  if (capacity > (int64_t{1} << 40)) return static_cast<int32_t>(DWP_NO_MEMORY);
  dwp_trace_text* t = trace_block(capacity);
  if (!t) return static_cast<int32_t>(DWP_NO_MEMORY);
  // Copies length + 1 characters so the NUL comes along. The old block is then freed and *trace
  // replaced, so any pointer kept to the old block, or to its text, no longer holds.
  std::memcpy(t->text, old->text, static_cast<size_t>(old->length + 1) * sizeof(char32_t));
  t->length = old->length;
  std::free(old);
  *trace = t;
  return 0;
}

const dwp_text_service text_service = {rt_error_text, rt_trace_start, rt_trace_grow};
dwp_call_stats stats{};

int32_t ctx_terminate(dwp_context* context) {
  if (context) zok::dwp::free_error_info(context);
  return 0;
}

template <class Fn>
Fn method(void* const* methods, int number) {
  // Method numbers count from 1: number 1 is methods[0].
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// Traces of the runtime go to the logger "DWP" at level 3, by the same rule
// as the product's traces.
void ctx_trace(dwp_context*, const void* second, void*, va_list* args) {
  if (!second || !args) return;
  qk_handle* qk = qk_host_handle();
  qk_logger* lg = qk->logger_get ? qk->logger_get(qk, U"DWP", 3) : nullptr;
  if (!lg) return;
  const int32_t level = 3;
  bool on;
  // The logger's own level decides if it is set, otherwise its inherited level, and only when both
  // are 0 is the logger asked. A level of 2 lets these level-3 traces through; a level of 4 stops
  // them.
  if (lg->level != 0)
    on = lg->level <= level;
  else if (lg->inherited != 0)
    on = lg->inherited <= level;
  else
    on = method<qk_lg_is_enabled_fn>(lg->methods, QK_LG_IS_ENABLED)(lg, level) != 0;
  if (!on) return;
  const auto* format = static_cast<const char32_t*>(second);
  uint64_t length = 0;
  while (format[length]) ++length;
  const char32_t* text =
      method<qk_lg_render_fn>(lg->methods, QK_LG_RENDER)(lg, 0, format, length, args);
  if (text)
    method<qk_lg_write_fn>(lg->methods, QK_LG_WRITE)(lg, level, 0, 0, 0, nullptr, nullptr, 0,
                                                     text, nullptr);
}

int32_t context_init(dwp_context* context, uint64_t size, const dwp_context_source* source);

// One runtime, pool holder and service for the process, guarded by lock. made records whether make
// has filled them.
struct runtime_state {
  std::mutex lock;
  bool made = false;
  dwp_runtime runtime{};
  dwp_pool_holder holder{};
  dwp_service service{};
};

runtime_state& state() {
  static auto* s = new runtime_state;  // never destroyed: contexts may outlive statics
  return *s;
}

// Caller holds the lock.
bool make(runtime_state& s) {
  // When no session pool exists, made stays false, so a later call tries again.
  if (s.made) return true;
  host_pool* pool = zok_session_block_pool();
  if (!pool) return false;
  s.runtime = {rt_attach, rt_detach, &text_service, rt_memory, &stats, pool};
  s.holder.pool = pool;
  // The context template that context_init copies into each new context.
  dwp_context& t = s.service.context;
  t = dwp_context{};
  t.terminate = ctx_terminate;
  t.ops = &zok::dwp::context_ops;
  t.status_ops = &zok::dwp::status_ops;
  t.notify = zok::dwp::notify_service();
  t.runtime = &s.runtime;
  t.pool_holder = &s.holder;
  t.trace = ctx_trace;
  t.service = &s.service;
  s.service.pool_holder = &s.holder;
  s.service.runtime = &s.runtime;
  s.service.context_init = context_init;
  s.made = true;
  return true;
}

int32_t context_init(dwp_context* context, uint64_t size, const dwp_context_source* source) {
  // The size check comes before anything is written, so a caller's buffer smaller than dwp_context
  // is never touched.
  if (!context || size < sizeof(dwp_context)) return static_cast<int32_t>(QK_INVALID);
  dwp_service* service = source && source->service ? source->service : &state().service;
  std::memset(context, 0, sizeof(dwp_context));
  *context = service->context;
  context->method = nullptr;
  context->iface_method = nullptr;
  context->error_info = nullptr;
  context->error_word = 0;
  context->pool_holder = service->pool_holder;
  dwp_runtime* rt = service->runtime;
  // Memory given by the source wins; otherwise the runtime's memory service is used, or null when
  // the runtime has none.
  if (source && source->memory)
    context->memory = source->memory;
  else
    context->memory = rt && rt->memory ? rt->memory(rt) : nullptr;
  context->memory_word = source ? source->memory_word : 0;
  return 0;
}

// Registered under the start-callback name, so the registry can start the runtime through
// zok_dwp_start.
int32_t start_callback(void) { return zok_dwp_start(); }

}  // namespace

namespace zok::dwp {

// Builds the runtime on first use, under the lock. Returns null while no session pool is
// available.
dwp_runtime* runtime() {
  runtime_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return make(s) ? &s.runtime : nullptr;
}

host_pool* runtime_pool() {
  dwp_runtime* rt = runtime();
  return rt ? rt->pool : nullptr;
}

}  // namespace zok::dwp

int32_t zok_dwp_start(void) {
  runtime_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!make(s)) return static_cast<int32_t>(DWP_NO_MEMORY);
  host_registry* reg = zok_session_registry();
  // The down mark is cleared before the service and callback are registered again, so a restart
  // after a shutdown announces the runtime as up.
  xytnsp(reg, DWP_SERVICE_DOWN_NAME, nullptr);
  xytnsp(reg, DWP_SERVICE_NAME, &s.service);
  xytnsp(reg, DWP_START_CALLBACK_NAME, reinterpret_cast<void*>(start_callback));
  return 0;
}

// made is left set, so the runtime object stays built. The down mark holds the same service that
// was registered before.
void zok_dwp_shutdown(void) {
  runtime_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  host_registry* reg = zok_session_registry();
  xytnsp(reg, DWP_SERVICE_NAME, nullptr);
  xytnsp(reg, DWP_START_CALLBACK_NAME, nullptr);
  xytnsp(reg, DWP_SERVICE_DOWN_NAME, &s.service);
}

// Reports only the calling thread's attach state, because attach_count is thread-local.
int32_t zok_dwp_attached(void) { return attach_count; }

int32_t zok_dwp_context(dwp_context* context) {
  // Registers the runtime through zok_dwp_start, then fills the context from the process-wide
  // template without a source.
  if (const int32_t rc = zok_dwp_start(); rc != 0) return rc;
  return context_init(context, sizeof(dwp_context), nullptr);
}
