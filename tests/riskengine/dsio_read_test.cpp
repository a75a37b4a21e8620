// Opening risk-factor data sets and reading them: variable lists, name
// lookups, the layouts' edge cases, row checks, observation-wise reading
// under a WHERE clause, and the mends of the handle's failure paths.
#include "dsio_fixture.h"

namespace {

// Mode 1 clamps magnitudes to this bound in the cases below; 5.7e102 lies just above it and 1e200
// far above.
constexpr double kBound = 5.643803094122288e102;

// Each test starts with mixed in RF, whose variables are numbered 1 to 6 in column order: c 1,
// _skip 2, a 3, label 4, b 5, _n 6.
class DsioRead : public DsioTest {
 protected:
  void SetUp() override {
    DsioTest::SetUp();
    // Variables out of alphabetical order, a character variable and two
    // whose names begin with an underscore.
    write("mixed",
          "c,_skip,a,label,b,_n\n"
          "1,2,3,x,4,5\n"
          "6,7,8,y,9,10\n");
  }
};

TEST_F(DsioRead, ListsWithoutNamesTakeNumericVariablesWithoutUnderscore) {
  ds_handle* h = open("mixed", DS_TIMESERIES);
  ASSERT_NE(h, nullptr);
  // With no names given, the list keeps c, a and b in data-set order. It drops the character
  // variable label and the underscore names _skip and _n.
  EXPECT_EQ(list_names(h->list), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(h->list->count, 3);
  // 1 because the handle built these names itself; names passed by the caller give 0.
  EXPECT_EQ(h->names_owned, 1);
  EXPECT_EQ(h->nvars, 6);
  EXPECT_EQ(h->nobs, 2);
  std::vector<int32_t> numbers, indexes;
  for (ds_varnode* n = h->list->head; n; n = n->next) {
    numbers.push_back(n->number);
    indexes.push_back(n->index);
  }
  // number is the variable's place in the data set, while index is its place in the list.
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2}));
  ds_data* d = ds_read(h);
  ASSERT_NE(d, nullptr);
  // Values come row by row in list order: the first row gives c, a, b as 1, 3, 4, and the second
  // gives 6, 8, 9.
  EXPECT_EQ(values(d->values, 6), (std::vector<double>{1, 3, 4, 6, 8, 9}));
  ds_cleanup_all(h, d);  // closes the data set too
}

TEST_F(DsioRead, ListsWithNames) {
  const struct {
    const char* label;
    std::vector<std::string> names;
    int32_t sorted;
    std::vector<std::string> list;
    std::vector<int32_t> numbers;
  } cases[] = {
      {"sorted: the data set's order", {"b", "c", "a"}, 1, {"c", "a", "b"}, {1, 3, 5}},
      {"unsorted: the names' order", {"b", "c", "a"}, 0, {"b", "c", "a"}, {5, 1, 3}},
      {"absent and character names are left out, underscore names kept", {"b", "nosuch", "label", "_skip", "A"}, 1,
       {"_skip", "A", "b"}, {2, 3, 5}},
      {"a name twice: two nodes, the second right after the first", {"b", "a", "b"}, 1, {"a", "b", "b"}, {3, 5, 5}},
      {"a name twice at the head", {"c", "a", "c"}, 1, {"c", "c", "a"}, {1, 1, 3}},
  };
  // sorted 1 orders the nodes by variable number, and sorted 0 keeps the caller's order. A
  // repeated name gets a second node right after the first, so a variable can appear twice in the
  // list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Names names(c.names);
    ds_handle* h = open("mixed", DS_TIMESERIES, DS_CHECK_NONE, names.data(), names.size(), c.sorted);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(list_names(h->list), c.list);
    std::vector<int32_t> numbers;
    for (ds_varnode* n = h->list->head; n; n = n->next) numbers.push_back(n->number);
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(h->list->count, static_cast<int32_t>(c.list.size()));
    // After sorting and dropping names, the tail must still be the last node and end the chain.
    ASSERT_NE(h->list->tail, nullptr);
    EXPECT_EQ(h->list->tail->next, nullptr);
    EXPECT_EQ(std::string(h->list->tail->name->text, h->list->tail->name->length), c.list.back());
    // The names belong to the caller's Names, so the handle does not own them.
    EXPECT_EQ(h->names_owned, 0);
    ds_close(h);
  }
}

