// The SMS statement through the zok program: draws and the model's matrices
// in the OUTDATA= library, no draws, antithetic pairs, a repaired matrix,
// names in the data set's order, the defaults, the same seed twice, and a
// statement the model refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "run_util.h"

namespace {

// One parsed output data set: the first line is kept as raw text in header, and every later line
// becomes a row of numbers.
struct Draws {
  std::string header;
  std::vector<std::vector<double>> rows;
};

// Splits each line after the first on commas and converts every field with strtod, so the text
// columns _TYPE_ and _NAME_ come out as 0. A "." field becomes NAN. A text with only a header
// line, such as "x,y\n", gives no rows.
Draws draws_of(const std::string& csv) {
  Draws d;
  std::stringstream s(csv);
  std::string line, field;
  std::getline(s, d.header);
  while (std::getline(s, line)) {
    std::vector<double> row;
    std::stringstream l(line);
    while (std::getline(l, field, ',')) row.push_back(field == "." ? NAN : std::strtod(field.c_str(), nullptr));
    d.rows.push_back(row);
  }
  return d;
}

// The helpers are static, so each test passes in its own ScratchLibrary and owns its lifetime.
class SmsProgram : public ::testing::Test {
 protected:
  // Runs a program whose first lines assign the libraries A and B to a
  // scratch copy of the data.
  static zok_result run(const ScratchLibrary& lib, const std::string& statements) {
    // A and B name the same directory, so b.o is written beside the inputs a.s, a.bad and a.zx,
    // and file() can read it back.
    const std::string p = write_program("libname a '" + lib.dir() + "';\nlibname b '" + lib.dir() + "';\nproc rskt;\n" +
                                        statements + "\nrun;\n");
    zok_result r = run_zok("run " + p);
    std::remove(p.c_str());
    return r;
  }
  // Reads the member's csv through slurp, without checking first that the file exists.
  static std::string file(const ScratchLibrary& lib, const std::string& member) {
    return slurp(lib.dir() + "/" + member + ".csv");
  }
};

// All six SMS statements run in one step, so any one failure would change the status checked
// below.
TEST_F(SmsProgram, DrawsAndTheModelsMatricesInTheOutputLibrary) {
  ScratchLibrary lib("rsktst_sms");
  const zok_result r = run(lib,
                           "  sms indata=a.s outdata=b.o opentype=covariance varname=(x y) ndraw=10 horizon=1 seed=5 "
                           "stress=1;\n"
                           "  sms indata=a.s outdata=b.none opentype=covariance ndraw=0 seed=5;\n"
                           "  sms indata=a.s outdata=b.anti opentype=covariance generator=antithetic seed=5 stress=1 "
                           "ndraw=10;\n"
                           "  sms indata=a.bad outdata=b.pca opentype=correlation psdmethod=pca seed=2 ndraw=4;\n"
                           "  sms indata=a.zx outdata=b.order opentype=covariance varname=(y x) seed=3 ndraw=5;\n"
                           "  sms indata=a.s outdata=b.plain opentype=covariance seed=6 ndraw=5;");
  ASSERT_EQ(r.status, 0) << r.err;

  const Draws o = draws_of(file(lib, "o"));
  EXPECT_EQ(o.header, "x,y");
  EXPECT_EQ(o.rows.size(), 10u);
  // The covariance is written back as given: var x = 4, var y = 9, cov = 1.
  EXPECT_EQ(file(lib, "covar_o"), "_TYPE_,_NAME_,x,y\nCOV,x,4,1\nCOV,y,1,9\n");
  // L = [2 0; 0.5 sqrt(8.75)].
  const Draws chol = draws_of(file(lib, "cholesky_o"));
  ASSERT_EQ(chol.rows.size(), 2u);
  // Row 1 is y, and column 3 is its value after _TYPE_, _NAME_ and x. The value is 9 − 0.5² = 8.75
  // under the root, from L21 = 1/2 = 0.5.
  EXPECT_DOUBLE_EQ(chol.rows[1][3], std::sqrt(8.75));
  // This input needed no repair, so no fixed_ member is expected.
  EXPECT_FALSE(lib.has("fixed_o"));
  // The three lines must appear together in this order, with the output names b and o taken from
  // OUTDATA=b.o.
  EXPECT_NE(r.err.find("MSG: out libname and out member name are b and o\nInitializing SMS.\nMSG: complete test.\n"),
            std::string::npos)
      << r.err;

  // With NDRAW=0 only the header is written.
  EXPECT_EQ(file(lib, "none"), "x,y\n");

  const Draws anti = draws_of(file(lib, "anti"));
  ASSERT_EQ(anti.rows.size(), 10u);
  // Checks the rows in pairs (0,1), (2,3) and so on. The second row of each pair must be the
  // negation of the first, within 1e-12·(1+|v|); for v = 2 that allows 3e-12.
  for (size_t i = 0; i + 1 < anti.rows.size(); i += 2)
    for (size_t k = 0; k < 2; ++k) {
      // A zero draw would pass the negation check trivially, so it is ruled out.
      EXPECT_NE(anti.rows[i][k], 0.0);
      EXPECT_NEAR(anti.rows[i + 1][k], -anti.rows[i][k], 1e-12 * (1 + std::abs(anti.rows[i][k]))) << i << " " << k;
    }

  // PSDMETHOD=PCA repairs by principal-component reconstruction and writes
  // the repaired matrix.
  EXPECT_TRUE(lib.has("fixed_pca"));
  // The warning names the matrix by its output member, pca.
  EXPECT_NE(r.err.find("WARNING: The matrix pca is not positive semi-definite and has been repaired.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(draws_of(file(lib, "pca")).rows.size(), 4u);

  // The columns follow the data set, each named for its own values: x has
  // no variance.
  const Draws order = draws_of(file(lib, "order"));
  // VARNAME=(y x) is given, yet the header is x,y.
  EXPECT_EQ(order.header, "x,y");
  ASSERT_EQ(order.rows.size(), 5u);
  for (const auto& row : order.rows) {
    // Every draw of x is exactly 0, and every draw of y is nonzero.
    EXPECT_EQ(row[0], 0.0);
    EXPECT_NE(row[1], 0.0);
  }

  // Without HORIZON= and STRESS= the draws are standard draws.
  const Draws plain = draws_of(file(lib, "plain"));
  ASSERT_EQ(plain.rows.size(), 5u);
  for (const auto& row : plain.rows)
    for (double v : row) {
      // Plain draws must be finite and nonzero, with an absolute value below 40.
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_NE(v, 0.0);
      EXPECT_LT(std::abs(v), 40.0);
    }
}

// Two separate scratch libraries run the same statements. The second statement gives no SEED=, yet
// its Faure output must also repeat.
TEST_F(SmsProgram, TheSameSeedTwiceGivesTheSameOutputs) {
  ScratchLibrary first("rsktst_sms"), second("rsktst_sms");
  const std::string statement =
      "  sms indata=a.s outdata=b.o opentype=covariance usepivot=pivot seed=9 ndraw=50;\n"
      "  sms indata=a.s outdata=b.f opentype=covariance generator=faure ndraw=20;";
  ASSERT_EQ(run(first, statement).status, 0);
  ASSERT_EQ(run(second, statement).status, 0);
  for (const char* member : {"o", "covar_o", "cholesky_o", "f"}) {
    SCOPED_TRACE(member);
    // This guards against two missing files comparing equal as empty text.
    EXPECT_FALSE(file(first, member).empty());
    EXPECT_EQ(file(first, member), file(second, member));
  }
}

TEST_F(SmsProgram, WithoutOpentypeTheModelIsNotSetUpAndTheStepFails) {
  ScratchLibrary lib("rsktst_sms");
  const zok_result r = run(lib, "  sms indata=a.s outdata=b.o varname=(x y) ndraw=10 seed=5;");
  EXPECT_NE(r.status, 0);
  // The error message continues onto a later line, so two fragments are searched: this one and the
  // one ending in "CHOLESKY.".
  EXPECT_NE(r.err.find("Initializing SMS.\nERROR: The simulation model cannot take the input a.s with its open type"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("CHOLESKY.\nERROR: Failed to initialize SMS!\nMSG: complete test.\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 4."), std::string::npos) << r.err;
  // The failed statement leaves no draws behind.
  EXPECT_FALSE(lib.has("o"));
}

}  // namespace
