// The graph engine's AVL trees: insertion keeps the invariants for every
// way of comparing keys, an equal key returns its holder and changes
// nothing, and the in-order walk returns the keys in order, takes its block
// from the host's second pool and gives it back, restores the root's header
// byte for byte (also when ended early), and reports the overflow of its
// stack.
#include "riskgraph/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/avl_check.h"
#include "riskgraph/counting_pool.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace {

struct node {
  ztre_node header;
  int64_t other;
  unsigned char key[4];  // big-endian, so that byte order is numeric order
  int32_t pad;
  double number;
};
constexpr int32_t kKey = offsetof(node, key);
constexpr int32_t kNumber = offsetof(node, number);

void set_key(node& n, uint32_t k) {
  for (int i = 0; i < 4; ++i) n.key[i] = static_cast<unsigned char>(k >> (24 - 8 * i));
  n.number = static_cast<double>(k) - 1e9;  // the same order, negative values included
}
uint32_t key_of(const ztre_node* n) {
  const auto* p = reinterpret_cast<const node*>(n)->key;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
bool before(const ztre_node* a, const ztre_node* b) { return key_of(a) < key_of(b); }

// The three ways a caller compares keys.
struct comparison {
  const char* what;
  int32_t length;
  int32_t offset;
  ztre_compare routine;
};
const comparison kComparisons[] = {
    {"bytes", 4, kKey, nullptr},
    {"ztrecc", 4, kKey, ztrecc},
    {"doubles", -8, kNumber, nullptr},
};

std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pool2_ = v_global_gcb_anchor->pool2;
    v_global_gcb_anchor->pool2 = pool_.pool();
    zok_out_reset();
    captured = &log_;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    v_global_gcb_anchor->pool2 = saved_pool2_;
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    zok_out_reset();
    EXPECT_EQ(pool_.bad_releases, 0);
  }
  // Builds a tree of the keys in the order given.
  ztre_node* build(std::vector<node>& nodes, const std::vector<uint32_t>& keys,
                   const comparison& c = kComparisons[0]) {
    nodes.assign(keys.size(), node{});
    ztre_node* root = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
      set_key(nodes[i], keys[i]);
      EXPECT_EQ(ztrebdf(&root, &nodes[i].header, c.length, c.offset, c.routine), &nodes[i].header);
    }
    return root;
  }
  std::vector<uint32_t> walk(ztre_node* root) {
    std::vector<uint32_t> out;
    for (ztre_node* n = ztreord(root); n; n = ztreord(root)) out.push_back(key_of(n));
    return out;
  }
  counting_pool pool_;
  host_pool* saved_pool2_ = nullptr;
  std::vector<std::string> log_;
};

std::vector<uint32_t> shuffled(int n, uint32_t seed) {
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 0u);
  for (uint32_t& k : keys) k = (k * 2654435761u) >> 1;  // distinct, spread out
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

TEST_F(Tree, RandomOrdersKeepTheInvariants) {
  struct run {
    int n;
    int seeds;
  };
  for (const comparison& c : kComparisons) {
    for (const run& r : {run{1, 1}, run{2, 4}, run{5, 40}, run{33, 100}, run{1000, 20},
                         run{100000, 2}}) {
      for (int seed = 0; seed < r.seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << c.what << " n=" << r.n << " seed=" << seed);
        std::vector<node> nodes;
        const std::vector<uint32_t> keys = shuffled(r.n, static_cast<uint32_t>(seed * 31 + r.n));
        ztre_node* root = build(nodes, keys, c);
        const avl_check::report rep = avl_check::check(root, before);
        ASSERT_TRUE(rep.ok) << rep.why;
        ASSERT_EQ(rep.nodes, r.n);
        node probe{};
        for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 100) {
          set_key(probe, keys[i]);
          EXPECT_EQ(ztrefdf(&root, &probe.header, c.length, c.offset, c.routine), &nodes[i].header);
        }
        set_key(probe, 0xFFFFFFFFu);  // above every key
        EXPECT_EQ(ztrefdf(&root, &probe.header, c.length, c.offset, c.routine), nullptr);
      }
    }
  }
}

