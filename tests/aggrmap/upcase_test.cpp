// Upper-casing OutputVariable in the result data set through generated code:
// the code runs when a value is not upper case, its failure is one message
// and the load goes on, and a name that cannot enter code is never submitted.
#include "fixture.h"
#include "riskengine/submit.h"

namespace amtest {
namespace {

class UpcaseTest : public MapTest {
 protected:
  void TearDown() override {
    zsubend(static_cast<zsub_handle*>(instance_.submission));
    instance_.submission = nullptr;
    MapTest::TearDown();
  }
  std::string csv(const std::string& member) const {
    std::ifstream in(dir_ + "/" + member + ".csv", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The head of an instance is all the load uses of it.
  cmp_instance instance_{};
};

const char* const kLower =
    "OutputVariable,AnalysisNumber,REGION,Value\n"
    "pl,0,TOTAL,300\n"
    "Loss,0,TOTAL,7\n";

TEST_F(UpcaseTest, LowerCaseValuesEndUpperCase) {
  write("res", kLower);
  mapdata({{"REGION", "_DEFAULT_", "REGION", "_DEFAULT_"}});
  ASSERT_EQ(define("M", "AM.map", "AM.res"), 0);
  map()->debug = 1;
  LogLines log;
  ASSERT_NE(load(&instance_), nullptr) << log.all();
  EXPECT_NE(instance_.submission, nullptr);
  EXPECT_EQ(csv("res"), "OutputVariable,AnalysisNumber,REGION,Value\nPL,0,TOTAL,300\nLOSS,0,TOTAL,7\n");
  EXPECT_TRUE(log.holds("SUBMITTING: data AM.res;")) << log.all();
  EXPECT_TRUE(log.holds("SUBMITTING: modify AM.res;")) << log.all();
  EXPECT_FALSE(log.holds(catalogue_message(667, 670, 6, "AM.res", 1, "M"))) << log.all();
  EXPECT_EQ(get("loss", "Value", {{"REGION", "TOTAL"}}), 7);
  // Loaded again: everything is upper case, nothing is submitted.
  aggrmap_unload(map());
  log.clear();
  ASSERT_NE(load(&instance_), nullptr);
  EXPECT_FALSE(log.holds("SUBMITTING:")) << log.all();
}

TEST_F(UpcaseTest, FailuresAreOneMessageAndTheLoadGoesOn) {
  mapdata({});
  // A numeric OutputVariable cannot be upper-cased: 670, then the load refuses it.
  write("res", "OutputVariable,AnalysisNumber,Value\n1,0,3\n");
  ASSERT_EQ(define("M", "AM.map", "AM.res"), 0);
  {
    LogLines log;
    EXPECT_EQ(load(&instance_), nullptr);
    EXPECT_TRUE(log.holds(catalogue_message(667, 670, 6, "AM.res", 1, "M"))) << log.all();
    EXPECT_TRUE(log.holds(catalogue_message(667, 637, 1, "M", 14, "OutputVariable", 6, "AM.res"))) << log.all();
  }
  release();

  // Without an instance there is no channel to submit through.
  write("res", kLower);
  ASSERT_EQ(define("M", "AM.map", "AM.res"), 0);
  {
    LogLines log;
    ASSERT_NE(load(nullptr), nullptr);
    EXPECT_TRUE(log.holds(catalogue_message(667, 670, 6, "AM.res", 1, "M"))) << log.all();
    EXPECT_EQ(log.count("ERROR:"), 1) << log.all();
    EXPECT_EQ(csv("res"), kLower);
  }
}

TEST_F(UpcaseTest, ANameThatIsNotANameIsNeverSubmitted) {
  write("1res", kLower);
  mapdata({});
  ASSERT_EQ(define("M", "AM.map", "AM.1res"), 0);
  map()->debug = 1;
  LogLines log;
  // The host does not open it either: the map cannot be loaded.
  EXPECT_EQ(load(&instance_), nullptr) << log.all();
  EXPECT_FALSE(log.holds("SUBMITTING:")) << log.all();
  EXPECT_TRUE(log.holds(catalogue_message(667, 670, 7, "AM.1res", 1, "M"))) << log.all();
  EXPECT_TRUE(log.holds(catalogue_message(667, 602, 7, "AM.1res", 1, "M"))) << log.all();
  EXPECT_EQ(csv("1res"), kLower);
}

}  // namespace
}  // namespace amtest
