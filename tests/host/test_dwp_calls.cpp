// The component runtime's side of a call: trace texts of the text service,
// and a client's calls through a class's interface method table, local-stub
// table and remote-call layer, with everything they refuse.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "zok/dwp.h"
#include "test_hooks.h"

namespace {

// Counts the UTF-32 format up to its terminator and passes that length and the va_list to
// trace_start, which renders into a newly allocated trace text.
int32_t start(dwp_runtime* rt, dwp_trace_text** out, const char32_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  uint64_t n = 0;
  while (format[n]) ++n;
  const int32_t rc = rt->text->trace_start(rt, format, n, &ap, out);
  va_end(ap);
  return rc;
}

TEST(DwpTraceText, StartRendersAndGrowKeepsTheText) {
  dwp_context ctx{};
  ASSERT_EQ(zok_dwp_context(&ctx), 0);
  dwp_runtime* rt = ctx.runtime;
  dwp_trace_text* t = nullptr;
  // %hs takes a narrow string and %s a UTF-32 one here. The result, "call 7 eight nine:", is 18
  // characters, with capacity to spare.
  ASSERT_EQ(start(rt, &t, U"call %d %hs %s:", 7, "eight", U"nine"), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::u32string(t->text), U"call 7 eight nine:");
  EXPECT_EQ(t->length, 18);
  EXPECT_GT(t->capacity, t->length);
  // A capacity at or below the current one returns 0 and changes nothing.
  EXPECT_EQ(rt->text->trace_grow(rt, &t, 4), 0);  // smaller: nothing to do
  // Growing to 100000 keeps the text. The loop then writes 99000 characters in place: 18 + 99000 =
  // 99018, which still fits with the terminator.
  ASSERT_EQ(rt->text->trace_grow(rt, &t, 100000), 0);
  EXPECT_EQ(t->capacity, 100000);
  EXPECT_EQ(std::u32string(t->text), U"call 7 eight nine:");
  for (int i = 0; i < 99000; ++i) t->text[t->length++] = U'x';
  t->text[t->length] = U'\0';
  EXPECT_EQ(std::u32string(t->text).size(), 99018u);
  // A request of 2^50 characters fails with DWP_NO_MEMORY and leaves the existing text in place.
  EXPECT_EQ(rt->text->trace_grow(rt, &t, int64_t{1} << 50), static_cast<int32_t>(DWP_NO_MEMORY));
  EXPECT_EQ(t->length, 99018);  // unchanged
  ctx.memory->free(ctx.memory, t);

  // A non-null sentinel shows that a refused start clears the out pointer.
  dwp_trace_text* none = reinterpret_cast<dwp_trace_text*>(1);
  EXPECT_EQ(rt->text->trace_start(rt, nullptr, 0, nullptr, &none), static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(rt->text->trace_grow(rt, nullptr, 8), static_cast<int32_t>(QK_INVALID));
  ctx.terminate(&ctx);
}

// ---- a class of recording functions over the module's metadata ------------------

struct Seen {
  // Seen holds the last recording call's arguments, object and retval pointer. calls keeps
  // counting across calls.
  std::vector<uint64_t> args;
  void* object = nullptr;
  uint64_t* retval = nullptr;
  int calls = 0;
};
Seen seen;

// This stands in interface slot 12. Each function returns its own number (42 to 45) so the test
// can tell which table was called.
int32_t iface_add_model(dwp_iface_object* iface, dwp_context*, uint64_t a, uint64_t b, uint64_t c,
                        uint64_t* retval) {
  // calls carries over from the previous value, so successive calls accumulate.
  seen = {{a, b, c}, iface, retval, seen.calls + 1};
  return 42;
}
int32_t iface_get_env_info(dwp_iface_object* iface, dwp_context*, uint64_t* retval) {
  seen = {{}, iface, retval, seen.calls + 1};
  return 43;
}
int32_t local_set_parent(dwp_comp_ref* ref, dwp_context*, uint64_t parent) {
  seen = {{parent}, ref, nullptr, seen.calls + 1};
  return 44;
}
// A remote stub reads its arguments from the request's cells, with cells 0 to 2 the arguments and
// cell 3 the return address. It reports through request->status rather than a return value.
void remote_add_model(dwp_remote_request* request, dwp_context*) {
  seen = {{request->cells[0], request->cells[1], request->cells[2]}, request->ref,
          reinterpret_cast<uint64_t*>(request->cells[3]), seen.calls + 1};
  request->status = 45;
}

// The class's 82 method slots, 0 to 81.
constexpr int kSlots = 82;

class DwpCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zok_dwp_context(&ctx_), 0);
    // The class entry from the module's metadata lets the calls be checked against each method's
    // description.
    const zok_dwp_module_desc* desc = zok_dwp_module_metadata("zokrsk");
    ASSERT_NE(desc, nullptr);
    for (uint16_t i = 0; i < desc->types->count; ++i)
      if (desc->types->entries[i].kind == DWP_TYPE_CLASS)
        head_.class_entry = static_cast<const dwp_class_entry*>(desc->types->entries[i].data);
    ASSERT_NE(head_.class_entry, nullptr);
    // Slot s sits at index s + 1 in the interface table, s in the local table and s + 2 in the
    // remote table. That is why the three tables hold 83, 82 and 84 entries.
    iface_table_[1 + 12] = reinterpret_cast<dwp_fn>(iface_add_model);
    iface_table_[1 + 8] = reinterpret_cast<dwp_fn>(iface_get_env_info);
    local_table_[0] = reinterpret_cast<dwp_fn>(local_set_parent);
    remote_table_[2 + 12] = reinterpret_cast<dwp_fn>(remote_add_model);
    entry_ = {nullptr, iface_table_, 0, 0};
    head_.local_stubs = local_table_;
    head_.remote_stubs = remote_table_;
    head_.iface_count = 1;
    head_.ifaces = &entry_;
    // The reference is made to the class object head, and the interface object is built from that
    // reference.
    ASSERT_EQ(ctx_.ops->create_ref(&ctx_, &head_, &ref_), 0);
    iface_ = zok_dwp_iface_new(ref_);
    ASSERT_NE(iface_, nullptr);
    // Clears seen so every test starts with a call count of 0.
    seen = {};
  }
  void TearDown() override {
    // Only what a test has not already freed and nulled is freed here.
    if (iface_) ctx_.ops->free_iface(&ctx_, iface_);
    if (ref_) ctx_.ops->free_ref(&ctx_, ref_);
    ctx_.terminate(&ctx_);
  }

  dwp_context ctx_{};
  dwp_fn iface_table_[kSlots + 1] = {};
  dwp_fn local_table_[kSlots] = {};
  dwp_fn remote_table_[kSlots + 2] = {};
  dwp_iface_entry entry_{};
  dwp_class_object_head head_{};
  dwp_comp_ref* ref_ = nullptr;
  dwp_iface_object* iface_ = nullptr;
};

