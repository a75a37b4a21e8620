// A bump-pointer block allocator over a kernel-layer pool: blocks of one
// fixed size (1000 to 100000 bytes) are taken from the pool as they are
// needed and handed out in 8-byte-aligned pieces; nothing is freed piece by
// piece.  Reset makes every block free again; destroy returns them all.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/qk.h"

struct mblock_allocator {
  qk_pool* pool;        //  0 where the blocks, the block table and this record come from
  int64_t block_size;   //  8 bytes in every block, a multiple of 8
  int32_t capacity;     // 16 entries of the block table (100 at first)
  int32_t zero;         // 20 non-zero: blocks are zero-filled when made and on reset
  void** blocks;        // 24 the block table, block 0 first; empty entries are null
  int32_t current;      // 32 the block pieces are taken from
  char* next;           // 40 its next free byte
  int64_t left;         // 48 bytes left in it
  uint8_t own_pool;     // 56 1 when the allocator made its pool itself
};
ZOK_OFFSET(mblock_allocator, pool, 0);
ZOK_OFFSET(mblock_allocator, block_size, 8);
ZOK_OFFSET(mblock_allocator, capacity, 16);
ZOK_OFFSET(mblock_allocator, zero, 20);
ZOK_OFFSET(mblock_allocator, blocks, 24);
ZOK_OFFSET(mblock_allocator, current, 32);
ZOK_OFFSET(mblock_allocator, next, 40);
ZOK_OFFSET(mblock_allocator, left, 48);
ZOK_OFFSET(mblock_allocator, own_pool, 56);

// Filled by the caller.  A null pool asks mblock_init for a pool of the
// allocator's own ("CMPMBLOCK"), which it writes back here.
struct mblock_params {
  qk_pool* pool;
  int64_t block_size;   // requested bytes per block
  int32_t zero;
};

// The allocator's limits on the block size, and its first block-table size.
inline constexpr int64_t MBLOCK_MIN_BLOCK = 1000;
inline constexpr int64_t MBLOCK_MAX_BLOCK = 100000;
inline constexpr int32_t MBLOCK_FIRST_CAPACITY = 100;

extern "C" {

// A new allocator with its first block made, or null when memory is short
// (a pool it made itself is then destroyed again and the field cleared).
mblock_allocator* mblock_init(mblock_params* params);
// n bytes (rounded up to a multiple of 8) from the current block, or from the
// next one when they do not fit in what is left; null when n is negative or
// above the block size, or memory is short.
void* mblock_get(mblock_allocator* allocator, int64_t n);
// Every block becomes free again (zero-filled again with the zero flag).
void mblock_reset(mblock_allocator* allocator);
// Frees the blocks, the table and the allocator (its own pool: the pool).
void mblock_destroy(mblock_allocator* allocator);

}  // extern "C"
