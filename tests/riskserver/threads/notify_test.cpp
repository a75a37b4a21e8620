// Event-notification calls: requests run on a worker of "qkdwpen" while the
// calling task waits, one call per task at a time, and every failure leaves
// nothing behind.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "riskserver/notify.h"
#include "riskserver/server_test_util.h"
#include "test_hooks.h"

namespace {

// registry_blocks counts the live blocks of the pool that xytpool returns for a null argument.
int64_t registry_blocks() { return zok_pool_live_blocks(xytpool(nullptr)); }

// The extension's live objects once the workers are done: a caller's wait
// ends a little before its worker lets go of the request's handle.
int64_t settled_live() {
  zok_dwpen_wait_idle();
  return zok_dwpen_live();
}

// A one-shot signal between threads.
class Latch {
 public:
  // open sets the flag under the lock before notifying, so a waiter checking the predicate cannot
  // miss it. wait returns at once if the latch is already open.
  void open() {
    {
      std::lock_guard<std::mutex> g(lock_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// TearDown ends the block and resets every injected refusal, the kernel flags, the caller's task
// slot 1 and the journal, so no test sees another's settings.
class Notify : public ::testing::Test {
 protected:
  void SetUp() override { start(0); }
  void TearDown() override {
    dtdENTerm(block_);
    zok_dwpen_refuse(0);
    zok_dwpen_flags(0);
    qk_host_handle()->kernel->flags = 0;
    wtidtst(nullptr, 1, nullptr);
    journal_clear(qk_host_handle()->journal);
  }

  // A new block whose extension has the given flags, its routines those of
  // the runtime with this fixture's handler.
  void start(uint32_t flags) {
    // start may be called again within a test; the block from SetUp or an earlier call is ended
    // first.
    if (block_) dtdENTerm(block_);
    // The flags apply only while dtdENInit builds the new block's extension, and are reset to 0
    // right after.
    zok_dwpen_flags(flags);
    block_ = dtdENInit();
    zok_dwpen_flags(0);
    ASSERT_NE(block_, nullptr);
    ASSERT_EQ(block_->ext->flags, flags);
    // The routines method registers entry, handle and ret with this fixture as their first
    // argument. That is how a request on the worker reaches handle and from there handler_.
    ASSERT_EQ(method_of<qk_dwpen_routines_fn>(block_->ext->methods, QK_DWPEN_ROUTINES)(
                  block_->ext, entry, handle, ret, this),
              0);
  }

  int32_t call(dtden_request* request) { return dtdENCall(block_, request); }
  int32_t call() {
    dtden_request request{};
    return call(&request);
  }

  static void entry(void* self, dtden_request* r) {
    dtdENCallEntry(static_cast<Notify*>(self)->block_, r);
  }
  static void handle(void* self, dtden_request* r) {
    auto* t = static_cast<Notify*>(self);
    // handled_ counts every request that reached the worker. Tests compare it to show that a call
    // failed or was refused before any work ran.
    t->handled_.fetch_add(1);
    t->handler_(r);
  }
  static void ret(void* self, dtden_request* r) {
    dtdENCallReturn(static_cast<Notify*>(self)->block_, r);
  }

  qk_dwpen* ext() { return block_->ext; }

  dtden_block* block_ = nullptr;
  std::function<void(dtden_request*)> handler_ = [](dtden_request*) {};
  std::atomic<int> handled_{0};
};

TEST_F(Notify, TheRequestRunsOnAWorkerWhileTheCallerWaits) {
  std::thread::id worker;
  std::atomic<bool> finished{false};
  handler_ = [&](dtden_request* r) {
    worker = std::this_thread::get_id();
    EXPECT_EQ(r->code, 7);
    EXPECT_EQ(dtdENCallInProgress(), 0);  // the worker's task is not the caller's
    // The sleep makes a caller that did not wait return before the handler finishes; finished
    // catches that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r->result = 5;
    finished = true;
  };
  void* object = nullptr;
  dtden_request request{};
  request.kind = 1;
  request.slot = 2;
  request.code = 7;
  request.object = &object;
  // The call returns the result the handler stored in the request.
  EXPECT_EQ(call(&request), 5);
  EXPECT_TRUE(finished.load());
  EXPECT_NE(worker, std::this_thread::get_id());
  // The call leaves the kind, slot and object fields of the request as they were. It sets the
  // completion field, which was empty.
  EXPECT_EQ(request.kind, 1);
  EXPECT_EQ(request.slot, 2);
  EXPECT_EQ(request.object, &object);
  EXPECT_NE(request.completion, nullptr);
  EXPECT_EQ(dtdENCallInProgress(), 0);

  handler_ = [](dtden_request*) {};
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(handled_.load(), 2);
}

TEST_F(Notify, TaskDataGoesToTheWorkersSlot1AndIsReleased) {
  // The same checks run once with QK_DWPEN_TASK_DATA and once without. Without it, task data is
  // never carried to the worker.
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    start(flag ? uint32_t{QK_DWPEN_TASK_DATA} : 0u);
    int payload = 0;
    // payload goes into the caller's task slot 1, the data the call may carry to the worker.
    ASSERT_EQ(wtidtst(nullptr, 1, &payload), 0);
    const int64_t live = settled_live();
    std::atomic<void*> seen{nullptr};
    std::atomic<int32_t> read_status{0};
    handler_ = [&](dtden_request* r) {
      void* object = nullptr;
      read_status = wtidtgt(nullptr, 1, &object);
      if (object)
        seen = method_of<qk_dwpen_data_of_fn>(ext()->methods, QK_DWPEN_DATA_OF)(ext(), object);
      EXPECT_EQ(r->task_data, nullptr);  // moved, not copied
    };
    EXPECT_EQ(call(), 0);
    if (flag) {
      EXPECT_EQ(read_status.load(), 0);
      EXPECT_EQ(seen.load(), &payload);
    } else {
      // Without the flag, the worker's slot 1 reads as HOST_TASK_NONE and nothing is unwrapped.
      EXPECT_EQ(read_status.load(), HOST_TASK_NONE);
      EXPECT_EQ(seen.load(), nullptr);
    }
    // The wrapper object made for the worker has been released, so the live count is back at the
    // baseline.
    EXPECT_EQ(settled_live(), live);  // the transferable object is gone
    void* mine = nullptr;
    EXPECT_EQ(wtidtgt(nullptr, 1, &mine), 0);
    EXPECT_EQ(mine, &payload);  // the caller's own slot is untouched

    // Without data on the caller's task the worker's slot reads empty.
    ASSERT_EQ(wtidtst(nullptr, 1, nullptr), 0);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(read_status.load(), HOST_TASK_NONE);
  }
}

TEST_F(Notify, ReturnKeepsTheWorkersDataOnlyForResult2) {
  // The test calls dtdENCallReturn directly to show what it does with the worker's slot for each
  // result.
  start(QK_DWPEN_TASK_DATA);
  int payload = 0;
  for (int32_t result : {2, 0}) {
    SCOPED_TRACE(result);
    void* object = nullptr;
    // Transfer wraps payload in an object. Putting it in slot 1 gives this thread the state a
    // worker has after receiving task data.
    ASSERT_EQ(method_of<qk_dwpen_transfer_fn>(ext()->methods, QK_DWPEN_TRANSFER)(ext(), &payload,
                                                                                 &object),
              0);
    ASSERT_EQ(wtidtst(nullptr, 1, object), 0);
    const int64_t live = settled_live();
    dtden_request request{};
    request.result = result;
    dtdENCallReturn(block_, &request);  // on this thread, as if it were the worker
    void* left = nullptr;
    const int32_t st = wtidtgt(nullptr, 1, &left);
    if (result == 2) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(left, object);
      EXPECT_EQ(settled_live(), live);
      // For result 2 the return kept the object, so the test releases it and empties the slot
      // itself.
      method_of<qk_dwpen_release_object_fn>(ext()->methods, QK_DWPEN_RELEASE_OBJECT)(ext(), object);
      wtidtst(nullptr, 1, nullptr);
    } else {
      EXPECT_EQ(st, HOST_TASK_NONE);
      // For any other result, 0 here, the return released the object and emptied the slot: one
      // fewer live object.
      EXPECT_EQ(settled_live(), live - 1);
    }
  }
}

// A completion that lets the caller go on: the caller frees the request at
// once, so nothing of it may be read afterwards.
struct FreeingCompletion {
  // base must stay the first member, because free_request casts the completion pointer back to the
  // whole struct.
  qk_dwpen_completion base;
  dtden_request* request;
  int calls = 0;
};
int free_request(qk_dwpen_completion* c, int32_t status) {
  auto* self = reinterpret_cast<FreeingCompletion*>(c);
  EXPECT_EQ(status, 0);
  ++self->calls;
  // Deleting the request here means that any read of it by dtdENCallReturn after the completion
  // would touch freed memory.
  delete self->request;
  self->request = nullptr;
  return 0;
}
// The one-entry method table of the completion holds free_request, which is called when the return
// completes the request.
void* const freeing_methods[1] = {reinterpret_cast<void*>(free_request)};

TEST_F(Notify, ReturnReadsTheRequestBeforeCompletingIt) {
  start(QK_DWPEN_TASK_DATA);
  qk_kernel* kernel = qk_host_handle()->kernel;
  // With this kernel flag, the return also drops the thread context the request carried.
  kernel->flags = QK_KERNEL_THREAD_CONTEXTS;
  int token = 0, payload = 0;
  for (int32_t result : {2, 0}) {
    SCOPED_TRACE(result);
    void* object = nullptr;
    ASSERT_EQ(method_of<qk_dwpen_transfer_fn>(ext()->methods, QK_DWPEN_TRANSFER)(ext(), &payload,
                                                                                 &object),
              0);
    ASSERT_EQ(wtidtst(nullptr, 1, object), 0);
    ASSERT_EQ(kernel->context_set(kernel, QK_CONTEXT_THREAD, &token), 0);
    auto* request = new dtden_request{};
    request->result = result;
    request->thread_context = &token;
    FreeingCompletion completion{{freeing_methods}, request};
    request->completion = &completion.base;
    dtdENCallReturn(block_, request);  // on this thread, as the worker would
    // The return completed the request exactly once, with status 0, as free_request checks.
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(kernel->context_get(kernel, QK_CONTEXT_THREAD), nullptr);  // let go of
    void* left = nullptr;
    const int32_t st = wtidtgt(nullptr, 1, &left);
    if (result == 2) {
      // For result 2 the object stays in slot 1 even though the completion has freed the request.
      EXPECT_EQ(left, object);  // kept: the result was read before the request went
      method_of<qk_dwpen_release_object_fn>(ext()->methods, QK_DWPEN_RELEASE_OBJECT)(ext(), object);
      wtidtst(nullptr, 1, nullptr);
    } else {
      EXPECT_EQ(st, HOST_TASK_NONE);
    }
  }
}

TEST_F(Notify, TheThreadContextCrossesWhenTheKernelKeepsOne) {
  qk_kernel* kernel = qk_host_handle()->kernel;
  int token = 0;
  std::atomic<void*> seen{&token};
  // seen starts at the token's address, so a handler that stores null is what the test can tell
  // apart.
  handler_ = [&](dtden_request*) { seen = kernel->context_get(kernel, QK_CONTEXT_THREAD); };
  ASSERT_EQ(kernel->context_set(kernel, QK_CONTEXT_THREAD, &token), 0);

  // With no kernel flag, the caller's thread context is not carried, and the worker sees none.
  kernel->flags = 0;
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(seen.load(), nullptr);

  // With the flag, the call records the caller's thread context in the request and sets it on the
  // worker, but the caller keeps its own.
  kernel->flags = QK_KERNEL_THREAD_CONTEXTS;
  dtden_request request{};
  EXPECT_EQ(call(&request), 0);
  EXPECT_EQ(seen.load(), &token);
  EXPECT_EQ(request.thread_context, &token);
  EXPECT_EQ(kernel->context_get(kernel, QK_CONTEXT_THREAD), &token);  // still the caller's

  // The worker let go of it: a caller without one finds none there.
  ASSERT_EQ(kernel->context_set(kernel, QK_CONTEXT_THREAD, nullptr), 0);
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(seen.load(), nullptr);
}

// Makes a second call on the task it runs as, and stores the result in the pair's second member.
void second_call(void* arg) {
  auto* args = static_cast<std::pair<dtden_block*, int32_t>*>(arg);
  dtden_request request{};
  args->second = dtdENCall(args->first, &request);
}

// Stores whether the task it runs as has a call in progress.
void in_progress(void* arg) { *static_cast<int*>(arg) = dtdENCallInProgress(); }

TEST_F(Notify, ASecondCallOnATaskWithACallInProgressGets1AtOnce) {
  Latch started, release;
  // The handler holds the first call in progress until the other thread opens release. That
  // happens only after the second call has returned.
  handler_ = [&](dtden_request* r) {
    started.open();
    release.wait();
    r->result = 9;
  };
  host_task* task = wtcur();
  std::pair<dtden_block*, int32_t> second{block_, -1};
  std::atomic<int> handled_before{-1}, handled_after{-1};
  std::thread other([&] {
    started.wait();
    int busy = 0;
    while (!busy) zok_task_run_as(task, in_progress, &busy);  // the holder shows the first
    // handled_ is read before and after the second call to show that the worker never ran it.
    handled_before = handled_.load();
    // zok_task_run_as runs second_call as the test's own task, which is blocked in its first call.
    zok_task_run_as(task, second_call, &second);
    handled_after = handled_.load();
    release.open();
  });
  // The live baseline is taken before the first call, so the final check shows that neither call
  // left an object behind.
  const int64_t live = settled_live();
  dtden_request request{};
  // This call blocks until the other thread opens release; the handler then sets the result to 9.
  const int32_t first = call(&request);
  other.join();
  EXPECT_EQ(second.second, 1);
  EXPECT_EQ(handled_after.load(), handled_before.load());  // the second never ran
  EXPECT_EQ(first, 9);
  EXPECT_EQ(dtdENCallInProgress(), 0);
  EXPECT_EQ(settled_live(), live);
  handler_ = [](dtden_request*) {};
  EXPECT_EQ(call(), 0);  // the task can call again
}

TEST_F(Notify, UnreadableOrUntransferableTaskDataFailsTheCall) {
  start(QK_DWPEN_TASK_DATA);
  // This first call makes the task's holder, so the baselines below already include its block.
  ASSERT_EQ(call(), 0);  // the task's holder exists from here on
  qk_journal* journal = qk_host_handle()->journal;
  const int64_t live = settled_live();
  const int64_t blocks = registry_blocks();
  {
    journal_clear(journal);
    LogLines log;
    // The next task-data read fails with this status. The call returns 1, journals the
    // DWP_TASK_DATA text and logs the status in hexadecimal.
    zok_task_fail_next_read(static_cast<int32_t>(0x80001234u));
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(journal_lines(journal), std::vector<std::string>{status_text(DWP_TASK_DATA)});
    EXPECT_TRUE(log.contains("0x80001234"));
  }
  {
    // "Nothing there", whatever its severity bits, is no failure.
    journal_clear(journal);
    zok_task_fail_next_read(static_cast<int32_t>(0x80C0302Bu));
    EXPECT_EQ(call(), 0);
    EXPECT_TRUE(journal_lines(journal).empty());
  }
  {
    journal_clear(journal);
    int payload = 0;
    wtidtst(nullptr, 1, &payload);
    zok_dwpen_refuse(QK_DWPEN_REFUSE_TRANSFER);
    // With data in slot 1 but the transfer refused, the call fails with 1 and journals the same
    // text.
    EXPECT_EQ(call(), 1);
    zok_dwpen_refuse(0);
    EXPECT_EQ(journal_lines(journal), std::vector<std::string>{status_text(DWP_TASK_DATA)});
  }
  // Only two calls reached the worker: the first one and the call where the read found nothing.
  // The two failing calls ran nothing.
  EXPECT_EQ(handled_.load(), 2);
  EXPECT_EQ(settled_live(), live);
  // A failure leaves no live object and no registry block beyond those present before.
  EXPECT_EQ(registry_blocks(), blocks);
}

TEST_F(Notify, EachFailureLeavesNothingAndTheHolderGoesWithTheTask) {
  struct Case {
    const char* what;
    int64_t fail_allocation;  // the n-th host-pool allocation of the call fails
    bool refuse_exit;
    bool refuse_run;
    int32_t result;
  } cases[] = {
      {"gate record", 1, false, false, DTDEN_NO_MEMORY},
      {"holder", 2, false, false, DTDEN_NO_MEMORY},
      {"event record", 3, false, false, DTDEN_NO_MEMORY},
      {"task-end routine", 0, true, false, DTDEN_FAILED},
      {"run", 0, false, true, static_cast<int32_t>(DWP_NO_MEMORY)},
      {"nothing", 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t blocks = registry_blocks();
    const int64_t live = settled_live();
    // Each case runs on a new thread, so its task and any holder hung on it end when the thread is
    // joined.
    std::thread task([&] {
      zok_pool_fail_next(c.fail_allocation);
      zok_task_refuse_exits(c.refuse_exit ? 1 : 0);
      if (c.refuse_run) zok_dwpen_refuse(QK_DWPEN_REFUSE_RUN);
      EXPECT_EQ(call(), c.result);
      zok_dwpen_refuse(0);
      zok_task_refuse_exits(0);
      zok_pool_fail_next(0);
      // Only a holder hung on the task is left, until the task ends.
      const bool hung = wtcur()->condition != nullptr;
      // The holder stays hung unless the gate record or the holder itself failed to allocate, or
      // the task refused the task-end routine.
      EXPECT_EQ(hung, c.fail_allocation != 1 && c.fail_allocation != 2 && !c.refuse_exit);
      // The hung holder takes one registry block, which must be gone once the thread is joined.
      EXPECT_EQ(registry_blocks(), blocks + (hung ? 1 : 0));
        EXPECT_EQ(settled_live(), live);
    });
    task.join();
    EXPECT_EQ(registry_blocks(), blocks);
    EXPECT_EQ(settled_live(), live);
  }
  // Only the "nothing" case reached the handler. The "run" refusal fails with DWP_NO_MEMORY before
  // any work runs.
  EXPECT_EQ(handled_.load(), 1);
}

qk_event_create_fn real_event_create = nullptr;
int events_until_failure = 0;
qk_event* failing_event_create(qk_handle* qk, const qk_event_params* p, uint64_t a3, uint64_t a4) {
  // The count runs down so that the k-th event creation fails and earlier ones reach the real
  // function. For example, with k = 2 the first event is made and the second gets null.
  if (--events_until_failure == 0) return nullptr;
  return real_event_create(qk, p, a3, a4);
}
// An extension load that always returns null, so dtdENInit cannot get the extension.
void* no_extension(qk_handle*, const char32_t*, uint64_t, int) { return nullptr; }

TEST(NotifyInit, FailingAtAnyStepLeavesNothing) {
  qk_handle* qk = qk_host_handle();
  const int64_t blocks = registry_blocks();
  const int64_t live = settled_live();
  auto expect_nothing_left = [&] {
    EXPECT_EQ(registry_blocks(), blocks);
    EXPECT_EQ(settled_live(), live);
  };
  for (int64_t n = 1; n <= 5; ++n) {  // block, main record, three records
    SCOPED_TRACE(n);
    zok_pool_fail_next(n);
    EXPECT_EQ(dtdENInit(), nullptr);
    zok_pool_fail_next(0);
    expect_nothing_left();
  }
  {
    SCOPED_TRACE("extension");
    const qk_ext_load_fn saved = qk->ext_load;
    qk->ext_load = no_extension;
    EXPECT_EQ(dtdENInit(), nullptr);
    qk->ext_load = saved;
    expect_nothing_left();
  }
  // The real function is saved once and restored after each case, so failing_event_create can
  // always reach it.
  real_event_create = reinterpret_cast<qk_event_create_fn>(qk->event_create);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    void* const saved = qk->event_create;
    events_until_failure = k;
    qk->event_create = reinterpret_cast<void*>(failing_event_create);
    EXPECT_EQ(dtdENInit(), nullptr);
    qk->event_create = saved;
    expect_nothing_left();
  }
  {
    SCOPED_TRACE("register");
    zok_dwpen_refuse(QK_DWPEN_REFUSE_REGISTER);
    EXPECT_EQ(dtdENInit(), nullptr);
    zok_dwpen_refuse(0);
    expect_nothing_left();
  }
  dtden_block* block = dtdENInit();
  ASSERT_NE(block, nullptr);
  // A successful init holds five registry blocks, one for each allocation the first loop failed in
  // turn.
  EXPECT_EQ(registry_blocks(), blocks + 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(block->records[i]->gate, &block->gates[i]);
    // A fresh gate has neither of the two flag bits tested here set.
    EXPECT_EQ(block->gates[i].flags & (0x40000000u | 0x10000000u), 0u);
    ASSERT_NE(block->events[i], nullptr);
  }
  EXPECT_EQ(block->main_record->gate, &block->main_gate);
  dtdENTerm(block);
  expect_nothing_left();
  // dtdENTerm accepts null and does nothing.
  dtdENTerm(nullptr);
}

}  // namespace
