// The transition-matrix services: declaring the model, the powers of a
// probability matrix against plain repeated multiplication, the refusals of
// the transform, and the printed matrices.
#include <cmath>
#include <cstring>

#include "util.h"

namespace {

// Every row of kP sums to 1, for example 0.91+0.07+0.015+0.005. Row D maps only to itself, so D is
// absorbing.
constexpr int kStates = 4;
const double kP[kStates * kStates] = {
    0.91, 0.07, 0.015, 0.005,  //
    0.06, 0.85, 0.07,  0.02,   //
    0.01, 0.09, 0.80,  0.10,   //
    0.0,  0.0,  0.0,   1.0,
};

// These rows carry the same values as kP, in the same order. That is why the loaded matrix can be
// compared with kP exactly.
const char* const kCsv =
    "_NAME_,AAA,BBB,CCC,D\n"
    "AAA,0.91,0.07,0.015,0.005\n"
    "BBB,0.06,0.85,0.07,0.02\n"
    "CCC,0.01,0.09,0.80,0.10\n"
    "D,0,0,0,1\n";

// P^h by h - 1 plain multiplications (the identity for h = 0).
std::vector<double> reference_power(int h) {
  // r starts as the identity, and each of the h passes multiplies it on the right by kP. h = 0
  // returns the identity, and h = 2 gives I·P·P.
  std::vector<double> r(kStates * kStates, 0.0);
  for (int i = 0; i < kStates; ++i) r[i * kStates + i] = 1;
  for (int step = 0; step < h; ++step) {
    std::vector<double> next(kStates * kStates, 0.0);
    for (int i = 0; i < kStates; ++i)
      for (int j = 0; j < kStates; ++j)
        for (int k = 0; k < kStates; ++k) next[i * kStates + j] += r[i * kStates + k] * kP[k * kStates + j];
    r = next;
  }
  return r;
}

// SetUp writes WORK.P4 for every test and takes the declare service from the compiler vector's
// slot. TearDown purges each instance that instance() recorded.
class Transform : public ::testing::Test {
 protected:
  void SetUp() override {
    install_appendages();
    write_work("p4", kCsv);
    declare_ = slot_of<cmpdecl_fn>(CMP_VECTOR, CMP_SLOT_DECL);
  }
  void TearDown() override {
    for (cmp_instance* i : instances_) cmppurg(i, nullptr);
  }
  // A loaded object of WORK.P4 (or of `data`).
  transmat_object* loaded(Options& o) {
    // The object is returned even when tmxload fails. That failure is only reported through
    // EXPECT, and null comes back only when tmxinit fails.
    transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
    EXPECT_NE(obj, nullptr);
    if (obj) {
      EXPECT_EQ(tmxload(nullptr, nullptr, obj), TMX_OK);
    }
    return obj;
  }
  cmp_instance* instance() {
    cmp_instance* i = cmpfint(nullptr, nullptr, nullptr, nullptr);
    instances_.push_back(i);
    return i;
  }
  // The object's model set up in a new instance and its code generated.
  void generated(transmat_object* obj) {
    obj->model = instance();
    ASSERT_EQ(tmxsetup(nullptr, obj), TMX_OK);
    ASSERT_EQ(cmpfncg(obj->model, nullptr, nullptr), CMP_OK);
  }

  TestPool pool_;
  cmpdecl_fn declare_ = nullptr;
  std::vector<cmp_instance*> instances_;
};

TEST_F(Transform, PowersEqualRepeatedMultiplication) {
  Options o(pool_.get(), "m", "p4", TMX_TYPE_PROB);
  transmat_object* obj = loaded(o);
  ASSERT_NE(obj, nullptr);
  generated(obj);
  // The horizons are unordered and repeat 3. The powers are kept one per entry, in the order
  // given.
  const double horizons[] = {0, 1, 3, 8, 3, 13, 2};
  Output out;
  ASSERT_EQ(tmxtransform(nullptr, nullptr, obj, horizons, 7), TMX_OK);
  EXPECT_TRUE(out.log().empty());
  ASSERT_EQ(obj->kept, 7);
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(horizons[k]);
    EXPECT_EQ(obj->horizons[k], horizons[k]);
    const std::vector<double> want = reference_power(static_cast<int>(horizons[k]));
    for (int c = 0; c < kStates * kStates; ++c) EXPECT_NEAR(obj->powers[k][c], want[c], 1e-12) << c;
  }
  // Indexes c with c % 5 == 0 are 0, 5, 10 and 15, the diagonal of the 4x4 matrix. So horizon 0
  // must be exactly the identity, and horizon 1 exactly kP.
  for (int c = 0; c < kStates * kStates; ++c) EXPECT_EQ(obj->powers[0][c], c % (kStates + 1) == 0 ? 1.0 : 0.0);
  for (int c = 0; c < kStates * kStates; ++c) EXPECT_EQ(obj->powers[1][c], kP[c]);

