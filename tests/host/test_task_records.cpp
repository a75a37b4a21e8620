// Task records: one per thread, with instance-data slots and end routines;
// wradle; the hold level; named events; the wait options of a gate.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

// Names of the routines in the order they ran; end routines run on the worker thread while the
// test reads this after the join, so every append goes through order_lock.
std::vector<std::string> order;
std::mutex order_lock;
// Set by first_routine so the test can check which task the end routines see.
host_task* task_at_end = nullptr;

void note(const char* what) {
  std::lock_guard<std::mutex> g(order_lock);
  order.emplace_back(what);
}
void first_routine() {
  note("first");
  task_at_end = wtcur();
}
void later_routine() { note("later"); }
void registered_while_ending() { note("while ending"); }
// Registers a further routine while end routines are already running; the expected order shows it
// runs next, before the routines registered earlier.
void registers_another() {
  note("registers");
  EXPECT_EQ(xytexit(registered_while_ending), 0);
}

TEST(TaskRecords, EachThreadHasItsOwn) {
  host_task* mine = wtcur();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(wtcur(), mine);
  EXPECT_EQ(mine->condition, nullptr);
  host_task* theirs = nullptr;
  std::thread other([&] { theirs = wtcur(); });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
}

// Slots are numbered from 1 to HOST_TASK_SLOTS, and a null task means the calling thread's task.
TEST(TaskRecords, InstanceDataSlots) {
  int a = 0, b = 0;
  void* v = &a;
  // An empty slot reports HOST_TASK_NONE and also clears the out value, so a stale pointer never
  // survives a miss.
  EXPECT_EQ(wtidtgt(nullptr, 1, &v), HOST_TASK_NONE);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(wtidtst(nullptr, 1, &a), 0);
  EXPECT_EQ(wtidtst(wtcur(), HOST_TASK_SLOTS, &b), 0);
  EXPECT_EQ(wtidtgt(wtcur(), 1, &v), 0);
  EXPECT_EQ(v, &a);
  EXPECT_EQ(wtidtgt(nullptr, HOST_TASK_SLOTS, &v), 0);
  EXPECT_EQ(v, &b);
  // 0, negative numbers and HOST_TASK_SLOTS + 1 are all outside the range and are refused before
  // any task is looked at.
  for (int32_t bad : {0, -1, HOST_TASK_SLOTS + 1}) {
    EXPECT_EQ(wtidtgt(nullptr, bad, &v), HOST_TASK_BAD_SLOT);
    EXPECT_EQ(wtidtst(nullptr, bad, &a), HOST_TASK_BAD_SLOT);
  }
  // Another thread's task has slots of its own, and reaches this one's.
  host_task* mine = wtcur();
  std::thread other([&] {
    void* w = &a;
    EXPECT_EQ(wtidtgt(nullptr, 1, &w), HOST_TASK_NONE);
    EXPECT_EQ(wtidtgt(mine, 1, &w), 0);
    EXPECT_EQ(w, &a);
  });
  other.join();
  // The next slot read fails once with this code; the out value is still cleared, and the read
  // after it works again.
  zok_task_fail_next_read(0x12345);
  EXPECT_EQ(wtidtgt(nullptr, 1, &v), 0x12345);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(wtidtgt(nullptr, 1, &v), 0);  // once only
  // Storing null empties a slot again, so the read below reports HOST_TASK_NONE.
  wtidtst(nullptr, 1, nullptr);
  wtidtst(nullptr, HOST_TASK_SLOTS, nullptr);
  EXPECT_EQ(wtidtgt(nullptr, 1, &v), HOST_TASK_NONE);
}

// The routines run in reverse order of registration, after the thread function has returned. A
// registration made while the refusal hook is on, or one naming no routine, is refused and never
// runs.
TEST(TaskRecords, EndRoutinesRunWhenTheThreadEndsLastFirst) {
  order.clear();
  task_at_end = nullptr;
  host_task* task = nullptr;
  std::thread worker([&] {
    task = wtcur();
    ASSERT_EQ(xytexit(first_routine), 0);
    ASSERT_EQ(xytexit(registers_another), 0);
    ASSERT_EQ(xytexit(later_routine), 0);
    zok_task_refuse_exits(1);
    EXPECT_EQ(xytexit(later_routine), HOST_TASK_REFUSED);
    zok_task_refuse_exits(0);
    EXPECT_EQ(xytexit(nullptr), HOST_TASK_REFUSED);
    note("thread done");
  });
  worker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"thread done", "later", "registers", "while ending",
                                             "first"}));
  EXPECT_EQ(task_at_end, task);  // the routines still see the ending task
}

// zok_tasks_end runs this task's end routines at once and drops the record. The next wtcur builds
// a fresh one with empty slots, and a second end finds nothing left to run.
TEST(TaskRecords, ZokTasksEndEndsThisThreadsTaskAndANewOneFollows) {
  order.clear();
  int mark = 0;
  wtidtst(nullptr, 2, &mark);
  ASSERT_EQ(xytexit(later_routine), 0);
  zok_tasks_end();
  EXPECT_EQ(order, std::vector<std::string>{"later"});
  host_task* after = wtcur();
  ASSERT_NE(after, nullptr);
  void* v = &mark;
  EXPECT_EQ(wtidtgt(after, 2, &v), HOST_TASK_NONE);  // a fresh record
  zok_tasks_end();
  EXPECT_EQ(order.size(), 1u);  // nothing more to run
}