TEST_F(DsioRead, NameLookupIsCaseBlindButNotBlankBlind) {
  // Names are packed back to back, each ended by a NUL, and the count says how many there are.
  ds_varlist* list = ds_create_varlist("Alpha\0beta\0GAMMA", 3, pool_);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->hash, nullptr);
  const struct {
    const char* name;
    const char* found;
  } cases[] = {{"alpha", "Alpha"}, {"ALPHA", "Alpha"}, {"Beta", "beta"}, {"gamma", "GAMMA"},
               {"alpha ", nullptr}, {"alph", nullptr},  {"", nullptr}};
  // A trailing blank, a prefix or an empty name finds nothing: names must match in full, with only
  // case ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Names n({c.name});
    // With 0 as the last argument the lookup ignores case; with 1 it compares the key as given.
    ds_varnode* node = ds_get_variable(pool_, &n[0], list->hash, 0);
    if (!c.found) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(node->name->text, node->name->length), c.found);
  }
  Names exact({"Alpha"});
  EXPECT_EQ(ds_get_variable(pool_, &exact[0], list->hash, 1), nullptr);  // the keys are upper case
  // A null name finds nothing rather than failing.
  EXPECT_EQ(ds_get_variable(pool_, nullptr, list->hash, 0), nullptr);
}

TEST_F(DsioRead, CreatedListsKeepWholeNames) {
  const std::string longname = "a_risk_factor_name_of_forty_characters__";
  ASSERT_EQ(longname.size(), 40u);
  const std::string names = longname + '\0' + "b";
  ds_varlist* list = ds_create_varlist(names.data(), 2, pool_);
  ASSERT_NE(list, nullptr);
  // The 40-character name is kept whole: capacity and length are both 40.
  EXPECT_EQ(list->head->name->capacity, 40);
  EXPECT_EQ(list->head->name->length, 40);
  EXPECT_EQ(list_names(list), (std::vector<std::string>{longname, "b"}));
  std::string upper = longname;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Names key({upper});
  // The upper-cased key finds the head, so the lookup uses the whole 40-character name.
  EXPECT_EQ(ds_get_variable(pool_, &key[0], list->hash, 0), list->head);
}

