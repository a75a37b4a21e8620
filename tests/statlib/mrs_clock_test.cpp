// Clock routines: the refresh rule of bkztod, the epoch and offset of
// qkzdttme, and qkztime against the host's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "runtime/startup.h"
#include "statlib/clock.h"
#include "zok/host.h"
#include "zok/qk.h"
#include "test_hooks.h"

namespace {

int refreshes = 0;
void count_refresh() { ++refreshes; }

double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Points the module's kernel-layer handle at a copy whose time record the
// test controls; restores the handle and bkz_lasttime afterwards.
class FakeKernel {
 public:
  enum Kind { kNoHandle, kNoTimeRecord, kNoRefresh, kFull };
  FakeKernel(Kind kind, int32_t tz_offset = 0)
      : saved_(Exported_QKHandle), saved_last_(bkz_lasttime.load()) {
    handle_ = *zok_gcb()->qk;
    record_ = {tz_offset, 0, kind == kFull ? count_refresh : nullptr};
    handle_.time = kind == kNoTimeRecord ? nullptr : &record_;
    Exported_QKHandle = kind == kNoHandle ? nullptr : &handle_;
    refreshes = 0;
  }
  ~FakeKernel() {
    Exported_QKHandle = saved_;
    bkz_lasttime.store(saved_last_);
  }

 private:
  qk_handle* saved_;
  int64_t saved_last_;
  qk_handle handle_;
  qk_time_record record_;
};

TEST(MrsClock, BkztodRefreshRule) {
  struct Case {
    const char* name;
    FakeKernel::Kind kind;
    int64_t last_from_now;  // bkz_lasttime relative to now; INT64_MIN: 0
    bool refresh;
  } cases[] = {
      {"never refreshed", FakeKernel::kFull, INT64_MIN, true},
      {"refreshed 2 s ago", FakeKernel::kFull, -2, false},
      {"refreshed now", FakeKernel::kFull, 0, false},
      {"refreshed 10 s ago", FakeKernel::kFull, -10, true},
      {"clock went back", FakeKernel::kFull, 100, true},
      {"no kernel layer", FakeKernel::kNoHandle, INT64_MIN, false},
      {"no time record", FakeKernel::kNoTimeRecord, INT64_MIN, false},
      {"no refresh entry", FakeKernel::kNoRefresh, INT64_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel(c.kind);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t last = c.last_from_now == INT64_MIN ? 0 : now + c.last_from_now;
    bkz_lasttime.store(last);
    const double before = unix_now();
    const double t = bkztod();
    const double after = unix_now();
    EXPECT_GE(t, before - 1e-3);
    EXPECT_LE(t, after + 1e-3);
    EXPECT_EQ(refreshes, c.refresh ? 1 : 0);
    if (c.refresh) {
      EXPECT_EQ(bkz_lasttime.load(), static_cast<int64_t>(std::floor(t)));
      bkztod();  // just refreshed: no second refresh
      EXPECT_EQ(refreshes, 1);
    } else {
      EXPECT_EQ(bkz_lasttime.load(), last);
    }
  }
}

TEST(MrsClock, QkzdttmeCountsFrom1960LessTheOffset) {
  struct Case {
    FakeKernel::Kind kind;
    int32_t tz_offset;
    double shift;  // expected qkzdttme - unix time - 315619200
  } cases[] = {{FakeKernel::kFull, 3600, -3600},
               {FakeKernel::kFull, -19800, 19800},
               {FakeKernel::kNoRefresh, 0, 0},
               {FakeKernel::kNoTimeRecord, 3600, 0},
               {FakeKernel::kNoHandle, 3600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz_offset);
    FakeKernel kernel(c.kind, c.tz_offset);
    const double before = unix_now();
    const double t = qkzdttme();
    const double after = unix_now();
    EXPECT_GE(t, before + 315619200.0 + c.shift - 1e-3);
    EXPECT_LE(t, after + 315619200.0 + c.shift + 1e-3);
  }
}

TEST(MrsClock, HostKernelLayerGivesTheHostsLocalClock) {
  // With the host's own time record, qkzdttme and the host clock wzdttme both
  // count local seconds from 1960; qkztime is their time of day.
  zok_clock_set(nullptr);
  const double host = wzdttme();
  const double ours = qkzdttme();
  EXPECT_NEAR(ours, host, 1.0);
  int32_t h = -1, m = -1;
  double s = -1;
  EXPECT_EQ(qkztime(&h, &m, &s), 0);
  const double host_day = std::fmod(wzdttme(), 86400.0);
  ASSERT_GE(h, 0);
  ASSERT_LE(h, 23);
  ASSERT_GE(m, 0);
  ASSERT_LE(m, 59);
  ASSERT_GE(s, 0.0);
  ASSERT_LT(s, 61.0);
  double diff = std::fabs(h * 3600 + m * 60 + s - host_day);
  EXPECT_LT(std::min(diff, 86400 - diff), 2.0);
  EXPECT_EQ(qkztime(nullptr, nullptr, nullptr), 0);
}

}  // namespace
