// The transition-matrix services: the type code, making an object, and
// loading its matrix with every check on the data set, one error line each.
#include "util.h"

namespace {

// Each test installs both appendages before it runs. The pool belongs to the fixture, so every
// object a test makes lives until that test ends.
class Transmat : public ::testing::Test {
 protected:
  void SetUp() override { install_appendages(); }
  TestPool pool_;
};

// Any nonzero argument sets its bit, not only 1: the row {0,0,0,7,-1} gives DYNAMIC|GEN. With all
// five set the code is 0x1F. The first argument is null in every call here.
TEST_F(Transmat, TheTypeCodeHasOneBitPerArgument) {
  const struct {
    int32_t init, prob, thresh, dynamic, gen, code;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 0, TMX_TYPE_INIT},
      {0, 1, 0, 0, 0, TMX_TYPE_PROB},
      {0, 0, 1, 0, 0, TMX_TYPE_THRESH},
      {0, 0, 0, 1, 0, TMX_TYPE_DYNAMIC},
      {0, 0, 0, 0, 1, TMX_TYPE_GEN},
      {0, 0, 0, 7, -1, TMX_TYPE_DYNAMIC | TMX_TYPE_GEN},
      {1, 1, 1, 1, 1, 0x1F},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tmxtype(nullptr, c.init, c.prob, c.thresh, c.dynamic, c.gen), c.code);
}

// A new object holds its tag and type and nothing loaded. A missing record, a missing pool, or a
// null or empty name or data-set text each make tmxinit return null. So does a negative label
// length. None of these refusals writes a log line, as the check after them shows.
TEST_F(Transmat, AnObjectNeedsANameADataSetAndAPool) {
  Output out;
  {
    Options o(pool_.get(), "m", "p", TMX_TYPE_PROB | TMX_TYPE_DYNAMIC);
    transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->tag, TMX_OBJECT_TAG);
    EXPECT_EQ(obj->type, TMX_TYPE_PROB | TMX_TYPE_DYNAMIC);
    EXPECT_EQ(obj->model, nullptr);
    EXPECT_EQ(obj->states, 0);
    EXPECT_EQ(obj->matrix, nullptr);
    EXPECT_EQ(obj->kept, 0);
  }
  EXPECT_EQ(tmxinit(nullptr, nullptr, nullptr), nullptr);
  {
    Options o(nullptr, "m", "p");
    EXPECT_EQ(tmxinit(nullptr, nullptr, &o.record), nullptr);
  }
  // Options::set gives length 0 to both null and "". Each value is tried once as the name and once
  // as the data set.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    Options o(pool_.get(), name, "p");
    EXPECT_EQ(tmxinit(nullptr, nullptr, &o.record), nullptr);
    Options p(pool_.get(), "m", name);
    EXPECT_EQ(tmxinit(nullptr, nullptr, &p.record), nullptr);
  }
  {
    Options o(pool_.get(), "m", "p");
    // The label text is present, but its length of -1 alone causes the refusal.
    o.label.text = "x";
    o.label.length = -1;
    EXPECT_EQ(tmxinit(nullptr, nullptr, &o.record), nullptr);
  }
  EXPECT_TRUE(out.log().empty());

  // Only one of the matrix types; the GEN flag counts as the type GEN.
  const struct {
    // The GEN flag is set either through the type bits or through the gen field. Both count as the
    // type GEN, so PROB with either of them is a conflict.
    int32_t type, gen;
  } conflicts[] = {{TMX_TYPE_PROB | TMX_TYPE_GEN, 0}, {TMX_TYPE_PROB, 1}, {TMX_TYPE_INIT | TMX_TYPE_THRESH, 0}};
  for (const auto& c : conflicts) {
    // The log is cleared before each case, so every case must write exactly one error line of its
    // own.
    out.clear();
    Options o(pool_.get(), "m", "p", c.type);
    o.record.gen = c.gen;
    EXPECT_EQ(tmxinit(nullptr, nullptr, &o.record), nullptr);
    EXPECT_EQ(out.errors(), std::vector<std::string>{
                                "ERROR: Transition matrix m: only one of the types PROB, GEN, THRESH and INIT can be given."});
  }
}

