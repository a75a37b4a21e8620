// The block allocator: pieces are cut from the front of the current block;
// a piece that does not fit in what is left of it moves on to the next block
// (made when first needed), and the rest of the old block is not used again.
#include "riskengine/mblock.h"

#include <cstring>

#include "runtime/startup.h"

namespace {

// Options of the allocator's own pool: the first word 0x80000000, the others 0.
constexpr uint64_t kOwnPoolOption = 0x80000000u;

int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

void* take(qk_pool* pool, int64_t size, bool zero) {
  return pool->ops->alloc(pool, static_cast<uint64_t>(size), zero ? uint64_t{QK_POOL_ZERO} : uint64_t{0});
}

void give_back(qk_pool* pool, void* block) {
  if (block) pool->ops->release(pool, block);
}

// The allocator's block size for a request: rounded up to a multiple of 8,
// then held between the limits.
int64_t block_size_for(int64_t requested) {
  if (requested >= MBLOCK_MAX_BLOCK) return MBLOCK_MAX_BLOCK;
  const int64_t size = round8(requested);
  return size < MBLOCK_MIN_BLOCK ? MBLOCK_MIN_BLOCK : size;
}

// Doubles the block table, keeping its entries.
bool grow_table(mblock_allocator* a) {
  if (a->capacity > INT32_MAX / 2) return false;
  const int32_t capacity = a->capacity * 2;
  auto** table = static_cast<void**>(take(a->pool, int64_t{capacity} * int64_t{sizeof(void*)}, true));
  if (!table) return false;
  std::memcpy(table, a->blocks, static_cast<size_t>(a->capacity) * sizeof(void*));
  give_back(a->pool, a->blocks);
  a->blocks = table;
  a->capacity = capacity;
  return true;
}

}  // namespace

mblock_allocator* mblock_init(mblock_params* params) {
  if (!params) return nullptr;
  bool own = false;
  if (!params->pool) {
    qk_pool_params options{kOwnPoolOption, 0, 0};
    params->pool = Exported_QKHandle->pool_create(Exported_QKHandle, &options, nullptr, "CMPMBLOCK");
    if (!params->pool) return nullptr;
    own = true;
  }
  qk_pool* pool = params->pool;
  auto fail = [&](mblock_allocator* a) -> mblock_allocator* {
    if (own) {
      pool->ops->destroy(pool);
      params->pool = nullptr;
    } else if (a) {
      give_back(pool, a->blocks);
      give_back(pool, a);
    }
    return nullptr;
  };

  auto* a = static_cast<mblock_allocator*>(take(pool, sizeof(mblock_allocator), true));
  if (!a) return fail(nullptr);
  a->pool = pool;
  a->own_pool = own ? 1 : 0;
  a->zero = params->zero;
  a->block_size = block_size_for(params->block_size);
  a->capacity = MBLOCK_FIRST_CAPACITY;
  a->blocks = static_cast<void**>(take(pool, int64_t{MBLOCK_FIRST_CAPACITY} * int64_t{sizeof(void*)}, true));
  if (!a->blocks) return fail(a);
  a->blocks[0] = take(pool, a->block_size, a->zero != 0);
  if (!a->blocks[0]) return fail(a);
  a->current = 0;
  a->next = static_cast<char*>(a->blocks[0]);
  a->left = a->block_size;
  return a;
}

void* mblock_get(mblock_allocator* a, int64_t n) {
  if (!a || n < 0 || n > a->block_size) return nullptr;
  const int64_t r = round8(n);
  if (r > a->left) {
    if (a->current == a->capacity - 1 && !grow_table(a)) return nullptr;
    const int32_t k = a->current + 1;
    if (!a->blocks[k]) {
      a->blocks[k] = take(a->pool, a->block_size, a->zero != 0);
      if (!a->blocks[k]) return nullptr;
    }
    a->current = k;
    a->next = static_cast<char*>(a->blocks[k]);
    a->left = a->block_size;
  }
  char* piece = a->next;
  a->next += r;
  a->left -= r;
  return piece;
}

void mblock_reset(mblock_allocator* a) {
  if (!a) return;
  if (a->zero)
    for (int32_t k = 0; k < a->capacity && a->blocks[k]; ++k)
      std::memset(a->blocks[k], 0, static_cast<size_t>(a->block_size));
  a->current = 0;
  a->next = static_cast<char*>(a->blocks[0]);
  a->left = a->block_size;
}

void mblock_destroy(mblock_allocator* a) {
  if (!a || !a->pool) return;
  qk_pool* pool = a->pool;
  if (a->own_pool) {
    pool->ops->destroy(pool);  // the allocator lives in it too
    return;
  }
  for (int32_t k = 0; k < a->capacity; ++k) give_back(pool, a->blocks[k]);
  give_back(pool, a->blocks);
  give_back(pool, a);
}
