// The stand-in component runtime's service and the extension "qkdwpen".
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>

#include "zok/dwp.h"
#include "zok/host.h"
#include "zok/log.h"
#include "test_hooks.h"

namespace {

// Method tables are arrays of untyped pointers numbered from 1, so slot n is methods[n - 1]. The
// caller names the function type Fn that matches that slot.
template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

// Looks the service up by name in the host registry; null means none is registered.
dwp_service* service() { return static_cast<dwp_service*>(xytngp(nullptr, DWP_SERVICE_NAME)); }

// The extension name is UTF-32 and its length, 7 characters, is passed explicitly.
qk_dwpen* load() {
  qk_handle* qk = qk_host_handle();
  return static_cast<qk_dwpen*>(qk->ext_load(qk, U"qkdwpen", 7, 0));
}
// Drops the caller's hold on the extension through the release slot of its own method table.
void release(qk_dwpen* ext) {
  method<qk_ext_release_fn>(ext->methods, QK_EXT_RELEASE)(reinterpret_cast<qk_extension*>(ext));
}

// Start registers the service and its start callback and clears the "down" entry, and shutdown
// reverses all three.
TEST(DwpService, StartAndShutdownChangeTheRegistry) {
  ASSERT_EQ(zok_dwp_start(), 0);
  dwp_service* s = service();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(xytngp(nullptr, DWP_START_CALLBACK_NAME), nullptr);
  EXPECT_EQ(xytngp(nullptr, DWP_SERVICE_DOWN_NAME), nullptr);
  zok_dwp_shutdown();
  EXPECT_EQ(service(), nullptr);
  EXPECT_EQ(xytngp(nullptr, DWP_START_CALLBACK_NAME), nullptr);
  EXPECT_NE(xytngp(nullptr, DWP_SERVICE_DOWN_NAME), nullptr);
  // The callback starts it again, the same service.
  ASSERT_EQ(zok_dwp_start(), 0);
  auto start = reinterpret_cast<dwp_start_callback_fn>(xytngp(nullptr, DWP_START_CALLBACK_NAME));
  ASSERT_NE(start, nullptr);
  // Removing the registry entry by hand makes the callback's restart observable. It must register
  // the same service object again, not a new one.
  xytnsp(nullptr, DWP_SERVICE_NAME, nullptr);
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(service(), s);
}

TEST(DwpService, TheServicesContextInitialiseOperation) {
  ASSERT_EQ(zok_dwp_start(), 0);
  dwp_service* s = service();
  ASSERT_NE(s->context_init, nullptr);
  ASSERT_NE(s->runtime, nullptr);
  ASSERT_NE(s->pool_holder, nullptr);
  EXPECT_EQ(s->pool_holder->pool, s->runtime->pool);
  EXPECT_EQ(s->context.runtime, s->runtime);
  EXPECT_EQ(s->context.service, s);

  dwp_context c;
  // The 0x11 fill lets the short-size call below be shown to write nothing.
  std::memset(&c, 0x11, sizeof c);
  // A size one byte short of the context is refused before any field is touched.
  EXPECT_EQ(s->context_init(&c, sizeof c - 1, nullptr), static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&c)[0], 0x11);  // nothing written
  // With no source, the context takes the service's runtime, pool holder and the runtime's memory,
  // and zeroes the remaining fields.
  ASSERT_EQ(s->context_init(&c, sizeof c, nullptr), 0);
  EXPECT_EQ(c.runtime, s->runtime);
  EXPECT_EQ(c.pool_holder, s->pool_holder);
  EXPECT_EQ(c.memory, s->runtime->memory(s->runtime));
  EXPECT_EQ(c.memory_word, 0u);
  EXPECT_EQ(c.method, nullptr);
  EXPECT_EQ(c.status, 0);
  dwp_memory mine{};
  // A source replaces the memory interface and the memory word, so 9 comes back as memory_word.
  dwp_context_source src{nullptr, &mine, 9};
  ASSERT_EQ(s->context_init(&c, sizeof c, &src), 0);
  EXPECT_EQ(c.memory, &mine);
  EXPECT_EQ(c.memory_word, 9u);
}

