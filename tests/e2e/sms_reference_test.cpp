// The market-state simulation of the demo's daily levels against an
// independent computation (tests/oracles/sms_reference.py, numpy): the
// weighted correlation, standard deviations and Cholesky root the model
// writes beside its draws, and the covariance of 100000 simulated
// perturbations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/reference_csv.h"
#include "run_util.h"

namespace {

// kFactors must equal the length of the factors list and the width of every reference matrix.
constexpr int kFactors = 4;
constexpr long kDraws = 100000;
using Matrix = std::vector<std::vector<double>>;

struct Reference {
  std::vector<double> std;
  Matrix corr, chol, cov;
};

// Each reference row holds item, i, j and value. Cells start as NAN, so any cell the file leaves
// out fails every comparison. The .at calls throw on indices outside 0..3, and stoi requires i to
// be numeric even on std rows, whose i is otherwise unused.
Reference read_reference() {
  Reference r;
  r.std.assign(kFactors, NAN);
  r.corr = r.chol = r.cov = Matrix(kFactors, std::vector<double>(kFactors, NAN));
  for (const reference_row& row : reference_rows("sms_reference.csv")) {
    const std::string& item = row.fields.at(0);
    const std::string &i = row.fields.at(1), &j = row.fields.at(2), &v = row.fields.at(3);
    const int a = std::stoi(i), b = std::stoi(j);
    const double x = std::strtod(v.c_str(), nullptr);
    if (item == "std") r.std.at(b) = x;
    else if (item == "corr") r.corr.at(a).at(b) = x;
    else if (item == "chol") r.chol.at(a).at(b) = x;
    else if (item == "cov") r.cov.at(a).at(b) = x;
  }
  return r;
}

// A data set's rows: the header and each row's fields as text.
std::vector<std::vector<std::string>> rows_of(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream s(csv);
  std::string line, field;
  while (std::getline(s, line)) {
    std::vector<std::string> row;
    std::stringstream l(line);
    while (std::getline(l, field, ',')) row.push_back(field);
    if (!line.empty() && line.back() == ',') row.emplace_back();
    rows.push_back(row);
  }
  return rows;
}

double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// The tolerance is relative, 1e-10 of the expected value. An expected 0, such as a Cholesky cell
// above the diagonal, must be exactly 0.
void expect_relative(double got, double want, const std::string& what) {
  if (want == 0.0) EXPECT_EQ(got, 0.0) << what;
  else EXPECT_LE(std::abs(got - want), 1e-10 * std::abs(want)) << what << ": " << got << " against " << want;
}

class SmsReference : public ::testing::Test {
 protected:
  // Each test gets its own work directory. A failed mkdtemp aborts the test here.
  void SetUp() override {
    char tmpl[] = "/tmp/zok_smsref_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work_ = tmpl;
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing during teardown.
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }
  std::string work_;
};

TEST_F(SmsReference, TheModelsMatricesAndTheCovarianceOfItsDraws) {
  const Reference ref = read_reference();
  // OUTDATA=o has no libref, so the members are written to the directory given with --work.
  const std::string program = write_program(
      "libname rk '" + std::string(ZOK_SOURCE_DIR) + "/examples/data/risk';\n"
      "proc rskt;\n"
      "  sms indata=rk.levels outdata=o opentype=timeseries interval=weekday lambda=0.97\n"
      "      seed=20261214 ndraw=" + std::to_string(kDraws) + " horizon=1 stress=1;\n"
      "run;\n");
  const zok_result r = run_zok("run " + program + " --work " + work_);
  std::remove(program.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;

  const std::vector<std::string> factors = {"equity", "fxrate", "rate10y", "oil"};
  // Covar_o: the weighted correlation of the changes, then their standard
  // deviations; Cholesky_o: its root with the same STD row.
  for (const auto& [member, want] : {std::pair{"covar_o", &ref.corr}, std::pair{"cholesky_o", &ref.chol}}) {
    SCOPED_TRACE(member);
    const auto rows = rows_of(slurp(work_ + "/" + member + ".csv"));
    ASSERT_EQ(rows.size(), 1u + kFactors + 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"_TYPE_", "_NAME_", "equity", "fxrate", "rate10y", "oil"}));
    for (int i = 0; i < kFactors; ++i) {
      ASSERT_EQ(rows[i + 1].size(), 2u + kFactors);
      EXPECT_EQ(rows[i + 1][0], std::string(member) == "covar_o" ? "CORR" : "CHOL");
      EXPECT_EQ(rows[i + 1][1], factors[i]);
      for (int j = 0; j < kFactors; ++j)
        expect_relative(number(rows[i + 1][j + 2]), (*want)[i][j],
                        "cell " + std::to_string(i) + "," + std::to_string(j));
    }
    const auto& std_row = rows[kFactors + 1];
    ASSERT_EQ(std_row.size(), 2u + kFactors);
    EXPECT_EQ(std_row[0], "STD");
    for (int j = 0; j < kFactors; ++j) expect_relative(number(std_row[j + 2]), ref.std[j], "std " + factors[j]);
  }

  // The draws, in the factors' own units: their sample covariance estimates
  // sigma_i sigma_j corr_ij, entry by entry within 4 standard errors, the
  // standard error of a normal sample covariance being
  // sqrt((S_ij^2 + S_ii S_jj) / n).
  const auto draws = rows_of(slurp(work_ + "/o.csv"));
  // The draws' header holds only the factor names, with no _TYPE_ or _NAME_ columns.
  ASSERT_EQ(draws.size(), 1u + kDraws);
  EXPECT_EQ(draws[0], factors);
  std::vector<double> mean(kFactors, 0.0);
  Matrix x(kDraws, std::vector<double>(kFactors));
  for (long t = 0; t < kDraws; ++t) {
    ASSERT_EQ(draws[t + 1].size(), static_cast<size_t>(kFactors)) << "row " << t + 1;
    for (int k = 0; k < kFactors; ++k) {
      x[t][k] = number(draws[t + 1][k]);
      // The mean is built incrementally from x/kDraws.
      mean[k] += x[t][k] / kDraws;
    }
  }
  // Only the lower triangle is checked, j ≤ i, since the covariance is symmetric.
  for (int i = 0; i < kFactors; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (long t = 0; t < kDraws; ++t) s += (x[t][i] - mean[i]) * (x[t][j] - mean[j]);
      // The divisor n−1 gives the unbiased sample covariance.
      s /= kDraws - 1;
      const double want = ref.cov[i][j];
      // For example, with want = 1 and unit variances: se = sqrt(2/100000) ≈ 0.00447, so the
      // allowed gap is about 0.0179.
      const double se = std::sqrt((want * want + ref.cov[i][i] * ref.cov[j][j]) / kDraws);
      EXPECT_LE(std::abs(s - want), 4 * se) << factors[i] << "," << factors[j] << ": " << s << " against " << want;
    }
  // Each mean must lie within 4 standard errors of zero, sqrt(var/n).
  for (int k = 0; k < kFactors; ++k)
    EXPECT_LE(std::abs(mean[k]), 4 * std::sqrt(ref.cov[k][k] / kDraws)) << factors[k];
}

}  // namespace