TEST_F(DsioRead, CommonListsKeepOnlyThisDataSetsVariables) {
  ds_varlist* common = ds_create_varlist("a\0zz\0b\0label", 4, pool_);
  ASSERT_NE(common, nullptr);
  const ds_read_request rq = request("mixed", DS_TIMESERIES);
  // Given a common list, the handle uses that list itself instead of building one.
  ds_handle* h = ds_init_read(&rq, nullptr, common, 0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->list, common);
  // zz is not in mixed and label is a character variable, so both leave the common list.
  EXPECT_EQ(list_names(common), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(common->count, 2);
  EXPECT_EQ(std::string(common->tail->name->text, 1), "b");
  // The nodes that left the list left its name hash too.
  Names gone({"zz"});
  EXPECT_EQ(ds_get_variable(pool_, &gone[0], common->hash, 0), nullptr);
  Names kept({"B"});
  ds_varnode* b = ds_get_variable(pool_, &kept[0], common->hash, 0);
  ASSERT_NE(b, nullptr);
  // b is now second in the pruned list, so its index is 1.
  EXPECT_EQ(b->index, 1);
  // Numbers are the common list's until ds_reset_varnos.
  EXPECT_EQ(b->number, 3);
  // The reset puts in the data set's numbers. b goes from 3, its place in the common list, to 5,
  // its column in mixed.
  ds_reset_varnos(h);
  EXPECT_EQ(b->number, 5);
  ds_data* d = ds_read(h);
  ASSERT_NE(d, nullptr);
  // Only a and b are read: 3 and 4 from the first row, 8 and 9 from the second.
  EXPECT_EQ(values(d->values, 4), (std::vector<double>{3, 4, 8, 9}));
  ds_close(h);

  // A common list that shares no variable with mixed makes the open fail with exactly one error
  // line.
  LogLines log;
  ds_varlist* none = ds_create_varlist("q\0r", 2, pool_);
  EXPECT_EQ(ds_init_read(&rq, nullptr, none, 0, 1), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: No common risk factors are found."});
}

TEST_F(DsioRead, ResetListsPutLeadingVariablesFirst) {
  ds_varlist* source = ds_create_varlist("a\0nosuch\0b\0c", 4, pool_);
  ASSERT_NE(source, nullptr);
  // Only b is marked as leading, which moves it to the front of the reset list.
  for (ds_varnode* n = source->head; n; n = n->next) n->leading = n->name->text[0] == 'b';
  ds_handle* h = open("mixed", DS_TIMESERIES);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ds_reset_varlist(h, source), 0);
  // nosuch is not in mixed and is left out; the other variables keep the source's order behind b.
  EXPECT_EQ(list_names(h->list), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(h->list->count, 3);
  EXPECT_EQ(h->names_owned, 0);  // the names are the source's
  std::vector<int32_t> idx;
  for (ds_varnode* n = h->list->head; n; n = n->next) idx.push_back(n->index);
  // Indexes follow the new order, counting from 0.
  EXPECT_EQ(idx, (std::vector<int32_t>{0, 1, 2}));
  Names c({"C"});
  EXPECT_NE(ds_get_variable(pool_, &c[0], h->list->hash, 0), nullptr);
  // Cleaning up the handle's list leaves the source list with all four names, nosuch included.
  ds_cleanup_varlist(h);
  EXPECT_EQ(list_names(source).size(), 4u);  // the source's names are intact
  EXPECT_EQ(std::string(source->head->name->text, 1), "a");
  ds_close(h);
}

TEST_F(DsioRead, OpeningAndObservationCounts) {
  write("empty", "a,b\n");
  ds_handle* h = open("empty", DS_TIMESERIES);
  ASSERT_NE(h, nullptr);  // a count known to be 0 opens
  EXPECT_EQ(h->nobs, 0);
  ds_data* d = ds_read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nobs, 0);
  ds_close(h);
  // A missing member, an unknown libref, a nine-character libref and a null pool each make the
  // open return null.
  EXPECT_EQ(open("nosuch", DS_TIMESERIES), nullptr);
  ds_read_request rq = request("mixed", DS_TIMESERIES);
  rq.libref = part("NOLIB");
  EXPECT_EQ(ds_init_read(&rq, nullptr, nullptr, 0, 1), nullptr);
  rq.libref = part("NINECHARS");
  EXPECT_EQ(ds_init_read(&rq, nullptr, nullptr, 0, 1), nullptr);
  rq.libref = part("RF");
  rq.pool = nullptr;
  EXPECT_EQ(ds_init_read(&rq, nullptr, nullptr, 0, 1), nullptr);
  // Observation counts beyond the record's 32-bit field cannot be read.
  h = open("mixed", DS_TIMESERIES);
  ASSERT_NE(h, nullptr);
  h->nobs = int64_t{1} << 40;
  EXPECT_EQ(ds_read(h), nullptr);
  ds_close(h);
  EXPECT_EQ(ds_read(h), nullptr);  // closed
  // On a closed handle ds_readobs returns 1, the same status that marks the end of the data below.
  EXPECT_EQ(ds_readobs(h), 1);
}

TEST_F(DsioRead, ObservationsOneByOneInADateWindow) {
  write("levels",
        "date,x,y\n"
        "14999,1,10\n"
        "15000,2,20\n"
        "15050,3,30\n"
        "15100,4,40\n"
        "15101,5,50\n");
  ds_handle* h = open("levels", DS_TIMESERIES);
  ASSERT_NE(h, nullptr);
  Names xy({"x", "y"});
  // Both ends of the window are included, so only the rows dated 14999 and 15101 are skipped.
  std::string clause = "date >= 15000 And date <= 15100";
  varstring where{static_cast<uint16_t>(clause.size()), static_cast<uint16_t>(clause.size()), clause.data()};
  ASSERT_EQ(ds_push_whereclause(h, where), 0);
  std::vector<double> seen;
  while (ds_readobs(h) == 0) seen.insert(seen.end(), h->row, h->row + h->list->count);
  EXPECT_EQ(seen, (std::vector<double>{15000, 2, 20, 15050, 3, 30, 15100, 4, 40}));
  EXPECT_EQ(ds_readobs(h), 1);
  // After the rewind, the next read returns the first row inside the window again.
  ASSERT_EQ(ds_rewind(h), 0);
  ASSERT_EQ(ds_readobs(h), 0);
  EXPECT_EQ(h->row[0], 15000);
  // A whole read under the window: the count is the data set's, so the rows
  // the clause leaves out stay 0 at the end.
  ds_data* d = ds_read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nobs, 5);
  EXPECT_EQ(values(d->values, 15),
            (std::vector<double>{15000, 2, 20, 15050, 3, 30, 15100, 4, 40, 0, 0, 0, 0, 0, 0}));
  ds_close(h);

  // An empty clause does nothing; a refused one is the host's status.
  h = open("levels", DS_TIMESERIES);
  varstring none{0, 0, nullptr};
  EXPECT_EQ(ds_push_whereclause(h, none), 0);
  std::string bad = "nosuch > 1";
  LogLines log;
  // The host's XO_BAD_VAR comes back unchanged, and exactly one log line is written.
  EXPECT_EQ(ds_push_whereclause(h, varstring{10, 10, bad.data()}), XO_BAD_VAR);
  EXPECT_EQ(log.lines().size(), 1u);
  int rows = 0;
  while (ds_readobs(h) == 0) ++rows;
  // The refused clause leaves no filter in place, so all five rows are read.
  EXPECT_EQ(rows, 5);
  ds_close(h);
  // Only time series are read one by one.
  h = open("levels", DS_COVARIANCE);
  EXPECT_EQ(ds_readobs(h), 1);
  ds_close(h);
}