TEST(DwpService, AttachCountsPerThreadAndErrorTexts) {
  ASSERT_EQ(zok_dwp_start(), 0);
  dwp_runtime* rt = service()->runtime;
  EXPECT_EQ(zok_dwp_attached(), 0);
  // attach returns 1 when it attaches the calling thread and 0 when that thread already is
  // attached. The state is kept per thread.
  EXPECT_EQ(rt->attach(rt), 1);
  EXPECT_EQ(rt->attach(rt), 0);  // attached already
  EXPECT_EQ(zok_dwp_attached(), 1);
  // Another thread sees its own state: not attached, and its own first attach returns 1.
  std::thread other([rt] {
    EXPECT_EQ(zok_dwp_attached(), 0);
    EXPECT_EQ(rt->attach(rt), 1);
    rt->detach(rt);
  });
  other.join();
  // A single detach ends this thread's attachment even though attach was called twice.
  rt->detach(rt);
  EXPECT_EQ(zok_dwp_attached(), 0);

  dwp_context c{};
  c.status = static_cast<int32_t>(DWP_SERVICE_DOWN);
  char32_t* text = nullptr;
  int32_t length = -1;
  // error_text allocates a terminated UTF-32 text from the runtime's memory and reports its
  // length. The caller frees it through that same memory.
  ASSERT_EQ(rt->text->error_text(rt, &c, &text, &length), 0);
  EXPECT_EQ(std::u32string(text, static_cast<size_t>(length)),
            U"The component runtime has been shut down.");
  EXPECT_EQ(text[length], U'\0');
  rt->memory(rt)->free(rt->memory(rt), text);
  // An unknown status is written in decimal: 0x7777 becomes 30583, and a negative keeps its sign.
  c.status = 0x7777;
  ASSERT_EQ(rt->text->error_text(rt, &c, &text, &length), 0);
  EXPECT_EQ(std::u32string(text), U"status 30583");
  rt->memory(rt)->free(rt->memory(rt), text);
  c.status = -5;
  ASSERT_EQ(rt->text->error_text(rt, &c, &text, &length), 0);
  EXPECT_EQ(std::u32string(text, static_cast<size_t>(length)), U"status -5");
  rt->memory(rt)->free(rt->memory(rt), text);
}

// Forwards the variadic arguments as a pointer to a va_list, with the third argument null.
void trace(dwp_context* c, const char32_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  c->trace(c, format, nullptr, &ap);
  va_end(ap);
}

// Context traces reach the "DWP" logger. At level 0 nothing is written, and at level 3 a line
// prefixed with the level name reaches the sink for XP_LOG. %hs takes a narrow string inside a
// UTF-32 format.
TEST(DwpService, ContextTracesGoThroughTheDwpLogger) {
  ASSERT_EQ(zok_dwp_start(), 0);
  dwp_context c{};
  ASSERT_EQ(service()->context_init(&c, sizeof c, nullptr), 0);
  std::vector<std::string> lines;
  zok_out_sink(
      [](void* arg, int dest, const char* line, int len) {
        // Lines arrive with an explicit length, so they are copied by that length rather than up
        // to a terminator.
        if (dest == XP_LOG) static_cast<std::vector<std::string>*>(arg)->emplace_back(line, len);
      },
      &lines);
  trace(&c, U"off %d", 1);
  zok_logger_set_level("DWP", 3);
  trace(&c, U"on %d %hs", 2, "two");
  // Restoring the level and removing the sink keeps later tests from writing into this function's
  // vector after it is gone.
  zok_logger_set_level("DWP", 0);
  zok_out_sink(nullptr, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"DWP INFO: on 2 two"});
}

