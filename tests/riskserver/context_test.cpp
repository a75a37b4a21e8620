// Call contexts from the runtime's named service.
#include <cstring>

#include "riskserver/context.h"
#include "riskserver/server_test_util.h"
#include "test_hooks.h"

namespace {

// Looks up whatever is registered under DWP_SERVICE_NAME. It yields null once the service is gone,
// as after zok_dwp_shutdown or remove(DWP_SERVICE_NAME).
dwp_service* registered_service() {
  return static_cast<dwp_service*>(xytngp(nullptr, DWP_SERVICE_NAME));
}

// Puts the registry back as the stand-in runtime leaves it when started.
class Registry : public ::testing::Test {
 protected:
  // Tests may remove the service or install their own start callback. Clearing the callback and
  // then requiring zok_dwp_start to succeed means the next test again finds a registered service.
  void TearDown() override {
    xytnsp(nullptr, DWP_START_CALLBACK_NAME, nullptr);
    ASSERT_EQ(zok_dwp_start(), 0);
  }
  // Setting a name to null is how these tests take an entry out of the registry.
  void remove(const char* name) { xytnsp(nullptr, name, nullptr); }
};

TEST_F(Registry, AContextIsTheServicesTemplateWithItsPoolHolderAndMemoryService) {
  dwp_service* service = registered_service();
  ASSERT_NE(service, nullptr);
  dwp_context context;
  // The 0xAB fill makes any field the initializer skipped show up as garbage, so the null and zero
  // checks below prove that those fields are written.
  std::memset(&context, 0xAB, sizeof context);
  ASSERT_EQ(woiContextInitializeHVX(&context, sizeof context, nullptr), 0);
  EXPECT_EQ(context.runtime, service->runtime);
  EXPECT_EQ(context.pool_holder, service->pool_holder);
  ASSERT_NE(context.pool_holder, nullptr);
  EXPECT_NE(context.pool_holder->pool, nullptr);
  EXPECT_EQ(context.memory, service->runtime->memory(service->runtime));
  EXPECT_NE(context.memory, nullptr);
  // With no source the word is 0; SourceTest shows a source's word taking its place.
  EXPECT_EQ(context.memory_word, 0u);
  EXPECT_EQ(context.terminate, service->context.terminate);
  EXPECT_EQ(context.trace, service->context.trace);
  EXPECT_EQ(context.method, nullptr);
  EXPECT_EQ(context.error_info, nullptr);
  EXPECT_EQ(context.status, 0);
  // The terminate operation copied from the service's template can be called on the new context
  // and succeeds.
  EXPECT_EQ(context.terminate(&context), 0);
}

TEST_F(Registry, AContextSmallerThanTheRecordIsRefusedUntouched) {
  // The buffer is 16 bytes larger than a record, so one buffer can show both a refusal that writes
  // nothing and a fill that stops at the record's end.
  unsigned char bytes[sizeof(dwp_context) + 16];
  std::memset(bytes, 0xAB, sizeof bytes);
  auto* context = reinterpret_cast<dwp_context*>(bytes);
  // One byte short of the record is refused, and so is the QK form given only 8 bytes.
  EXPECT_EQ(woiContextInitializeHVX(context, sizeof(dwp_context) - 1, nullptr),
            static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(woiContextInitializeQK(context, 8, nullptr), static_cast<int32_t>(QK_INVALID));
  // Neither refused call may have written a single byte.
  for (unsigned char b : bytes) ASSERT_EQ(b, 0xAB);
  EXPECT_EQ(woiContextInitializeHVX(nullptr, sizeof(dwp_context), nullptr),
            static_cast<int32_t>(QK_INVALID));
  // A larger record is filled in its context part only.
  ASSERT_EQ(woiContextInitializeHVX(context, sizeof bytes, nullptr), 0);
  // Given sizeof bytes, only the first sizeof(dwp_context) bytes are written, and the 16 after
  // them keep 0xAB.
  for (size_t i = sizeof(dwp_context); i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB);
}

TEST_F(Registry, AfterShutdownContextsAreRefused) {
  // Shutdown unregisters the service and leaves a marker under DWP_SERVICE_DOWN_NAME, which is
  // what separates "down" from "never started".
  zok_dwp_shutdown();
  EXPECT_EQ(registered_service(), nullptr);
  EXPECT_NE(xytngp(nullptr, DWP_SERVICE_DOWN_NAME), nullptr);
  dwp_context context{};
  // Collects what is logged from here, so the check below can show that a down service logs
  // nothing.
  LogLines log;
  EXPECT_EQ(woiContextInitializeHVX(&context, sizeof context, nullptr),
            static_cast<int32_t>(DWP_SERVICE_DOWN));
  EXPECT_TRUE(log.lines().empty());  // not a start failure: nothing for wradle
  // Restarting removes the down marker, and the same context can then be initialized.
  ASSERT_EQ(zok_dwp_start(), 0);
  EXPECT_EQ(xytngp(nullptr, DWP_SERVICE_DOWN_NAME), nullptr);
  EXPECT_EQ(woiContextInitializeHVX(&context, sizeof context, nullptr), 0);
}

TEST_F(Registry, AnUnregisteredServiceIsStartedByTheCallback) {
  // The start callback registered at startup stays, so initialization has to start the service
  // through it and register it again.
  remove(DWP_SERVICE_NAME);
  ASSERT_NE(xytngp(nullptr, DWP_START_CALLBACK_NAME), nullptr);
  dwp_context context{};
  EXPECT_EQ(woiContextInitializeHVX(&context, sizeof context, nullptr), 0);
  ASSERT_NE(registered_service(), nullptr);
  EXPECT_EQ(context.runtime, registered_service()->runtime);
}

// The nonzero status is reported in the log as "0x00012345", padded to 8 hex digits.
int32_t failing_start() { return 0x12345; }
// Reports success but registers nothing, so the lookup after the start still misses and the call
// fails with DWP_SERVICE_FAILED.
int32_t start_that_registers_nothing() { return 0; }

TEST_F(Registry, AServiceThatCannotBeStartedIsReportedThroughWradle) {
  struct Case {
    const char* what;
    dwp_start_callback_fn callback;
    std::string logged;  // the status wradle got
  } cases[] = {
      {"no callback", nullptr, status_text(DWP_SERVICE_FAILED)},
      {"callback fails", failing_start, "0x00012345"},
      {"second miss", start_that_registers_nothing, status_text(DWP_SERVICE_FAILED)},
  };
  // An empty expected text would make find() match any line, so the log checks below would prove
  // nothing.
  ASSERT_FALSE(cases[0].logged.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove(DWP_SERVICE_NAME);
    // In the first case this installs a null pointer, which means no callback at all.
    xytnsp(nullptr, DWP_START_CALLBACK_NAME, reinterpret_cast<void*>(c.callback));
    dwp_context context{};
    LogLines log;
    EXPECT_EQ(woiContextInitializeHVX(&context, sizeof context, nullptr),
              static_cast<int32_t>(DWP_SERVICE_FAILED));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 checks that the line begins with "ERROR: ".
    EXPECT_EQ(lines[0].rfind("ERROR: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
  }
}

// A service of the test's own: its template has every field set, and its
// context-initialise operation records its calls.
struct OwnService {
  dwp_service service{};
  // The service's holder and the template's holder are separate objects, so the test can tell
  // which one a context took.
  dwp_pool_holder holder{};
  dwp_pool_holder template_holder{};
  dwp_runtime runtime{};
  dwp_memory runtime_memory{};
  // The count and the last arguments of each own_init call, checked by the QK test.
  int inits = 0;
  dwp_context* init_context = nullptr;
  uint64_t init_size = 0;
  const dwp_context_source* init_source = nullptr;
};
// Plain function pointers such as own_memory and own_init carry no user data, so they reach the
// fixture through this global; SetUp sets it and TearDown clears it.
OwnService* own = nullptr;

dwp_memory* own_memory(dwp_runtime*) { return &own->runtime_memory; }
int32_t own_init(dwp_context* context, uint64_t size, const dwp_context_source* source) {
  ++own->inits;
  own->init_context = context;
  own->init_size = size;
  own->init_source = source;
  // A distinctive result, so the QK test can see it passed back unchanged.
  return 0x77;
}

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own = &s_;
    dwp_context& t = s_.service.context;
    // The 0x5A fill leaves no template field zero, so every copied field is visible. Only runtime,
    // pool_holder and status are given real values afterwards.
    std::memset(&t, 0x5A, sizeof t);  // every field set
    t.runtime = &s_.runtime;
    t.pool_holder = &s_.template_holder;
    t.status = 17;
    s_.runtime.memory = own_memory;
    s_.service.pool_holder = &s_.holder;
    s_.service.runtime = &s_.runtime;
    s_.service.context_init = own_init;
  }
  void TearDown() override { own = nullptr; }
  OwnService s_;
};

TEST_F(SourceTest, TheSourcesServiceMemoryAndWordTakeThePlaceOfTheDefaults) {
  dwp_memory source_memory{};
  struct Case {
    bool service, memory, word;
  } cases[] = {{true, true, true}, {true, false, true}, {true, true, false}, {false, true, true}};
  for (const Case& c : cases) {
    // The bools print as digits, so {true, false, true} is traced as "101".
    SCOPED_TRACE(testing::Message() << c.service << c.memory << c.word);
    dwp_context_source source{c.service ? &s_.service : nullptr,
                              c.memory ? &source_memory : nullptr, c.word ? 0xFEEDu : 0u};
    dwp_context context;
    std::memset(&context, 0, sizeof context);
    ASSERT_EQ(woiContextInitializeHVX(&context, sizeof context, &source), 0);
    // Without a source service, the registered service supplies the defaults.
    dwp_service* from = c.service ? &s_.service : registered_service();
    EXPECT_EQ(context.runtime, from->runtime);
    EXPECT_EQ(context.pool_holder, from->pool_holder);  // the service's, not the template's
    // The source's memory wins when given; otherwise it is the runtime's memory() result, which
    // for the own service is own_memory's &runtime_memory.
    EXPECT_EQ(context.memory, c.memory ? &source_memory : from->runtime->memory(from->runtime));
    EXPECT_EQ(context.memory_word, c.word ? 0xFEEDu : 0u);
    if (c.service) {
      // The template's fields are copied, the call state is cleared.
      EXPECT_EQ(context.status, 17);
      // call_value still holds the 0x5A fill, so equality shows that it was copied from the
      // template.
      EXPECT_EQ(context.call_value, s_.service.context.call_value);
      EXPECT_EQ(context.method, nullptr);
      EXPECT_EQ(context.iface_method, nullptr);
      EXPECT_EQ(context.error_info, nullptr);
      EXPECT_EQ(context.error_word, 0u);
    }
  }
  EXPECT_EQ(s_.inits, 0);  // the HVX form never asks the service to do it
}

TEST_F(SourceTest, TheQKFormDelegatesToTheServicesOwnOperation) {
  dwp_context context{};
  // A source with the own service, no memory and word 3.
  dwp_context_source source{&s_.service, nullptr, 3};
  // The size 1000 and the source reach own_init as given, and its 0x77 comes back.
  EXPECT_EQ(woiContextInitializeQK(&context, 1000, &source), 0x77);
  EXPECT_EQ(s_.inits, 1);
  EXPECT_EQ(s_.init_context, &context);
  EXPECT_EQ(s_.init_size, 1000u);
  EXPECT_EQ(s_.init_source, &source);
}

TEST(ContextQK, WithoutASourceTheServiceComesThroughTheExtension) {
  // The host journal is cleared so that only this call's postings are checked.
  qk_journal* journal = qk_host_handle()->journal;
  journal_clear(journal);
  dwp_context context;
  std::memset(&context, 0xCD, sizeof context);
  ASSERT_EQ(woiContextInitializeQK(&context, sizeof context, nullptr), 0);
  dwp_service* service = registered_service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(context.runtime, service->runtime);
  EXPECT_EQ(context.pool_holder, service->pool_holder);
  EXPECT_EQ(context.method, nullptr);
  EXPECT_TRUE(journal_lines(journal).empty());
}

// Installed as ext_load, this fails every extension load by returning null for any name.
void* no_extension(qk_handle*, const char32_t*, uint64_t, int) { return nullptr; }

TEST(ContextQK, NoExtensionPostsItsNameThenNoService) {
  qk_handle* qk = qk_host_handle();
  qk_journal* journal = qk->journal;
  journal_clear(journal);
  // ext_load is restored right after the call, before any assertion can return early, so later
  // tests get the real loader back.
  const qk_ext_load_fn saved = qk->ext_load;
  qk->ext_load = no_extension;
  dwp_context context{};
  const int32_t rc = woiContextInitializeQK(&context, sizeof context, nullptr);
  qk->ext_load = saved;
  EXPECT_EQ(rc, static_cast<int32_t>(DWP_NO_SERVICE));
  const std::vector<std::string> lines = journal_lines(journal);
  // A failed load posts two lines: the extension's name and then the no-service status text.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "The kernel-layer extension qkdwpen could not be loaded.");
  EXPECT_EQ(lines[1], status_text(DWP_NO_SERVICE));
  journal_clear(journal);
}

TEST(ContextQK, NoServiceFromTheExtensionPostsNoService) {
  qk_journal* journal = qk_host_handle()->journal;
  journal_clear(journal);
  const int64_t live = zok_dwpen_live();
  // With the service shut down, the extension hands out no service.
  zok_dwp_shutdown();
  dwp_context context{};
  EXPECT_EQ(woiContextInitializeQK(&context, sizeof context, nullptr),
            static_cast<int32_t>(DWP_NO_SERVICE));
  // The service is started again before the checks, so later tests find it registered.
  ASSERT_EQ(zok_dwp_start(), 0);
  EXPECT_EQ(journal_lines(journal), std::vector<std::string>{status_text(DWP_NO_SERVICE)});
  EXPECT_EQ(zok_dwpen_live(), live);  // the extension was released
  journal_clear(journal);
}

}  // namespace