TEST_F(DwpCalls, EachTableIsCalledWithTheMethodsArguments) {
  const uint64_t in[] = {11, 22, 33};
  uint64_t result = 0;
  // The table function's return value comes back unchanged, and the arguments from in are passed
  // in order. The retval pointer is passed through as given.
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, in, 3, &result), 42);
  EXPECT_EQ(seen.args, (std::vector<uint64_t>{11, 22, 33}));
  EXPECT_EQ(seen.object, iface_);
  EXPECT_EQ(seen.retval, &result);
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 8, nullptr, 0, &result), 43);
  EXPECT_EQ(seen.retval, &result);

  const uint64_t parent[] = {0x77};
  // Local slot 0 takes one argument, the parent, and receives the reference as its object.
  EXPECT_EQ(zok_dwp_local_call(ref_, &ctx_, 0, parent, 1, nullptr), 44);
  EXPECT_EQ(seen.args, std::vector<uint64_t>{0x77});
  EXPECT_EQ(seen.object, ref_);

  dwp_remote_request request{};
  request.ref = ref_;
  // For a remote call the method is the raw remote table index, 2 + 12 for slot 12. The call
  // returns 0 and the stub's status lands in request.status.
  request.method = 2 + 12;
  request.cells[0] = 5;
  request.cells[1] = 6;
  request.cells[2] = 7;
  request.cells[3] = reinterpret_cast<uint64_t>(&result);
  EXPECT_EQ(zok_dwp_remote_call(&request, &ctx_), 0);
  EXPECT_EQ(request.status, 45);
  EXPECT_EQ(seen.args, (std::vector<uint64_t>{5, 6, 7}));
  EXPECT_EQ(seen.retval, &result);
  // Four dispatches, four recorded calls.
  EXPECT_EQ(seen.calls, 4);
}