TEST(Dwpen, AnExtensionObjectAndItsRecords) {
  ASSERT_EQ(zok_dwp_start(), 0);
  // Taking the live count first lets the test check what loading and transfer add, and that
  // release gives it all back.
  const int64_t live = zok_dwpen_live();
  // Flags set before the load are copied into the extension. They are reset at once so later loads
  // get none.
  zok_dwpen_flags(QK_DWPEN_TASK_DATA);
  qk_dwpen* ext = load();
  zok_dwpen_flags(0);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->flags, uint32_t{QK_DWPEN_TASK_DATA});
  EXPECT_EQ(ext->journal, qk_host_handle()->journal);
  EXPECT_EQ(method<qk_dwpen_service_fn>(ext->methods, QK_DWPEN_SERVICE)(ext), service());

  qk_dwpen_gate* gate = method<qk_dwpen_gate_fn>(ext->methods, QK_DWPEN_GATE)(ext);
  ASSERT_NE(gate, nullptr);
  // The gate's pointer refers to its own embedded record, and nothing has been posted yet.
  EXPECT_EQ(gate->gate, &gate->own);
  EXPECT_EQ(gate->own.posted, 0u);

  int data = 0;
  void* object = nullptr;
  auto transfer = method<qk_dwpen_transfer_fn>(ext->methods, QK_DWPEN_TRANSFER);
  // transfer refuses null data. Given data, it yields an object whose data_of returns that same
  // pointer.
  EXPECT_EQ(transfer(ext, nullptr, &object), static_cast<int>(QK_INVALID));
  ASSERT_EQ(transfer(ext, &data, &object), 0);
  EXPECT_EQ(method<qk_dwpen_data_of_fn>(ext->methods, QK_DWPEN_DATA_OF)(ext, object), &data);
  // Loading, the gate and the transfer together leave three more live objects.
  EXPECT_EQ(zok_dwpen_live(), live + 3);
  auto release_object = method<qk_dwpen_release_object_fn>(ext->methods, QK_DWPEN_RELEASE_OBJECT);
  // An object releases once. A second release, or a pointer the extension never made, is refused,
  // so releases are checked against the extension's own objects.
  EXPECT_EQ(release_object(ext, object), 0);
  EXPECT_EQ(release_object(ext, object), static_cast<int>(QK_INVALID));  // released already
  EXPECT_EQ(release_object(ext, &data), static_cast<int>(QK_INVALID));   // not the extension's

  // Registration wants the main record and three events.
  auto reg = method<qk_dwpen_register_fn>(ext->methods, QK_DWPEN_REGISTER);
  host_event_record main_record{};
  qk_event* none[3] = {nullptr, nullptr, nullptr};
  // Registration refuses a null main record, and also a record given three null events.
  EXPECT_EQ(reg(ext, nullptr, none, 20), static_cast<int>(QK_INVALID));
  EXPECT_EQ(reg(ext, &main_record, none, 20), static_cast<int>(QK_INVALID));

  // A request without routines to run it is refused.
  dtden_request request{};
  // handle starts non-null so that the refused run below can be seen to reset it.
  qk_dwpen_handle* handle = reinterpret_cast<qk_dwpen_handle*>(&data);
  host_event_record record{};
  qk_handle* qk = qk_host_handle();
  qk_event_params p{};
  p.record = &record;
  qk_event* ev = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &p, 0, 0);
  auto run = method<qk_dwpen_run_fn>(ext->methods, QK_DWPEN_RUN);
  // Without routines, run refuses and writes neither a handle nor a completion.
  EXPECT_EQ(run(ext, &request, ev, &handle), static_cast<int>(QK_INVALID));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(request.completion, nullptr);
  method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);

  // The gate is freed before the extension's last release, after which the live count returns to
  // where it started.
  method<qk_dwpen_free_gate_fn>(ext->methods, QK_DWPEN_FREE_GATE)(ext, gate);
  release(ext);
  EXPECT_EQ(zok_dwpen_live(), live);
}

// handled is touched from worker threads, hence atomic.
std::atomic<int> handled{0};
void count_request(void*, dtden_request* r) {
  handled.fetch_add(1);
  // The value 4 is what the test later expects in the request's result.
  r->result = 4;
}
void throwing_request(void*, dtden_request*) {
  handled.fetch_add(1);
  // Leaving by zok_step_exit still lets the worker complete the request, here with result 1.
  throw zok_step_exit{1012, 0};
}

