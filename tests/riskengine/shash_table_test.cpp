// Hash tables: bucket counts, insertion, replacement, removal, lookup,
// counts, the deepest chain, enumeration order and the diagnostics.
#include <climits>
#include <string>
#include <vector>

#include "pool_fixture.h"
#include "reference.h"
#include "riskengine/shash.h"
#include "zok/log.h"

namespace {

// Trial division by every d with d * d <= n; anything below 2 is not prime. The largest table
// entry needs only divisors up to about 45800, so the int64_t square cannot overflow.
bool is_prime(int64_t n) {
  if (n < 2) return false;
  for (int64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// Checks the bucket-count table rskprimes: it starts at 29, ends at 2097221723 and rises strictly.
// Every entry is prime except 2505 and 364001, which the test expects to fail the primality check.
TEST(ShashPrimes, TheTableOfBucketCounts) {
  EXPECT_EQ(rskprimes[0], 29);
  EXPECT_EQ(rskprimes[RSKPRIMES_COUNT - 1], 2097221723);
  for (int i = 1; i < RSKPRIMES_COUNT; ++i) EXPECT_LT(rskprimes[i - 1], rskprimes[i]);
  // Every entry is prime except two that are kept as they are.
  for (int i = 0; i < RSKPRIMES_COUNT; ++i) {
    const int64_t p = rskprimes[i];
    EXPECT_EQ(is_prime(p), p != 2505 && p != 364001) << p;
  }
  EXPECT_EQ(364001, 11 * 33091);
}

// get_larger_prime writes the first table entry strictly greater than size and returns 0. For
// example, 29 gives 37 and 2504 gives 2505, and any negative size gives 29. A size at or past the
// last entry writes that last entry and returns 1.
TEST(ShashPrimes, FirstEntryStrictlyAboveTheSize) {
  const struct {
    int64_t size, count;
    int rc;
  } cases[] = {{INT64_MIN, 29, 0},     {-1, 29, 0},       {0, 29, 0},       {28, 29, 0},
               {29, 37, 0},            {2504, 2505, 0},   {2505, 2753, 0},  {3000, 3001, 0},
               {364000, 364001, 0},    {2097221722, 2097221723, 0},       {2097221723, 2097221723, 1},
               {INT64_MAX, 2097221723, 1}};
  for (const auto& c : cases) {
    int64_t count = 0;
    EXPECT_EQ(get_larger_prime(c.size, &count), c.rc) << c.size;
    EXPECT_EQ(count, c.count) << c.size;
  }
}

// Builds a table from the fixture's pool, leaving zero or null fields for shash_create_table to
// default. These tables live in pool_ and go away with it in TearDown, so most tests never call
// shash_delete_table.
class ShashTest : public PoolTest {
 protected:
  shash_table* make(int64_t size, shash_hash_fn hash = nullptr, shash_comp_fn comp = nullptr, int32_t ci = 0,
                    int32_t nodes_per_block = 0) {
    shash_params p{};
    p.pool = pool_;
    p.size = size;
    p.nodes_per_block = nodes_per_block;
    p.hash = hash;
    p.compare = comp;
    p.case_insensitive = ci;
    return shash_create_table(&p);
  }
};

// shash_create_table raises nodes_per_block from 5 to 10 and writes the new value back into the
// caller's params. Ten 24-byte nodes are 240 bytes, so the node block is raised to the 1000-byte
// minimum. The size 0 gives the first bucket count, 29.
TEST_F(ShashTest, CreationPicksFunctionsAndRaisesTheBlockLength) {
  shash_params p{};
  p.pool = pool_;
  p.nodes_per_block = 5;
  shash_table* t = shash_create_table(&p);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(p.nodes_per_block, 10);
  EXPECT_EQ(t->nodes->block_size, 1000);  // 10 nodes are 240 bytes: the minimum block
  EXPECT_EQ(t->bucket_count, 29);
  EXPECT_EQ(t->empty_buckets, 29);
  EXPECT_EQ(t->hash, charHash);
  EXPECT_EQ(t->compare, charComp);

  EXPECT_EQ(make(0, nullptr, nullptr, 1)->hash, charHashU);
  // One function alone is not used.
  shash_table* half = make(0, intHash, nullptr, 0);
  EXPECT_EQ(half->hash, charHash);
  shash_table* both = make(0, intHash, intComp, 1);
  EXPECT_EQ(both->hash, intHash);
  EXPECT_EQ(both->compare, intComp);
  EXPECT_EQ(both->case_insensitive, 1);

  // The size 29 is not strictly below 29, so the next entry, 37, is used. 1000 nodes of 24 bytes
  // make a 24000-byte block.
  shash_table* sized = make(29, nullptr, nullptr, 0, 1000);
  EXPECT_EQ(sized->bucket_count, 37);
  EXPECT_EQ(sized->nodes->block_size, 24000);

  // Params without a pool, and null params, both yield no table. Deleting a null table is a no-op.
  shash_params none{};
  EXPECT_EQ(shash_create_table(&none), nullptr);
  EXPECT_EQ(shash_create_table(nullptr), nullptr);
  shash_delete_table(nullptr);
}

TEST_F(ShashTest, ConvenienceConstructors) {
  // A count of 60000 gives 3001 buckets. The node block is capped at 100000 bytes rather than 1.44
  // MB. Case folding is on, so "NAME" finds the item stored under "Name".
  shash_table* t = shash_init_table(pool_, 3000 * 20, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucket_count, 3001);
  EXPECT_EQ(t->case_insensitive, 1);
  EXPECT_EQ(t->nodes->block_size, 100000);  // 60000 nodes, held to the largest block
  char k1[] = "Name", k2[] = "NAME";
  char item[] = "x";
  EXPECT_EQ(shash_insert_item(t, k1, item), 0);
  EXPECT_EQ(shash_query_item(t, k2), item);
  // The third argument is the key length; a negative value is stored as 0.
  EXPECT_EQ(shash_init_table(pool_, 10, -3)->key_length, 0);
  EXPECT_EQ(shash_init_table(pool_, 10, 4)->key_length, 4);

  // case_insensitive stays 0 here, yet "vAR" finds "Var", because varstringHashU and its compare
  // fold case themselves.
  shash_table* v = shash_init_varU_table(pool_, 100);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->case_insensitive, 0);
  EXPECT_EQ(v->hash, varstringHashU);
  char a[] = {'V', 'a', 'r'}, b[] = {'v', 'A', 'R'};
  varstring va{3, 3, a}, vb{3, 3, b};
  EXPECT_EQ(shash_insert_item(v, &va, item), 0);
  EXPECT_EQ(shash_query_item(v, &vb), item);
}

// The expected buckets 19, 23 and 33 come from the hash functions. The node keeps the caller's key
// pointer itself, so keys must outlive the table.
TEST_F(ShashTest, BucketsOfShortAndLongKeysUnderBothCharacterHashes) {
  char ab[] = "ab", AB[] = "AB", nine[] = "abcdefghi";
  char item[] = "i";
  shash_table* t = make(0);
  ASSERT_EQ(shash_insert_item(t, ab, item), 0);
  EXPECT_EQ(t->buckets[19]->key, ab);
  shash_table* u = make(0, nullptr, nullptr, 1);
  ASSERT_EQ(shash_insert_item(u, ab, item), 0);
  EXPECT_EQ(u->buckets[23]->key, ab);
  EXPECT_EQ(shash_query_item(u, AB), item);
  shash_table* n = make(29);
  ASSERT_EQ(n->bucket_count, 37);
  ASSERT_EQ(shash_insert_item(n, nine, item), 0);
  EXPECT_EQ(n->buckets[33]->key, nine);
}

// Inserting an equal key succeeds and replaces the item without adding a node. The stored key
// pointer stays key1, not key2.
TEST_F(ShashTest, ReplacementKeepsTheFirstKey) {
  shash_table* t = make(0);
  char key1[] = "same", key2[] = "same";
  char first[] = "1", second[] = "2";
  EXPECT_EQ(shash_insert_item(t, key1, first), 0);
  EXPECT_EQ(shash_insert_item(t, key2, second), 0);
  EXPECT_EQ(shash_get_num_items(t), 1);
  EXPECT_EQ(shash_query_item(t, key1), second);
  shash_iterator* it = shash_create_iterator(t);
  EXPECT_EQ(shashi_first_key(it), key1);
  EXPECT_EQ(shashi_current_item(it), second);
  EXPECT_EQ(shashi_next_key(it), nullptr);
  shash_delete_iterator(it);
}

// A null table, key or item makes insert return 1 and leaves both counts untouched.
TEST_F(ShashTest, NullArguments) {
  shash_table* t = make(0);
  char key[] = "k", item[] = "i";
  EXPECT_EQ(shash_insert_item(nullptr, key, item), 1);
  EXPECT_EQ(shash_insert_item(t, nullptr, item), 1);
  EXPECT_EQ(shash_insert_item(t, key, nullptr), 1);
  EXPECT_EQ(shash_get_num_items(t), 0);
  EXPECT_EQ(t->empty_buckets, 29);
  EXPECT_EQ(shash_remove_item(nullptr, key), nullptr);
  EXPECT_EQ(shash_remove_item(t, nullptr), nullptr);
  EXPECT_EQ(shash_query_item(nullptr, key), nullptr);
  EXPECT_EQ(shash_query_item(t, nullptr), nullptr);
  EXPECT_EQ(shash_get_num_items(nullptr), 0);
  EXPECT_EQ(shash_get_num_buckets(nullptr), 0);
  EXPECT_EQ(shash_get_num_buckets(t), 29);
  EXPECT_EQ(shash_create_iterator(nullptr), nullptr);
  EXPECT_EQ(shashi_first_item(nullptr), nullptr);
  EXPECT_EQ(shashi_next_key(nullptr), nullptr);
  EXPECT_EQ(shashi_current_key(nullptr), nullptr);
  shash_delete_iterator(nullptr);
}

// Integer keys put each key k in bucket k mod 29, so chains are laid out at will.
TEST_F(ShashTest, CountsAndTheDeepestChainThroughInsertionAndRemoval) {
  shash_table* t = make(0, intHash, intComp);
  int32_t keys[] = {1, 2, 3, 30, 59};  // 30 and 59 share bucket 1 with 1
  char item[] = "i";
  ASSERT_EQ(shash_insert_item(t, &keys[0], item), 0);
  EXPECT_EQ(t->deepest, 1);  // a chain of one node
  ASSERT_EQ(shash_insert_item(t, &keys[1], item), 0);
  ASSERT_EQ(shash_insert_item(t, &keys[2], item), 0);
  EXPECT_EQ(t->deepest, 1);
  EXPECT_EQ(t->empty_buckets, 26);
  ASSERT_EQ(shash_insert_item(t, &keys[3], item), 0);
  EXPECT_EQ(t->deepest, 2);
  ASSERT_EQ(shash_insert_item(t, &keys[4], item), 0);
  EXPECT_EQ(t->deepest, 3);
  EXPECT_EQ(shash_get_num_items(t), 5);

  int32_t absent = 88;  // bucket 1, not there
  EXPECT_EQ(shash_remove_item(t, &absent), nullptr);
  EXPECT_EQ(shash_get_num_items(t), 5);
  // The middle, then the head, then the last node of the chain in bucket 1.
  EXPECT_EQ(shash_remove_item(t, &keys[3]), item);
  EXPECT_EQ(shash_remove_item(t, &keys[0]), item);
  EXPECT_EQ(shash_query_item(t, &keys[4]), item);
  // Bucket 1 still holds 59, so the empty-bucket count changes only when its last node goes.
  EXPECT_EQ(t->empty_buckets, 26);
  EXPECT_EQ(shash_remove_item(t, &keys[4]), item);
  EXPECT_EQ(t->empty_buckets, 27);
  EXPECT_EQ(shash_get_num_items(t), 2);
  EXPECT_EQ(t->deepest, 3);  // removal does not lower it
  EXPECT_EQ(shash_query_item(t, &keys[0]), nullptr);
  EXPECT_EQ(shash_remove_item(t, &keys[0]), nullptr);
}

// Each csv row gives the hash name, the bucket count, the item count and the expected key order.
// Asking for buckets - 1 yields exactly that bucket count, since the count chosen is strictly
// greater than the size asked for.
TEST_F(ShashTest, EnumerationOrderFollowsTheBucketCount) {
  const auto rows = reference_records("shash_order.csv");
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0] + " " + r[1] + " " + r[2]);
    const int64_t buckets = std::stol(r[1]);
    const int count = std::stoi(r[2]);
    shash_table* t = make(buckets - 1, nullptr, nullptr, r[0] == "charHashU");
    ASSERT_EQ(t->bucket_count, buckets);
    std::vector<std::string> keys;
    for (int i = 1; i <= count; ++i) keys.push_back("k" + std::to_string(i));
    for (auto& k : keys) ASSERT_EQ(shash_insert_item(t, k.c_str(), k.data()), 0);
    std::string order;
    shash_iterator* it = shash_create_iterator(t);
    for (const void* k = shashi_first_key(it); k; k = shashi_next_key(it)) {
      order += (order.empty() ? "" : " ") + std::string(static_cast<const char*>(k));
      EXPECT_EQ(shashi_current_item(it), k);  // each item is its own key's text
    }
    EXPECT_EQ(order, r[3]);
    // A second pass over the same iterator gives the same order, by items.
    std::string again;
    // Calling shashi_first_item restarts the same iterator.
    for (void* i = shashi_first_item(it); i; i = shashi_next_item(it))
      again += (again.empty() ? "" : " ") + std::string(static_cast<const char*>(i));
    EXPECT_EQ(again, r[3]);
    shash_delete_iterator(it);
  }
}