// A layout that finds not one row of the _TYPE_ it reads fails, and the
// handle says which rows it lacked; a read that fails otherwise says none.
TEST_F(DsioRead, ALayoutWithoutItsRowsSaysWhichItLacked) {
  write("lacks_cov", "_TYPE_,_NAME_,a,b\nCORR,a,1,0.5\nCORR,b,0.5,1\n");
  write("lacks_chol", "_TYPE_,_NAME_,a,b\nCOV,a,1,0.5\nCOV,b,0.5,1\n");
  write("has_chol", "_TYPE_,_NAME_,a,b\nCHOL,a,1,0\nCHOL,b,0.5,1\n");
  const struct {
    const char* member;
    int32_t type;
    const char* lacked;  // null: read
  } cases[] = {
      {"lacks_cov", DS_COVARIANCE, "COV"},
      {"lacks_chol", DS_CORRELATION, "CORR"},
      {"lacks_chol", DS_CHOLESKY, "CHOL"},
      {"lacks_cov", DS_CORRELATION, nullptr},
      {"has_chol", DS_CHOLESKY, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " as open type " + std::to_string(c.type));
    ds_handle* h = open(c.member, c.type);
    ASSERT_NE(h, nullptr);
    // lacked names the _TYPE_ the layout looked for. A covariance read of lacks_cov, which has
    // only CORR rows, reports COV.
    const ds_data* d = ds_read(h);
    if (c.lacked) {
      EXPECT_EQ(d, nullptr);
      ASSERT_NE(h->lacked, nullptr);
      EXPECT_STREQ(h->lacked, c.lacked);
    } else {
      EXPECT_NE(d, nullptr);
      // lacked stays null after a successful read.
      EXPECT_EQ(h->lacked, nullptr);
    }
    ds_close(h);
  }
}

