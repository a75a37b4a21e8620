// The DSIO statement through the zok program, over CSV data sets: each open
// type read and written back, VARNAME= order, and the failures a user meets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "run_util.h"

namespace {

class DsioProgram : public RsktProgram {
 protected:
  DsioProgram() : RsktProgram("rsktst_dsio") {}

  void put(const std::string& member, const std::string& csv) const {
    std::ofstream(lib_.dir() + "/" + member + ".csv") << csv;
  }
  // A step in a log wide enough to hold each line whole.
  zok_result wide(const std::string& statements) const {
    return run_with_library("proc rskt;\n" + statements + "\nrun;\n", lib_.dir());
  }
};

TEST_F(DsioProgram, EveryOpenTypeWritesItsLayoutBack) {
  zok_result r = run(
      "  dsio indata=d.levels outdata=d.levels_out opentype=1;\n"
      "  dsio indata=d.cov outdata=d.cov_out opentype=2;\n"
      "  dsio indata=d.cov_lower outdata=d.lower_out opentype=2;\n"
      "  dsio indata=d.corr outdata=d.corr_out opentype=3;\n"
      "  dsio indata=d.trans outdata=d.trans_out opentype=4;\n"
      "  dsio indata=d.chol outdata=d.chol_out opentype=5;");
  EXPECT_EQ(r.status, 0) << r.err;
  const struct {
    const char* member;
    const char* text;
  } outputs[] = {
      // The time series keeps its numeric variables; the missing value stays.
      {"levels_out", "date,a,b,c\n15000,1.5,2,-3\n15001,1.25,2.5,.\n15002,1,3,-2.75\n"},
      {"cov_out", "_TYPE_,_NAME_,a,b,c\nCOV,a,4,1,0.5\nCOV,b,1,9,2\nCOV,c,0.5,2,16\n"},
      // A lower triangle comes back as full symmetric rows.
      {"lower_out", "_TYPE_,_NAME_,a,b,c\nCOV,a,4,1,0.5\nCOV,b,1,9,2\nCOV,c,0.5,2,16\n"},
      {"corr_out", "_TYPE_,_NAME_,a,b,c\nCORR,a,1,0.25,-0.5\nCORR,b,0.25,1,0.1\nCORR,c,-0.5,0.1,1\nSTD,,1.5,2,0.125\n"},
      {"trans_out", "_NAME_,AAA,BBB,DEF\nAAA,0.9,0.1,0\nBBB,0.2,0.7,0.1\nDEF,0,0,1\n"},
      // Cholesky input is checked with clamping: 1e200 becomes the bound.
      {"chol_out",
       "_TYPE_,_NAME_,a,b,c\nCHOL,a,2,0,0\nCHOL,b,0.5,3,0\nCHOL,c,0.25,1,5.643803094122288e+102\nSTD,,1,2,3\n"},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.member);
    EXPECT_EQ(file(o.member), o.text);
  }
  EXPECT_NE(r.err.find("MSG: run DSIO test.\n"
                       "MSG: the input path is : d.cov\n"
                       "MSG: libname name is d\n"
                       "MSG: member name is cov\n"
                       "MSG: out libname and out member name are d and cov_out\n"
                       "MSG: Read from the data set d.cov\n"
                       "MSG: Write to the data set d.cov_out\n"),
            std::string::npos)
      << r.err;
}

TEST_F(DsioProgram, VarnameNamesTakeTheDataSetsOrderAndTheirOwnValues) {
  zok_result r = run("  dsio indata=d.abc outdata=d.ca opentype=1 varname=(c a);");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("ca"), "a,c\n1,3\n4,6\n");
}

