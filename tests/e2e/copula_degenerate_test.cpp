// PROC COPULA on degenerate data and broken programs, through the zok
// program: each program gives its message and exit status and loses nothing
// silently.
//
// Data (copula_degenerate/): binary.csv 200 independent 0/1 pairs (phi
// coefficient -0.017); same.csv 40 rows with y = x; constant.csv a column c
// that is 2.5 in every row; tau0.csv 8 rows whose Kendall's tau is exactly 0
// (14 concordant and 14 discordant pairs); unusable.csv 30 rows with Inf,
// -Inf, NaN and a missing value in three of them; stray.csv a column z of
// numbers but for one cell "n/a" (observation 14); perfect.csv 8 rows with
// b = 2a; near.csv 8 rows with x2 = x1 plus noise of about 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "message_text.h"
#include "run_util.h"

namespace {

const std::string kMessages = std::string(ZOK_E2E_DATA) + "/../../../host/log/messages";

// Whether the log holds catalogue message (671, number), its inserts any text.
bool logged(const std::string& log, int number) {
  const std::string key = "671\t" + std::to_string(number) + "\t";
  for (const char* file : {"copula_data.tsv", "copula_fit.tsv", "copula_sim.tsv", "copula_options.tsv"}) {
    std::istringstream in(slurp(kMessages + "/" + file));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::regex_search(log, std::regex(message_regex(line.substr(key.size()))));
  }
  ADD_FAILURE() << "no catalogue text for 671/" << number;
  return false;
}

class CopulaDegenerate : public ::testing::Test {
 protected:
  zok_result run(const std::string& program) { return run_with_library(program, dir); }

  std::vector<std::vector<std::string>> rows(const std::string& member) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(slurp(dir + "/" + member + ".csv"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::istringstream ls(line);
      for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
      out.push_back(cells);
    }
    return out;
  }

