// The per-call protocol of the interface "Risk" beyond what every method
// shows: what the call runs with, the paths only statuses 0 and -1 take
// (with test implementations put in the method table), the statuses 2 and
// 8, the remote side's interface objects, the call statistics, missing
// descriptions, trace texts freed, and the counts of AddRef and Release.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "riskserver/notify.h"
#include "riskserver/risk_call.h"
#include "statlib/clock.h"
#include "test_hooks.h"

namespace {

// Slots in the Risk method table, as used by install, call and desc.
constexpr int kGetMethodsInterface = 1;
constexpr int kGetEnvInfo = 8;
constexpr int kAddModel = 12;
// A pattern that no result in these tests equals. A retval still holding it after a call shows the
// call never wrote one, and the tests that expect 0 show it was cleared.
constexpr uint64_t kUnset = 0xA5A5A5A5A5A5A5A5u;

// What a test implementation saw during the call, and what it does.
struct Impl {
  int calls = 0;
  int32_t status = 0;
  uint64_t result = 0;
  std::function<void()> during;
  dwp_pool_holder* holder = nullptr;
  void* resource = nullptr;
  void* call_value = nullptr;
  host_task* bound_to = nullptr;
  const void* method = nullptr;
};
// A global, because a plain function pointer in the method table carries no state. SetUp resets it
// for each test.
Impl impl;

int32_t test_impl(rsk_comp* comp, dwp_context* context, uint64_t* retval) {
  ++impl.calls;
  impl.holder = context->pool_holder;
  // vtrcset returns the value it replaces, so setting null and putting the old value straight back
  // reads the current resource without changing it.
  impl.resource = vtrcset(nullptr);
  vtrcset(impl.resource);
  impl.call_value = context->call_value;
  host_task_frame* frame = comp->comp_ref->task.frame;
  // An unbound instance has no frame, which is recorded as null.
  impl.bound_to = frame ? frame->task : nullptr;
  impl.method = context->method;
  if (impl.during) impl.during();
  // Callers may pass a null retval, as the nested call in ANestedCallOnTheSameTaskIsHeldOnceMore
  // does.
  if (retval) *retval = impl.result;
  return impl.status;
}

// Stands in for three-argument methods such as AddModel. Its 1 is the status those tests expect
// when the method actually ran.
int32_t counting_impl3(rsk_comp*, dwp_context*, uint64_t, uint64_t, uint64_t, uint64_t*) {
  ++impl.calls;
  return 1;
}

class RiskProtocol : public RiskCall {
 protected:
  void SetUp() override {
    RiskCall::SetUp();
    impl = Impl{};
  }
  // Replaces the slot in the class data's method table, so later calls through that slot reach the
  // test implementation.
  void install(int slot, rsk_fn fn) { cd()->methods[slot] = fn; }
  void install_test(int slot) { install(slot, reinterpret_cast<rsk_fn>(test_impl)); }
  std::vector<uint64_t> add_model_args() {
    // The strings are UTF-32 literals with static storage, so the pointers stay valid after the
    // vector is returned.
    return {reinterpret_cast<uint64_t>(U"m"), reinterpret_cast<uint64_t>(U"d"), 3};
  }
};

TEST_F(RiskProtocol, TheCallRunsWithTheInstancesHolderTaskAndCallValue) {
  start();
  install_test(kGetEnvInfo);
  // ctx_ belongs to the fixture, so its own holder is kept here and put back at the end.
  dwp_pool_holder* own = ctx_.pool_holder;
  // A second holder on the same pool, so the test can tell the instance's holder from the
  // context's.
  dwp_pool_holder other{pool_};
  int value = 0, mine = 0, resource = 0;
  ctx_.pool_holder = &other;
  // The instance and the context carry different call values. The implementation must see the
  // instance's.
  ref_->call_value = &value;
  ctx_.call_value = &mine;
  vtrcset(&resource);
  impl.result = 77;
  uint64_t retval = kUnset;
  // During the call the context's holder and the resource are both the instance's holder, and the
  // task binding is to the current task.
  EXPECT_EQ(call(kGetEnvInfo, {}, &retval), 0);
  EXPECT_EQ(impl.calls, 1);
  EXPECT_EQ(retval, 77u);
  EXPECT_EQ(impl.holder, comp()->pool_holder);
  EXPECT_EQ(impl.resource, comp()->pool_holder);
  EXPECT_EQ(impl.call_value, &value);
  EXPECT_EQ(impl.bound_to, wtcur());
  EXPECT_EQ(impl.method, desc(kGetEnvInfo));
  // Everything is put back, the binding released.
  EXPECT_EQ(ctx_.pool_holder, &other);
  EXPECT_EQ(ctx_.call_value, &mine);
  EXPECT_EQ(vtrcset(nullptr), &resource);
  ASSERT_NE(ref_->task.frame, nullptr);
  // After the call the frame stays, but its task is cleared, which undoes the binding.
  EXPECT_EQ(ref_->task.frame->task, nullptr);
  EXPECT_EQ(ctx_.status, 0);  // the binding's status
  ctx_.pool_holder = own;
}

TEST_F(RiskProtocol, StatusZeroTracesTheResultAndMinusOneRestoresTheMethod) {
  start();
  install_test(kGetEnvInfo);
  const char32_t* text = U"env <1>";
  impl.result = reinterpret_cast<uint64_t>(text);
  const std::string who = "{compRef:" + risk_ptr(ref_) + "}->Risk::GetEnvInfo()";
  const std::string app = "App.Risk.Risk.GetEnvInfo";
  int method = 0, iface_method = 0;

  struct Case {
    int level;
    bool remote;
    std::vector<std::string> want;
  };
  // At level 2 the DEBUG lines end with ":" and the return line carries the result text. At level
  // 3 the INFO lines carry neither. A remote call traces the same as a local one.
  const Case cases[] = {
      {2,
       false,
       {app + " DEBUG: DWP CALL " + who + ":",
        app + " DEBUG: DWP RETURN 0=" + who + ": retval=\"env <1>\""}},
      {2,
       true,
       {app + " DEBUG: DWP CALL " + who + ":",
        app + " DEBUG: DWP RETURN 0=" + who + ": retval=\"env <1>\""}},
      {3, false, {app + " INFO: DWP CALL " + who, app + " INFO: DWP RETURN 0=" + who}},
  };
  for (const Case& c : cases) {
    zok_logger_set_level("App.Risk", c.level);
    LogLines log;
    // Markers are set before each call so the test sees which of the two pointers the call leaves
    // changed.
    ctx_.method = &method;
    ctx_.iface_method = &iface_method;
    uint64_t retval = kUnset;
    EXPECT_EQ(call(kGetEnvInfo, {}, &retval, c.remote), 0);
    EXPECT_EQ(retval, impl.result);
    EXPECT_EQ(method_traces(log), c.want);
    // 0 keeps the method current; the interface entry puts its pointer back.
    EXPECT_EQ(ctx_.method, desc(kGetEnvInfo));
    // Only the interface entry restores iface_method, so this is checked only for the non-remote
    // path.
    if (!c.remote) {
      EXPECT_EQ(ctx_.iface_method, &iface_method);
    }
  }

  // -1: the context's method comes back, the interface's stays; no result.
  impl.status = -1;
  for (const bool remote : {false, true}) {
    ctx_.method = &method;
    ctx_.iface_method = &iface_method;
    uint64_t retval = kUnset;
    EXPECT_EQ(call(kGetEnvInfo, {}, &retval, remote), -1);
    EXPECT_EQ(retval, 0u);
    EXPECT_EQ(ctx_.method, &method);
    EXPECT_EQ(ctx_.iface_method, iface_desc(kGetEnvInfo));
  }
  // Any other status keeps the method current.
  impl.status = 5;
  ctx_.method = &method;
  uint64_t retval = kUnset;
  EXPECT_EQ(call(kGetEnvInfo, {}, &retval), 5);
  EXPECT_EQ(retval, 0u);
  EXPECT_EQ(ctx_.method, desc(kGetEnvInfo));
}

// A memory service that counts what goes back through it.
struct CountingMemory {
  // base must stay first: release gets the dwp_memory pointer and casts it back to the
  // CountingMemory around it.
  dwp_memory base{&CountingMemory::release};
  dwp_memory* real = nullptr;
  int frees = 0;
  static void release(dwp_memory* m, void* block) {
    auto* self = reinterpret_cast<CountingMemory*>(m);
    ++self->frees;
    self->real->free(self->real, block);
  }
};

TEST_F(RiskProtocol, TraceTextsGoBackThroughTheContextsMemoryService) {
  start();
  CountingMemory memory;
  memory.real = ctx_.memory;
  ctx_.memory = &memory.base;
  install_test(kGetEnvInfo);
  impl.result = reinterpret_cast<uint64_t>(U"r");
  struct Case {
    int level;
    int32_t status;
    int frees;  // call trace, return trace or error text
  };
  for (const Case& c :
       {Case{2, 1, 2}, Case{2, 0, 2}, Case{3, 1, 1}, Case{3, 0, 0}, Case{0, 1, 0}}) {
    zok_logger_set_level("App.Risk", c.level);
    impl.status = c.status;
    memory.frees = 0;
    uint64_t retval = 0;
    EXPECT_EQ(call(kGetEnvInfo, {}, &retval), c.status);
    EXPECT_EQ(memory.frees, c.frees) << c.level << " " << c.status;
  }
  // The real service is put back before the fixture tears down, because the counting object is
  // about to go out of scope.
  ctx_.memory = memory.real;
}

TEST_F(RiskProtocol, LongArgumentsGrowTheTraceText) {
  start();
  zok_logger_set_level("App.Risk", 2);
  const std::u32string big(5000, U'x');
  LogLines log;
  uint64_t retval = kUnset;
  EXPECT_EQ(
      call(kAddModel,
           {reinterpret_cast<uint64_t>(big.c_str()), reinterpret_cast<uint64_t>(U"d"), 1}, &retval),
      1);
  // The expected first line holds all 5000 characters, so the argument text is grown to fit, not
  // cut. AddModel keeps its own implementation here and answers 1.
  const std::vector<std::string> t = method_traces(log);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], "App.Risk.Risk.AddModel DEBUG: DWP CALL {compRef:" + risk_ptr(ref_) +
                      "}->Risk::AddModel(): modelName=\"" + std::string(5000, 'x') +
                      "\" modelDesc=\"d\" kindFlag=1");
}

