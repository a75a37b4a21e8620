// Shared pieces of the component server's tests: the module's start-up
// state, the log and journal lines a test reads, and counted host pools.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/startup.h"
#include "zok/dwp.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

// Every test runs as the module would after its start-up, with the stand-in
// runtime started; the session's tasks end after the last test.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
    ASSERT_EQ(zok_dwp_start(), 0);
  }
  void TearDown() override { zok_tasks_end(); }
};

template <class Fn>
Fn method_of(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// Collects the log lines written while it lives (from any thread).
class LogLines {
 public:
  LogLines() { zok_out_sink(&LogLines::sink, this); }
  ~LogLines() { zok_out_sink(nullptr, nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  bool contains(const std::string& part) {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<LogLines*>(arg);
    if (dest != XP_LOG) return;
    std::lock_guard<std::mutex> g(self->lock_);
    self->lines_.emplace_back(line, static_cast<size_t>(len));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The lines of a kernel-layer journal, as UTF-8 (4-byte characters below 128
// only, which is all the tests write).
struct JournalReader {
  qk_stream stream{};
  std::vector<std::string>* out = nullptr;
};

inline int journal_reader_line(qk_stream* s, const char32_t* text, int64_t count) {
  auto* r = reinterpret_cast<JournalReader*>(s);
  std::string line;
  for (int64_t i = 0; i < count; ++i)
    line.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  r->out->push_back(line);
  return 0;
}

inline std::vector<std::string> journal_lines(qk_journal* j) {
  std::vector<std::string> lines;
  JournalReader r;
  r.stream.tag = QK_STREAM_TAG;
  r.stream.writeline = journal_reader_line;
  r.out = &lines;
  auto dump = method_of<qk_jnl_dump_fn>(j->methods, QK_M_DUMP);
  EXPECT_EQ(dump(j, QK_DUMP_LINES, 0, &r.stream, 0, 0, 0, 0, 0), 0);
  return lines;
}

inline void journal_clear(qk_journal* j) {
  method_of<qk_jnl_clear_fn>(j->methods, QK_M_CLEAR)(j);
}

inline qk_journal* new_journal() {
  qk_handle* qk = qk_host_handle();
  return qk->journal_create(qk, nullptr, "test");
}

inline void release_journal(qk_journal* j) {
  method_of<qk_jnl_release_fn>(j->methods, QK_M_RELEASE)(j);
}

// The catalogue's text of a host status.
inline std::string status_text(uint32_t status) {
  const char* text = nullptr;
  int len = 0;
  if (wkread(XP_STATUS_GROUP, static_cast<int>(status & 0xFFFF), &text, &len) != 0) return {};
  return std::string(text, static_cast<size_t>(len));
}

// A host pool over the heap that counts its blocks and may refuse them.
struct CountingPool {
  host_pool base{&CountingPool::alloc, &CountingPool::release};
  bool refuse = false;
  int allocs = 0;
  int frees = 0;
  int64_t last_size = 0;
  int64_t last_flags = 0;

  static void* alloc(host_pool* p, int64_t size, int64_t flags) {
    auto* self = reinterpret_cast<CountingPool*>(p);
    self->last_size = size;
    self->last_flags = flags;
    if (self->refuse) return nullptr;
    ++self->allocs;
    void* b = ::operator new(static_cast<size_t>(size));
    if (flags & HOST_POOL_ZERO) std::memset(b, 0, static_cast<size_t>(size));
    return b;
  }
  static int release(host_pool* p, void* block, int64_t, int64_t) {
    ++reinterpret_cast<CountingPool*>(p)->frees;
    ::operator delete(block);
    return 0;
  }
};
static_assert(offsetof(CountingPool, base) == 0);
