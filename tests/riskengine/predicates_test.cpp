// The analysis-kind predicates against their table written out by hand, and
// the output-variable, count and run-context tests with their null records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "riskengine/engine.h"

namespace {

// One row per analysis kind 0 .. 20, one column per variant 0 .. 8 (the
// variant of kind 13, the simulation variant of kind 17; the other kinds
// ignore both).  S sensitivity, C scenario, M mark to market, O Monte Carlo
// simulation, N scenario simulation, D Delta-Normal (categories only),
// - none.
constexpr const char* kTable[21] = {
    "---------",  //  0
    "---------",  //  1
    "SSSSSSSSS",  //  2
    "---------",  //  3
    "---------",  //  4
    "CCCCCCCCC",  //  5
    "OOOOOOOOO",  //  6
    "OOOOOOOOO",  //  7
    "NNNNNNNNN",  //  8
    "NNNNNNNNN",  //  9
    "DDDDDDDDD",  // 10
    "---------",  // 11
    "---------",  // 12
    "MC-SONNO-",  // 13
    "MMMMMMMMM",  // 14
    "OOOOOOOOO",  // 15
    "---------",  // 16
    "-OONN----",  // 17
    "---------",  // 18
    "---------",  // 19
    "---------",  // 20
};

TEST(AnalysisPredicates, TruthTableOfKindsAndVariants) {
  for (int32_t kind = 0; kind <= 20; ++kind) {
    for (int32_t v = 0; v <= 8; ++v) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " variant " + std::to_string(v));
      engine_analysis a{};
      a.kind = kind;
      // The field a kind does not read holds a value that would count if it
      // were read.
      a.variant = kind == 17 ? 3 : v;
      a.sim_variant = kind == 13 ? 1 : v;
      a.category_count1 = 4;
      a.category_count2 = 6;
      const char c = kTable[kind][v];
      EXPECT_EQ(is_sensitivity(&a), c == 'S');
      EXPECT_EQ(is_scenario(&a), c == 'C');
      EXPECT_EQ(is_mtm(&a), c == 'M');
      EXPECT_EQ(is_montecarlo_based_simulation(&a), c == 'O');
      EXPECT_EQ(is_scenario_based_simulation(&a), c == 'N');
      EXPECT_EQ(is_simulation(&a), c == 'O' || c == 'N');
      EXPECT_EQ(number_of_categories(&a), c == 'O' || c == 'N' || c == 'D' ? 11 : 0);
    }
  }
}

TEST(AnalysisPredicates, NullRecordsAnswerZero) {
  EXPECT_EQ(is_sensitivity(nullptr), 0);
  EXPECT_EQ(is_scenario(nullptr), 0);
  EXPECT_EQ(is_mtm(nullptr), 0);
  EXPECT_EQ(is_montecarlo_based_simulation(nullptr), 0);
  EXPECT_EQ(is_scenario_based_simulation(nullptr), 0);
  EXPECT_EQ(is_simulation(nullptr), 0);
  EXPECT_EQ(number_of_categories(nullptr), 0);
  EXPECT_EQ(is_exposure_type_variable(nullptr, nullptr), 0);
  EXPECT_EQ(is_loss_type_variable(nullptr, nullptr), 0);
  EXPECT_EQ(using_a_crossclass(nullptr), 0);
  EXPECT_EQ(number_of_outvars(nullptr, nullptr), 0);
}

TEST(AnalysisPredicates, NumberOfOutputVariablesAddsBothCounts) {
  engine_outvar_set own{255};
  engine_outvar_extra extra{7};
  EXPECT_EQ(number_of_outvars(&own, &extra), 262);
  EXPECT_EQ(number_of_outvars(&own, nullptr), 255);
  EXPECT_EQ(number_of_outvars(nullptr, &extra), 7);
  own.count = 0;
  extra.count = 0;
  EXPECT_EQ(number_of_outvars(&own, &extra), 0);
}

engine_outvar variable(uint32_t type, const char* name) {
  engine_outvar v{};
  v.type = type;
  std::memset(v.name, ' ', sizeof v.name);
  std::memcpy(v.name, name, std::strlen(name));
  return v;
}

TEST(AnalysisPredicates, ExposureAndLossTypeVariables) {
  const struct {
    uint32_t type;
    const char* name;
    int exposure, loss;
  } cases[] = {
      {0, "Exposure", 1, 0},
      {0, "MacaulayDur", 1, 0},
      {1, "MacaulayCnvx", 1, 0},
      {2, "ModifiedDur", 1, 0},
      {0, "ModifiedCnvx", 1, 0},
      {0, "exposure", 0, 1},        // case kept
      {0, "EXPOSURE", 0, 1},        //
      {3, "exposure", 1, 0},        // the type code alone
      {3, "Value", 1, 0},           //
      {0, "Exposures", 0, 1},       // longer than the name
      {0, "Exposur", 0, 1},         // shorter
      {0, " Exposure", 0, 1},       // not blank padded on the right alone
      {2, "Value", 0, 1},           //
      {4, "Exposure", 1, 0},        // type 4: exposure only under the names
      {4, "Value", 0, 0},           // and never loss
      {0xFFFFFFFFu, "Value", 0, 0}, // codes read unsigned
      {0xFFFFFFFFu, "ModifiedDur", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
    const engine_outvar v = variable(c.type, c.name);
    EXPECT_EQ(is_exposure_type_variable(nullptr, &v), c.exposure);
    EXPECT_EQ(is_loss_type_variable(nullptr, &v), c.loss);
  }
  // The name is compared over all 32 bytes: a NUL where a blank belongs
  // is a different name.
  engine_outvar v = variable(0, "Exposure");
  v.name[8] = '\0';
  EXPECT_EQ(is_exposure_type_variable(nullptr, &v), 0);
  v = variable(0, "Exposure");
  v.name[31] = 'x';
  EXPECT_EQ(is_exposure_type_variable(nullptr, &v), 0);
}

TEST(AnalysisPredicates, CrossClassAndReadObjectStatements) {
  engine_run_context context{};
  EXPECT_EQ(using_a_crossclass(&context), 0);
  engine_crossclass cc{};
  context.crossclass = &cc;
  for (const auto& [count, expected] : {std::pair{0, 0}, {1, 1}, {12, 1}, {-1, 0}, {32767, 1}}) {
    cc.count = static_cast<int16_t>(count);
    EXPECT_EQ(using_a_crossclass(&context), expected) << count;
  }
  for (int32_t code = 30; code <= 50; ++code)
    EXPECT_EQ(is_readobj_stmt(code), code >= 39 && code <= 43) << code;
}

}  // namespace
