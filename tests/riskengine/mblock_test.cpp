// The block allocator: block sizes, pieces, moving on to new blocks, the
// block table growing, reset and the allocator's own pool.
#include <cstring>
#include <set>

#include "pool_fixture.h"
#include "riskengine/mblock.h"

namespace {

using MblockTest = PoolTest;

// Requests below 1000 (zero and negative included) give 1000. Other requests round up to a
// multiple of 8 (1001 gives 1008) and are capped at 100000. A new allocator starts with 100 table
// slots and a whole first block left.
TEST_F(MblockTest, BlockSizeIsRoundedAndHeldBetweenTheLimits) {
  const struct {
    int64_t requested, size;
  } cases[] = {{0, 1000}, {-5, 1000}, {999, 1000}, {1000, 1000}, {1001, 1008}, {1008, 1008},
               {99999, 100000}, {100000, 100000}, {100001, 100000}, {INT64_MAX, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    // The fields are the pool, the requested block size and the zero flag. Because a pool is
    // given, own_pool stays 0.
    mblock_params p{pool_, c.requested, 0};
    mblock_allocator* a = mblock_init(&p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->block_size, c.size);
    EXPECT_EQ(a->capacity, 100);
    EXPECT_EQ(a->left, c.size);
    EXPECT_EQ(a->own_pool, 0);
    EXPECT_EQ(a->next, a->blocks[0]);
    mblock_destroy(a);
  }
}

// 1 rounds to 8 and 9 to 16, leaving 1000 - 24 = 976. Then 977 rounds to 984, which does not fit,
// so the next block starts and 16 bytes are left in it.
TEST_F(MblockTest, PiecesAreRoundedToEightAndMoveOnWhenTheyDoNotFit) {
  mblock_params p{pool_, 1000, 1};
  mblock_allocator* a = mblock_init(&p);
  ASSERT_NE(a, nullptr);
  auto* first = static_cast<char*>(mblock_get(a, 1));
  EXPECT_EQ(first, a->blocks[0]);
  EXPECT_EQ(static_cast<char*>(mblock_get(a, 9)), first + 8);
  EXPECT_EQ(a->left, 1000 - 8 - 16);
  // 976 bytes are left: a piece of 977 (984 rounded) goes to a new block.
  auto* moved = static_cast<char*>(mblock_get(a, 977));
  EXPECT_EQ(a->current, 1);
  EXPECT_EQ(moved, a->blocks[1]);
  EXPECT_EQ(a->left, 1000 - 984);
  // A whole block fits exactly; more than a block never does.
  EXPECT_NE(mblock_get(a, 1000), nullptr);
  EXPECT_EQ(a->left, 0);
  EXPECT_EQ(mblock_get(a, 1001), nullptr);
  EXPECT_EQ(mblock_get(a, -1), nullptr);
  EXPECT_EQ(mblock_get(nullptr, 8), nullptr);
  // Zero-filled blocks, and every byte of a piece is the caller's.
  for (int i = 0; i < 984; ++i) ASSERT_EQ(moved[i], 0);
  std::memset(moved, 0x5A, 977);
  mblock_destroy(a);
}

// 250 whole-block pieces need 250 blocks, so the table doubles from 100 to 200 to 400. Blocks keep
// their addresses and contents as it grows, and slot 250 is still empty.
TEST_F(MblockTest, TheBlockTableGrowsPastItsFirstHundredBlocks) {
  mblock_params p{pool_, 1000, 0};
  mblock_allocator* a = mblock_init(&p);
  ASSERT_NE(a, nullptr);
  std::set<void*> pieces;
  void* first = nullptr;
  for (int i = 0; i < 250; ++i) {
    void* piece = mblock_get(a, 1000);
    ASSERT_NE(piece, nullptr) << i;
    if (i == 0) first = piece;
    std::memset(piece, i & 0xFF, 1000);
    pieces.insert(piece);
  }
  EXPECT_EQ(pieces.size(), 250u);
  EXPECT_EQ(a->current, 249);
  EXPECT_EQ(a->capacity, 400);  // 100, 200, 400
  EXPECT_EQ(a->blocks[0], first);
  for (int k = 0; k < 250; ++k) EXPECT_EQ(static_cast<unsigned char*>(a->blocks[k])[999], k & 0xFF);
  EXPECT_EQ(a->blocks[250], nullptr);
  mblock_destroy(a);
}

// Reset hands out the same blocks again from the first one. Only with the zero flag are the old
// bytes cleared; without it they stay (7). Null allocators are accepted.
TEST_F(MblockTest, ResetReusesTheBlocksInOrderAndZeroesThemWithTheZeroFlag) {
  for (int zero : {0, 1}) {
    SCOPED_TRACE(zero);
    mblock_params p{pool_, 1000, zero};
    mblock_allocator* a = mblock_init(&p);
    ASSERT_NE(a, nullptr);
    void* b0 = mblock_get(a, 1000);
    void* b1 = mblock_get(a, 1000);
    std::memset(b0, 7, 1000);
    std::memset(b1, 7, 1000);
    mblock_reset(a);
    EXPECT_EQ(a->current, 0);
    EXPECT_EQ(a->left, 1000);
    EXPECT_EQ(mblock_get(a, 1000), b0);
    EXPECT_EQ(mblock_get(a, 8), b1);
    EXPECT_EQ(static_cast<unsigned char*>(b1)[500], zero ? 0 : 7);
    mblock_destroy(a);
  }
  mblock_reset(nullptr);
  mblock_destroy(nullptr);
}

// Given no pool, init creates one, stores it back into the params and marks it owned, so destroy
// frees it too.
TEST(MblockOwnPool, WithoutAPoolTheAllocatorMakesItsOwn) {
  mblock_params p{nullptr, 2000, 1};
  mblock_allocator* a = mblock_init(&p);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(p.pool, nullptr);
  EXPECT_EQ(a->pool, p.pool);
  EXPECT_EQ(a->own_pool, 1);
  EXPECT_NE(mblock_get(a, 2000), nullptr);
  mblock_destroy(a);  // destroys the pool and the allocator with it
}

}  // namespace
