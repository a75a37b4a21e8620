// The model compiler stand-in: instances, declared models, generated code,
// and refusing instances that are ended or not its own.
#include "common/compiler_hooks.h"
#include "util.h"

namespace {

class Compiler : public ::testing::Test {
 protected:
  void SetUp() override {
    install_appendages();
    declare_ = slot_of<cmpdecl_fn>(CMP_VECTOR, CMP_SLOT_DECL);
    code_ = slot_of<cmpcode_fn>(CMP_VECTOR, CMP_SLOT_CODE);
    ASSERT_NE(declare_, nullptr);
    ASSERT_NE(code_, nullptr);
  }
  cmpdecl_fn declare_ = nullptr;
  cmpcode_fn code_ = nullptr;
};

TEST_F(Compiler, AnInstanceFromDeclarationToItsEnd) {
  const int32_t live = live_compiler_instances();
  int32_t level = 0, third = 0;
  int64_t serial = 0;
  cmp_request request{};
  request.level = &level;
  request.serial = &serial;
  request.third = &third;
  cmp_instance* a = cmpfint(&request, nullptr, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status, CMP_OK);
  EXPECT_EQ(a->submission, nullptr);
  EXPECT_EQ(level, CMP_LEVEL);
  EXPECT_GT(serial, 0);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(live_compiler_instances(), live + 1);

  // No model declared: the generation fails in the status word.
  EXPECT_EQ(cmpfncg(a, nullptr, nullptr), CMP_NO_MODEL);
  EXPECT_EQ(a->status, CMP_NO_MODEL);
  EXPECT_EQ(code_(a), nullptr);

  int model = 0, other = 0;
  EXPECT_EQ(declare_(a, &model), CMP_OK);
  EXPECT_EQ(code_(a), nullptr);  // declared, not generated
  EXPECT_EQ(cmpfncg(a, nullptr, nullptr), CMP_OK);
  EXPECT_EQ(a->status, CMP_OK);
  EXPECT_EQ(code_(a), &model);
  EXPECT_EQ(declare_(a, &other), CMP_OK);  // a new model drops the code
  EXPECT_EQ(code_(a), nullptr);

  cmp_request second_request{};
  int64_t second_serial = 0;
  second_request.serial = &second_serial;
  cmp_instance* b = cmpfint(&second_request, nullptr, nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(second_serial, serial + 1);
  cmp_instance* d = cmpfint(nullptr, nullptr, nullptr, nullptr);  // no places: made all the same
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(live_compiler_instances(), live + 3);

  EXPECT_EQ(cmppurg(a, nullptr), CMP_OK);
  EXPECT_EQ(live_compiler_instances(), live + 2);
  // An ended instance is refused by every service, and never handed out again.
  EXPECT_EQ(cmppurg(a, nullptr), CMP_UNKNOWN_INSTANCE);
  EXPECT_EQ(cmpfncg(a, nullptr, nullptr), CMP_UNKNOWN_INSTANCE);
  EXPECT_EQ(declare_(a, &model), CMP_UNKNOWN_INSTANCE);
  EXPECT_EQ(code_(a), nullptr);
  cmp_instance* c = cmpfint(nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(cmppurg(c, nullptr), CMP_OK);
  EXPECT_EQ(cmppurg(b, nullptr), CMP_OK);
  EXPECT_EQ(cmppurg(d, nullptr), CMP_OK);
  EXPECT_EQ(live_compiler_instances(), live);
}

TEST_F(Compiler, PointersThatAreNoInstanceAreRefused) {
  const int32_t live = live_compiler_instances();
  cmp_instance foreign{};
  int model = 0;
  for (cmp_instance* p : {static_cast<cmp_instance*>(nullptr), &foreign}) {
    EXPECT_EQ(cmpfncg(p, nullptr, nullptr), CMP_UNKNOWN_INSTANCE);
    EXPECT_EQ(cmppurg(p, nullptr), CMP_UNKNOWN_INSTANCE);
    EXPECT_EQ(declare_(p, &model), CMP_UNKNOWN_INSTANCE);
    EXPECT_EQ(code_(p), nullptr);
  }
  EXPECT_EQ(foreign.status, 0);  // nothing was written through it
  EXPECT_EQ(live_compiler_instances(), live);
}

}  // namespace