TEST_F(RiskProtocol, AMissingLoggerAnswers2WithoutTheCall) {
  const struct {
    const char* refused;
    int slot;
    std::vector<std::string> want;  // at level 3
  } cases[] = {
      // The end event is still written by the method's Perf logger.
      {"App.Risk.Risk.AddModel",
       kAddModel,
       {"Perf.ARM.DWP.Risk.Risk.AddModel INFO: ARM event 0x807FC10A"}},
      {"Perf.ARM.DWP.Risk.Risk.AddModel", kAddModel, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // The refusal must be in place before start(), because the loggers are looked up when the
    // instance is made.
    zok_logger_refuse(c.refused, 1);
    start();
    install(kAddModel, reinterpret_cast<rsk_fn>(counting_impl3));
    zok_logger_set_level("App.Risk", 3);
    zok_logger_set_level("Perf.ARM.DWP.Risk", 3);
    for (const bool remote : {false, true}) {
      LogLines log;
      uint64_t retval = kUnset;
      EXPECT_EQ(call(kAddModel, add_model_args(), &retval, remote), 2);
      EXPECT_EQ(retval, 0u);
      EXPECT_EQ(method_traces(log), c.want);
    }
    // With 2 the implementation never runs and the instance is never bound, on both the local and
    // remote path.
    EXPECT_EQ(impl.calls, 0);
    EXPECT_EQ(ref_->task.frame, nullptr);  // never bound
    // Another method has its loggers.
    EXPECT_EQ(call(kGetEnvInfo, {}, nullptr), 1);
    // The interface, the instance and the class are torn down and the class is made again, so the
    // next case's start() looks its loggers up afresh without the refusal.
    EXPECT_EQ(iface_release(iface_, nullptr), 0);
    iface_ = nullptr;
    EXPECT_EQ(cls()->class_methods->delete_instance(cls(), &ctx_, ref_), 0);
    ref_ = nullptr;
    zok_dwp_class_free(c_);
    zok_logger_refuse(nullptr, 0);
    char err[256];
    c_ = zok_dwp_class_new("zokrsk", err, sizeof err);
    ASSERT_NE(c_, nullptr) << err;
  }

  // Logger arrays a stopped filling left null: every method answers 2.
  start();
  // Emptying one logger array while the instance lives makes every method answer 2. Slot 0 is
  // tried with the Perf array emptied.
  qk_logger** apps = cd()->app_loggers;
  cd()->app_loggers = nullptr;
  uint64_t retval = kUnset;
  EXPECT_EQ(call(kGetEnvInfo, {}, &retval), 2);
  EXPECT_EQ(retval, 0u);
  cd()->app_loggers = apps;
  qk_logger** perfs = cd()->perf_loggers;
  cd()->perf_loggers = nullptr;
  EXPECT_EQ(call(0, {1}, nullptr), 2);
  cd()->perf_loggers = perfs;
}

TEST_F(RiskProtocol, AnInstanceWithoutItsRecordGets8AndTheBindingIsUndone) {
  start();
  void* record = ref_->comp;
  // With the instance's record gone the call answers 8 after binding. The return trace is marked
  // "(early)", and the binding is undone to no task and no holds.
  ref_->comp = nullptr;
  zok_logger_set_level("App.Risk", 3);
  const std::string who = "{compRef:" + risk_ptr(ref_) + "}->Risk::AddModel()";
  for (const bool remote : {false, true}) {
    LogLines log;
    uint64_t retval = kUnset;
    EXPECT_EQ(call(kAddModel, add_model_args(), &retval, remote), 8);
    EXPECT_EQ(retval, 0u);
    EXPECT_EQ(ctx_.status, 0);
    const std::vector<std::string> want = {
        "App.Risk.Risk.AddModel INFO: DWP CALL " + who,
        "App.Risk.Risk.AddModel INFO: DWP RETURN (early) 8=" + who,
    };
    EXPECT_EQ(method_traces(log), want);
    ASSERT_NE(ref_->task.frame, nullptr);
    EXPECT_EQ(ref_->task.frame->task, nullptr);
    EXPECT_EQ(ref_->task.frame->holds, 0);
  }
  // Neither the local nor the remote call leaves the reference count above the 2 it had.
  EXPECT_EQ(ref_->count, 2);
  ref_->comp = record;
}

TEST_F(RiskProtocol, ACallDuringTheTasksEventNotificationCallGets8) {
  start();
  install(kAddModel, reinterpret_cast<rsk_fn>(counting_impl3));
  host_task* task = wtcur();
  void* saved = task->condition;
  int worker = 0;
  // The task's condition is given a notification holder with a handle, which the call treats as
  // the task being inside its event notification call. It answers 8 before any binding.
  dtden_holder busy{reinterpret_cast<qk_dwpen_handle*>(&worker)};
  task->condition = &busy;
  zok_logger_set_level("App.Risk", 3);
  LogLines log;
  uint64_t retval = kUnset;
  EXPECT_EQ(call(kAddModel, add_model_args(), &retval), 8);
  task->condition = saved;
  EXPECT_EQ(retval, 0u);
  EXPECT_EQ(impl.calls, 0);
  EXPECT_EQ(ref_->task.frame, nullptr);  // never bound
  const std::vector<std::string> t = method_traces(log);
  ASSERT_EQ(t.size(), 2u);
  // The early marker must come directly after the first ": " of the return line.
  EXPECT_EQ(t[1].find("DWP RETURN (early) 8="), t[1].find(": ") + 2) << t[1];
}

TEST_F(RiskProtocol, TheBindingsStatusDecides) {
  start();
  install(kAddModel, reinterpret_cast<rsk_fn>(counting_impl3));
  const struct {
    int32_t bound;
    int32_t status;
    int calls;
  } cases[] = {{0, 1, 1}, {0x3010, 1, 1}, {0x1234, 8, 0}, {-1, 8, 0}, {0, 1, 1}};
  int64_t free_frames = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    // A block whose owner binds it from the free list with the block's status.
    ref_->task = {HOST_BINDING_OWN_FRAMES, c.bound, nullptr};
    impl.calls = 0;
    uint64_t retval = kUnset;
    EXPECT_EQ(call(kAddModel, add_model_args(), &retval), c.status);
    EXPECT_EQ(impl.calls, c.calls);
    // The binding's status is copied into the context, whichever way the call went.
    EXPECT_EQ(ctx_.status, c.bound);
    // The frame went back to the list, failed binding or not.
    EXPECT_EQ(ref_->task.frame, nullptr);
    // The free-frame count from the first case must hold for every later one, so each frame taken
    // is given back.
    if (free_frames < 0) free_frames = zok_task_frames_free();
    EXPECT_EQ(zok_task_frames_free(), free_frames);
  }
  // The instance's binding block is cleared before the fixture tears down.
  ref_->task = {};
}

