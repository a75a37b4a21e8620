// The SMS statement in a stand-in step: its log, the law of its draws
// (covariance, correlation with standard deviations under pivoting, time
// series), the risk factors it takes without VARNAME=, its failures (each
// with the model's journal copied and every pool and journal given back),
// and every allocation failing in turn.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "data/library.h"
#include "driver_fixture.h"
#include "zok/pool.h"
#include "zok/qk.h"
#include "test_hooks.h"

namespace {

// Counts the kernel-layer pools and journals made and given back while it
// lives: the module's kernel-layer handle is replaced by a copy whose pools
// pass every call on to the host's, and whose journals are the host's with
// their release counted.
class Resources {
 public:
  Resources() : saved_(Exported_QKHandle), handle_(*Exported_QKHandle) {
    handle_.pool_create = &create_pool;
    handle_.journal_create = &create_journal;
    Exported_QKHandle = &handle_;
    current_ = this;
  }
  ~Resources() {
    Exported_QKHandle = saved_;
    current_ = nullptr;
    // Pools a procedure's end left to the host went with its step.
    for (counted* c : live_) delete c;
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  int pools_alive() const { return pools_made_ - pools_destroyed_; }
  int journals_alive() const { return static_cast<int>(journals_.size()); }
  const std::multiset<std::string>& pool_names() const { return names_; }

 private:
  struct counted {
    qk_pool base;  // must stay first
    qk_pool* real;
  };
  static void* alloc(qk_pool* p, uint64_t size, uint64_t flags) {
    qk_pool* real = reinterpret_cast<counted*>(p)->real;
    return real->ops->alloc(real, size, flags);
  }
  static void release(qk_pool* p, void* block) {
    qk_pool* real = reinterpret_cast<counted*>(p)->real;
    real->ops->release(real, block);
  }
  static void destroy(qk_pool* p) {
    auto* c = reinterpret_cast<counted*>(p);
    c->real->ops->destroy(c->real);
    if (current_) {
      ++current_->pools_destroyed_;
      current_->live_.erase(c);
    }
    delete c;
  }
  static constexpr qk_pool_ops ops_{alloc, release, destroy};
  static qk_pool* create_pool(qk_handle*, const qk_pool_params* params, qk_pool* parent, const char* name) {
    qk_handle* host = current_->saved_;
    qk_pool* real = host->pool_create(host, params, parent, name);
    if (!real) return nullptr;
    ++current_->pools_made_;
    current_->names_.insert(name ? name : "");
    auto* c = new counted{{&ops_}, real};
    current_->live_.insert(c);
    return &c->base;
  }

  // A journal's method table with its release counted.
  struct tracked {
    void* const* original;
    void* methods[QK_JOURNAL_METHODS];
  };
  static int release_journal(qk_journal* j) {
    auto it = current_->journals_.find(j);
    void* const* original = it->second.original;
    current_->journals_.erase(it);
    j->methods = original;
    return reinterpret_cast<qk_jnl_release_fn>(original[QK_M_RELEASE - 1])(j);
  }
  static qk_journal* create_journal(qk_handle*, const qk_journal_params* params, const char* name) {
    qk_handle* host = current_->saved_;
    qk_journal* j = host->journal_create(host, params, name);
    if (!j) return nullptr;
    tracked& t = current_->journals_[j];
    t.original = j->methods;
    for (int k = 0; k < QK_JOURNAL_METHODS; ++k) t.methods[k] = j->methods[k];
    t.methods[QK_M_RELEASE - 1] = reinterpret_cast<void*>(&release_journal);
    j->methods = t.methods;
    return j;
  }

  static inline Resources* current_ = nullptr;
  qk_handle* saved_;
  qk_handle handle_;
  int pools_made_ = 0;
  int pools_destroyed_ = 0;
  std::multiset<std::string> names_;
  std::set<counted*> live_;
  std::map<qk_journal*, tracked> journals_;
};

// A data set read back: its variable names and its rows.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

class SmsDriver : public LibraryDDriver {
 protected:
  void SetUp() override {
    LibraryDDriver::SetUp();
    if (HasFatalFailure()) return;
    write("s", "_TYPE_,_NAME_,x,y\nCOV,x,4,1\nCOV,y,1,9\n");
  }

