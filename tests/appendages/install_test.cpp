// Installing appendages: one install per vector and module, the statuses of
// every refusal with their texts, the test switches, and the product's calls
// when nothing serves a slot.
#include "util.h"
#include "test_hooks.h"

namespace {

// The install code of vector v (the code's low 16 bits name the vector).
constexpr int32_t code_of(int32_t v) { return 0x70000 | v; }

// A repeat install, with names that differ in case or trailing blanks, returns 0 and keeps the
// same service table pointer.
TEST(Install, ASecondInstallIsTheSameInstall) {
  install_appendages();
  const zok_service_table* tmx = zok_service_vector(TMX_VECTOR);
  const zok_service_table* cmp = zok_service_vector(CMP_VECTOR);
  ASSERT_NE(tmx, nullptr);
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(tmx->vector, TMX_VECTOR);
  EXPECT_EQ(tmx->count, TMX_SLOT_COUNT);
  for (int k = 0; k < TMX_SLOT_COUNT; ++k) EXPECT_NE(tmx->slots[k], nullptr) << k;
  EXPECT_EQ(cmp->vector, CMP_VECTOR);
  EXPECT_EQ(cmp->count, CMP_SLOT_COUNT);
  for (int k = 0; k < CMP_SLOT_COUNT; ++k) EXPECT_NE(cmp->slots[k], nullptr) << k;

  // The fourth argument is 1 here and 0 for the CMP install at 624; the outcome is 0 either way.
  for (const char* name : {"ZOKRISKA", "zokriska", "ZokRiska   "}) {
    EXPECT_EQ(wiinstl(TMX_INSTALL_CODE, name, 1, 0, 0, 0), 0) << name;
    EXPECT_EQ(zok_service_vector(TMX_VECTOR), tmx) << name;
  }
  EXPECT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 0, 0, 0, 0), 0);
  EXPECT_EQ(zok_service_vector(CMP_VECTOR), cmp);
}

// Vector 500 has no table, so the name checks (null, empty, blank, embedded blank, nine
// characters, a path) and the unknown module are all refused before any install.
TEST(Install, RefusalsAndTheirStatuses) {
  install_appendages();
  const zok_service_table* tmx = zok_service_vector(TMX_VECTOR);
  const struct {
    int32_t code;
    const char* name;
    uint32_t status;
  } cases[] = {
      {code_of(500), nullptr, WI_BAD_NAME},
      {code_of(500), "", WI_BAD_NAME},
      {code_of(500), "   ", WI_BAD_NAME},
      {code_of(500), "zok riska", WI_BAD_NAME},
      {code_of(500), "zokriskaa", WI_BAD_NAME},
      {code_of(500), "../zokcmpa", WI_BAD_NAME},
      {code_of(500), "nosuchmd", WI_NOT_LOADED},
      // The vector holds another module.
      {TMX_INSTALL_CODE, "ZOKCMPA ", WI_VECTOR_TAKEN},
      {CMP_INSTALL_CODE, "ZOKRISKA", WI_VECTOR_TAKEN},
      // Appendages of other vectors, and modules that are no appendage (their
      // entries are never called).
      {code_of(500), "ZOKRISKA", WI_NOT_APPENDAGE},
      {code_of(0), "ZOKCMPA", WI_NOT_APPENDAGE},
      {code_of(501), "verstamp", WI_NOT_APPENDAGE},
      {code_of(501), "zokslobr", WI_NOT_APPENDAGE},
      {code_of(501), "zokrskt", WI_NOT_APPENDAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // wiinstl returns int32_t while the WI_ statuses are uint32_t, so the result is compared as
    // unsigned.
    EXPECT_EQ(static_cast<uint32_t>(wiinstl(c.code, c.name, 1, 0, 0, 0)), c.status);
    // After each refusal, every vector keeps what it had: TMX its table, and vectors 0, 500 and
    // 501 nothing.
    EXPECT_EQ(zok_service_vector(c.code & 0xFFFF), (c.code & 0xFFFF) == TMX_VECTOR ? tmx
                                                  : (c.code & 0xFFFF) == CMP_VECTOR
                                                      ? zok_service_vector(CMP_VECTOR)
                                                      : nullptr);
  }
  EXPECT_EQ(zok_service_vector(TMX_VECTOR), tmx);
  EXPECT_EQ(zok_service_vector(500), nullptr);
  EXPECT_EQ(zok_service_vector(501), nullptr);
}

// The low 16 bits of each status select its text in XP_STATUS_GROUP; wkread must return 0 with a
// non-empty text.
TEST(Install, EveryStatusHasItsText) {
  const uint32_t statuses[] = {WI_BAD_NAME,     WI_NOT_LOADED,    WI_NO_IMAGE,
                               WI_VECTOR_TAKEN, WI_NOT_APPENDAGE, WI_NO_SERVICE};
  for (uint32_t status : statuses) {
    const char* text = nullptr;
    int len = 0;
    EXPECT_EQ(wkread(XP_STATUS_GROUP, static_cast<int>(status & 0xFFFF), &text, &len), 0) << std::hex << status;
    EXPECT_GT(len, 0);
  }
}

// The switch matches the module name in any case and with trailing blanks. It reports
// WI_NOT_LOADED without removing the table already installed, and refuse(nullptr) turns it off.
TEST(Install, TheRefusalSwitchFailsEveryInstallOfItsModule) {
  install_appendages();
  const zok_service_table* tmx = zok_service_vector(TMX_VECTOR);
  zok_appendage_refuse("zokriska  ");
  EXPECT_EQ(static_cast<uint32_t>(wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0)), WI_NOT_LOADED);
  EXPECT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0), 0);  // only the named module
  EXPECT_EQ(zok_service_vector(TMX_VECTOR), tmx);                    // what is installed stays
  zok_appendage_refuse(nullptr);
  EXPECT_EQ(wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0), 0);
}

