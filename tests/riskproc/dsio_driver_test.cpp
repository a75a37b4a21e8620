// The DSIO statement's log, line for line with the task times fixed, and the
// data sets it writes.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/library.h"
#include "driver_fixture.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

// Each test gets a fresh library D holding the files written in SetUp, with stepping task times.
class DsioDriver : public LibraryDDriver {
 protected:
  void SetUp() override {
    LibraryDDriver::SetUp();
    if (HasFatalFailure()) return;
    // The covariance data set is symmetric 3 by 3, with one COV row for each variable named in
    // _NAME_.
    write("cov", "_TYPE_,_NAME_,a,b,c\nCOV,a,4,1,0.5\nCOV,b,1,9,2\nCOV,c,0.5,2,16\n");
    write("abc", "a,b,c\n1,2,3\n4,5,6\n");
  }
  // The statement's own lines: the host's notes on the data sets it writes
  // are left out.
  static std::vector<std::string> driver_lines(const RsktstRun& r) {
    std::vector<std::string> out;
    // rfind(prefix, 0) != 0 keeps every line that does not start with the host's data-set note.
    for (const auto& l : r.lines())
      if (l.rfind("NOTE: The data set ", 0) != 0) out.push_back(l);
    return out;
  }
  // As a member, times_ installs the stepping readings for the whole test. Each timed step then
  // prints one step apart, 1500 ms elapsed and 250 ms CPU, shown as 1.500000 and 0.250000 seconds.
  SteppingTaskTimes times_;
};

TEST_F(DsioDriver, ReadsAndWritesACovarianceDataSetTimed) {
  RsktstRun r("proc rskt;\n  dsio indata=d.cov outdata=d.cov2 opentype=2 printtime=1;");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(driver_lines(r), (std::vector<std::string>{
                                 "MSG: run DSIO test.",
                                 "MSG: the input path is : d.cov",
                                 "MSG: libname name is d",
                                 "MSG: member name is cov",
                                 "MSG: out libname and out member name are d and cov2",
                                 "MSG: Read from the data set d.cov",
                                 "NOTE: real time: 1.500000 seconds cpu time: 0.250000 seconds",
                                 "MSG: Write to the data set d.cov2",
                                 "NOTE: real time: 1.500000 seconds cpu time: 0.250000 seconds",
                                 "MSG: complete DSIO test.",
                             }));
  // With opentype=2 the written copy matches the input file character for character.
  EXPECT_EQ(file("cov2"), file("cov"));
}

TEST_F(DsioDriver, VarnameNamesFollowTheDataSetsOrder) {
  // VARNAME= lists C before a, yet the output keeps the data set's column order a,c, and C matches
  // c regardless of case.
  RsktstRun r("proc rskt;\n  dsio indata=d.abc outdata=ca opentype=1 varname=(C a);");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  const auto lines = driver_lines(r);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], "MSG: out libname and out member name are  and ca");  // one level: WORK
  // The output is in WORK: read it back through the host.
  RsktstRun back("proc rskt;\n  dsio indata=ca outdata=d.ca_copy opentype=1;");
  EXPECT_EQ(back.exit_code(), 0) << back.log().all();
  EXPECT_EQ(file("ca_copy"), "a,c\n1,3\n4,6\n");
}

TEST_F(DsioDriver, Failures) {
  // The CHOL row for a has a missing value ".", which opentype=5 fails to read.
  write("cholgap", "_TYPE_,_NAME_,a,b\nCHOL,a,1,.\nCHOL,b,0.5,1\n");
  const struct {
    const char* statement;
    std::vector<std::string> tail;  // the lines after the names are split
    const char* absent;             // a data set that must not be written
  } cases[] = {
      {"dsio indata=d.nosuch outdata=d.x opentype=2;",
       {"ERROR: File D.NOSUCH.DATA does not exist.", "ERROR: Can't initialize ds read1", "MSG: complete DSIO test."},
       "x"},
      {"dsio indata=d.cholgap outdata=d.chol2 opentype=5;",
       {"MSG: Read from the data set d.cholgap", "MSG: Failed to read the data set d.cholgap",
        "MSG: complete DSIO test."},
       "chol2"},
      {"dsio indata=d.cov outdata=nolib.x opentype=2;",
       {"MSG: Read from the data set d.cov", "MSG: Write to the data set nolib.x", "ERROR: Libref NOLIB is not assigned.",
        "ERROR: Failed to write the data set nolib.x.", "MSG: complete DSIO test."},
       nullptr},
      {"dsio indata=d.cov outdata=d.six opentype=6;",
       {"MSG: Read from the data set d.cov", "MSG: Failed to read the data set d.cov", "MSG: complete DSIO test."},
       "six"},
      {"dsio indata=d.cov outdata=d.big opentype=2147483648;",
       {catalogue_message(667, 703, "OPENTYPE", 2147483648.0, static_cast<long long>(INT32_MIN),
                       static_cast<long long>(INT32_MAX)),
        "MSG: complete DSIO test."},
       "big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    RsktstRun r(std::string("proc rskt;\n  ") + c.statement + "");
    EXPECT_EQ(r.exit_code(), 4);
    const auto lines = driver_lines(r);
    ASSERT_GE(lines.size(), c.tail.size());
    // Only the tail is compared, because the lines before it repeat the input and output names.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail)
        << r.log().all();
    // The nolib case has no library to look in, so its absent entry is null and the check is
    // skipped.
    if (c.absent) {
      EXPECT_FALSE(exists(c.absent));
    }
  }
}

TEST_F(DsioDriver, AFailedStatementDoesNotStopTheNext) {
  // The first statement fails on a missing data set, yet the second still writes abc2, and the
  // step still ends with 4.
  RsktstRun r(
      "proc rskt;\n  dsio indata=d.nosuch outdata=d.x opentype=1;\n  dsio indata=d.abc outdata=d.abc2 "
      "opentype=1;");
  EXPECT_EQ(r.exit_code(), 4);
  EXPECT_EQ(file("abc2"), file("abc"));
}

}  // namespace
