// The SHASH statement: one hash table with generated keys "k1" .. "k<n>" and
// five constant items, through insertion, lookup, removal and both kinds of
// enumeration, each phase optionally timed, with the item count checked
// after the phases that change it.
#include "riskproc/statements/shash.h"

#include <climits>

#include "riskengine/shash.h"
#include "riskproc/drivers.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// Option slots and the flag of the statement.
enum : int {
  kTableSize = 1,
  kBlockLength = 2,
  kInsert = 4,
  kQuery = 5,
  kDelete = 6,
  kEnumerateItems = 7,
  kEnumerateKeys = 8,
  kPrintTime = 9,
  kCaseInsensitive = 1,
};

constexpr int64_t kDefaultInsert = 1000;
constexpr const char* kItems[5] = {"abcd1", "abcd2", "abcd3", "abcd4", "abcd5"};

// The table keeps item pointers and never writes through them.
void* item_of(int64_t i) { return const_cast<char*>(kItems[(i - 1) % 5]); }

// Logs the item count against the expected one; false when they differ.
bool count_check(const shash_table* table, int64_t expected) {
  const long long c = shash_get_num_items(table);
  if (c == expected) {
    xpslog("%3zHash table contains %5lli items", c);
    return true;
  }
  xpslog("%1zHash table contains %5lli items (should be %lli)", c, static_cast<long long>(expected));
  return false;
}

// Logs the number of enumerated items against the expected one.
bool enumeration_check(int64_t count, int64_t expected) {
  if (count == expected) {
    xpslog("%3zIterated over %lli items", static_cast<long long>(count));
    return true;
  }
  xpslog("%1zIterated over %lli items (should be %lli)", static_cast<long long>(count),
         static_cast<long long>(expected));
  return false;
}

struct shash_options {
  int64_t table_size, block_length, insert, query, remove, enumerate_items, enumerate_keys, print_time;
  bool case_insensitive;
};

// Every option is an integer; one out of its range ends the statement.
bool read_options(const xs_statement* s, shash_options* o) {
  o->case_insensitive = rsktst_flag(s, kCaseInsensitive);
  return rsktst_integer_option(s, kTableSize, "TABLESIZE", INT64_MIN, INT64_MAX, &o->table_size) == 0 &&
         rsktst_integer_option(s, kBlockLength, "BLOCKLENGTH", INT32_MIN, INT32_MAX, &o->block_length) == 0 &&
         rsktst_integer_option(s, kInsert, "INSERT", INT64_MIN, INT64_MAX, &o->insert) == 0 &&
         rsktst_integer_option(s, kQuery, "QUERY", INT64_MIN, INT64_MAX, &o->query) == 0 &&
         rsktst_integer_option(s, kDelete, "DELETE", INT64_MIN, INT64_MAX, &o->remove) == 0 &&
         rsktst_integer_option(s, kEnumerateItems, "ENUMERATE_ITEMS", INT32_MIN, INT32_MAX, &o->enumerate_items) == 0 &&
         rsktst_integer_option(s, kEnumerateKeys, "ENUMERATE_KEYS", INT32_MIN, INT32_MAX, &o->enumerate_keys) == 0 &&
         rsktst_integer_option(s, kPrintTime, "PRINTTIME", INT32_MIN, INT32_MAX, &o->print_time) == 0;
}

