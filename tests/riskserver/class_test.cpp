// The class "Risk" as the component runtime loads it from zokrsk.so: the
// exported identifiers and names, the class data, the life of the class
// object and of instances, every failure of the class, and the release of an
// instance's connections.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "riskserver/class.h"
#include "riskserver/ids.h"
#include "riskserver/server_test_util.h"
#include "zok/module.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

// Renders exactly 16 bytes as 32 lowercase hex digits in memory order, two per byte, so an
// exported identifier can be compared with a literal; the caller must supply at least 16 readable
// bytes.
std::string hex(const uint8_t* bytes) {
  std::string out;
  // Two digits plus the terminator; with the zero padding of %02x a byte 0x0a becomes "0a", never
  // "a".
  char b[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// Formats an address with %p; the expected trace lines below build their address text with this
// helper.
std::string ptr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// Looks a logger up by its UTF-32 name and length through the host handle; the equality checks
// against the class data rely on a repeated lookup of one name giving the same pointer.
qk_logger* service_logger(const std::u32string& name) {
  qk_handle* qk = qk_host_handle();
  return qk->logger_get(qk, name.c_str(), name.size());
}

// The texts of the class's trace lines ("App.Risk LEVEL file(line): text").
std::vector<std::string> traces(LogLines& log) {
  // Keeps only lines that start with "App.Risk " and drops everything up to and including "): ",
  // so "App.Risk INFO a.c(12): DWP NEW" yields "DWP NEW"; a line without that marker is kept
  // whole.
  std::vector<std::string> out;
  for (const std::string& l : log.lines()) {
    // rfind from position 0 is a prefix test: it can only match at the start.
    if (l.rfind("App.Risk ", 0) != 0) continue;
    const size_t at = l.find("): ");
    out.push_back(at == std::string::npos ? l : l.substr(at + 3));
  }
  return out;
}

// Each test gets a fresh context and a freshly loaded module, and the fixture notes every live
// counter first so TearDown can require that the test left nothing behind in the pool, the
// references, the instances, the metadata or the connections.
class RiskClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context comes first because its pool holder's pool is the one the class object and
    // instances are counted against.
    ASSERT_EQ(zok_dwp_context(&ctx_), 0);
    pool_ = ctx_.pool_holder->pool;
    blocks_ = zok_pool_live_blocks(pool_);
    refs_ = zok_dwp_refs_live();
    instances_ = zok_dwp_instances();
    metadata_ = zok_dwp_metadata_live();
    connections_ = zok_dwp_connections_live();
    char err[256];
    // Only loads the module; nothing is entered or initialised until load() or a test calls the
    // steps itself.
    c_ = zok_dwp_class_new("zokrsk", err, sizeof err);
    ASSERT_NE(c_, nullptr) << err;
  }

  void TearDown() override {
    zok_dwp_class_free(c_);
    ctx_.terminate(&ctx_);
    // These three resets undo the refused loggers, dropped metadata and raised trace level that
    // single tests set, so no test's injected failure reaches the next.
    zok_logger_refuse(nullptr, 0);
    zok_dwp_metadata_drop(0);
    zok_logger_set_level("App.Risk", 0);
    // Nothing is left anywhere.
    EXPECT_EQ(zok_pool_live_blocks(pool_), blocks_);
    EXPECT_EQ(zok_dwp_refs_live(), refs_);
    EXPECT_EQ(zok_dwp_instances(), instances_);
    EXPECT_EQ(zok_dwp_metadata_live(), metadata_);
    EXPECT_EQ(zok_dwp_connections_live(), connections_);
  }

  // Entry builds the class data and init the class object; init cannot come first, as
  // TheRuntimeRefusesStepsOutOfOrder shows.
  void load() {
    ASSERT_EQ(zok_dwp_class_entry(c_), 0);
    ASSERT_EQ(zok_dwp_class_init(c_), 0);
  }
  rsk_class_data* data() { return static_cast<rsk_class_data*>(c_->class_data); }
  rsk_class_object* object() { return static_cast<rsk_class_object*>(c_->class_object); }
  const dwp_class_methods* ops() { return object()->class_methods; }
  // The third argument depends on the operation: a count address or null for add_ref and release,
  // an out reference for new_instance, the reference for delete_instance, the instance for
  // delete_self.
  int32_t op(dwp_class_op_fn fn, void* third) { return fn(object(), &ctx_, third); }
  // Uses EXPECT because a function that returns a value cannot use ASSERT; on failure it returns
  // null and callers see that.
  dwp_comp_ref* make() {
    dwp_comp_ref* ref = nullptr;
    EXPECT_EQ(op(ops()->new_instance, &ref), 0);
    return ref;
  }
  template <class T>
  T sym(const char* name) {
    return reinterpret_cast<T>(zok_dwp_class_symbol(c_, name));
  }

  dwp_context ctx_{};
  // A copy of the pool pointer, kept so TearDown can still count its blocks after the context is
  // terminated.
  host_pool* pool_ = nullptr;  // the runtime's, which the context's pool holder holds too
  int64_t blocks_ = 0, refs_ = 0, instances_ = 0, metadata_ = 0, connections_ = 0;
  zok_dwp_class* c_ = nullptr;
};

