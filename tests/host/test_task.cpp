// Host task services: wait gates and event records, kernel-layer events,
// extensions by name, the thread pool of "qkepdl", polling, and the
// single-threaded sweep step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "zok/host.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

template <class Fn>
Fn method(void* const* methods, int number) {
  // Method tables are 1-based: number N reads methods[N-1] and casts it to Fn, so
  // method<...>(ext->methods, 1) calls slot 0.
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// Creates the event through the handle's event_create slot, with params carrying the record the
// event will post; a null record gets a null event back, as EventsPostTheirRecordAndGate checks.
qk_event* make_event(host_event_record* record) {
  qk_handle* qk = qk_host_handle();
  qk_event_params params{};
  params.record = record;
  return reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &params, 0, 0);
}

void release_event(qk_event* ev) { method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev); }
void post_event(qk_event* ev) { method<qk_ev_post_fn>(ev->methods, QK_EV_POST)(ev); }

// The length counts char32_t units and must match the name exactly: "qkepdl" with length 5, a
// seven-unit name or a null name all load nothing.
qk_extension* load(const char32_t* name, uint64_t length) {
  qk_handle* qk = qk_host_handle();
  return static_cast<qk_extension*>(qk->ext_load(qk, name, length, 0));
}

void release_extension(qk_extension* ext) {
  method<qk_ext_release_fn>(ext->methods, QK_EXT_RELEASE)(ext);
}

// Items count how often each ran, and on which threads.
struct Item {
  // Atomic because several pool threads may run items at once and each increments its own counter.
  std::atomic<int> runs{0};
};
// The set is shared by every test that uses run_item, so a test that inspects it clears it first
// under the same lock.
std::mutex seen_lock;
std::set<std::thread::id> seen;
// The first argument is ignored; only the item pointer is used.
void run_item(void*, void* item) {
  static_cast<Item*>(item)->runs.fetch_add(1);
  std::lock_guard<std::mutex> g(seen_lock);
  seen.insert(std::this_thread::get_id());
}

// The constructor loads the extension and creates a pool with a fixed thread count; the destructor
// releases the pool, if one was made, before the extension that created it.
struct Pool {
  qk_extension* ext;
  qk_tpool* pool;
  explicit Pool(uint64_t threads, qk_tpool_item_fn routine = run_item) {
    ext = load(U"qkepdl", 6);
    EXPECT_NE(ext, nullptr);
    qk_tpool_params p{};
    // Equal minimum and maximum keep the thread count fixed.
    p.min_threads = p.max_threads = threads;
    p.version = 1;
    p.routine = routine;
    p.attributes = 0xA0000000u;
    pool = method<qk_epdl_create_fn>(ext->methods, QK_EPDL_CREATE)(ext, &p, 0, 0);
  }
  ~Pool() {
    if (pool) method<qk_tp_release_fn>(pool->methods, QK_TP_RELEASE)(pool);
    release_extension(ext);
  }
  // Returns 0 when the item is accepted; after QK_TP_END the pool refuses it with a nonzero
  // status.
  int enqueue(void* item) {
    return method<qk_tp_enqueue_fn>(pool->methods, QK_TP_ENQUEUE)(pool, item, 0, 0, 0);
  }
  // Waits, through an event and a gate, until every queued item is done.
  void wait() {
    host_event_record record{};
    host_wait_gate gate{};
    // The gate must be armed by wtforev before the event exists, since wtgwait refuses an unarmed
    // gate as HOST_WAIT_INVALID.
    ASSERT_EQ(wtforev(&record, &gate), HOST_WAIT_OK);
    qk_event* ev = make_event(&record);
    ASSERT_NE(ev, nullptr);
    // Notify has the pool post the event once queued work is done; the gate wait below then blocks
    // until that post arrives.
    ASSERT_EQ(method<qk_tp_notify_fn>(pool->methods, QK_TP_NOTIFY)(pool, ev), 0);
    host_wait_gate* list[1] = {&gate};
    // An ASSERT failure here returns only from wait(), not from the calling test.
    ASSERT_EQ(wtgwait(nullptr, 1, 1, list), HOST_WAIT_OK);
    EXPECT_EQ(record.fired, 1u);
    release_event(ev);
    EXPECT_EQ(method<qk_tp_wait_done_fn>(pool->methods, QK_TP_WAIT_DONE)(pool), 0);
  }
};

TEST(Task, HandleSlotsAreInstalled) {
  qk_handle* qk = qk_host_handle();
  EXPECT_NE(qk->ext_load, nullptr);
  EXPECT_NE(qk->event_create, nullptr);
  // The handle from qk_host_handle is the same one the global control block holds.
  EXPECT_EQ(zok_gcb()->qk, qk);
}

TEST(Task, ExtensionsByName) {
  qk_extension* ext = load(U"qkepdl", 6);
  ASSERT_NE(ext, nullptr);
  release_extension(ext);
  EXPECT_EQ(load(U"qkepdx", 6), nullptr);
  EXPECT_EQ(load(U"qkepdl", 5), nullptr);
  EXPECT_EQ(load(U"qkepdlx", 7), nullptr);
  EXPECT_EQ(load(nullptr, 6), nullptr);
}

