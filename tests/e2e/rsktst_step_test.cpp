// A PROC RSKT step as a user runs it, through the zok program: a failed
// statement keeps what the others wrote and leaves nothing of its own, the
// step then completes with errors (exit 1); every line a statement writes is
// shown; every failure of the SMS statement says why in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "run_util.h"

namespace {

const char* const kCompletedWithErrors = "ERROR: The RSKT procedure ended with return code 4. It completed with errors";
const char* const kSmsFailed = "ERROR: Failed to initialize SMS!";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The ERROR lines of each SMS statement, in order (from "run SMS test." to
// "complete test.").
std::vector<std::vector<std::string>> sms_errors(const std::string& log) {
  std::vector<std::vector<std::string>> out;
  bool inside = false;
  for (const std::string& l : lines_of(log)) {
    if (l == "MSG: run SMS test.") {
      out.emplace_back();
      inside = true;
    } else if (l == "MSG: complete test.") {
      inside = false;
    } else if (inside && l.rfind("ERROR:", 0) == 0) {
      out.back().push_back(l);
    }
  }
  return out;
}

class RsktStep : public RsktProgram {
 protected:
  RsktStep() : RsktProgram("rsktst_sms") {}

  void put(const std::string& member, const std::string& csv) const {
    std::ofstream(lib_.dir() + "/" + member + ".csv") << csv;
  }
};

// ---- a failed statement among others ---------------------------------------------

TEST_F(RsktStep, AFailingTransmatBetweenTwoStatementsKeepsTheirOutputs) {
  const zok_result r = run(
      "  sms indata=d.s outdata=d.keepme opentype=covariance seed=1 ndraw=100;\n"
      "  transmat t data=d.nosuch load;\n"
      "  dsio indata=d.s outdata=d.after opentype=2;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(kCompletedWithErrors), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(file("keepme")).size(), 101u);
  EXPECT_TRUE(has("covar_keepme") || has("Covar_keepme"));
  EXPECT_EQ(file("after"), "_TYPE_,_NAME_,x,y\nCOV,x,4,1\nCOV,y,1,9\n");
}

TEST_F(RsktStep, AFailingDsioBetweenTwoCopiesKeepsBothCopies) {
  const zok_result r = run(
      "  dsio indata=d.s outdata=d.first opentype=2;\n"
      "  dsio indata=d.nosuch outdata=d.middle opentype=2;\n"
      "  dsio indata=d.s outdata=d.last opentype=2;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(kCompletedWithErrors), std::string::npos) << r.err;
  EXPECT_TRUE(has("first"));
  EXPECT_FALSE(has("middle"));
  EXPECT_TRUE(has("last"));
}

TEST_F(RsktStep, AStepWhereNothingFailsExitsZero) {
  const zok_result r = run(
      "  sms indata=d.s outdata=d.o opentype=covariance seed=1 ndraw=10;\n"
      "  dsio indata=d.s outdata=d.copy opentype=2;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("completed with errors"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_TRUE(has("o"));
  EXPECT_TRUE(has("copy"));
}

// A statement that fails after the model wrote its matrices drops them too:
// the combined generator refuses the seed 0, so it cannot be made.
TEST_F(RsktStep, AStatementThatFailsLateLeavesNothingOfItsOwn) {
  const zok_result r = run(
      "  dsio indata=d.s outdata=d.before opentype=2;\n"
      "  sms indata=d.s outdata=d.late opentype=covariance generator=pseudo seed=0 ndraw=5;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Failed to initialize random number generator!"), std::string::npos) << r.err;
  EXPECT_TRUE(has("before"));
  for (const char* member : {"late", "Covar_late", "Cholesky_late", "covar_late", "cholesky_late"}) {
    SCOPED_TRACE(member);
    EXPECT_FALSE(has(member));
  }
}

// ---- VARNAME= and layouts that do not match ----------------------------------------

TEST_F(RsktStep, VarnameErrorsNameTheVariableAndWriteNothing) {
  const struct {
    const char* statement;
    const char* output;
    const char* error;
  } cases[] = {
      {"sms indata=d.s outdata=d.o opentype=covariance seed=1 ndraw=5 varname=(x X y)", "o",
       "ERROR: VARNAME= names the variable x more than once."},
      {"dsio indata=d.s outdata=d.o opentype=2 varname=(y x Y)", "o",
       "ERROR: VARNAME= names the variable y more than once."},
      {"sms indata=d.s outdata=d.o opentype=covariance seed=1 ndraw=5 varname=(x nope)", "o",
       "ERROR: VARNAME= names nope, which is not a numeric variable of the data set d.s."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const zok_result r = run(std::string("  ") + c.statement + ";\n  dsio indata=d.s outdata=d.kept opentype=2;");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count_of(r.err, c.error), 1u) << r.err;
    EXPECT_FALSE(has(c.output));
    EXPECT_FALSE(has("covar_o") || has("Covar_o"));
    EXPECT_TRUE(has("kept"));
    std::filesystem::remove(lib_.dir() + "/kept.csv");
  }
}

TEST_F(RsktStep, CholeskyOnACovarianceDataSetIsAFailureNamingTheRowsItLacks) {
  const zok_result r = run(
      "  sms indata=d.s outdata=d.o opentype=cholesky seed=1 ndraw=5;\n"
      "  dsio indata=d.s outdata=d.c opentype=5;");
  EXPECT_EQ(r.status, 1) << r.err;
  const auto errors = sms_errors(r.err);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(errors[0].size(), 2u) << r.err;
  EXPECT_NE(errors[0][0].find("_TYPE_ is CHOL"), std::string::npos) << errors[0][0];
  EXPECT_NE(errors[0][0].find("d.s"), std::string::npos) << errors[0][0];
  EXPECT_EQ(errors[0][1], kSmsFailed);
  EXPECT_NE(r.err.find("ERROR: OPENTYPE=5 reads the rows whose _TYPE_ is CHOL, and the data set d.s has none"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(has("o"));
  EXPECT_FALSE(has("c"));
}

// ---- why the model could not be set up -------------------------------------------

TEST_F(RsktStep, EveryFailedSetUpSaysWhyInOneLine) {
  put("empty", "DATE,x,y\n");
  put("one", "DATE,x,y\n23742,1,2\n");
  put("two", "DATE,x,y\n23742,1,2\n23743,2,3\n");
  // Absolute changes of 2e200 are beyond what a product of three changes
  // can hold; y has no level at all.
  put("wild", "DATE,x,y\n23742,1e200,.\n23743,-1e200,.\n23744,1e200,.\n23745,-1e200,.\n");
  const struct {
    const char* statement;
    const char* cause;  // a part of the one line before "Failed to initialize SMS!"
  } cases[] = {
      {"sms indata=d.empty outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5", "d.empty"},
      {"sms indata=d.one outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5",
       "has 0 usable changes in 0 periods of the time series d.one"},
      {"sms indata=d.two outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5",
       "has 1 usable changes in 1 periods of the time series d.two"},
      {"sms indata=d.wild outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5",
       "has 0 usable changes in 3 periods of the time series d.wild"},
      {"sms indata=d.s outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5",
       "The time series d.s has no variable DATE"},
      {"sms indata=d.s outdata=d.o opentype=transition seed=1 ndraw=5", "cannot take the input d.s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const zok_result r = run(std::string("  ") + c.statement + ";\n  dsio indata=d.s outdata=d.kept opentype=2;");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto errors = sms_errors(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    ASSERT_EQ(errors[0].size(), 2u) << r.err;
    EXPECT_NE(errors[0][0].find(c.cause), std::string::npos) << errors[0][0];
    EXPECT_EQ(errors[0][1], kSmsFailed);
    EXPECT_FALSE(has("o"));
    EXPECT_TRUE(has("kept"));
    std::filesystem::remove(lib_.dir() + "/kept.csv");
  }
}

// ---- every repair of an indefinite covariance succeeds ------------------------------

// The covariance with eigenvalues -0.479, 0.026, 2.74, 11.96 (the first row of
// tests/data/repair_spectra.csv, from tests/oracles/repair_spectra.py), on
// which the down-weighting repair once stopped short of the smallest
// eigenvalue and left a negative pivot.
TEST_F(RsktStep, EveryRepairMethodDrawsFromAnIndefiniteCovariance) {
  put("indef",
      "_TYPE_,_NAME_,a,b,c,d\n"
      "COV,a,3.091611939669666,-4.55747704605774,-2.530803950619999,0.2026553414091336\n"
      "COV,b,-4.55747704605774,7.367772960057121,2.8511233548101345,-2.072322672812322\n"
      "COV,c,-2.530803950619999,2.8511233548101345,1.4039261264789795,0.04511952745640589\n"
      "COV,d,0.2026553414091336,-2.072322672812322,0.04511952745640589,2.383688973794236\n");
  for (const char* method : {"downweight", "spectral", "pca"}) {
    SCOPED_TRACE(method);
    const std::string out = std::string("o_") + method;
    const zok_result r = run("  sms indata=d.indef outdata=d." + out + " opentype=covariance psdmethod=" + method +
                             " seed=3 ndraw=40;");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "is not positive semi-definite and has been repaired."), 1u)
        << r.err;
    EXPECT_EQ(r.err.find("Failed to initialize SMS"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(file(out)).size(), 41u);
  }
}

// ---- quiet assumptions said aloud ----------------------------------------------------

TEST_F(RsktStep, WithoutNdrawAWarningSaysNoDrawsWereRequested) {
  const zok_result r = run("  sms indata=d.s outdata=d.o opentype=covariance seed=1;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "WARNING: NDRAW= was not given: no draws are requested"), 1u) << r.err;
  EXPECT_EQ(file("o"), "x,y\n");
  const zok_result given = run("  sms indata=d.s outdata=d.o0 opentype=covariance seed=1 ndraw=0;");
  EXPECT_EQ(given.err.find("NDRAW= was not given"), std::string::npos) << given.err;
}

TEST_F(RsktStep, MissingChangesAreCountedInANotePerFactor) {
  // x has a missing level (two changes lost) and a level of 0 (two more
  // returns lost... but absolute changes here); y has none missing.
  put("gaps",
      "DATE,x,y\n23742,100,10\n23743,101,11\n23744,.,12\n23745,103,11\n23746,102,13\n"
      "23747,104,12\n23748,105,14\n23749,103,13\n");
  const zok_result r = run("  sms indata=d.gaps outdata=d.o opentype=timeseries interval=day seed=1 ndraw=5;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "NOTE: The risk factor x has 2 missing changes in 7 periods"), 1u) << r.err;
  EXPECT_EQ(r.err.find("The risk factor y has"), std::string::npos) << r.err;
}

// ---- every line a statement writes is shown ----------------------------------------

TEST_F(RsktStep, ThirtyEnumeratedKeysShowThirtyLines) {
  const zok_result r = run(
      "  shash tablesize=29 insert=12 enumerate_keys=1;\n"
      "  shash tablesize=2504 insert=30 enumerate_keys=1;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "NOTE: Enumeration: key="), 42u) << r.err;
  EXPECT_EQ(r.err.find("more notes like this one"), std::string::npos) << r.err;
}

// ---- the listing reaches the report --------------------------------------------------

TEST(RsktReport, WhatAStepPrintsIsInTheReport) {
  ScratchLibrary lib("transmat");
  char tmpl[] = "/tmp/zok_e2e_out_XXXXXX";
  const std::string out = mkdtemp(tmpl) ? tmpl : "";
  ASSERT_FALSE(out.empty());
  const std::string p = write_program("proc rskt;\n  transmat m data=d.p type=prob load print;\nrun;\n");
  const zok_result r = run_zok("run " + p + " --lib d=" + lib.dir() + " --out " + out);
  std::remove(p.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string html = slurp(out + "/report.html");
  std::filesystem::remove_all(out);
  EXPECT_EQ(html.find("No output."), std::string::npos) << html;
  EXPECT_NE(html.find("<pre class=\"listing\">"), std::string::npos) << html;
  // Every line the step printed is in the report.
  for (const std::string& l : lines_of(r.out)) {
    if (l.find_first_not_of(" \f") == std::string::npos) continue;
    EXPECT_NE(html.find(l.substr(l.find_first_not_of(" \f"))), std::string::npos) << l;
  }
}

}  // namespace
