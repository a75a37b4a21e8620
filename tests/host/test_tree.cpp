// The host's balanced-tree services: random insert orders keep the AVL
// invariants, an equal key returns its holder and changes nothing, and find
// finds exactly the keys inserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/avl_check.h"
#include "zok/tree.h"

namespace {

// A node with a 4-byte big-endian key after a few bytes of other data, so
// that the key offset and memcmp order both matter.
struct node {
  ztre_node header;
  uint32_t other;
  unsigned char key[4];
};
constexpr int32_t kOffset = offsetof(node, key);

void set_key(node& n, uint32_t k) {
  for (int i = 0; i < 4; ++i) n.key[i] = static_cast<unsigned char>(k >> (24 - 8 * i));
}
uint32_t key_of(const ztre_node* n) {
  const auto* p = reinterpret_cast<const node*>(n)->key;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool before(const ztre_node* a, const ztre_node* b) { return key_of(a) < key_of(b); }

TEST(HostTree, RandomOrdersKeepTheInvariants) {
  struct run {
    int n;
    int seeds;
  };
  for (const run& r : {run{1, 1}, run{2, 4}, run{3, 12}, run{7, 50}, run{64, 200}, run{1000, 40},
                       run{100000, 3}}) {
    for (int seed = 0; seed < r.seeds; ++seed) {
      SCOPED_TRACE(testing::Message() << "n=" << r.n << " seed=" << seed);
      std::vector<uint32_t> keys(static_cast<size_t>(r.n));
      std::iota(keys.begin(), keys.end(), 0u);
      // Spread over all four bytes and even, so that key + 1 is never a key.
      for (uint32_t& k : keys) k = (k * 2654435761u) << 1;
      std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + r.n));
      std::shuffle(keys.begin(), keys.end(), rng);
      std::vector<node> nodes(keys.size());
      ztre_node* root = nullptr;
      for (size_t i = 0; i < keys.size(); ++i) {
        set_key(nodes[i], keys[i]);
        ASSERT_EQ(ztrebld(&root, &nodes[i].header, 4, kOffset), &nodes[i].header);
      }
      const avl_check::report rep = avl_check::check(root, before);
      ASSERT_TRUE(rep.ok) << rep.why;
      EXPECT_EQ(rep.nodes, r.n);
      // Every key is found at its node; keys never inserted are not found.
      node probe{};
      for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 200) {
        set_key(probe, keys[i]);
        EXPECT_EQ(ztrefnd(&root, &probe.header, 4, kOffset), &nodes[i].header);
        set_key(probe, keys[i] + 1);
        EXPECT_EQ(ztrefnd(&root, &probe.header, 4, kOffset), nullptr);
      }
    }
  }
}

TEST(HostTree, AscendingAndDescendingRunsStayBalanced) {
  for (bool ascending : {true, false}) {
    std::vector<node> nodes(4095);
    ztre_node* root = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
      set_key(nodes[i], static_cast<uint32_t>(ascending ? i : nodes.size() - i));
      ASSERT_EQ(ztrebld(&root, &nodes[i].header, 4, kOffset), &nodes[i].header);
    }
    const avl_check::report rep = avl_check::check(root, before);
    ASSERT_TRUE(rep.ok) << rep.why;
    EXPECT_EQ(rep.height, 12);  // 2^12 - 1 keys in order fill a perfect tree
  }
}

TEST(HostTree, EqualKeyReturnsTheHolderAndChangesNothing) {
  std::vector<node> nodes(300);
  ztre_node* root = nullptr;
  std::mt19937 rng(5);
  for (size_t i = 0; i < nodes.size(); ++i) {
    set_key(nodes[i], static_cast<uint32_t>(rng()));
    ztrebld(&root, &nodes[i].header, 4, kOffset);
  }
  const auto before_headers = avl_check::headers(nodes);
  ztre_node* const before_root = root;
  for (size_t i : {size_t{0}, size_t{17}, size_t{299}}) {
    node dup{};
    dup.header.balance = 9;  // must stay as it is
    std::memcpy(dup.key, nodes[i].key, 4);
    EXPECT_EQ(ztrebld(&root, &dup.header, 4, kOffset), &nodes[i].header);
    EXPECT_EQ(dup.header.balance, 9);
    EXPECT_EQ(dup.header.left, nullptr);
  }
  EXPECT_EQ(root, before_root);
  EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), before_headers));
}

TEST(HostTree, RefusedArgumentsChangeNothing) {
  node a{}, b{};
  set_key(a, 1);
  set_key(b, 2);
  ztre_node* root = nullptr;
  ASSERT_EQ(ztrebld(&root, &a.header, 4, kOffset), &a.header);
  EXPECT_EQ(ztrebld(nullptr, &b.header, 4, kOffset), nullptr);
  EXPECT_EQ(ztrebld(&root, nullptr, 4, kOffset), nullptr);
  EXPECT_EQ(ztrebld(&root, &b.header, 0, kOffset), nullptr);
  EXPECT_EQ(ztrebld(&root, &b.header, -4, kOffset), nullptr);
  EXPECT_EQ(ztrebld(&root, &b.header, 4, -1), nullptr);
  EXPECT_EQ(root, &a.header);
  EXPECT_EQ(a.header.right, nullptr);
  EXPECT_EQ(ztrefnd(nullptr, &a.header, 4, kOffset), nullptr);
  EXPECT_EQ(ztrefnd(&root, nullptr, 4, kOffset), nullptr);
  EXPECT_EQ(ztrefnd(&root, &a.header, 0, kOffset), nullptr);
  ztre_node* empty = nullptr;
  EXPECT_EQ(ztrefnd(&empty, &a.header, 4, kOffset), nullptr);
}

}  // namespace
