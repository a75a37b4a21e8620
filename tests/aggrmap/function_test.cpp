// GET_ATTRIBUTE_VALUE through the model compiler's call interface: its
// registration, the calls refused at compile time, and the values read at
// run time as the engine's position moves.
#include "common/compiler_hooks.h"
#include "fixture.h"
#include "riskengine/appendage.h"
#include "riskengine/submit.h"
#include "zok/appendage.h"
#include "zok/module.h"
#include "test_hooks.h"

namespace amtest {
namespace {

// The symbol points at s without copying it, so s must outlive the symbol; the string literals
// used here do.
cmp_symbol text(const char* s) {
  cmp_symbol y{};
  y.kind = CMP_SYM_LITERAL;
  y.type = CMP_TYPE_TEXT;
  y.text = s;
  y.length = static_cast<int32_t>(std::strlen(s));
  return y;
}
// kind defaults to a literal; the tests pass CMP_SYM_VARIABLE or CMP_SYM_ARRAY to build arguments
// that are not literals.
cmp_symbol number(double x, char kind = CMP_SYM_LITERAL) {
  cmp_symbol y{};
  y.kind = kind;
  y.type = CMP_TYPE_NUMBER;
  y.number = x;
  return y;
}

const double kMissing = host_missing_values['.'];

class FunctionTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // The compiler module is installed before the map is defined and the function registered.
    ASSERT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0), 0);
    results();
    // Default rules for both cross-class variables, so that REGION and DESK each map to
    // themselves.
    mapdata({{"REGION", "_DEFAULT_", "REGION", "_DEFAULT_"}, {"DESK", "_DEFAULT_", "DESK", "_DEFAULT_"}});
    name_ = "M";
    // The entry points into name_, so name_ must live as long as engine_.
    named_ = rsk_named_object{varstring{1, 1, name_.data()}, &object_};
    engine_.objects = &named_;
    engine_.object_count = 1;
    // Compiling for use, with use kind 'V', is the case in which compile prepares a context; the
    // last part of CompiledCallsMarkTheirArgumentsAndKeepAContext and CallsRefusedAtCompileTime
    // change these.
    engine_.compile_use = 1;
    engine_.use_kind = 'V';
    // The start position is analysis 0 with horizon and case missing, which reads the base
    // records.
    engine_.horizon = kMissing;
    engine_.sim_case = kMissing;
    engine_.analysis_number = 0;
    for (int i = 0; i < 2; ++i) {
      vars_[i].name = varstring{static_cast<uint16_t>(std::strlen(kVarNames[i])),
                                static_cast<uint16_t>(std::strlen(kVarNames[i])), const_cast<char*>(kVarNames[i])};
      vars_[i].type = AGGRMAP_CHARACTER;
      // REGION takes 5 bytes and DESK 2, so the 7 bytes of "TOTALFX" split into "TOTAL" and "FX";
      // the eighth byte is unused.
      records_[i] = rsk_ccrecord{&vars_[i], i == 0 ? 5 : 2};
    }
    std::memcpy(values_, "TOTALFX", 7);
    cc_ = rsk_crossclass{2, records_, values_};
    engine_.crossclass = &cc_;
    ASSERT_EQ(define("M", "AM.map", "AM.res", "-", 0, &engine_), 0);
    // Caller option 7 is the value RegisteredUnderBothNames finds in the registration.
    ASSERT_EQ(install_aggr_attribute(&engine_, 7), 0);
  }
  void TearDown() override {
    // Every compiled call is freed before the submission ends and before the base fixture frees
    // the map and pools.
    for (cmp_call* c : calls_) COMPILER_HOOK(zokcmpa_free)(c);
    zsubend(static_cast<zsub_handle*>(instance_.submission));
    // Clears any service table a test left installed.
    zok_service_vector_override(CMP_VECTOR, nullptr);
    MapTest::TearDown();
  }

  cmp_call* compile(std::vector<cmp_symbol> args, int32_t* status, const char* function = "get_attribute_value") {
    cmp_call* c = COMPILER_HOOK(zokcmpa_compile)(function, "MYMODEL", &instance_, static_cast<int32_t>(args.size()),
                                                 args.data(), status);
    // Only calls that were created are recorded; TearDown frees each of them.
    if (c) calls_.push_back(c);
    return c;
  }
  // The value of a compiled call at the engine's current state.
  double eval(cmp_call* c) {
    // The result is first filled with a value no record holds, so a call that writes nothing would
    // show up.
    c->result->number = -12345;
    EXPECT_EQ(COMPILER_HOOK(zokcmpa_eval)(c, &engine_), 0);
    return c->result->number;
  }

  static constexpr const char* kVarNames[2] = {"REGION", "DESK"};
  std::string name_;
  rsk_named_object named_{};
  rsk_engine engine_{};
  rsk_ccvar vars_[2]{};
  rsk_ccrecord records_[2]{};
  unsigned char values_[8]{};
  rsk_crossclass cc_{};
  cmp_instance instance_{};
  std::vector<cmp_call*> calls_;
};

