// PROC RSKT through the zok program: the step's return code, and what the
// procedure writes to the log.
#include <gtest/gtest.h>

#include "run_util.h"

namespace {

// Writes the text to a temporary program file, runs "run <path>" with no library assigned, and
// removes the file whatever the result.
zok_result run_program(const std::string& text) {
  const std::string p = write_program(text);
  zok_result r = run_zok("run " + p);
  std::remove(p.c_str());
  return r;
}

// An empty RSKT step followed by PROC RSKTST with QUIT must write nothing to either stream.
TEST(RsktstProgram, OnlyTheProcedureStatementEndsCleanlyAndLogsNothing) {
  zok_result r = run_program("proc rskt; run;\nproc rsktst; quit;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(RsktstProgram, ShashLogsTheInsertTheCountAndTheKeysInTableOrder) {
  zok_result r = run_program("proc rskt; shash tablesize=0 insert=10 enumerate_keys=1; run;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // k10 falls between k7 and k8 in table order. The item suffix is (i−1)%5+1, so k6 gives abcd1
  // and k10 gives 9%5+1 = 5, abcd5.
  const std::string keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k10", "k8", "k9"};  // 29 buckets
  // The whole log is compared exactly, including the item count right-aligned in five places ("
  // 10").
  std::string expected =
      "\n********* Test insert items ***********\n"
      "NOTE: Inserting 10 items\n"
      "NOTE: Hash table contains    10 items\n"
      "\n********* Test key enumeration ***********\n";
  for (const auto& k : keys) {
    const int i = std::stoi(k.substr(1));
    expected += "NOTE: Enumeration: key=" + k + ", item=abcd" + std::to_string((i - 1) % 5 + 1) + ".\n";
  }
  expected += "NOTE: Iterated over 10 items\n";
  EXPECT_EQ(r.err, expected);
}

TEST(RsktstProgram, LowerCaseAggrmappingReachesItsDriver) {
  zok_result r = run_program("proc rskt;\n  aggrmapping m;\nrun;\n");
  // The missing MAPDATA= fails only this statement: the status is 1 and the return code is 4. The
  // final message continues after a seven-space margin.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "MSG: Start Aggregation Mapping Test\n"
            "ERROR: The aggregation map m needs MAPDATA=.\n"
            "MSG: Complete Aggregation Mapping Test\n"
            "ERROR: The RSKT procedure ended with return code 4. It completed with errors: the output of its\n"
            "       statements that succeeded has been kept.\n");
}

// An unknown statement is logged as a MSG line, not an ERROR, so the step still exits 0 and the
// next shash runs.
TEST(RsktstProgram, LbrIsUnknownAndTheNextStatementRuns) {
  zok_result r = run_program("proc rskt;\n  lbr help;\n  shash tablesize=0 insert=1;\nrun;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "MSG: Unknown statement name LBR\n"
            "\n********* Test insert items ***********\n"
            "NOTE: Inserting 1 items\n"
            "NOTE: Hash table contains     1 items\n");
}

TEST(RsktstProgram, ASyntaxErrorEndsTheStepBeforeAnyStatementRuns) {
  zok_result r = run_program("proc rskt;\n  shash tablesize=0;\n  sms indata=a outdata=b lambda=3;\nrun;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Test insert items"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: Line 3, column 33"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 22."), std::string::npos) << r.err;
}

// A name too long in a range is the one error the range gives; the step
// ends with the parse status before any statement runs.
TEST(RsktstProgram, ARangeWithANameTooLongReportsOnlyTheName) {
  // The name is 35 characters long, three over the limit of 32. It starts at column 20, after the
  // 19 characters of "  transmat t rows=(".
  zok_result r = run_program("proc rskt;\n  transmat t rows=(abcdefghijabcdefghijabcdefghijabcde - b1);\nrun;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: Line 2, column 20: the name abcdefghijabcdefghijabcdefghijabcde is longer than 32 characters.\n"
            "ERROR: The RSKT procedure ended with return code 22.\n");
  // A parse failure prints no listing.
  EXPECT_EQ(r.out, "");
}

// Deleting both inserted keys makes the enumeration query fail. The second shash still runs and
// reports 1 item.
TEST(RsktstProgram, AFailedStatementFailsTheStepAndTheRestStillRun) {
  zok_result r = run_program(
      "proc rskt;\n  shash tablesize=0 insert=2 delete=2 enumerate_keys=1;\n  shash tablesize=0 insert=1;\nrun;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Query failed during key iteration."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NOTE: Hash table contains     1 items"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 4."), std::string::npos) << r.err;
}

}  // namespace