TEST_F(RiskClass, IdentifiersAndTypeManagementRecordsAreThoseOfTheTable) {
  const struct {
    const char* name;
    const char* bytes;
  } ids[] = {
      {"RSK_V1M0_CLSID", "7739756b84acf848b9ccfa6c95831cf7"},
      {"RSK_V1M0_IID", "014a6024b6d9d64c9a30878afaeae229"},
      {"RSK_MOD_METADATA_CLSID", "014a6024b6d9d64c9a30878afaeae229"},
      {"RSKP_V1M0_CLSID", "014a6024b6d9d64c9a30878afaeae229"},
      {"TRN_V1M0_CLSID", "39643ba22e9e184d8c8fa440a04b0530"},
      {"TRNP_V1M0_CLSID", "dae900b6e532ae4eb3fb4abffb166335"},
      {"TRN_V1M0_IID", "dae900b6e532ae4eb3fb4abffb166335"},
      {"PDS_V1M0_CLSID", "88cf887b42c0db11a64e001083ffdf46"},
      {"PDSP_V1M0_CLSID", "8efe8ab841c0db118540001083ffdf46"},
      {"PDS_V1M0_IID", "8efe8ab841c0db118540001083ffdf46"},
      {"ITP_V1M0_CLSID", "941ef74c3660da11acf9001083ff8e01"},
      {"ITPP_V1M0_CLSID", "b8b1d74b3660da119ff2001083ff8e01"},
      {"ITP_V1M0_IID", "b8b1d74b3660da119ff2001083ff8e01"},
      {"CPTY_V1M0_CLSID", "042b4ca06bb0da118765001083ffdf46"},
      {"CPTYP_V1M0_CLSID", "f018cea86bb0da11a7c1001083ffdf46"},
      {"CPTY_V1M0_IID", "f018cea86bb0da11a7c1001083ffdf46"},
      {"RKMT_V1M0_CLSID", "7e9a6434b8b9da11a50b001083ff8e62"},
      {"RKMTP_V1M0_CLSID", "3cab8134b8b9da1188ec001083ff8e62"},
      {"RKMT_V1M0_IID", "3cab8134b8b9da1188ec001083ff8e62"},
  };
  // Every named identifier must be exported and its 16 bytes must match its row.
  for (const auto& id : ids) {
    const auto* bytes = sym<const uint8_t*>(id.name);
    ASSERT_NE(bytes, nullptr) << id.name;
    EXPECT_EQ(hex(bytes), id.bytes) << id.name;
  }
  // Equal rows are equal bytes under names of their own.
  EXPECT_NE(sym<const void*>("RSK_V1M0_IID"), sym<const void*>("RSK_MOD_METADATA_CLSID"));

  const struct {
    const char* record;
    const char* name;
    const char* id;
  } tms[] = {
      {"rskMod_typeManagement", "ZOKRSKI", "RSK_MOD_METADATA_CLSID"},
      {"rskIface_typeManagement", "Risk", "RSK_V1M0_IID"},
      {"trnIface_typeManagement", "Methods", "TRN_V1M0_IID"},
      {"itpIface_typeManagement", "InstrumentTypes", "ITP_V1M0_IID"},
      {"pdsIface_typeManagement", "PortfolioDataSources", "PDS_V1M0_IID"},
      {"cptyIface_typeManagement", "CounterpartyTypes", "CPTY_V1M0_IID"},
      {"rkmtIface_typeManagement", "MitigationTypes", "RKMT_V1M0_IID"},
  };
  // The record's id is compared by content with the named identifier, so it may point at its own
  // copy of the bytes.
  for (const auto& tm : tms) {
    const auto* rec = sym<const rsk_type_management*>(tm.record);
    ASSERT_NE(rec, nullptr) << tm.record;
    EXPECT_STREQ(rec->name, tm.name);
    EXPECT_EQ(std::memcmp(rec->id, sym<const uint8_t*>(tm.id), 16), 0) << tm.record;
  }
}

