// Maximum-likelihood fits through the zok program and the optimization
// server: a t copula of four variables and Archimedean copulas converge under
// several NLOPTIONS techniques to the same maximum, the iteration history
// reaches the log through the procedure's log handler, and an iteration
// limit is reported.
//
// copula_bridge/t4.csv: 150 rows of a four-variable t sample (5 degrees of
// freedom, positive correlations) written once with a seeded generator.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

zok_result run_program(const std::string& body) {
  const std::string prog = write_program(body);
  zok_result r = run_zok("run " + prog + " --lib dat=" + std::string(ZOK_E2E_DATA) + "/copula_bridge");
  std::remove(prog.c_str());
  return r;
}

// The estimates of the listing's "Parameter Estimates" rows named `name`.
std::vector<double> estimates(const std::string& listing, const std::string& name) {
  std::vector<double> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, value;
    if (words >> first >> value && first == name) {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (end && *end == '\0') out.push_back(v);
    }
  }
  return out;
}

TEST(CopulaBridge, TFitOfFourVariablesConverges) {
  const zok_result r = run_program("proc copula data=dat.t4; var a b c d; fit t; run;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Convergence criterion satisfied."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Newton-Raphson"), std::string::npos) << r.out;
  const auto df = estimates(r.out, "DF");
  ASSERT_EQ(df.size(), 1u) << r.out;
  // Drawn with 5 degrees of freedom: the estimate lies inside the bounds, well
  // away from them.
  EXPECT_GT(df[0], 1.5);
  EXPECT_LT(df[0], 30.0);
}

TEST(CopulaBridge, TechniquesReachTheSameMaximum) {
  struct Case {
    const char* family;
    const char* technique;  // empty: the default
  };
  const char* families[] = {"clayton", "gumbel", "frank"};
  const char* techniques[] = {"", "newrap", "quanew", "trureg", "dbldog", "congra", "nmsimp"};
  for (const char* family : families) {
    double reference = 0;
    for (const char* tech : techniques) {
      SCOPED_TRACE(std::string(family) + " " + tech);
      std::string program = std::string("proc copula data=dat.t4; var a b; fit ") + family + ";";
      if (*tech) program += std::string(" nloptions technique=") + tech + ";";
      program += " run;";
      const zok_result r = run_program(program);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("Convergence criterion satisfied."), std::string::npos) << r.out;
      const auto theta = estimates(r.out, "theta");
      ASSERT_EQ(theta.size(), 1u) << r.out;
      if (!*tech) {
        reference = theta[0];
        continue;
      }
      // The simplex stops on the parameter's own tolerance.
      const double tol = std::string(tech) == "nmsimp" ? 1e-3 : 1e-4;
      EXPECT_NEAR(theta[0], reference, tol * std::fabs(reference));
    }
  }
}

TEST(CopulaBridge, IterationHistoryReachesTheLog) {
  const zok_result r =
      run_program("proc copula data=dat.t4; var a b; fit gumbel / itprint; nloptions technique=quanew; run;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NOTE: The quasi-Newton optimization technique is used"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Iter"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NOTE: Convergence criterion"), std::string::npos) << r.err;
  // Without ITPRINT the server writes nothing.
  const zok_result quiet = run_program("proc copula data=dat.t4; var a b; fit gumbel; run;");
  EXPECT_EQ(quiet.err.find("Iter"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("optimization technique"), std::string::npos) << quiet.err;
}

TEST(CopulaBridge, IterationLimitIsLoggedWhenNotPrinted) {
  const zok_result printed =
      run_program("proc copula data=dat.t4; var a b c d; fit t; nloptions maxiter=1; run;");
  EXPECT_NE(printed.out.find("iteration limit"), std::string::npos) << printed.out;
  EXPECT_EQ(printed.err.find("iteration limit"), std::string::npos) << printed.err;
  const zok_result quiet =
      run_program("proc copula data=dat.t4; var a b c d; fit t; nloptions maxiter=1 noprint; run;");
  EXPECT_NE(quiet.err.find("The iteration limit was reached after 1 iterations."), std::string::npos)
      << quiet.err;
}

}  // namespace