TEST(Dwpen, AWorkerCompletesARequestItsRoutinesDidNot) {
  struct Case {
    qk_dwpen_routine handler;
    int32_t result;
  } cases[] = {{count_request, 4}, {throwing_request, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    handled = 0;
    qk_dwpen* ext = load();
    ASSERT_NE(ext, nullptr);
    // Only the run routine, the third argument, is set; the other routines are null.
    ASSERT_EQ(method<qk_dwpen_routines_fn>(ext->methods, QK_DWPEN_ROUTINES)(
                  ext, nullptr, c.handler, nullptr, nullptr),
              0);
    host_event_record record{};
    host_wait_gate gate{};
    // Ties the record to a wait gate, so the event's completion can be waited on below.
    ASSERT_EQ(wtforev(&record, &gate), 0);
    qk_handle* qk = qk_host_handle();
    qk_event_params p{};
    p.record = &record;
    qk_event* ev = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &p, 0, 0);
    dtden_request request{};
    qk_dwpen_handle* handle = nullptr;
    // run returns a handle, sets the request's completion and hands the request to a worker.
    ASSERT_EQ(method<qk_dwpen_run_fn>(ext->methods, QK_DWPEN_RUN)(ext, &request, ev, &handle), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(request.completion, nullptr);
    release(ext);  // the worker keeps the extension while the request runs
    host_wait_gate* list[1] = {&gate};
    // Blocks until the gate in list is posted, which the worker's completion of the request does.
    EXPECT_EQ(wtgwait(nullptr, 1, 1, list), 0);
    EXPECT_EQ(request.result, c.result);
    EXPECT_EQ(handled.load(), 1);
    auto handle_release = method<qk_dwpen_handle_release_fn>(handle->methods, QK_DWPEN_HANDLE_RELEASE);
    zok_dwpen_wait_idle();  // the worker's hold is gone: the handle lives by the caller's
    EXPECT_EQ(handle_release(handle), 0);
    method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);
  }
  zok_dwpen_wait_idle();
  zok_tasks_end();  // the workers end; a later request starts new ones
}

// blocking_request waits for gate_open, so the test can release its holds while a worker is still
// inside the routine.
std::mutex gate_lock;
std::condition_variable gate_cv;
bool gate_open = false;
void blocking_request(void*, dtden_request* r) {
  std::unique_lock<std::mutex> g(gate_lock);
  gate_cv.wait(g, [] { return gate_open; });
  r->result = 6;
}

TEST(Dwpen, HoldsAreReleasedOnceEach) {
  gate_open = false;
  qk_dwpen* ext = load();
  ASSERT_NE(ext, nullptr);
  method<qk_dwpen_routines_fn>(ext->methods, QK_DWPEN_ROUTINES)(ext, nullptr, blocking_request,
                                                                nullptr, nullptr);
  host_event_record record{};
  host_wait_gate gate{};
  ASSERT_EQ(wtforev(&record, &gate), 0);
  qk_handle* qk = qk_host_handle();
  qk_event_params p{};
  p.record = &record;
  qk_event* ev = reinterpret_cast<qk_event_create_fn>(qk->event_create)(qk, &p, 0, 0);
  dtden_request request{};
  qk_dwpen_handle* handle = nullptr;
  ASSERT_EQ(method<qk_dwpen_run_fn>(ext->methods, QK_DWPEN_RUN)(ext, &request, ev, &handle), 0);
  // The worker holds both while the request runs: a second release of the
  // caller's hold must not take the worker's.
  auto handle_release = method<qk_dwpen_handle_release_fn>(handle->methods, QK_DWPEN_HANDLE_RELEASE);
  auto ext_release = method<qk_ext_release_fn>(ext->methods, QK_EXT_RELEASE);
  EXPECT_EQ(handle_release(handle), 0);
  // The same handle released a second time is refused rather than dropping the worker's hold.
  EXPECT_EQ(handle_release(handle), static_cast<int>(QK_INVALID));
  EXPECT_EQ(ext_release(reinterpret_cast<qk_extension*>(ext)), 0);
  EXPECT_EQ(ext_release(reinterpret_cast<qk_extension*>(ext)), static_cast<int>(QK_INVALID));
  {
    std::lock_guard<std::mutex> g(gate_lock);
    // Set under the lock so the worker's predicate cannot miss the change between its check and
    // its wait.
    gate_open = true;
  }
  gate_cv.notify_all();
  host_wait_gate* list[1] = {&gate};
  EXPECT_EQ(wtgwait(nullptr, 1, 1, list), 0);
  // A result of 6 shows the blocked routine ran to its end after the caller's holds were gone.
  EXPECT_EQ(request.result, 6);
  method<qk_ev_release_fn>(ev->methods, QK_EV_RELEASE)(ev);
  // Waits for the worker to drop its holds before the next test starts.
  zok_dwpen_wait_idle();
}

}  // namespace