TEST_F(RiskProtocol, ANestedCallOnTheSameTaskIsHeldOnceMore) {
  start();
  install_test(kGetEnvInfo);
  int32_t inner = -99;
  int64_t holds = 0;
  impl.during = [&] {
    holds = ref_->task.frame->holds;
    // The inner AddModel runs on the same task as the outer call, which adds a second hold rather
    // than a second binding. It answers 1, meaning it ran.
    inner = call(kAddModel, add_model_args(), nullptr);
  };
  EXPECT_EQ(call(kGetEnvInfo, {}, nullptr), 0);
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(ref_->task.frame->task, nullptr);
  EXPECT_EQ(ref_->task.frame->holds, 0);
}

// ---- the remote side's interface objects ------------------------------------------

struct PeerClass {
  dwp_iface_class cls{};
  dwp_peer peer{};
  int asked = 0;
  int released = 0;
  // Hands out the peer with one more count and records the request.
  static int32_t peer_of(dwp_iface_object* object, dwp_context*, dwp_peer** out) {
    PeerClass* self = of(object);
    ++self->asked;
    qkAtomicAdd(&self->peer.count, 1);
    *out = &self->peer;
    return 0;
  }
  static int32_t release(dwp_iface_object* object, dwp_context*) {
    ++of(object)->released;
    return 0;
  }
  static PeerClass* current;
  // The callbacks get only the object, so the PeerClass under test is reached through current.
  static PeerClass* of(dwp_iface_object*) { return current; }
};
PeerClass* PeerClass::current = nullptr;