  Table table(const std::string& member) const {
    Table t;
    std::stringstream s(file(member));
    std::string line, field;
    if (std::getline(s, line)) {
      std::stringstream l(line);
      while (std::getline(l, field, ',')) t.names.push_back(field);
    }
    while (std::getline(s, line)) {
      std::stringstream l(line);
      std::vector<double> row;
      // Texts (_TYPE_, _NAME_) and missing values read as NaN.
      while (std::getline(l, field, ',')) {
        char* end = nullptr;
        const double v = std::strtod(field.c_str(), &end);
        row.push_back(field.empty() || *end ? NAN : v);
      }
      t.rows.push_back(row);
    }
    return t;
  }

  // The statement's own lines: the host's notes on the data sets it writes
  // are left out.
  static std::vector<std::string> driver_lines(const RsktstRun& r) {
    std::vector<std::string> out;
    for (const auto& l : r.lines())
      if (l.rfind("NOTE: The data set ", 0) != 0) out.push_back(l);
    return out;
  }

  // Draws with mean 0 whose covariance is sigma (packed, in the output's
  // column order): each sample moment within 5 standard errors.
  static void expect_covariance(const Table& t, const std::vector<double>& sigma) {
    const size_t n = t.names.size();
    const double N = static_cast<double>(t.rows.size());
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j <= i; ++j) {
        double s = 0;
        for (const auto& row : t.rows) s += row[i] * row[j];
        s /= N;
        const double sij = sigma[i * (i + 1) / 2 + j];
        const double sii = sigma[i * (i + 1) / 2 + i], sjj = sigma[j * (j + 1) / 2 + j];
        const double se = std::sqrt((sii * sjj + sij * sij) / N);
        EXPECT_NEAR(s, sij, 5 * se) << t.names[i] << " " << t.names[j];
      }
  }
};

TEST_F(SmsDriver, CovarianceDrawsTheirLogAndTheModelsMatrices) {
  Resources resources;
  RsktstRun r(
      "proc rskt;\n  sms indata=d.s outdata=d.o opentype=covariance varname=(x y) ndraw=10 horizon=1 seed=5 "
      "stress=1;");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(driver_lines(r), (std::vector<std::string>{
                                 "MSG: run SMS test.",
                                 "MSG: the input path is : d.s",
                                 "MSG: libname name is d",
                                 "MSG: member name is s",
                                 "MSG: out libname and out member name are d and o",
                                 "Initializing SMS.",
                                 "MSG: complete test.",
                             }));
  const Table t = table("o");
  EXPECT_EQ(t.names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(t.rows.size(), 10u);
  EXPECT_TRUE(exists("covar_o"));
  EXPECT_TRUE(exists("cholesky_o"));
  EXPECT_FALSE(exists("fixed_o"));
  EXPECT_EQ(resources.pools_alive(), 0);
  EXPECT_EQ(resources.journals_alive(), 0);
  EXPECT_EQ(resources.pool_names(), (std::multiset<std::string>{"PCA Pool", "SMS Pool"}));
}

TEST_F(SmsDriver, LawOfTheDrawsFromACovariance) {
  write("cov3", "_TYPE_,_NAME_,a,b,c\nCOV,a,4,1,0.5\nCOV,b,1,9,2\nCOV,c,0.5,2,16\n");
  RsktstRun r("proc rskt;\n  sms indata=d.cov3 outdata=d.law opentype=covariance seed=7 ndraw=20000;");
  ASSERT_EQ(r.exit_code(), 0) << r.log().all();
  const Table t = table("law");
  ASSERT_EQ(t.names, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(t.rows.size(), 20000u);
  expect_covariance(t, {4, 1, 9, 0.5, 2, 16});
}

// The root is pivoted (c before b) while the draws and the standard
// deviations stay in list order: the covariance is D R D.
TEST_F(SmsDriver, LawOfTheDrawsFromACorrelationWithStandardDeviationsUnderPivoting) {
  write("corr3",
        "_TYPE_,_NAME_,a,b,c\nCORR,a,1,0.3,-0.2\nCORR,b,0.3,1,0.5\nCORR,c,-0.2,0.5,1\nSTD,,2,0.5,3\n");
  RsktstRun r(
      "proc rskt;\n  sms indata=d.corr3 outdata=d.law opentype=correlation usepivot=pivot seed=11 ndraw=20000;");
  ASSERT_EQ(r.exit_code(), 0) << r.log().all();
  const Table chol = table("cholesky_law");
  ASSERT_GE(chol.names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(chol.names.begin() + 2, chol.names.end()),
            (std::vector<std::string>{"a", "c", "b"}));
  const Table t = table("law");
  ASSERT_EQ(t.names, (std::vector<std::string>{"a", "b", "c"}));
  const double d[] = {2, 0.5, 3};
  const double R[] = {1, 0.3, 1, -0.2, 0.5, 1};
  std::vector<double> sigma;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) sigma.push_back(d[i] * d[j] * R[i * (i + 1) / 2 + j]);
  expect_covariance(t, sigma);
}

// A time series with VARNAME= in another order than the data set's: the
// absolute changes' sample covariance, computed here from the prices.
TEST_F(SmsDriver, LawOfTheDrawsFromATimeSeries) {
  std::mt19937_64 engine(20260101);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int T = 80;
  std::vector<std::vector<double>> prices(T, std::vector<double>(3));
  std::vector<double> level = {100, 50, 80};
  std::string csv = "date,a,b,c\n";
  char b[128];
  for (int t = 0; t < T; ++t) {
    if (t > 0) {
      const double e1 = uniform(engine), e2 = uniform(engine), e3 = uniform(engine);
      level[0] += e1;
      level[1] += 0.5 * e1 + e2;
      level[2] += -0.3 * e2 + 2 * e3;
    }
    prices[t] = level;
    std::snprintf(b, sizeof b, "%d,%.17g,%.17g,%.17g\n", 21915 + t, level[0], level[1], level[2]);
    csv += b;
  }
  write("series", csv);
  std::vector<double> mean(3, 0.0), sigma(6, 0.0);
  for (int t = 1; t < T; ++t)
    for (int k = 0; k < 3; ++k) mean[k] += (prices[t][k] - prices[t - 1][k]) / (T - 1);
  for (int t = 1; t < T; ++t)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j)
        sigma[i * (i + 1) / 2 + j] += (prices[t][i] - prices[t - 1][i] - mean[i]) *
                                      (prices[t][j] - prices[t - 1][j] - mean[j]) / (T - 2);

  RsktstRun r(
      "proc rskt;\n  sms indata=d.series outdata=d.law opentype=timeseries interval=day varname=(c a b) seed=3 "
      "ndraw=20000;");
  ASSERT_EQ(r.exit_code(), 0) << r.log().all();
  const Table t = table("law");
  ASSERT_EQ(t.names, (std::vector<std::string>{"a", "b", "c"}));
  expect_covariance(t, sigma);
}

// Without VARNAME=, a time series's DATE is its time axis: the risk
// factors are its other numeric variables, each with absolute changes.
TEST_F(SmsDriver, WithoutVarnameTheDateOfATimeSeriesIsNotARiskFactor) {
  write("walk", "DATE,p,q,_skip\n21915,10,1,0\n21916,12,2,0\n21917,11,4,0\n21918,15,3,0\n21919,14,7,0\n");
  RsktstRun r(
      "proc rskt;\n  sms indata=d.walk outdata=d.w opentype=timeseries interval=day seed=3 ndraw=5;");
  ASSERT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(table("w").names, (std::vector<std::string>{"p", "q"}));
  // The changes 2, -1, 4, -1 and 1, 2, -1, 4: the sample standard
  // deviations of absolute changes (log returns would be far smaller).
  const Table c = table("covar_w");
  ASSERT_EQ(c.rows.size(), 3u);  // two CORR rows and the STD row
  EXPECT_NEAR(c.rows[2][2], std::sqrt(6.0), 1e-12);
  EXPECT_NEAR(c.rows[2][3], std::sqrt(13.0 / 3.0), 1e-12);
}

TEST_F(SmsDriver, FailuresCopyTheJournalAndGiveEverythingBack) {
  write("dup", "date,a\n21915,10\n21915,11\n");
  write("trans", "_NAME_,u,v\nu,0.5,0.5\nv,0.1,0.9\n");
  const struct {
    const char* statement;
    std::vector<std::string> tail;  // the last lines before "MSG: complete test."
  } cases[] = {
      // Each failed set-up says why in one line (here wrapped) before its end.
      {"sms indata=d.s outdata=d.o;",
       {"Initializing SMS.",
        "ERROR: The simulation model cannot take the input d.s with its open type: OPENTYPE= must be",
        "TIMESERIES, COVARIANCE, CORRELATION or CHOLESKY.", "ERROR: Failed to initialize SMS!"}},
      {"sms indata=d.s outdata=d.o opentype=transition;",
       {"Initializing SMS.",
        "ERROR: The simulation model cannot take the input d.s with its open type: OPENTYPE= must be",
        "TIMESERIES, COVARIANCE, CORRELATION or CHOLESKY.", "ERROR: Failed to initialize SMS!"}},
      {"sms indata=d.nosuch outdata=d.o opentype=covariance;",
       {"ERROR: File D.NOSUCH.DATA does not exist.", "ERROR: Can not generate SMS varlist!"}},
      {"sms indata=d.s outdata=d.o opentype=timeseries;", {"ERROR: INTERVAL= is required with OPENTYPE=TIMESERIES."}},
      // The combined generator cannot start from seed 0.
      {"sms indata=d.s outdata=d.o opentype=covariance generator=pseudo ndraw=3;",
       {"Initializing SMS.", "ERROR: Failed to initialize random number generator!"}},
      // The duplicate dates are found before the single change fails the
      // set-up: the finding reaches the log first.
      {"sms indata=d.dup outdata=d.o opentype=timeseries interval=day;",
       {"Initializing SMS.", "WARNING: The dates of the time series include duplicates.",
        "ERROR: The risk factor a has 1 usable changes in 1 periods of the time series d.dup: too few to",
        "estimate its spread.", "ERROR: Failed to initialize SMS!"}},
      // The model's matrices cannot be written either: its journal says so.
      {"sms indata=d.s outdata=nolib.o opentype=covariance seed=4 ndraw=2;",
       {"WARNING: The COVARIANCE matrix o could not be written.", "WARNING: The CHOLESKY matrix o could not be written.",
        "ERROR: Libref NOLIB is not assigned.", "ERROR: Failed to write the draws to OUTDATA=nolib.o."}},
      {"sms indata=d.s outdata=d.o opentype=covariance ndraw=2147483648;",
       {catalogue_message(667, 703, "NDRAW", 2147483648.0, 0LL, static_cast<long long>(INT32_MAX))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    Resources resources;
    RsktstRun r(std::string("proc rskt;\n  ") + c.statement);
    EXPECT_EQ(r.exit_code(), 4);
    auto lines = driver_lines(r);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "MSG: complete test.");
    lines.pop_back();
    ASSERT_GE(lines.size(), c.tail.size()) << r.log().all();
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail)
        << r.log().all();
    EXPECT_FALSE(exists("o"));
    EXPECT_EQ(resources.pools_alive(), 0);
    EXPECT_EQ(resources.journals_alive(), 0);
  }
}

// The matrix is repaired by principal-component reconstruction and its
// repair written; the journal's finding is in the log.
TEST_F(SmsDriver, RepairedMatrixIsWrittenAndReported) {
  write("bad", "_TYPE_,_NAME_,x,y\nCORR,x,1,1.5\nCORR,y,1.5,1\n");
  RsktstRun r("proc rskt;\n  sms indata=d.bad outdata=d.r opentype=correlation psdmethod=pca seed=1 ndraw=3;");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_TRUE(r.log().contains("WARNING: The matrix r is not positive semi-definite and has been repaired."))
      << r.log().all();
  EXPECT_TRUE(exists("fixed_r"));
  EXPECT_EQ(table("r").rows.size(), 3u);
}

// Each allocation failing in turn: the statement fails with a line of its
// own or succeeds, and gives back every pool and journal it made (unless a
// generator's memory ended the procedure).
TEST_F(SmsDriver, EveryAllocationMayFail) {
  const std::string text =
      "proc rskt;\n  sms indata=d.s outdata=d.o opentype=covariance usepivot=pivot seed=5 ndraw=3;";
  int failed = 0;
  bool done = false;
  for (int64_t k = 1; k < 4000 && !done; ++k) {
    SCOPED_TRACE(k);
    Resources resources;
    xmemdef();
    zok_pool_fail_next(k);
    RsktstRun r(text);
    zok_pool_fail_next(0);
    done = xmemdef() == 0;
    if (done) {
      EXPECT_EQ(r.exit_code(), 0) << r.log().all();
      EXPECT_EQ(table("o").rows.size(), 3u);
      continue;
    }
    if (r.exit_code() == 1016) continue;
    if (r.exit_code() != 0) {
      ++failed;
      EXPECT_TRUE(r.log().contains("ERROR: ")) << r.log().all();
    }
    EXPECT_EQ(resources.pools_alive(), 0);
    EXPECT_EQ(resources.journals_alive(), 0);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failed, 10);
}

}  // namespace
