// Atomic words and the lock-bit stack under eight threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "riskserver/atomics.h"

namespace {

constexpr int kThreads = 8;

TEST(AtomicsThreads, ConcurrentAddsGiveTheExactTotal) {
  constexpr int64_t kAdds = 1000000;
  int64_t word = 0;
  qkAtomicInit(&word, 0);
  std::atomic<int64_t> last_seen_max{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      int64_t mine = 0;
      for (int64_t i = 0; i < kAdds; ++i) mine = std::max(mine, qkAtomicAdd(&word, 1));
      int64_t seen = last_seen_max.load();
      while (mine > seen && !last_seen_max.compare_exchange_weak(seen, mine)) {
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::atomic_ref<int64_t>(word).load(), kThreads * kAdds);
  EXPECT_EQ(last_seen_max.load(), kThreads * kAdds);  // one thread saw the final value
}

TEST(AtomicsThreads, ConcurrentOrsAndAndsLoseNoBit) {
  int64_t word = 0;
  qkAtomicInit(&word, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&word, t] {
      for (int round = 0; round < 2000; ++round) {
        qkAtomicOr(&word, int64_t{1} << (t * 8 + round % 8));
        qkAtomicAnd(&word, ~(int64_t{1} << (t * 8 + (round + 4) % 8)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Each thread owns one byte, and round r sets bit r % 8 of it and clears
  // bit (r + 4) % 8: the last four rounds leave bits 4 to 7 set, 0 to 3 clear.
  int64_t expected = 0;
  for (int t = 0; t < kThreads; ++t) expected |= int64_t{0xF0} << (t * 8);
  EXPECT_EQ(std::atomic_ref<int64_t>(word).load(), expected);
}

struct Node {
  std::atomic<int> pops{0};
  uintptr_t link = 0;
};

TEST(AtomicsThreads, PushingAndPoppingThreadsPopEachNodeOnce) {
  constexpr int kNodes = 100000;
  constexpr int kBatch = 64;
  std::vector<Node> nodes(kNodes);
  uintptr_t head = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int begin = t * kNodes / kThreads, end = (t + 1) * kNodes / kThreads;
      for (int i = begin; i < end; i += kBatch) {
        const int n = std::min(kBatch, end - i);
        for (int k = 0; k < n; ++k) qkAStackPush(&head, &nodes[i + k], offsetof(Node, link));
        // This thread pushed n more than it popped: the stack cannot be empty.
        for (int k = 0; k < n; ++k) {
          auto* node = static_cast<Node*>(qkAStackPop(&head, offsetof(Node, link)));
          ASSERT_NE(node, nullptr);
          node->pops.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::atomic_ref<uintptr_t>(head).load(), 0u);
  int wrong = 0;
  for (const Node& n : nodes) wrong += n.pops.load() != 1;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
