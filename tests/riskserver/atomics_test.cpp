// Atomic words and the lock-bit stack, on one thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "riskserver/atomics.h"

namespace {

TEST(Atomics, InitAddSetAndDestroy) {
  int64_t word = -1;
  EXPECT_EQ(qkAtomicInit(&word, 5), 0);
  EXPECT_EQ(word, 5);
  EXPECT_EQ(qkAtomicAdd(&word, 3), 8);
  EXPECT_EQ(word, 8);
  EXPECT_EQ(qkAtomicAdd(&word, -10), -2);
  EXPECT_EQ(qkAtomicSet(&word, 5, 100), 0);  // stale expected value: nothing changes
  EXPECT_EQ(word, -2);
  EXPECT_EQ(qkAtomicSet(&word, -2, 100), 1);
  EXPECT_EQ(word, 100);
  EXPECT_EQ(qkAtomicDestroy(&word), 0);
  EXPECT_EQ(word, 0);
  // The sum wraps as the hardware's does.
  qkAtomicInit(&word, INT64_MAX);
  EXPECT_EQ(qkAtomicAdd(&word, 1), INT64_MIN);
}

TEST(Atomics, AndAndOrReturnTheNewValue) {
  struct Case {
    int64_t value, operand, and_result, or_result;
  } cases[] = {
      {0b1100, 0b1010, 0b1000, 0b1110},
      {0, -1, 0, -1},
      {-1, 0, 0, -1},
      {0x7F00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x0F000F000F000F00, 0x7FF0FFF0FFF0FFF0},
      {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN},
      {12345, 0, 0, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t word = c.value;
    EXPECT_EQ(qkAtomicAnd(&word, c.operand), c.and_result);
    EXPECT_EQ(word, c.and_result);
    word = c.value;
    EXPECT_EQ(qkAtomicOr(&word, c.operand), c.or_result);
    EXPECT_EQ(word, c.or_result);
  }
}

struct Node {
  int payload;
  uintptr_t link;  // not the first word: the offset is honoured
};

TEST(AtomicStack, PopsInReverseOrderOfPushesThenNothing) {
  uintptr_t head = 0;
  EXPECT_EQ(qkAStackPop(&head, offsetof(Node, link)), nullptr);
  EXPECT_EQ(head, 0u);  // popping an empty stack leaves it as it was
  Node nodes[4] = {{1, 99}, {2, 99}, {3, 99}, {4, 99}};
  for (Node& n : nodes) qkAStackPush(&head, &n, offsetof(Node, link));
  EXPECT_EQ(head, reinterpret_cast<uintptr_t>(&nodes[3]));
  EXPECT_EQ(nodes[0].link, 0u);
  EXPECT_EQ(nodes[1].link, reinterpret_cast<uintptr_t>(&nodes[0]));
  for (int i = 3; i >= 0; --i) {
    auto* n = static_cast<Node*>(qkAStackPop(&head, offsetof(Node, link)));
    ASSERT_EQ(n, &nodes[i]);
    EXPECT_EQ(n->payload, i + 1);
  }
  EXPECT_EQ(qkAStackPop(&head, offsetof(Node, link)), nullptr);
  EXPECT_EQ(head, 0u);
  // A popped node can be pushed again.
  qkAStackPush(&head, &nodes[2], offsetof(Node, link));
  EXPECT_EQ(qkAStackPop(&head, offsetof(Node, link)), &nodes[2]);
}

}  // namespace
