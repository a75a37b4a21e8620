// A FIT that fails for its data, through the zok program: its one error
// names it and its BY group, the other statements and groups still run and
// their data sets are written, the failed one's data set keeps what it held,
// and the step completes with errors (exit status 1).  A step that fails
// outright keeps nothing it wrote.  Calibrated parameters outside their
// family fail their FIT.
//
// Data (copula_failure/, written by tests/oracles/copula_failure_data.py,
// which checks these taus): neg3.csv x, y, z with tau(x, y) > 0 and the other
// two pairs negative, so a Frank copula of the three has no starting THETA;
// clayneg.csv every pair negative (the Clayton THETAs' mean is negative);
// gumneg.csv two variables with a negative tau; groups.csv BY groups g = 1,
// 2, 3 where only group 2 is like neg3.csv.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;

struct CopulaFailure : ::testing::Test {
  ScratchLibrary lib{"copula_failure"};

  zok_result run(const std::string& program) {
    const std::string prog = write_program(program);
    zok_result r = run_zok("run " + prog + " --lib d=" + lib.dir() + " --option LINESIZE=256");
    std::remove(prog.c_str());
    return r;
  }
  std::string file(const std::string& name) const { return slurp(lib.dir() + "/" + name); }
  // The data rows of a data set (its CSV without the header).
  std::vector<std::string> rows(const std::string& member) const {
    std::vector<std::string> out;
    std::istringstream in(file(member + ".csv"));
    std::string l;
    std::getline(in, l);
    while (std::getline(in, l))
      if (!l.empty()) out.push_back(l);
    return out;
  }
};

std::vector<std::string> errors(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("ERROR:", 0) == 0) out.push_back(l);
  return out;
}

const char kCompleted[] =
    "ERROR: The COPULA procedure ended with return code 4. It completed with errors: the output of its "
    "statements that succeeded has been kept.";

// FIT2 fails (no Frank THETA from a negative tau with three variables); FIT1
// and FIT3 are written, FIT2's data set keeps the version it had.
TEST_F(CopulaFailure, AFailedFitLosesNoOtherResults) {
  for (const char* method : {"mle", "cal"}) {
    SCOPED_TRACE(method);
    for (const char* m : {"o8n", "ofr", "ogu"}) {
      fs::remove(lib.dir() + "/" + m + ".csv");
      fs::remove(lib.dir() + "/" + m + ".meta.json");
    }
    std::ofstream(lib.dir() + "/ofr.csv") << "before\n1\n";
    const std::string m = std::string(" method=") + method;
    zok_result r = run("proc copula data=d.neg3; var x y z;\n"
                       "  fit normal / outcopula=d.o8n;\n"
                       "  fit frank /" + m + " outcopula=d.ofr;\n"
                       "  fit gumbel /" + m + " outcopula=d.ogu;\nrun;\n");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> errs = errors(r.err);
    ASSERT_EQ(errs.size(), 2u) << r.err;
    EXPECT_EQ(errs[0], "ERROR: FIT FIT2: starting values could not be computed from Kendall's tau.");
    EXPECT_EQ(errs[1], kCompleted);
    EXPECT_EQ(rows("o8n").size(), 3u) << r.err;  // one COR row per variable
    const std::vector<std::string> gumbel = rows("ogu");
    ASSERT_EQ(gumbel.size(), 2u) << r.err;  // PARM and STD
    EXPECT_EQ(gumbel[0].rfind("FIT3,GUMBEL,", 0), 0u) << gumbel[0];
    EXPECT_EQ(file("ofr.csv"), "before\n1\n");
    EXPECT_FALSE(fs::exists(lib.dir() + "/ofr.meta.json"));
    // Nothing of the failed FIT is printed.
    EXPECT_EQ(r.out.find("Frank"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Gumbel"), std::string::npos) << r.out;
  }
}

// Group 2 fails; groups 1 and 3 are fitted and written.
TEST_F(CopulaFailure, AGroupThatFailsLosesNoOtherGroup) {
  zok_result r = run("proc copula data=d.groups; by g; var x y z;\n"
                     "  fit frank / outcopula=d.bygrp print=noprint;\nrun;\n");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> errs = errors(r.err);
  ASSERT_EQ(errs.size(), 2u) << r.err;
  EXPECT_EQ(errs[0], "ERROR: FIT FIT1 (BY group g=2): starting values could not be computed from Kendall's tau.");
  EXPECT_EQ(errs[1], kCompleted);
  std::vector<std::string> groups;
  for (const std::string& row : rows("bygrp")) groups.push_back(row.substr(0, row.find(',')));
  EXPECT_EQ(groups, (std::vector<std::string>{"1", "1", "3", "3"}));
}

// A THETA calibrated from Kendall's tau outside the family's range fails its
// FIT: one error with the family, the value and the bound; nothing written.
TEST_F(CopulaFailure, ACalibratedThetaOutsideTheFamilyFailsItsFit) {
  const struct {
    const char* program;
    const char* family;
    const char* error;
  } cases[] = {
      {"proc copula data=d.clayneg; var x y z; fit clayton / method=cal outcopula=d.cal; run;", "Clayton",
       "ERROR: FIT FIT1: THETA of the Clayton copula calibrated from Kendall's tau is -0.4193076936, below "
       "the family's lower bound 1.053671212772351e-08; the FIT has no estimates."},
      {"proc copula data=d.gumneg; var x y; fit gumbel / method=cal outcopula=d.cal; run;", "Gumbel",
       "ERROR: FIT FIT1: THETA of the Gumbel copula calibrated from Kendall's tau is 1, below the family's "
       "lower bound 1.0000000105367122; the FIT has no estimates."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    zok_result r = run(c.program);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> errs = errors(r.err);
    ASSERT_EQ(errs.size(), 2u) << r.err;
    EXPECT_EQ(errs[0], c.error);
    EXPECT_EQ(errs[1], kCompleted);
    EXPECT_FALSE(lib.has("cal"));
    EXPECT_EQ(r.out.find(c.family), std::string::npos) << r.out;  // no table of the FIT
  }
}

// A step that fails keeps nothing it wrote: an unknown input data set, and a
// failure that leaves nothing sound to go on after a FIT that succeeded.
TEST_F(CopulaFailure, AFailedStepLeavesEveryDataSetAsItWas) {
  zok_result r = run("proc copula data=d.neg3; var x y; fit normal / outcopula=d.kept; run;");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = file("kept.csv"), meta = file("kept.meta.json");
  ASSERT_FALSE(csv.empty());
  for (const char* program :
       {"proc copula data=d.nosuch; var x y; fit normal / outcopula=d.kept; run;",
        "proc copula data=d.neg3; var x y; fit normal / outcopula=d.kept;\n"
        "  fit clayton / outcopula=d.other; nloptions technique=levmar; run;"}) {
    SCOPED_TRACE(program);
    r = run(program);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("completed with errors"), std::string::npos) << r.err;
    EXPECT_EQ(file("kept.csv"), csv);
    EXPECT_EQ(file("kept.meta.json"), meta);
    EXPECT_FALSE(lib.has("other"));
  }
}

}  // namespace