// The phases after the table and its keys are made; true when all went well.
bool run_phases(shash_table* table, char* keys, int64_t slot, int64_t n, const shash_options& o) {
  bool ok = true;
  rsktst_clock clock;
  clock.on = o.print_time != 0;

  xpslog("%n********* Test insert items ***********");
  xpslog("%3zInserting %lli items", static_cast<long long>(n));
  clock.start();
  for (int64_t i = 1; i <= n; ++i) {
    char* key = keys + (i - 1) * slot;
    shash_statement_key(key, i);
    const int rc = shash_insert_item(table, key, item_of(i));
    if (rc != 0) {
      xpslog("%1zCannot insert item with key %s items (i = %lli) rc = %i", key, static_cast<long long>(i - 1), rc);
      return false;
    }
  }
  clock.stop();
  ok &= count_check(table, n);

  // Lookups and removals format their keys apart from the store, so that
  // counts above n look up (or remove) keys that were never inserted.
  char key[32];
  if (o.query > 0) {
    xpslog("%n********* Test query items *********** ");
    xpslog("%3zQuery %5lli items", static_cast<long long>(o.query));
    clock.start();
    for (int64_t j = 1; j <= o.query; ++j) {
      const int length = shash_statement_key(key, j);
      if (o.case_insensitive && (j - 1) % 3 == 0) wzstrlo(key, length);
      xpslog("%3zQuery key=%s, item=%s.", key, static_cast<const char*>(shash_query_item(table, key)));
    }
    clock.stop();
  }

  int64_t expected = n;
  if (o.remove > 0) {
    xpslog("%n********* Test remove items ***********");
    xpslog("%3zDeleting %lli items", static_cast<long long>(o.remove));
    clock.start();
    const int64_t last = o.remove >= n ? 1 : n - o.remove + 1;
    for (int64_t j = n; j >= last; --j) {
      shash_statement_key(key, j);
      xpslog("%3zDeleted key=%s, item=%s.", key, static_cast<const char*>(shash_remove_item(table, key)));
    }
    clock.stop();
    expected = last - 1;
    ok &= count_check(table, expected);
  }

  if (o.enumerate_items != 0) {
    xpslog("%n********* Test item enumeration ***********");
    clock.start();
    shash_iterator* it = shash_create_iterator(table);
    int64_t count = 0;
    if (shashi_first_item(it)) {
      ++count;
      while (shashi_next_item(it)) ++count;
    }
    clock.stop();
    ok &= enumeration_check(count, expected);
    shash_delete_iterator(it);
  }

  if (o.enumerate_keys != 0) {
    xpslog("%n********* Test key enumeration ***********");
    clock.start();
    shash_iterator* it = shash_create_iterator(table);
    int64_t count = 0;
    auto look_up = [&](const void* k) {
      const auto* text = static_cast<const char*>(k);
      if (const auto* item = static_cast<const char*>(shash_query_item(table, k))) {
        xpslog("%3zEnumeration: key=%s, item=%s.", text, item);
      } else {
        xpslog("%1zQuery failed during key iteration.");
        ok = false;
      }
    };
    const void* k = shashi_first_key(it);
    look_up(k);
    if (k) {
      for (;;) {
        ++count;
        k = shashi_next_key(it);
        if (!k) break;
        look_up(k);
      }
    }
    clock.stop();
    ok &= enumeration_check(count, expected);
    shash_delete_iterator(it);
  }
  return ok;
}

}  // namespace

bool shash_statement_key_store(int64_t n, int64_t* slot, int64_t* bytes) {
  if (n < 1) return false;
  int digits = 1;
  for (int64_t v = n; v >= 10; v /= 10) ++digits;
  *slot = 1 + digits + 1;
  if (n > INT64_MAX / *slot) return false;
  *bytes = n * *slot;
  return true;
}

int shash_statement_key(char* out, int64_t i) {
  char digits[20];
  int n = 0;
  auto v = static_cast<uint64_t>(i);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out[0] = 'k';
  for (int j = 0; j < n; ++j) out[1 + j] = digits[n - 1 - j];
  out[1 + n] = '\0';
  return 1 + n;
}

int runSHASHTest(xs_statement* statement) {
  shash_options o{};
  if (!read_options(statement, &o)) return 1;

  qk_pool_params pool_options{};
  qk_pool* pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pool_options, nullptr, "SHASH POOL");
  if (!pool) {
    xpslog("%1zCannot create the memory pool.");
    return 1;
  }

  shash_params p{};
  p.pool = pool;
  p.size = o.table_size;
  p.nodes_per_block = static_cast<int32_t>(o.block_length);
  p.hash = charHash;
  p.compare = charComp;
  p.case_insensitive = o.case_insensitive ? 1 : 0;
  shash_table* table = shash_create_table(&p);
  if (!table) {
    xpslog("%1zFailed to  allocate the memory for the hashtable.");
    pool->ops->destroy(pool);
    return 1;
  }

  const int64_t n = o.insert > 0 ? o.insert : kDefaultInsert;
  int64_t slot = 0, bytes = 0;
  char* keys = nullptr;
  if (shash_statement_key_store(n, &slot, &bytes))
    keys = static_cast<char*>(pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO));
  if (!keys) {
    xpslog("%1zFailed to  allocate the memory for keys.");
    pool->ops->destroy(pool);
    return 1;
  }

  const bool ok = run_phases(table, keys, slot, n, o);
  // The pool holds the table, its nodes, the keys and the iterators.
  shash_delete_table(table);
  pool->ops->destroy(pool);
  return ok ? 0 : 1;
}
