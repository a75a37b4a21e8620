// The programs the risk engine's aggregation map generates, line by line as it
// queues them: the prologue, the combined result data set built from a result
// library, and the upper-casing of OutputVariable.
#include <algorithm>
#include <cstring>

#include "lang_fixture.h"

namespace {

using lang_test::Environment;
using lang_test::Library;
using lang_test::LogLines;

// Run on its own before the generated programs, in the same environment. The combined-result test
// later reads ERRORCHECK back as "strict" and finds NONOTES set and NOTES not, so options set here
// outlast this run.
const char* const kPrologue =
    "/* '; /* \"; /* */ ; run; options nosyntaxcheck nonotes nosource replace errorcheck=strict "
    "DKROCOND=NOWARN obs=max;";

// The combined code as queued for library T and result T.RES; `row15` is the
// statement that measures an output variable's name.
std::string combined_code(const std::string& row15, bool simstat, bool scen) {
  // getmaxlen opens the data set and upper-cases each variable name. For each name that stands as
  // a whole word in the upper-cased list, it raises maxlen (which starts at minlen) to row15's
  // measure of that name. Measured with length(), LOSS, GAIN and LONGERNAME1 give 11; that becomes
  // outvar_maxlength and the LENGTH of OutputVariable. The last row leaves SET open so that
  // optional data sets can be appended.
  const std::vector<std::string> rows = {
      "%macro alloutvars;",
      "%do i = 1 %to &n_outvars; &&outvar&i %end;",
      "%mend alloutvars;",
      "%macro getmaxlen(ds, varlist, minlen);",
      "data _null_;",
      "maxlen  = &minlen;",
      "varlist = UPCASE(&varlist);",
      "dsid = open(\"&ds\");",
      "if dsid then do;",
      "nvars = attrn(dsid, 'NVARS');",
      "do i = 1 to nvars;",
      "varname = UPCASE(varname(dsid,i));",
      "idx = indexw(varlist, varname);",
      "if idx then do;",
      row15,
      "maxlen = max(maxlen, varlen);",
      "end;",
      "end;",
      "end;",
      "call symput('maxlen', maxlen);",
      "run;",
      "%mend;",
      "%let maxlen = 8;",
      "%getmaxlen(T.summary, \"%alloutvars\", 8);",
      "%let outvar_maxlength = &maxlen;",
      "%macro outvar_list;",
      "%do i = 1 %to &n_outvars; &&outvar&i aR_&&outvar&i %end;",
      "%mend outvar_list;",
      "%macro make_new_summary;",
      "data _summary_(drop=exposure expnonet return",
      "%outvar_list",
      "VaR VaRPct VaR_L VaR_U VaRPct_L VaRPct_U",
      "XaR XaRPct XaR_L XaR_U XaRPct_L XaRPct_U",
      "rename=(InstMin = Min",
      "InstMax = Max",
      "InstMean = Mean",
      "InstSTD = STD));",
      "length OutputVariable $ &outvar_maxlength;",
      "format EvalDate NLDATE.;",
      "set T.summary;",
      "EvalDate = BaseDate;",
      "SimulationHorizon = 0;",
      "AnalysisNumber = 0;",
      "AnalysisPart = 1;",
      "Value = MtM;",
      "BaseCaseValue = Value;",
      "OutputVariable = \"P/L\";",
      "output;",
      "Collateral = .;",
      "Value = Exposure;",
      "BaseCaseValue = Value;",
      "OutputVariable = \"EXPOSURE\";",
      "output;",
      "Value = ExpNoNet;",
      "BaseCaseValue = Value;",
      "OutputVariable = \"EXPNONET\";",
      "output;",
      "Value = Return;",
      "BaseCaseValue = Value;",
      "OutputVariable = \"RETURN\";",
      "output;",
      "%do j=1 %to &n_outvars;",
      "Value = &&outvar&j;",
      "BaseCaseValue = Value;",
      "OutputVariable = \"&&outvar&j\";",
      "output;",
      "%end;",
      "run;",
      "%mend make_new_summary;",
      "%make_new_summary;",
      "data T.RES;",
      "set _summary_",
  };
  // The names are upper-case here, while summary.csv spells them Loss, Gain and LongerName1. The
  // match in getmaxlen works only because UPCASE is applied to both sides.
  std::string code = "%let outvar1 = LOSS;\n%let outvar2 = GAIN;\n%let outvar3 = LONGERNAME1;\n"
                     "%let n_outvars=3;\n";
  // Each row becomes one line of text, and Environment::run queues the text line by line.
  for (const std::string& r : rows) code += r + "\n";
  // simstat joins the SET list with its label and Exposure dropped, and SimulationPart and _date_
  // renamed. Its row therefore lands in the OutputVariable and EvalDate columns of the summary
  // rows.
  if (simstat)
    code += "T.simstat (drop = SimulationPartLabel\nExposure\nrename = ( SimulationPart=OutputVariable\n"
            "_date_=EvalDate ) )\n";
  if (scen) code += "T.scen (drop = OutputVariableLabel\n)\n";
  // The semicolon ends the SET statement. UPCASE then runs on every row of T.RES, so scenario_a
  // comes out as SCENARIO_A and VaR_total_long as VAR_TOTAL_LONG.
  code += ";\nOutputVariable = UPCASE(OutputVariable);\nrun;\n \n";
  return code;
}

// Each summary observation becomes seven rows: four fixed ones plus three output variables.
// simstat and scen add one row each.
void write_library(const Library& lib) {
  lib.write("summary.csv",
            "BaseDate,MtM,Exposure,ExpNoNet,Return,Collateral,InstMin,InstMax,InstMean,InstSTD,region,"
            "Loss,Gain,LongerName1\n"
            "100,10,11,12,13,5,1,2,3,4,EAST,21,22,23\n"
            "101,20,31,32,33,6,1,2,3,4,WEST,41,42,43\n");
  lib.write("simstat.csv",
            "SimulationPartLabel,Exposure,SimulationPart,_date_,Value,region\n"
            "label,99,VaR_total_long,100,7,EAST\n");
  lib.write("scen.csv", "OutputVariableLabel,OutputVariable,Value,region\nlabel,scenario_a,8,WEST\n");
}

// OutputVariable comes first because its LENGTH statement precedes SET, and EvalDate comes next
// because of FORMAT. Then come the kept T.summary columns with InstMin..InstSTD renamed, and
// finally the variables the step computes.
const char* const kHeader =
    "OutputVariable,EvalDate,BaseDate,MtM,Collateral,Min,Max,Mean,STD,region,SimulationHorizon,"
    "AnalysisNumber,AnalysisPart,Value,BaseCaseValue\n";

// The rows of one summary observation: P/L with the collateral, then the
// others without it.
std::string summary_rows(const char* date, const char* mtm, const char* collateral, const char* region,
                         const std::vector<std::pair<const char*, const char*>>& values) {
  std::string s;
  bool first = true;
  for (const auto& [name, value] : values) {
    // The date fills EvalDate and BaseDate. ",1,2,3,4," are Min to STD, ",0,0,1," are
    // SimulationHorizon, AnalysisNumber and AnalysisPart, and value fills both Value and
    // BaseCaseValue.
    s += std::string(name) + "," + date + "," + date + "," + mtm + "," + (first ? collateral : ".") +
         ",1,2,3,4," + region + ",0,0,1," + value + "," + value + "\n";
    // Only the first row, P/L, carries the collateral, because the step sets Collateral to missing
    // after its first output.
    first = false;
  }
  return s;
}

TEST(GeneratedPrograms, CombinedResultFromALibrary) {
  Library lib;
  write_library(lib);
  Environment env;
  LogLines log;
  EXPECT_EQ(env.run(kPrologue), 0);
  EXPECT_EQ(env.run(combined_code("varlen = length(varname);", true, true)), 0) << log.all();
  EXPECT_EQ(log.count_starting("ERROR:"), 0) << log.all();
  // 11 is the length of LONGERNAME1, the longest of the three names.
  EXPECT_EQ(env.symbol("OUTVAR_MAXLENGTH"), "11");

  // The simstat and scen rows carry only Value, region and, for simstat, the renamed EvalDate;
  // every other column is missing.
  const std::string expected =
      std::string(kHeader) +
      summary_rows("100", "10", "5", "EAST",
                   {{"P/L", "10"}, {"EXPOSURE", "11"}, {"EXPNONET", "12"}, {"RETURN", "13"},
                    {"LOSS", "21"}, {"GAIN", "22"}, {"LONGERNAME1", "23"}}) +
      summary_rows("101", "20", "6", "WEST",
                   {{"P/L", "20"}, {"EXPOSURE", "31"}, {"EXPNONET", "32"}, {"RETURN", "33"},
                    {"LOSS", "41"}, {"GAIN", "42"}, {"LONGERNAME1", "43"}}) +
      "VAR_TOTAL_LONG,100,.,.,.,.,.,.,.,EAST,.,.,.,7,.\n"
      "SCENARIO_A,.,.,.,.,.,.,.,.,WEST,.,.,.,8,.\n";
  // The T.RES step takes the longest length among its SET data sets. _summary_ brings 11,
  // VaR_total_long brings 14, so the layout below reads $14.
  EXPECT_EQ(lib.csv("res"), expected);
  // OutputVariable is as long as the longest value any part brings.
  EXPECT_EQ(lib.layout("res").substr(0, 40), "OutputVariable $14; EvalDate 8 NLDATE.; ");
  // The options of the prologue stay in the environment.
  const char* text = nullptr;
  // An option the prologue set returns 2 and its text; NOTES returns 0 after NONOTES.
  EXPECT_EQ(zok_lang_option(env.handle(), "ERRORCHECK", nullptr, &text, nullptr), 2);
  EXPECT_STREQ(text, "strict");
  EXPECT_EQ(zok_lang_option(env.handle(), "NONOTES", nullptr, &text, nullptr), 2);
  EXPECT_EQ(zok_lang_option(env.handle(), "NOTES", nullptr, &text, nullptr), 0);
}

TEST(GeneratedPrograms, WithoutSimstatAndScen) {
  Library lib;
  write_library(lib);
  Environment env;
  LogLines log;
  EXPECT_EQ(env.run(combined_code("varlen = length(varname);", false, false)), 0) << log.all();
  const std::string csv = lib.csv("res");
  EXPECT_EQ(csv.substr(0, std::strlen(kHeader)), kHeader);
  // One header line plus seven rows for each of the two summary observations.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 14);
  EXPECT_EQ(csv.find("VAR_TOTAL_LONG"), std::string::npos);
  // With no simstat row, the length stays at the 11 from LENGTH.
  EXPECT_EQ(lib.layout("res").substr(0, 19), "OutputVariable $11;");
}

// Measuring the variables' storage lengths, as the code first did, makes the
// name variable 8 long: the interpreter runs it as written and the long name is cut.
TEST(GeneratedPrograms, StorageLengthsCutLongNames) {
  Library lib;
  write_library(lib);
  Environment env;
  LogLines log;
  EXPECT_EQ(env.run(combined_code("varlen = varlen(dsid,i);", false, false)), 0) << log.all();
  // The three listed variables are numeric and stored in 8 bytes, so maxlen never rises above its
  // starting 8.
  EXPECT_EQ(env.symbol("OUTVAR_MAXLENGTH"), "8");
  const std::string csv = lib.csv("res");
  // The leading newline and ",100," tie the match to the first observation's row, where
  // LONGERNAME1 is cut to eight characters.
  EXPECT_NE(csv.find("\nLONGERNA,100,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("LONGERNAME1"), std::string::npos);
}

TEST(GeneratedPrograms, UpperCasingOutputVariable) {
  Library lib;
  // The values are mixed-case, lower-case and upper-case; the other columns must pass through
  // unchanged.
  lib.write("res.csv", "OutputVariable,AnalysisNumber,Value\npl,0,1\nLoss_3,0,2\nVALUE,1,3\n");
  Environment env;
  LogLines log;
  EXPECT_EQ(env.run(kPrologue), 0);
  EXPECT_EQ(env.run("data T.res;\nmodify T.res;\noutputvariable = UPCASE(outputvariable);\nrun;\n \n"), 0)
      << log.all();
  // MODIFY rewrites the data set in place: the header keeps its spelling even though the program
  // wrote outputvariable in lower case.
  EXPECT_EQ(lib.csv("res"), "OutputVariable,AnalysisNumber,Value\nPL,0,1\nLOSS_3,0,2\nVALUE,1,3\n");

  // No such data set, or no character OutputVariable: an error, nothing written.
  lib.write("num.csv", "OutputVariable,Value\n1,2\n");
  EXPECT_EQ(env.run("data T.nothere;\nmodify T.nothere;\noutputvariable = UPCASE(outputvariable);\nrun;"),
            HOST_LANG_RUN_FAILED);
  // num.csv's OutputVariable reads as numeric, and UPCASE of a number is refused rather than
  // converted.
  EXPECT_EQ(env.run("data T.num;\nmodify T.num;\noutputvariable = UPCASE(outputvariable);\nrun;"),
            HOST_LANG_RUN_UNSUPPORTED);
  // The file still holds exactly the text written above.
  EXPECT_EQ(lib.csv("num"), "OutputVariable,Value\n1,2\n");
  // One ERROR line for each of the two refused runs.
  EXPECT_EQ(log.count_starting("ERROR:"), 2) << log.all();
}

}  // namespace
