// Chained hash tables.  A table keeps the caller's key and item pointers in
// nodes chained from a fixed bucket array; keys and items are never copied
// or freed by it.  The bucket count is the first entry of a fixed table of
// (mostly prime) sizes above the requested size; nodes come from a block
// allocator and are never freed one by one.  An iterator walks the buckets
// in index order and each chain from head to tail.  Everything lives in the
// kernel-layer pool the caller hands in; one thread at a time.
#pragma once

#include <cstdint>

#include "riskengine/mblock.h"
#include "zok/abi.h"
#include "zok/qk.h"

extern "C" {

// (key, bucket count, key length) -> bucket in 0 .. count - 1.
typedef int (*shash_hash_fn)(const void* key, int32_t buckets, int32_t key_length);
// (a, b, key length) -> 0 when equal; its sign orders where the function has an order.
typedef int (*shash_comp_fn)(const void* a, const void* b, int32_t key_length);

struct shash_node {
  void* item;
  const void* key;
  shash_node* next;
};
static_assert(sizeof(shash_node) == 24);

struct shash_table {
  shash_node** buckets;         //  0 one chain head per bucket (null: empty)
  int64_t bucket_count;         //  8 an entry of rskprimes
  int64_t deepest;              // 16 longest chain insertions have made; removal keeps it
  int32_t case_insensitive;     // 24 as requested
  int64_t empty_buckets;        // 32
  qk_pool* pool;                // 40 owns the table, its buckets, iterators and nodes
  int32_t key_length;           // 48 0: NUL-terminated keys (or keys with their own length)
  int64_t item_count;           // 56
  shash_hash_fn hash;           // 64
  shash_comp_fn compare;        // 72
  mblock_allocator* nodes;      // 80
};
ZOK_OFFSET(shash_table, buckets, 0);
ZOK_OFFSET(shash_table, bucket_count, 8);
ZOK_OFFSET(shash_table, deepest, 16);
ZOK_OFFSET(shash_table, case_insensitive, 24);
ZOK_OFFSET(shash_table, empty_buckets, 32);
ZOK_OFFSET(shash_table, pool, 40);
ZOK_OFFSET(shash_table, key_length, 48);
ZOK_OFFSET(shash_table, item_count, 56);
ZOK_OFFSET(shash_table, hash, 64);
ZOK_OFFSET(shash_table, compare, 72);
ZOK_OFFSET(shash_table, nodes, 80);

struct shash_iterator {
  shash_table* table;
  int64_t visited;     // nodes returned in this pass
  int64_t bucket;      // current bucket index
  shash_node* current; // null before the first step and after the end
};

// Filled by the caller (zero-initialised first).  The hash and compare
// functions are used only when both are given.
struct shash_params {
  qk_pool* pool;
  int32_t key_length;
  int64_t size;              // requested size
  int32_t nodes_per_block;   // raised to at least 10 by shash_create_table
  shash_hash_fn hash;
  shash_comp_fn compare;
  int32_t case_insensitive;
};

// A key and name record: 16-bit capacity and length, and a text that is not
// NUL-terminated (exactly `length` bytes count).
struct varstring {
  uint16_t capacity;
  uint16_t length;
  char* text;
};
ZOK_OFFSET(varstring, capacity, 0);
ZOK_OFFSET(varstring, length, 2);
ZOK_OFFSET(varstring, text, 8);

// The bucket counts, ascending.  2505 and 364001 are not prime; the counts
// decide the enumeration order, so they stay as they are.
inline constexpr int RSKPRIMES_COUNT = 83;
extern const int64_t rskprimes[RSKPRIMES_COUNT];

// 0 and the first entry strictly above size; 1 and the last entry when size
// is at least the last entry.
int get_larger_prime(int64_t size, int64_t* count);

// ---- tables ----------------------------------------------------------------
shash_table* shash_create_table(shash_params* params);
// A case-blind table of NUL-terminated (key_length 0) or fixed-length keys for
// about n items: n / 20 requested, n nodes per block, charHashU/charCompU.
shash_table* shash_init_table(qk_pool* pool, int64_t n, int32_t key_length);
// A case-blind table of varstring keys for about n items.
shash_table* shash_init_varU_table(qk_pool* pool, int64_t n);
void shash_delete_table(shash_table* table);
// 0 inserted or replaced (a replaced node keeps its first key pointer); 1 a
// null table, bucket array, key or item; 2 no node could be allocated.
int32_t shash_insert_item(shash_table* table, const void* key, void* item);
// The removed item, or null.
void* shash_remove_item(shash_table* table, const void* key);
// The item stored under an equal key, or null.
void* shash_query_item(shash_table* table, const void* key);
int64_t shash_get_num_items(const shash_table* table);
int64_t shash_get_num_buckets(const shash_table* table);

// ---- iterators (create, first, next until null, delete) --------------------
shash_iterator* shash_create_iterator(shash_table* table);
void shash_delete_iterator(shash_iterator* iterator);
void* shashi_first_item(shash_iterator* iterator);
const void* shashi_first_key(shash_iterator* iterator);
void* shashi_next_item(shash_iterator* iterator);
const void* shashi_next_key(shash_iterator* iterator);
void* shashi_current_item(shash_iterator* iterator);
const void* shashi_current_key(shash_iterator* iterator);

// ---- diagnostics (print output) --------------------------------------------
void shash_print_summary_diagnostics(const shash_table* table);
void shash_print_detailed_diagnostics(const shash_table* table);

// ---- key functions -----------------------------------------------------------
// Byte strings: key_length bytes, or up to the NUL when key_length is 0.
int charHash(const void* key, int32_t buckets, int32_t key_length);
int charComp(const void* a, const void* b, int32_t key_length);      // blank-padded
int charHashU(const void* key, int32_t buckets, int32_t key_length); // case-blind
int charCompU(const void* a, const void* b, int32_t key_length);     // shorter first, then case-blind
// varstring keys (key_length is not used).
int varstringHash(const void* key, int32_t buckets, int32_t key_length);
int varstringComp(const void* a, const void* b, int32_t key_length);
int varstringHashU(const void* key, int32_t buckets, int32_t key_length);
int varstringCompU(const void* a, const void* b, int32_t key_length);
// 32-bit integer keys.
int intHash(const void* key, int32_t buckets, int32_t key_length);
int intComp(const void* a, const void* b, int32_t key_length);

}  // extern "C"