// After every item is removed, the first, current and next calls all return null.
TEST_F(ShashTest, ATableEmptiedByRemovalEnumeratesNothing) {
  shash_table* t = make(0);
  char a[] = "a", b[] = "b";
  ASSERT_EQ(shash_insert_item(t, a, a), 0);
  ASSERT_EQ(shash_insert_item(t, b, b), 0);
  EXPECT_EQ(shash_remove_item(t, a), a);
  EXPECT_EQ(shash_remove_item(t, b), b);
  shash_iterator* it = shash_create_iterator(t);
  EXPECT_EQ(shashi_first_item(it), nullptr);
  EXPECT_EQ(shashi_current_item(it), nullptr);
  EXPECT_EQ(shashi_next_item(it), nullptr);
  shash_delete_iterator(it);
}

// A 1000-byte block holds 41 nodes, so 5000 items need about 122 blocks. Across 29 buckets that
// averages about 172 nodes per chain.
TEST_F(ShashTest, ManyItemsInFewBucketsAcrossManyNodeBlocks) {
  shash_table* t = make(0, nullptr, nullptr, 0, 10);  // 41 nodes per 1000-byte block
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("key" + std::to_string(i));
  for (auto& k : keys) ASSERT_EQ(shash_insert_item(t, k.c_str(), k.data()), 0);
  EXPECT_EQ(shash_get_num_items(t), 5000);
  EXPECT_GT(t->nodes->current, 100);  // the node allocator's block table grew
  for (auto& k : keys) ASSERT_EQ(shash_query_item(t, k.c_str()), k.data());
  int64_t seen = 0;
  shash_iterator* it = shash_create_iterator(t);
  for (void* i = shashi_first_item(it); i; i = shashi_next_item(it)) ++seen;
  EXPECT_EQ(seen, 5000);
  shash_delete_iterator(it);
  shash_delete_table(t);
}

