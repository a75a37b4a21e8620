// PROC COPULA steps through the zok program: how a step ends (its return
// code) for clean runs, option failures, parse failures and run failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;

// A scratch library holding a copy of the step data, so that the steps may
// write their output data sets beside it.
struct CopulaFrontLibrary : ScratchLibrary {
  CopulaFrontLibrary() : ScratchLibrary("copula_front") {}
};

// Builds the exact log line a failed step writes; for code 22 it gives "The COPULA procedure ended
// with return code 22." The checks search r.err for it, so any change in wording breaks every
// failing case.
std::string return_code_line(int code) {
  return "The COPULA procedure ended with return code " + std::to_string(code) + ".";
}

// One row of the StepReturnCodes table. The label and program go into the trace, and return_code
// picks which branch checks the result.
struct step_case {
  const char* label;
  const char* program;
  int return_code;  // 0: the step ends cleanly
};

TEST(CopulaFront, StepReturnCodes) {
  const step_case cases[] = {
      {"a fit that parses and runs", "proc copula data=dat.pair; var x y; fit normal; run;", 0},
      {"no VAR statement: the numeric variables", "proc copula data=dat.mixed; fit clayton / method=cal; run;", 0},
      {"DEFINE and SIMULATE without data", "proc copula; var u v; define c clayton(theta=2); simulate c / ndraws=5; run;",
       0},
      {"an option failure", "proc copula data=dat.pair; var x y; define d normal; run;", 1},
      {"FIT without DATA=", "proc copula; var x y; fit normal; run;", 1},
      {"a character VAR variable", "proc copula data=dat.mixed; var a c; fit normal; run;", 1},
      {"a SIMULATE before its FIT", "proc copula data=dat.pair; simulate; fit normal; run;", 1},
      {"a syntax error: the parse status", "proc copula data=dat.pair; fit bogus; run;", 22},
      {"an input data set that does not exist", "proc copula data=dat.nosuch; fit normal; run;", 22},
      {"BY groups out of order end the run", "proc copula data=dat.unsorted; by g; var x y; fit normal; run;", 4},
  };
  // All cases share one library, so anything a case wrote into it would be seen by the cases after
  // it.
  CopulaFrontLibrary lib;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.program);
    std::string prog = write_program(c.program);
    // zok maps the dat libref to the scratch directory. The program file is removed before any
    // check, so a failing expectation leaves no file behind.
    zok_result r = run_zok("run " + prog + " --lib dat=" + lib.dir());
    std::remove(prog.c_str());
    // Any nonzero return code (1, 4 or 22) shows as process status 1. The code itself appears only
    // in the log line, and a clean step must have no such line at all.
    if (c.return_code == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("ended with return code"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(return_code_line(c.return_code)), std::string::npos) << r.err;
    }
  }
}

// Both steps fail after their FIT statements are parsed, so the log must hold return codes 22 and
// 1.
TEST(CopulaFront, FailedOptionsWriteNoDataSet) {
  CopulaFrontLibrary lib;
  std::string prog = write_program(
      "proc copula data=dat.pair; var x y; fit normal / outcopula=dat.est; simulate / ndraws=-1; run;\n"
      "proc copula data=dat.pair; var x y; fit normal / outcopula=dat.est2; define d normal; run;\n");
  zok_result r = run_zok("run " + prog + " --lib dat=" + lib.dir());
  std::remove(prog.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(return_code_line(22)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(return_code_line(1)), std::string::npos) << r.err;
  // Neither step's OUTCOPULA= data set may exist, even though each FIT comes before the failing
  // statement.
  EXPECT_FALSE(lib.has("est"));
  EXPECT_FALSE(lib.has("est2"));
}

}  // namespace

namespace {

// The procedure title is the procedure's own message (671, 1) unless the
// step prints nothing; each step's records end with its "step" record.
TEST(CopulaFront, TitleFollowsPrinting) {
  CopulaFrontLibrary lib;
  std::string prog = write_program(
      "proc copula data=dat.mixed; fit clayton / method=cal; run;\n"
      "proc copula data=dat.mixed; fit clayton / method=cal print=noprint; run;\n"
      "proc copula data=dat.mixed; fit clayton / method=cal; nloptions noprint; run;\n");
  // The --transcript option makes zok write one JSON record per line; the test reads it back as
  // plain text.
  const std::string transcript = lib.dir() + "/transcript.jsonl";
  zok_result r = run_zok("run " + prog + " --lib dat=" + lib.dir() + " --transcript " + transcript);
  std::remove(prog.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = slurp(transcript);
  std::vector<std::string> steps;
  size_t from = 0;
  // Cuts the text at each "rec":"step" marker, so steps[k] holds the records of the k-th step. The
  // search resumes at at + 1, so each later slice starts with the tail of the previous marker,
  // which holds no title.
  for (size_t at; (at = text.find("\"rec\":\"step\"", from)) != std::string::npos; from = at + 1)
    steps.push_back(text.substr(from, at - from));
  ASSERT_EQ(steps.size(), 3u) << text;
  const std::string own_title = "\"message\":[671,1]";
  const std::string host_title = "\"message\":[0,1]";
  // The printing step carries the procedure's own title. With PRINT=NOPRINT, the host title (0,1)
  // takes its place, and NLOPTIONS NOPRINT also drops the procedure's own title.
  EXPECT_NE(steps[0].find(own_title), std::string::npos);
  EXPECT_EQ(steps[1].find(own_title), std::string::npos);
  EXPECT_NE(steps[1].find(host_title), std::string::npos);
  EXPECT_EQ(steps[2].find(own_title), std::string::npos);
}

}  // namespace
