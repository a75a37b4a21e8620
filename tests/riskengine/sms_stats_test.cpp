// Statistics of time-series inputs against closed forms and the numpy tables
// of tests/data/sms_statistics.csv (tests/oracles/sms_statistics.py): the
// changes and their weights, the plain and weighted correlations with their
// standard deviations, the lag-window and shrinkage estimates.
#include "sms_fixture.h"

namespace smstest {
namespace {

constexpr double kRel = 1e-12;

void expect_near_rel(double got, double want, const char* what, int i = 0, int j = 0) {
  EXPECT_NEAR(got, want, kRel * (std::fabs(want) > 1 ? std::fabs(want) : 1.0)) << what << " (" << i << ", " << j << ")";
}

class SmsStats : public SmsTest {
 protected:
  // The changes of a series data set of RF written to RF.chg; the summary
  // or null with *code.
  sms_change_summary* changes(const std::string& member, const std::vector<std::string>& vars, double lambda,
                              int32_t* code, uint8_t level = 0, const char* where = "") {
    names_.push_back(std::make_unique<Names>(vars));
    ds_handle* h = open(member, DS_TIMESERIES, DS_CHECK_NONE, names_.back()->data(), names_.back()->size(), 1);
    if (!h) return nullptr;
    std::vector<uint8_t> levels(vars.size(), level);
    varstring w{static_cast<uint16_t>(std::strlen(where)), static_cast<uint16_t>(std::strlen(where)),
                const_cast<char*>(where)};
    sms_change_summary* s = compute_perturbmat(h, levels.data(), w, code, output_name("RF", "chg"), lambda);
    ds_close(h);
    return s;
  }
  // The change data set opened for the estimators.
  ds_handle* open_changes() { return open("chg", DS_TIMESERIES); }
  // The change data set read whole (rows of changes).
  std::vector<double> written() {
    ds_data* d = read("chg", DS_TIMESERIES);
    return d ? values(d->values, static_cast<size_t>(d->nobs) * d->nvars) : std::vector<double>{};
  }

  Oracle oracle_;
  std::vector<std::unique_ptr<Names>> names_;
};

TEST_F(SmsStats, ChangesOfPrices) {
  write("p", "DATE,x\n1,100\n2,110\n3,99\n");
  int32_t code = -1;
  sms_change_summary* s = changes("p", {"x"}, missing(), &code);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s->nrows, 2);
  std::vector<double> c = written();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_DOUBLE_EQ(c[0], std::log(1.1));
  EXPECT_DOUBLE_EQ(c[1], std::log(0.9));
  EXPECT_DOUBLE_EQ(s->means[0], (std::log(1.1) + std::log(0.9)) / 2);
  EXPECT_EQ(s->sums[0], 1.0);  // two changes, less one

