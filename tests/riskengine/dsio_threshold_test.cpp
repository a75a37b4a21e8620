// Threshold matrices: the block structure the reader checks (with its
// messages), reading one matrix per time value, writing them back, and the
// matrices the writer leaves out.
#include "dsio_fixture.h"

namespace {

// Adds a reader that opens a member as a transition set, reads its threshold matrices and captures
// the log lines printed meanwhile.
class DsioThreshold : public DsioTest {
 protected:
  // Holds one matrix per time value and a parallel array of time values. count stays -1 unless the
  // read sets it.
  struct result {
    ds_data** matrices = nullptr;
    varstring* times = nullptr;
    int32_t count = -1;
    std::vector<std::string> log;
  };

  // A null time_variable passes no name, so the reader looks for _TIMEVAR_. The handle is closed
  // before returning, yet the matrices and times are still used afterwards.
  result read_thresholds(const std::string& member, int32_t check_mode = DS_CHECK_NONE,
                         const char* time_variable = nullptr) {
    result r;
    LogLines log;
    ds_handle* h = open(member, DS_TRANSITION, check_mode);
    EXPECT_NE(h, nullptr);
    if (!h) return r;
    std::string tv = time_variable ? time_variable : "";
    // Both counts are the name's size.
    varstring v{static_cast<uint16_t>(tv.size()), static_cast<uint16_t>(tv.size()), tv.data()};
    r.matrices = ds_read_threshmats(h, &r.times, &r.count, time_variable ? &v : nullptr);
    ds_close(h);
    r.log = log.lines();
    return r;
  }