// Each thread count gets three rounds of 2000 items; after the round with index r every counter
// must equal r + 1, e.g. 2 after the second round, so no item is skipped or run twice.
TEST(Task, PoolRunsEveryItemOnceBeforeTheWaitReturns) {
  for (uint64_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Pool p(threads);
    ASSERT_NE(p.pool, nullptr);
    std::vector<Item> items(2000);
    for (int round = 0; round < 3; ++round) {
      for (Item& it : items) ASSERT_EQ(p.enqueue(&it), 0);
      p.wait();
      for (const Item& it : items) ASSERT_EQ(it.runs.load(), round + 1);
    }
  }
}

TEST(Task, OneThreadRunsEverythingOnIt) {
  {
    std::lock_guard<std::mutex> g(seen_lock);
    seen.clear();
  }
  Pool p(1);
  std::vector<Item> items(200);
  for (Item& it : items) p.enqueue(&it);
  p.wait();
  std::lock_guard<std::mutex> g(seen_lock);
  EXPECT_EQ(seen.size(), 1u);
  // Items run on exactly one thread, and the test's own thread is never that thread.
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(Task, NotifyOnAnIdlePoolPostsAtOnce) {
  Pool p(2);
  ASSERT_NE(p.pool, nullptr);
  host_event_record record{};
  host_wait_gate gate{};
  ASSERT_EQ(wtforev(&record, &gate), HOST_WAIT_OK);
  qk_event* ev = make_event(&record);
  ASSERT_NE(ev, nullptr);
  // Nothing is queued or running: the event is posted before notify returns,
  // so a waiter that comes later finds its gate posted.
  ASSERT_EQ(method<qk_tp_notify_fn>(p.pool->methods, QK_TP_NOTIFY)(p.pool, ev), 0);
  EXPECT_EQ(record.fired, 1u);
  EXPECT_EQ(gate.posted, 1u);
  release_event(ev);
}

// Each item sleeps 200 microseconds, so the queue cannot drain before end is called; end still
// returns only after all 50 have run once.
TEST(Task, EndRunsWhatIsQueuedThenRefusesMore) {
  Pool p(2, [](void*, void* item) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    static_cast<Item*>(item)->runs.fetch_add(1);
  });
  std::vector<Item> items(50);
  for (Item& it : items) ASSERT_EQ(p.enqueue(&it), 0);
  EXPECT_EQ(method<qk_tp_end_fn>(p.pool->methods, QK_TP_END)(p.pool, 0, 0, 0), 0);
  for (const Item& it : items) EXPECT_EQ(it.runs.load(), 1);
  Item late;
  // After end, enqueue fails and the late item never runs.
  EXPECT_NE(p.enqueue(&late), 0);
  EXPECT_EQ(late.runs.load(), 0);
}

TEST(Task, PoolCreationRefusals) {
  qk_extension* ext = load(U"qkepdl", 6);
  ASSERT_NE(ext, nullptr);
  auto create = method<qk_epdl_create_fn>(ext->methods, QK_EPDL_CREATE);
  qk_tpool_params p{};
  p.min_threads = p.max_threads = 2;
  // Each refused case returns null rather than a pool: no routine, zero threads, or null params.
  EXPECT_EQ(create(ext, &p, 0, 0), nullptr);  // no routine
  p.routine = run_item;
  p.min_threads = p.max_threads = 0;
  EXPECT_EQ(create(ext, &p, 0, 0), nullptr);  // no threads
  EXPECT_EQ(create(ext, nullptr, 0, 0), nullptr);
  // A thread count far above the cap still makes a working pool.
  p.min_threads = p.max_threads = 100000;
  qk_tpool* pool = create(ext, &p, 0, 0);
  ASSERT_NE(pool, nullptr);
  method<qk_tp_release_fn>(pool->methods, QK_TP_RELEASE)(pool);
  // Methods the objects do not offer answer the unsupported status.
  EXPECT_EQ(method<int (*)()>(ext->methods, 1)(), static_cast<int>(QK_UNSUPPORTED));
  release_extension(ext);
}

TEST(Task, EventsPostTheirRecordAndGate) {
  host_event_record record{};
  host_wait_gate gate{};
  EXPECT_EQ(make_event(nullptr), nullptr);
  // wtforev links the record to the gate and arms the gate without posting it.
  ASSERT_EQ(wtforev(&record, &gate), 0);
  EXPECT_EQ(record.gate, &gate);
  EXPECT_EQ(gate.armed, 1u);
  EXPECT_EQ(gate.posted, 0u);
  qk_event* ev = make_event(&record);
  ASSERT_NE(ev, nullptr);
  // One post marks the record fired and the gate posted; both flags read exactly 1.
  post_event(ev);
  EXPECT_EQ(record.fired, 1u);
  EXPECT_EQ(gate.posted, 1u);
  host_wait_gate* list[1] = {&gate};
  EXPECT_EQ(wtgwait(nullptr, 1, 1, list), 0);  // posted already: returns
  release_event(ev);
}