  // The largest horizon, and a transform with no horizons, which keeps none.
  const double top[] = {32767};
  // 32767 is the largest horizon allowed. Rows must still sum to 1, and powers[0][3] (row AAA,
  // column D) nears 1 because D absorbs everything. Each transform replaces the powers kept
  // before, so kept goes 7, then 1, then 0.
  ASSERT_EQ(tmxtransform(nullptr, nullptr, obj, top, 1), TMX_OK);
  ASSERT_EQ(obj->kept, 1);
  for (int i = 0; i < kStates; ++i) {
    double sum = 0;
    for (int j = 0; j < kStates; ++j) sum += obj->powers[0][i * kStates + j];
    EXPECT_NEAR(sum, 1, 1e-9);
  }
  EXPECT_NEAR(obj->powers[0][3], 1, 1e-9);  // everything ends in the absorbing state
  ASSERT_EQ(tmxtransform(nullptr, nullptr, obj, nullptr, 0), TMX_OK);
  EXPECT_EQ(obj->kept, 0);
}

TEST_F(Transform, TheTransformNeedsALoadedProbabilityMatrixAndGeneratedCode) {
  const double one[] = {1};
  const std::string prefix = "ERROR: Transition matrix m: ";
  // Each refusal must write exactly one log line and leave kept at 0. This holds even after the
  // successful transform below had kept 1.
  auto expect_refused = [&](transmat_object* obj, const double* h, int32_t n, const std::string& error) {
    Output out;
    EXPECT_EQ(tmxtransform(nullptr, nullptr, obj, h, n), TMX_FAILED);
    EXPECT_EQ(out.log(), std::vector<std::string>{prefix + error});
    EXPECT_EQ(obj->kept, 0);
  };
  {
    Options o(pool_.get(), "m", "p4");
    transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
    ASSERT_NE(obj, nullptr);
    obj->model = instance();
    expect_refused(obj, one, 1, "it is not loaded, so it cannot be transformed.");
  }
  write_work("g2", "_NAME_,A,B\nA,-1,1\nB,0.5,-0.5\n");
  {
    Options o(pool_.get(), "m", "g2", TMX_TYPE_GEN);
    transmat_object* obj = loaded(o);
    generated(obj);
    expect_refused(obj, one, 1, "only a probability matrix can be transformed.");
  }
  Options o(pool_.get(), "m", "p4");
  transmat_object* obj = loaded(o);
  const std::string no_code = "no code has been generated for its model.";
  expect_refused(obj, one, 1, no_code);  // no instance
  obj->model = instance();
  expect_refused(obj, one, 1, no_code);  // nothing declared or generated
  ASSERT_EQ(tmxsetup(nullptr, obj), TMX_OK);
  expect_refused(obj, one, 1, no_code);  // declared, not generated
  // The declare call uses a different model pointer, so the code generated next belongs to another
  // model and does not count for this object.
  int other = 0;
  ASSERT_EQ(declare_(obj->model, &other), CMP_OK);
  ASSERT_EQ(cmpfncg(obj->model, nullptr, nullptr), CMP_OK);
  expect_refused(obj, one, 1, no_code);  // generated for another model
  // A zeroed instance is not a live one, so it is refused like a missing instance.
  cmp_instance foreign{};
  obj->model = &foreign;
  expect_refused(obj, one, 1, no_code);

  generated(obj);
  const double good[] = {2};
  ASSERT_EQ(tmxtransform(nullptr, nullptr, obj, good, 1), TMX_OK);
  EXPECT_EQ(obj->kept, 1);
  // The error prints this horizon as ".". The test builds the value by copying the bit pattern
  // into a double.
  const double bits_of_missing = [] {
    uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }();
  const struct {
    double h;
    const char* text;
  } bad[] = {{1.5, "1.5"}, {-1, "-1"}, {32768, "32768"}, {1e300, "1e+300"}, {bits_of_missing, "."}};
  for (const auto& b : bad) {
    const double list[] = {1, b.h};
    expect_refused(obj, list, 2, std::string("the horizon ") + b.text + " is not a whole number from 0 to 32767.");
  }
  // A null list with a count of 1, and a negative count, are both "not given". A null list with a
  // count of 0 was accepted earlier.
  expect_refused(obj, nullptr, 1, "the horizons are not given.");
  expect_refused(obj, good, -1, "the horizons are not given.");

  // An ended instance is refused too.
  cmp_instance* ended = obj->model;
  // The object still points at the purged instance, but an ended instance counts as having no
  // code.
  ASSERT_EQ(cmppurg(ended, nullptr), CMP_OK);
  expect_refused(obj, good, 1, no_code);
}