TEST_F(FunctionTest, RegisteredUnderBothNames) {
  for (const char* name : {"GET_ATTRIBUTE_VALUE", "get_attr_value"}) {
    SCOPED_TRACE(name);
    const cmp_registration* r = COMPILER_HOOK(zokcmpa_find)(name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->argc, 3);
    // All three arguments accept any kind, and the result is numeric.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->args[i].kind, CMP_DESC_ANY);
    EXPECT_EQ(r->result.kind, CMP_DESC_NUMBER);
    EXPECT_EQ(r->engine, &engine_);
    EXPECT_EQ(r->init, &init_aggr_attribute);
    EXPECT_EQ(r->run, &aggr_attribute);
    EXPECT_EQ(r->options, 0x1000u);
    EXPECT_EQ(r->caller_option, 7);
  }
}

// Has the signature of the registration slot and refuses every registration.
int32_t refuse_inst(const char*, int32_t, const cmp_argdesc*, const cmp_argdesc*, void*, cmp_routine_fn, cmp_routine_fn,
                    uint32_t, int32_t) {
  return CMP_BAD_FUNCTION;
}

TEST_F(FunctionTest, AFailedRegistrationIsLogged) {
  void* slots[CMP_SLOT_COUNT] = {};
  slots[CMP_SLOT_INST] = reinterpret_cast<void*>(&refuse_inst);
  // The table fills only the registration slot; the override is cleared before the log is checked,
  // so later calls use the normal service vector.
  const zok_service_table table = {CMP_VECTOR, CMP_SLOT_COUNT, slots};
  zok_service_vector_override(CMP_VECTOR, &table);
  LogLines log;
  EXPECT_EQ(install_aggr_attribute(&engine_, 0), CMP_BAD_FUNCTION);
  zok_service_vector_override(CMP_VECTOR, nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(598, 3410, "GET_ATTRIBUTE_VALUE")});
}

