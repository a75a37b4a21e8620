// Roots of the model's entries: pivoted factors and the names and scale
// vectors that go with them, repairs by every method checked positive
// semi-definite by LAPACK, principal components, outputs that cannot be
// written, and memory failures at every allocation of a set-up.
#include <functional>

#include "sms_fixture.h"
#include "test_hooks.h"

namespace smstest {
namespace {

class SmsRoot : public SmsTest {
 protected:
  void SetUp() override {
    SmsTest::SetUp();
    matrix("diag", "COV", {"x", "y", "z"}, {{4, 0, 0}, {0, 1, 0}, {0, 0, 9}});
    matrix("bad", "CORR", {"x", "y"}, {{1, 1.5}, {1.5, 1}});
    // Pivots z, then x, then y; the last pivot is negative.
    matrix("bad3", "COV", {"x", "y", "z"}, {{4, 1.8, 5.4}, {1.8, 1, -2.7}, {5.4, -2.7, 9}});
    matrix("corrstd", "CORR", {"x", "y", "z"}, {{1, 0.9, 0.1}, {0.9, 1, 0.2}, {0.1, 0.2, 1}}, {2, 1, 3});
    matrix("cov3", "COV", {"x", "y", "z"}, {{4, 1.2, 0.6}, {1.2, 9, -1.5}, {0.6, -1.5, 1}});
  }

  static int n_of(const std::string& member) { return member == "bad" ? 2 : 3; }

  const sms_data_entry* entry(sms_context* m) {
    varstring d = key("D");
    return sms_get_smsdata(m, &d);
  }