  s = changes("p", {"x"}, missing(), &code, SMS_CHANGE_ABSOLUTE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(written(), (std::vector<double>{10, -11}));
  EXPECT_EQ(s->means[0], -0.5);
}

TEST_F(SmsStats, UnusableChangesAreMissingAndEmptyRowsDropped) {
  // x: a zero price and a change of sign; y: two missing prices.
  write("p", "DATE,x,y\n1,5,1\n2,0,2\n3,4,.\n4,-4,.\n5,8,4\n6,9,5\n7,10,6\n");
  int32_t code = -1;
  sms_change_summary* s = changes("p", {"x", "y"}, missing(), &code);
  ASSERT_NE(s, nullptr) << code;
  const double M = missing();
  // 5 -> 0: x has no return, y does.  0 -> 4, 4 -> -4 and -4 -> 8 have
  // nothing usable (a zero price, a change of sign, y missing) and are not
  // written.
  const std::vector<double> want = {M, std::log(2.0), std::log(9.0 / 8), std::log(5.0 / 4), std::log(10.0 / 9),
                                    std::log(6.0 / 5)};
  std::vector<double> got = written();
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    if (wzmis(want[k]))
      EXPECT_TRUE(wzmis(got[k])) << k;
    else
      EXPECT_DOUBLE_EQ(got[k], want[k]) << k;
  }
  EXPECT_EQ(s->nrows, 3);
  EXPECT_EQ(s->sums[0], 1.0);  // x: two usable changes, less one
  EXPECT_EQ(s->sums[1], 2.0);  // y: three
  EXPECT_DOUBLE_EQ(s->means[0], (std::log(9.0 / 8) + std::log(10.0 / 9)) / 2);
}

TEST_F(SmsStats, TooFewChanges) {
  write("two", "DATE,x\n1,100\n2,101\n");
  write("holes", "DATE,x,y\n1,1,1\n2,2,.\n3,3,3\n4,4,4\n");
  int32_t code = -1;
  EXPECT_EQ(changes("two", {"x"}, missing(), &code), nullptr);
  EXPECT_EQ(code, SMS_TOO_FEW);
  // Weighted, one change is enough.
  EXPECT_NE(changes("two", {"x"}, 0.5, &code), nullptr);
  // y has one usable change only.
  EXPECT_EQ(changes("holes", {"x", "y"}, missing(), &code), nullptr);
  EXPECT_EQ(code, SMS_TOO_FEW);
  // A window that selects one observation leaves no change at all.
  code = -1;
  EXPECT_EQ(changes("holes", {"x"}, 0.5, &code, 0, "date >= 4"), nullptr);
  EXPECT_EQ(code, SMS_TOO_FEW);
}

TEST_F(SmsStats, ExponentialWeights) {
  double w[4];
  get_weights(4, w, 0.5);
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{0.03125, 0.0625, 0.125}));
  EXPECT_EQ(w[3], 0.25);
  for (double lambda : {0.0, 1.0, -0.5, 2.0, missing()}) {
    get_weights(4, w, lambda);
    EXPECT_EQ(std::vector<double>(w, w + 4), std::vector<double>(4, 1.0)) << lambda;
  }
  write("p", "DATE,x\n1,100\n2,110\n3,99\n4,100\n");
  int32_t code = -1;
  sms_change_summary* s = changes("p", {"x"}, 0.5, &code);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::vector<double>(s->weights, s->weights + 3), (std::vector<double>{0.03125, 0.0625, 0.125}));
  EXPECT_DOUBLE_EQ(s->sums[0], 0.21875);
  EXPECT_DOUBLE_EQ(s->means[0],
                   (0.03125 * std::log(1.1) + 0.0625 * std::log(0.9) + 0.125 * std::log(100.0 / 99)) / 0.21875);
  // A window keeps the exponents of the whole series.
  s = changes("p", {"x"}, 0.5, &code, 0, "date >= 2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::vector<double>(s->weights, s->weights + 2), (std::vector<double>{0.03125, 0.0625}));
  EXPECT_EQ(written().size(), 2u);
}

// The correlation estimate against the oracle, unweighted and weighted.
TEST_F(SmsStats, CorrelationAndDeviations) {
  for (const char* c : {"plain", "weighted"}) {
    SCOPED_TRACE(c);
    write("s", oracle_.csv(c, {"x", "y", "z"}));
    int32_t code = -1;
    sms_change_summary* s = changes("s", {"x", "y", "z"}, oracle_.one(c, "lambda"), &code);
    ASSERT_NE(s, nullptr) << code;
    const auto& weights = oracle_(c, "weight");
    ASSERT_EQ(s->nrows, static_cast<int32_t>(weights.size()));
    for (const auto& w : weights) expect_near_rel(s->weights[w.i], w.v, "weight", w.i);
    std::vector<double> got = written();
    for (const auto& x : oracle_(c, "change"))
      expect_near_rel(got[static_cast<size_t>(x.i) * 3 + x.j], x.v, "change", x.i, x.j);
    for (const auto& m : oracle_(c, "mean")) expect_near_rel(s->means[m.j], m.v, "mean", m.j);

    ds_handle* h = open_changes();
    ASSERT_NE(h, nullptr);
    ds_data* r = get_covmat_ts(h, s, &code);
    ds_close(h);
    ASSERT_NE(r, nullptr) << code;
    EXPECT_EQ(r->open_type, DS_CORRELATION);
    EXPECT_EQ(r->nvars, 3);
    EXPECT_EQ(r->nobs, s->nrows);
    for (const auto& d : oracle_(c, "std")) expect_near_rel(r->std[d.j], d.v, "std", d.j);
    for (const auto& x : oracle_(c, "corr")) expect_near_rel(r->values[zisub(x.i, x.j)], x.v, "corr", x.i, x.j);
  }
}

