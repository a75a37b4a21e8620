// The component runtime's class side, without a module: metadata, component
// references and their destruction, interface objects, the instance count,
// the argument formatter, the status setter with the error text, and the
// notification service's handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zok/dwp.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

// 16-byte identifiers compared with memcmp against what the metadata reports.
const uint8_t kModuleId[16] = {0x01, 0x4a, 0x60, 0x24, 0xb6, 0xd9, 0xd6, 0x4c,
                               0x9a, 0x30, 0x87, 0x8a, 0xfa, 0xea, 0xe2, 0x29};
const uint8_t kClassId[16] = {0x77, 0x39, 0x75, 0x6b, 0x84, 0xac, 0xf8, 0x48,
                              0xb9, 0xcc, 0xfa, 0x6c, 0x95, 0x83, 0x1c, 0xf7};

class DwpClassSide : public ::testing::Test {
 protected:
  // Each test gets a fresh context. TearDown turns metadata dropping off, so a stripping test does
  // not reach the next one.
  void SetUp() override { ASSERT_EQ(zok_dwp_context(&ctx_), 0); }
  void TearDown() override {
    zok_dwp_metadata_drop(0);
    ctx_.terminate(&ctx_);
  }
  dwp_context ctx_{};
};

// Returns the first class-kind type entry, or null when there is none, as after stripping.
const dwp_class_entry* class_in(const dwp_type_desc& types) {
  for (uint16_t i = 0; i < types.count; ++i)
    if (types.entries[i].kind == DWP_TYPE_CLASS)
      return static_cast<const dwp_class_entry*>(types.entries[i].data);
  return nullptr;
}

TEST_F(DwpClassSide, TheModulesMetadataDescribesTheClassAndItsInterface) {
  // The module is found by name; a name with one extra character, or null, finds nothing.
  const zok_dwp_module_desc* desc = zok_dwp_module_metadata("zokrsk");
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(desc->name, "ZOKRSKI");
  EXPECT_EQ(std::memcmp(desc->id, kModuleId, 16), 0);
  EXPECT_EQ(desc->identifier_count, 19);
  EXPECT_EQ(desc->type_management_count, 7);
  EXPECT_EQ(zok_dwp_module_metadata("zokrskt"), nullptr);
  EXPECT_EQ(zok_dwp_module_metadata(nullptr), nullptr);

  dwp_metadata* md = nullptr;
  // Loading by module identifier yields a metadata object counted as live until it is released.
  ASSERT_EQ(ctx_.ops->load_metadata(&ctx_, kModuleId, &md), 0);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(zok_dwp_metadata_live(), 1);
  // Interfaces come first; the class entry is found by its kind.
  ASSERT_EQ(md->types.count, 7);
  EXPECT_EQ(md->types.entries[0].kind, DWP_TYPE_INTERFACE);
  const dwp_class_entry* c = class_in(md->types);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::memcmp(c->id, kClassId, 16), 0);
  EXPECT_STREQ(c->name, "Risk");
  EXPECT_EQ(c->major, 1);
  EXPECT_EQ(c->minor, 0);
  EXPECT_STREQ(c->major_id, "6b753977-ac84-48f8-b9cc-fa6c95831cf7");
  // Three of the class's own, then slots 0 .. 81 at s + 3.
  ASSERT_EQ(c->method_count, 85);
  const dwp_method_desc& set_parent = c->methods[3];
  EXPECT_STREQ(set_parent.name, "SetParent");
  EXPECT_EQ(set_parent.retval, 0);
  ASSERT_EQ(set_parent.arg_count, 1);
  EXPECT_EQ(set_parent.args[0].kind, DWP_ARG_OBJECT);
  // AddModel, slot 12, sits at index 15 among the class's methods.
  const dwp_method_desc& add_model = c->methods[12 + 3];
  EXPECT_STREQ(add_model.name, "AddModel");
  EXPECT_EQ(add_model.retval, DWP_ARG_TEXT);
  EXPECT_EQ(c->methods[1 + 3].retval, DWP_ARG_OBJECT);  // GetMethodsInterface: an interface
  ASSERT_EQ(add_model.arg_count, 3);
  EXPECT_STREQ(add_model.args[0].name, "modelName");
  EXPECT_EQ(add_model.args[0].kind, DWP_ARG_TEXT);
  EXPECT_STREQ(add_model.args[2].name, "kindFlag");
  EXPECT_EQ(add_model.args[2].kind, DWP_ARG_INTEGER);
  EXPECT_STREQ(c->methods[81 + 3].name, "DeleteRiskreport");
  // The class's interface: AddRef, Release, then slot s at s + 2.
  ASSERT_EQ(c->iface_count, 1);
  const dwp_iface_desc& risk = c->ifaces[0];
  EXPECT_STREQ(risk.name, "Risk");
  EXPECT_EQ(std::memcmp(risk.id, kModuleId, 16), 0);
  // Two reference-counting methods plus 82 slots make 84.
  ASSERT_EQ(risk.method_count, 84);
  EXPECT_STREQ(risk.methods[0].name, "AddRef");
  EXPECT_STREQ(risk.methods[1].name, "Release");
  EXPECT_STREQ(risk.methods[12 + 2].name, "AddModel");

  // A second release is refused (the object's memory is not read).
  dwp_metadata_release_fn release = md->release;
  EXPECT_EQ(release(md, &ctx_), 0);
  EXPECT_EQ(release(md, &ctx_), static_cast<int32_t>(DWP_NOT_LIVE));
  EXPECT_EQ(zok_dwp_metadata_live(), 0);
}