  // The rows of a CSV output: fields split at commas.
  std::vector<std::vector<std::string>> rows(const std::string& member) {
    std::vector<std::vector<std::string>> out;
    std::stringstream s(file(member));
    std::string line;
    while (std::getline(s, line)) {
      std::vector<std::string> f;
      std::stringstream l(line);
      std::string x;
      while (std::getline(l, x, ',')) f.push_back(x);
      out.push_back(f);
    }
    return out;
  }
};

TEST_F(SmsRoot, PivotedRootIsNamedInPivotOrder) {
  Options opt;
  opt.input("D", "diag", DS_COVARIANCE);
  opt.o.pivot = 1;
  opt.outputs(true, true, true);
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  const sms_data_entry* e = entry(m);
  ASSERT_NE(e->pivot, nullptr);
  EXPECT_EQ(std::vector<int64_t>(e->pivot, e->pivot + 3), (std::vector<int64_t>{2, 0, 1}));
  EXPECT_EQ(values(e->root, 6), (std::vector<double>{3, 0, 2, 0, 0, 1}));
  EXPECT_EQ(e->rank, 3);
  EXPECT_EQ(bytes(e->fixed, 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{});
  // Position i of the root is list variable pivot[i]: z, x, y.
  EXPECT_EQ(rows("cholesky_o"), (std::vector<std::vector<std::string>>{{"_TYPE_", "_NAME_", "z", "x", "y"},
                                                                       {"CHOL", "z", "3", "0", "0"},
                                                                       {"CHOL", "x", "0", "2", "0"},
                                                                       {"CHOL", "y", "0", "0", "1"}}));
  // The input matrix is written in list order; there was nothing to repair.
  ASSERT_FALSE(rows("covar_o").empty());
  EXPECT_EQ(rows("covar_o")[0], (std::vector<std::string>{"_TYPE_", "_NAME_", "x", "y", "z"}));
  EXPECT_FALSE(exists("fixed_o"));
}

// The scale vector stays in list order, as the perturbations do; only the
// STD row written beside the pivoted root follows the root's order.
TEST_F(SmsRoot, ScaleVectorStaysInListOrder) {
  Options opt;
  opt.input("D", "corrstd", DS_CORRELATION);
  opt.o.pivot = 1;
  opt.outputs(false, true, false);
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  const sms_data_entry* e = entry(m);
  EXPECT_EQ(std::vector<int64_t>(e->pivot, e->pivot + 3), (std::vector<int64_t>{0, 2, 1}));
  EXPECT_EQ(values(e->scale, 3), (std::vector<double>{2, 1, 3}));
  auto r = rows("cholesky_o");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (std::vector<std::string>{"_TYPE_", "_NAME_", "x", "z", "y"}));
  EXPECT_EQ(r[4], (std::vector<std::string>{"STD", "", "2", "3", "1"}));
  // The root factors the pivoted matrix: row z is (0.1, sqrt(0.99)).
  EXPECT_DOUBLE_EQ(e->root[zisub(1, 0)], 0.1);
  EXPECT_DOUBLE_EQ(e->root[zisub(1, 1)], std::sqrt(0.99));
}

// Each repair method gives a positive semi-definite matrix, written as
// Fixed_, factorised again and kept, in list order, as the root's product.
TEST_F(SmsRoot, RepairByEveryMethod) {
  const struct {
    const char* member;
    int pivot;
  } inputs[] = {{"bad", 0}, {"bad3", 1}, {"bad3", 0}};
  for (const auto& in : inputs) {
    for (uint8_t method : {1, 2, 3}) {
      SCOPED_TRACE(std::string(in.member) + " pivot " + std::to_string(in.pivot) + " method " + std::to_string(method));
      journal_.clear();
      Options opt;
      opt.input("D", in.member, in.member == std::string("bad") ? DS_CORRELATION : DS_COVARIANCE);
      opt.o.pivot = static_cast<uint8_t>(in.pivot);
      opt.o.keep = 1;
      opt.o.repair_method = method;
      // Down-weighting shifts by a power-iteration estimate of the smallest
      // eigenvalue (to 1e-6), which leaves bad3 with an eigenvalue near
      // -1e-7: the pivots after the repair are judged at that scale.
      if (n_of(in.member) == 3) opt.o.tolerance = 1e-6;
      opt.outputs(true, true, true);
      int32_t code = -1;
      sms_context* m = initialize(opt, &code);
      ASSERT_NE(m, nullptr) << code;
      EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{SMS_ST_REPAIRED});
      const sms_data_entry* e = entry(m);
      const int n = e->n;
      ds_data* fixed = read_out("Fixed_o", n == 2 ? DS_CORRELATION : DS_COVARIANCE);
      ASSERT_NE(fixed, nullptr);
      // The repaired matrix is positive semi-definite to the accuracy of its
      // method; the kept matrix, the product of the final root, exactly.
      const double slack = method == 2 && n == 3 ? 1e-6 : 1e-12;
      for (double w : eigenvalues(fixed->values, n)) EXPECT_GE(w, -slack);
      ASSERT_NE(e->kept, nullptr);
      for (double w : eigenvalues(e->kept, n)) EXPECT_GE(w, -1e-12);
      // In list order, and what the root stands for: the repaired matrix
      // up to the pivots set to 0.
      for (int k = 0; k < n * (n + 1) / 2; ++k)
        EXPECT_NEAR(e->kept[k], fixed->values[k], 10 * opt.o.tolerance * std::max(1.0, std::fabs(fixed->values[k])))
            << k;
      if (method == 1 && n == 2) {
        // Spectral clipping of [[1, 1.5], [1.5, 1]]: 2.5 (1, 1)(1, 1)' / 2.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(fixed->values[k], 1.25, 1e-14);
        EXPECT_EQ(e->rank, 1);
      }
      EXPECT_TRUE(exists("cholesky_o"));
      EXPECT_TRUE(exists("covar_o"));
      std::filesystem::remove(dir_ + "/fixed_o.csv");
    }
  }
  // A repair method the model does not know: the failed repair is the
  // cause the journal gives last.
  journal_.clear();
  Options opt;
  opt.input("D", "bad", DS_CORRELATION);
  opt.o.repair_method = 9;
  int32_t code = -1;
  EXPECT_EQ(initialize(opt, &code), nullptr);
  EXPECT_EQ(code, SMS_NO_REPAIR);
  const uint32_t cause = uint32_t{SMS_ST_FAILED} + uint32_t{SMS_NO_REPAIR};
  EXPECT_EQ(journal_.statuses(), (std::vector<uint32_t>{SMS_ST_REPAIRED, cause}));
  EXPECT_EQ(journal_.inserts(cause), std::vector<std::string>{"RF.bad"});
}

double clock_value = 0;
double fake_clock() { return clock_value += 75.5; }

TEST_F(SmsRoot, PrincipalComponents) {
  for (double compress : {1.0, 0.6}) {
    SCOPED_TRACE(compress);
    journal_.clear();
    Options opt;
    opt.input("D", "cov3", DS_COVARIANCE, "pcs");
    opt.o.use_pca = 1;
    opt.o.keep = 1;
    opt.o.compress = compress;
    opt.outputs(true, true, true);
    int32_t code = -1;
    zok_clock_set(fake_clock);
    sms_context* m = initialize(opt, &code);
    zok_clock_set(nullptr);
    ASSERT_NE(m, nullptr) << code;
    const sms_data_entry* e = entry(m);
    EXPECT_EQ(e->method, SMS_METHOD_PCA);
    EXPECT_EQ(e->n, 3);
    EXPECT_EQ(e->fixed, nullptr);
    EXPECT_EQ(e->pivot, nullptr);
    EXPECT_EQ(sms_used_pca(m), 1);
    const int k = e->rank;
    EXPECT_EQ(k, compress == 1.0 ? 3 : 1);
    EXPECT_EQ(journal_.statuses(), (std::vector<uint32_t>{SMS_ST_PCA_TIME, SMS_ST_PCA, SMS_ST_PCA_NO_OUT,
                                                          SMS_ST_PCA_NO_OUT}));
    EXPECT_EQ(journal_.inserts(SMS_ST_PCA_TIME), (std::vector<std::string>{"1", "15.5"}));
    EXPECT_EQ(journal_.inserts(SMS_ST_PCA),
              (std::vector<std::string>{"pcs", std::to_string(k), "3", compress == 1.0 ? "1" : "0.59999999999999998"}));
    EXPECT_EQ(journal_.posted()[2].inserts, std::vector<std::string>{"CHOLESKY"});
    EXPECT_EQ(journal_.posted()[3].inserts, std::vector<std::string>{"FIXED"});
    // F'F is the model matrix, kept and written as the covariance.
    std::vector<double> P(6, 0.0);
    for (int c = 0; c < k; ++c)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) P[static_cast<size_t>(zisub(i, j))] += e->root[c * 3 + i] * e->root[c * 3 + j];
    ds_data* written = read_out("Covar_pcs", DS_COVARIANCE);
    ASSERT_NE(written, nullptr);
    for (int x = 0; x < 6; ++x) {
      EXPECT_NEAR(e->kept[x], P[x], 1e-13);
      EXPECT_NEAR(written->values[x], P[x], 1e-13);
    }
    if (compress == 1.0) {
      // Every component kept: the input itself.
      const double input[6] = {4, 1.2, 9, 0.6, -1.5, 1};
      for (int x = 0; x < 6; ++x) EXPECT_NEAR(P[x], input[x], 1e-12);
    }
    EXPECT_FALSE(exists("cholesky_pcs"));
    EXPECT_FALSE(exists("fixed_pcs"));
  }

