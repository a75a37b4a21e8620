// What the appendage tests share: the installed slot tables, a kernel-layer
// pool, data sets written into WORK, and the log and print lines.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/library.h"
#include "riskengine/appendage.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"

// Installs both appendages (once; a second install is a no-op).
inline void install_appendages() {
  ASSERT_EQ(wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0), 0);
  ASSERT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0), 0);
}

// The installed service of a slot, as its function type.
template <class F>
F slot_of(int32_t vector, int slot) {
  const zok_service_table* t = zok_service_vector(vector);
  return t && slot < t->count ? reinterpret_cast<F>(t->slots[slot]) : nullptr;
}

// Writes WORK.<member> as a CSV (its header row first).
inline void write_work(const std::string& member, const std::string& csv) {
  const char* dir = zok_libpath("WORK");
  ASSERT_NE(dir, nullptr);
  std::ofstream(std::string(dir) + "/" + member + ".csv") << csv;
}

// The log and print lines written while it lives.
class Output {
 public:
  Output() {
    zok_out_sink(sink, this);
    zok_out_reset();
  }
  ~Output() {
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  const std::vector<std::string>& log() const { return log_; }
  const std::vector<std::string>& print() const { return print_; }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& l : log_)
      if (l.rfind("ERROR: ", 0) == 0) out.push_back(l);
    return out;
  }
  void clear() {
    log_.clear();
    print_.clear();
  }

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<Output*>(arg);
    (dest == XP_PRINT ? self->print_ : self->log_).emplace_back(line, static_cast<size_t>(len));
  }
  std::vector<std::string> log_, print_;
};

// A kernel-layer pool for the objects of one test.
class TestPool {
 public:
  TestPool() {
    qk_pool_params params{};
    qk_handle* qk = zok_gcb()->qk;
    pool_ = qk->pool_create(qk, &params, nullptr, "APPENDAGE TEST");
  }
  ~TestPool() {
    if (pool_) pool_->ops->destroy(pool_);
  }
  TestPool(const TestPool&) = delete;
  TestPool& operator=(const TestPool&) = delete;
  qk_pool* get() const { return pool_; }

 private:
  qk_pool* pool_;
};

// An option record and its texts.
struct Options {
  transmat_text name{}, data{}, label{};
  transmat_options record{};
  Options(qk_pool* pool, const char* n, const char* d, int32_t type = 0) {
    set(&name, n);
    set(&data, d);
    record.name = &name;
    record.data = &data;
    record.label = &label;
    record.type = type;
    record.pool = pool;
  }
  static void set(transmat_text* t, const char* s) {
    t->text = s;
    t->length = static_cast<int16_t>(s ? std::char_traits<char>::length(s) : 0);
  }
};