TEST_F(DwpClassSide, MetadataLoadsCanBeStrippedOrRefused) {
  dwp_metadata* md = nullptr;
  const uint8_t other[16] = {1};
  // An identifier that is not the module's is refused and md is set to null.
  EXPECT_EQ(ctx_.ops->load_metadata(&ctx_, other, &md), static_cast<int32_t>(DWP_NO_METADATA));
  EXPECT_EQ(md, nullptr);

  // At drop level 1 the load succeeds with six types and no class entry. At level 2 it is refused
  // outright.
  zok_dwp_metadata_drop(1);
  ASSERT_EQ(ctx_.ops->load_metadata(&ctx_, kModuleId, &md), 0);
  EXPECT_EQ(md->types.count, 6);
  EXPECT_EQ(class_in(md->types), nullptr);
  EXPECT_EQ(md->release(md, &ctx_), 0);

  zok_dwp_metadata_drop(2);
  EXPECT_EQ(ctx_.ops->load_metadata(&ctx_, kModuleId, &md), static_cast<int32_t>(DWP_NO_METADATA));
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(zok_dwp_metadata_live(), 0);
}

// Static members let a plain function pointer record what the runtime passed to the destructor.
struct Destroyed {
  static inline void* comp = nullptr;
  static inline int calls = 0;
  static inline dwp_comp_ref* ref = nullptr;
  static int32_t dtor(void* c, dwp_context*) {
    comp = c;
    ++calls;
    // The reference no longer holds the instance while it is destroyed.
    EXPECT_EQ(ref->comp, nullptr);
    return 7;
  }
};

