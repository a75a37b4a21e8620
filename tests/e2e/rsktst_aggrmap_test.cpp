// The AGGRMAP statement through the zok program: the values a user reads
// through a map, the parent search, the definition it prints, and the
// failures a user meets.
#include <gtest/gtest.h>

#include "run_util.h"

namespace {

// Fixture for every test in this file; it only hands RsktProgram the name "rsktst_aggrmap", so
// run() and file() come from the base class.
class AggrmapProgram : public RsktProgram {
 protected:
  AggrmapProgram() : RsktProgram("rsktst_aggrmap") {}
};

// The "returned" lines of the log, in order.
std::vector<std::string> returned(const std::string& log) {
  // Scans for each "AGGR_ATTRIBUTE(" and keeps the text from that match up to the next newline, so
  // each entry starts at the marker even when the line has a prefix.
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find("AGGR_ATTRIBUTE(", at)) != std::string::npos) {
    // With no newline after the last match, end is npos, substr keeps the rest of the log, and the
    // next find from npos ends the loop.
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(at, end - at));
    // Resuming at the newline rather than at at+1 means one line yields one entry.
    at = end;
  }
  return out;
}

TEST_F(AggrmapProgram, ValuesThroughMaps) {
  // All four statements run in one program and use different spellings: GET_ATTRIBUTE_VALUE,
  // GET_ATTR_VALUE, AGGRATTR, and AGGRMAPPING with BENCHMARK= and AGGR_ATTRIBUTE. Yet every call
  // logs as AGGR_ATTRIBUTE.
  zok_result r = run(
      "aggrmap m mapdata=d.map resultdata=d.res ccvars(region desk) ccvalues(\"EAST\" \"FX\")\n"
      "  get_attribute_value(\"pl\", \"value\") showmap showcurrent print;\n"
      "aggrmap p mapdata=d.map2 resultdata=d.res checkparent ccvars(region desk) ccvalues(\"EAST\" \"OPT\")\n"
      "  get_attr_value(\"PL\", \"MtM\");\n"
      "aggrmap p mapdata=d.map2 resultdata=d.res ccvars(region desk) ccvalues(\"EAST\" \"OPT\")\n"
      "  aggrattr(\"PL\", \"MtM\");\n"
      "aggrmapping p mapdata=d.map2 benchmark=d.res ccvars(region desk) ccvalues(\"TOTAL\" \"FX\")\n"
      "  aggr_attribute(\"Loss[ 3]\", \"Value\");");
  EXPECT_EQ(r.status, 0) << r.err;
  // The two calls on map p differ only in CHECKPARENT. With it the lookup returns 41; without it
  // the value is missing (".").
  EXPECT_EQ(returned(r.err), (std::vector<std::string>{
                                 "AGGR_ATTRIBUTE( \"m\", \"pl\", \"value\" ) returned 300.000000",
                                 "AGGR_ATTRIBUTE( \"p\", \"PL\", \"MtM\" ) returned 41.000000",
                                 "AGGR_ATTRIBUTE( \"p\", \"PL\", \"MtM\" ) returned .",
                                 "AGGR_ATTRIBUTE( \"p\", \"Loss[ 3]\", \"Value\" ) returned 7.000000",
                             }))
      << r.err;
  // SHOWMAP lists the loaded mappings in this order; the second one maps REGION EAST to TOTAL.
  EXPECT_NE(r.err.find("Aggregation Mappings Loaded:\n"
                       "{FROM_CCV=region, FROM_VAL=_DEFAULT_, TO_CCV=REGION, TO_VAL=_DEFAULT_}\n"
                       "{FROM_CCV=REGION, FROM_VAL=EAST, TO_CCV=REGION, TO_VAL=TOTAL}\n"),
            std::string::npos)
      << r.err;
  // SHOWCURRENT shows the class values after mapping: EAST becomes TOTAL while DESK keeps FX. That
  // selects the TOTAL,FX row of d.res, whose Value 300 is the first returned value.
  EXPECT_NE(r.err.find("   \"REGION\"='TOTAL'\n   \"DESK\"='FX'\n"), std::string::npos) << r.err;
  // PRINT writes the definition to the print output.
  EXPECT_NE(r.out.find("Aggregation map: m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MAPDATA: d.map"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Result data set: d.res"), std::string::npos) << r.out;
  // OutputVariable was made upper case in the user's data set.
  EXPECT_EQ(file("res").rfind("OutputVariable,AnalysisNumber,SimulationHorizon,SimulationCase,REGION,DESK,Value,MtM,"
                              "Note\nPL,0,0,.,TOTAL,FX,300,310,a\n",
                              0),
            0u)
      << file("res");
}

TEST_F(AggrmapProgram, ValuesThatCannotBeRead) {
  // Each of the five statements fails in its own way. The third passes a single-quoted name
  // holding double quotes, which is reported as one literal output variable name.
  zok_result r = run(
      "aggrmap m mapdata=d.map2 resultdata=d.res get_attribute_value(\"nope\", \"value\");\n"
      "aggrmap m mapdata=d.map2 resultdata=d.res get_attribute_value(\"PL\", \"Note\");\n"
      "aggrmap m mapdata=d.map2 resultdata=d.res get_attribute_value('PL\" or \"1\"=\"1', \"value\");\n"
      "aggrmap m mapdata=d.map2;\n"
      "aggrmap m mapdata=d.map2 resultdata=d.res ccvars(region desk) ccvalues(\"TOTAL\")\n"
      "  get_attribute_value(\"PL\", \"value\");");
  EXPECT_EQ(r.status, 1) << r.err;
  // No statement reached a returned value, so the log has no AGGR_ATTRIBUTE lines.
  EXPECT_TRUE(returned(r.err).empty()) << r.err;
  // Each message is searched for anywhere in the log, so their order is not checked.
  for (const char* line : {
           "ERROR: The output variable nope has no results in the aggregation map m.",
           "ERROR: The attribute Note in the result data set d.res of the aggregation map m is not numeric.",
           "ERROR: The output variable PL\" or \"1\"=\"1 has no results in the aggregation map m.",
           "ERROR: The aggregation map m needs a result data set or a result library.",
           "ERROR: CCVARS= and CCVALUES= options must match.",
       })
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  // Without PRINT, nothing goes to the print output.
  EXPECT_EQ(r.out, "");
}

TEST_F(AggrmapProgram, ValuesThroughAResultLibrary) {
  // RESULTSLIB= takes the place of RESULTDATA=. Names such as "LongerName1" and "P/L" are read
  // through it, and WEST with scenario_a gives missing.
  zok_result r = run(
      "aggrmap m mapdata=d.mapr resultslib=d ccvars(region) ccvalues(\"EAST\")\n"
      "  get_attribute_value(\"LongerName1\", \"value\");\n"
      "aggrmap m mapdata=d.mapr resultslib=d ccvars(region) ccvalues(\"WEST\")\n"
      "  get_attribute_value(\"scenario_a\", \"value\");\n"
      "aggrmap m mapdata=d.mapr resultslib=d ccvars(region) ccvalues(\"EAST\")\n"
      "  get_attribute_value(\"P/L\", \"value\");");
  EXPECT_EQ(r.status, 0) << r.err;
  // The library's data sets are first combined into _combined_m_ for map m.
  EXPECT_NE(r.err.find("NOTE: The combined result data set _combined_m_ is built for the aggregation map m.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(returned(r.err), (std::vector<std::string>{
                                 "AGGR_ATTRIBUTE( \"m\", \"LongerName1\", \"value\" ) returned 23.000000",
                                 "AGGR_ATTRIBUTE( \"m\", \"scenario_a\", \"value\" ) returned .",
                                 "AGGR_ATTRIBUTE( \"m\", \"P/L\", \"value\" ) returned 10.000000",
                             }))
      << r.err;
}

}  // namespace
