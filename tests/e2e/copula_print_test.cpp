// PROC COPULA's printed tables through the zok program: the tables each FIT
// prints, read back from the transcript, and the listing.
//
// The data (copula_print/pair.csv) has 13 rows, one with a missing y.  Over
// the 12 usable rows Kendall's tau is 29/33 (58 more concordant than
// discordant pairs of 66, counted by hand), so calibration gives the Clayton
// theta 2 tau / (1 - tau) = 14.5 and the Gumbel theta 1 / (1 - tau) = 8.25.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CopulaPrint : public ::testing::Test {
 protected:
  // Runs the program; the transcript's records are kept in `records`.
  zok_result run(const std::string& program) {
    const std::string prog = write_program(program);
    const std::string transcript = dir + "/transcript.jsonl";
    zok_result r = run_zok("run " + prog + " --lib dat=" + dir + " --transcript " + transcript);
    std::remove(prog.c_str());
    records.clear();
    std::istringstream in(slurp(transcript));
    for (std::string l; std::getline(in, l);) records.push_back(json::parse(l));
    return r;
  }

  // The printed tables in order: opened data and factoid objects, and matrices.
  std::vector<std::string> tables() const {
    std::vector<std::string> out;
    for (const json& r : records) {
      const std::string rec = r.value("rec", "");
      if (rec == "object" && (r["kind"] == "data" || r["kind"] == "factoid"))
        out.push_back(r.value("name", ""));
      if (rec == "matrix") out.push_back(r.value("name", ""));
    }
    return out;
  }

  std::vector<json> objects(const std::string& name) const {
    std::vector<json> out;
    for (const json& r : records)
      if (r.value("rec", "") == "object" && r.value("name", "") == name) out.push_back(r);
    return out;
  }

  std::vector<json> rows_of(const json& object) const {
    std::vector<json> out;
    for (const json& r : records)
      if (r.value("rec", "") == "row" && r["object"] == object["id"]) out.push_back(r);
    return out;
  }

  ScratchLibrary library{"copula_print"};
  const std::string dir = library.dir();
  std::vector<json> records;
};

TEST_F(CopulaPrint, NormalAndCalibratedFitsPrintTheirTables) {
  zok_result r = run(
      "proc copula data=dat.pair; var x y;\n"
      "  fit normal;\n"
      "  fit clayton / method=cal;\n"
      "  fit gumbel / method=cal;\n"
      "run;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tables(), (std::vector<std::string>{"FitSummary", "Correlation", "FitSummary",
                                                "ParameterEstimates", "FitSummary",
                                                "ParameterEstimates"}));

  // Every summary: 12 observations, 1 excluded, the data set and the family.
  std::vector<json> summaries = objects("FitSummary");
  ASSERT_EQ(summaries.size(), 3u);
  const char* families[] = {"Normal", "Clayton", "Gumbel"};
  for (size_t k = 0; k < summaries.size(); ++k) {
    SCOPED_TRACE(families[k]);
    std::vector<json> rows = rows_of(summaries[k]);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["value"], 12);
    EXPECT_EQ(rows[1]["value"], 1);
    EXPECT_EQ(strcasecmp(rows[2]["value"].get<std::string>().c_str(), "DAT.PAIR"), 0)
        << rows[2]["value"];
    EXPECT_EQ(rows[3]["value"], families[k]);
  }

  // The normal copula's matrix: labelled by the VAR names, unit diagonal,
  // symmetric, and the strong positive dependence of the data.
  json matrix;
  for (const json& rec : records)
    if (rec.value("rec", "") == "matrix") matrix = rec;
  ASSERT_FALSE(matrix.is_null());
  EXPECT_EQ(matrix["row_labels"], (json{"x", "y"}));
  EXPECT_EQ(matrix["col_labels"], (json{"x", "y"}));
  EXPECT_EQ(matrix["values"][0][0], 1.0);
  EXPECT_EQ(matrix["values"][1][1], 1.0);
  EXPECT_EQ(matrix["values"][0][1], matrix["values"][1][0]);
  const double rho = matrix["values"][0][1].get<double>();
  EXPECT_GT(rho, 0.8);
  EXPECT_LT(rho, 1.0);

  // Calibrated estimates, without standard errors.
  std::vector<json> estimates = objects("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const double theta[] = {14.5, 8.25};
  for (size_t k = 0; k < 2; ++k) {
    std::vector<json> rows = rows_of(estimates[k]);
    ASSERT_EQ(rows.size(), 1u);
    const json& v = rows[0]["values"];
    EXPECT_EQ(v[0], "theta");
    EXPECT_NEAR(v[1].get<double>(), theta[k], 1e-9 * theta[k]);
    EXPECT_EQ(v[2], ".");
    EXPECT_EQ(v[3], ".");
    EXPECT_EQ(v[4], ".");
  }

  // The listing shows the tables too.
  EXPECT_NE(r.out.find("14.5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("8.25"), std::string::npos);
  EXPECT_NE(r.out.find("Clayton"), std::string::npos);
}

TEST_F(CopulaPrint, NocorrAndNoprint) {
  zok_result r = run("proc copula data=dat.pair; var x y; fit normal / print=nocorr; run;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tables(), (std::vector<std::string>{"FitSummary"}));

  r = run("proc copula data=dat.pair; var x y; fit normal / print=noprint; run;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tables().empty());
}

}  // namespace