TEST_F(DwpCalls, CallsTheClassCannotTakeAreRefused) {
  const auto invalid = static_cast<int32_t>(QK_INVALID);
  const uint64_t in[] = {1, 2, 3, 4};
  uint64_t result = 0;
  // AddModel takes three arguments, so two or four are refused, as is a null in with a count of 3.
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, in, 2, &result), invalid);   // count
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, in, 4, &result), invalid);
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, nullptr, 3, &result), invalid);
  // Slot 0 has no function here, 82 is past the last slot, -1 is negative, and slot 13 has a
  // description but no function.
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 0, in, 1, nullptr), invalid);     // no entry
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 82, in, 0, &result), invalid);   // no slot
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, -1, in, 0, &result), invalid);
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 13, in, 3, &result), invalid);   // empty entry
  EXPECT_EQ(zok_dwp_iface_call(iface_, nullptr, 12, in, 3, &result), invalid);
  EXPECT_EQ(zok_dwp_local_call(ref_, &ctx_, 0, in, 0, nullptr), invalid);
  // 85 is past the local table's 82 entries.
  EXPECT_EQ(zok_dwp_local_call(ref_, &ctx_, 85, in, 0, nullptr), invalid);
  EXPECT_EQ(zok_dwp_local_call(ref_, &ctx_, 1, in, 0, &result), invalid);      // empty entry

  dwp_remote_request request{};
  request.ref = ref_;
  request.status = -7;
  // Interface 1 does not exist, with only index 0. Method 84 is past the 84-entry remote table.
  // Indices 2 and 13 are slots 0 and 11, whose entries are empty.
  const std::pair<int, int> numbers[] = {{1, 14}, {0, 84}, {0, 2}, {0, 13}};
  for (const auto& [iface, method] : numbers) {
    request.iface = static_cast<uint16_t>(iface);
    request.method = static_cast<uint16_t>(method);
    EXPECT_EQ(zok_dwp_remote_call(&request, &ctx_), invalid) << iface << " " << method;
  }
  EXPECT_EQ(zok_dwp_remote_call(nullptr, &ctx_), invalid);
  EXPECT_EQ(request.status, -7);  // untouched
  EXPECT_EQ(seen.calls, 0);

  // Without a class entry nothing can be checked: refused.
  const dwp_class_entry* entry = head_.class_entry;
  // With no class entry, a call that would otherwise pass is refused with DWP_NO_METADATA.
  head_.class_entry = nullptr;
  request.method = 14;
  EXPECT_EQ(zok_dwp_remote_call(&request, &ctx_), static_cast<int32_t>(DWP_NO_METADATA));
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, in, 3, &result),
            static_cast<int32_t>(DWP_NO_METADATA));
  head_.class_entry = entry;

  // Objects the runtime no longer knows.
  const auto not_live = static_cast<int32_t>(DWP_NOT_LIVE);
  // Once freed, the same pointer is reported as DWP_NOT_LIVE instead of being called through.
  ASSERT_EQ(ctx_.ops->free_iface(&ctx_, iface_), 0);
  EXPECT_EQ(zok_dwp_iface_call(iface_, &ctx_, 12, in, 3, &result), not_live);
  iface_ = nullptr;
  ASSERT_EQ(ctx_.ops->free_ref(&ctx_, ref_), 0);
  EXPECT_EQ(zok_dwp_local_call(ref_, &ctx_, 0, in, 1, nullptr), not_live);
  EXPECT_EQ(zok_dwp_remote_call(&request, &ctx_), not_live);
  ref_ = nullptr;
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(DwpCalls, AReferencesTaskFrameGoesBackWithIt) {
  // Binds a task to the reference's task record and gives it a frame. Freeing the reference must
  // return that frame to the free list and clear its block pointer.
  ASSERT_EQ(vtsgt(&ref_->task, HOST_BIND_TASK), 0);
  ASSERT_EQ(vtsfr(&ref_->task), 0);
  host_task_frame* frame = ref_->task.frame;
  ASSERT_NE(frame, nullptr);
  const int64_t free_before = zok_task_frames_free();
  ASSERT_EQ(ctx_.ops->free_ref(&ctx_, ref_), 0);
  ref_ = nullptr;
  EXPECT_EQ(zok_task_frames_free(), free_before + 1);
  EXPECT_EQ(frame->block, nullptr);
}

}  // namespace
