// Chained hash tables: creation, insertion, removal, lookup, the iterator and
// the diagnostics.
#include "riskengine/shash.h"

#include <climits>

#include "zok/log.h"

// The ascending bucket counts get_larger_prime picks from. A requested size takes the first entry
// above it, and any size at or beyond the last entry takes the last one.
const int64_t rskprimes[RSKPRIMES_COUNT] = {
    29,       37,       47,        59,        67,        79,        89,        97,        103,
    127,      137,      149,       157,       167,       179,       197,       211,       223,
    251,      277,      307,       331,       353,       373,       401,       449,       503,
    557,      601,      653,       701,       751,       809,       853,       907,       953,
    1009,     1109,     1201,      1301,      1409,      1511,      1753,      2003,      2251,
    2505,     2753,     3001,      3511,      4001,      4507,      5003,      5501,      6007,
    6521,     7001,     7507,      8009,      12007,     16001,     24001,     32003,     48017,
    64007,    96001,    128021,    192007,    256019,    364001,    512009,    768013,    1024021,
    2048063,  4096129,  8192267,   16384541,  32769083,  65538167,  131076349, 262152701, 524305421,
    1048610851, 2097221723};

namespace {

// shash_create_table raises a smaller nodes_per_block to this value and writes it back into the
// caller's params before sizing the node blocks.
constexpr int kMinNodesPerBlock = 10;

// Every allocation here is zero-filled. A new table therefore starts with all buckets null and
// deepest at 0, and a new iterator starts with no current node, visited 0 and bucket 0.
void* take(qk_pool* pool, int64_t size) {
  return pool->ops->alloc(pool, static_cast<uint64_t>(size), QK_POOL_ZERO);
}

// The key's bucket.  The table's own key functions always give one in range;
// a caller's function is held to the range the same way, so that no hash
// value can index outside the bucket array.
int64_t bucket_of(const shash_table* t, const void* key) {
  const int h = t->hash(key, static_cast<int32_t>(t->bucket_count), t->key_length);
  // Casting to uint32_t before the modulo turns a negative hash into a large non-negative number,
  // so the result always lies in 0 .. bucket_count-1. For example, h = -1 with 29 buckets gives
  // 4294967295 % 29 = 15.
  return static_cast<int64_t>(static_cast<uint32_t>(h) % static_cast<uint64_t>(t->bucket_count));
}

// One step of a pass: the next node, or null at the end (then no current node).
shash_node* step(shash_iterator* it) {
  const shash_table* t = it->table;
  shash_node* n = nullptr;
  // A pass can start only from visited 0, bucket 0 and no current node, the state first() sets up.
  // Once a pass ends, bucket sits at bucket_count, so further next calls return null until first()
  // is called again.
  if (it->current) {
    n = it->current->next;
  } else if (it->visited == 0 && it->bucket == 0) {
    n = t->buckets[0];  // the first step of a pass
  } else {
    return nullptr;  // the pass has ended
  }
  it->current = nullptr;
  while (!n) {
    // The walk stops as soon as it has visited as many nodes as the table holds, so trailing empty
    // buckets are not scanned. On an empty table the first step already stops here.
    if (it->visited >= t->item_count || it->bucket + 1 >= t->bucket_count) {
      it->bucket = t->bucket_count;
      return nullptr;
    }
    n = t->buckets[++it->bucket];
  }
  it->current = n;
  ++it->visited;
  return n;
}

shash_node* first(shash_iterator* it) {
  if (!it || !it->table || !it->table->buckets) return nullptr;
  it->visited = 0;
  it->bucket = 0;
  it->current = nullptr;
  return step(it);
}

shash_node* next(shash_iterator* it) {
  if (!it || !it->table || !it->table->buckets) return nullptr;
  return step(it);
}

}  // namespace

// Returns 0 with the first count strictly above size, or 1 with the last count when size is at or
// beyond it. For example, size 28 gives 29, and sizes 29 and 30 both give 37.
int get_larger_prime(int64_t size, int64_t* count) {
  for (int64_t p : rskprimes) {
    if (p > size) {
      if (count) *count = p;
      return 0;
    }
  }
  if (count) *count = rskprimes[RSKPRIMES_COUNT - 1];
  return 1;
}