  // Uses the stored length rather than relying on the text to end in NUL.
  static std::string time_of(const result& r, int k) { return std::string(r.times[k].text, r.times[k].length); }
};

// Two blocks. The second lists its rows out of state order and in lower case, so rows are placed
// by a case-blind match of _NAME_ to the variables.
const char* kTwoBlocks =
    "_TIMEVAR_,_NAME_,AAA,BBB\n"
    "t1,AAA,0.1,0.9\n"
    "t1,BBB,0.3,0.7\n"
    "2024q2,bbb,0.4,0.6\n"
    "2024q2,aaa,0.2,0.8\n";

TEST_F(DsioThreshold, MatricesReadOnePerTimeValueAndWriteBack) {
  write("thr", kTwoBlocks);
  result r = read_thresholds("thr");
  ASSERT_NE(r.matrices, nullptr) << ::testing::PrintToString(r.log);
  ASSERT_EQ(r.count, 2);
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(time_of(r, 0), "t1");
  EXPECT_EQ(time_of(r, 1), "2024q2");
  // Each returned time value gets a capacity of 32.
  EXPECT_EQ(r.times[0].capacity, 32);
  EXPECT_EQ(values(r.matrices[0]->values, 4), (std::vector<double>{0.1, 0.9, 0.3, 0.7}));
  // The rows come in any order within a block; _NAME_ places them.
  EXPECT_EQ(values(r.matrices[1]->values, 4), (std::vector<double>{0.2, 0.8, 0.4, 0.6}));
  EXPECT_EQ(r.matrices[1]->nvars, 2);
  EXPECT_EQ(list_names(r.matrices[1]->list), (std::vector<std::string>{"AAA", "BBB"}));

  Names states({"AAA", "BBB"});
  // The fourth argument is the state count that every matrix must match. A null last argument
  // names the time variable _TIMEVAR_. Rows are written in state order with the states' own
  // spelling (AAA, not aaa).
  ASSERT_EQ(ds_write_threshmats(r.matrices, 2, r.times, 2, states.data(), pool_, output_name("RF", "thr2"), nullptr),
            0);
  EXPECT_EQ(file("thr2"),
            "_TIMEVAR_,_NAME_,AAA,BBB\n"
            "t1,AAA,0.1,0.9\n"
            "t1,BBB,0.3,0.7\n"
            "2024q2,AAA,0.2,0.8\n"
            "2024q2,BBB,0.4,0.6\n");
  // Both character variables take the minimum length of 8, since every value is shorter.
  EXPECT_EQ(variable("thr2", "_TIMEVAR_"), std::make_pair(2, 8));
  EXPECT_EQ(variable("thr2", "_NAME_"), std::make_pair(2, 8));
  result back = read_thresholds("thr2");
  ASSERT_NE(back.matrices, nullptr);
  ASSERT_EQ(back.count, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(time_of(back, k), time_of(r, k));
    EXPECT_EQ(values(back.matrices[k]->values, 4), values(r.matrices[k]->values, 4));
  }
}

// "DATE" finds the column "date" case-blind, even though it comes after _NAME_.
TEST_F(DsioThreshold, NamedTimeVariable) {
  write("dated",
        "_NAME_,date,up,down\n"
        "up,jan,1,0\n"
        "down,jan,0,1\n");
  result r = read_thresholds("dated", DS_CHECK_NONE, "DATE");
  ASSERT_NE(r.matrices, nullptr) << ::testing::PrintToString(r.log);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(time_of(r, 0), "jan");
  EXPECT_EQ(values(r.matrices[0]->values, 4), (std::vector<double>{1, 0, 0, 1}));
  Names states({"up", "down"});
  std::string tv = "Date";
  varstring name{static_cast<uint16_t>(0x8000), static_cast<uint16_t>(0x8000), tv.data()};  // the text's own length
  ASSERT_EQ(ds_write_threshmats(r.matrices, 1, r.times, 2, states.data(), pool_, output_name("RF", "dated2"), &name),
            0);
  // The written time variable takes the spelling given ("Date") and goes first.
  EXPECT_EQ(file("dated2"), "Date,_NAME_,up,down\njan,up,1,0\njan,down,0,1\n");
}

// Each data set breaks the block structure once ("both" breaks it twice). The whole read fails
// with exactly these log lines, and in "both" each problem gets its own line.
TEST_F(DsioThreshold, BlockStructureMessages) {
  write("third_block", "_TIMEVAR_,_NAME_,AAA,BBB\nt1,AAA,1,0\nt1,BBB,0,1\nt2,AAA,1,0\nt3,AAA,1,0\nt3,BBB,0,1\n");
  write("last_block", "_TIMEVAR_,_NAME_,AAA,BBB\nt1,AAA,1,0\nt1,BBB,0,1\nt2,AAA,1,0\n");
  write("twice", "_TIMEVAR_,_NAME_,AAA,BBB\nt1,AAA,1,0\nt1,AAA,0,1\n");
  write("extra_var", "_TIMEVAR_,_NAME_,AAA,BBB,CCC\nt1,AAA,1,0,0\nt1,BBB,0,1,0\n");
  write("extra_state", "_TIMEVAR_,_NAME_,AAA,BBB\nt1,AAA,1,0\nt1,BBB,0,1\nt1,ZZZ,0,0\n");
  write("both", "_TIMEVAR_,_NAME_,AAA,BBB,CCC\nt1,AAA,1,0,0\nt1,BBB,0,1,0\nt1,ZZ,0,0,1\n");
  write("no_name", "_TIMEVAR_,AAA,BBB\nt1,1,0\n");
  write("numeric_name", "_TIMEVAR_,_NAME_,AAA\nt1,1,1\n");
  write("no_time", "_NAME_,AAA,BBB\nAAA,1,0\nBBB,0,1\n");
  const struct {
    const char* member;
    std::vector<std::string> log;
  } cases[] = {
      {"third_block", {catalogue_message(667, 553, 2, "BBB", 1)}},
      {"last_block", {catalogue_message(667, 553, 2, "BBB", 1)}},
      {"twice", {catalogue_message(667, 553, 1, "AAA", 2)}},
      {"extra_var", {catalogue_message(667, 554, 3, "CCC")}},
      {"extra_state", {catalogue_message(667, 555, "ZZZ")}},
      {"both", {catalogue_message(667, 554, 3, "CCC"), catalogue_message(667, 555, "ZZ")}},
      {"no_name", {catalogue_message(667, 551, 2, "RF", ".", 7, "no_name")}},
      {"numeric_name", {catalogue_message(667, 551, 2, "RF", ".", 12, "numeric_name")}},
      {"no_time", {catalogue_message(667, 552, 9, "_TIMEVAR_", 2, "RF", ".", 7, "no_time")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    result r = read_thresholds(c.member);
    EXPECT_EQ(r.matrices, nullptr);
    EXPECT_EQ(r.log, c.log);
  }
  // validateMatrixStructure itself: the count of time values, or -1.
  write("three", "_TIMEVAR_,_NAME_,A\nx,A,1\ny,A,2\nz,a,3\n");
  ds_handle* h = open("three", DS_TRANSITION);
  ASSERT_NE(h, nullptr);
  // The time variable can be named or left null, and either way the three blocks are counted.
  EXPECT_EQ(validateMatrixStructure(h, "_TIMEVAR_", -1), 3);
  EXPECT_EQ(validateMatrixStructure(h, nullptr, 0), 3);
  LogLines log;
  // An unknown time variable gives -1 and one log line.
  EXPECT_EQ(validateMatrixStructure(h, "nosuch", 6), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(667, 552, 6, "nosuch", 2, "RF", ".", 5, "three")});
  ds_close(h);
}

// With missing values checked, the '.' in t1 fails that row. Only t1's matrix loses its values;
// its time stays, and the count stays 2.
TEST_F(DsioThreshold, AFailedRowDropsItsMatrixOnly) {
  write("gap",
        "_TIMEVAR_,_NAME_,AAA,BBB\n"
        "t1,AAA,.,0.9\n"
        "t1,BBB,0.3,0.7\n"
        "t2,AAA,0.2,0.8\n"
        "t2,BBB,0.4,0.6\n");
  result r = read_thresholds("gap", DS_CHECK_MISSING);
  ASSERT_NE(r.matrices, nullptr);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.matrices[0]->values, nullptr);
  EXPECT_EQ(time_of(r, 0), "t1");
  EXPECT_EQ(time_of(r, 1), "t2");
  EXPECT_EQ(values(r.matrices[1]->values, 4), (std::vector<double>{0.2, 0.8, 0.4, 0.6}));
  // Writing skips the matrix without values.
  Names states({"AAA", "BBB"});
  ASSERT_EQ(ds_write_threshmats(r.matrices, 2, r.times, 2, states.data(), pool_, output_name("RF", "gap2"), nullptr), 0);
  EXPECT_EQ(file("gap2"), "_TIMEVAR_,_NAME_,AAA,BBB\nt2,AAA,0.2,0.8\nt2,BBB,0.4,0.6\n");
}

// Both a null entry and a matrix without values are skipped, along with their time values
// ("second", "third").
TEST_F(DsioThreshold, WriterSkipsMissingMatricesAndRefusesOtherWidths) {
  std::vector<double> m0 = {1, 0, 0, 1}, m3 = {0.5, 0.5, 0.25, 0.75};
  ds_data d0{}, d2{}, d3{};
  d0.values = m0.data();
  d0.nvars = 2;
  d2.nvars = 2;  // no values
  d3.values = m3.data();
  d3.nvars = 2;
  ds_data* matrices[] = {&d0, nullptr, &d2, &d3};
  Names times({"first", "second", "third", "a_long_time_value_12"});
  Names states({"s1", "state_two"});
  ASSERT_EQ(ds_write_threshmats(matrices, 4, times.data(), 2, states.data(), pool_, output_name("RF", "skip"), nullptr),
            0);
  EXPECT_EQ(file("skip"),
            "_TIMEVAR_,_NAME_,s1,state_two\n"
            "first,s1,1,0\n"
            "first,state_two,0,1\n"
            "a_long_time_value_12,s1,0.5,0.5\n"
            "a_long_time_value_12,state_two,0.25,0.75\n");
  // 20 is the length of the longest time value written; 9 is the length of "state_two".
  EXPECT_EQ(variable("skip", "_TIMEVAR_"), std::make_pair(2, 20));
  EXPECT_EQ(variable("skip", "_NAME_"), std::make_pair(2, 9));

  const std::string before = file("skip");
  // A matrix three wide against two states fails the whole write.
  d3.nvars = 3;
  EXPECT_EQ(ds_write_threshmats(matrices, 4, times.data(), 2, states.data(), pool_, output_name("RF", "skip"), nullptr),
            1);
  d3.nvars = 2;
  Names bad({"s1", "two words"});
  EXPECT_EQ(ds_write_threshmats(matrices, 4, times.data(), 2, bad.data(), pool_, output_name("RF", "skip"), nullptr), 1);
  // Neither failed write touched the earlier output.
  EXPECT_EQ(file("skip"), before);
  // Zero states is refused too.
  EXPECT_EQ(ds_write_threshmats(matrices, 4, times.data(), 0, states.data(), pool_, output_name("RF", "skip"), nullptr),
            1);
}

}  // namespace
