// PROC COPULA's simulations and output data sets as whole programs: the
// draws repeat exactly for a seed, the fitted copula's rows per family,
// method and BY group, and the pseudo-observations under both margins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

const std::string kData = std::string(ZOK_E2E_DATA) + "/copula_sim";

struct out_dir {
  std::string path;
  out_dir() {
    char dir[] = "/tmp/zok_copsim_XXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  ~out_dir() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
  std::string csv(const std::string& member) const { return slurp(path + "/" + member + ".csv"); }
};

// Runs a program with the data library D (the test data) and O (dir).
zok_result run_program(const std::string& text, const out_dir& o) {
  std::string prog = write_program(text);
  zok_result r = run_zok("run " + prog + " --lib d=" + kData + " --lib o=" + o.path);
  std::remove(prog.c_str());
  return r;
}

std::vector<std::vector<std::string>> rows_of(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream ls(line);
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

std::string simulate_define(int seed) {
  return "proc copula;\n"
         "  var x1 x2 x3;\n"
         "  define c1 gumbel (theta=2);\n"
         "  simulate c1 / seed=" +
         std::to_string(seed) +
         " ndraws=500 outuniform=o.u;\n"
         "run;\n";
}

std::string simulate_fit(int seed) {
  return "proc copula data=d.pairs;\n"
         "  var a b c;\n"
         "  fit normal;\n"
         "  simulate / seed=" +
         std::to_string(seed) +
         " ndraws=300 out=o.s outuniform=o.su;\n"
         "run;\n";
}

TEST(CopulaSimulationProgram, SameSeedSameDataSetOtherSeedOther) {
  for (auto program : {simulate_define, simulate_fit}) {
    out_dir a, b, c;
    zok_result ra = run_program(program(7), a), rb = run_program(program(7), b),
               rc = run_program(program(8), c);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    ASSERT_EQ(rc.status, 0) << rc.err;
    const char* member = program == simulate_define ? "u" : "s";
    std::string first = a.csv(member);
    auto rows = rows_of(first);
    ASSERT_EQ(rows.size(), program == simulate_define ? 501u : 301u);
    EXPECT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(first, b.csv(member));
    EXPECT_NE(first, c.csv(member));
    if (program == simulate_fit) {
      EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b", "c"}));
      EXPECT_EQ(rows_of(a.csv("su")).size(), 301u);
      // Draws on the data scale stay within each variable's observed range.
      auto data = rows_of(slurp(kData + "/pairs.csv"));
      for (size_t j = 0; j < 3; ++j) {
        double lo = 1e300, hi = -1e300;
        for (size_t r = 1; r < data.size(); ++r) {
          double v = std::stod(data[r][j + 1]);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        for (size_t r = 1; r < rows.size(); ++r) {
          double v = std::stod(rows[r][j]);
          EXPECT_GE(v, lo);
          EXPECT_LE(v, hi);
        }
      }
    }
  }
}

TEST(CopulaSimulationProgram, FittedCopulaRowsPerFamilyMethodAndGroup) {
  out_dir o;
  zok_result r = run_program(
      "proc copula data=d.pairs;\n"
      "  var a b c;\n"
      "  by g;\n"
      "  fit normal / outcopula=o.n;\n"
      "  fit frank / method=cal outcopula=o.f outpseudo=o.pe;\n"
      "  fit clayton / method=cal outcopula=o.c;\n"
      "  fit gumbel / method=cal marginals=uniform outpseudo=o.pu;\n"
      "run;\n",
      o);
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char* member;
    std::vector<std::string> header;
    std::vector<std::string> types;  // _TYPE_ of one group's rows
  } cases[] = {
      {"n", {"g", "_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_METHOD_", "a", "b", "c"},
       {"COR", "COR", "COR"}},
      {"f", {"g", "_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_METHOD_", "_PARM1"},
       {"PARM", "STD"}},
      {"c", {"g", "_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_", "_METHOD_", "_PARM1"},
       {"PARM", "STD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto rows = rows_of(o.csv(c.member));
    ASSERT_EQ(rows.size(), 1 + 2 * c.types.size());
    EXPECT_EQ(rows[0], c.header);
    auto col = [&](const char* name) {
      for (size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name) return i;
      return rows[0].size();
    };
    for (size_t k = 0; k < 2 * c.types.size(); ++k) {
      const auto& row = rows[k + 1];
      EXPECT_EQ(row[0], k < c.types.size() ? "1" : "2");
      EXPECT_EQ(row[col("_TYPE_")], c.types[k % c.types.size()]);
      EXPECT_EQ(row[col("_NVAR_")], "3");
      if (c.types[k % c.types.size()] == "COR") {
        const size_t v = k % c.types.size() - (c.types.size() - 3);
        EXPECT_EQ(row[col("_VARIABLE_")], std::string(1, static_cast<char>('a' + v)));
        EXPECT_EQ(row[col("a") + v], "1");  // the diagonal
      }
      if (c.types[k % c.types.size()] == "STD" && std::string(c.member) != "t") {
        EXPECT_EQ(row[col("_PARM1")], ".");  // no standard error by calibration
      }
    }
  }
  // Both margins' pseudo-observations: every row of each group under
  // empirical margins; the row with a = 1.2 left out under uniform margins.
  auto pe = rows_of(o.csv("pe")), pu = rows_of(o.csv("pu"));
  EXPECT_EQ(pe[0], (std::vector<std::string>{"g", "a", "b", "c"}));
  EXPECT_EQ(pe.size(), 1u + 55u);
  EXPECT_EQ(pu.size(), 1u + 54u);
  auto data = rows_of(slurp(kData + "/pairs.csv"));
  for (size_t r = 1, k = 1; r < data.size(); ++r) {
    if (data[r][1] == "1.200000") continue;
    ASSERT_LT(k, pu.size());
    EXPECT_EQ(std::stod(pu[k][1]), std::stod(data[r][1]));
    EXPECT_EQ(pu[k][0], data[r][0]);
    ++k;
  }
  for (size_t r = 1; r < pe.size(); ++r) {
    double u = std::stod(pe[r][1]);
    EXPECT_GT(u, 0);
    EXPECT_LE(u, 1);
  }
}

// Fits through the optimization server carry its status in _STATUS_.
TEST(CopulaSimulationProgram, FittedCopulaOfOptimizedFits) {
  out_dir o;
  zok_result r = run_program(
      "proc copula data=d.pairs;\n"
      "  var a b;\n"
      "  fit t / method=cal outcopula=o.t;\n"
      "  fit gumbel / method=mle outcopula=o.g;\n"
      "run;\n",
      o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = rows_of(o.csv("t")), g = rows_of(o.csv("g"));
  ASSERT_EQ(t.size(), 1u + 4u);
  EXPECT_EQ(t[0], (std::vector<std::string>{"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_",
                                            "_STATUS_", "_METHOD_", "_PARM1", "a", "b"}));
  const char* types[] = {"PARM", "STD", "COR", "COR"};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(t[k + 1][4], types[k]);
    EXPECT_EQ(t[k + 1][1], "T");
    EXPECT_FALSE(t[k + 1][5].empty());
  }
  EXPECT_EQ(t[1][8], ".");  // no correlations in the PARM row
  EXPECT_EQ(t[3][7], ".");  // no DF in a COR row
  EXPECT_EQ(t[3][8], "1");
  ASSERT_EQ(g.size(), 1u + 2u);
  EXPECT_EQ(g[0], (std::vector<std::string>{"_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_",
                                            "_STATUS_", "_METHOD_", "_PARM1"}));
  EXPECT_EQ(g[1][6], "MLE");
  EXPECT_NE(g[2][7], ".");  // a standard error by maximum likelihood
}

// Strongly dependent Gumbel and Clayton copulas as whole programs.  Their
// frailties leave the range of a double: before they were drawn on the log
// scale these steps ended with "a frailty draw failed" (message 514) and "a
// Clayton frailty ratio would overflow" (513, at THETA 1000 for any seed) and
// no data set; now every draw is written, strictly between 0 and 1.
TEST(CopulaSimulationProgram, StronglyDependentFrailtiesAreDrawn) {
  for (const char* copula : {"gumbel (theta=100)", "clayton (theta=1000)"}) {
    SCOPED_TRACE(copula);
    out_dir o;
    zok_result r = run_program(std::string("proc copula;\n"
                                           "  var x y;\n"
                                           "  define c ") +
                                   copula +
                                   ";\n"
                                   "  simulate c / ndraws=500 seed=4242 outuniform=o.u;\n"
                                   "run;\n",
                               o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    auto rows = rows_of(o.csv("u"));
    ASSERT_EQ(rows.size(), 501u) << r.err;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"x", "y"}));
    for (size_t k = 1; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 2u) << "row " << k;
      for (const std::string& cell : rows[k]) {
        const double u = std::stod(cell);
        EXPECT_TRUE(u > 0 && u < 1) << "row " << k << ": " << cell;
      }
    }
  }
}

TEST(CopulaSimulationProgram, SeedWhoseStreamsLeaveTheRangeFailsTheStep) {
  out_dir o;
  std::string text = simulate_define(0);
  text.replace(text.find("seed=0"), 6, "seed=4294967294");
  zok_result r = run_program(text, o);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("4294967294"), std::string::npos) << r.err;
  EXPECT_TRUE(o.csv("u").empty());
}

}  // namespace
