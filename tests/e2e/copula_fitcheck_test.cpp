// Fitting checks through the zok program: the procedure draws 2000
// observations from a DEFINEd copula with known parameters, then fits the
// same family to its own draws under uniform margins.  The estimates are
// judged against the truth and against log-likelihoods computed here from
// the closed-form bivariate densities; calibration is judged against
// Kendall's tau counted here pair by pair.
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_sf_debye.h>
#include <gsl/gsl_sf_gamma.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kDraws = 2000;

struct sample {
  std::vector<double> u, v;
};

sample read_pairs(const std::string& path) {
  sample s;
  std::istringstream in(slurp(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    s.u.push_back(std::stod(line.substr(0, comma)));
    s.v.push_back(std::stod(line.substr(comma + 1)));
  }
  return s;
}

// The rows of a CSV data set as cells, the header first.
std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// The value of column `name` in the first row whose _TYPE_ is `type`
// (and whose _VARIABLE_ is `variable` when one is given).
double cell(const std::vector<std::vector<std::string>>& rows, const std::string& type,
            const std::string& name, const std::string& variable = "") {
  if (rows.empty()) return NAN;
  auto col = [&](const std::string& n) {
    for (size_t i = 0; i < rows[0].size(); ++i)
      if (rows[0][i] == n) return i;
    return rows[0].size();
  };
  const size_t t = col("_TYPE_"), c = col(name), v = col("_VARIABLE_");
  for (size_t r = 1; r < rows.size(); ++r) {
    if (t >= rows[r].size() || c >= rows[r].size() || rows[r][t] != type) continue;
    if (!variable.empty() && (v >= rows[r].size() || rows[r][v] != variable)) continue;
    return rows[r][c] == "." ? NAN : std::stod(rows[r][c]);
  }
  return NAN;
}

// Kendall's tau (no ties in continuous draws): concordant minus discordant
// pairs over all pairs.
double kendall_tau(const sample& s) {
  const size_t n = s.u.size();
  long long score = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const double p = (s.u[i] - s.u[j]) * (s.v[i] - s.v[j]);
      score += p > 0 ? 1 : p < 0 ? -1 : 0;
    }
  return static_cast<double>(score) / (0.5 * static_cast<double>(n) * static_cast<double>(n - 1));
}

// Closed-form log densities of the bivariate copulas.
double log_clayton(double u, double v, double t) {
  return std::log1p(t) - (t + 1) * (std::log(u) + std::log(v)) -
         (2 + 1 / t) * std::log(std::pow(u, -t) + std::pow(v, -t) - 1);
}

double log_gumbel(double u, double v, double t) {
  const double x = -std::log(u), y = -std::log(v);
  const double s = std::pow(x, t) + std::pow(y, t), a = std::pow(s, 1 / t);
  return -a - std::log(u) - std::log(v) + (t - 1) * (std::log(x) + std::log(y)) +
         (1 / t - 2) * std::log(s) + std::log(a + t - 1);
}

double log_frank(double u, double v, double t) {
  const double e = -std::expm1(-t);  // 1 - exp(-t)
  const double d = e - (-std::expm1(-t * u)) * (-std::expm1(-t * v));
  return std::log(t * e) - t * (u + v) - 2 * std::log(std::fabs(d));
}

double log_normal(double u, double v, double r) {
  const double a = gsl_cdf_ugaussian_Pinv(u), b = gsl_cdf_ugaussian_Pinv(v);
  return -0.5 * std::log(1 - r * r) - (r * r * (a * a + b * b) - 2 * r * a * b) / (2 * (1 - r * r));
}

double log_t(double u, double v, double r, double df) {
  const double a = gsl_cdf_tdist_Pinv(u, df), b = gsl_cdf_tdist_Pinv(v, df);
  const double joint = gsl_sf_lngamma((df + 2) / 2) - gsl_sf_lngamma(df / 2) - std::log(df * M_PI) -
                       0.5 * std::log(1 - r * r) -
                       (df + 2) / 2 * std::log1p((a * a + b * b - 2 * r * a * b) / (df * (1 - r * r)));
  auto margin = [&](double x) {
    return gsl_sf_lngamma((df + 1) / 2) - gsl_sf_lngamma(df / 2) - 0.5 * std::log(df * M_PI) -
           (df + 1) / 2 * std::log1p(x * x / df);
  };
  return joint - margin(a) - margin(b);
}

template <class F>
double log_likelihood(const sample& s, F f) {
  double sum = 0;
  for (size_t i = 0; i < s.u.size(); ++i) sum += f(s.u[i], s.v[i]);
  return sum;
}