TEST(Task, WaitReturnsWhenAnotherThreadPosts) {
  host_event_record record{};
  host_wait_gate gate{};
  ASSERT_EQ(wtforev(&record, &gate), 0);
  qk_event* ev = make_event(&record);
  ASSERT_NE(ev, nullptr);
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag is set before posting, so the wait can only see it true if it really blocked until
    // the post.
    posted = true;
    post_event(ev);
  });
  host_wait_gate* list[1] = {&gate};
  EXPECT_EQ(wtgwait(nullptr, 1, 1, list), 0);
  EXPECT_TRUE(posted.load());
  poster.join();
  release_event(ev);
}

TEST(Task, WaitRefusesWhatCouldNeverBePosted) {
  host_wait_gate unarmed{};
  host_wait_gate* list[1] = {&unarmed};
  // Refused in turn: an unarmed gate, a null list, a count of 0 and a null entry; wtforev refuses
  // a null record or gate.
  EXPECT_EQ(wtgwait(nullptr, 1, 1, list), HOST_WAIT_INVALID);
  EXPECT_EQ(wtgwait(nullptr, 1, 1, nullptr), HOST_WAIT_INVALID);
  EXPECT_EQ(wtgwait(nullptr, 0, 1, list), HOST_WAIT_INVALID);
  host_wait_gate* none[1] = {nullptr};
  EXPECT_EQ(wtgwait(nullptr, 1, 1, none), HOST_WAIT_INVALID);
  host_event_record record{};
  EXPECT_EQ(wtforev(nullptr, &unarmed), HOST_WAIT_INVALID);
  EXPECT_EQ(wtforev(&record, nullptr), HOST_WAIT_INVALID);
}

TEST(Task, PollsAreCounted) {
  const uint64_t before = zok_task_polls();
  EXPECT_EQ(wtpoll(), 0);
  EXPECT_EQ(wtpoll(), 0);
  // Each wtpoll call raises the counter by exactly one.
  EXPECT_EQ(zok_task_polls(), before + 2);
}

TEST(Task, SweepStep) {
  // [[2, 1], [1, 3]]: sweeping both pivots gives the inverse
  // [[3, -1], [-1, 2]] / 5; sweeping them again gives the matrix back.
  std::vector<double> a = {2, 1, 3};
  char status[] = "00";
  double work[2];
  zsweep(a.data(), 0, 2, status, work, 0.0);
  EXPECT_STREQ(status, "10");
  EXPECT_EQ(a[0], 0.5);
  EXPECT_EQ(a[1], 0.5);   // the coefficient
  EXPECT_EQ(a[2], 2.5);   // the residual 3 - 1/2
  // Pivot 1 is 2.5, so a11 becomes 1/2.5 = 0.4, a10 becomes -0.5/2.5 = -0.2, and a00 becomes 0.5 +
  // 0.5*0.5/2.5 = 0.6.
  zsweep(a.data(), 1, 2, status, nullptr, 0.0);  // the host's own work
  EXPECT_STREQ(status, "11");
  EXPECT_DOUBLE_EQ(a[0], 0.6);
  EXPECT_DOUBLE_EQ(a[1], -0.2);
  EXPECT_DOUBLE_EQ(a[2], 0.4);
  // Sweeping a swept pivot reverses it and sets its status back to '0'.
  zsweep(a.data(), 0, 2, status, work, 0.0);
  zsweep(a.data(), 1, 2, status, work, 0.0);
  EXPECT_STREQ(status, "00");
  EXPECT_NEAR(a[0], 2, 1e-15);
  EXPECT_NEAR(a[1], 1, 1e-15);
  EXPECT_NEAR(a[2], 3, 1e-15);
  // Refused: a pivot at or below tol, k outside 0 .. n-1, null arguments.
  std::vector<double> b = {1e-3, 0.5, 1};
  // The pivot 1e-3 equals tol and is refused; k = 2 equals n and is refused as well, and each
  // refusal leaves both the matrix and status unchanged.
  zsweep(b.data(), 0, 2, status, work, 1e-3);
  zsweep(b.data(), 2, 2, status, work, 0.0);
  zsweep(b.data(), -1, 2, status, work, 0.0);
  zsweep(b.data(), 0, 2, nullptr, work, 0.0);
  EXPECT_EQ(b, (std::vector<double>{1e-3, 0.5, 1}));
  EXPECT_STREQ(status, "00");
  // A '2' (excluded) row is an unswept row to the step.
  std::vector<double> c = {2, 1, 3};
  char s2[] = "02";
  // The '2' stays as it is, yet row 1 is updated just as an unswept row, giving the same 2.5.
  zsweep(c.data(), 0, 2, s2, work, 0.0);
  EXPECT_STREQ(s2, "12");
  EXPECT_EQ(c[2], 2.5);
}

}  // namespace