TEST_F(FunctionTest, CallsRefusedAtCompileTime) {
  cmp_symbol variable_name = text("M");
  variable_name.kind = CMP_SYM_VARIABLE;
  cmp_dimension vector{3, 3};
  cmp_symbol dimensioned = number(5, CMP_SYM_VARIABLE);
  dimensioned.flags[0] = CMP_FLAG_DIMENSIONED;
  dimensioned.dimension = &vector;
  const struct {
    const char* what;
    std::vector<cmp_symbol> args;
    std::string line;
  } cases[] = {
      {"map name not a literal", {variable_name, text("PL"), text("Value")}, catalogue_message(667, 635, "MYMODEL")},
      {"five arguments", {text("M"), text("PL"), text("Value"), number(1), number(2)},
       catalogue_message(667, 661, "MYMODEL", "get_attribute_value", 4)},
      {"character horizon", {text("M"), text("PL"), text("Value"), text("5")},
       catalogue_message(667, 662, 4, 2, "PL", "get_attribute_value")},
      {"horizon of an array", {text("M"), text("PL"), text("Value"), number(5, CMP_SYM_ARRAY)},
       catalogue_message(667, 662, 4, 2, "PL", "get_attribute_value")},
      {"horizon with a dimension", {text("M"), text("PL"), text("Value"), dimensioned},
       catalogue_message(667, 662, 4, 2, "PL", "get_attribute_value")},
      {"unknown map", {text("N"), text("PL"), text("Value")}, catalogue_message(667, 604, 1, "N")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    int32_t status = 0;
    cmp_call* call = compile(c.args, &status);
    ASSERT_NE(call, nullptr);
    EXPECT_NE(status, 0);
    // A refused call is still created, but the slot after its arguments is empty; a call that
    // succeeds keeps its context there, as args[4] shows below.
    EXPECT_EQ(call->args[call->argc], nullptr);
    EXPECT_TRUE(log.holds(c.line)) << log.all();
  }
  // Code compiled for another use.
  engine_.use_kind = 'X';
  LogLines log;
  int32_t status = 0;
  compile({text("M"), text("PL"), text("Value")}, &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(log.holds(catalogue_message(667, 614, "get_attribute_value"))) << log.all();
}

TEST_F(FunctionTest, AHorizonNeedsASimulationHorizonVariable) {
  // res is rewritten without a SimulationHorizon column and its metadata removed, so a horizon
  // argument has no variable to match.
  write("res", "OutputVariable,AnalysisNumber,REGION,DESK,Value\nPL,0,TOTAL,FX,300\n");
  std::filesystem::remove(dir_ + "/res.meta.json");
  LogLines log;
  int32_t status = 0;
  compile({text("M"), text("PL"), text("Value"), number(5)}, &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(log.holds(catalogue_message(667, 618, 17, "SimulationHorizon", 6, "AM.res", 1, "M"))) << log.all();
}

TEST_F(FunctionTest, CompiledCallsMarkTheirArgumentsAndKeepAContext) {
  int32_t status = 1;
  // "Loss[ 3]" must resolve to the variable LOSS_3, whose base record has the value 7; even the
  // variable horizon argument is marked constant.
  cmp_call* c = compile({text("M"), text("Loss[ 3]"), text("Value"), number(0, CMP_SYM_VARIABLE)}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(static_cast<cmp_symbol*>(c->args[0])->flags[0] & CMP_FLAG_CONSTANT, CMP_FLAG_CONSTANT);
  EXPECT_EQ(static_cast<cmp_symbol*>(c->args[0])->flags[1] & CMP_FLAG_CONSTANT, CMP_FLAG_CONSTANT);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(static_cast<cmp_symbol*>(c->args[i])->flags[0] & CMP_FLAG_CONSTANT, CMP_FLAG_CONSTANT);
  auto* ctx = static_cast<aggrmap_context*>(c->args[4]);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(std::string(ctx->outvar, ctx->outvar_length), "LOSS_3");
  // Compiling for use loads the map.
  EXPECT_EQ(map()->loaded, 1);
  EXPECT_EQ(eval(c), 7);
  // Not compiled for use: nothing is prepared, and the call gives the missing value.
  engine_.compile_use = 0;
  c = compile({text("M"), text("PL"), text("Value")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c->args[3], nullptr);
  EXPECT_TRUE(wzmis(eval(c)));
}

TEST_F(FunctionTest, ValuesFollowThePosition) {
  int32_t status = 1;
  cmp_call* value = compile({text("M"), text("PL"), text("Value")}, &status);
  ASSERT_EQ(status, 0);
  cmp_call* mtm = compile({text("M"), text("pl"), text("mtm")}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eval(value), 300);
  // Names match in any case: "pl" and "mtm" read the same TOTAL/FX base record, where Value is 300
  // and MtM is 310.
  EXPECT_EQ(eval(mtm), 310);
  // Analysis 1 at horizon 5, case 2: MTM still reads the base record.
  engine_.analysis_number = 1;
  engine_.horizon = 5;
  engine_.sim_case = 2;
  // The record PL,1,5,2 holds -2.
  EXPECT_EQ(eval(value), -2);
  EXPECT_EQ(eval(mtm), 310);
  // Horizon 0 is the base position.
  engine_.horizon = 0;
  // Horizon 0 reads the base record even in analysis 1, which gives 300 rather than the -1 of
  // PL,1,0.
  EXPECT_EQ(eval(value), 300);
  // The same buffer rewritten with other values is a new position.
  engine_.horizon = kMissing;
  engine_.analysis_number = 0;
  EXPECT_EQ(eval(value), 300);
  // REGION's 5 bytes are now "WEST " and DESK's are "FX", so the same buffer selects the WEST/FX
  // record, which holds 50.
  std::memcpy(values_, "WEST FX", 7);
  EXPECT_EQ(eval(value), 50);
}

TEST_F(FunctionTest, ANewHorizonWithinAnAnalysisRepositions) {
  int32_t status = 1;
  cmp_symbol h = number(5, CMP_SYM_VARIABLE);
  cmp_call* c = compile({text("M"), text("PL"), text("Value"), h}, &status);
  ASSERT_EQ(status, 0);
  engine_.analysis_number = 1;
  EXPECT_EQ(eval(c), -2);
  // No PL record of analysis 1 has horizon 7, so the value is missing; going back to 5 finds -2
  // again.
  static_cast<cmp_symbol*>(c->args[3])->number = 7;
  EXPECT_TRUE(wzmis(eval(c)));
  static_cast<cmp_symbol*>(c->args[3])->number = 5;
  EXPECT_EQ(eval(c), -2);
}

TEST_F(FunctionTest, ANewCrossClassObjectReloadsTheMap) {
  int32_t status = 1;
  cmp_call* c = compile({text("M"), text("PL"), text("Value")}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eval(c), 300);
  EXPECT_EQ(map()->loaded_for, &cc_);
  unsigned char west[8] = {};
  std::memcpy(west, "WEST FX", 7);
  // Same records and variables but another object and buffer; the map must be reloaded for it, as
  // loaded_for shows.
  rsk_crossclass other{2, records_, west};
  engine_.crossclass = &other;
  EXPECT_EQ(eval(c), 50);
  EXPECT_EQ(map()->loaded_for, &other);
}

TEST_F(FunctionTest, DeltaNormalGivesTheWarningAndMissing) {
  int32_t status = 1;
  cmp_call* c = compile({text("M"), text("PL"), text("Value")}, &status);
  ASSERT_EQ(status, 0);
  // With a Delta-Normal analysis the call gives the missing value and logs the warning exactly
  // once.
  const int32_t analysis[2] = {RSK_ANALYSIS_DELTA_NORMAL, 0};
  engine_.analysis = analysis;
  LogLines log;
  EXPECT_TRUE(wzmis(eval(c)));
  EXPECT_EQ(log.count("Delta-Normal"), 1) << log.all();
}

}  // namespace
}  // namespace amtest