TEST_F(DwpClassSide, ReferencesAreDestroyedAndFreedOnce) {
  const int64_t live = zok_dwp_refs_live();
  int class_object = 0;
  dwp_comp_ref* ref = nullptr;
  ASSERT_EQ(ctx_.ops->create_ref(&ctx_, &class_object, &ref), 0);
  ASSERT_NE(ref, nullptr);
  // A new reference starts with a count of 1 and no instance.
  EXPECT_EQ(ref->count, 1);
  EXPECT_EQ(ref->class_object, &class_object);
  EXPECT_EQ(ref->comp, nullptr);
  EXPECT_EQ(zok_dwp_refs_live(), live + 1);
  EXPECT_EQ(zok_dwp_ref_live(ref), 1);

  // Destroy takes the instance out and runs the destructor on it.
  int instance = 0;
  ref->comp = &instance;
  Destroyed::ref = ref;
  // destroy returns the destructor's result, 7 here. A second destroy, with no instance left,
  // returns 0 without calling it.
  EXPECT_EQ(ctx_.ops->destroy(&ctx_, ref, Destroyed::dtor, 0), 7);
  EXPECT_EQ(Destroyed::comp, &instance);
  EXPECT_EQ(ctx_.ops->destroy(&ctx_, ref, Destroyed::dtor, 1), 0);  // nothing left to destroy
  EXPECT_EQ(Destroyed::calls, 1);

  EXPECT_EQ(ctx_.ops->free_ref(&ctx_, ref), 0);
  EXPECT_EQ(zok_dwp_ref_live(ref), 0);
  // A freed reference, null and an unrelated pointer all get DWP_NOT_LIVE, so free_ref checks its
  // argument against the live references.
  EXPECT_EQ(ctx_.ops->free_ref(&ctx_, ref), static_cast<int32_t>(DWP_NOT_LIVE));
  EXPECT_EQ(ctx_.ops->destroy(&ctx_, ref, Destroyed::dtor, 0), static_cast<int32_t>(DWP_NOT_LIVE));
  EXPECT_EQ(ctx_.ops->free_ref(&ctx_, nullptr), static_cast<int32_t>(DWP_NOT_LIVE));
  int not_a_ref = 0;
  EXPECT_EQ(ctx_.ops->free_ref(&ctx_, reinterpret_cast<dwp_comp_ref*>(&not_a_ref)),
            static_cast<int32_t>(DWP_NOT_LIVE));
  EXPECT_EQ(zok_dwp_refs_live(), live);

  // A later reference never takes a freed one's address.
  std::vector<dwp_comp_ref*> made;
  // None of 100 new references reuses the freed address, so a stale pointer keeps being reported
  // as not live.
  for (int i = 0; i < 100; ++i) {
    dwp_comp_ref* r = nullptr;
    ASSERT_EQ(ctx_.ops->create_ref(&ctx_, &class_object, &r), 0);
    EXPECT_NE(r, ref);
    made.push_back(r);
  }
  for (dwp_comp_ref* r : made) EXPECT_EQ(ctx_.ops->free_ref(&ctx_, r), 0);
  EXPECT_EQ(zok_dwp_refs_live(), live);
}

TEST_F(DwpClassSide, InterfaceObjectsAndTheInstanceCount) {
  // An interface object is made even for a null reference, starting with a count of 1.
  dwp_iface_object* iface = zok_dwp_iface_new(nullptr);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->count, 1);
  EXPECT_EQ(zok_dwp_ifaces_live(), 1);
  EXPECT_EQ(ctx_.ops->free_iface(&ctx_, iface), 0);
  EXPECT_EQ(ctx_.ops->free_iface(&ctx_, iface), static_cast<int32_t>(DWP_NOT_LIVE));
  EXPECT_EQ(zok_dwp_ifaces_live(), 0);

  const int64_t n = zok_dwp_instances();
  // instances adds its argument to the count and returns the new total, so 0 only reads it.
  EXPECT_EQ(ctx_.ops->instances(&ctx_, 1), n + 1);
  EXPECT_EQ(ctx_.ops->instances(&ctx_, 0), n + 1);
  EXPECT_EQ(ctx_.ops->instances(&ctx_, -1), n);
  EXPECT_EQ(zok_dwp_instances(), n);
}