TEST_F(Tree, EqualKeyReturnsTheHolderAndChangesNothing) {
  for (const comparison& c : kComparisons) {
    SCOPED_TRACE(c.what);
    std::vector<node> nodes;
    ztre_node* root = build(nodes, shuffled(500, 9), c);
    const auto headers = avl_check::headers(nodes);
    ztre_node* const old_root = root;
    for (size_t i : {size_t{0}, size_t{250}, size_t{499}}) {
      node dup{};
      set_key(dup, key_of(&nodes[i].header));
      dup.header.balance = 5;
      EXPECT_EQ(ztrebdf(&root, &dup.header, c.length, c.offset, c.routine), &nodes[i].header);
      EXPECT_EQ(dup.header.balance, 5);
    }
    EXPECT_EQ(root, old_root);
    EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
  }
}

TEST_F(Tree, RefusedArgumentsAndUnorderedDoubles) {
  node a{}, b{};
  set_key(a, 1);
  set_key(b, 2);
  ztre_node* root = nullptr;
  EXPECT_EQ(ztrebdf(&root, nullptr, 4, kKey, nullptr), nullptr);
  EXPECT_EQ(ztrebdf(nullptr, &a.header, 4, kKey, nullptr), nullptr);
  EXPECT_EQ(ztrebdf(&root, &a.header, 0, kKey, nullptr), nullptr);  // no way to compare
  EXPECT_EQ(root, nullptr);
  ASSERT_EQ(ztrebdf(&root, &a.header, 0, kKey, ztrecc), &a.header);  // a routine decides
  EXPECT_EQ(ztrefdf(&root, &b.header, 0, kKey, nullptr), nullptr);
  EXPECT_EQ(ztrefdf(&root, nullptr, 4, kKey, nullptr), nullptr);
  EXPECT_EQ(ztrefdf(nullptr, &b.header, 4, kKey, nullptr), nullptr);

  // With double keys a NaN is unordered, so it equals whatever it meets.
  node nan{};
  nan.number = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ztrebdf(&root, &nan.header, -8, kNumber, nullptr), &a.header);
  EXPECT_EQ(ztrefdf(&root, &nan.header, -8, kNumber, nullptr), &a.header);
}

// A routine that contradicts an earlier answer: the insert reports it and
// returns null, with the node linked.
int calls = 0;
int flip_on_second_call(const ztre_node* a, const ztre_node* b, int32_t, int32_t) {
  return ++calls == 2 ? 0 : (key_of(a) < key_of(b) ? -1 : 1);
}

TEST_F(Tree, ContradictoryCompareIsReported) {
  node a{}, b{};
  set_key(a, 1);
  set_key(b, 2);
  ztre_node* root = nullptr;
  ASSERT_EQ(ztrebdf(&root, &a.header, 4, kKey, nullptr), &a.header);
  calls = 0;
  EXPECT_EQ(ztrebdf(&root, &b.header, 4, kKey, flip_on_second_call), nullptr);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("ztrebld: invalid compare"), std::string::npos);
  EXPECT_EQ(a.header.right, &b.header);
}

TEST_F(Tree, WalksReturnKeysInOrderAndRestoreTheRoot) {
  // Empty: null at once, nothing allocated.
  EXPECT_EQ(ztreord(nullptr), nullptr);
  EXPECT_EQ(pool_.allocations, 0);

  // One node: the root, then null, its header as it was.
  node one{};
  set_key(one, 7);
  ztre_node* root = nullptr;
  ztrebdf(&root, &one.header, 4, kKey, nullptr);
  node before_walk = one;
  EXPECT_EQ(ztreord(root), root);
  EXPECT_EQ(root->balance, ZTRE_WALKING);
  EXPECT_EQ(pool_.blocks(), 1);
  EXPECT_EQ(ztreord(root), nullptr);
  EXPECT_EQ(std::memcmp(&one, &before_walk, sizeof one), 0);
  EXPECT_EQ(pool_.blocks(), 0);

  // Many, inserted in descending order and in random orders.
  for (const std::vector<uint32_t>& keys :
       {[] {
          std::vector<uint32_t> d(3000);
          std::iota(d.rbegin(), d.rend(), 1u);
          return d;
        }(),
        shuffled(1, 3), shuffled(2, 3), shuffled(3, 3), shuffled(10000, 4)}) {
    SCOPED_TRACE(keys.size());
    std::vector<node> nodes;
    root = build(nodes, keys);
    const auto headers = avl_check::headers(nodes);
    std::vector<uint32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walk(root), sorted);
    EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
    EXPECT_EQ(pool_.blocks(), 0);
    EXPECT_EQ(walk(root), sorted);  // and walks again
  }
}