// Rows are placed by matching _NAME_ to the column names, not by their order in the file. Row "aa"
// becomes row 0 (column AA), "B  " becomes row 1, and "cc" becomes row 2. The rows "zz" and blank
// are skipped, so there are 3 states.
TEST_F(Transmat, LoadingReadsOneRowPerStateWhateverTheOrder) {
  // _NAME_ matched case-blind and without trailing blanks; rows naming no
  // state and character variables besides _NAME_ are not read.
  write_work("order",
             "note,_NAME_,AA,b,Cc\n"
             "x,cc,0.25,0.25,0.5\n"
             "x,zz,9,9,9\n"
             "x,aa,0.5,0.25,0.25\n"
             "x,,7,7,7\n"
             "x,B  ,0,1,0\n");
  Output out;
  Options o(pool_.get(), "m", "order");
  transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(tmxload(nullptr, nullptr, obj), TMX_OK) << out.errors().front();
  EXPECT_TRUE(out.log().empty());
  ASSERT_EQ(obj->states, 3);
  // The matrix is row-major, with entry (i, j) at i*3+j. Index 4, row B column b, holds 1.
  const double want[9] = {0.5, 0.25, 0.25, 0, 1, 0, 0.25, 0.25, 0.5};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(obj->matrix[k], want[k]) << k;

  // A two-level name, a generator, and a threshold matrix that has no row rule.
  write_work("gen", "_NAME_,s1,s2\ns1,-0.3,0.3\ns2,0.125,-0.125\n");
  // The THRESH data accepts -2.5 and 1e300, because no range or sum rule applies to that type.
  // Index 3 is the last entry of a 2x2 matrix.
  write_work("thr", "_NAME_,s1,s2\ns1,-2.5,3\ns2,7,1e300\n");
  const struct {
    const char* data;
    int32_t type;
    double first, last;
  } others[] = {{"work.gen", TMX_TYPE_GEN, -0.3, -0.125}, {"Work.Thr", TMX_TYPE_THRESH, -2.5, 1e300}};
  for (const auto& c : others) {
    Options g(pool_.get(), "g", c.data, c.type);
    transmat_object* gobj = tmxinit(nullptr, nullptr, &g.record);
    ASSERT_NE(gobj, nullptr);
    EXPECT_EQ(tmxload(nullptr, nullptr, gobj), TMX_OK) << c.data;
    ASSERT_EQ(gobj->states, 2);
    EXPECT_EQ(gobj->matrix[0], c.first);
    EXPECT_EQ(gobj->matrix[3], c.last);
  }
  EXPECT_TRUE(out.errors().empty()) << out.errors().front();
}

