// Remote calls on one instance from many threads at once: the call count of
// the runtime's statistics is exact, the component reference's count comes
// back to where it was, every call is bound to its task in turn, and the
// instance is freed once when it is deleted.  Interface objects' counts
// stay exact under AddRef and Release from many threads as well.
#include <thread>
#include <vector>

#include "riskserver/class.h"
#include "riskserver/server_test_util.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCalls = 10000;
constexpr int kGetEnvInfo = 8;
constexpr int kAddModel = 12;

// SetUp builds the class object and the one instance whose reference ref_ both tests use. TearDown
// undoes them in reverse: delete the instance, release the class object, end the class data, then
// free the pool.
class RiskThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zok_dwp_context(&ctx_), 0);
    instances_ = zok_dwp_instances();
    refs_ = zok_dwp_refs_live();
    runtime_blocks_ = zok_pool_live_blocks(ctx_.runtime->pool);
    pool_ = xmpoolc(65536, 65536, 0);
    monitor_ = {pool_, ctx_.runtime, nullptr};
    dwp_entry_args args{&monitor_, &class_data_};
    ASSERT_EQ(zokrsk(nullptr, &args), 0);
    cd()->pool = pool_;
    void* object = nullptr;
    ASSERT_EQ(cd()->init_class_object(cd(), nullptr, &object), 0);
    cls_ = static_cast<rsk_class_object*>(object);
    ASSERT_NE(cls_->class_entry, nullptr);
    // The count of ref_ after this call is the value the remote-call test expects to find again.
    ASSERT_EQ(cls_->class_methods->new_instance(cls_, &ctx_, &ref_), 0);
  }

  void TearDown() override {
    // Runtime blocks are counted just before the delete, so the blocks a test itself left live
    // stay out of the minus-two check.
    const int64_t blocks = zok_pool_live_blocks(ctx_.runtime->pool);
    EXPECT_EQ(cls_->class_methods->delete_instance(cls_, &ctx_, ref_), 0);
    // The instance went once: its record and its block, its reference.
    EXPECT_EQ(zok_dwp_instances(), instances_);
    EXPECT_EQ(zok_dwp_refs_live(), refs_);
    EXPECT_EQ(zok_pool_live_blocks(ctx_.runtime->pool), blocks - 2);
    EXPECT_EQ(cls_->class_methods->release(cls_, &ctx_, nullptr), 0);
    // The class object's last release returns the runtime pool to the count SetUp saw.
    EXPECT_EQ(zok_pool_live_blocks(ctx_.runtime->pool), runtime_blocks_);
    EXPECT_EQ(cd()->term_class_data(cd()), 0);
    xmpoold(pool_);
    ctx_.terminate(&ctx_);
  }

  rsk_class_data* cd() { return static_cast<rsk_class_data*>(class_data_); }

  dwp_context ctx_{};
  int64_t instances_ = 0, refs_ = 0, runtime_blocks_ = 0;
  host_pool* pool_ = nullptr;
  dwp_monitor monitor_{};
  void* class_data_ = nullptr;
  rsk_class_object* cls_ = nullptr;
  dwp_comp_ref* ref_ = nullptr;
};

TEST_F(RiskThreads, RemoteCallsOnOneInstanceCountExactly) {
  dwp_call_stats* stats = ctx_.runtime->stats;
  const int64_t calls = stats->calls;
  const double elapsed = stats->elapsed;
  const int64_t count = ref_->count;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      dwp_context c{};
      if (zok_dwp_context(&c) != 0) {
        // A thread with no context marks all of its calls wrong instead of making them.
        wrong[t] = kCalls;
        return;
      }
      for (int i = 0; i < kCalls; ++i) {
        // retval starts at 1, so a call that never writes it is counted wrong.
        uint64_t retval = 1;
        dwp_remote_request request{};
        request.ref = ref_;
        // The cells hold two UTF-32 texts, the round number and the address where the call stores
        // its result.
        request.method = kAddModel + 2;
        request.cells[0] = reinterpret_cast<uint64_t>(U"model");
        request.cells[1] = reinterpret_cast<uint64_t>(U"description");
        request.cells[2] = static_cast<uint64_t>(i);
        request.cells[3] = reinterpret_cast<uint64_t>(&retval);
        const int32_t rc = zok_dwp_remote_call(&request, &c);
        // A call is counted right only when rc is 0, status is 1 and retval was set to 0.
        wrong[t] += rc != 0 || request.status != 1 || retval != 0;
      }
      c.terminate(&c);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  // The statistics must count every call: 8 threads × 10000 calls add exactly 80000.
  EXPECT_EQ(stats->calls, calls + kThreads * kCalls);
  // Elapsed time can only grow; its exact value depends on timing.
  EXPECT_GE(stats->elapsed, elapsed);
  EXPECT_EQ(ref_->count, count);
  // The task frame stays attached to the reference after the calls. Its holder fields must show
  // that no task still has it bound.
  ASSERT_NE(ref_->task.frame, nullptr);
  EXPECT_EQ(ref_->task.frame->task, nullptr);  // no task holds it any more
  EXPECT_EQ(ref_->task.frame->holds, 0);
  EXPECT_EQ(zok_dwp_attached(), 0);
}

TEST_F(RiskThreads, InterfaceCountsStayExact) {
  dwp_iface_object* iface = zok_dwp_iface_new(ref_);
  ASSERT_NE(iface, nullptr);
  using count_fn = int32_t (*)(dwp_iface_object*, dwp_context*, int32_t*);
  // The first two entries of iface_methods are called as AddRef and Release, with the optional
  // last argument receiving the new count.
  auto add_ref = reinterpret_cast<count_fn>(cd()->iface_methods[0]);
  auto release = reinterpret_cast<count_fn>(cd()->iface_methods[1]);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      dwp_context c{};
      if (zok_dwp_context(&c) != 0) {
        wrong[t] = 1;
        return;
      }
      for (int i = 0; i < kCalls; ++i) {
        wrong[t] += add_ref(iface, &c, nullptr) != 0;
        // Every tenth round makes one interface call while this thread holds its extra count: 1000
        // calls per thread, each expected to return 1.
        if (i % 10 == 0) {
          uint64_t retval = 1;
          wrong[t] += zok_dwp_iface_call(iface, &c, kGetEnvInfo, nullptr, 0, &retval) != 1;
        }
        wrong[t] += release(iface, &c, nullptr) != 0;
      }
      c.terminate(&c);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  // Each AddRef was matched by a Release, so the count is back to the 1 that zok_dwp_iface_new
  // gave it.
  EXPECT_EQ(iface->count, 1);
  int32_t n = -1;
  // The last release reports 0 through n and frees the object, so no interface object is left
  // live.
  EXPECT_EQ(release(iface, &ctx_, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(zok_dwp_ifaces_live(), 0);
}

}  // namespace
