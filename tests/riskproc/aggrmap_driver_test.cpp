// The AGGRMAP statement's driver through the procedure entry: what it logs,
// its step code, and that its pools and compiler instance end on every path.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/compiler_hooks.h"
#include "data/library.h"
#include "driver_fixture.h"
#include "zok/appendage.h"
#include "zok/module.h"
#include "test_hooks.h"

namespace {

// ---- the pools the driver makes -----------------------------------------------------
using spy_pools::pools;

// The 'pl' in the first row is lower case, and the first run upper-cases it in res.csv. Lookups
// select on AnalysisNumber 0, so the second row is never picked. Region TOTAL gives 300 and region
// WEST gives 50.
const char* const kResults =
    "OutputVariable,AnalysisNumber,SimulationHorizon,SimulationCase,REGION,DESK,Value,Note\n"
    "pl,0,0,.,TOTAL,FX,300,a\n"
    "PL,1,5,1,TOTAL,FX,-1,b\n"
    "PL,0,0,.,WEST,FX,50,c\n";
// The expected logs show FROM_VAL and TO_VAL upper-cased, so _default_ becomes _DEFAULT_, while
// the FROM_CCV value 'region' is kept as written. The REGION,EAST row maps EAST to TOTAL, and the
// two default rows pass any other value through.
const char* const kMap =
    "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\n"
    "region,_default_,REGION,_default_\n"
    "REGION,EAST,REGION,TOTAL\n"
    "DESK,_DEFAULT_,DESK,_DEFAULT_\n";

// Each test runs the AGGRMAP statement on the two files above, which are rewritten in WORK before
// every test.
class AggrmapDriver : public SpyPoolDriver {
 protected:
  // own_pools_destroyed counts pools named "AGGRMAP Test", and inner cuts the log at the
  // "Aggregation Mapping Test" start and complete lines.
  AggrmapDriver() : SpyPoolDriver("AGGRMAP Test", "Aggregation Mapping Test") {}
  void SetUp() override {
    SpyPoolDriver::SetUp();
    // A failed base SetUp leaves work_ empty, so writing the files would put them in the wrong
    // place.
    if (HasFatalFailure()) return;
    std::ofstream(work_ + "/res.csv") << kResults;
    std::ofstream(work_ + "/map.csv") << kMap;
    // The count of live compiler instances is read after this install, so TearDown's comparison
    // covers only what the test's runs leave behind.
    ASSERT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0), 0);
    live_before_ = live_compiler_instances();
  }
  void TearDown() override {
    // The base TearDown restores the host handle and accepts any refused appendage again before
    // the instance count is checked.
    SpyPoolDriver::TearDown();
    EXPECT_EQ(live_compiler_instances(), live_before_) << "a compiler instance was left behind";
    // std::filesystem::remove returns false for a missing file, so files a run did not create are
    // skipped without error.
    for (const char* f : {"res.csv", "res.meta.json", "map.csv", "map.meta.json"})
      std::filesystem::remove(work_ + "/" + f);
  }

  // A file that cannot be opened reads as an empty string, because the unopened stream yields no
  // characters.
  std::string file(const std::string& name) const {
    std::ifstream in(work_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int32_t live_before_ = 0;
};

// The trailing space lets each test append its options directly.
const std::string kStatement = "aggrmap m mapdata=map resultdata=res ";
const std::string kValue = "AGGR_ATTRIBUTE( \"m\", \"pl\", \"value\" ) returned ";

TEST_F(AggrmapDriver, ValueWithMapAndCurrentValues) {
  // EAST maps to TOTAL and FX passes through the DESK default row, so the lookup lands on the 300
  // row.
  RsktstRun r("proc rskt;\n" + kStatement +
              "ccvars(region desk) ccvalues(\"EAST\" \"FX\") get_attribute_value(\"pl\", \"value\") "
              "showmap showdefault showcurrent;\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(inner(r), (std::vector<std::string>{
                          "",
                          "Aggregation Mappings Loaded:",
                          "{FROM_CCV=region, FROM_VAL=_DEFAULT_, TO_CCV=REGION, TO_VAL=_DEFAULT_}",
                          "{FROM_CCV=REGION, FROM_VAL=EAST, TO_CCV=REGION, TO_VAL=TOTAL}",
                          "{FROM_CCV=DESK, FROM_VAL=_DEFAULT_, TO_CCV=DESK, TO_VAL=_DEFAULT_}",
                          "",
                          "Default CCV Values:",
                          "",
                          "Current CCV Values:",
                          "   \"REGION\"='TOTAL'",
                          "   \"DESK\"='FX'",
                          "   \"OutputVariable\"='PL'",
                          "   \"AnalysisNumber\"=0.000000",
                          "",
                          kValue + "300.000000",
                      }));
  // own_pools_destroyed also fails the test if any spy pool was not destroyed.
  EXPECT_EQ(own_pools_destroyed(), 1u);
  // The lower-case value was made upper case in the data set.
  EXPECT_NE(file("res.csv").find("\nPL,0,0,.,TOTAL,FX,300,a\n"), std::string::npos) << file("res.csv");
}

