// Writing each layout and reading it back: the same values, standard
// deviations and variable order; the rows each layout writes; the lengths
// of the character variables; a record without a layout writes nothing.
#include "dsio_fixture.h"

namespace {

// One row of the table: a record to write, with its layout type, and what the write and the
// read-back should give. Values are packed by layout. A time series is nobs rows of nvars, and a
// transition is the full square (9 for 3 variables). Covariance, correlation and Cholesky hold the
// lower triangle by rows (6 for 3 variables): {4, 1, 9, 0.5, 2, 16} is a-a, b-a, b-b, c-a, c-b,
// c-c.
struct layout_case {
  const char* label;
  int32_t type;
  std::vector<std::string> names;
  int32_t nobs;
  std::vector<double> values;
  std::vector<double> std;       // the record's vector (empty: none)
  // Empty for the covariance case even though it passes a vector: that layout writes no STD row,
  // so nothing comes back.
  std::vector<double> std_back;  // what reading gives back
  std::vector<std::string> rows; // the data set as written (CSV lines after the header)
};

// Drops the first line and returns the rest in order. A trailing newline adds no empty row,
// because the last getline fails at the end of the text.
std::vector<std::string> csv_rows(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Adds a helper that builds a record from a table row, writes it and reads it back, leaving the
// checks to the caller.
class DsioRoundTrip : public DsioTest {
 protected:
  // Writes a record and reads it back; the record read.
  ds_data* round_trip(const layout_case& c, const std::string& member) {
    // Local copies give the record pointers that stay valid while ds_write runs.
    std::vector<double> v = c.values, s = c.std;
    ds_data d{};
    d.values = v.data();
    d.nobs = c.nobs;
    // nvars comes from the name count; nobs only matters for the time series layout.
    d.nvars = static_cast<int32_t>(c.names.size());
    d.open_type = c.type;
    d.std = s.empty() ? nullptr : s.data();
    Names names(c.names);
    // Writes into library RF, then reads the same member with the same layout type.
    EXPECT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", member)), 0);
    return read(member, c.type);
  }
};

TEST_F(DsioRoundTrip, EveryLayoutReadsBackAsWritten) {
  const std::vector<std::string> abc = {"a", "b", "c"};
  const layout_case cases[] = {
      {"time series", DS_TIMESERIES, abc, 2, {0.1, -2.5, 1e-300, 3, 1.0 / 3, 7}, {}, {},
       {"0.1,-2.5,1e-300", "3,0.3333333333333333,7"}},
      {"covariance: full symmetric rows, no STD row", DS_COVARIANCE, abc, 3, {4, 1, 9, 0.5, 2, 16}, {1, 2, 3}, {},
       {"COV,a,4,1,0.5", "COV,b,1,9,2", "COV,c,0.5,2,16"}},
      {"correlation without STD", DS_CORRELATION, abc, 3, {1, 0.25, 1, -0.5, 0.1, 1}, {}, {},
       {"CORR,a,1,0.25,-0.5", "CORR,b,0.25,1,0.1", "CORR,c,-0.5,0.1,1"}},
      {"correlation with STD", DS_CORRELATION, abc, 3, {1, 0.25, 1, -0.5, 0.1, 1}, {1.5, 2, 0.125}, {1.5, 2, 0.125},
       {"CORR,a,1,0.25,-0.5", "CORR,b,0.25,1,0.1", "CORR,c,-0.5,0.1,1", "STD,,1.5,2,0.125"}},
      {"transition", DS_TRANSITION, abc, 3, {0.9, 0.1, 0, 0.2, 0.7, 0.1, 0, 0, 1}, {}, {},
       {"a,0.9,0.1,0", "b,0.2,0.7,0.1", "c,0,0,1"}},
      {"cholesky: zeros above the diagonal", DS_CHOLESKY, abc, 3, {2, 0.5, 3, 0.25, 1, 4}, {1, 2, 3}, {1, 2, 3},
       {"CHOL,a,2,0,0", "CHOL,b,0.5,3,0", "CHOL,c,0.25,1,4", "STD,,1,2,3"}},
  };
  // k gives each case its own member (rt0 to rt5), so no case reads another's output.
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string member = "rt" + std::to_string(k++);
    ds_data* back = round_trip(c, member);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(csv_rows(file(member)), c.rows);
    EXPECT_EQ(back->open_type, c.type);
    EXPECT_EQ(back->nvars, 3);
    EXPECT_EQ(list_names(back->list), abc);
    EXPECT_EQ(values(back->values, c.values.size()), c.values);
    // Compares only as many entries as std_back holds. For an empty std_back this reads nothing,
    // so the null check below is what proves no vector came back.
    EXPECT_EQ(values(back->std, c.std_back.size()), c.std_back);
    if (c.std_back.empty()) {
      EXPECT_EQ(back->std, nullptr);
    }
    // Only a time series keeps a row count: two rows of three values give 2.
    if (c.type == DS_TIMESERIES) {
      EXPECT_EQ(back->nobs, 2);
    }
  }
}

// Blank upper cells ('.') in a covariance set read as the same packed triangle that full rows
// give; writing it out then fills both halves.
TEST_F(DsioRoundTrip, LowerTriangleInputComesBackAsFullRows) {
  write("lower",
        "_TYPE_,_NAME_,a,b,c\n"
        "COV,a,4,.,.\n"
        "COV,b,1,9,.\n"
        "COV,c,0.5,2,16\n");
  ds_data* d = read("lower", DS_COVARIANCE);
  ASSERT_NE(d, nullptr);
  const std::vector<double> packed = {4, 1, 9, 0.5, 2, 16};
  EXPECT_EQ(values(d->values, 6), packed);
  Names names({"a", "b", "c"});
  // Writes back the record that was read, layout included.
  ASSERT_EQ(ds_write(d, names.data(), pool_, output_name("RF", "full")), 0);
  EXPECT_EQ(csv_rows(file("full")), (std::vector<std::string>{"COV,a,4,1,0.5", "COV,b,1,9,2", "COV,c,0.5,2,16"}));
  ds_data* back = read("full", DS_COVARIANCE);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(values(back->values, 6), packed);
}

// The pair's second member is the variable's length: 8 when every name is shorter, otherwise the
// longest name's length.
TEST_F(DsioRoundTrip, NameAndTypeLengths) {
  // A two-variable correlation triangle: 1, 0.5, 1.
  std::vector<double> v = {1, 0.5, 1};
  ds_data d{};
  d.values = v.data();
  d.nvars = 2;
  d.open_type = DS_CORRELATION;
  Names shortnames({"x", "yy"});
  ASSERT_EQ(ds_write(&d, shortnames.data(), pool_, output_name("RF", "short")), 0);
  EXPECT_EQ(variable("short", "_NAME_"), std::make_pair(2, 8));
  EXPECT_EQ(variable("short", "_TYPE_"), std::make_pair(2, 8));
  // The second name is 20 characters long, so _NAME_ grows to 20.
  Names longnames({"x", "a_name_of_twenty_chr"});
  ASSERT_EQ(ds_write(&d, longnames.data(), pool_, output_name("RF", "long")), 0);
  EXPECT_EQ(variable("long", "_NAME_"), std::make_pair(2, 20));
  ds_data* back = read("long", DS_CORRELATION);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(list_names(back->list), (std::vector<std::string>{"x", "a_name_of_twenty_chr"}));
  EXPECT_EQ(values(back->values, 3), v);
  // A transition data set has _NAME_ but no _TYPE_.
  std::vector<double> sq = {1, 0, 0, 1};
  ds_data t{};
  t.values = sq.data();
  t.nvars = 2;
  t.open_type = DS_TRANSITION;
  ASSERT_EQ(ds_write(&t, shortnames.data(), pool_, output_name("RF", "trans")), 0);
  // (0, 0) is what the fixture reports for a variable the data set lacks.
  EXPECT_EQ(variable("trans", "_TYPE_"), std::make_pair(0, 0));
  EXPECT_EQ(variable("trans", "_NAME_"), std::make_pair(2, 8));
}

TEST_F(DsioRoundTrip, FailedWritesLeaveThePreviousDataSet) {
  // The existing data set; every failed write below must leave its text unchanged.
  write("keep", "_TYPE_,_NAME_,a\nCOV,a,1\n");
  const std::string before = file("keep");
  std::vector<double> v = {1, 2, 3};
  ds_data d{};
  d.values = v.data();
  d.nvars = 2;
  d.nobs = 1;
  Names names({"a", "b"});
  Names bad({"a", "not a name"});
  Names empty({"a", ""});
  // Each case breaks one thing: an open type outside the layouts, a name that is not a valid
  // variable name, an empty name, or no values.
  const struct {
    const char* label;
    int32_t type;
    varstring* names;
    bool null_values;
  } cases[] = {
      {"open type 6", 6, names.data(), false},
      {"open type 0", 0, names.data(), false},
      {"a name the host refuses", DS_COVARIANCE, bad.data(), false},
      {"an empty name", DS_TIMESERIES, empty.data(), false},
      {"no values", DS_COVARIANCE, names.data(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    d.open_type = c.type;
    d.values = c.null_values ? nullptr : v.data();
    // ds_write returns 1 on failure and 0 on success.
    EXPECT_EQ(ds_write(&d, c.names, pool_, output_name("RF", "keep")), 1);
    EXPECT_EQ(file("keep"), before);
  }
  d.values = v.data();
  d.open_type = DS_COVARIANCE;
  // An unknown library, an empty member and a null record each fail as well.
  EXPECT_EQ(ds_write(&d, names.data(), pool_, output_name("NOSUCH", "keep")), 1);
  EXPECT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", "")), 1);
  EXPECT_EQ(ds_write(nullptr, names.data(), pool_, output_name("RF", "keep")), 1);
  // A failed write does not create a data set that did not exist before.
  EXPECT_FALSE(exists("new6"));
  d.open_type = 6;
  EXPECT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", "new6")), 1);
  EXPECT_FALSE(exists("new6"));
}

TEST_F(DsioRoundTrip, StreamedRowsReadBackInListOrder) {
  // The names are NUL-separated, and the count says how many to take. Their order (zeta, alpha,
  // mid) is kept, not sorted.
  ds_varlist* list = ds_create_varlist("zeta\0alpha\0mid", 3, pool_);
  ASSERT_NE(list, nullptr);
  ds_obs_writer* w = ds_init_writeobs(list, pool_, output_name("RF", "stream"));
  ASSERT_NE(w, nullptr);
  const double rows[3][3] = {{1, 2, 3}, {-0.5, 0.25, 1e10}, {7, 8, 9}};
  for (const auto& r : rows) {
    // Fills the writer's row buffer with three doubles; ds_writeobs then appends that row.
    std::memcpy(w->row, r, sizeof r);
    ASSERT_EQ(ds_writeobs(w), 0);
  }
  EXPECT_EQ(ds_close_writeobs(w), 0);
  // Once the writer is closed, further rows are refused.
  EXPECT_EQ(ds_writeobs(w), 1);  // closed
  ds_data* back = read("stream", DS_TIMESERIES);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(list_names(back->list), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  // The rows come back row by row, in the order they were written.
  EXPECT_EQ(values(back->values, 9), (std::vector<double>{1, 2, 3, -0.5, 0.25, 1e10, 7, 8, 9}));

  // An unknown library gives no writer.
  EXPECT_EQ(ds_init_writeobs(list, pool_, output_name("NOLIB", "stream")), nullptr);
  // A list with _NAME_ and a name containing a blank is refused at init, and no data set is
  // created.
  ds_varlist* clash = ds_create_varlist("_NAME_\0bad name", 2, pool_);
  EXPECT_EQ(ds_init_writeobs(clash, pool_, output_name("RF", "stream2")), nullptr);
  EXPECT_FALSE(exists("stream2"));
}

// Held outputs stay open until released: kept, they are written; dropped, the
// library keeps what it held (a new data set stays absent, an old one keeps
// its rows).  Streamed outputs are never held: they are read back at once.
TEST_F(DsioRoundTrip, HeldOutputsAreWrittenOrDroppedTogether) {
  // A data set that exists before the holds; a dropped hold must leave this text.
  write("old", "_TYPE_,_NAME_,a\nCOV,a,7\n");
  const std::string before = file("old");
  std::vector<double> v = {1, 0.5, 2};
  ds_data d{};
  d.values = v.data();
  d.nvars = 2;
  d.open_type = DS_COVARIANCE;
  Names names({"a", "b"});
  // What a kept write of d leaves in a data set: full symmetric rows, a and b.
  const std::string written = "_TYPE_,_NAME_,a,b\nCOV,a,1,0.5\nCOV,b,0.5,2\n";
  // The dropped pass runs first, so "new" is still absent and "old" still unchanged when the kept
  // pass starts.
  for (const int keep : {0, 1}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    // From here, ds_write output waits for ds_release_outputs.
    ds_hold_outputs();
    ASSERT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", "new")), 0);
    ASSERT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", "old")), 0);
    ds_varlist* list = ds_create_varlist("a\0b", 2, pool_);
    ds_obs_writer* w = ds_init_writeobs(list, pool_, output_name("RF", "scratch"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ds_close_writeobs(w), 0);
    EXPECT_TRUE(exists("scratch"));  // streamed: written at once
    EXPECT_FALSE(exists("new"));     // held: not yet
    EXPECT_EQ(file("old"), before);
    // Passing 1 writes every held output and passing 0 discards them; either way the call returns
    // 0.
    EXPECT_EQ(ds_release_outputs(keep), 0);
    EXPECT_EQ(exists("new"), keep == 1);
    EXPECT_EQ(file("old"), keep ? written : before);
  }
  // Without holding, a release does nothing and a write is written at once.
  EXPECT_EQ(ds_release_outputs(0), 0);
  ASSERT_EQ(ds_write(&d, names.data(), pool_, output_name("RF", "direct")), 0);
  EXPECT_EQ(file("direct"), written);
}

}  // namespace
