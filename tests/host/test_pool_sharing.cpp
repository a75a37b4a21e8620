// Host pools shared by threads, injected allocation failures, live-block
// counts, and the named-pointer registry's pool.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "zok/host.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

TEST(PoolSharing, ThreadsAllocateAndReleaseFromOnePool) {
  host_pool* pool = xmpoolc(4096, 4096, 0);
  ASSERT_NE(pool, nullptr);
  constexpr int kThreads = 8, kBlocks = 2000;
  std::vector<std::thread> threads;
  std::vector<std::vector<unsigned char*>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        auto* b = static_cast<unsigned char*>(pool->alloc(pool, 24, HOST_POOL_ZERO));
        ASSERT_NE(b, nullptr);
        std::memset(b, t + 1, 24);
        if (i % 2) pool->release(pool, b, 24, 0);
        else kept[t].push_back(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // No block was handed out twice: each kept block still holds its writer's mark.
  for (int t = 0; t < kThreads; ++t)
    for (unsigned char* b : kept[t])
      for (int k = 0; k < 24; ++k) ASSERT_EQ(b[k], t + 1);
  EXPECT_EQ(zok_pool_live_blocks(pool), kThreads * kBlocks / 2);
  xmpoold(pool);
  EXPECT_EQ(zok_pool_live_blocks(pool), 0);
}

TEST(PoolSharing, TheNthAllocationOfTheThreadFails) {
  host_pool* a = xmpoolc(4096, 4096, 0);
  host_pool* b = xmpoolc(4096, 4096, 0);
  zok_pool_fail_next(3);
  EXPECT_NE(a->alloc(a, 8, 0), nullptr);
  EXPECT_NE(b->alloc(b, 8, 0), nullptr);
  // Another thread's allocations do not count.
  std::thread other([&] { EXPECT_NE(a->alloc(a, 8, 0), nullptr); });
  other.join();
  EXPECT_EQ(b->alloc(b, 8, 0), nullptr);  // the third, whatever the pool
  EXPECT_EQ(xmemdef(), 1);
  EXPECT_NE(a->alloc(a, 8, 0), nullptr);  // once only
  zok_pool_fail_next(1);
  zok_pool_fail_next(0);  // cancelled
  EXPECT_NE(a->alloc(a, 8, 0), nullptr);
  EXPECT_EQ(zok_pool_live_blocks(a), 4);
  EXPECT_EQ(zok_pool_live_blocks(b), 1);
  xmpoold(a);
  xmpoold(b);
}

TEST(PoolSharing, TheRegistrysPoolLastsAndFreesBlocksOneByOne) {
  host_pool* pool = xytpool(nullptr);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(xytpool(zok_gcb()->registry), pool);
  const int64_t live = zok_pool_live_blocks(pool);
  void* block = pool->alloc(pool, 40, HOST_POOL_ZERO);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(zok_pool_live_blocks(pool), live + 1);
  pool->release(pool, block, 40, 0);
  EXPECT_EQ(zok_pool_live_blocks(pool), live);
  pool->release(pool, block, 40, 0);  // a second release changes nothing
  EXPECT_EQ(zok_pool_live_blocks(pool), live);
}

}  // namespace