TEST_F(Tree, EndingAWalkEarlyRestoresTheRoot) {
  std::vector<node> nodes;
  ztre_node* root = build(nodes, shuffled(100, 8));
  const auto headers = avl_check::headers(nodes);
  ztreofx(root);  // no walk: nothing happens
  ztreofx(nullptr);
  EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
  for (int steps : {1, 2, 50, 100}) {
    SCOPED_TRACE(steps);
    for (int i = 0; i < steps; ++i) ASSERT_NE(ztreord(root), nullptr);
    EXPECT_FALSE(avl_check::same(avl_check::headers(nodes), headers));  // the root is borrowed
    ztreofx(root);
    EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
    EXPECT_EQ(pool_.blocks(), 0);
  }
}

TEST_F(Tree, AWalkWithoutItsBlockDoesNotStart) {
  std::vector<node> nodes;
  ztre_node* root = build(nodes, shuffled(10, 1));
  const auto headers = avl_check::headers(nodes);
  pool_.refuse_after = 0;
  EXPECT_EQ(ztreord(root), nullptr);
  EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
  pool_.refuse_after = -1;
  v_global_gcb_anchor->pool2 = nullptr;
  EXPECT_EQ(ztreord(root), nullptr);
  EXPECT_TRUE(avl_check::same(avl_check::headers(nodes), headers));
}

// A tree deeper than the walk's stack (only a caller's own linking makes
// one): 960 nodes down the left fit, 961 overflow, are reported, and the
// root comes back as it was.
TEST_F(Tree, StackOverflowEndsTheWalk) {
  for (int depth : {int{ZTRE_WALK_DEPTH}, int{ZTRE_WALK_DEPTH} + 1}) {
    SCOPED_TRACE(depth);
    log_.clear();
    std::vector<node> chain(static_cast<size_t>(depth));
    for (int i = 0; i < depth; ++i) {
      set_key(chain[static_cast<size_t>(i)], static_cast<uint32_t>(depth - i));
      chain[static_cast<size_t>(i)].header.left = i + 1 < depth ? &chain[static_cast<size_t>(i + 1)].header : nullptr;
      chain[static_cast<size_t>(i)].header.balance = -1;
    }
    const auto headers = avl_check::headers(chain);
    const std::vector<uint32_t> got = walk(&chain[0].header);
    if (depth == ZTRE_WALK_DEPTH) {
      EXPECT_EQ(got.size(), static_cast<size_t>(depth));
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
      EXPECT_TRUE(log_.empty());
    } else {
      EXPECT_TRUE(got.empty());
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_NE(log_[0].find("ZTREORD: overflow stack"), std::string::npos);
    }
    EXPECT_TRUE(avl_check::same(avl_check::headers(chain), headers));
    EXPECT_EQ(pool_.blocks(), 0);
  }
}

// The checker itself sees a broken tree.
TEST_F(Tree, TheCheckerCatchesBrokenTrees) {
  node a{}, b{}, c{};
  set_key(a, 1);
  set_key(b, 2);
  set_key(c, 3);
  a.header.right = &b.header;  // a chain: heights 0 and 2
  b.header.right = &c.header;
  a.header.balance = 1;
  b.header.balance = 1;
  EXPECT_FALSE(avl_check::check(&a.header, before).ok);
  b.header.right = nullptr;  // a balance that is not the height difference
  b.header.balance = 0;
  a.header.balance = 0;
  EXPECT_FALSE(avl_check::check(&a.header, before).ok);
  a.header.balance = 1;
  std::swap(a.key, b.key);  // keys out of order
  EXPECT_FALSE(avl_check::check(&a.header, before).ok);
}

}  // namespace