shash_table* shash_create_table(shash_params* params) {
  if (!params || !params->pool) return nullptr;
  qk_pool* pool = params->pool;
  auto* t = static_cast<shash_table*>(take(pool, sizeof(shash_table)));
  if (!t) return nullptr;
  // The requested size only picks the bucket count. For example, shash_init_table with n = 1000
  // asks for 50 and gets 59 buckets.
  get_larger_prime(params->size, &t->bucket_count);
  t->empty_buckets = t->bucket_count;
  t->item_count = 0;
  t->pool = pool;
  t->key_length = params->key_length;
  t->case_insensitive = params->case_insensitive;
  // A caller's hash is used only together with its compare. If either is missing, the table falls
  // back to the character functions, which are case-blind when case_insensitive is set.
  if (params->hash && params->compare) {
    t->hash = params->hash;
    t->compare = params->compare;
  } else if (params->case_insensitive) {
    t->hash = charHashU;
    t->compare = charCompU;
  } else {
    t->hash = charHash;
    t->compare = charComp;
  }
  t->buckets = static_cast<shash_node**>(take(pool, t->bucket_count * int64_t{sizeof(shash_node*)}));
  if (!t->buckets) return nullptr;
  if (params->nodes_per_block < kMinNodesPerBlock) params->nodes_per_block = kMinNodesPerBlock;
  // The node blocks come from the table's own pool and are zero-filled (the third field, 1).
  // mblock_init then holds the byte size between its block limits.
  mblock_params blocks{pool, int64_t{params->nodes_per_block} * int64_t{sizeof(shash_node)}, 1};
  t->nodes = mblock_init(&blocks);
  if (!t->nodes) return nullptr;
  return t;
}

shash_table* shash_init_table(qk_pool* pool, int64_t n, int32_t key_length) {
  shash_params p{};
  p.pool = pool;
  // n / 20 asks for buckets at about 20 items each. nodes_per_block uses n itself, clamped to the
  // int32 range, so a negative n becomes 0 and is then raised to 10.
  p.size = n / 20;
  p.nodes_per_block = n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n);
  p.key_length = key_length > 0 ? key_length : 0;
  p.case_insensitive = 1;
  return shash_create_table(&p);
}

shash_table* shash_init_varU_table(qk_pool* pool, int64_t n) {
  shash_params p{};
  p.pool = pool;
  p.size = n / 20;
  p.nodes_per_block = n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n);
  p.hash = varstringHashU;
  p.compare = varstringCompU;
  return shash_create_table(&p);
}

void shash_delete_table(shash_table* t) {
  if (!t) return;
  qk_pool* pool = t->pool;
  if (t->buckets) pool->ops->release(pool, t->buckets);
  // This frees every node block at once. The items and keys the nodes point to are not freed and
  // stay with the caller.
  mblock_destroy(t->nodes);
  pool->ops->release(pool, t);
}

int32_t shash_insert_item(shash_table* t, const void* key, void* item) {
  if (!t || !t->buckets || !key || !item) return 1;
  auto* node = static_cast<shash_node*>(mblock_get(t->nodes, sizeof(shash_node)));
  if (!node) return 2;
  node->item = item;
  node->key = key;
  node->next = nullptr;

  const int64_t b = bucket_of(t, key);
  shash_node* n = t->buckets[b];
  if (!n) {
    t->buckets[b] = node;
    ++t->item_count;
    --t->empty_buckets;
    if (t->deepest < 1) t->deepest = 1;
    return 0;
  }
  // length counts the nodes walked so far. Appending makes the chain length+1, so a chain of 2
  // becomes 3 and raises deepest to 3 if it was lower.
  int64_t length = 1;
  for (;; n = n->next, ++length) {
    // On an equal key only the item is replaced and item_count does not change, so the count stays
    // the number of distinct keys.
    if (t->compare(n->key, key, t->key_length) == 0) {
      n->item = item;  // the node keeps its first key; the new node stays unused
      return 0;
    }
    if (!n->next) break;
  }
  n->next = node;
  ++t->item_count;
  // deepest records the longest chain ever reached; shash_remove_item never lowers it.
  if (length + 1 > t->deepest) t->deepest = length + 1;
  return 0;
}

