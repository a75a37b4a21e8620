// Every allocation of an open failing in turn: the open returns NULL with
// rc -3 and gives every block back; the snapshot of index definitions
// reports 166/273.
#include <functional>

#include "fixture.h"
#include "test_hooks.h"

namespace dsxtest {
namespace {

// A pool over the test's pool whose n-th allocation fails.
struct FailingPool {
  // base must stay the first member: the callbacks cast the qk_pool* they receive back to
  // FailingPool*, and the opens are handed &pool.base, so the two addresses must be the same.
  qk_pool base;  // must stay first
  qk_pool* real;
  // With 3, the first two allocations go through and the third returns null. Once the count
  // reaches 0 it stays there, so only that one allocation fails.
  int countdown;  // the allocation that fails (1: the next); 0: none
  int made = 0;

  static void* alloc(qk_pool* p, uint64_t size, uint64_t flags) {
    auto* f = reinterpret_cast<FailingPool*>(p);
    // The count goes down only while it is positive, so only the n-th call sees it reach zero.
    // Every later call is passed on to the real pool.
    if (f->countdown > 0 && --f->countdown == 0) return nullptr;
    ++f->made;
    return f->real->ops->alloc(f->real, size, flags);
  }
  // Every block came from the real pool, whichever allocation made it, so each one goes straight
  // back there.
  static void release(qk_pool* p, void* block) {
    auto* f = reinterpret_cast<FailingPool*>(p);
    f->real->ops->release(f->real, block);
  }
  // Nothing to tear down: the FailingPool is a local object and the real pool stays with its
  // owner.
  static void destroy(qk_pool*) {}
  static constexpr qk_pool_ops ops{alloc, release, destroy};

  FailingPool(qk_pool* r, int n) : base{&ops}, real(r), countdown(n) {}
};

class Memory : public DsxTest {
 protected:
  // Opens with the n-th allocation failing until an open needs no more than
  // the allocations it gets.
  void every_allocation(const char* what, const std::function<cmpdsx_handle*(qk_pool*, int*)>& open) {
    // Each pass fails one allocation later than the last. The first pass whose open succeeds
    // without reaching its failing allocation shows that every allocation before it was tried as a
    // failure. At most 199 passes are made.
    for (int n = 1; n < 200; ++n) {
      FailingPool pool(pool_, n);
      // 99 is neither 0 nor -3, so an open that leaves rc untouched fails the checks.
      int rc = 99;
      cmpdsx_handle* h = open(&pool.base, &rc);
      if (h) {
        EXPECT_EQ(rc, 0) << what << " " << n;
        cmpdsx_close(h);
        // After the close, every block the open took must be back in the fixture's pool.
        EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0) << what << " " << n;
        // A countdown of 0 means the n-th allocation did fail, yet the open still returned a
        // handle.
        EXPECT_GT(pool.countdown, 0) << what << ": succeeded with allocation " << n << " failing";
        return;
      }
      EXPECT_EQ(rc, -3) << what << " " << n;
      // A failed open must also give back everything it allocated before the failure.
      EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0) << what << " " << n;
    }
    ADD_FAILURE() << what << " never opened";
  }
};

TEST_F(Memory, EveryAllocationOfAnOpenFailing) {
  // Two records with keys ABC and XYZ, described as a 3-byte character k and a numeric v, with an
  // index named k on k.
  write("codes", "k,v\nABC,1\nXYZ,2\n",
        R"({"variables": [{"name": "k", "type": "char", "length": 3}, {"name": "v", "type": "num"}],
            "indexes": [{"name": "k", "variables": ["k"]}]})");
  char key[] = "abc";
  int16_t by[] = {1};
  cmpdsx_var vars[] = {chr("k", 3), num("v")};
  LogLines log;
  every_allocation("read-only, all variables, BY, WHERE, key", [&](qk_pool* pool, int* rc) {
    cmpdsx_request rq = request("codes");
    rq.pool = pool;
    rq.all_variables = 1;
    rq.keyvar = 0;
    rq.key = varstring{3, 3, key};
    rq.by = by;
    rq.by_count = 1;
    return cmpdsx_openReadOnly(&rq, rc, "v > 0");
  });
  every_allocation("read-only, key on its index", [&](qk_pool* pool, int* rc) {
    cmpdsx_request rq = request("codes", vars, 2);
    rq.pool = pool;
    rq.keyvar = 0;
    rq.key = varstring{3, 3, key};
    return cmpdsx_openReadOnly(&rq, rc, nullptr);
  });
  // cmpdsx_openOutput returns no rc, so the lambda makes one up (0 or -3) to match what
  // every_allocation checks.
  every_allocation("output", [&](qk_pool* pool, int* rc) {
    cmpdsx_request rq = request("made", vars, 2);
    rq.pool = pool;
    rq.keyvar = 0;
    rq.index_on_key = 1;
    cmpdsx_handle* h = cmpdsx_openOutput(&rq);
    *rc = h ? 0 : -3;
    return h;
  });
  every_allocation("update with a key", [&](qk_pool* pool, int* rc) {
    cmpdsx_request rq = request("codes", vars, 2);
    rq.pool = pool;
    rq.keyvar = 0;
    rq.key = varstring{3, 3, key};
    return cmpdsx_openUpdate(&rq, rc);
  });
  // No open, failed or successful, may leave a temporary behind.
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Memory, SnapshotOfIndexDefinitions) {
  people();
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  const int32_t a[] = {1}, b[] = {2, 3};
  // Two index definitions are fetched, one on variable 1 and one on variables 2 and 3, so the save
  // below has two to copy.
  ASSERT_NE(cmpdsx_getIndex(h, 1, a, 0), nullptr);
  ASSERT_NE(cmpdsx_getIndex(h, 2, b, 0), nullptr);
  FailingPool pool(pool_, 0);
  // From here on, the handle's allocations go through the failing pool, which starts with no
  // failure armed.
  h->pool = &pool.base;
  // Each of the save's first three allocations fails in turn.
  for (int n : {1, 2, 3}) {
    LogLines log;
    pool.countdown = n;
    EXPECT_EQ(cmpdsx_saveIndexDefs(h), 1) << n;
    // A failed save records no definitions at all.
    EXPECT_EQ(h->nsaved, 0);
    // The first allocation is two cmpdsx_indexdef entries, one per index fetched above; the second
    // and third are 4 and 8 bytes. Each size appears in message 166/273.
    const long long size = n == 1 ? 2 * static_cast<long long>(sizeof(cmpdsx_indexdef)) : n == 2 ? 4 : 8;
    EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(166, 273, 12, "saveIndexDef", size)}) << n;
  }
  pool.countdown = 0;
  EXPECT_EQ(cmpdsx_saveIndexDefs(h), 0);
  // With no failure armed, the save succeeds and keeps both definitions.
  EXPECT_EQ(h->nsaved, 2);
  // The handle's blocks were passed through to pool_, so the close gives them back through pool_
  // itself.
  h->pool = pool_;
  cmpdsx_close(h);
}

}  // namespace
}  // namespace dsxtest