TEST_F(Transform, SettingUpNeedsALoadedMatrixAndALiveInstance) {
  Options o(pool_.get(), "m", "p4");
  transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
  ASSERT_NE(obj, nullptr);
  obj->model = instance();
  {
    Output out;
    // Setup checks the load first: an unloaded object is refused even though it has a live
    // instance.
    EXPECT_EQ(tmxsetup(nullptr, obj), TMX_FAILED);
    EXPECT_EQ(out.log(), std::vector<std::string>{
                             "ERROR: Transition matrix m: it is not loaded, so its model cannot be set up."});
  }
  ASSERT_EQ(tmxload(nullptr, nullptr, obj), TMX_OK);
  cmp_instance foreign{};
  for (cmp_instance* model : {static_cast<cmp_instance*>(nullptr), &foreign}) {
    obj->model = model;
    Output out;
    EXPECT_EQ(tmxsetup(nullptr, obj), TMX_FAILED);
    EXPECT_EQ(out.log(), std::vector<std::string>{
                             "ERROR: Transition matrix m: there is no model compiler instance to set its model up in."});
  }
}

// Worked P²: up→up is 0.75·0.75+0.25·0.5=0.6875, and down→down is 0.5·0.25+0.5·0.5=0.375. The
// powers print in the order they were kept, 2 then 0. The label and the "Probability, dynamic"
// type line come from the record.
TEST_F(Transform, PrintedMatrixAndPowers) {
  write_work("p2", "_NAME_,up,down\nup,0.75,0.25\ndown,0.5,0.5\n");
  transmat_text label{};
  Options::set(&label, "Two states");
  Options o(pool_.get(), "Rates", "p2", TMX_TYPE_PROB | TMX_TYPE_DYNAMIC);
  o.record.label = &label;
  transmat_object* obj = loaded(o);
  ASSERT_NE(obj, nullptr);
  generated(obj);
  const double horizons[] = {2, 0};
  ASSERT_EQ(tmxtransform(nullptr, nullptr, obj, horizons, 2), TMX_OK);
  // Output is created only after the transform, so it captures just what tmxprint writes.
  Output out;
  ASSERT_EQ(tmxprint(nullptr, obj, 1), TMX_OK);
  // Row labels are padded to the longest one, "down". Each column then takes 10 characters: 2
  // blanks and a right-aligned value with six decimals.
  const std::vector<std::string> want = {
      "Transition matrix: Rates",
      "Label: Two states",
      "Type: Probability, dynamic",
      "",
      "            up      down",
      "up    0.750000  0.250000",
      "down  0.500000  0.500000",
      "",
      "Transition matrix Rates at horizon 2",
      "",
      "            up      down",
      "up    0.687500  0.312500",
      "down  0.625000  0.375000",
      "",
      "Transition matrix Rates at horizon 0",
      "",
      "            up      down",
      "up    1.000000  0.000000",
      "down  0.000000  1.000000",
  };
  EXPECT_EQ(out.print(), want);
  EXPECT_TRUE(out.log().empty());
}

TEST_F(Transform, ColumnsBeyondTheLineSizeFollowInFurtherBlocks) {
  // Eight states of 10 columns each (2 blanks and a value) beside 8-column
  // labels: five fit in a line of 64 (58 columns, six would take 68), the
  // other three follow in a second block of the same rows.
  std::string csv = "_NAME_";
  for (int j = 0; j < 8; ++j) csv += ",state_0" + std::to_string(j);
  csv += "\n";
  for (int i = 0; i < 8; ++i) {
    csv += "state_0" + std::to_string(i);
    for (int j = 0; j < 8; ++j) csv += j == i ? ",1" : ",0";
    csv += "\n";
  }
  write_work("wide", csv);
  // LINESIZE is reset right after printing, so later tests see the default again.
  ASSERT_EQ(zok_option_set("LINESIZE", "64"), 0);
  Options o(pool_.get(), "w", "wide");
  transmat_object* obj = loaded(o);
  ASSERT_NE(obj, nullptr);
  std::vector<std::string> printed;
  {
    Output out;
    ASSERT_EQ(tmxprint(nullptr, obj, 1), TMX_OK);
    printed = out.print();
  }
  zok_options_reset();
  // The heading (2 lines and a blank), 9 lines of five columns, a blank, 9 lines of three.
  ASSERT_EQ(printed.size(), 3u + 9 + 1 + 9) << ::testing::PrintToString(printed);
  EXPECT_EQ(printed[3], "          state_00  state_01  state_02  state_03  state_04");
  EXPECT_EQ(printed[4], "state_00  1.000000  0.000000  0.000000  0.000000  0.000000");
  EXPECT_EQ(printed[12], "");
  EXPECT_EQ(printed[13], "          state_05  state_06  state_07");
  EXPECT_EQ(printed[21], "state_07  0.000000  0.000000  1.000000");
  for (const auto& l : printed) EXPECT_LE(l.size(), 64u) << l;
}

TEST_F(Transform, AnUnloadedMatrixIsNotPrinted) {
  Options o(pool_.get(), "m", "p4");
  transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
  ASSERT_NE(obj, nullptr);
  Output out;
  // A refused print writes its error to the log and writes no print lines at all.
  EXPECT_EQ(tmxprint(nullptr, obj, 1), TMX_FAILED);
  EXPECT_EQ(out.log(),
            std::vector<std::string>{"ERROR: Transition matrix m: it is not loaded, so it cannot be printed."});
  EXPECT_TRUE(out.print().empty());
}

}  // namespace