void* shash_remove_item(shash_table* t, const void* key) {
  if (!t || !t->buckets || !key) return nullptr;
  const int64_t b = bucket_of(t, key);
  shash_node* head = t->buckets[b];
  if (!head) return nullptr;
  shash_node* prev = nullptr;
  shash_node* n = head;
  // The head is tested on its own so that prev stays null when it matches. A null prev tells the
  // unlink below to update the bucket slot instead of a predecessor's next.
  if (t->compare(head->key, key, t->key_length) != 0) {
    for (prev = head, n = head->next; n && t->compare(key, n->key, t->key_length) != 0; prev = n, n = n->next) {
    }
    if (!n) return nullptr;
  }
  if (prev) {
    prev->next = n->next;
  } else {
    t->buckets[b] = n->next;
    // A bucket becomes empty only when its head is removed and that head had no successor.
    if (!n->next) ++t->empty_buckets;
  }
  void* item = n->item;
  // The unlinked node is cleared, but its space stays in its block until the table is deleted.
  n->item = nullptr;
  n->key = nullptr;
  n->next = nullptr;
  --t->item_count;
  return item;
}

void* shash_query_item(shash_table* t, const void* key) {
  if (!t || !t->buckets || !key) return nullptr;
  for (shash_node* n = t->buckets[bucket_of(t, key)]; n; n = n->next)
    if (t->compare(key, n->key, t->key_length) == 0) return n->item;
  return nullptr;
}

int64_t shash_get_num_items(const shash_table* t) { return t ? t->item_count : 0; }

int64_t shash_get_num_buckets(const shash_table* t) { return t ? t->bucket_count : 0; }

// Because the iterator is zero-filled, calling shashi_next_* before any first call starts a pass
// just as first would.
shash_iterator* shash_create_iterator(shash_table* t) {
  if (!t || !t->pool) return nullptr;
  auto* it = static_cast<shash_iterator*>(take(t->pool, sizeof(shash_iterator)));
  if (it) it->table = t;
  return it;
}

void shash_delete_iterator(shash_iterator* it) {
  if (it && it->table && it->table->pool) it->table->pool->ops->release(it->table->pool, it);
}

void* shashi_first_item(shash_iterator* it) {
  shash_node* n = first(it);
  return n ? n->item : nullptr;
}

const void* shashi_first_key(shash_iterator* it) {
  shash_node* n = first(it);
  return n ? n->key : nullptr;
}

void* shashi_next_item(shash_iterator* it) {
  shash_node* n = next(it);
  return n ? n->item : nullptr;
}

const void* shashi_next_key(shash_iterator* it) {
  shash_node* n = next(it);
  return n ? n->key : nullptr;
}

// These return what the last first or next call reached, and null once the pass has ended.
void* shashi_current_item(shash_iterator* it) { return it && it->current ? it->current->item : nullptr; }

const void* shashi_current_key(shash_iterator* it) { return it && it->current ? it->current->key : nullptr; }

void shash_print_summary_diagnostics(const shash_table* t) {
  if (!t) return;
  xpsout("Printing hashtable diagnostics");
  xpsout("No. of elements: %lli", static_cast<long long>(t->item_count));
  xpsout("No. of hash keys/buckets: %lli", static_cast<long long>(t->bucket_count));
  xpsout("Maximum depth of any bucket: %lli", static_cast<long long>(t->deepest));
  xpsout("No. of empty buckets: %lli", static_cast<long long>(t->empty_buckets));
}

void shash_print_detailed_diagnostics(const shash_table* t) {
  if (!t) return;
  shash_print_summary_diagnostics(t);
  if (!t->buckets) return;
  xpsout("Bucket No.\tDepth");
  // One line is printed per bucket, for example 59 lines for 59 buckets, and each chain is walked
  // to count its depth.
  for (int64_t b = 0; b < t->bucket_count; ++b) {
    long long depth = 0;
    for (const shash_node* n = t->buckets[b]; n; n = n->next) ++depth;
    xpsout("%lli\t%lli", static_cast<long long>(b), depth);
  }
}