// Routes output to sink for as long as the object lives. Only lines sent to XP_PRINT are kept, and
// the destructor removes the sink.
class PrintCapture {
 public:
  PrintCapture() { zok_out_sink(sink, this); }
  ~PrintCapture() { zok_out_sink(nullptr, nullptr); }
  std::vector<std::string> lines;

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_PRINT) static_cast<PrintCapture*>(arg)->lines.emplace_back(line, static_cast<size_t>(len));
  }
};

// Keys 0, 29 and 58 chain in bucket 0 to depth 3, and key 3 sits alone in bucket 3. The expected
// output is five summary lines, one column header and one line per bucket: 35 in all, with bucket
// 28 at index 34.
TEST_F(ShashTest, Diagnostics) {
  shash_table* t = make(0, intHash, intComp);
  int32_t keys[] = {0, 29, 58, 3};
  char item[] = "i";
  for (auto& k : keys) ASSERT_EQ(shash_insert_item(t, &k, item), 0);
  PrintCapture out;
  shash_print_detailed_diagnostics(t);
  xpoflsh(0);
  ASSERT_EQ(out.lines.size(), 5u + 1u + 29u);
  EXPECT_EQ(out.lines[0], "Printing hashtable diagnostics");
  EXPECT_EQ(out.lines[1], "No. of elements: 4");
  EXPECT_EQ(out.lines[2], "No. of hash keys/buckets: 29");
  EXPECT_EQ(out.lines[3], "Maximum depth of any bucket: 3");
  EXPECT_EQ(out.lines[4], "No. of empty buckets: 27");
  EXPECT_EQ(out.lines[5], "Bucket No.\tDepth");
  EXPECT_EQ(out.lines[6], "0\t3");
  EXPECT_EQ(out.lines[7], "1\t0");
  EXPECT_EQ(out.lines[9], "3\t1");
  EXPECT_EQ(out.lines[34], "28\t0");
}

}  // namespace