TEST_F(SmsStats, LagWindowCorrelation) {
  write("s", oracle_.csv("plain", {"x", "y", "z"}));
  int32_t code = -1;
  sms_change_summary* s = changes("s", {"x", "y", "z"}, missing(), &code);
  ASSERT_NE(s, nullptr);
  ds_handle* h = open_changes();
  ASSERT_NE(h, nullptr);
  const auto& k = oracle_("plain", "kernel").at(0);
  pca_kernel kernel{k.i, k.v, 0.0};
  ds_data* r = get_scovmat_ts(h, s, &kernel, pool_, &code);
  ASSERT_NE(r, nullptr) << code;
  EXPECT_EQ(r->open_type, DS_CORRELATION);
  for (const auto& d : oracle_("plain", "std")) expect_near_rel(r->std[d.j], d.v, "std", d.j);
  for (const auto& x : oracle_("plain", "scov")) expect_near_rel(r->values[zisub(x.i, x.j)], x.v, "scov", x.i, x.j);
  ds_close(h);

  // A window wider than the series, and a kernel type that does not exist.
  for (pca_kernel bad : {pca_kernel{1, 100.0, 0.0}, pca_kernel{7, 2.0, 0.0}}) {
    s = changes("s", {"x", "y", "z"}, missing(), &code);
    h = open_changes();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(get_scovmat_ts(h, s, &bad, pool_, &code), nullptr);
    EXPECT_EQ(code, SMS_NO_WINDOW);
    ds_close(h);
  }
}

TEST_F(SmsStats, Shrinkage) {
  const struct {
    const char* c;
    std::vector<std::string> vars;
  } cases[] = {{"shrink", {"x", "y", "z"}}, {"clip", {"x", "y"}}, {"one", {"x"}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.c);
    write("s", oracle_.csv(k.c, k.vars));
    int32_t code = -1;
    sms_change_summary* s = changes("s", k.vars, missing(), &code);
    ASSERT_NE(s, nullptr) << code;
    ds_handle* h = open_changes();
    ASSERT_NE(h, nullptr);
    ds_data* r = get_shrinkage(h, s, pool_, &code);
    ds_close(h);
    ASSERT_NE(r, nullptr) << code;
    EXPECT_EQ(r->open_type, DS_COVARIANCE);
    for (const auto& x : oracle_(k.c, "shrink"))
      expect_near_rel(r->values[zisub(x.i, x.j)], x.v, "shrink", x.i, x.j);
  }
  // One change row cannot be shrunk.
  const double row[2] = {0.1, 0.2}, mean[2] = {0.1, 0.2};
  double S[3];
  EXPECT_EQ(shrinkage(row, mean, 2, 1, S), -1);
  write("two", "DATE,x,y\n1,100,50\n2,101,52\n");
  int32_t code = -1;
  sms_change_summary* s = changes("two", {"x", "y"}, 0.5, &code);
  ASSERT_NE(s, nullptr);
  ds_handle* h = open_changes();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(get_shrinkage(h, s, pool_, &code), nullptr);
  EXPECT_EQ(code, SMS_TOO_FEW);
  ds_close(h);
}

TEST_F(SmsStats, StandardisedRows) {
  write("s", oracle_.csv("weighted", {"x", "y", "z"}));
  int32_t code = -1;
  sms_change_summary* s = changes("s", {"x", "y", "z"}, oracle_.one("weighted", "lambda"), &code);
  ASSERT_NE(s, nullptr);
  ds_handle* h = open_changes();
  ASSERT_NE(h, nullptr);
  ds_data* r = get_stdmat_ts(h, s, pool_, &code);
  ds_close(h);
  ASSERT_NE(r, nullptr) << code;
  EXPECT_EQ(r->open_type, DS_TIMESERIES);
  // The rows' cross-products are the weighted correlation.
  double S[6] = {};
  for (int32_t t = 0; t < r->nobs; ++t) zscp(r->values + t * 3, 3, S, 1.0);
  for (const auto& x : oracle_("weighted", "corr")) expect_near_rel(S[zisub(x.i, x.j)], x.v, "corr", x.i, x.j);
  for (const auto& d : oracle_("weighted", "std")) expect_near_rel(r->std[d.j], d.v, "std", d.j);
}

// Through the set-up: a time series kept as its correlation, with its
// standard deviations as the scale vector.
TEST_F(SmsStats, TimeSeriesInputThroughTheSetUp) {
  write("s", oracle_.csv("weighted", {"x", "y", "z"}));
  for (int window = 0; window < 3; ++window) {
    SCOPED_TRACE(window);
    Options opt;
    opt.input("D", "s", DS_TIMESERIES);
    opt.names({"x", "y", "z"});
    opt.interval("DAY");
    opt.o.lambda = oracle_.one("weighted", "lambda");
    opt.o.keep = 1;
    // A window covering every date, one before the first, one after the last.
    if (window == 1) opt.o.date_from = 21915;
    if (window == 2) opt.o.date_to = 21926;
    int32_t code = -1;
    sms_context* m = initialize(opt, &code);
    ASSERT_NE(m, nullptr) << code;
    varstring d = key("D");
    const sms_data_entry* e = sms_get_smsdata(m, &d);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->kept, nullptr);
    for (const auto& x : oracle_("weighted", "corr")) expect_near_rel(e->kept[zisub(x.i, x.j)], x.v, "corr", x.i, x.j);
    for (const auto& x : oracle_("weighted", "std")) expect_near_rel(e->scale[x.j], x.v, "std", x.j);
    EXPECT_EQ(list_names(e->list), (std::vector<std::string>{"x", "y", "z"}));
  }
  // The change data set stays in WORK.
  const char* work = zok_libpath("WORK");
  ASSERT_NE(work, nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::string(work) + "/tmppert.csv"));
}