TEST_F(DwpClassSide, ArgumentsAreFormattedByKind) {
  const dwp_arg_desc text{"name", DWP_ARG_TEXT, 0};
  const dwp_arg_desc integer{"flag", DWP_ARG_INTEGER, 0};
  const dwp_arg_desc object{"parent", DWP_ARG_OBJECT, 0};
  const char32_t* abc = U"a\u00e9c";
  struct Case {
    const dwp_arg_desc* arg;
    uint64_t value;
    std::u32string want;
  };
  // Text is quoted, or shown as (null) when null. Integers are signed decimal and objects are
  // hexadecimal in braces.
  const Case cases[] = {
      {&text, reinterpret_cast<uint64_t>(abc), U"\"a\u00e9c\""},
      {&text, 0, U"(null)"},
      {&integer, static_cast<uint64_t>(int64_t{-42}), U"-42"},
      {&integer, static_cast<uint64_t>(INT64_MAX), U"9223372036854775807"},
      {&object, 0x1234, U"{0x1234}"},
  };
  for (const Case& c : cases) {
    char32_t out[64];
    int64_t length = -1;
    ASSERT_EQ(ctx_.ops->format_arg(&ctx_, c.arg, c.value, out, 64, &length), 0);
    EXPECT_EQ(std::u32string(out), c.want);
    EXPECT_EQ(length, static_cast<int64_t>(c.want.size()));
    // Too small by the terminator: refused with the length needed.
    const int64_t need = static_cast<int64_t>(c.want.size());
    out[0] = U'#';
    EXPECT_EQ(ctx_.ops->format_arg(&ctx_, c.arg, c.value, out, need, &length),
              static_cast<int32_t>(QK_NO_ROOM));
    EXPECT_EQ(length, need);
    EXPECT_EQ(out[0], U'#');
  }
  // Kind 9 is none of the three known kinds and is refused, as is a null output buffer.
  const dwp_arg_desc unknown{"x", 9, 0};
  int64_t length = -1;
  char32_t out[8];
  EXPECT_EQ(ctx_.ops->format_arg(&ctx_, &unknown, 1, out, 8, &length),
            static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(ctx_.ops->format_arg(&ctx_, &text, 0, nullptr, 8, &length),
            static_cast<int32_t>(QK_INVALID));
}

TEST_F(DwpClassSide, SetStatusGivesTheContextErrorInformationAndItsText) {
  host_pool* pool = ctx_.runtime->pool;
  const int64_t blocks = zok_pool_live_blocks(pool);
  dwp_runtime* rt = ctx_.runtime;
  // set_status returns the status it sets, stores it in the context and allocates error
  // information from the runtime's pool.
  EXPECT_EQ(ctx_.status_ops->set_status(&ctx_, static_cast<int32_t>(DWP_NO_MEMORY)),
            static_cast<int32_t>(DWP_NO_MEMORY));
  EXPECT_EQ(ctx_.status, static_cast<int32_t>(DWP_NO_MEMORY));
  ASSERT_NE(ctx_.error_info, nullptr);
  EXPECT_EQ(static_cast<dwp_error_info*>(ctx_.error_info)->status, static_cast<int32_t>(DWP_NO_MEMORY));
  // The text follows the error information, not a later status word.
  ctx_.status = 0;
  char32_t* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(rt->text->error_text(rt, &ctx_, &text, &length), 0);
  EXPECT_EQ(std::u32string(text, static_cast<size_t>(length)), U"There is not enough memory.");
  ctx_.memory->free(ctx_.memory, text);
  // A second status replaces the first; the context's end frees it.
  EXPECT_EQ(ctx_.status_ops->set_status(&ctx_, static_cast<int32_t>(DWP_NOT_LIVE)),
            static_cast<int32_t>(DWP_NOT_LIVE));
  // Only one pool block is live after the second status, so the first block was freed when it was
  // replaced.
  EXPECT_EQ(zok_pool_live_blocks(pool), blocks + 1);
  EXPECT_EQ(ctx_.terminate(&ctx_), 0);
  EXPECT_EQ(ctx_.error_info, nullptr);
  EXPECT_EQ(zok_pool_live_blocks(pool), blocks);
  // Opens the context again so TearDown can end it.
  ASSERT_EQ(zok_dwp_context(&ctx_), 0);
}

TEST_F(DwpClassSide, TheHandlerReleasesTheConnectionOfTheSlot) {
  ASSERT_NE(ctx_.notify, nullptr);
  int class_object = 0;
  dwp_comp_ref* ref = nullptr;
  ASSERT_EQ(ctx_.ops->create_ref(&ctx_, &class_object, &ref), 0);
  const int64_t connections = zok_dwp_connections_live();
  // Slots are numbered from 1, so slot 2 is connections[1] and slot 5 is connections[4]. The
  // second connection is made with 9 so that its release fails with 9, yet it is still cleared
  // from its slot.
  ref->connections[1] = zok_dwp_connection_new(0);
  ref->connections[4] = zok_dwp_connection_new(9);
  zok_dwp_requests_clear();

  struct Case {
    int16_t slot;
    int16_t code;
    int32_t result;
  };
  const Case cases[] = {
      {2, 3, 0},  // released
      {5, 3, 9},  // its release failed: its status
      {2, 3, 1},  // nothing left in the slot
      {8, 3, 1},  // no such slot
      {0, 3, 1},
      {3, 9, 1},  // a code the handler does not know
      {3, 7, 0},  // a peer handed on to the side of slot 3
  };
  // request.object points to a cell that holds the reference.
  void* cell = ref;
  for (const Case& c : cases) {
    dtden_request request{};
    request.kind = 0;
    request.slot = c.slot;
    request.code = c.code;
    request.object = &cell;
    EXPECT_EQ(ctx_.notify->dispatch(ctx_.notify, &request), c.result) << c.slot;
    // The handler's result is both returned and stored in the request.
    EXPECT_EQ(request.result, c.result) << c.slot;
  }
  EXPECT_EQ(ref->connections[1], nullptr);
  EXPECT_EQ(ref->connections[4], nullptr);
  EXPECT_EQ(zok_dwp_connections_live(), connections);

  zok_dwp_request_record records[8];
  // All seven dispatches are recorded, each with its slot, code, result and the task that made it.
  ASSERT_EQ(zok_dwp_requests(records, 8), 7);
  EXPECT_EQ(records[1].slot, 5);
  EXPECT_EQ(records[1].result, 9);
  EXPECT_EQ(records[5].code, 9);
  EXPECT_EQ(records[6].code, 7);
  EXPECT_EQ(records[0].task, wtcur());

  // A cell holding no live reference fails.
  ASSERT_EQ(ctx_.ops->free_ref(&ctx_, ref), 0);
  dtden_request request{};
  request.slot = 1;
  request.code = 3;
  request.object = &cell;
  EXPECT_EQ(ctx_.notify->dispatch(ctx_.notify, &request), 1);
  // A peer hand-off without a peer fails.
  void* nothing = nullptr;
  request.code = 7;
  request.object = &nothing;
  EXPECT_EQ(ctx_.notify->dispatch(ctx_.notify, &request), 1);
  zok_dwp_requests_clear();
  EXPECT_EQ(zok_dwp_requests(nullptr, 0), 0);
}

// The 0xAB fill shows wtsini writes every field: the tag, and zero for the rest.
TEST(TaskSync, WtsiniPreparesARecord) {
  host_task_sync sync;
  std::memset(&sync, 0xAB, sizeof sync);
  EXPECT_EQ(wtsini(&sync), 0);
  EXPECT_EQ(sync.tag, HOST_TASK_SYNC_TAG);
  EXPECT_EQ(sync.flags, 0u);
  EXPECT_EQ(sync.owner, nullptr);
  EXPECT_EQ(sync.depth, 0);
  EXPECT_EQ(sync.reserved, 0u);
  EXPECT_EQ(wtsini(nullptr), HOST_TASK_REFUSED);
}

// zok_pool_refuse(a, n) makes only the nth next allocation from that pool fail. Other pools are
// not counted.
TEST(PoolRefusal, ThePoolRefusesItsNthAllocationOnly) {
  host_pool* a = xmpoolc(4096, 4096, 0);
  host_pool* b = xmpoolc(4096, 4096, 0);
  zok_pool_refuse(a, 2);
  void* first = a->alloc(a, 8, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(b->alloc(b, 8, 0), nullptr);  // another pool is not counted
  EXPECT_EQ(a->alloc(a, 8, 0), nullptr);
  EXPECT_EQ(xmemdef(), 1);
  EXPECT_NE(a->alloc(a, 8, 0), nullptr);  // once only
  // The refused allocation left no block, so the first and the one after it are the two live
  // blocks.
  EXPECT_EQ(zok_pool_live_blocks(a), 2);
  zok_pool_refuse(a, 1);
  // A count of 0 cancels the refusal set just before it, so the next allocation succeeds.
  zok_pool_refuse(a, 0);  // cancelled
  EXPECT_NE(a->alloc(a, 8, 0), nullptr);
  xmpoold(a);
  xmpoold(b);
}

}  // namespace