// The edge cases of the layouts, by open type and check mode.
TEST_F(DsioRead, LayoutEdgeCases) {
  write("corr_nostd", "_TYPE_,_NAME_,a,b\nCORR,a,1,0.5\nCORR,b,0.5,1\n");
  write("corr_std_missing", "_TYPE_,_NAME_,a,b\nCORR,a,1,0.5\nCORR,b,0.5,1\nSTD,,2,.\n");
  write("cov_corr_rows", "_TYPE_,_NAME_,a,b\nCORR,a,1,0.5\nCORR,b,0.5,1\nSTD,,2,3\n");
  write("cov_cases", "_TYPE_,_NAME_,a,b\ncov,A,4,1\nCovariance,B,1,9\nMEAN,a,7,7\nCOV,zz,5,5\nCOV,,6,6\n");
  write("chol_above", "_TYPE_,_NAME_,a,b\nCHOL,a,2,.\nCHOL,b,0.5,3\n");
  write("chol_big", "_TYPE_,_NAME_,a,b\nCHOL,a,1e200,0\nCHOL,b,-1e200,3\nSTD,,1,2\n");
  write("chol_std_missing", "_TYPE_,_NAME_,a,b\nCHOL,a,1,0\nCHOL,b,0.5,1\nSTD,,1,.\n");
  write("trans_missing", "_NAME_,a,b\na,0.5,.\nB,0,1\nother,9,9\n");
  write("no_type", "_NAME_,a,b\na,1,0\nb,0,1\n");
  write("num_name", "_TYPE_,_NAME_,a,b\nCOV,1,1,0\n");
  write("ts_missing", "a,b\n1,2\n.,4\n");
  const double dot = host_missing_values['.'];
  // values lists the stored lower triangle row by row, so for a and b it is a-a, b-a, b-b; a
  // transition matrix is stored whole, a-a, a-b, b-a, b-b.
  const struct {
    const char* label;
    const char* member;
    int32_t type;
    int32_t mode;
    bool reads;
    std::vector<double> values;
    std::vector<double> std;  // empty: no vector
  } cases[] = {
      {"correlation without an STD row", "corr_nostd", DS_CORRELATION, 2, true, {1, 0.5, 1}, {}},
      {"correlation with a missing STD value", "corr_std_missing", DS_CORRELATION, 2, false, {}, {}},
      {"covariance of CORR rows only: no COV row, no matrix", "cov_corr_rows", DS_COVARIANCE, 2, false, {}, {}},
      {"correlation of COV rows only: no CORR row, no matrix", "cov_cases", DS_CORRELATION, 2, false, {}, {}},
      {"cholesky of COV rows only: no CHOL row, no root", "cov_cases", DS_CHOLESKY, 1, false, {}, {}},
      {"kinds and names compared case-blind; other rows ignored", "cov_cases", DS_COVARIANCE, 2, true, {4, 1, 9}, {}},
      {"cholesky: missing above the diagonal, mode 0", "chol_above", DS_CHOLESKY, 0, false, {}, {}},
      {"cholesky: missing above the diagonal, mode 1", "chol_above", DS_CHOLESKY, 1, false, {}, {}},
      {"cholesky: missing above the diagonal, mode 2", "chol_above", DS_CHOLESKY, 2, true, {2, 0.5, 3}, {}},
      {"cholesky: mode 1 clamps to the bound", "chol_big", DS_CHOLESKY, 1, true, {kBound, -kBound, 3}, {1, 2}},
      {"cholesky: mode 0 keeps large values", "chol_big", DS_CHOLESKY, 0, true, {1e200, -1e200, 3}, {1, 2}},
      {"cholesky: mode 2 keeps large values", "chol_big", DS_CHOLESKY, 2, true, {1e200, -1e200, 3}, {1, 2}},
      {"cholesky: a missing STD value fails in every mode", "chol_std_missing", DS_CHOLESKY, 2, false, {}, {}},
      {"transition: missing kept under mode 2", "trans_missing", DS_TRANSITION, 2, true, {0.5, dot, 0, 1}, {}},
      {"transition: missing fails under mode 0", "trans_missing", DS_TRANSITION, 0, false, {}, {}},
      {"covariance needs _TYPE_", "no_type", DS_COVARIANCE, 2, false, {}, {}},
      {"transition without _TYPE_ reads", "no_type", DS_TRANSITION, 2, true, {1, 0, 0, 1}, {}},
      {"_NAME_ must be a character variable", "num_name", DS_COVARIANCE, 2, false, {}, {}},
      {"time series: missing fails under mode 0", "ts_missing", DS_TIMESERIES, 0, false, {}, {}},
      {"time series: missing kept under mode 2", "ts_missing", DS_TIMESERIES, 2, true, {1, 2, dot, 4}, {}},
      {"open type 6 reads nothing", "no_type", 6, 2, false, {}, {}},
  };
  // The check mode decides what happens to missing and large values. Mode 0 fails on a missing
  // value; mode 1 also fails on it and clamps magnitudes above kBound; mode 2 keeps both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ds_data* d = read(c.member, c.type, c.mode);
    if (!c.reads) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    // Compare bit patterns, so that missing values compare too.
    std::vector<uint64_t> got, want;
    for (size_t i = 0; i < c.values.size(); ++i) {
      uint64_t a, b;
      std::memcpy(&a, &d->values[i], 8);
      std::memcpy(&b, &c.values[i], 8);
      got.push_back(a);
      want.push_back(b);
    }
    EXPECT_EQ(got, want);
    // std is filled only when an STD row was read, as in chol_big, where it is {1, 2}.
    if (c.std.empty()) {
      EXPECT_EQ(d->std, nullptr);
    } else {
      EXPECT_EQ(values(d->std, c.std.size()), c.std);
    }
  }
}

