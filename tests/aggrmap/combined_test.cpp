// The combined result data set of a map over a result library: the code it
// submits, the data set that code builds, the values read from it, and the
// refusals that submit nothing.
#include "fixture.h"
#include "riskengine/submit.h"

namespace amtest {
namespace {

// The file of a member: its name in lower case.
std::string lower(std::string s) {
  // Casts each byte to unsigned char before std::tolower, because passing a negative char is
  // undefined; this lets work_csv turn "_combined_M_" into the file "_combined_m_.csv".
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each test starts with four members in AM (summary, simstat, scen and the list of extra output
// variables), a MAPDATA that maps REGION to itself, and the path of WORK, where the combined data
// set is written.
class CombinedTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // Each summary record carries MtM, Exposure, ExpNoNet, Return and Collateral, then four
    // statistics, a region and three columns whose names the outvars member lists; the expected
    // rows below are built from these values.
    write("summary",
          "BaseDate,MtM,Exposure,ExpNoNet,Return,Collateral,InstMin,InstMax,InstMean,InstSTD,region,"
          "Loss,Gain,LongerName1\n"
          "100,10,11,12,13,5,1,2,3,4,EAST,21,22,23\n"
          "101,20,31,32,33,6,1,2,3,4,WEST,41,42,43\n");
    write("simstat",
          "SimulationPartLabel,Exposure,SimulationPart,_date_,Value,region\nlabel,99,VaR_total_long,100,7,EAST\n");
    write("scen", "OutputVariableLabel,OutputVariable,Value,region\nlabel,scenario_a,8,WEST\n");
    // The names differ from the summary columns in case ("loss"), in a trailing blank ("Gain ")
    // and in length; the first test expects them upper-cased and trimmed in the %let lines.
    write("_rd_bc_outvars", "name\nloss\nGain \nLongerName1\n",
          R"({"label": "", "type": "", "variables": [{"name": "name", "type": "char", "length": 16}], "indexes": []})");
    mapdata({{"REGION", "_DEFAULT_", "REGION", "_DEFAULT_"}});
    // Taken after MapTest::SetUp, which assigns AM; TearDown uses it to remove what the load
    // wrote.
    work_ = zok_libpath("WORK");
  }
  void TearDown() override {
    // Ends the submission that load left in instance_, and clears the pointer so nothing refers to
    // the ended handle.
    zsubend(static_cast<zsub_handle*>(instance_.submission));
    instance_.submission = nullptr;
    // MapTest::TearDown removes only dir_, so the combined data set and its metadata in WORK are
    // removed here.
    std::filesystem::remove(work_ + "/_combined_m_.csv");
    std::filesystem::remove(work_ + "/_combined_m_.meta.json");
    MapTest::TearDown();
  }
  std::string work_csv(const std::string& member) const {
    // When the file does not exist the stream fails and the iterator range is empty, so the result
    // is "" rather than an error.
    std::ifstream in(work_ + "/" + lower(member) + ".csv", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The texts submitted, from their echo in the log.
  static std::vector<std::string> submitted(const LogLines& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
      if (l.rfind("SUBMITTING: ", 0) == 0) out.push_back(l.substr(12));
    return out;
  }
  // The result defaults to "-", which define turns into a null argument; only
  // RefusalsSubmitNothing names "_combined_M_" as the result.
  int define_lib(const std::string& library = "AM", const std::string& result = "-") {
    return define("M", "AM.map", result, library);
  }

  std::string work_;
  cmp_instance instance_{};
};

TEST_F(CombinedTest, BuildsTheResultAndReadsEveryOutputVariable) {
  ASSERT_EQ(define_lib(), 0);
  map()->debug = 1;
  LogLines log;
  ASSERT_NE(load(&instance_), nullptr) << log.all();
  // The log must name both the combined data set and map M.
  EXPECT_TRUE(log.holds(catalogue_message(667, 668, 12, "_combined_M_", 1, "M"))) << log.all();
  const std::vector<std::string> code = submitted(log);
  ASSERT_GE(code.size(), 80u);
  // Only the first 24 characters are compared; the next test expects a longer prefix at debug
  // level 2.
  EXPECT_EQ(code[0].substr(0, 24), "/* '; /* \"; /* */ ; run;");
  EXPECT_EQ(std::vector<std::string>(code.begin() + 1, code.begin() + 5),
            (std::vector<std::string>{"%let outvar1 = LOSS;", "%let outvar2 = GAIN;", "%let outvar3 = LONGERNAME1;",
                                      "%let n_outvars=3;"}));
  // Matches whole submitted lines only; a substring is not enough.
  auto has = [&](const std::string& t) { return std::find(code.begin(), code.end(), t) != code.end(); };
  EXPECT_TRUE(has("varlen = length(varname);"));
  EXPECT_TRUE(has("%getmaxlen(AM.summary, \"%alloutvars\", 8);"));
  EXPECT_TRUE(has("set AM.summary;"));
  EXPECT_TRUE(has("data _combined_M_;"));
  EXPECT_TRUE(has("AM.simstat (drop = SimulationPartLabel"));
  EXPECT_TRUE(has("AM.scen (drop = OutputVariableLabel"));
  // The rows the fixtures give: per summary record P/L (with the collateral),
  // EXPOSURE, EXPNONET, RETURN and the three output variables; then the
  // simstat and scen rows over the union of the variables.
  auto rows = [](const char* date, const char* mtm, const char* collateral, const char* region,
                 const std::vector<std::pair<const char*, const char*>>& values) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : values) {
      // Each row holds the name, the date twice (EvalDate and BaseDate), MtM, the collateral only
      // on the first row of a record (else "."), the statistics 1 to 4, the region, then 0,0,1 and
      // the value twice; for example ("P/L","10") in the first record gives
      // "P/L,100,100,10,5,1,2,3,4,EAST,0,0,1,10,10".
      out += std::string(name) + "," + date + "," + date + "," + mtm + "," + (first ? collateral : ".") + ",1,2,3,4," +
             region + ",0,0,1," + value + "," + value + "\n";
      first = false;
    }
    return out;
  };
  // The two summary records give 7 rows each. The simstat row keeps only its date 100, its region
  // and value 7; the scen row keeps only its region and value 8.
  const std::string expected =
      "OutputVariable,EvalDate,BaseDate,MtM,Collateral,Min,Max,Mean,STD,region,SimulationHorizon,"
      "AnalysisNumber,AnalysisPart,Value,BaseCaseValue\n" +
      rows("100", "10", "5", "EAST",
           {{"P/L", "10"}, {"EXPOSURE", "11"}, {"EXPNONET", "12"}, {"RETURN", "13"}, {"LOSS", "21"}, {"GAIN", "22"},
            {"LONGERNAME1", "23"}}) +
      rows("101", "20", "6", "WEST",
           {{"P/L", "20"}, {"EXPOSURE", "31"}, {"EXPNONET", "32"}, {"RETURN", "33"}, {"LOSS", "41"}, {"GAIN", "42"},
            {"LONGERNAME1", "43"}}) +
      "VAR_TOTAL_LONG,100,.,.,.,.,.,.,.,EAST,.,.,.,7,.\n"
      "SCENARIO_A,.,.,.,.,.,.,.,.,WEST,.,.,.,8,.\n";
  EXPECT_EQ(work_csv("_combined_M_"), expected);
  // Every output variable is found, the long name included.
  const struct {
    const char* outvar;
    double east;
  } values[] = {{"P/L", 10}, {"EXPOSURE", 11}, {"EXPNONET", 12}, {"RETURN", 13},
                {"loss", 21}, {"Gain", 22},    {"LongerName1", 23}};
  for (const auto& v : values) {
    SCOPED_TRACE(v.outvar);
    EXPECT_EQ(get(v.outvar, "Value", {{"REGION", "EAST"}}), v.east);
  }
}

TEST_F(CombinedTest, DetailedDebuggingShowsTheCodeAsItRuns) {
  ASSERT_EQ(define_lib(), 0);
  map()->debug = 2;
  LogLines log;
  ASSERT_NE(load(&instance_), nullptr) << log.all();
  const std::vector<std::string> code = submitted(log);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code[0].substr(0, 50), "/* '; /* \"; /* */ ; run; options syntaxcheck notes");
}

TEST_F(CombinedTest, WithoutScenItsRowsAreLeftOut) {
  // Removed before the map is defined, so the load sees no scen member at all.
  std::filesystem::remove(dir_ + "/scen.csv");
  ASSERT_EQ(define_lib(), 0);
  map()->debug = 1;
  LogLines log;
  ASSERT_NE(load(&instance_), nullptr) << log.all();
  const std::vector<std::string> code = submitted(log);
  EXPECT_EQ(std::find(code.begin(), code.end(), "AM.scen (drop = OutputVariableLabel"), code.end());
  EXPECT_EQ(work_csv("_combined_M_").find("SCENARIO_A"), std::string::npos);
  // simstat must still contribute its row even though scen is gone.
  EXPECT_NE(work_csv("_combined_M_").find("VAR_TOTAL_LONG"), std::string::npos) << work_csv("_combined_M_") << log.all();
}

TEST_F(CombinedTest, RefusalsSubmitNothing) {
  const std::string outvars_meta =
      R"({"label": "", "type": "", "variables": [{"name": "name", "type": "char", "length": 16}], "indexes": []})";
  const struct {
    const char* what;
    std::string outvars;
    bool remove_summary;
    std::vector<std::string> lines;
  } cases[] = {
      {"a value that is code", "name\nx; run;\n", false,
       {catalogue_message(667, 665, 2, "AM", "_rd_bc_outvars", 1, "M", 2, "AM"), catalogue_message(667, 667, 12, "_combined_M_", 1, "M"),
        catalogue_message(667, 610, 2, "AM", 1, "M")}},
      {"a value with a blank", "name\nab cd\n", false,
       {catalogue_message(667, 665, 2, "AM", "_rd_bc_outvars", 1, "M", 2, "AM")}},
      {"two variables", "name,other\nloss,x\n", false,
       {catalogue_message(667, 665, 2, "AM", "_rd_bc_outvars", 1, "M", 2, "AM")}},
      {"no summary", "name\nloss\n", true,
       {catalogue_message(667, 665, 2, "AM", "summary", 1, "M", 2, "AM"), catalogue_message(667, 610, 2, "AM", 1, "M")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A sentinel combined file; each case checks at the end that it is unchanged, which shows that
    // no code ran.
    std::ofstream(work_ + "/_combined_m_.csv") << "OutputVariable,AnalysisNumber\nKEEP,0\n";
    write("_rd_bc_outvars", c.outvars, c.outvars.find(',') == std::string::npos ? outvars_meta : "");
    if (c.outvars.find(',') != std::string::npos) std::filesystem::remove(dir_ + "/_rd_bc_outvars.meta.json");
    if (c.remove_summary) std::filesystem::rename(dir_ + "/summary.csv", dir_ + "/summary.keep");
    ASSERT_EQ(define_lib("AM", "_combined_M_"), 0);
    map()->debug = 1;
    LogLines log;
    // The return value is not checked; refusal is shown by the log lines, by the absence of a
    // submission and by the untouched sentinel.
    load(&instance_);
    for (const auto& l : c.lines) EXPECT_TRUE(log.holds(l)) << l << "\n" << log.all();
    EXPECT_FALSE(log.holds("SUBMITTING:")) << log.all();
    EXPECT_EQ(work_csv("_combined_M_"), "OutputVariable,AnalysisNumber\nKEEP,0\n");
    if (c.remove_summary) std::filesystem::rename(dir_ + "/summary.keep", dir_ + "/summary.csv");
    // Frees the map, so the next case defines a new one instead of redefining this one.
    release();
  }
}

}  // namespace
}  // namespace amtest
