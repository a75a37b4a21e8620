// The surroundings the statement drivers' tests set up around a run of the
// procedure: the spy pools in place of the host's (with the statement's own
// pools and its lines between the dispatcher's start and complete lines),
// task times that step by fixed amounts, and a library D in a directory of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/temp_library.h"
#include "data/library.h"
#include "harness.h"
#include "spy_pools.h"
#include "test_hooks.h"

// A statement's tests with the spy pools installed, the WORK library's path
// at hand, and the appendages refused by a test accepted again after it.
class SpyPoolDriver : public ::testing::Test {
 protected:
  // pool: the name the statement gives its pools; test: the name in the
  // dispatcher's "MSG: Start <test>" and "MSG: Complete <test>" lines.
  SpyPoolDriver(std::string pool, const std::string& test)
      : pool_(std::move(pool)), start_("MSG: Start " + test), complete_("MSG: Complete " + test) {}

  void SetUp() override {
    saved_handle_ = Exported_QKHandle;
    spy_pools::install(*saved_handle_);
    const char* work = zok_libpath("WORK");
    ASSERT_NE(work, nullptr);
    work_ = work;
  }
  void TearDown() override {
    Exported_QKHandle = saved_handle_;
    zok_appendage_refuse(nullptr);
  }

  // Every pool made through the spy handle was destroyed; how many of them
  // were the statement's own.
  size_t own_pools_destroyed() const {
    size_t mine = 0;
    for (const auto& p : spy_pools::pools) {
      mine += p->name == pool_;
      EXPECT_TRUE(p->destroyed) << p->name;
    }
    return mine;
  }

  // The lines of the log between the dispatcher's start and complete lines.
  std::vector<std::string> inner(const RsktstRun& r) const {
    std::vector<std::string> out;
    const auto& l = r.lines();
    auto start = std::find(l.begin(), l.end(), start_);
    auto end = std::find(l.begin(), l.end(), complete_);
    EXPECT_TRUE(start != l.end() && end != l.end()) << r.log().all();
    if (start != l.end() && end != l.end() && start < end) out.assign(start + 1, end);
    return out;
  }

  std::string work_;

 private:
  qk_handle* saved_handle_ = nullptr;
  std::string pool_, start_, complete_;
};

// The task times a driver prints, while the object lives: each reading is
// 1.5 s of elapsed time and 0.25 s of CPU time after the one before.
class SteppingTaskTimes {
 public:
  SteppingTaskTimes() { zok_ttinfo_set(reading); }
  ~SteppingTaskTimes() { zok_ttinfo_set(nullptr); }
  SteppingTaskTimes(const SteppingTaskTimes&) = delete;
  SteppingTaskTimes& operator=(const SteppingTaskTimes&) = delete;

 private:
  static void reading(double* cpu, double* elapsed) {
    static double cpu_ms = 0, elapsed_ms = 0;
    cpu_ms += 250;
    elapsed_ms += 1500;
    *cpu = cpu_ms;
    *elapsed = elapsed_ms;
  }
};

// The library D in a fresh directory of its own for each test.
class LibraryDDriver : public ::testing::Test, protected TempLibrary {
 protected:
  void SetUp() override { ASSERT_TRUE(make_library("D")); }
};
