// What a COPULA step leaves in the library when a FIT has nothing to fit,
// and the warning of a SIMULATE named like a FIT it does not draw from.
//
// Data (copula_outputs/, made by a seeded script of y = 0.7x + 0.3e, x and
// e uniform): one.csv a single row; groups.csv three BY groups of one row;
// mixed.csv a BY group of one row and one of 40; pairs.csv 200 rows;
// keep.csv a data set the programs write over, whose earlier contents
// must survive a FIT that fits nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

class CopulaOutputs : public ::testing::Test {
 protected:
  zok_result run(const std::string& program) { return run_with_library(program, dir); }
  std::string keep_text() const { return slurp(dir + "/keep.csv"); }

  ScratchLibrary library{"copula_outputs"};
  const std::string dir = library.dir();
};

const char kNeverFitted[] = "the copula was fitted in no BY group; its output data sets are not written.";

// A FIT that gets no estimate in any group writes nothing: the old data set
// stays, and the step completes with errors.  One estimate anywhere writes
// the data set.
TEST_F(CopulaOutputs, AFitWithNoEstimateKeepsTheOldDataSet) {
  const std::string before = keep_text();
  struct fit_case {
    const char* label;
    const char* program;
    bool written;
  };
  const fit_case cases[] = {
      {"one row", "proc copula data=d.one; var a b; fit clayton / marginals=uniform outcopula=d.keep; run;",
       false},
      {"BY groups of one row each",
       "proc copula data=d.groups; by g; var a b; fit clayton / marginals=uniform outcopula=d.keep; run;",
       false},
      {"pseudo-observations too",
       "proc copula data=d.one; var a b; fit frank / marginals=uniform outpseudo=d.keep; run;", false},
      {"a group of one row and a group of 40",
       "proc copula data=d.mixed; by g; var a b; fit clayton / marginals=uniform outcopula=d.keep; run;",
       true},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.program);
    const zok_result r = run(c.program);
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find(kNeverFitted), std::string::npos) << r.err;
      EXPECT_NE(keep_text(), before);
      EXPECT_NE(r.err.find("NOTE: The data set D.KEEP has "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("ERROR: FIT FIT1: " + std::string(kNeverFitted)), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("completed with errors"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("The data set D.KEEP has"), std::string::npos) << r.err;
      EXPECT_EQ(keep_text(), before);
    }
  }
}

// The FIT that failed keeps nothing, the other FIT of the step keeps its
// estimates.
TEST_F(CopulaOutputs, TheOtherFitOfTheStepIsKept) {
  const std::string before = keep_text();
  const zok_result r = run(
      "proc copula data=d.mixed; by g; var a b;\n"
      "fit clayton / marginals=uniform outcopula=d.est;\n"
      "fit frank / marginals=uniform outcopula=d.keep; run;\n"
      "proc copula data=d.one; var a b; fit clayton / marginals=uniform outcopula=d.keep;\n"
      "fit gumbel / marginals=uniform outcopula=d.est2; run;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(library.has("est"));
  EXPECT_FALSE(library.has("est2"));
  EXPECT_NE(keep_text(), before);  // the first step's FRANK estimates
  EXPECT_NE(r.err.find("ERROR: FIT FIT2: " + std::string(kNeverFitted)), std::string::npos) << r.err;
}

// A SIMULATE draws from the nearest FIT before it; when its name is that of
// another FIT, the log says which FIT it draws from.
TEST_F(CopulaOutputs, ASimulateNamedLikeAnotherFitWarns) {
  struct sim_case {
    const char* label;
    const char* statements;
    const char* warning;  // empty: none
  };
  const sim_case cases[] = {
      {"named like the first of two FITs",
       "fit t (name=tfit) / marginals=uniform; fit clayton / marginals=uniform;\n"
       "simulate tfit / ndraws=50 seed=3 outuniform=d.sim;",
       "WARNING: The SIMULATE statement tfit draws from the last FIT statement before it, FIT2, not "
       "from the FIT statement of the same name."},
      {"names match in any case",
       "fit t (name=TFit) / marginals=uniform; fit frank (name=last) / marginals=uniform;\n"
       "simulate tfit / ndraws=50 seed=3 outuniform=d.sim;",
       "WARNING: The SIMULATE statement tfit draws from the last FIT statement before it, last, not"},
      {"named like the FIT it draws from",
       "fit clayton / marginals=uniform; fit t (name=tfit) / marginals=uniform;\n"
       "simulate tfit / ndraws=50 seed=3 outuniform=d.sim;",
       ""},
      {"named like no FIT",
       "fit t (name=tfit) / marginals=uniform; fit clayton / marginals=uniform;\n"
       "simulate draws / ndraws=50 seed=3 outuniform=d.sim;",
       ""},
      {"not named", "fit t (name=tfit) / marginals=uniform; fit clayton / marginals=uniform;\n"
                    "simulate / ndraws=50 seed=3 outuniform=d.sim;",
       ""},
  };
  for (const sim_case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.statements);
    const zok_result r =
        run(std::string("proc copula data=d.pairs; var a b; ") + c.statements + " run;");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(library.has("sim"));
    if (*c.warning) EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    else EXPECT_EQ(r.err.find("draws from the last FIT statement"), std::string::npos) << r.err;
  }
}

}  // namespace