TEST(Install, WithNothingAtASlotTheProductsCallsAnswerNoService) {
  install_appendages();
  const zok_service_table* tmx = zok_service_vector(TMX_VECTOR);
  // One null slot serves both tables: TMX with count 0 tests a slot past the end, and CMP with
  // count 1 tests a slot that is present but empty.
  void* const none[1] = {nullptr};
  const zok_service_table empty_tmx = {TMX_VECTOR, 0, none};
  const zok_service_table empty_cmp = {CMP_VECTOR, 1, none};
  zok_service_vector_override(TMX_VECTOR, &empty_tmx);
  zok_service_vector_override(CMP_VECTOR, &empty_cmp);
  EXPECT_EQ(zok_service_vector(TMX_VECTOR), &empty_tmx);

  transmat_options options{};
  // With no service, tmxtype answers 0, the creating calls (tmxinit, cmpfint) answer null, and the
  // rest answer WI_NO_SERVICE.
  EXPECT_EQ(tmxtype(nullptr, 1, 1, 1, 1, 1), 0);
  EXPECT_EQ(tmxinit(nullptr, nullptr, &options), nullptr);
  const auto none_status = static_cast<int32_t>(WI_NO_SERVICE);
  EXPECT_EQ(tmxload(nullptr, nullptr, nullptr), none_status);
  EXPECT_EQ(tmxsetup(nullptr, nullptr), none_status);
  EXPECT_EQ(tmxtransform(nullptr, nullptr, nullptr, nullptr, 0), none_status);
  EXPECT_EQ(tmxprint(nullptr, nullptr, 1), none_status);
  cmp_request request{};
  EXPECT_EQ(cmpfint(&request, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(cmpfncg(nullptr, nullptr, nullptr), none_status);
  EXPECT_EQ(cmppurg(nullptr, nullptr), none_status);

  // Overriding with null restores the installed tables, and tmxtype answers TMX_TYPE_INIT again.
  zok_service_vector_override(TMX_VECTOR, nullptr);
  zok_service_vector_override(CMP_VECTOR, nullptr);
  EXPECT_EQ(zok_service_vector(TMX_VECTOR), tmx);
  EXPECT_EQ(tmxtype(nullptr, 1, 0, 0, 0, 0), TMX_TYPE_INIT);
}

}  // namespace
