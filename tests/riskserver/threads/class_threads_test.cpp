// The class's counts under calls from several threads at once: the class
// object's count, changed by AddRef and Release and by every instance's New
// and destructor, ends exact.
#include <thread>
#include <vector>

#include "riskserver/class.h"
#include "riskserver/server_test_util.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

TEST(RiskClassThreads, CountsStayExactUnderCallsFromManyThreads) {
  dwp_context ctx{};
  ASSERT_EQ(zok_dwp_context(&ctx), 0);
  host_pool* runtime_pool = ctx.runtime->pool;
  // These baselines are taken before the class exists, so the final checks compare against what
  // earlier tests left, not against zero.
  const int64_t blocks = zok_pool_live_blocks(runtime_pool);
  const int64_t instances = zok_dwp_instances();
  const int64_t refs = zok_dwp_refs_live();

  host_pool* pool = xmpoolc(65536, 65536, 0);
  dwp_monitor monitor{pool, ctx.runtime, nullptr};
  void* class_data = nullptr;
  dwp_entry_args args{&monitor, &class_data};
  // zokrsk fills class_data through args. The test then points the class data at its own pool, so
  // term_class_data can be checked to leave that pool with no live blocks.
  ASSERT_EQ(zokrsk(nullptr, &args), 0);
  auto* cd = static_cast<rsk_class_data*>(class_data);
  cd->pool = pool;
  void* object = nullptr;
  ASSERT_EQ(cd->init_class_object(cd, nullptr, &object), 0);
  auto* cls = static_cast<rsk_class_object*>(object);
  const dwp_class_methods* ops = cls->class_methods;

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread needs its own context. If zok_dwp_context fails, that counts as one failure and
    // the thread stops at once.
    threads.emplace_back([&, t] {
      dwp_context c{};
      if (zok_dwp_context(&c) != 0) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // Each round adds one count and releases one, and creates an instance and deletes it. So
        // after all 4 × 200 rounds the class object's count is back at 1.
        failures[t] += ops->add_ref(cls, &c, nullptr) != 0;
        dwp_comp_ref* ref = nullptr;
        failures[t] += ops->new_instance(cls, &c, &ref) != 0;
        failures[t] += ops->release(cls, &c, nullptr) != 0;
        // The delete is made only when new_instance set ref; a failed new_instance was already
        // counted.
        if (ref) failures[t] += ops->delete_instance(cls, &c, ref) != 0;
      }
      c.terminate(&c);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(cls->count, 1);
  EXPECT_EQ(zok_dwp_instances(), instances);
  EXPECT_EQ(zok_dwp_refs_live(), refs);

  // The release goes through the main context because the worker contexts have all been
  // terminated.
  EXPECT_EQ(ops->release(cls, &ctx, nullptr), 0);  // the last count ends the class object
  EXPECT_EQ(zok_pool_live_blocks(runtime_pool), blocks);
  EXPECT_EQ(cd->term_class_data(cd), 0);
  EXPECT_EQ(zok_pool_live_blocks(pool), 0);
  xmpoold(pool);
  ctx.terminate(&ctx);
}

}  // namespace
