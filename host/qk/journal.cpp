// Journals of the kernel-layer stand-in: objects that collect status and
// message lines, say whether they hold any, write them into an output stream
// and forget them on request.  Lines are kept as 4-byte characters, formatted
// when posted (the argument list lives only for the call).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "log/engine.h"
#include "qk/internal.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace zok::qk {

namespace {

struct journal_impl {
  qk_journal base;  // must stay first: the product sees only this
  std::mutex lock;
  std::vector<std::u32string> entries;
  std::string name;
  bool to_log = false;  // each line also goes to the log, as "name: line"
};

// Journals alive now: a released or foreign pointer is refused instead of
// being used.
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}
std::unordered_set<journal_impl*>& registry() {
  static auto* live = new std::unordered_set<journal_impl*>;
  return *live;
}

journal_impl* live_journal(void* obj) {
  auto* j = static_cast<journal_impl*>(obj);
  std::lock_guard<std::mutex> g(registry_lock());
  return j && registry().count(j) ? j : nullptr;
}

void post(journal_impl* j, std::u32string line) {
  if (j->to_log) {
    std::string out = j->name + ": ";
    for (char32_t c : line) {
      std::string one;
      out += narrow_utf8(&c, 1, one) ? one : "?";
    }
    zok::log::write_separate_line(XP_LOG, out.data(), out.size());
  }
  std::lock_guard<std::mutex> g(j->lock);
  j->entries.push_back(std::move(line));
}

}  // namespace

bool journal_post_line(qk_journal* journal, const std::string& line) {
  journal_impl* j = live_journal(journal);
  if (!j) return false;
  try {
    post(j, widen_utf8(line.data(), line.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

int jnl_release(qk_journal* obj) {
  auto* j = static_cast<journal_impl*>(static_cast<void*>(obj));
  {
    std::lock_guard<std::mutex> g(registry_lock());
    if (!j || !registry().erase(j)) return static_cast<int>(QK_INVALID);
  }
  delete j;
  return 0;
}

int jnl_clear(qk_journal* obj) {
  journal_impl* j = live_journal(obj);
  if (!j) return static_cast<int>(QK_INVALID);
  std::lock_guard<std::mutex> g(j->lock);
  j->entries.clear();
  return 0;
}

int jnl_message(void* obj, uint64_t, uintptr_t format, uintptr_t length, va_list* ap) {
  journal_impl* j = live_journal(obj);
  if (!j || !ap) return static_cast<int>(QK_INVALID);
  post(j, format_wide(reinterpret_cast<const char32_t*>(format), length, *ap));
  return 0;
}

int jnl_status(void* obj, uint64_t, int64_t status, va_list* ap) {
  journal_impl* j = live_journal(obj);
  if (!j) return static_cast<int>(QK_INVALID);
  const auto code = static_cast<uint32_t>(status);
  const char* text = nullptr;
  int len = 0;
  if (ap && wkread(XP_STATUS_GROUP, static_cast<int>(code & 0xFFFF), &text, &len) == 0) {
    // The catalogue texts are short; a longer rendering is cut, not refused.
    std::vector<char> buf(8192);
    int n = xpslstv(0, buf.data(), static_cast<int>(buf.size()) - 1, text, len, ap);
    if (n < 0) n = 0;
    post(j, widen_utf8(buf.data(), static_cast<size_t>(n)));
  } else {
    char line[32];
    int n = std::snprintf(line, sizeof line, "Status 0x%08X.", code);
    post(j, widen_utf8(line, static_cast<size_t>(n)));
  }
  return 0;
}

uint8_t jnl_has_entries(qk_journal* obj) {
  journal_impl* j = live_journal(obj);
  if (!j) return 0;
  std::lock_guard<std::mutex> g(j->lock);
  return j->entries.empty() ? 0 : 1;
}

int jnl_dump(qk_journal* obj, uint64_t flags, uint64_t, qk_stream* stream, uint64_t, uint64_t,
             uint64_t, uint64_t, uint64_t) {
  journal_impl* j = live_journal(obj);
  if (!j) return static_cast<int>(QK_INVALID);
  if (!stream) return 0;
  const bool lines = (flags & QK_DUMP_LINES) != 0;
  if (stream->tag != QK_STREAM_TAG || (lines ? !stream->writeline : !stream->write))
    return static_cast<int>(QK_INVALID);
  // The callbacks run without the journal's lock, so that a stream may post
  // to the journal it is dumping without waiting on itself.
  std::vector<std::u32string> copy;
  {
    std::lock_guard<std::mutex> g(j->lock);
    copy = j->entries;
  }
  for (const std::u32string& e : copy) {
    int rc;
    if (lines) {
      rc = stream->writeline(stream, e.data(), static_cast<int64_t>(e.size()));
    } else {
      std::string bytes;
      if (!narrow_utf8(e.data(), e.size(), bytes)) return static_cast<int>(QK_BAD_CHAR);
      rc = stream->write(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    if (rc != 0) return rc;
  }
  return 0;
}

template <typename Fn>
void* entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

void* const journal_methods[QK_JOURNAL_METHODS] = {
    entry(&jnl_release),      // 1
    entry(&unsupported),      // 2
    entry(&jnl_clear),        // 3
    entry(&unsupported),      // 4
    entry(&unsupported),      // 5 message to buffer
    entry(&jnl_message),      // 6 message to journal
    entry(&unsupported),      // 7 status to buffer
    entry(&jnl_status),       // 8 status to journal
    entry(&unsupported),      // 9
    entry(&jnl_has_entries),  // 10
    entry(&jnl_dump),         // 11
};

qk_journal* slot_journal_create(qk_handle*, const qk_journal_params*, const char* name) {
  auto* j = new (std::nothrow) journal_impl{};
  if (!j) return nullptr;
  j->base.methods = journal_methods;
  j->name = name ? name : "";
  std::lock_guard<std::mutex> g(registry_lock());
  registry().insert(j);
  return &j->base;
}

}  // namespace

qk_journal_create_fn journal_create_service() { return slot_journal_create; }

qk_journal* journal_create_logged(const char* name) {
  qk_journal* j = slot_journal_create(nullptr, nullptr, name);
  if (j) reinterpret_cast<journal_impl*>(j)->to_log = true;
  return j;
}

}  // namespace zok::qk