  // With GENERIC on the time is not posted.
  ASSERT_EQ(xoptbst("GENERIC", 1), 0);
  journal_.clear();
  Options opt;
  opt.input("D", "cov3", DS_COVARIANCE);
  opt.o.use_pca = 1;
  opt.o.compress = 1;
  int32_t code = -1;
  EXPECT_NE(initialize(opt, &code), nullptr);
  xoptbst("GENERIC", 0);
  EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{SMS_ST_PCA});
}

// Principal components of a time series: of its standardised changes, whose
// cross-products are the weighted correlation.
TEST_F(SmsRoot, PrincipalComponentsOfATimeSeries) {
  Oracle oracle;
  write("s", oracle.csv("weighted", {"x", "y", "z"}));
  Options opt;
  opt.input("D", "s", DS_TIMESERIES);
  opt.names({"x", "y", "z"});
  opt.interval("DAY");
  opt.o.lambda = oracle.one("weighted", "lambda");
  opt.o.use_pca = 1;
  opt.o.compress = 1;
  opt.o.keep = 1;
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  const sms_data_entry* e = entry(m);
  EXPECT_EQ(e->rank, 3);
  for (const auto& x : oracle("weighted", "corr")) EXPECT_NEAR(e->kept[zisub(x.i, x.j)], x.v, 1e-12) << x.i << x.j;
  for (const auto& x : oracle("weighted", "std")) EXPECT_NEAR(e->scale[x.j], x.v, 1e-15) << x.j;
}