// Every fault still lets tmxinit succeed. The load then fails with exactly one log line, which is
// the prefix plus the case's text, and states and matrix stay empty.
TEST_F(Transmat, EachFaultIsOneErrorLineAndTheObjectStaysUnloaded) {
  const struct {
    // Cases with a null member write nothing, so the name refers to an absent data set, an
    // unassigned library, or a malformed name.
    const char* member;  // null: the data set is not written
    const char* csv;
    const char* data;
    int32_t type;
    const char* error;
  } cases[] = {
      {"sum09", "_NAME_,A,B\nA,0.5,0.4\nB,0.5,0.5\n", "sum09", TMX_TYPE_PROB,
       "data set WORK.SUM09: row A sums to 0.9, not 1."},
      {"nostate", "_NAME_,A,B,C\nA,1,0,0\nB,0,1,0\n", "nostate", 0, "data set WORK.NOSTATE: state C has no row."},
      {"twice", "_NAME_,A,B\nA,1,0\nB,0,1\na,1,0\n", "twice", 0,
       "data set WORK.TWICE: state A has more than one row."},
      {"dot", "_NAME_,A,B\nA,1,.\nB,0,1\n", "dot", 0, "data set WORK.DOT: the value of B in row A is missing."},
      {"above", "_NAME_,A,B\nA,1,0\nB,-0.25,1.25\n", "above", 0,
       "data set WORK.ABOVE: the value of A in row B is outside [0, 1]."},
      {"gneg", "_NAME_,A,B\nA,0.5,-0.5\nB,0,0\n", "gneg", TMX_TYPE_GEN,
       "data set WORK.GNEG: the value of B in row A is negative."},
      {"gsum", "_NAME_,A,B\nA,-0.5,1\nB,0,0\n", "gsum", TMX_TYPE_GEN, "data set WORK.GSUM: row A sums to 0.5, not 0."},
      {"noname", "state,A,B\nA,1,0\nB,0,1\n", "noname", 0, "data set WORK.NONAME: it has no variable _NAME_."},
      {"numname", "_name_,A,B\n1,1,0\n2,0,1\n", "numname", 0,
       "data set WORK.NUMNAME: _NAME_ is not a character variable."},
      {"nonum", "_NAME_,label\nA,x\n", "nonum", 0, "data set WORK.NONUM: it has no numeric variables."},
      {nullptr, nullptr, "absent", 0, "data set WORK.ABSENT: the data set does not exist."},
      {nullptr, nullptr, "nolib.p", 0, "data set NOLIB.P: its library is not assigned."},
      {nullptr, nullptr, "a.b.c", 0, "\"a.b.c\" is not a data-set name."},
      {nullptr, nullptr, "9lives", 0, "\"9lives\" is not a data-set name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    if (c.member) write_work(c.member, c.csv);
    Output out;
    Options o(pool_.get(), "m", c.data, c.type);
    transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(tmxload(nullptr, nullptr, obj), TMX_FAILED);
    EXPECT_EQ(out.log(), std::vector<std::string>{std::string("ERROR: Transition matrix m: ") + c.error});
    EXPECT_EQ(obj->states, 0);
    EXPECT_EQ(obj->matrix, nullptr);
  }
}

// The reload reads row A as 0.75+0.35=1.1 and fails. The object then keeps its 2 states, the same
// matrix pointer and the old value 0.25 at index 1, which is row A column B.
TEST_F(Transmat, AFailedReloadKeepsTheMatrixLoadedBefore) {
  write_work("again", "_NAME_,A,B\nA,0.75,0.25\nB,0,1\n");
  Options o(pool_.get(), "m", "again");
  transmat_object* obj = tmxinit(nullptr, nullptr, &o.record);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(tmxload(nullptr, nullptr, obj), TMX_OK);
  const double* before = obj->matrix;
  write_work("again", "_NAME_,A,B\nA,0.75,0.35\nB,0,1\n");
  Output out;
  EXPECT_EQ(tmxload(nullptr, nullptr, obj), TMX_FAILED);
  EXPECT_EQ(out.errors().size(), 1u);
  ASSERT_EQ(obj->states, 2);
  EXPECT_EQ(obj->matrix, before);
  EXPECT_EQ(obj->matrix[1], 0.25);
}

TEST_F(Transmat, ServicesRefuseWhatIsNoObject) {
  // A zeroed object lacks TMX_OBJECT_TAG, so all four services refuse it just as they refuse null.
  transmat_object foreign{};
  for (transmat_object* p : {static_cast<transmat_object*>(nullptr), &foreign}) {
    EXPECT_EQ(tmxload(nullptr, nullptr, p), TMX_FAILED);
    EXPECT_EQ(tmxsetup(nullptr, p), TMX_FAILED);
    EXPECT_EQ(tmxtransform(nullptr, nullptr, p, nullptr, 0), TMX_FAILED);
    EXPECT_EQ(tmxprint(nullptr, p, 1), TMX_FAILED);
  }
}

}  // namespace