// A VARNAME= name the input lacks is left out with one warning naming it;
// the other names are written.  A name given twice is still an error.
TEST_F(DsioProgram, AVarnameNameTheInputLacksIsLeftOutWithAWarning) {
  put("withchar", "a,b,label\n1,2,x\n4,5,y\n");
  const struct {
    const char* statement;
    int status;
    const char* output;    // the data set written, or null when none may be
    const char* expected;  // its text
    const char* line;      // the one WARNING or ERROR line of the statement
  } cases[] = {
      {"dsio indata=d.abc outdata=d.o opentype=1 varname=(c nope a)", 0, "o", "a,c\n1,3\n4,6\n",
       "WARNING: VARNAME= names nope, which is not a numeric variable of the data set d.abc; it is left out."},
      // A character variable is no numeric variable either.
      {"dsio indata=d.withchar outdata=d.o opentype=1 varname=(label b)", 0, "o", "b\n2\n5\n",
       "WARNING: VARNAME= names label, which is not a numeric variable of the data set d.withchar; it is left out."},
      {"dsio indata=d.abc outdata=d.o opentype=1 varname=(c nope C)", 1, nullptr, nullptr,
       "ERROR: VARNAME= names the variable c more than once."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    std::filesystem::remove(lib_.dir() + "/o.csv");
    const zok_result r = wide(std::string("  ") + c.statement + ";");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(count_of(r.err, "WARNING") + count_of(r.err, "ERROR: VARNAME="), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, std::string(c.line) + "\n"), 1u) << r.err;
    if (c.output) {
      EXPECT_EQ(file(c.output), c.expected);
    } else {
      EXPECT_FALSE(has("o"));
    }
  }
}

// An input with no variable to read fails the statement as before, and the
// log says why.
TEST_F(DsioProgram, NothingToReadSaysWhy) {
  put("hidden", "_a,_b,name\n1,2,x\n");
  put("hidden_cov", "_TYPE_,_NAME_,_a\nCOV,_a,1\n");
  const char* const kNoUsable = "has no numeric variable whose name does not begin with an underscore";
  const struct {
    const char* statement;
    const char* reason;
  } cases[] = {
      {"dsio indata=d.hidden outdata=d.o opentype=1",
       "ERROR: The data set d.hidden has no numeric variable whose name does not begin with an underscore, so "
       "there is nothing to write."},
      {"dsio indata=d.hidden_cov outdata=d.o opentype=2",
       "ERROR: The data set d.hidden_cov has no numeric variable whose name does not begin with an underscore, so "
       "there is nothing to write."},
      {"dsio indata=d.abc outdata=d.o opentype=1 varname=(nope)",
       "ERROR: None of the VARNAME= names is a numeric variable of the data set d.abc, so there is nothing to "
       "write."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const zok_result r = wide(std::string("  ") + c.statement + ";");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count_of(r.err, std::string(c.reason) + "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("ERROR: Failed to write the data set d.o.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 4."), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, kNoUsable) + count_of(r.err, "None of the VARNAME= names"), 1u) << r.err;
    EXPECT_FALSE(has("o"));
  }
}

TEST_F(DsioProgram, CholeskyWithAMissingValueAboveTheDiagonalWritesNothing) {
  zok_result r = run("  dsio indata=d.chol_missing outdata=d.chol_missing_out opentype=5;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("MSG: Failed to read the data set d.chol_missing\n"), std::string::npos) << r.err;
  EXPECT_FALSE(has("chol_missing_out"));
}

TEST_F(DsioProgram, AMissingInputCannotBeOpened) {
  zok_result r = run("  dsio indata=d.nosuch outdata=d.x opentype=1;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Can't initialize ds read1\n"), std::string::npos) << r.err;
  EXPECT_FALSE(has("x"));
}

TEST_F(DsioProgram, AnOutputInALibraryThatIsNotAssignedFailsTheStep) {
  zok_result r = run("  dsio indata=d.cov outdata=nolib.x opentype=2;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Failed to write the data set nolib.x.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 4."), std::string::npos) << r.err;
}

TEST_F(DsioProgram, PrintTimeTimesTheReadAndTheWrite) {
  zok_result r = run("  dsio indata=d.cov outdata=d.timed opentype=2 printtime=1;");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::regex timing("NOTE: real time: [0-9]+\\.[0-9]{6} seconds cpu time: [0-9]+\\.[0-9]{6} seconds\n");
  const auto n = std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), timing), std::sregex_iterator());
  EXPECT_EQ(n, 2) << r.err;
  EXPECT_EQ(file("timed"), file("cov"));
}

}  // namespace