  ScratchLibrary library{"copula_degenerate"};
  const std::string dir = library.dir();
};

void expect_clean_end(const zok_result& r) {
  EXPECT_GE(r.status, 0);
  EXPECT_LE(r.status, 1) << r.err;
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
}

struct degenerate_case {
  const char* label;
  const char* program;
  std::vector<int> messages;        // group 671
  std::vector<const char*> texts;   // literal log texts
  int status;
  std::vector<const char*> written;      // data sets the program leaves
  std::vector<const char*> not_written;  // data sets it must not leave
};

TEST_F(CopulaDegenerate, EachProgramGivesItsAnswer) {
  const degenerate_case cases[] = {
      {"two outputs of a FIT naming one data set",
       "proc copula data=d.binary; var x y; fit normal / outcopula=d.o1 outpseudo=d.o1; run;",
       {},
       {"ERROR: The data set D.O1 is already open for output: one data set cannot be written through two outputs."},
       1,
       {},
       {"o1"}},
      {"two outputs of a SIMULATE naming one data set",
       "proc copula; var u v; define c clayton(theta=2);\n"
       "simulate c / ndraws=5 seed=1 marginals=empirical out=d.s2 outuniform=d.s2; run;",
       {},
       {"ERROR: The data set D.S2 is already open for output"},
       1,
       {},
       {"s2"}},
      {"an unclosed quote on the fifth line stops the whole step",
       "proc copula;\nvar u v;\ndefine c clayton(theta=2);\nsimulate c / ndraws=5 seed=1 outuniform=d.q4;\n"
       "title 'oops;\nrun;\n",
       {},
       {"ERROR: Line 5, column 7: the quoted string is not closed; the COPULA step that begins at line 1 does not"},
       1,
       {},
       {"q4"}},
      {"an unclosed comment stops the whole step",
       "proc copula;\nvar u v;\ndefine c clayton(theta=2);\nsimulate c / ndraws=5 seed=1 outuniform=d.c4;\n"
       "  /* never closed\nrun;\n",
       {},
       {"ERROR: Line 5, column 3: "},
       1,
       {},
       {"c4"}},
      {"y = x calibrated as Clayton: THETA would be infinite",
       "proc copula data=d.same; var x y; fit clayton / method=cal outcopula=d.ycl; run;", {324}, {}, 1, {}, {"ycl"}},
      {"y = x as Gumbel by MLE: the estimate stops on its bound",
       "proc copula data=d.same; var x y; fit gumbel / outcopula=d.ygu; run;",
       {326},
       {"WARNING: FIT FIT1: the estimate of theta lies on its upper bound 100,"},
       0,
       {"ygu"},
       {}},
      // Kendall's tau is 1: Clayton's starting value is infinite, and only
      // that FIT fails; the FITs before and after it keep their outputs.
      {"b = 2a: a Clayton FIT by MLE that cannot start",
       "proc copula data=d.perfect; var a b; fit normal / outcopula=d.pn1;\n"
       "fit clayton / method=mle outcopula=d.pc1; fit gumbel / method=mle outcopula=d.pg2; run;",
       {307},
       {"ERROR: The optimization problem cannot be set up: a starting value is missing or not finite."},
       1,
       {"pn1", "pg2"},
       {"pc1"}},
      {"x2 = x1 + 1e-9 noise: a Clayton FIT by MLE that cannot start",
       "proc copula data=d.near; var x1 x2; fit normal / outcopula=d.nn1;\n"
       "fit clayton / method=mle outcopula=d.nc1; fit gumbel / method=mle outcopula=d.ng2; run;",
       {307},
       {"ERROR: The optimization problem cannot be set up: a starting value is missing or not finite."},
       1,
       {"nn1", "ng2"},
       {"nc1"}},
      {"y = x as normal: a singular correlation matrix, on the boundary of the family",
       "proc copula data=d.same; var x y; fit normal / outcopula=d.yno; run;", {325}, {}, 0, {"yno"}, {}},
      {"a constant VAR column",
       "proc copula data=d.constant; var x c y; fit clayton / method=cal outcopula=d.kc; run;",
       {2095},
       {"ERROR: FIT FIT1: the variable c has the same value, 2.5, in all 30 usable observations"},
       1,
       {},
       {"kc"}},
      {"Frank with tau 0: independent draws from the FIT",
       "proc copula data=d.tau0; var x y; fit frank / method=cal outcopula=d.f0;\n"
       "simulate / ndraws=10 seed=4 outuniform=d.fu; run;",
       {522},
       {},
       0,
       {"f0", "fu"},
       {}},
      {"Inf, NaN and missing values are counted by variable",
       "proc copula data=d.unusable; var x y; fit frank / method=cal outcopula=d.un; run;",
       {2023},
       {"NOTE: 3 of 30 observations are excluded from the fit: 2 with x missing, 2 with y missing."},
       0,
       {"un"},
       {}},
      {"the default VAR list names the column one cell made character",
       "proc copula data=d.stray; fit frank / method=cal outcopula=d.st; run;",
       {213},
       {"are not analysed: z (observation 14 (line 15 of", "holds \"n/a\", which is not a number)."},
       0,
       {"st"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.program);
    const zok_result r = run(c.program);
    expect_clean_end(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (int m : c.messages) EXPECT_TRUE(logged(r.err, m)) << "671/" << m << "\n" << r.err;
    for (const char* t : c.texts) EXPECT_NE(r.err.find(t), std::string::npos) << t << "\n" << r.err;
    for (const char* m : c.written) EXPECT_TRUE(library.has(m)) << m;
    for (const char* m : c.not_written) EXPECT_FALSE(library.has(m)) << m;
  }
  // The FIT's THETA is 0 and the draws are its independence limit.
  const auto f0 = rows("f0");
  ASSERT_GE(f0.size(), 2u);
  EXPECT_EQ(f0[1].back(), "0");
  const auto fu = rows("fu");
  ASSERT_EQ(fu.size(), 11u);
  for (size_t k = 1; k < fu.size(); ++k)
    for (const auto& cell : fu[k]) {
      const double u = std::stod(cell);
      EXPECT_GT(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
}

// Columns that are exact multiples of one another (500 rows, b = 2a and
// c = -2a, in an order whose sums of squared normal scores round so that
// s/sqrt(s)/sqrt(s) leaves [-1, 1] by a unit in the last place): the normal
// FIT writes correlations of exactly 1 and -1, and the t FIT of a and c
// none beyond 1 in magnitude.
TEST_F(CopulaDegenerate, MultiplesGiveCorrelationsOfMagnitudeOne) {
  {
    std::ofstream out(dir + "/multiples.csv");
    out << "a,b,c\n";
    for (int k = 0; k < 500; ++k) {
      const int a = k * 137 % 500 + 1;
      out << a << ',' << 2 * a << ',' << -2 * a << '\n';
    }
  }
  const zok_result r = run("proc copula data=d.multiples; var a b c; fit normal / outcopula=d.mn; run;\n"
                           "proc copula data=d.multiples; var a c; fit t / method=cal outcopula=d.mt; run;");
  expect_clean_end(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // The cells of the COR rows (_TYPE_ the fifth cell) under the variables, the last n.
  auto correlations = [&](const char* member, size_t n) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : rows(member))
      if (row.size() > 4 + n && row[4] == "COR") out.emplace_back(row.end() - n, row.end());
    return out;
  };
  const auto mn = correlations("mn", 3);
  ASSERT_EQ(mn.size(), 3u);
  const char* want[3][3] = {{"1", "1", "-1"}, {"1", "1", "-1"}, {"-1", "-1", "1"}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(mn[i][j], want[i][j]) << i << "," << j;
  const auto mt = correlations("mt", 2);
  ASSERT_EQ(mt.size(), 2u);
  for (const auto& row : mt)
    for (const auto& cell : row) EXPECT_LE(std::fabs(std::stod(cell)), 1.0) << cell;
}

// Tied values take their average rank: independent 0/1 pairs show no
// dependence, by maximum likelihood (normal) and by calibration from
// Kendall's tau (t).  With the highest rank for ties r was near 0.5.
TEST_F(CopulaDegenerate, TiedBinaryDataShowNoDependence) {
  const zok_result r = run("proc copula data=d.binary; var x y; fit normal / outcopula=d.bn;\n"
                           "fit t / method=cal outcopula=d.bt; run;");
  expect_clean_end(r);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* member : {"bn", "bt"}) {
    SCOPED_TRACE(member);
    int seen = 0;
    for (const auto& row : rows(member)) {
      if (row.size() < 3 || row[2] != "x") continue;  // the COR row of x: its last cell is r(x, y)
      ++seen;
      EXPECT_LT(std::fabs(std::stod(row.back())), 0.05) << row.back();
    }
    EXPECT_EQ(seen, 1);
  }
}

// A name of a megabyte is quoted in 64 characters: the log stays short.
TEST_F(CopulaDegenerate, HugeNameGivesAShortError) {
  const zok_result r = run("proc copula data=d." + std::string(1000000, 'a') + "; var x y; fit normal; run;");
  expect_clean_end(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(std::string(62, 'a') + "..."), std::string::npos) << r.err.substr(0, 2000);
}

// Under an address-space limit a copula program still ends, with status 0
// or 1, and the process exits.  Not under the sanitizers: their shadow
// memory needs more address space than the limit allows.
TEST_F(CopulaDegenerate, EndsUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under ulimit -v";
#endif
  const std::string prog =
      write_program("proc copula data=d.binary; var x y; fit t; fit clayton;\n"
                    "simulate / ndraws=200000 seed=5 outuniform=d.lim; run;");
  const std::string cmd = "ulimit -v 600000; timeout 60 " + std::string(ZOK_BIN) + " run " + prog + " --lib d=" +
                          dir + " >/dev/null 2>" + dir + "/limit.err </dev/null";
  const int rc = std::system(("/bin/sh -c '" + cmd + "'").c_str());
  std::remove(prog.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  const int status = WEXITSTATUS(rc);
  EXPECT_NE(status, 124) << "timed out\n" << slurp(dir + "/limit.err");
  EXPECT_LE(status, 1) << slurp(dir + "/limit.err");
}

}  // namespace