TEST_F(RiskClass, EveryExportedNameIsFound) {
  const char* const names[] = {
      "zokrsk", "rskV1m0ClassClassDataInit", "rskV1m0ClassInitClassObject",
      "rskV1m0ClassTermClassObject", "rskV1m0ClassTermClassData", "rskV1m0ClassLoadMetadata",
      "rskV1m0ClassUnloadMetadata", "rskV1m0ClassAddRef", "rskV1m0ClassRelease",
      "rskV1m0ClassNew", "rskV1m0ClassDelete", "rskV1m0ClassDeleteSelf", "rskV1m0ClassDtor",
      "rskV1m0Comp__dtor", "rskV1m0ctor", "rskV1m0dtor",
      // the runtime support
      "LoggerRender", "LoggerCapture", "woiContextInitializeHVX", "woiContextInitializeQK",
      "voiTraceHVXMonitor", "voiTraceHVXJnl", "voiTraceHVXCtxt", "voiTraceQKCtxt", "dtdENInit",
      "dtdENTerm", "dtdENCall", "dtdENCallEntry", "dtdENCallReturn", "qkAtomicInit",
      "qkAtomicDestroy", "qkAtomicSet", "qkAtomicAdd", "qkAtomicAnd", "qkAtomicOr",
      "qkAStackPush", "qkAStackPop"};
  for (const char* name : names) EXPECT_NE(zok_dwp_class_symbol(c_, name), nullptr) << name;
  // The module descriptor lists its own identifiers and type-management records; each of those
  // must resolve as well.
  const zok_dwp_module_desc* desc = zok_dwp_module_metadata("zokrsk");
  ASSERT_NE(desc, nullptr);
  for (int32_t i = 0; i < desc->identifier_count; ++i)
    EXPECT_NE(zok_dwp_class_symbol(c_, desc->identifiers[i]), nullptr) << desc->identifiers[i];
  for (int32_t i = 0; i < desc->type_management_count; ++i)
    EXPECT_NE(zok_dwp_class_symbol(c_, desc->type_management[i]), nullptr);
  // The task-end routine stays inside.
  EXPECT_EQ(zok_dwp_class_symbol(c_, "dtdENCallExit"), nullptr);
}

TEST_F(RiskClass, TheMethodListAndTheRuntimesMetadataAgree) {
  const zok_dwp_module_desc* desc = zok_dwp_module_metadata("zokrsk");
  ASSERT_NE(desc, nullptr);
  const dwp_class_entry* entry = nullptr;
  // The scan keeps the last class entry it finds, should there be more than one.
  for (uint16_t i = 0; i < desc->types->count; ++i)
    if (desc->types->entries[i].kind == DWP_TYPE_CLASS)
      entry = static_cast<const dwp_class_entry*>(desc->types->entries[i].data);
  ASSERT_NE(entry, nullptr);
  // The class entry has three slots ahead of the Risk methods, so method slot s sits at index s +
  // 3.
  ASSERT_EQ(entry->method_count, RSK_METHOD_COUNT + 3);
  for (const rsk_method_info& m : rsk_methods) {
    SCOPED_TRACE(m.name);
    const dwp_method_desc& d = entry->methods[m.slot + 3];
    EXPECT_STREQ(d.name, m.name);
    if (m.slot == 0) continue;  // SetParent's one argument is not traced
    std::string args;
    // Joins the descriptor's argument names with ", " so they compare with the single text the
    // method list keeps.
    for (int32_t a = 0; a < d.arg_count; ++a) args += (a ? ", " : "") + std::string(d.args[a].name);
    EXPECT_EQ(args, m.args);
    EXPECT_EQ(d.arg_count, m.arg_count);
    for (int a = 0; a < m.arg_count; ++a) EXPECT_STREQ(d.args[a].name, m.arg_names[a]);
    // The Get*Interface methods return an interface object, the others a text.
    const bool iface = m.slot >= RSK_FIRST_INTERFACE && m.slot <= RSK_LAST_INTERFACE;
    EXPECT_EQ(iface, std::string(m.name).rfind("Get", 0) == 0 &&
                         std::string(m.name).find("Interface") != std::string::npos);
    EXPECT_EQ(d.retval, iface ? DWP_ARG_OBJECT : DWP_ARG_TEXT);
  }
  // Spot checks on known slots: slot 12 is AddModel and slot 81 DeleteRiskreport.
  EXPECT_STREQ(rsk_methods[12].args, "modelName, modelDesc, kindFlag");
  EXPECT_STREQ(rsk_methods[81].name, "DeleteRiskreport");
}

