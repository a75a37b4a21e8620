// Setting up the simulation model from fixture data sets: the code, the
// entry's method, rank and fixed flags and the journal statuses of every
// kind of input; the failures, each leaving no data set open and no pool;
// the accessors; and the status texts of the catalogue.
#include <functional>

#include "sms_fixture.h"

namespace smstest {
namespace {

// Adds to the base fixture the matrices and price series that the set-up tests open by member
// name; each test then builds its own options and calls initialize on them.
class SmsSetup : public SmsTest {
 protected:
  void SetUp() override {
    SmsTest::SetUp();
    matrix("cov", "COV", {"x", "y"}, {{4, 1.2}, {1.2, 9}});
    matrix("cov3", "COV", {"x", "y", "z"}, {{4, 0, 0}, {0, 1, 0}, {0, 0, 9}});
    // A correlation of exactly 1, so the second pivot is 0: the root has rank 1 and the second
    // variable is flagged fixed.
    matrix("corr1", "CORR", {"x", "y"}, {{1, 1}, {1, 1}});
    // Off-diagonals of 1.5 make this matrix not positive semi-definite; its second pivot is 1 -
    // 1.5^2 = -1.25, the value the status inserts carry.
    matrix("bad", "CORR", {"x", "y"}, {{1, 1.5}, {1.5, 1}});
    // Read as given Cholesky rows, the middle row has a 0 on the diagonal, which is why the
    // given-root case expects rank 2 and fixed flags {0, 1, 0}.
    matrix("croot", "CHOL", {"x", "y", "z"}, {{2, 0, 0}, {1, 0, 0}, {0.5, 0.3, 1}});
    // Five lines of x,y prices shared by every series; the members differ only in the DATE column
    // placed in front of them.
    const std::string prices = "100,50\n101,49\n99.5,50.5\n102,50.2\n103,49.1\n";
    std::vector<std::string> dates_ok = {"21915", "21916", "21917", "21918", "21919"};
    // The second and third dates are swapped, so the dates are out of order without any being
    // missing.
    std::vector<std::string> dates_order = {"21915", "21917", "21916", "21918", "21919"};
    // The second date is repeated, so one date appears twice and the last date of the other series
    // is dropped.
    std::vector<std::string> dates_dup = {"21915", "21916", "21916", "21917", "21918"};
    // Pairs dates with price lines by position: the i-th date goes in front of the i-th line of
    // prices.
    auto series = [&](const std::vector<std::string>& dates) {
      std::string s = "DATE,x,y\n";
      size_t at = 0;
      for (const auto& d : dates) {
        // end is the newline that closes the current line, so substr takes the line without it.
        // For the first line, at is 0 and end is 6, giving "100,50", and at then moves to 7.
        const size_t end = prices.find('\n', at);
        s += d + "," + prices.substr(at, end - at) + "\n";
        at = end + 1;
      }
      return s;
    };
    write("ts", series(dates_ok));
    write("ts_order", series(dates_order));
    write("ts_dup", series(dates_dup));
    // The same prices with no DATE column, for the cases that must fail on a time series without
    // dates.
    write("ts_nodate", "x,y\n" + prices);
  }
};

// Each case sets up its options and gives the expected return code, the entry's method, rank and
// fixed flags, and the exact list of journal statuses.
TEST_F(SmsSetup, EveryKindOfInput) {
  const struct {
    const char* label;
    std::function<void(Options&)> set;
    int32_t code;
    int32_t method;
    int32_t rank;
    std::vector<uint8_t> fixed;
    std::vector<uint32_t> statuses;
  } cases[] = {
      {"a covariance", [](Options& o) { o.input("D", "cov", DS_COVARIANCE); }, 0, SMS_METHOD_CHOLESKY, 2, {0, 0}, {}},
      {"a correlation of 1: rank 1, the second fixed",
       [](Options& o) { o.input("D", "corr1", DS_CORRELATION); }, 0, SMS_METHOD_CHOLESKY, 1, {0, 1}, {}},
      {"not positive semi-definite: repaired", [](Options& o) { o.input("D", "bad", DS_CORRELATION); }, 0,
       SMS_METHOD_CHOLESKY, 1, {0, 1}, {SMS_ST_REPAIRED}},
      {"the same, verified: the pivot set to 0",
       [](Options& o) { o.input("D", "bad", DS_CORRELATION, "o", 1); }, 0, SMS_METHOD_CHOLESKY, 1, {0, 1},
       {SMS_ST_NEG_PIVOT}},
      {"verified and kept: unfactorised, rank n",
       [](Options& o) {
         // The trailing 1 is what the cases labelled verified add; kept with repair method 2, the
         // matrix is expected to stay unfactorised as SMS_METHOD_KEPT with rank n.
         o.input("D", "cov", DS_COVARIANCE, "o", 1);
         o.o.keep = 1;
         o.o.repair_method = 2;
       },
       0, SMS_METHOD_KEPT, 2, {0, 0}, {}},
      {"a given root with a zero diagonal", [](Options& o) { o.input("D", "croot", DS_CHOLESKY); }, 0,
       SMS_METHOD_CHOLESKY, 2, {0, 1, 0}, {}},
      {"a transition matrix", [](Options& o) { o.input("D", "cov", DS_TRANSITION); }, SMS_BAD_OPENTYPE, 0, 0, {},
       {SMS_ST_FAILED + uint32_t{SMS_BAD_OPENTYPE}}},
      {"open type 0", [](Options& o) { o.input("D", "cov", 0); }, SMS_BAD_OPENTYPE, 0, 0, {},
       {SMS_ST_FAILED + uint32_t{SMS_BAD_OPENTYPE}}},
      {"a second input lacking a factor",
       [](Options& o) {
         // The first input has x, y and z, but the second has only x and y, so z is lost and the
         // set-up fails with SMS_LOST_FACTORS.
         o.input("D", "cov3", DS_COVARIANCE);
         o.input("E", "cov", DS_COVARIANCE);
       },
       SMS_LOST_FACTORS, 0, 0, {}, {SMS_ST_FAILED + uint32_t{SMS_LOST_FACTORS}}},
      {"a data set that does not exist", [](Options& o) { o.input("D", "nosuch", DS_COVARIANCE); }, SMS_NO_INPUT, 0,
       0, {}, {SMS_ST_FAILED + uint32_t{SMS_NO_INPUT}}},
      {"a time series without DATE",
       [](Options& o) {
         // The missing DATE posts only SMS_ST_NO_DATE, not a failed status for SMS_NO_INPUT, even
         // though that is the code returned.
         o.input("D", "ts_nodate", DS_TIMESERIES);
         o.names({"x", "y"});
         o.interval("DAY");
       },
       SMS_NO_INPUT, 0, 0, {}, {SMS_ST_NO_DATE}},
      {"a time series without interval",
       [](Options& o) {
         // With no interval set, the dates cannot be checked, and the set-up fails with
         // SMS_BAD_DATES.
         o.input("D", "ts", DS_TIMESERIES);
         o.names({"x", "y"});
       },
       SMS_BAD_DATES, 0, 0, {}, {SMS_ST_FAILED + uint32_t{SMS_BAD_DATES}}},
      {"a time series on its interval",
       [](Options& o) {
         o.input("D", "ts", DS_TIMESERIES);
         o.names({"x", "y"});
         o.interval("DAY");
       },
       0, SMS_METHOD_CHOLESKY, 2, {0, 0}, {}},
      {"dates out of order pass",
       [](Options& o) {
         // Swapped dates are accepted without any status.
         o.input("D", "ts_order", DS_TIMESERIES);
         o.names({"x", "y"});
         o.interval("DAY");
       },
       0, SMS_METHOD_CHOLESKY, 2, {0, 0}, {}},
      {"duplicate dates pass with a status",
       [](Options& o) {
         // Repeated dates still give a full rank-2 root, and the journal gets SMS_ST_DUPLICATES.
         o.input("D", "ts_dup", DS_TIMESERIES);
         o.names({"x", "y"});
         o.interval("DAY");
       },
       0, SMS_METHOD_CHOLESKY, 2, {0, 0}, {SMS_ST_DUPLICATES}},
      {"a week interval over daily dates: gaps are short steps",
       [](Options& o) {
         // Daily dates read against a WEEK interval post SMS_ST_SHORT_STEP, but the set-up still
         // succeeds.
         o.input("D", "ts", DS_TIMESERIES);
         o.names({"x", "y"});
         o.interval("WEEK");
       },
       0, SMS_METHOD_CHOLESKY, 2, {0, 0}, {SMS_ST_SHORT_STEP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    journal_.clear();
    Options opt;
    c.set(opt);
    // Starting at -1 means a set-up that never stores a code cannot match the expected 0.
    int32_t code = -1;
    sms_context* m = initialize(opt, &code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(journal_.statuses(), c.statuses);
    // A failed set-up returns no model, so it has no entry to inspect.
    if (c.code != 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    varstring d = key("D");
    const sms_data_entry* e = sms_get_smsdata(m, &d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, c.method);
    EXPECT_EQ(e->rank, c.rank);
    // With one input, the largest rank over all entries is that entry's own rank.
    EXPECT_EQ(sms_get_rank(m, &d), c.rank);
    EXPECT_EQ(sms_get_maxrank(m), c.rank);
    // fixed is read over e->n bytes; the next check ties n to the length of the expected flags.
    EXPECT_EQ(bytes(e->fixed, e->n), c.fixed);
    EXPECT_EQ(e->n, static_cast<int32_t>(c.fixed.size()));
    EXPECT_EQ(sms_get_nsmsdata(m), 1);
    // The entry's member name must match the first input's, compared by the stored lengths rather
    // than by null termination.
    EXPECT_EQ(std::string(e->member.text, static_cast<size_t>(e->member.len)),
              std::string(opt.o.input_head->member.text, opt.o.input_head->member.len));
  }
}

// The statuses' inserts: the output name, the pivot and the tolerance.
TEST_F(SmsSetup, StatusesCarryTheirInserts) {
  {
    Options opt;
    // Verified, the bad matrix is not repaired. Its negative pivot is reported with the tolerance
    // and the output name, and the tolerance here is the default, since none is set.
    opt.input("D", "bad", DS_CORRELATION, "matrixA", 1);
    int32_t code = -1;
    ASSERT_NE(initialize(opt, &code), nullptr);
    // The second pivot of [[1, 1.5], [1.5, 1]] is 1 - 1.5^2.
    EXPECT_EQ(journal_.inserts(SMS_ST_NEG_PIVOT), (std::vector<std::string>{"-1.25", "1e-08", "matrixA"}));
  }
  journal_.clear();
  {
    Options opt;
    // Without the verification flag, the same matrix is repaired, and the only insert is the
    // output name.
    opt.input("D", "bad", DS_CORRELATION, "matrixB");
    int32_t code = -1;
    ASSERT_NE(initialize(opt, &code), nullptr);
    EXPECT_EQ(journal_.inserts(SMS_ST_REPAIRED), (std::vector<std::string>{"matrixB"}));
  }
  journal_.clear();
  {
    // A given root writes nothing: the flag that ranks highest is named.
    const struct {
      // The flags are passed to outputs in this order; the expected kind is the root if it was
      // asked for, then the repaired matrix, then the input.
      bool input, root, repaired;
      const char* kind;
    } flags[] = {{true, true, true, "CHOLESKY"}, {true, false, true, "FIXED"}, {true, false, false, "COVARIANCE"}};
    for (const auto& f : flags) {
      journal_.clear();
      Options opt;
      opt.input("D", "croot", DS_CHOLESKY);
      opt.outputs(f.input, f.root, f.repaired);
      int32_t code = -1;
      ASSERT_NE(initialize(opt, &code), nullptr);
      // A given root posts a single SMS_ST_CHOL_INPUT and writes neither the root nor the
      // covariance.
      EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{SMS_ST_CHOL_INPUT});
      EXPECT_EQ(journal_.inserts(SMS_ST_CHOL_INPUT), std::vector<std::string>{f.kind});
      EXPECT_FALSE(exists("cholesky_o"));
      EXPECT_FALSE(exists("covar_o"));
    }
  }
}

// A verified matrix kept as it is: its root is the matrix itself, which is
// also the kept covariance, and every variable draws.
TEST_F(SmsSetup, VerifiedKeptMatrixIsItsOwnRoot) {
  Options opt;
  opt.input("D", "cov", DS_COVARIANCE, "o", 1);
  opt.o.keep = 1;
  // Pivoting is requested, but since nothing is factorised, no pivot order is expected.
  opt.o.pivot = 1;
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr);
  varstring d = key("D");
  const sms_data_entry* e = sms_get_smsdata(m, &d);
  ASSERT_NE(e, nullptr);
  // The root holds the lower triangle of the input packed by rows: (x,x), (y,x), (y,y).
  EXPECT_EQ(values(e->root, 3), (std::vector<double>{4, 1.2, 9}));
  // The kept matrix is the root's own storage, checked by pointer equality.
  EXPECT_EQ(e->kept, e->root);
  EXPECT_EQ(e->pivot, nullptr) << "no factorisation, no pivot order";
  EXPECT_EQ(e->rank, 2);
}

// Every accessor must accept a null model and answer with -1, null or 0; sms_cleanup is called on
// null as well.
TEST_F(SmsSetup, Accessors) {
  // Without a model.
  varstring d = key("D");
  EXPECT_EQ(sms_get_nvars(nullptr), -1);
  EXPECT_EQ(sms_get_rank(nullptr, &d), -1);
  EXPECT_EQ(sms_get_cond_rank(nullptr, &d), -1);
  EXPECT_EQ(sms_get_condata(nullptr, &d), nullptr);
  EXPECT_EQ(sms_get_smsdata(nullptr, &d), nullptr);
  EXPECT_EQ(sms_get_firstdname(nullptr), nullptr);
  EXPECT_EQ(sms_get_varidx(key("x"), nullptr), -1);
  EXPECT_EQ(sms_get_varno(key("x"), nullptr), 0);
  EXPECT_EQ(sms_getJournal(nullptr), nullptr);
  EXPECT_EQ(sms_get_qkpool(nullptr), nullptr);
  EXPECT_EQ(sms_used_pca(nullptr), 0);
  sms_cleanup(nullptr);

  // Two inputs, the second with its variables in another order and one more.
  write("wide", "_TYPE_,_NAME_,q,y,x\nCOV,q,1,0,0\nCOV,y,0,9,1.2\nCOV,x,0,1.2,4\n");
  Options opt;
  opt.input("D", "cov", DS_COVARIANCE);
  // "wide" adds q and lists y before x; the common list keeps only x and y, the names both inputs
  // share.
  opt.input("E", "wide", DS_COVARIANCE);
  int32_t code = -1;
  sms_context* m = initialize(opt, &code);
  ASSERT_NE(m, nullptr) << code;
  EXPECT_EQ(sms_get_nsmsdata(m), 2);
  EXPECT_EQ(sms_get_nvars(m), 2);
  const varstring* first = sms_get_firstdname(m);
  ASSERT_NE(first, nullptr);
  const std::string f(first->text, first->length);
  // The first data name may come from either entry, so the test does not depend on the table's
  // order.
  EXPECT_TRUE(f == "D" || f == "E") << f;
  EXPECT_EQ(sms_get_varidx(key("Y"), m), 1) << "case-blind";
  // q is in "wide" but not in the common list, so it gets index -1 and number 0.
  EXPECT_EQ(sms_get_varidx(key("q"), m), -1);
  EXPECT_EQ(sms_get_varno(key("q"), m), 0);
  // The list's numbers are those of the data set read last ("wide": y is 4, x 5).
  EXPECT_EQ(sms_get_varno(key("x"), m), 5);
  EXPECT_EQ(sms_getJournal(m), journal_.journal());
  EXPECT_NE(sms_get_qkpool(m), nullptr);
  // The data hash table handed out is the context's entries field itself.
  EXPECT_EQ(sms_get_data_hashtab(m), m->entries);
  EXPECT_EQ(sms_get_randstr(m), nullptr);
  EXPECT_EQ(sms_used_pca(m), 0);
  EXPECT_EQ(sms_get_cond_maxrank(m), 0);
  EXPECT_EQ(sms_get_cond_nvars(m), 0);
  // Both entries read their matrix in the common order x, y.
  varstring e = key("E");
  const sms_data_entry* de = sms_get_smsdata(m, &e);
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(list_names(de->list), (std::vector<std::string>{"x", "y"}));
  // A first element of 2 = sqrt(4) shows that E was reordered to put x first; with y first it
  // would be sqrt(9) = 3.
  EXPECT_DOUBLE_EQ(de->root[0], 2.0);  // sqrt 4: x first
  // A name without an entry, or an entry without a conditional record.
  varstring none = key("NONE");
  EXPECT_EQ(sms_get_smsdata(m, &none), nullptr);
  EXPECT_EQ(sms_get_condata(m, &none), nullptr);
  EXPECT_EQ(sms_get_rank(m, &none), -1);
  EXPECT_EQ(sms_get_cond_rank(m, &none), -1);
  // E has a data entry but no conditional record, so both conditional lookups fail.
  EXPECT_EQ(sms_get_condata(m, &e), nullptr);
  EXPECT_EQ(sms_get_cond_rank(m, &e), -1);
}

// Two inputs under one data name cannot both get an entry, and the set-up fails with SMS_NO_ENTRY.
TEST_F(SmsSetup, TwoInputsOfOneDataNameAreRefused) {
  Options opt;
  opt.input("D", "cov", DS_COVARIANCE);
  opt.input("D", "corr1", DS_CORRELATION);
  int32_t code = -1;
  EXPECT_EQ(initialize(opt, &code), nullptr);
  EXPECT_EQ(code, SMS_NO_ENTRY);
}

TEST_F(SmsSetup, InputsWithoutCommonFactors) {
  write("other", "_TYPE_,_NAME_,u,v\nCOV,u,1,0\nCOV,v,0,1\n");
  const struct {
    const char* label;
    std::function<void(Options&)> set;
    int32_t code;
  } cases[] = {
      {"no input at all", [](Options&) {}, SMS_NO_COMMON},
      {"none of the names in the first",
       [](Options& o) {
         o.input("D", "cov", DS_COVARIANCE);
         o.names({"u"});
       },
       SMS_NO_COMMON},
      {"a second input sharing none",
       [](Options& o) {
         o.input("D", "cov", DS_COVARIANCE);
         o.input("E", "other", DS_COVARIANCE);
       },
       SMS_NO_COMMON},
  };
  LogLines log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Options opt;
    c.set(opt);
    int32_t code = -1;
    EXPECT_EQ(initialize(opt, &code), nullptr);
    EXPECT_EQ(code, c.code);
  }
  int32_t code = -1;
  // With no options at all, the result is SMS_NO_INPUT rather than SMS_NO_COMMON.
  EXPECT_EQ(sms_initialize(nullptr, 0, 1, &code), nullptr);
  EXPECT_EQ(code, SMS_NO_INPUT);
}

// Per input, every entry has a list of its own and a root without pivoting.
TEST_F(SmsSetup, PerInputModeKeepsOneListPerInput) {
  write("wide", "_TYPE_,_NAME_,q,y,x\nCOV,q,1,0,0\nCOV,y,0,9,1.2\nCOV,x,0,1.2,4\n");
  Options opt;
  opt.input("D", "cov", DS_COVARIANCE);
  opt.input("E", "wide", DS_COVARIANCE);
  opt.input("F", "ts", DS_TIMESERIES);
  opt.names({"x", "y"});
  opt.interval("DAY");
  opt.o.pivot = 1;
  opt.o.use_pca = 1;  // per input always a Cholesky root
  int32_t code = -1;
  // The trailing 1 selects per-input mode, where pivoting and principal components are not applied
  // to the entries.
  sms_context* m = initialize(opt, &code, 1);
  ASSERT_NE(m, nullptr) << code;
  std::vector<const ds_varlist*> lists;
  for (const char* name : {"D", "E", "F"}) {
    SCOPED_TRACE(name);
    varstring k = key(name);
    const sms_data_entry* e = sms_get_smsdata(m, &k);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, SMS_METHOD_CHOLESKY);
    EXPECT_EQ(e->pivot, nullptr);
    EXPECT_EQ(list_names(e->list), (std::vector<std::string>{"x", "y"}));
    // Each entry's list must be a different object from the lists of the entries before it, even
    // though all hold x and y.
    for (const ds_varlist* l : lists) EXPECT_NE(l, e->list);
    lists.push_back(e->list);
  }
  varstring d = key("D"), e = key("E");
  // Both covariances give the same root: each read its own data set.
  EXPECT_EQ(values(sms_get_smsdata(m, &d)->root, 3), values(sms_get_smsdata(m, &e)->root, 3));
  // The context's common list is the list of the last entry, F.
  EXPECT_EQ(m->common, lists.back());
}

// The texts of the statuses are in the catalogue, and the host's journal
// renders them with their inserts.
TEST_F(SmsSetup, StatusTextsRenderWithTheirInserts) {
  std::vector<uint32_t> all = {SMS_ST_GAPS,       SMS_ST_SHORT_STEP,      SMS_ST_MISSING_DATES, SMS_ST_DUPLICATES,
                               SMS_ST_REPAIRED,   SMS_ST_NEG_PIVOT,       SMS_ST_NOT_WRITTEN,   SMS_ST_CHOL_INPUT,
                               SMS_ST_PCA_NO_OUT, SMS_ST_PCA,             SMS_ST_PCA_TIME,      SMS_ST_MISSING_CHANGES,
                               SMS_ST_NO_DATE,    SMS_ST_LACKS_ROWS,      SMS_ST_TOO_FEW_CHANGES};
  // Every return code of a failed set-up has its cause.
  for (uint32_t c : {SMS_NO_MEMORY, SMS_BAD_OPENTYPE, SMS_NO_INPUT, SMS_NO_PCA, SMS_NO_REPAIR, SMS_NO_GENERATOR,
                     SMS_BAD_DATES, SMS_NO_COMMON, SMS_NO_ENTRY, SMS_NO_WISHART, SMS_BAD_DATE_VAR, SMS_TOO_FEW,
                     SMS_LOST_FACTORS, SMS_NO_WINDOW})
    all.push_back(uint32_t{SMS_ST_FAILED} + c);
  // Only the low 16 bits of each status are passed to the catalogue as the message number within
  // the status group.
  for (uint32_t s : all) {
    const char* text = nullptr;
    int len = 0;
    EXPECT_EQ(wkread(XP_STATUS_GROUP, static_cast<int>(s & 0xFFFF), &text, &len), 0) << std::hex << s;
  }
  qk_journal_params params{};
  // A journal from the host itself, not the fixture's, so that the rendering goes through the
  // host's own dump method.
  qk_journal* j = Exported_QKHandle->journal_create(Exported_QKHandle, &params, "sms_journal");
  ASSERT_NE(j, nullptr);
  Options opt;
  opt.input("D", "bad", DS_CORRELATION, "matrixC", 1);
  opt.o.journal = j;
  int32_t code = -1;
  {
    PoolCounter pools;
    // The model is built and cleaned up inside this block; only the journal, created outside it,
    // is read afterwards.
    sms_context* m = sms_initialize(&opt.o, 0, 1, &code);
    ASSERT_NE(m, nullptr);
    sms_cleanup(m);
  }
  // base comes first in the struct so that the stream pointer the journal writes to can be cast
  // back to rec; each write call appends one line.
  struct rec {
    qk_stream base{};
    std::vector<std::string> lines;
  } r;
  r.base.tag = QK_STREAM_TAG;
  r.base.write = [](qk_stream* s, const char* b, int64_t n) {
    reinterpret_cast<rec*>(s)->lines.emplace_back(b, static_cast<size_t>(n));
    return 0;
  };
  // Method slots are numbered from 1, so slot QK_M_DUMP sits at index QK_M_DUMP - 1.
  auto dump = reinterpret_cast<qk_jnl_dump_fn>(j->methods[QK_M_DUMP - 1]);
  ASSERT_EQ(dump(j, 0, 0, &r.base, 0, 0, 0, 0, 0), 0);
  // Exactly one line is written, because the only status posted is the negative pivot.
  ASSERT_EQ(r.lines.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks that the line begins with the
  // prefix.
  EXPECT_EQ(r.lines[0].rfind("WARNING: ", 0), 0u) << r.lines[0];
  EXPECT_NE(r.lines[0].find("-1.25"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[0].find("matrixC"), std::string::npos) << r.lines[0];
  reinterpret_cast<qk_jnl_release_fn>(j->methods[QK_M_RELEASE - 1])(j);
}

// A set-up that fails posts one status saying why, naming the input; a
// specific cause takes the place of its code's own.
TEST_F(SmsSetup, AFailedSetUpPostsItsCauseOnce) {
  write("nodate", "x,y\n1,2\n2,3\n3,5\n");
  // y has a value only on the first row, so no change of y can be formed from two levels.
  write("short", "DATE,x,y\n1,1,2\n2,2,.\n3,4,.\n");
  // COV rows opened as a Cholesky root are refused, with SMS_ST_LACKS_ROWS naming the CHOL type.
  matrix("covrows", "COV", {"x", "y"}, {{4, 1}, {1, 9}});
  const struct {
    const char* label;
    const char* member;
    int32_t type;
    int32_t code;
    uint32_t status;
    std::vector<std::string> inserts;
  } cases[] = {
      {"a time series without DATE", "nodate", DS_TIMESERIES, SMS_NO_INPUT, SMS_ST_NO_DATE, {"RF.nodate"}},
      {"one change of y", "short", DS_TIMESERIES, SMS_TOO_FEW, SMS_ST_TOO_FEW_CHANGES, {"y", "0", "2", "RF.short"}},
      {"a Cholesky root of COV rows", "covrows", DS_CHOLESKY, SMS_NO_INPUT, SMS_ST_LACKS_ROWS, {"CHOL", "RF.covrows"}},
      {"a transition input", "covrows", DS_TRANSITION, SMS_BAD_OPENTYPE, SMS_ST_FAILED + uint32_t{SMS_BAD_OPENTYPE},
       {"RF.covrows"}},
      {"no such data set", "nosuch", DS_COVARIANCE, SMS_NO_INPUT, SMS_ST_FAILED + uint32_t{SMS_NO_INPUT}, {"RF.nosuch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    journal_.clear();
    Options opt;
    opt.input("D", c.member, c.type);
    opt.names({"x", "y"}, SMS_CHANGE_ABSOLUTE);
    opt.interval("day");
    int32_t code = -1;
    EXPECT_EQ(initialize(opt, &code), nullptr);
    EXPECT_EQ(code, c.code);
    // Exactly one status is posted per failure; where there is a specific cause, such as
    // SMS_ST_NO_DATE, it replaces the failed status of its code.
    EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{c.status});
    // Each list of inserts ends with the input, named as "RF." followed by the member.
    EXPECT_EQ(journal_.inserts(c.status), c.inserts);
  }
}

// The changes that cannot be taken are counted, factor by factor, in a note;
// a factor without any gets none.
TEST_F(SmsSetup, MissingChangesAreCountedPerFactor) {
  // x: a missing level loses two changes, a level beyond the bound two more
  // (the changes to it and from it); y loses none.
  write("gappy", "DATE,x,y\n1,1,1\n2,2,2\n3,.,3\n4,3,5\n5,4,6\n6,1e200,7\n7,5,9\n8,6,8\n");
  Options opt;
  opt.input("D", "gappy", DS_TIMESERIES);
  opt.names({"x", "y"}, SMS_CHANGE_ABSOLUTE);
  opt.interval("day");
  int32_t code = -1;
  ASSERT_NE(initialize(opt, &code), nullptr);
  EXPECT_EQ(journal_.statuses(), std::vector<uint32_t>{SMS_ST_MISSING_CHANGES});
  // Eight rows give 7 changes. x loses 2 to its missing level and 2 to 1e200, so 4 of its 7 are
  // missing; y loses none and gets no note.
  EXPECT_EQ(journal_.inserts(SMS_ST_MISSING_CHANGES), (std::vector<std::string>{"x", "4", "7"}));
}

}  // namespace
}  // namespace smstest
