// The procedure entry: the parse status ends the step before any statement
// runs; each statement goes to its driver by its upper-cased name; every
// statement runs, and the step ends with 4, completed with errors, when a
// driver failed.
#include "harness.h"
#include "zok/module.h"

namespace {

using lines = std::vector<std::string>;

TEST(RsktstEntry, OnlyTheProcedureStatementLogsNothingAndEndsWithZero) {
  for (const char* text : {"proc rskt;", "proc rsktst;\n\n;"}) {
    RsktstRun r(text);
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.exit_flags(), 0);
    EXPECT_TRUE(r.lines().empty()) << r.log().all();
  }
}

TEST(RsktstEntry, StatementsGoToTheirDriversWithTheirBanners) {
  RsktstRun r(
      "proc rskt;\n"
      "aggrmapping m;\n"
      "AggrMap m;\n"
      "sms indata=a outdata=b;\n"
      "dsio indata=a outdata=b opentype=1;\n"
      "transmat t;\n"
      "point;\n");
  EXPECT_EQ(r.exit_code(), 4);  // failed statements and the drivers this build lacks
  const lines expected = {
      "MSG: Start Aggregation Mapping Test",
      catalogue_message(667, 615, 1, "m"),  // no MAPDATA=
      "MSG: Complete Aggregation Mapping Test",
      "MSG: Start Aggregation Mapping Test",
      catalogue_message(667, 615, 1, "m"),
      "MSG: Complete Aggregation Mapping Test",
      "MSG: run SMS test.",
      "MSG: the input path is : a",
      "MSG: libname name is",
      "MSG: member name is a",
      "MSG: out libname and out member name are  and b",
      "ERROR: File WORK.A.DATA does not exist.",
      "ERROR: Can not generate SMS varlist!",
      "MSG: complete test.",
      "MSG: run DSIO test.",
      "MSG: the input path is : a",
      "MSG: libname name is",
      "MSG: member name is a",
      "MSG: out libname and out member name are  and b",
      "ERROR: File WORK.A.DATA does not exist.",
      "ERROR: Can't initialize ds read1",
      "MSG: complete DSIO test.",
      "MSG: Start Transition Matrix Test",
      catalogue_message(670, 1094, "TRANSMAT"),  // no DATA=
      "MSG: Complete Transition Matrix Test",
      "MSG: Start ZPoint Test",
      "ERROR: An error occurred when opening the surface data set.",  // no SDATA=
      "MSG: Complete ZPoint Test",
  };
  EXPECT_EQ(r.lines(), expected);
}

TEST(RsktstEntry, LbrIsAnUnknownStatementAndTheNextOneRuns) {
  RsktstRun r(
      "proc rskt;\n"
      "lbr help;\n"
      "Lbr get_path libname=x;\n"
      "shash tablesize=0 insert=2;\n");
  EXPECT_EQ(r.exit_code(), 0);
  const lines expected = {
      "MSG: Unknown statement name LBR",
      "MSG: Unknown statement name LBR",
      "",
      "********* Test insert items ***********",
      "NOTE: Inserting 2 items",
      "NOTE: Hash table contains     2 items",
  };
  EXPECT_EQ(r.lines(), expected);
}

TEST(RsktstEntry, ASyntaxErrorEndsTheStepBeforeAnyStatementRuns) {
  const char* cases[] = {
      "proc rskt;\nshash tablesize=0;\nsms indata=a;\n",
      "proc rskt;\nshash tablesize=0;\nsms indata=a outdata=b lambda=5;\n",
      "proc rskt;\nshash tablesize=0;\ntransmat t interval=nosuch;\n",
      "proc rskt;\nshash tablesize=0;\nunknown;\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    RsktstRun r(text);
    EXPECT_EQ(r.exit_code(), XS_STATUS_ERROR);
    EXPECT_EQ(r.exit_flags(), 0);  // nothing ran: the step failed
    EXPECT_FALSE(r.log().contains("Test insert items")) << r.log().all();
    EXPECT_TRUE(r.log().contains("ERROR: ")) << r.log().all();
  }
}

TEST(RsktstEntry, AFailedStatementEndsTheStepWithFourAfterTheRest) {
  RsktstRun r(
      "proc rskt;\n"
      "shash tablesize=0 blocklength=3000000000;\n"
      "shash tablesize=0 insert=1;\n");
  EXPECT_EQ(r.exit_code(), 4);
  EXPECT_EQ(r.exit_flags(), XEXIT_WITH_ERRORS);  // what the others wrote is kept
  ASSERT_FALSE(r.lines().empty());
  EXPECT_EQ(r.lines()[0], catalogue_message(667, 703, "BLOCKLENGTH", 3e9, static_cast<long long>(INT32_MIN),
                                         static_cast<long long>(INT32_MAX)));
  EXPECT_TRUE(r.log().contains("NOTE: Hash table contains     1 items")) << r.log().all();
}

// A driver that ends the procedure stops the statements after it; after other
// statements the step completes with errors (their outputs stay), as the
// first statement it fails the step.
TEST(RsktstEntry, ADriverThatEndsTheProcedureKeepsWhatRanBeforeIt) {
  const struct {
    const char* text;
    int flags;
  } cases[] = {
      {"proc rskt;\nshash tablesize=0 insert=1;\npoint sdata=s pdata=p valueout=v;\nshash tablesize=0 insert=2;\n",
       XEXIT_WITH_ERRORS},
      {"proc rskt;\npoint sdata=s pdata=p valueout=v;\nshash tablesize=0 insert=2;\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zok_appendage_refuse("ZOKRISKA");
    RsktstRun r(c.text);
    zok_appendage_refuse(nullptr);
    EXPECT_EQ(r.exit_code(), 9999);
    EXPECT_EQ(r.exit_flags(), c.flags);
    EXPECT_FALSE(r.log().contains("Hash table contains     2 items")) << r.log().all();
  }
}

}  // namespace