TEST_F(RiskClass, TheEntryFillsTheClassData) {
  ASSERT_EQ(zok_dwp_class_entry(c_), 0);
  rsk_class_data* cd = data();
  ASSERT_NE(cd, nullptr);
  // After entry alone the monitor pool holds exactly one block, the class data.
  EXPECT_EQ(zok_pool_live_blocks(c_->monitor->pool), 1);
  EXPECT_EQ(cd->pool, c_->monitor->pool);  // filled by the runtime
  EXPECT_EQ(cd->monitor, c_->monitor);
  EXPECT_EQ(cd->init_class_object, sym<dwp_init_class_object_fn>("rskV1m0ClassInitClassObject"));
  EXPECT_EQ(cd->term_class_object, sym<dwp_term_class_object_fn>("rskV1m0ClassTermClassObject"));
  EXPECT_EQ(cd->term_class_data, sym<dwp_term_class_data_fn>("rskV1m0ClassTermClassData"));
  // The tag is four bytes without a terminator, hence the explicit length.
  EXPECT_EQ(std::string(cd->tag, 4), "CLAD");
  EXPECT_EQ(std::memcmp(cd->class_id, sym<const uint8_t*>("RSK_V1M0_CLSID"), 16), 0);
  // Name fields are fixed width and zero padded: 7 characters plus 25 zeros, and below 4 plus 28,
  // both 32 bytes.
  EXPECT_EQ(std::string(cd->module_name, sizeof cd->module_name), std::string("ZOKRSKI") + std::string(25, '\0'));
  EXPECT_EQ(cd->module_name_length, 7);
  EXPECT_EQ(std::string(cd->class_name, sizeof cd->class_name), std::string("Risk") + std::string(28, '\0'));
  EXPECT_EQ(cd->class_name_length, 4);
  EXPECT_EQ(cd->iface_count, 1);
  EXPECT_EQ(cd->iface.id, sym<const uint8_t*>("RSK_V1M0_IID"));
  EXPECT_EQ(cd->iface.methods, cd->iface_methods);
  EXPECT_EQ(cd->iface.zero, 0);
  EXPECT_EQ(cd->destructor, sym<dwp_destructor_fn>("rskV1m0Comp__dtor"));
  const dwp_class_methods want = {
      sym<dwp_class_op_fn>("rskV1m0ClassAddRef"), sym<dwp_class_op_fn>("rskV1m0ClassRelease"),
      sym<dwp_class_op_fn>("rskV1m0ClassNew"), sym<dwp_class_op_fn>("rskV1m0ClassDelete"),
      sym<dwp_class_op_fn>("rskV1m0ClassDeleteSelf"), sym<dwp_class_op_fn>("rskV1m0ClassDtor")};
  // Compares the whole table of six function pointers at once, so their order matters as much as
  // their values.
  EXPECT_EQ(std::memcmp(&cd->class_methods, &want, sizeof want), 0);
  EXPECT_EQ(cd->app_logger, service_logger(U"App.Risk"));
  EXPECT_EQ(cd->perf_logger, service_logger(U"Perf.ARM.DWP.Risk"));
  // The logger list pointers refer to the arrays inside the class data itself.
  EXPECT_EQ(cd->app_loggers, cd->method_app);
  EXPECT_EQ(cd->perf_loggers, cd->method_perf);
  EXPECT_EQ(cd->method_app[0], service_logger(U"App.Risk.Risk.SetParent"));
  EXPECT_EQ(cd->method_app[12], service_logger(U"App.Risk.Risk.AddModel"));
  EXPECT_EQ(cd->method_perf[81], service_logger(U"Perf.ARM.DWP.Risk.Risk.DeleteRiskreport"));
  for (int s = 0; s < RSK_METHOD_COUNT; ++s) {
    EXPECT_NE(cd->method_app[s], nullptr) << s;
    EXPECT_NE(cd->method_perf[s], nullptr) << s;
  }
  // A missing per-method logger is stored as null, the rest go on.
  EXPECT_EQ(zok_dwp_class_term(c_), 0);
  zok_logger_refuse("App.Risk.Risk.AddModel", 1);
  ASSERT_EQ(zok_dwp_class_entry(c_), 0);
  EXPECT_EQ(data()->method_app[12], nullptr);
  EXPECT_NE(data()->method_perf[12], nullptr);
  EXPECT_NE(data()->method_app[13], nullptr);
}