TEST_F(DsioRead, CorrelationAcceptsAMissingStdWhenAsked) {
  write("corr_std_missing", "_TYPE_,_NAME_,a,b\nCORR,a,1,0.5\nCORR,b,0.5,1\nSTD,,2,.\n");
  ds_handle* h = open("corr_std_missing", DS_CORRELATION);
  ASSERT_NE(h, nullptr);
  // With accept_missing set, the missing STD value no longer fails the read, as it does for the
  // same data in LayoutEdgeCases.
  h->accept_missing = 1;
  ds_data* d = ds_read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->std, nullptr);
  EXPECT_EQ(d->std[0], 2);
  // The second STD value stays missing.
  EXPECT_NE(wzmis(d->std[1]), 0);
  ds_close(h);
}

TEST_F(DsioRead, RowChecks) {
  const double dot = host_missing_values['.'];
  const struct {
    int32_t mode;
    std::vector<double> row;
    int32_t result;
    std::vector<double> after;
  } cases[] = {
      {0, {1, -2, 1e300}, 0, {1, -2, 1e300}},
      {0, {1, dot}, 1, {}},
      {1, {1e200, -1e200, kBound, -kBound, 5.7e102, 1}, 0, {kBound, -kBound, kBound, -kBound, kBound, 1}},
      {1, {host_missing_values['A']}, 1, {}},
      {2, {dot, 1e300}, 0, {dot, 1e300}},
      {-1, {dot}, 0, {dot}},
  };
  // Under mode 1, every magnitude above kBound, 5.7e102 and 1e200 alike, becomes plus or minus
  // kBound. Mode 1 also fails on the missing value indexed by 'A'. Modes 2 and -1 keep the
  // ordinary missing value untouched.
  for (const auto& c : cases) {
    std::vector<double> row = c.row;
    EXPECT_EQ(check_data(c.mode, row.data(), static_cast<int32_t>(row.size())), c.result);
    // When the check fails, the row's contents are not compared.
    if (c.result == 0) {
      for (size_t i = 0; i < row.size(); ++i) {
        uint64_t a, b;
        std::memcpy(&a, &row[i], 8);
        std::memcpy(&b, &c.after[i], 8);
        EXPECT_EQ(a, b) << "mode " << c.mode << " value " << i;
      }
    }
  }
}

TEST_F(DsioRead, ArraySizesAreCheckedIn64Bits) {
  uint64_t bytes = 0;
  EXPECT_TRUE(ds_bytes(uint64_t{1} << 31, uint64_t{1} << 31, &bytes));
  // The result is 2^31 times 2^31, the product of the two arguments.
  EXPECT_EQ(bytes, uint64_t{1} << 62);
  // 2^32 times 2^32 is 2^64, which does not fit 64 bits, so the call returns false.
  EXPECT_FALSE(ds_bytes(uint64_t{1} << 32, uint64_t{1} << 32, &bytes));
  // (UINT64_MAX / 8 + 1) * 8 exceeds UINT64_MAX by a few bytes and is refused.
  EXPECT_FALSE(ds_bytes(UINT64_MAX / 8 + 1, 8, &bytes));
  // A zero count is allowed and gives 0 bytes.
  EXPECT_TRUE(ds_bytes(0, 8, &bytes));
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