TEST_F(RiskProtocol, GetInterfaceResultsAreHandedToTheCallersSide) {
  start();
  install_test(kGetMethodsInterface);
  int handle = 0;
  PeerClass pc;
  PeerClass::current = &pc;
  pc.cls = {DWP_IFACE_REMOTE, 0, PeerClass::peer_of, PeerClass::release};
  pc.peer.count = 1;
  pc.peer.handle = &handle;
  dwp_iface_object object{1, ref_, &pc.cls};
  impl.result = reinterpret_cast<uint64_t>(&object);

  enum Got { kPeer, kObject, kHandle };
  const struct {
    const char* what;
    bool remote;
    uint32_t flags;
    uint16_t side;  // the caller's
    uint16_t peer_side;
    Got got;
    int released;
    int64_t count;  // the peer's count after
    int16_t kind;   // of the notification request, -1: none
  } cases[] = {
      {"same side", true, DWP_IFACE_REMOTE, 1, 1, kPeer, 1, 2, -1},
      {"side 3", true, DWP_IFACE_REMOTE, 0, 3, kObject, 0, 1, -1},
      {"side 9", true, DWP_IFACE_REMOTE, 0, 9, kObject, 0, 1, -1},
      {"side 0", true, DWP_IFACE_REMOTE, 5, 0, kHandle, 1, 2, 0},
      {"side 1", true, DWP_IFACE_REMOTE, 0, 1, kHandle, 1, 2, 1},
      {"side 2", true, DWP_IFACE_REMOTE, 0, 2, kHandle, 1, 2, 2},
      {"not remote", true, 0, 0, 1, kObject, 0, 1, -1},
      {"interface entry", false, DWP_IFACE_REMOTE, 0, 1, kObject, 0, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pc.cls.flags = c.flags;
    pc.peer.side = c.peer_side;
    pc.peer.count = 1;
    pc.asked = pc.released = 0;
    // The request record is cleared so each case sees only its own notification requests.
    zok_dwp_requests_clear();
    uint64_t retval = kUnset;
    EXPECT_EQ(call(kGetMethodsInterface, {}, &retval, c.remote, c.side), 0);
    const uint64_t want = c.got == kPeer     ? reinterpret_cast<uint64_t>(&pc.peer)
                          : c.got == kObject ? reinterpret_cast<uint64_t>(&object)
                                             : reinterpret_cast<uint64_t>(&handle);
    EXPECT_EQ(retval, want);
    EXPECT_EQ(pc.released, c.released);
    EXPECT_EQ(pc.peer.count, c.count);
    zok_dwp_request_record r[4];
    const int32_t n = zok_dwp_requests(r, 4);
    if (c.kind < 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_EQ(n, 1);
    EXPECT_EQ(r[0].kind, c.kind);
    EXPECT_EQ(r[0].slot, c.peer_side + 1);
    EXPECT_EQ(r[0].code, DWP_REQUEST_PEER);
    EXPECT_EQ(r[0].result, 0);
    if (c.kind == 0) {
      EXPECT_EQ(r[0].task, wtcur());
    } else {
      EXPECT_NE(r[0].task, wtcur());  // through a worker
    }
  }
  // A failing method hands nothing on.
  impl.status = 1;
  pc.asked = 0;
  uint64_t retval = kUnset;
  EXPECT_EQ(call(kGetMethodsInterface, {}, &retval, true), 1);
  EXPECT_EQ(retval, 0u);
  EXPECT_EQ(pc.asked, 0);

  // At level 2 the result shows as the object's address.
  impl.status = 0;
  // With the remote flag off the result stays the object itself, which the DEBUG return trace
  // shows by its address.
  pc.cls.flags = 0;
  zok_logger_set_level("App.Risk", 2);
  LogLines log;
  EXPECT_EQ(call(kGetMethodsInterface, {}, &retval), 0);
  const std::vector<std::string> t = method_traces(log);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NE(t[1].find("}->Risk::GetMethodsInterface(): retval={" + risk_ptr(&object) + "}"),
            std::string::npos)
      << t[1];
  // Cleared so no later test reaches this stack object.
  PeerClass::current = nullptr;
}

// ---- the call statistics ----------------------------------------------------------

TEST_F(RiskProtocol, RemoteCallsAreCountedAndTimedInWholeMilliseconds) {
  start();
  install_test(kGetEnvInfo);
  dwp_call_stats* stats = ctx_.runtime->stats;
  qk_time_record* clock = zok_gcb()->qk->time;
  ASSERT_NE(clock, nullptr);
  // The tests move the clock by changing tz_offset during the call: +100 makes it go back 100 s
  // and -2 makes two seconds pass. The offset is restored after each call.
  const int32_t offset = clock->tz_offset;

  // A failing call stores its status and counts.
  impl.status = 1;
  int64_t calls = stats->calls;
  dwp_remote_request request{};
  request.ref = ref_;
  // Remote method numbers put AddRef and Release at 0 and 1, so a slot is reached at its number
  // plus 2.
  request.method = kGetEnvInfo + 2;
  uint64_t retval = kUnset;
  // The first cell holds the address the result is written to.
  request.cells[0] = reinterpret_cast<uint64_t>(&retval);
  // Preset so the test can see the call store the method's status.
  request.status = 99;
  // The remote call itself answers 0; the method's status comes back in request.status.
  ASSERT_EQ(zok_dwp_remote_call(&request, &ctx_), 0);
  EXPECT_EQ(request.status, 1);
  EXPECT_EQ(retval, 0u);
  EXPECT_EQ(stats->calls, calls + 1);

  // The clock goes back 100 s during the call: nothing but the count changes.
  double elapsed = stats->elapsed;
  impl.during = [&] { clock->tz_offset = offset + 100; };
  const double before = qkzdttme();
  ASSERT_EQ(zok_dwp_remote_call(&request, &ctx_), 0);
  clock->tz_offset = offset;
  EXPECT_EQ(stats->calls, calls + 2);
  // A call during which the clock goes back adds no time, but it is still counted and its start is
  // still stored as the last call.
  EXPECT_EQ(stats->elapsed, elapsed);
  EXPECT_GE(stats->last_call, before);  // the call's start
  EXPECT_LE(stats->last_call, qkzdttme());

  // Two seconds pass during the call: whole milliseconds are added and the
  // end is the last call's time.
  impl.during = [&] { clock->tz_offset = offset - 2; };
  const double start = qkzdttme();
  ASSERT_EQ(zok_dwp_remote_call(&request, &ctx_), 0);
  const double end = qkzdttme();
  clock->tz_offset = offset;
  const double added = stats->elapsed - elapsed;
  EXPECT_GE(added, 2.0);
  EXPECT_LT(added, 2.5);
  // The added time is a whole number of milliseconds between 2 and 2.5 s, since the hook moves the
  // clock by exactly 2 s.
  EXPECT_NEAR(added * 1000, std::round(added * 1000), 1e-6);
  EXPECT_GE(stats->last_call, start + 2);
  EXPECT_LE(stats->last_call, end);
  EXPECT_EQ(stats->calls, calls + 3);
}

// ---- descriptions that are not there ------------------------------------------

TEST_F(RiskProtocol, MissingDescriptionsAreNull) {
  start();
  zok_logger_set_level("App.Risk", 2);
  const dwp_class_entry* entry_kept = cls()->class_entry;
  // Without the class entry no method description can be found. The interface entry still runs and
  // answers 1, and it sets both of the context's method pointers to null.
  cls()->class_entry = nullptr;
  {
    LogLines log;
    auto entry_fn =
        reinterpret_cast<int32_t (*)(dwp_iface_object*, dwp_context*, uint64_t, uint64_t, uint64_t,
                                     uint64_t*)>(cd()->iface_methods[kAddModel + 1]);
    uint64_t retval = kUnset;
    int marker = 0;
    ctx_.method = &marker;
    ctx_.iface_method = &marker;
    EXPECT_EQ(entry_fn(iface_, &ctx_, reinterpret_cast<uint64_t>(U"m"), 2, 3, &retval), 1);
    EXPECT_EQ(retval, 0u);
    EXPECT_EQ(ctx_.method, nullptr);
    EXPECT_EQ(ctx_.iface_method, nullptr);
    // Without a description no value can be formatted.
    const std::vector<std::string> t = method_traces(log);
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t[0].find("AddModel(): modelName=? modelDesc=? kindFlag=?"), std::string::npos)
        << t[0];
  }
  cls()->class_entry = entry_kept;

  // Interface and method numbers from outside that select no description.
  auto stub = reinterpret_cast<dwp_remote_stub_fn>(cd()->remote_stubs[kGetEnvInfo + 2]);
  const uint16_t numbers[][2] = {{1, 10}, {0, 84}, {0, 60000}};
  for (const auto& n : numbers) {
    dwp_remote_request request{};
    request.ref = ref_;
    request.iface = n[0];
    request.method = n[1];
    uint64_t retval = kUnset;
    request.cells[0] = reinterpret_cast<uint64_t>(&retval);
    int marker = 0;
    ctx_.iface_method = &marker;
    stub(&request, &ctx_);
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(ctx_.iface_method, nullptr);
    // Each bad number answers 1 and clears iface_method. ctx_.method is still set to the stub's
    // own slot.
    EXPECT_EQ(ctx_.method, desc(kGetEnvInfo));  // the stub's own slot
  }
}

// ---- AddRef and Release --------------------------------------------------------------

TEST_F(RiskProtocol, AddRefAndReleaseCount) {
  start();
  using iface_fn = int32_t (*)(dwp_iface_object*, dwp_context*, int32_t*);
  auto add_ref = reinterpret_cast<iface_fn>(cd()->iface_methods[0]);
  int32_t n = -1;
  // AddRef puts the new count in n when given a place for it, and accepts a null place. The counts
  // run 1, 2, 3.
  EXPECT_EQ(add_ref(iface_, &ctx_, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(add_ref(iface_, &ctx_, nullptr), 0);
  EXPECT_EQ(iface_->count, 3);
  EXPECT_EQ(iface_release(iface_, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(iface_release(iface_, nullptr), 0);
  const int64_t live = zok_dwp_ifaces_live();
  // Release from 1 to 0 frees the interface object, which the live count shows.
  EXPECT_EQ(iface_release(iface_, &n), 0);  // the last count frees it
  EXPECT_EQ(n, 0);
  EXPECT_EQ(zok_dwp_ifaces_live(), live - 1);
  iface_ = nullptr;

  auto remote = [&](int method, dwp_comp_ref* ref, int32_t* count) {
    dwp_remote_request request{};
    request.ref = ref;
    request.method = static_cast<uint16_t>(method);
    // Preset so the test sees the remote call store the status.
    request.status = 99;
    request.cells[0] = reinterpret_cast<uint64_t>(count);
    EXPECT_EQ(zok_dwp_remote_call(&request, &ctx_), 0);
    return request.status;
  };
  // Remote 0 and 1 are AddRef and Release on the reference. From 2 the count goes 3, 4, 3, 2.
  EXPECT_EQ(remote(0, ref_, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(remote(0, ref_, nullptr), 0);
  EXPECT_EQ(ref_->count, 4);
  EXPECT_EQ(remote(1, ref_, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(remote(1, ref_, nullptr), 0);
  EXPECT_EQ(ref_->count, 2);

  // The last count of a reference frees it through the context.
  dwp_comp_ref* other = nullptr;
  // A new reference starts at a count of 1, so one remote Release frees it through the context.
  ASSERT_EQ(ctx_.ops->create_ref(&ctx_, cls(), &other), 0);
  EXPECT_EQ(remote(1, other, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(zok_dwp_ref_live(other), 0);
}

}  // namespace