// An output that cannot be written only posts its status.
TEST_F(SmsRoot, UnwrittenOutputsOnlyPostAStatus) {
  {
    Options opt;
    opt.input("D", "bad", DS_CORRELATION, "o");
    opt.o.output_library = part("NOLIB");
    opt.outputs(true, true, true);
    int32_t code = -1;
    ASSERT_NE(initialize(opt, &code), nullptr) << code;
    const auto& p = journal_.posted();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].status, SMS_ST_NOT_WRITTEN);
    EXPECT_EQ(p[0].inserts, (std::vector<std::string>{"COVARIANCE", "o"}));
    EXPECT_EQ(p[1].status, SMS_ST_REPAIRED);
    EXPECT_EQ(p[2].inserts, (std::vector<std::string>{"FIXED COVARIANCE", "o"}));
    EXPECT_EQ(p[3].inserts, (std::vector<std::string>{"CHOLESKY", "o"}));
  }
  journal_.clear();
  {
    Options opt;
    opt.input("D", "cov3", DS_COVARIANCE, "o");
    opt.o.output_library = part("NOLIB");
    opt.o.use_pca = 1;
    opt.o.compress = 1;
    opt.outputs(true, false, false);
    ASSERT_EQ(xoptbst("GENERIC", 1), 0);
    int32_t code = -1;
    EXPECT_NE(initialize(opt, &code), nullptr) << code;
    xoptbst("GENERIC", 0);
    EXPECT_EQ(journal_.statuses(), (std::vector<uint32_t>{SMS_ST_PCA, SMS_ST_NOT_WRITTEN}));
    EXPECT_EQ(journal_.inserts(SMS_ST_NOT_WRITTEN), (std::vector<std::string>{"PCA COVARIANCE", "o"}));
  }
}

// A long output name is cut to 31 characters with its prefix.
TEST_F(SmsRoot, OutputNamesAreCut) {
  Options opt;
  opt.input("D", "diag", DS_COVARIANCE, "abcdefghijklmnopqrstuvwxyz0123");
  opt.outputs(true, true, false);
  int32_t code = -1;
  ASSERT_NE(initialize(opt, &code), nullptr);
  EXPECT_TRUE(exists("covar_abcdefghijklmnopqrstuvwxy"));
  EXPECT_TRUE(exists("cholesky_abcdefghijklmnopqrstuv"));
}

// Every allocation of a set-up failing in turn: each failure returns no
// model and leaves no data set open and no pool alive (the fixture checks).
TEST_F(SmsRoot, EveryAllocationMayFail) {
  Oracle oracle;
  write("s", oracle.csv("weighted", {"x", "y", "z"}));
  const struct {
    const char* label;
    std::function<void(Options&)> set;
  } cases[] = {
      {"a time series and a repaired matrix, pivoted, kept, written",
       [](Options& o) {
         o.input("D", "s", DS_TIMESERIES);
         o.input("E", "bad3", DS_COVARIANCE);
         o.names({"x", "y", "z"});
         o.interval("DAY");
         o.o.lambda = 0.9;
         o.o.pivot = 1;
         o.o.keep = 1;
         o.o.date_from = 21910;
         o.outputs(true, true, true);
       }},
      {"principal components of a time series and of a covariance",
       [](Options& o) {
         o.input("D", "s", DS_TIMESERIES);
         o.input("E", "cov3", DS_COVARIANCE);
         o.names({"x", "y", "z"});
         o.interval("DAY");
         o.o.use_pca = 1;
         o.o.keep = 1;
         o.o.compress = 0.9;
         o.outputs(true, false, false);
       }},
      {"a lag window, repair method 2",
       [](Options& o) {
         o.input("D", "s", DS_TIMESERIES);
         o.input("E", "bad3", DS_COVARIANCE);
         o.names({"x", "y", "z"});
         o.interval("DAY");
         o.o.lag_window = 1;
         o.o.kernel_type = 2;
         o.o.kernel_c = 2;
         o.o.kernel_exponent = 0;
         o.o.repair_method = 2;
         o.o.tolerance = 1e-6;  // the down-weighting's own accuracy
         o.outputs(false, true, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int failures = 0;
    bool done = false;
    for (int64_t k = 1; k < 5000 && !done; ++k) {
      journal_.clear();
      Options opt;
      c.set(opt);
      int32_t code = -1;
      xmemdef();  // clears the mark of a failed allocation
      zok_pool_fail_next(k);
      sms_context* m = initialize(opt, &code);
      zok_pool_fail_next(0);
      // No allocation failed: the k-th came after the set-up's last one.
      done = xmemdef() == 0;
      if (done) {
        EXPECT_NE(m, nullptr) << code;
      } else if (!m) {
        ++failures;
        EXPECT_NE(code, 0) << k;
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 20);
  }
}

}  // namespace
}  // namespace smstest