// Frank's theta for a Kendall's tau: tau = 1 - 4/theta (1 - D1(theta)),
// solved by bisection (tau is increasing in theta; D1 is the Debye function).
double frank_theta(double tau) {
  auto f = [](double t) { return 1 - 4 / t * (1 - gsl_sf_debye_1(t)) ; };
  double lo = tau > 0 ? 1e-6 : -100, hi = tau > 0 ? 100 : -1e-6;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < tau ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// One zok run: every family drawn and fitted.  The records are loaded once.
class CopulaFitCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zok_copfitchk_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy_file(std::string(ZOK_E2E_DATA) + "/copula_user/cor2.csv", dir_ + "/cor2.csv");
    const std::string n = std::to_string(kDraws);
    const std::string program =
        "proc copula; var u v; define c clayton (theta=2);\n"
        "  simulate c / ndraws=" + n + " seed=20231 outuniform=o.uc; run;\n"
        "proc copula; var u v; define g gumbel (theta=1.8);\n"
        "  simulate g / ndraws=" + n + " seed=20232 outuniform=o.ug; run;\n"
        "proc copula; var u v; define f frank (theta=5);\n"
        "  simulate f / ndraws=" + n + " seed=20233 outuniform=o.uf; run;\n"
        "proc copula; var u v; define n normal (cor=o.cor2);\n"
        "  simulate n / ndraws=" + n + " seed=20234 outuniform=o.un; run;\n"
        "proc copula; var u v; define t t (df=5 cor=o.cor2);\n"
        "  simulate t / ndraws=" + n + " seed=20235 outuniform=o.ut; run;\n"
        "proc copula data=o.uc; var u v;\n"
        "  fit clayton / marginals=uniform outcopula=o.ec;\n"
        "  fit clayton / method=cal marginals=uniform outcopula=o.cc; run;\n"
        "proc copula data=o.ug; var u v;\n"
        "  fit gumbel / marginals=uniform outcopula=o.eg;\n"
        "  fit gumbel / method=cal marginals=uniform outcopula=o.cg; run;\n"
        "proc copula data=o.uf; var u v;\n"
        "  fit frank / marginals=uniform outcopula=o.ef;\n"
        "  fit frank / method=cal marginals=uniform outcopula=o.cf; run;\n"
        "proc copula data=o.un; var u v; fit normal / marginals=uniform outcopula=o.en; run;\n"
        "proc copula data=o.ut; var u v; fit t / marginals=uniform outcopula=o.et; run;\n";
    const std::string prog = write_program(program);
    const std::string transcript = dir_ + "/transcript.jsonl";
    result_ = new zok_result(run_zok("run " + prog + " --lib o=" + dir_ + " --transcript " + transcript));
    std::remove(prog.c_str());
    std::istringstream in(slurp(transcript));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) records_.push_back(json::parse(l));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    delete result_;
    result_ = nullptr;
    records_.clear();
  }

  static sample draws(const std::string& member) { return read_pairs(dir_ + "/" + member + ".csv"); }
  static std::vector<std::vector<std::string>> out(const std::string& member) {
    return csv_rows(dir_ + "/" + member + ".csv");
  }

  // The "Log Likelihood" rows of the fit summaries, in the order printed.
  static std::vector<double> printed_log_likelihoods() {
    std::vector<double> out;
    for (const json& r : records_)
      if (r.value("rec", "") == "row" && r.value("label", "") == "Log Likelihood")
        out.push_back(r["value"].get<double>());
    return out;
  }

  static std::string dir_;
  static zok_result* result_;
  static std::vector<json> records_;
};

std::string CopulaFitCheck::dir_;
zok_result* CopulaFitCheck::result_ = nullptr;
std::vector<json> CopulaFitCheck::records_;

TEST_F(CopulaFitCheck, TheProgramRuns) {
  ASSERT_NE(result_, nullptr);
  EXPECT_EQ(result_->status, 0) << result_->err;
  EXPECT_EQ(result_->err.find("ERROR"), std::string::npos) << result_->err;
  for (const char* m : {"uc", "ug", "uf", "un", "ut"}) EXPECT_EQ(draws(m).u.size(), size_t{kDraws}) << m;
}