TEST_F(RiskClass, TheLifeOfTheClassAndItsInstances) {
  // Level 3 makes the class write the trace lines compared at the end.
  zok_logger_set_level("App.Risk", 3);
  LogLines log;
  load();
  rsk_class_data* cd = data();
  rsk_class_object* cls = object();
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->count, 1);
  EXPECT_EQ(std::string(cls->tag, 4), "CLAS");
  EXPECT_EQ(cls->class_methods, &cd->class_methods);
  ASSERT_NE(cls->metadata, nullptr);
  ASSERT_NE(cls->class_entry, nullptr);
  EXPECT_STREQ(cls->class_entry->name, "Risk");
  EXPECT_EQ(zok_dwp_metadata_live(), metadata_ + 1);
  EXPECT_EQ(cls->methods, cd->methods);
  EXPECT_EQ(cls->local_stubs, cd->local_stubs);
  EXPECT_EQ(cls->remote_stubs, cd->remote_stubs);
  EXPECT_EQ(cls->iface_count, 1);
  EXPECT_EQ(cls->iface, &cd->iface);
  EXPECT_EQ(cls->runtime_value, c_);
  EXPECT_EQ(cls->pool, ctx_.runtime->pool);
  EXPECT_EQ(cls->class_data, cd);

  // AddRef and Release, with and without a count address.
  int32_t n = -1;
  // With an address the new count is written back, 1 becoming 2; with null the count only grows.
  EXPECT_EQ(op(ops()->add_ref, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(op(ops()->add_ref, nullptr), 0);
  EXPECT_EQ(cls->count, 3);
  EXPECT_EQ(op(ops()->release, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(op(ops()->release, nullptr), 0);
  EXPECT_EQ(cls->count, 1);
  EXPECT_EQ(op(ops()->dtor, nullptr), 0);

  // New: the client's count and the instance's own; the instance holds the
  // class object.
  const int64_t before = zok_pool_live_blocks(pool_);
  dwp_comp_ref* ref = make();
  ASSERT_NE(ref, nullptr);
  // Besides the client's count, New takes one on the class object, which goes from 1 to 2.
  EXPECT_EQ(ref->count, 2);
  EXPECT_EQ(ref->class_object, cls);
  EXPECT_EQ(cls->count, 2);
  EXPECT_EQ(zok_dwp_instances(), instances_ + 1);
  auto* comp = static_cast<rsk_comp*>(ref->comp);
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(std::string(comp->tag, 4), "COMP");
  EXPECT_EQ(std::memcmp(comp->class_id, cd->class_id, 16), 0);
  EXPECT_EQ(comp->methods, cd->methods);
  EXPECT_EQ(comp->class_object, cls);
  EXPECT_EQ(comp->pool_holder, ctx_.pool_holder);
  EXPECT_EQ(comp->pool, pool_);
  EXPECT_EQ(comp->comp_ref, ref);
  EXPECT_EQ(comp->sync.tag, HOST_TASK_SYNC_TAG);
  EXPECT_NE(comp->impl, nullptr);
  EXPECT_EQ(zok_pool_live_blocks(pool_), before + 2);  // the record and its 16-byte block
  EXPECT_EQ(zok_dwp_attached(), 0);                     // New detached what it attached
  // Kept as text because both pointers are freed by the delete below, while the expected traces
  // still need them.
  const std::string new_ref = ptr(ref), new_comp = ptr(comp);

  // Delete: the instance goes, then the client's count.
  EXPECT_EQ(op(ops()->delete_instance, ref), 0);
  EXPECT_EQ(zok_dwp_ref_live(ref), 0);
  EXPECT_EQ(cls->count, 1);
  EXPECT_EQ(zok_dwp_instances(), instances_);
  // The pool is back to its count from before New, so the record and its block both went back.
  EXPECT_EQ(zok_pool_live_blocks(pool_), before);

  // DeleteSelf keeps the reference alive until its destroy has returned,
  // even when the client's count is gone already.
  ref = make();
  ASSERT_NE(ref, nullptr);
  comp = static_cast<rsk_comp*>(ref->comp);
  // Drops the client's count so only the instance's remains, to show DeleteSelf holds one of its
  // own.
  ref->count -= 1;
  // A connection whose release callback records, at the moment of release, whether the reference
  // is still live and what its count is.
  struct Watch {
    // base is the first member, so the reinterpret_cast in release gets back from the connection
    // to the Watch.
    dwp_connection base{&Watch::release};
    dwp_comp_ref* ref = nullptr;
    int live = -1;
    int64_t count = -1;
    static int32_t release(dwp_connection* c) {
      auto* w = reinterpret_cast<Watch*>(c);
      w->live = zok_dwp_ref_live(w->ref);
      w->count = w->ref->count;
      return 0;
    }
  } watch;
  watch.ref = ref;
  ref->connections[0] = &watch.base;
  EXPECT_EQ(op(ops()->delete_self, comp), 0);
  // 1 means the reference was still alive while its connections were being released.
  EXPECT_EQ(watch.live, 1);
  EXPECT_EQ(watch.count, 2);  // the instance's and DeleteSelf's own
  EXPECT_EQ(zok_dwp_ref_live(ref), 0);
  EXPECT_EQ(cls->count, 1);
  EXPECT_EQ(zok_dwp_instances(), instances_);

  // The runtime's release ends the class object, entry point 3 the class data.
  EXPECT_EQ(zok_dwp_class_release(c_), 0);
  EXPECT_EQ(zok_pool_live_blocks(pool_), blocks_);
  EXPECT_EQ(zok_dwp_metadata_live(), metadata_);
  EXPECT_EQ(zok_dwp_class_term(c_), 0);
  EXPECT_EQ(zok_pool_live_blocks(c_->monitor->pool), 0);

  // The full trace of the test: entry, class data, init with the metadata load, then for each
  // instance its New followed by the CompDtor that both Delete and DeleteSelf went through, and
  // last the two terminations.
  const std::vector<std::string> want = {
      "DWP ENTRY RiskU_MAIN() : monitor={" + ptr(c_->monitor) + "}",
      "DWP NEW-CLASSDATA Risk {" + ptr(cd) + "}",
      "DWP ENTRY RiskInitClassObject()",
      "DWP load component metadata - Risk: majorVersion=1, minorVersion=0, "
      "majorUUID=6b753977-ac84-48f8-b9cc-fa6c95831cf7, minorUUID=24604a01-d9b6-4cd6-9a30-878afaeae229",
      "DWP NEW-CLASS Risk {" + ptr(cls) + "}",
      "DWP RETURN 0=RiskInitClassObject()",
      "DWP LOGIC ENTRY {class:" + ptr(cls) + "}->RiskClassNew()",
      "DWP NEW Risk (compRef:" + new_ref + ", comp:" + new_comp + ")",
      "DWP ENTRY Risk {compRef:" + new_ref + "}->CompDtor()",
      "DWP RETURN Risk 0={compRef:" + new_ref + "}->CompDtor()",
      "DWP LOGIC ENTRY {class:" + ptr(cls) + "}->RiskClassNew()",
      "DWP NEW Risk (compRef:" + ptr(ref) + ", comp:" + ptr(comp) + ")",
      "DWP ENTRY Risk {compRef:" + ptr(ref) + "}->CompDtor()",
      "DWP RETURN Risk 0={compRef:" + ptr(ref) + "}->CompDtor()",
      "DWP ENTRY RiskTermClassObject() : classObject={" + ptr(cls) + "}",
      "DWP RETURN 0=RiskTermClassObject() : classObject={" + ptr(cls) + "}",
      "DWP ENTRY RiskTermClassData() : classData={" + ptr(cd) + "}",
      "DWP RETURN W_OK=RiskTermClassData() : classData={" + ptr(cd) + "}",
  };
  EXPECT_EQ(traces(log), want);
}

TEST_F(RiskClass, TheContextsLoggersComeBackAfterEachCall) {
  load();
  qk_logger* mine = service_logger(U"Client.Own");
  // One logger stands in for both so any swap the class makes and fails to undo shows up in either
  // field.
  ctx_.app_logger = mine;
  ctx_.perf_logger = mine;
  dwp_comp_ref* ref = make();
  EXPECT_EQ(ctx_.app_logger, mine);
  EXPECT_EQ(ctx_.perf_logger, mine);
  EXPECT_EQ(op(ops()->delete_instance, ref), 0);
  EXPECT_EQ(ctx_.app_logger, mine);
  EXPECT_EQ(ctx_.perf_logger, mine);
}

TEST_F(RiskClass, WithoutTheAppLoggerTheEntryStoresNothing) {
  // With the app logger refused the entry fails, keeps no class data and gives its block back.
  zok_logger_refuse("App.Risk", 1);
  EXPECT_EQ(zok_dwp_class_entry(c_), static_cast<int32_t>(0x80000803u));
  EXPECT_EQ(c_->class_data, nullptr);
  EXPECT_EQ(zok_pool_live_blocks(c_->monitor->pool), 0);  // the class data went back
}

TEST_F(RiskClass, WithoutThePerfLoggerNewAnswers2AndTouchesNoLogger) {
  // With the perf logger refused the entry still succeeds but stops filling there, which leaves
  // the logger lists and every per-method logger null.
  zok_logger_refuse("Perf.ARM.DWP.Risk", 1);
  zok_logger_set_level("App.Risk", 3);
  load();
  // The filling stopped at the missing logger.
  EXPECT_NE(data()->app_logger, nullptr);
  EXPECT_EQ(data()->perf_logger, nullptr);
  EXPECT_EQ(data()->app_loggers, nullptr);
  EXPECT_EQ(data()->method_app[0], nullptr);
  LogLines log;
  const uint64_t renders = zok_logger_renders();
  dwp_comp_ref* ref = nullptr;
  EXPECT_EQ(op(ops()->new_instance, &ref), 2);
  EXPECT_EQ(ref, nullptr);
  // An unchanged render count shows New used no logger at all, not merely that nothing was
  // printed.
  EXPECT_EQ(zok_logger_renders(), renders);
  EXPECT_TRUE(traces(log).empty());
  EXPECT_EQ(object()->count, 1);
  EXPECT_EQ(ctx_.app_logger, nullptr);  // the context's own, restored
}

TEST_F(RiskClass, WithoutMetadataTheClassObjectIsFreed) {
  // Dropping with 2 leaves the runtime without metadata, so init fails and frees the class object
  // it began.
  zok_dwp_metadata_drop(2);
  ASSERT_EQ(zok_dwp_class_entry(c_), 0);
  EXPECT_EQ(zok_dwp_class_init(c_), static_cast<int32_t>(0x8003C804u));
  EXPECT_EQ(c_->class_object, nullptr);
  EXPECT_EQ(zok_pool_live_blocks(pool_), blocks_);
  EXPECT_EQ(zok_dwp_metadata_live(), metadata_);
}

TEST_F(RiskClass, WithoutAClassEntryTheClassObjectHasNone) {
  // Dropping with 1 keeps the metadata but gives it no class entry; init still succeeds and the
  // object keeps a null class entry.
  zok_dwp_metadata_drop(1);
  zok_logger_set_level("App.Risk", 3);
  LogLines log;
  load();
  EXPECT_NE(object()->metadata, nullptr);
  EXPECT_EQ(object()->class_entry, nullptr);
  const std::vector<std::string> t = traces(log);
  // Five lines: entry, class data, init entry, class object and return, with no metadata line in
  // between.
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[2], "DWP ENTRY RiskInitClassObject()");
  EXPECT_EQ(t[3].rfind("DWP NEW-CLASS Risk {", 0), 0u) << t[3];
}

TEST_F(RiskClass, RefusedAllocationsLeaveNothingBehind) {
  // Which pool refuses its n-th allocation from the step on; what the step
  // answers; whether the context then carries the status.
  enum Step { kEntry, kInit, kNew };
  struct Case {
    const char* what;
    Step step;
    bool monitor_pool;
    int64_t n;
    bool context_status;
  };
  const Case cases[] = {
      {"class data", kEntry, true, 1, false},
      {"class object", kInit, false, 1, false},
      {"instance record", kNew, false, 1, true},
      {"implementation block", kNew, false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zok_logger_set_level("App.Risk", 3);
    LogLines log;
    // Only the class data comes from the monitor's pool; the class object and instances come from
    // the runtime's.
    host_pool* pool = c.monitor_pool ? c_->monitor->pool : pool_;
    int32_t status = 0;
    // A fresh context per case, so a status left by an earlier case cannot pass for this one.
    dwp_context ctx{};
    ASSERT_EQ(zok_dwp_context(&ctx), 0);
    if (c.step != kEntry) {
      ASSERT_EQ(zok_dwp_class_entry(c_), 0);
    }
    if (c.step == kNew) {
      ASSERT_EQ(zok_dwp_class_init(c_), 0);
    }
    // Refuses the n-th allocation from here on: n = 2 lets the instance record through and fails
    // the implementation block after it.
    zok_pool_refuse(pool, c.n);
    dwp_comp_ref* ref = nullptr;
    switch (c.step) {
      case kEntry: status = zok_dwp_class_entry(c_); break;
      case kInit: status = zok_dwp_class_init(c_); break;
      case kNew: status = ops()->new_instance(object(), &ctx, &ref); break;
    }
    // Refusing is switched off before any check, so an ASSERT that leaves the loop early cannot
    // leave the pool refusing.
    zok_pool_refuse(pool, 0);
    EXPECT_EQ(status, static_cast<int32_t>(0x80000803u));
    EXPECT_EQ(ref, nullptr);
    if (c.step == kEntry) {
      EXPECT_EQ(c_->class_data, nullptr);
    }
    if (c.step == kInit) {
      EXPECT_EQ(c_->class_object, nullptr);
    }
    // Only New reports its failure through the context and the trace; entry and init just return
    // the status.
    if (c.context_status) {
      EXPECT_EQ(ctx.status, static_cast<int32_t>(0x80000803u));
      ASSERT_NE(ctx.error_info, nullptr);
      EXPECT_EQ(static_cast<dwp_error_info*>(ctx.error_info)->status, static_cast<int32_t>(0x80000803u));
      const std::vector<std::string> t = traces(log);
      ASSERT_FALSE(t.empty());
      // The trace prints the status as a signed decimal: 0x80000803 read as a signed 32-bit value
      // is -2147481597.
      EXPECT_EQ(t.back(), "DWP NEW Risk failed (rc:-2147481597), text=There is not enough memory.");
      EXPECT_EQ(object()->count, 1);
    }
    ctx.terminate(&ctx);
    EXPECT_EQ(zok_dwp_refs_live(), refs_);
    EXPECT_EQ(zok_dwp_instances(), instances_);
    // The class is reloaded after each case because entry cannot run twice on one loaded class.
    zok_dwp_class_free(c_);
    char err[256];
    c_ = zok_dwp_class_new("zokrsk", err, sizeof err);
    ASSERT_NE(c_, nullptr) << err;
    EXPECT_EQ(zok_pool_live_blocks(pool_), blocks_);
  }
}

TEST_F(RiskClass, AFailedConnectionReleaseFailsTheDestructor) {
  load();
  dwp_comp_ref* ref = make();
  // A connection made with 5 fails its release; the delete then answers 1, yet the reference is
  // still freed and the class count goes back to 1.
  ref->connections[1] = zok_dwp_connection_new(5);
  EXPECT_EQ(op(ops()->delete_instance, ref), 1);
  EXPECT_EQ(zok_dwp_ref_live(ref), 0);
  EXPECT_EQ(object()->count, 1);
}

TEST_F(RiskClass, ADestructorWithoutItsImplementationBlockSkipsItsDestructor) {
  load();
  dwp_comp_ref* ref = make();
  auto* comp = static_cast<rsk_comp*>(ref->comp);
  void* block = comp->impl;
  // The instance loses its block; the delete still answers 0 and returns only the record.
  comp->impl = nullptr;
  const int64_t before = zok_pool_live_blocks(pool_);
  EXPECT_EQ(op(ops()->delete_instance, ref), 0);
  // Only the record went back; the block the instance lost is still out.
  EXPECT_EQ(zok_pool_live_blocks(pool_), before - 1);
  // Returned by hand with its known size so TearDown's block count matches.
  pool_->release(pool_, block, RSK_IMPL_SIZE, 0);
}

TEST_F(RiskClass, EachConnectionIsReleasedOnceTheWayItsSlotSays) {
  load();
  dwp_comp_ref* ref = make();
  // Every connection slot is filled and the request log cleared, so the records below come from
  // this delete alone.
  for (dwp_connection*& c : ref->connections) c = zok_dwp_connection_new(0);
  zok_dwp_requests_clear();
  EXPECT_EQ(op(ops()->delete_instance, ref), 0);
  EXPECT_EQ(zok_dwp_connections_live(), connections_);

  zok_dwp_request_record r[16];
  // Eight slots give seven requests: slot 0's connection leaves no record, although the live count
  // above shows it was released too.
  ASSERT_EQ(zok_dwp_requests(r, 16), 7);
  int seen[8] = {};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(r[i].slot);
    ASSERT_GE(r[i].slot, 1);
    ASSERT_LE(r[i].slot, 7);
    ++seen[r[i].slot];
    EXPECT_EQ(r[i].code, 3);
    EXPECT_EQ(r[i].result, 0);
    // Slot 1 is released with kind 0, slots 3 and 6 with kind 2, every other slot with kind 1.
    const int16_t kind = r[i].slot == 1 ? 0 : (r[i].slot == 3 || r[i].slot == 6) ? 2 : 1;
    EXPECT_EQ(r[i].kind, kind);
    // Kind 0 runs on the caller's task, the others on a worker's.
    if (kind == 0) {
      EXPECT_EQ(r[i].task, wtcur());
    } else {
      EXPECT_NE(r[i].task, wtcur());
    }
  }
  for (int s = 1; s <= 7; ++s) EXPECT_EQ(seen[s], 1) << s;
}

TEST_F(RiskClass, TheMonitorsTraceJournalReachesTheLog) {
  LogLines log;
  auto trace = sym<void (*)(dwp_monitor*, const char32_t*, ...)>("voiTraceHVXMonitor");
  ASSERT_NE(trace, nullptr);
  // The format is UTF-32 while the %s argument is a narrow string, and the line reaches the log
  // behind a "DWP monitor: " prefix.
  trace(c_->monitor, U"monitor %s %d", "line", 7);
  EXPECT_TRUE(log.contains("DWP monitor: monitor line 7"));
}

TEST_F(RiskClass, TheRuntimeRefusesStepsOutOfOrder) {
  // Before load, init, release and term are all refused.
  EXPECT_EQ(zok_dwp_class_init(c_), static_cast<int32_t>(QK_INVALID));     // no class data
  EXPECT_EQ(zok_dwp_class_release(c_), static_cast<int32_t>(QK_INVALID));  // no class object
  EXPECT_EQ(zok_dwp_class_term(c_), static_cast<int32_t>(QK_INVALID));
  load();
  EXPECT_EQ(zok_dwp_class_entry(c_), static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(zok_dwp_class_init(c_), static_cast<int32_t>(QK_INVALID));
  // Term is refused while the class object is still held; it is the runtime's release that ends
  // the object.
  EXPECT_EQ(zok_dwp_class_term(c_), static_cast<int32_t>(QK_INVALID));  // the object is held
  char err[128];
  EXPECT_EQ(zok_dwp_class_new("nosuchmd", err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("nosuchmd"), std::string::npos) << err;
  // A module that exists but is not a component module is refused with its own message.
  EXPECT_EQ(zok_dwp_class_new("zokrskt", err, sizeof err), nullptr);  // a procedure module
  EXPECT_NE(std::string(err).find("not a component module"), std::string::npos) << err;
}

}  // namespace