TEST_F(AggrmapDriver, StepCodesAndErrorLines) {
  const struct {
    const char* what;
    std::string options;
    int exit_code;
    std::vector<std::string> lines;  // the lines between start and complete
  } cases[] = {
      {"no CCVARS: the missing value", "get_attribute_value(\"pl\", \"value\")", 0, {"", kValue + "."}},
      {"CCVARS and CCVALUES differ", "ccvars(region desk) ccvalues(\"EAST\") get_attribute_value(\"pl\", \"value\")",
       4, {"ERROR: CCVARS= and CCVALUES= options must match.", "ERROR: Unable to load CCVARS/CCVALUES."}},
      {"no such output variable", "get_attribute_value(\"xx\", \"value\")", 4,
       {catalogue_message(667, 636, 2, "xx", 1, "m"), "ERROR: Unable to allocate context."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The spy's record is cleared so that each case counts only its own pools. Otherwise the count
    // would grow by one per case.
    pools.clear();
    RsktstRun r("proc rskt;\n" + kStatement + c.options + ";\n");
    EXPECT_EQ(r.exit_code(), c.exit_code) << r.log().all();
    EXPECT_EQ(inner(r), c.lines);
    EXPECT_EQ(own_pools_destroyed(), 1u);
  }
}

TEST_F(AggrmapDriver, FailedDefinitionAndLoad) {
  {
    // Without RESULTDATA= the definition fails with message 616, before anything is loaded.
    RsktstRun r("proc rskt;\naggrmap m mapdata=map get_attribute_value(\"pl\", \"value\");\n");
    EXPECT_EQ(r.exit_code(), 4);
    EXPECT_EQ(inner(r), std::vector<std::string>{catalogue_message(667, 616, 1, "m")});
  }
  {
    // The map lacks the TO_VAL column, so loading fails and the last inner line is the load error.
    std::ofstream(work_ + "/map.csv") << "FROM_CCV,FROM_VAL,TO_CCV\nREGION,EAST,REGION\n";
    RsktstRun r("proc rskt;\n" + kStatement + "get_attribute_value(\"pl\", \"value\");\n");
    EXPECT_EQ(r.exit_code(), 4);
    const auto lines = inner(r);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR: Unable to load aggregation map.");
    EXPECT_TRUE(r.log().contains(catalogue_message(667, 607, 1, "m", 3, "map")));
  }
  // The pools are not cleared between the two runs, so the count covers both.
  EXPECT_EQ(own_pools_destroyed(), 2u);
}

TEST_F(AggrmapDriver, DebugLevels) {
  const struct {
    const char* word;
    bool loading, positioning;
  } cases[] = {{"OFF", false, false}, {"BASIC", false, false}, {"ON", true, false}, {"FULL", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    RsktstRun r("proc rskt;\n" + kStatement + "ccvars(region desk) ccvalues(\"EAST\" \"FX\") debug=" + c.word +
                " get_attribute_value(\"pl\", \"value\");\n");
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.log().contains(catalogue_message(667, 650, 1, "m", 3, "map")), c.loading) << r.log().all();
    EXPECT_EQ(r.log().contains(catalogue_message(667, 640, 1, "m")), c.positioning) << r.log().all();
    // The value is computed the same way at every debug level.
    EXPECT_TRUE(r.log().contains(kValue + "300.000000"));
  }
}

TEST_F(AggrmapDriver, UpperCasingShowsItsCodeWhenDebugging) {
  RsktstRun r("proc rskt;\n" + kStatement + "debug=on get_attribute_value(\"pl\", \"value\");\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  // The first run finds the lower-case 'pl' and logs each submitted line of the upper-casing step.
  for (const char* line : {"SUBMITTING: data res;", "SUBMITTING: modify res;",
                           "SUBMITTING: outputvariable = UPCASE(outputvariable);", "SUBMITTING: run;"})
    EXPECT_TRUE(r.log().contains(line)) << line << "\n" << r.log().all();
  EXPECT_FALSE(r.log().contains(catalogue_message(667, 670, 3, "res", 1, "m")));
  // Already upper case: nothing is submitted.
  RsktstRun again("proc rskt;\n" + kStatement + "debug=on get_attribute_value(\"pl\", \"value\");\n");
  EXPECT_FALSE(again.log().contains("SUBMITTING:")) << again.log().all();
}

TEST_F(AggrmapDriver, FullDebugLog) {
  // WEST matches no explicit row, so the default rows set REGION to WEST and DESK to FX, which
  // selects the row with value 50.
  RsktstRun r("proc rskt;\n" + kStatement +
              "ccvars(region desk) ccvalues(\"WEST\" \"FX\") debug=full get_attribute_value(\"pl\", \"value\");\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  std::vector<std::string> lines = inner(r);
  // The submitted code is checked elsewhere; here the map's own lines.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("SUBMITTING:", 0) == 0 || l.rfind("DKROCOND", 0) == 0; }),
              lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "NOTE: Loading the aggregation map m from MAPDATA=map.",
                       "NOTE: Positioning the aggregation map m.",
                       "NOTE: Row FROM_CCV=region FROM_VAL=_DEFAULT_ TO_CCV=REGION TO_VAL=_DEFAULT_ sets REGION to "
                       "'WEST'.",
                       "NOTE: Row FROM_CCV=DESK FROM_VAL=_DEFAULT_ TO_CCV=DESK TO_VAL=_DEFAULT_ sets DESK to 'FX'.",
                       "NOTE: The aggregation map m is positioned.  Values:",
                       "NOTE:    REGION='WEST'",
                       "NOTE:    DESK='FX'",
                       "NOTE:    OutputVariable='PL'",
                       "NOTE:    AnalysisNumber=0.000000",
                       "NOTE: Aggregation map m: output variable pl has the value 50.000000 for the attribute value.",
                       "",
                       kValue + "50.000000",
                   }))
      << r.log().all();
}

TEST_F(AggrmapDriver, WithoutTheEngineModuleTheProcedureEnds) {
  // With ZOKRISKA refused, the procedure ends with 9999 and the shash statement after it never
  // runs, yet the statement's pool is still destroyed.
  zok_appendage_refuse("ZOKRISKA");
  RsktstRun r("proc rskt;\n" + kStatement + "get_attribute_value(\"pl\", \"value\");\nshash tablesize=0 insert=1;\n");
  EXPECT_EQ(r.exit_code(), 9999);
  EXPECT_TRUE(r.log().contains("RISK cannot load ZOKRISKA appendage.")) << r.log().all();
  EXPECT_FALSE(r.log().contains("Hash table"));
  EXPECT_EQ(own_pools_destroyed(), 1u);
}

TEST_F(AggrmapDriver, WithoutTheCompilerNothingIsDefined) {
  // With ZOKCMPA refused, the statement fails with 4 after a single error line and logs nothing
  // else.
  zok_appendage_refuse("ZOKCMPA");
  RsktstRun r("proc rskt;\n" + kStatement + "get_attribute_value(\"pl\", \"value\");\n");
  EXPECT_EQ(r.exit_code(), 4);
  EXPECT_EQ(inner(r), std::vector<std::string>{"ERROR: Unable to load CMP"});
  EXPECT_EQ(own_pools_destroyed(), 1u);
}

}  // namespace