// Archimedean maximum likelihood: estimate within three standard errors of
// the truth; the printed maximum equals the closed-form log-likelihood at the
// estimate and is not below its value at the truth.
TEST_F(CopulaFitCheck, ArchimedeanMaximumLikelihood) {
  const std::vector<double> printed = printed_log_likelihoods();
  // Printed in program order: Clayton, Gumbel, Frank (MLE), then T.
  ASSERT_EQ(printed.size(), 4u);
  const struct {
    const char* draws;
    const char* est;
    double truth;
    double (*logc)(double, double, double);
  } cases[] = {
      {"uc", "ec", 2.0, log_clayton},
      {"ug", "eg", 1.8, log_gumbel},
      {"uf", "ef", 5.0, log_frank},
  };
  for (size_t k = 0; k < 3; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.est);
    const auto rows = out(c.est);
    const double theta = cell(rows, "PARM", "_PARM1"), se = cell(rows, "STD", "_PARM1");
    ASSERT_TRUE(std::isfinite(theta));
    ASSERT_TRUE(std::isfinite(se));
    EXPECT_GT(se, 0);
    EXPECT_LT(std::fabs(theta - c.truth), 3 * se) << theta << " +- " << se;
    const sample s = draws(c.draws);
    auto logc = c.logc;
    const double at_estimate = log_likelihood(s, [&](double u, double v) { return logc(u, v, theta); });
    const double at_truth = log_likelihood(s, [&](double u, double v) { return logc(u, v, c.truth); });
    EXPECT_NEAR(printed[k], at_estimate, 1e-6 * std::fabs(at_estimate));
    EXPECT_GE(at_estimate, at_truth - 1e-9 * std::fabs(at_truth));
    // A maximum: a small step either way lowers the likelihood.
    for (double step : {-0.01 * se, 0.01 * se}) {
      const double moved = log_likelihood(s, [&](double u, double v) { return logc(u, v, theta + step); });
      EXPECT_LE(moved, at_estimate + 1e-9 * std::fabs(at_estimate));
    }
  }
}

TEST_F(CopulaFitCheck, NormalMaximumLikelihood) {
  const auto rows = out("en");
  const double rho = cell(rows, "COR", "v", "u");
  ASSERT_TRUE(std::isfinite(rho));
  EXPECT_EQ(cell(rows, "COR", "u", "u"), 1.0);
  EXPECT_EQ(cell(rows, "COR", "u", "v"), rho);
  // No standard error is written for the correlation; the large-sample one of
  // a correlation coefficient, (1 - rho^2) / sqrt(n), stands in.
  const double se = (1 - 0.36) / std::sqrt(double{kDraws});
  EXPECT_LT(std::fabs(rho - 0.6), 3 * se) << rho;
  const sample s = draws("un");
  const double at_estimate = log_likelihood(s, [&](double u, double v) { return log_normal(u, v, rho); });
  const double at_truth = log_likelihood(s, [&](double u, double v) { return log_normal(u, v, 0.6); });
  EXPECT_GE(at_estimate, at_truth);
}

TEST_F(CopulaFitCheck, TMaximumLikelihood) {
  const auto rows = out("et");
  const double df = cell(rows, "PARM", "_PARM1"), se = cell(rows, "STD", "_PARM1");
  const double rho = cell(rows, "COR", "v", "u");
  ASSERT_TRUE(std::isfinite(df));
  ASSERT_TRUE(std::isfinite(se));
  ASSERT_TRUE(std::isfinite(rho));
  EXPECT_LT(std::fabs(df - 5), 3 * se) << df << " +- " << se;
  EXPECT_LT(std::fabs(rho - 0.6), 3 * (1 - 0.36) / std::sqrt(double{kDraws})) << rho;
  const sample s = draws("ut");
  const double at_estimate = log_likelihood(s, [&](double u, double v) { return log_t(u, v, rho, df); });
  const double at_truth = log_likelihood(s, [&](double u, double v) { return log_t(u, v, 0.6, 5); });
  const std::vector<double> printed = printed_log_likelihoods();
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_NEAR(printed[3], at_estimate, 1e-6 * std::fabs(at_estimate));
  EXPECT_GE(at_estimate, at_truth - 1e-9 * std::fabs(at_truth));
}

// Calibration: the closed forms of theta in Kendall's tau.
TEST_F(CopulaFitCheck, CalibrationFromKendallsTau) {
  const double tc = kendall_tau(draws("uc")), tg = kendall_tau(draws("ug")), tf = kendall_tau(draws("uf"));
  const struct {
    const char* est;
    double want;
  } cases[] = {
      {"cc", 2 * tc / (1 - tc)},
      {"cg", 1 / (1 - tg)},
      {"cf", frank_theta(tf)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.est);
    const auto rows = out(c.est);
    const double theta = cell(rows, "PARM", "_PARM1");
    EXPECT_NEAR(theta, c.want, 1e-6 * std::fabs(c.want));
    EXPECT_TRUE(std::isnan(cell(rows, "STD", "_PARM1")));  // no standard error by calibration
  }
  // The sample's own tau is near the family's tau at the truth: Clayton
  // theta / (theta + 2) = 0.5, Gumbel 1 - 1/theta = 4/9.
  EXPECT_NEAR(tc, 0.5, 0.05);
  EXPECT_NEAR(tg, 1 - 1 / 1.8, 0.05);
}

}  // namespace