void check_borrowed(void* arg) { EXPECT_EQ(wtcur(), static_cast<host_task*>(arg)); }

TEST(TaskRecords, RunAsLendsATaskForOneCall) {
  host_task* mine = wtcur();
  host_task* theirs = nullptr;
  std::thread other([&] {
    theirs = wtcur();
    // The borrowed task is current only for the length of the call; afterwards the thread is back
    // on its own task.
    zok_task_run_as(mine, check_borrowed, mine);
    EXPECT_EQ(wtcur(), theirs);
  });
  other.join();
  EXPECT_EQ(wtcur(), mine);
}

// wrholds with a non-zero argument raises the calling task's level by one and with zero lowers it
// by one; a lower at level 0 is refused and leaves the level at 0.
TEST(TaskRecords, HoldLevelCountsRaisesAndLowersPerTask) {
  ASSERT_EQ(zok_task_holds(), 0);
  EXPECT_EQ(wrholds(1), 0);
  EXPECT_EQ(wrholds(7), 0);  // any non-zero raises by one
  EXPECT_EQ(zok_task_holds(), 2);
  int32_t other_level = -1;
  std::thread other([&] {
    EXPECT_EQ(wrholds(0), HOST_TASK_REFUSED);  // another task's level is its own
    other_level = zok_task_holds();
  });
  other.join();
  EXPECT_EQ(other_level, 0);
  EXPECT_EQ(wrholds(0), 0);
  EXPECT_EQ(wrholds(0), 0);
  EXPECT_EQ(zok_task_holds(), 0);
  EXPECT_EQ(wrholds(0), HOST_TASK_REFUSED);  // never below 0
  EXPECT_EQ(zok_task_holds(), 0);
}

TEST(TaskRecords, WradleLogsTheStatus) {
  std::vector<std::string> lines;
  zok_out_sink(
      [](void* arg, int dest, const char* line, int len) {
        if (dest == XP_LOG) static_cast<std::vector<std::string>*>(arg)->emplace_back(line, len);
      },
      &lines);
  // Three statuses give two log lines: a status with a message of its own, an unlisted one printed
  // as hex, and zero, which logs nothing.
  wradle(static_cast<int32_t>(0xC003C841u));
  wradle(0x00ABCDEF);
  wradle(0);
  zok_out_sink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: The component runtime could not be started.");
  EXPECT_NE(lines[1].find("0x00ABCDEF"), std::string::npos) << lines[1];
}

// Method numbers start at 1, so number n reads entry n - 1 of the table.
template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

TEST(TaskEvents, AnEventKeepsItsName) {
  host_event_record record{};
  qk_handle* qk = qk_host_handle();
  auto create = reinterpret_cast<qk_event_create_fn>(qk->event_create);
  qk_event_params p{};
  p.record = &record;
  p.name = U"DWPENCallXYZ";
  // Only the first 9 characters count, so the event's name is the longer string cut short.
  p.name_length = 9;
  qk_event* named = create(qk, &p, 0, 0);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::u32string(method<qk_ev_name_fn>(named->methods, QK_EV_NAME)(named)),
            U"DWPENCall");
  p.name = nullptr;
  qk_event* plain = create(qk, &p, 0, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::u32string(method<qk_ev_name_fn>(plain->methods, QK_EV_NAME)(plain)), U"");
  method<qk_ev_release_fn>(named->methods, QK_EV_RELEASE)(named);
  method<qk_ev_release_fn>(plain->methods, QK_EV_RELEASE)(plain);
}

// The loop runs all four combinations of the two options, one fresh record and gate each.
TEST(TaskEvents, GateOptionsPollAndReset) {
  for (uint32_t flags : {0u, uint32_t{HOST_GATE_POLL}, uint32_t{HOST_GATE_RESET},
                         uint32_t{HOST_GATE_POLL | HOST_GATE_RESET}}) {
    SCOPED_TRACE(flags);
    host_event_record record{};
    host_wait_gate gate{};
    gate.flags = flags;
    ASSERT_EQ(wtforev(&record, &gate), 0);
    EXPECT_EQ(gate.flags, flags);  // wtforev leaves the options alone
    qk_handle* qk = qk_host_handle();
    qk_event_params p{};
    p.record = &record;
    qk_event* ev = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &p, 0, 0);
    ASSERT_NE(ev, nullptr);
    // Posting before the wait lets the wait return at once. POLL adds exactly one poll during it,
    // and RESET leaves the gate's posted count at 0 afterwards.
    method<qk_ev_post_fn>(ev->methods, QK_EV_POST)(ev);
    const uint64_t polls = zok_task_polls();
    host_wait_gate* list[1] = {&gate};
    EXPECT_EQ(wtgwait(nullptr, 1, 1, list), 0);
    EXPECT_EQ(zok_task_polls() - polls, (flags & HOST_GATE_POLL) ? 1u : 0u);
    EXPECT_EQ(gate.posted, (flags & HOST_GATE_RESET) ? 0u : 1u);
    method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);
  }
}

}  // namespace
