// The POINT statement through the zok program, over CSV data sets: the
// interpolated values it writes, a surface in any row order, and the
// surfaces and options it refuses.
#include <gtest/gtest.h>

#include "run_util.h"

namespace {

// The surfaces hold f(x1, x2) = 1 + x1 + 2 x2 + x1 x2 on the nodes x1 = 0, 1,
// 3 and x2 = 0, 2; bilinear interpolation gives f back exactly at the points
// of points.csv that lie inside the grid.
constexpr const char* kValues =
    "x1,x2,value\n"
    "0.5,1,4\n"
    "2,0.5,5\n"
    "3,2,14\n"
    "1,0,2\n"
    "-1,1,.\n"   // outside in x1
    "0,2.5,.\n"  // outside in x2
    ".,1,.\n"    // missing coordinates
    "2,.,.\n";

class PointProgram : public RsktProgram {
 protected:
  PointProgram() : RsktProgram("rsktst_point") {}

  // The log with a long line's wrapping read as one blank.
  static std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out += blank ? ' ' : c;
    }
    return out;
  }
  static int errors(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("ERROR: "); at != std::string::npos; at = log.find("ERROR: ", at + 1)) ++n;
    return n;
  }

};

TEST_F(PointProgram, SortedAndShuffledSurfacesGiveTheSameValues) {
  zok_result r = run(
      "  point libref=d sdata=surface pdata=points valueout=sorted;\n"
      "  POINT LIBREF=D SDATA=shuffled PDATA=points VALUEOUT=shuffled_out hullout=ignored;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), 0) << r.err;
  EXPECT_EQ(file("sorted"), kValues);
  // Columns in another order, rows in any order, and one coordinate a
  // billionth off its node.
  EXPECT_EQ(file("shuffled_out"), kValues);
  EXPECT_NE(r.err.find("MSG: Start ZPoint Test\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MSG: Complete ZPoint Test\n"), std::string::npos) << r.err;
  EXPECT_FALSE(has("ignored"));
  // The output's variables carry the test's format.
  const std::string meta = slurp(lib_.dir() + "/sorted.meta.json");
  EXPECT_NE(meta.find("comma16.12"), std::string::npos) << meta;
}

TEST_F(PointProgram, MissingGridValuesGiveMissingResults) {
  zok_result r = run("  point libref=d sdata=holes pdata=points valueout=vals;");
  EXPECT_EQ(r.status, 0) << r.err;
  // (3, 0) is missing: the cells beside it give missing, the others values.
  EXPECT_EQ(file("vals"),
            "x1,x2,value\n0.5,1,4\n2,0.5,.\n3,2,14\n1,0,2\n-1,1,.\n0,2.5,.\n.,1,.\n2,.,.\n");
}

TEST_F(PointProgram, SurfacesAndOptionsThatAreRefused) {
  const struct {
    const char* statement;
    const char* line;
  } cases[] = {
      {"point libref=d sdata=incomplete pdata=points valueout=vals;",
       "ERROR: The surface data set is not a complete grid: it has no observation at x1=3, x2=2."},
      {"point libref=d sdata=empty pdata=points valueout=vals;",
       "ERROR: The surface data set is not a complete grid: it has no observations."},
      {"point libref=d sdata=repeated pdata=points valueout=vals;",
       "ERROR: The surface data set is not a complete grid: observations 2 and 5 are both at x1=1, x2=0."},
      {"point libref=d sdata=missing_x2 pdata=points valueout=vals;",
       "ERROR: The surface data set is not a complete grid: observation 2 has a missing x1 or x2."},
      {"point libref=d sdata=surface valueout=vals;", "ERROR: An error occurred when opening the point data set."},
      {"point libref=d sdata=surface pdata=nosuch valueout=vals;",
       "ERROR: An error occurred when opening the point data set."},
      {"point libref=d pdata=points valueout=vals;", "ERROR: An error occurred when opening the surface data set."},
      {"point sdata=surface pdata=points valueout=vals;",  // not in WORK
       "ERROR: An error occurred when opening the surface data set."},
      {"point libref=d sdata=surface pdata=points;", "ERROR: An error occurred when opening the outvalue data set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    zok_result r = run(std::string("  ") + c.statement);
    EXPECT_EQ(r.status, 1);
    const std::string log = squeezed(r.err);
    EXPECT_NE(log.find(std::string("MSG: Start ZPoint Test ") + c.line + " MSG: Complete ZPoint Test "),
              std::string::npos)
        << r.err;
    EXPECT_NE(log.find("ERROR: The RSKT procedure ended with return code 4."), std::string::npos) << r.err;
    EXPECT_EQ(errors(r.err), 2) << r.err;  // the statement's one line and the step's
    EXPECT_FALSE(has("vals"));
  }
}

}  // namespace
