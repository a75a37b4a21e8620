// The TRANSMAT statement of PROC RSKT through the zok program: its log lines,
// the printed matrices against powers computed here by plain multiplication,
// and its faults, each one error line and a step return code of 4.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "run_util.h"

namespace {

// Every run of PROC RSKT logs kStart first and kComplete last, with the messages of its statements
// between them; the tests compare the whole standard error against these.
const char* const kStart = "MSG: Start Transition Matrix Test\n";
const char* const kComplete = "MSG: Complete Transition Matrix Test\n";
// A failed statement leaves the step completed with errors.
const char* const kFailedStep =
    "ERROR: The RSKT procedure ended with return code 4. It completed with errors: the output of its\n"
    "       statements that succeeded has been kept.\n";

constexpr int kN = 4;
// printed_matrices takes a line as a matrix row only when its first word is one of these names.
const char* const kStates[kN] = {"AAA", "BBB", "CCC", "D"};
// The values of transmat/p.csv.
const double kP[kN][kN] = {
    {0.91, 0.07, 0.015, 0.005},
    {0.06, 0.85, 0.07, 0.02},
    {0.01, 0.09, 0.80, 0.10},
    {0.0, 0.0, 0.0, 1.0},
};

using matrix = std::vector<std::vector<double>>;

// Starts from the identity and multiplies on the right by kP h times, so power(0) is the identity
// and power(1) is kP; for example power(2)[3][3] stays 1, because row D of kP is 0 0 0 1.
matrix power(int h) {
  matrix r(kN, std::vector<double>(kN, 0.0));
  for (int i = 0; i < kN; ++i) r[i][i] = 1;
  for (int step = 0; step < h; ++step) {
    matrix next(kN, std::vector<double>(kN, 0.0));
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        for (int k = 0; k < kN; ++k) next[i][j] += r[i][k] * kP[k][j];
    r = next;
  }
  return r;
}

// Wraps the statements in a proc rskt step ending with run and gives the libref d as the scratch
// library's directory, so data=d.p names the data set p there; the program file is removed before
// returning.
zok_result run_statements(const ScratchLibrary& lib, const std::string& statements) {
  const std::string p = write_program("proc rskt;\n" + statements + "\nrun;\n");
  zok_result r = run_zok("run " + p + " --lib d=" + lib.dir());
  std::remove(p.c_str());
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The printed matrices by their heading ("" for the matrix itself, else the
// horizon), each as its rows of values.
std::map<std::string, matrix> printed_matrices(const std::string& out, std::vector<std::string>* order) {
  // current starts as "", so rows printed before any heading count as the matrix itself; only
  // lines whose first word is a state and that carry exactly kN numbers are kept, so label, type
  // and header lines add nothing.
  std::map<std::string, matrix> found;
  std::string current;
  for (const std::string& l : lines_of(out)) {
    const std::string at = " at horizon ";
    // rfind with a start of 0 only tests whether the line begins with the heading.
    if (l.rfind("Transition matrix: ", 0) == 0) {
      current = "";
      order->push_back(current);
      continue;
    }
    // A heading that starts with "Transition matrix " and contains " at horizon " is keyed by the
    // text after it, for example "3".
    if (size_t p = l.find(at); l.rfind("Transition matrix ", 0) == 0 && p != std::string::npos) {
      current = l.substr(p + at.size());
      order->push_back(current);
      continue;
    }
    std::istringstream row(l);
    std::string state;
    row >> state;
    if (state.empty() || std::find(std::begin(kStates), std::end(kStates), state) == std::end(kStates)) continue;
    std::vector<double> values;
    for (double v; row >> v;) values.push_back(v);
    // A heading printed twice appends its rows to the same key, which is why the tests check the
    // heading sequence separately through order.
    if (values.size() == kN) found[current].push_back(values);
  }
  return found;
}

TEST(TransmatProgram, WithoutDataOnlyTheCatalogueMessage) {
  ScratchLibrary lib("transmat");
  zok_result r = run_statements(lib, "transmat m;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kStart) + "ERROR: The DATA= option is required in the TRANSMAT statement.\n" +
                       kComplete + kFailedStep);
  EXPECT_EQ(r.out, "");
}

TEST(TransmatProgram, DataWithoutFlagsLogsNothingBetweenItsLines) {
  ScratchLibrary lib("transmat");
  zok_result r = run_statements(lib, "transmat m data=d.p;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string(kStart) + kComplete);
  EXPECT_EQ(r.out, "");
}

TEST(TransmatProgram, PrintLoadLoadsBeforePrinting) {
  ScratchLibrary lib("transmat");
  zok_result r = run_statements(lib, "transmat m data=d.p print load;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string(kStart) +
                       "\n********* Test loading transition matrix ***********\n"
                       "NOTE: Loading transition matrix\n"
                       "NOTE: Finished loading transition matrix\n"
                       "\n********* Test printing transition matrix ***********\n"
                       "NOTE: Printing transition matrix\n"
                       "NOTE: Finished printing transition matrix\n" +
                       kComplete);
  std::vector<std::string> order;
  const auto printed = printed_matrices(r.out, &order);
  EXPECT_EQ(order, std::vector<std::string>{""});
  ASSERT_EQ(printed.count(""), 1u) << r.out;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) EXPECT_EQ(printed.at("")[i][j], kP[i][j]);
}

TEST(TransmatProgram, TransformedPowersArePrintedAfterTheMatrix) {
  ScratchLibrary lib("transmat");
  zok_result r =
      run_statements(lib, "transmat m data=d.p load transform print horizon=(0 1 3) label='Ratings';");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NOTE: Finished transforming transition matrix"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  const auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "Transition matrix: m");
  EXPECT_EQ(out[1], "Label: Ratings");
  EXPECT_EQ(out[2], "Type: Probability");

  std::vector<std::string> order;
  const auto printed = printed_matrices(r.out, &order);
  // The matrix comes first, then one heading for each horizon in the order given, horizon 0
  // included.
  EXPECT_EQ(order, (std::vector<std::string>{"", "0", "1", "3"}));
  // Values are printed to 6 decimals: within half a unit of the last.
  const std::pair<std::string, int> expected[] = {{"", 1}, {"0", 0}, {"1", 1}, {"3", 3}};
  // The matrix itself must equal power(1), that is kP, and horizon 0 the identity.
  for (const auto& [heading, h] : expected) {
    SCOPED_TRACE("horizon " + heading);
    ASSERT_EQ(printed.count(heading), 1u) << r.out;
    const matrix& got = printed.at(heading);
    ASSERT_EQ(got.size(), static_cast<size_t>(kN));
    const matrix want = power(h);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) EXPECT_NEAR(got[i][j], want[i][j], 5e-7 + 1e-12) << i << "," << j;
  }
}

TEST(TransmatProgram, EachFaultIsOneErrorLineAndAStepReturnCodeOfFour) {
  ScratchLibrary lib("transmat");
  const struct {
    const char* statement;
    const char* error;
  } cases[] = {
      {"transmat m data=d.sum09 load;",
       "ERROR: Transition matrix m: data set D.SUM09: row CCC sums to 0.9, not 1.\n"},
      {"transmat m data=d.nostate load;", "ERROR: Transition matrix m: data set D.NOSTATE: state CCC has no row.\n"},
      {"transmat m data=d.absent load;",
       "ERROR: Transition matrix m: data set D.ABSENT: the data set does not exist.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    zok_result r = run_statements(lib, c.statement);
    EXPECT_EQ(r.status, 1);
    // Even when loading fails, the finishing note and kComplete still follow the error, and
    // kFailedStep ends the log; nothing goes to standard output.
    EXPECT_EQ(r.err, std::string(kStart) +
                         "\n********* Test loading transition matrix ***********\n"
                         "NOTE: Loading transition matrix\n" +
                         c.error + "NOTE: Finished loading transition matrix\n" + kComplete + kFailedStep);
    EXPECT_EQ(r.out, "");
  }
}

TEST(TransmatProgram, TheExampleOfTheReadme) {
  ScratchLibrary lib("transmat");
  zok_result r = run_statements(lib, "transmat m data=d.p type=prob load transform print horizon=(1 2);");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  const auto printed = printed_matrices(r.out, &order);
  EXPECT_EQ(order, (std::vector<std::string>{"", "1", "2"}));
  // A size of 3 means no heading outside the order above was found.
  EXPECT_EQ(printed.size(), 3u);
}

}  // namespace
