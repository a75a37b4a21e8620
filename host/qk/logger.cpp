// The logger service of the kernel-layer stand-in (slot 4 of the handle).
//
// Loggers are named with dotted paths ("App.Risk.Risk.AddModel"); each is
// made on its first lookup and kept for the session, so a logger pointer
// never goes stale.  A logger's own level is set by the host; its inherited
// level is the own level of its nearest dotted ancestor that has one, and is
// brought up to date for every logger whenever an own level changes.
//
// The service renders formats of 4-byte characters with the kernel layer's
// formatter and writes each trace as one whole log line.  Rendered texts and
// captured events are kept per thread: the product renders, then writes, on
// one thread, and never frees either.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "log/engine.h"
#include "qk/internal.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "test_hooks.h"

namespace {

struct logger_impl {
  qk_logger base;  // must stay first: the product sees only this
  std::string name;
};

struct service_state {
  std::mutex lock;
  std::map<std::string, logger_impl*> loggers;  // never erased
  std::set<std::string> refused;
  std::atomic<uint8_t> answer{0};
  std::atomic<uint64_t> renders{0};
  std::atomic<uint64_t> queries{0};
};

service_state& state() {
  static auto* s = new service_state;  // never destroyed: traces may come at exit
  return *s;
}

thread_local std::u32string rendered;
thread_local qk_logger_event captured;

// Caller holds the lock.
int32_t inherited_level(service_state& s, const std::string& name) {
  std::string path = name;
  for (size_t dot = path.rfind('.'); dot != std::string::npos; dot = path.rfind('.')) {
    path.resize(dot);
    auto it = s.loggers.find(path);
    if (it != s.loggers.end() && it->second->base.level != 0) return it->second->base.level;
  }
  return 0;
}

void store_level(int32_t* field, int32_t value) {
  std::atomic_ref<int32_t>(*field).store(value, std::memory_order_relaxed);
}

qk_logger_event* lg_capture(qk_logger*, uint32_t code, va_list* ap) {
  captured = qk_logger_event{};
  captured.code = code;
  if (ap) {
    va_list copy;
    va_copy(copy, *ap);
    for (uint64_t& word : captured.args) word = va_arg(copy, uint64_t);
    va_end(copy);
  }
  return &captured;
}

uint8_t lg_is_enabled(qk_logger*, int32_t) {
  service_state& s = state();
  s.queries.fetch_add(1, std::memory_order_relaxed);
  return s.answer.load(std::memory_order_relaxed);
}

const char32_t* lg_render(qk_logger*, uint64_t, const char32_t* format, uint64_t length,
                          va_list* ap) {
  state().renders.fetch_add(1, std::memory_order_relaxed);
  if (!format || !ap) return nullptr;
  rendered = zok::qk::format_wide(format, length, *ap);
  return rendered.c_str();
}

const char* level_name(int32_t level) {
  static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  return level >= 1 && level <= 6 ? names[level - 1] : nullptr;
}

// A character that UTF-8 cannot carry is written as '?'.
void append_utf8(std::string& out, const char32_t* text) {
  for (; *text; ++text) {
    std::string one;
    if (!zok::qk::narrow_utf8(text, 1, one)) one = "?";
    out += one;
  }
}

int lg_write(qk_logger* lg, int32_t level, uint64_t, uint64_t, uint64_t, const char* line,
             const char* file, int64_t name_offset, const char32_t* text,
             const qk_logger_event* event) {
  if (!lg) return static_cast<int>(QK_INVALID);
  std::string out = reinterpret_cast<logger_impl*>(lg)->name;
  out += ' ';
  if (const char* n = level_name(level))
    out += n;
  else
    out += "LEVEL" + std::to_string(level);
  if (file) {
    const size_t len = std::char_traits<char>::length(file);
    const size_t at = name_offset > 0 && static_cast<size_t>(name_offset) < len
                          ? static_cast<size_t>(name_offset)
                          : 0;
    out += ' ';
    out += file + at;
    if (line) out += std::string("(") + line + ")";
  }
  out += ": ";
  if (text) {
    append_utf8(out, text);
  } else if (event) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "ARM event 0x%08X", event->code);
    out += buf;
  }
  zok::log::write_separate_line(XP_LOG, out.data(), out.size());
  return 0;
}

template <typename Fn>
void* entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

void* const logger_methods[QK_LOGGER_METHODS] = {
    entry(&lg_capture),             // 1
    entry(&lg_is_enabled),          // 2
    entry(&lg_render),              // 3
    entry(&lg_write),               // 4
    entry(&zok::qk::unsupported),   // 5
    entry(&zok::qk::unsupported),   // 6
    entry(&zok::qk::unsupported),   // 7
    entry(&zok::qk::unsupported),   // 8
};

// Caller holds the lock.
logger_impl* find_or_make(service_state& s, const std::string& name) {
  auto it = s.loggers.find(name);
  if (it != s.loggers.end()) return it->second;
  auto* lg = new (std::nothrow) logger_impl{};
  if (!lg) return nullptr;
  lg->base.methods = logger_methods;
  lg->name = name;
  lg->base.inherited = inherited_level(s, name);
  try {
    s.loggers.emplace(name, lg);
  } catch (...) {
    delete lg;
    return nullptr;
  }
  return lg;
}

qk_logger* slot_logger_get(qk_handle*, const char32_t* name, uint64_t length) {
  if (!name || length == 0) return nullptr;
  std::string key;
  if (!zok::qk::narrow_utf8(name, length, key)) return nullptr;
  service_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.refused.count(key)) return nullptr;
  logger_impl* lg = find_or_make(s, key);
  return lg ? &lg->base : nullptr;
}

}  // namespace

namespace zok::qk {

qk_logger_get_fn logger_service() { return slot_logger_get; }

}  // namespace zok::qk

void zok_logger_set_level(const char* name, int32_t level) {
  if (!name || !*name) return;
  service_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  logger_impl* lg = find_or_make(s, name);
  if (!lg) return;
  store_level(&lg->base.level, level);
  for (auto& [key, other] : s.loggers) store_level(&other->base.inherited, inherited_level(s, key));
}

void zok_logger_refuse(const char* name, int refuse) {
  service_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!name) {
    s.refused.clear();
  } else if (refuse) {
    s.refused.insert(name);
  } else {
    s.refused.erase(name);
  }
}

void zok_logger_answer(uint8_t answer) { state().answer.store(answer, std::memory_order_relaxed); }

uint64_t zok_logger_renders(void) { return state().renders.load(std::memory_order_relaxed); }

uint64_t zok_logger_queries(void) { return state().queries.load(std::memory_order_relaxed); }