// A window shorter than the series changes the estimate: only its rows count.
TEST_F(SmsStats, DateWindowSelectsTheRows) {
  write("s", "DATE,x,y\n21915,100,50\n21916,110,45\n21917,99,50\n21918,100,51\n21919,90,52\n21920,95,50\n");
  Options opt;
  opt.input("D", "s", DS_TIMESERIES);
  opt.names({"x", "y"});
  opt.interval("DAY");
  opt.o.keep = 1;
  opt.o.date_from = 21916.7;  // truncated: 21916
  opt.o.date_to = 21919;
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  varstring d = key("D");
  const sms_data_entry* e = sms_get_smsdata(m, &d);
  // Changes of days 21916 .. 21919: x ln(0.9), ln(100/99), ln(0.9); y ln(10/9), ln(1.02), ln(52/51).
  const double x[3] = {std::log(99.0 / 110), std::log(100.0 / 99), std::log(90.0 / 100)};
  const double y[3] = {std::log(50.0 / 45), std::log(51.0 / 50), std::log(52.0 / 51)};
  double mx = 0, my = 0;
  for (int t = 0; t < 3; ++t) mx += x[t] / 3, my += y[t] / 3;
  double sxx = 0, syy = 0, sxy = 0;
  for (int t = 0; t < 3; ++t) {
    sxx += (x[t] - mx) * (x[t] - mx);
    syy += (y[t] - my) * (y[t] - my);
    sxy += (x[t] - mx) * (y[t] - my);
  }
  EXPECT_NEAR(e->kept[1], sxy / std::sqrt(sxx * syy), 1e-14);
  EXPECT_NEAR(e->scale[0], std::sqrt(sxx / 2), 1e-15);
  EXPECT_NEAR(e->scale[1], std::sqrt(syy / 2), 1e-15);
}

// Shrinkage and the lag window through the set-up: the covariance record
// takes the shrinkage estimate, and one weighted change row fails with 12.
TEST_F(SmsStats, EstimatorChoiceThroughTheSetUp) {
  write("s", oracle_.csv("shrink", {"x", "y", "z"}));
  Options opt;
  opt.input("D", "s", DS_TIMESERIES);
  opt.names({"x", "y", "z"});
  opt.interval("DAY");
  opt.o.keep = 1;
  opt.o.shrinkage = 1;
  opt.o.lag_window = 1;
  opt.o.kernel_type = 7;  // not a window: shrinkage takes the place of the lag window
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  varstring d = key("D");
  const sms_data_entry* e = sms_get_smsdata(m, &d);
  for (const auto& x : oracle_("shrink", "shrink")) expect_near_rel(e->kept[zisub(x.i, x.j)], x.v, "shrink", x.i, x.j);
  EXPECT_EQ(e->scale, nullptr);

  write("two", "DATE,x,y\n21915,100,50\n21916,101,52\n");
  Options two;
  two.input("D", "two", DS_TIMESERIES);
  two.names({"x", "y"});
  two.interval("DAY");
  two.o.lambda = 0.5;
  two.o.shrinkage = 1;
  EXPECT_EQ(initialize(two, &code), nullptr);
  EXPECT_EQ(code, SMS_TOO_FEW);

  write("t", oracle_.csv("plain", {"x", "y", "z"}));
  Options lag;
  lag.input("D", "t", DS_TIMESERIES);
  lag.names({"x", "y", "z"});
  lag.interval("DAY");
  lag.o.keep = 1;
  lag.o.lag_window = 1;
  const auto& k = oracle_("plain", "kernel").at(0);
  lag.o.kernel_type = k.i;
  lag.o.kernel_c = k.v;
  lag.o.kernel_exponent = 0;
  m = initialize(lag, &code);
  ASSERT_NE(m, nullptr) << code;
  e = sms_get_smsdata(m, &d);
  for (const auto& x : oracle_("plain", "scov")) expect_near_rel(e->kept[zisub(x.i, x.j)], x.v, "scov", x.i, x.j);
  lag.o.kernel_c = 100.0;  // wider than the series
  EXPECT_EQ(initialize(lag, &code), nullptr);
  EXPECT_EQ(code, SMS_NO_WINDOW);
}

}  // namespace
}  // namespace smstest
