// PROC COPULA as a user meets it, through the zok program: every statement
// and option in whole programs, the mistakes a user makes (each with its
// message and its exit status, never a crash), and the data sets and tables
// the programs leave behind.
//
// Data (copula_user/): unsorted.csv holds three BY groups of 12 rows in the
// order 3, 1, 2 and a character variable "name"; desc.csv the same layout
// sorted by descending g; unit.csv 20 rows of values in (0, 1); empty.csv
// no rows; cor2.csv and cor3.csv correlation matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "message_text.h"
#include "run_util.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The message catalogue is found by climbing three directories up from the end-to-end data root
// into the host's log messages directory, and message_pattern scans every file there.
const std::string kMessages = std::string(ZOK_E2E_DATA) + "/../../../host/log/messages";

// A pattern for catalogue message (671, number): its text with every insert
// standing for any text and the severity mark spelt out.
std::regex message_pattern(int number) {
  // Catalogue lines start with the group, the number and a tab each. The trailing tab keeps number
  // 34 from matching a line that begins "671\t340\t".
  const std::string key = "671\t" + std::to_string(number) + "\t";
  std::string raw;
  // Only files whose names start with "copula_" are read. A later matching line overwrites raw, so
  // if a number appears in several files, the one read last wins, and directory order is
  // unspecified.
  for (const auto& e : fs::directory_iterator(kMessages)) {
    if (e.path().filename().string().rfind("copula_", 0) != 0) continue;
    std::ifstream in(e.path());
    // rfind(key, 0) == 0 is a starts-with test. Every line of every matching file is read, even
    // after a match.
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) raw = line.substr(key.size());
  }
  // A missing entry records a failure in the running test but does not abort it, so the remaining
  // cases of a table-driven test still run.
  EXPECT_NE(raw, "") << "no catalogue text for 671/" << number;
  // The catalogue is rescanned on every call, with no cache, so each logged() call pays for a full
  // directory read.
  return std::regex(message_regex(raw));
}

// The search is over the whole log, so the message counts as present wherever it appears among
// other output.
bool logged(const std::string& log, int number) {
  return std::regex_search(log, message_pattern(number));
}

// No sanitizer or runtime report and no signal.
void expect_clean_end(const zok_result& r) {
  // A status below 0 or above 1 fails here. The upper bound prints stderr to show what the step
  // reported.
  EXPECT_GE(r.status, 0);
  EXPECT_LE(r.status, 1) << r.err;
  // Each marker is looked for anywhere in stderr. Any sanitizer banner or runtime error report
  // fails the check, even when the status is right.
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
}

// Tests look for this as a substring of stderr. The closing period makes it exact: code 2 gives
// "return code 2.", which is not found inside "return code 22.".
std::string return_code_line(int code) {
  return "The COPULA procedure ended with return code " + std::to_string(code) + ".";
}

// A scratch library holding a copy of the data, where the programs write.
class CopulaUser : public ::testing::Test {
 protected:
  // Writes the program to a temporary file and runs it with library D at the scratch directory, a
  // 256-column line size and a transcript file. It then loads that run's transcript into records,
  // which the summary, graphs and tables accessors read.
  zok_result run(const std::string& program) {
    const std::string prog = write_program(program);
    const std::string transcript = dir + "/transcript.jsonl";
    // The error_code overload keeps a missing transcript, as before the first run, from throwing.
    std::error_code ec;
    fs::remove(transcript, ec);
    zok_result r = run_zok("run " + prog + " --lib d=" + dir + " --option LINESIZE=256 --transcript " + transcript);
    std::remove(prog.c_str());
    // Records are cleared first, so each accessor sees only the latest run and never stale rows
    // from an earlier one.
    records.clear();
    std::istringstream in(slurp(transcript));
    // Each non-blank line is one JSON object. json::parse throws on a malformed line, which ends
    // the test with an exception.
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) records.push_back(json::parse(l));
    return r;
  }

  bool has(const std::string& member) const { return library.has(member); }

  // Splits each line of member.csv on commas with no quoting. A line ending in a comma yields one
  // cell fewer, because getline drops the empty last field.
  std::vector<std::vector<std::string>> rows(const std::string& member) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(slurp(dir + "/" + member + ".csv"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::istringstream ls(line);
      for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
      out.push_back(cells);
    }
    return out;
  }

  // Values of the summary rows labelled `label`, in the order printed.
  std::vector<json> summary(const std::string& label) const {
    std::vector<json> out;
    for (const json& r : records)
      if (r.value("rec", "") == "row" && r.value("label", "") == label) out.push_back(r["value"]);
    return out;
  }

  // Returns graph names in transcript order. PlotRequests compares the whole vector, so both order
  // and count matter.
  std::vector<std::string> graphs() const {
    std::vector<std::string> out;
    for (const json& r : records)
      if (r.value("rec", "") == "graph") out.push_back(r.value("name", ""));
    return out;
  }

  std::vector<std::string> tables() const {
    std::vector<std::string> out;
    for (const json& r : records) {
      const std::string rec = r.value("rec", "");
      // Data and factoid objects and matrix records are collected together in transcript order.
      // FitOptionsTogether compares the exact list.
      if (rec == "object" && (r["kind"] == "data" || r["kind"] == "factoid")) out.push_back(r.value("name", ""));
      if (rec == "matrix") out.push_back(r.value("name", ""));
    }
    return out;
  }

  // library must be declared before dir, because dir is initialised from library.dir() and members
  // are initialised in declaration order.
  ScratchLibrary library{"copula_user"};
  const std::string dir = library.dir();
  std::vector<json> records;
};

// Columns of a data set read from its file: g, x, y, z by group in file order.
struct group_data {
  // Column 0 of the file is the group key. Only columns 1 and 2 are kept, as x and y.
  std::string g;
  std::vector<double> x, y;
};

// Skips the header, then starts a new group each time the key differs from the previous row's key.
// Keys 3,3,1,1,2 give groups 3, 1, 2 in that order, and a key that comes back later forms a
// separate entry.
std::vector<group_data> groups_of(const std::string& path) {
  std::vector<group_data> out;
  std::istringstream in(slurp(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) f.push_back(c);
    // The empty check makes the first data row open the first group.
    if (out.empty() || out.back().g != f[0]) out.push_back({f[0], {}, {}});
    out.back().x.push_back(std::stod(f[1]));
    out.back().y.push_back(std::stod(f[2]));
  }
  return out;
}

// Computes tau-a: concordant pairs minus discordant pairs over n(n-1)/2, with tied pairs counting
// zero and no tie correction. For n = 12 there are 66 pairs; with 50 concordant and 16 discordant,
// tau = 34/66 ≈ 0.515.
double kendall_tau(const std::vector<double>& a, const std::vector<double>& b) {
  // long long keeps n(n-1) and the pair count clear of int range for large inputs.
  long long s = 0, n = static_cast<long long>(a.size());
  for (long long i = 0; i < n; ++i)
    for (long long j = i + 1; j < n; ++j) {
      const double p = (a[i] - a[j]) * (b[i] - b[j]);
      // The product is positive when both variables move the same way, negative when they move
      // opposite ways, and zero on a tie in either.
      s += p > 0 ? 1 : p < 0 ? -1 : 0;
    }
  return static_cast<double>(s) / (0.5 * static_cast<double>(n * (n - 1)));
}

// ---- Mistakes: each program fails with its message and exit status 1 -------------------

struct mistake {
  // Used only in SCOPED_TRACE to name the case.
  const char* label;
  const char* program;
  // Every number listed must appear in the log. Other messages logged alongside are not checked.
  std::vector<int> messages;  // group 671
  // An empty text skips the substring check.
  const char* host_text;      // a host message, or ""
  // The code expected in the closing "ended with return code" line. The process status is checked
  // separately as 1 for every case.
  int return_code;
};

// Every case must end cleanly, with exit status 1, its closing return-code line and all listed
// messages. The return codes vary (1, 4 or 22) while the status stays 1.
TEST_F(CopulaUser, MistakesGiveTheirMessageAndFail) {
  const std::vector<mistake> cases = {
      {"misspelt option", "proc copula data=d.unsorted; var x y; fit normal / methd=mle; run;", {}, "Syntax error", 22},
      {"misspelt family", "proc copula data=d.unsorted; var x y; fit clayon; run;", {}, "Syntax error", 22},
      {"unknown variable leaves one", "proc copula data=d.unsorted; var x nosuch; fit normal; run;", {34, 20}, "", 1},
      {"character VAR variable", "proc copula data=d.unsorted; var x name; fit normal; run;", {208}, "", 1},
      {"BY on unsorted data", "proc copula data=d.unsorted; by g; var x y; fit normal; run;", {},
       "BY variables are not properly sorted", 4},
      {"BY DESCENDING on ascending order", "proc copula data=d.unsorted; by descending g; var x y; fit normal; run;",
       {}, "BY variables are not properly sorted", 4},
      {"a missing INIT COR= data set", "proc copula data=d.unsorted; var x y; fit normal(init=(cor=d.nosuch)); run;",
       {}, "does not exist", 22},
      {"a missing DEFINE COR= data set",
       "proc copula; var u v; define n normal (cor=d.nosuch); simulate n / ndraws=5; run;", {}, "does not exist", 22},
      {"a missing DATA= data set", "proc copula data=d.nosuch; var x y; fit normal; run;", {}, "does not exist", 22},
      {"three bound relations", "proc copula data=d.unsorted; var x y; fit clayton; bounds theta > 1 > 2 > 3; run;",
       {38}, "", 1},
      {"contradicting bounds", "proc copula data=d.unsorted; var x y; fit gumbel; bounds theta > 2, theta < 1.5; run;",
       {322}, "", 4},
      {"Clayton upper bound too small", "proc copula data=d.unsorted; var x y; fit clayton; bounds theta < 1e-10; run;",
       {319}, "", 4},
      {"Gumbel upper bound below 1", "proc copula data=d.unsorted; var x y; fit gumbel; bounds theta < 0.5; run;",
       {320}, "", 4},
      {"Clayton INIT THETA=0", "proc copula data=d.unsorted; var x y; fit clayton(init=(theta=0)); run;", {35}, "", 1},
      {"T INIT without DF=", "proc copula data=d.unsorted; var x y; fit t(init=(theta=2)); run;", {16}, "", 1},
      {"Gumbel INIT without THETA=", "proc copula data=d.unsorted; var x y; fit gumbel(init=(cor=d.cor2)); run;", {17},
       "", 1},
      {"Frank INIT THETA<0 with three variables",
       "proc copula data=d.unsorted; var x y z; fit frank(init=(theta=-3)); run;", {35}, "", 1},
      {"INIT COR= of the wrong size", "proc copula data=d.unsorted; var x y; fit normal(init=(cor=d.cor3)); run;", {21},
       "", 1},
      {"DEFINE T without DF=", "proc copula; var u v; define a t (cor=d.cor2); simulate a / ndraws=3; run;", {5}, "", 1},
      {"DEFINE Frank without THETA=", "proc copula; var u v; define a frank; simulate a / ndraws=3; run;", {6}, "", 1},
      {"DEFINE Gumbel THETA<1", "proc copula; var u v; define a gumbel (theta=0.5); simulate a; run;", {36}, "", 1},
      {"DEFINE Clayton THETA=0", "proc copula; var u v; define a clayton (theta=0); simulate a; run;", {36}, "", 1},
      {"SIMULATE without a name", "proc copula; var u v; define a clayton(theta=1); simulate / ndraws=3; run;", {7},
       "", 1},
      {"SIMULATE of an unknown DEFINE", "proc copula; var u v; define a clayton(theta=1); simulate b; run;", {27}, "",
       1},
      {"SIMULATE without VAR", "proc copula; define a clayton(theta=1); simulate a / ndraws=3; run;", {9}, "", 1},
      {"SIMULATE first", "proc copula; var u v; simulate a; define a clayton(theta=1); run;", {12}, "", 1},
      {"two VAR statements", "proc copula; var u v; var u v; define a clayton(theta=1); run;", {11}, "", 1},
      {"two DEFINE statements", "proc copula; var u v; define a clayton(theta=1); define b frank(theta=1); run;", {14},
       "", 1},
      {"FIT and DEFINE", "proc copula data=d.unsorted; var x y; fit normal; define a clayton(theta=1); run;", {13},
       "", 1},
      {"DATA= with DEFINE", "proc copula data=d.unsorted; var x y; define a clayton(theta=1); run;", {28}, "", 1},
      {"FIT without DATA=", "proc copula; var u v; fit normal; run;", {32}, "", 1},
      {"BY with SIMULATE", "proc copula data=d.unsorted; var x y; by g; fit normal; simulate; run;", {30}, "", 1},
      {"BY without VAR", "proc copula data=d.unsorted; by g; fit normal; run;", {31}, "", 1},
      {"VAR variable is a BY variable", "proc copula data=d.unsorted; by notsorted g; var g x; fit normal; run;", {43},
       "", 1},
      {"NDRAWS= too large", "proc copula; var u v; define a clayton(theta=1); simulate a / ndraws=100000000000000000; run;",
       {45}, "", 1},
      {"SEED= too large",
       "proc copula; var u v; define a clayton(theta=1); simulate a / seed=100000000000000000 ndraws=2; run;", {45}, "",
       1},
      // 2 to the 53rd leaves the seed 0, but the message names the SEED= given.
      {"SEED= at 2 to the 53rd",
       "proc copula; var u v; define c clayton(theta=1); simulate c / ndraws=3 seed=9007199254740992; run;", {515},
       "ERROR: SIMULATE c: SEED=9007199254740992 leaves the random-number streams outside 1 to 4294967295.", 4},
      {"NDRAWS= beyond memory", "proc copula; var u v; define a clayton(theta=1); simulate a / ndraws=2000000000000; run;",
       {501}, "", 4},
      {"a technique the problem cannot use",
       "proc copula data=d.unsorted; var x y; fit clayton; nloptions technique=levmar; run;", {307}, "", 4},
      {"EMPIRICAL simulation after a uniform-margin fit",
       "proc copula data=d.unit; var x y; fit clayton / method=cal marginals=uniform print=noprint; "
       "simulate / marginals=empirical ndraws=5 seed=3; run;",
       {2093}, "", 4},
  };
  for (const auto& c : cases) {
    // Naming both the label and the program lets a failure show which of the many cases broke.
    SCOPED_TRACE(std::string(c.label) + ": " + c.program);
    zok_result r = run(c.program);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(return_code_line(c.return_code)), std::string::npos) << r.err;
    // Streams the number and the full stderr so a missing message can be compared with what was
    // logged.
    for (int m : c.messages) EXPECT_TRUE(logged(r.err, m)) << "671/" << m << "\n" << r.err;
    if (*c.host_text) {
      EXPECT_NE(r.err.find(c.host_text), std::string::npos) << r.err;
    }
  }
}

// An empty input data set fits nothing; the user is told so, as for a data
// set whose every row has a missing value.
TEST_F(CopulaUser, EmptyDataSetIsReported) {
  // Rows that are all unusable: the note counts them by variable and cause,
  // the FIT fails and so does the step, as for a file without rows.
  std::ofstream(dir + "/allmiss.csv") << "x,y\n.,2\n1,.\n";
  // allmiss.csv, written just above, has two rows, each missing one of x and y. No row is usable,
  // which is why the note below counts one per variable.
  zok_result r = run("proc copula data=d.allmiss; var x y; fit clayton / outcopula=d.e0; run;");
  expect_clean_end(r);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("2 of 2 observations are excluded from the fit: 1 with x missing, 1 with y missing."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(logged(r.err, 2059)) << r.err;
  EXPECT_NE(r.err.find(return_code_line(4)), std::string::npos) << r.err;
  // A failed fit writes no OUTCOPULA= data set.
  EXPECT_FALSE(has("e0"));
  // No rows at all: nothing is fitted, so the step fails and writes nothing.
  r = run("proc copula data=d.empty; var x y; fit clayton / outcopula=d.e1; run;");
  expect_clean_end(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(logged(r.err, 2058)) << r.err;
  // A file with no rows must log both messages, 2058 and 101.
  EXPECT_TRUE(logged(r.err, 101)) << r.err;
  EXPECT_NE(r.err.find(return_code_line(4)), std::string::npos) << r.err;
  EXPECT_FALSE(has("e1"));
}

// ---- Warnings and notes: the step goes on ----------------------------------------------

TEST_F(CopulaUser, WarningsAndNotesLetTheStepRun) {
  // Each program must succeed with status 0 and log every listed number. The data sets they write
  // stay in the scratch library for the checks after the loop.
  const struct {
    const char* program;
    std::vector<int> messages;
  } cases[] = {
      {"proc copula data=d.unsorted; var x y nosuch; fit normal; run;", {34}},
      {"proc copula data=d.unsorted; var x y; fit normal / method=cal; run;", {23}},
      {"proc copula data=d.unsorted; var x y; fit clayton(init=(theta=2)) / method=cal; run;", {18}},
      {"proc copula data=d.unsorted; var x y; fit t(init=(df=4 cor=d.cor2)) / method=cal; run;", {19}},
      {"proc copula data=d.unsorted; var x y; fit clayton / optmeth=nlp; run;", {330}},
      {"proc copula data=d.unsorted; var x y; fit clayton; nloptions socket=abc; run;", {210}},
      {"proc copula; var u v; define a normal (df=3 cor=d.cor2); simulate a / ndraws=3 seed=-5 outuniform=d.s; run;",
       {26, 44}},
      {"proc copula; var u v; define a normal; simulate a / ndraws=3 seed=1 outuniform=d.s; run;", {22}},
      {"proc copula; var u v; define a frank(theta=-3); sim a / ndraws=4 seed=2 marginals=empirical out=d.x "
       "outuniform=d.s simmethod=mar; run;",
       {29, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    zok_result r = run(c.program);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int m : c.messages) EXPECT_TRUE(logged(r.err, m)) << "671/" << m << "\n" << r.err;
  }
  // D.X and D.S persist across runs in the same library, so these checks see the last case. Its
  // OUT=d.x was not written.
  EXPECT_FALSE(has("x"));  // OUT= ignored under uniform margins
  // 5 is a header plus NDRAWS=4 from the last case, whose OUTUNIFORM=d.s replaced the 3-draw data
  // sets written earlier.
  EXPECT_EQ(rows("s").size(), 5u);
}

// ---- BY groups -------------------------------------------------------------------------

// BY NOTSORTED takes the groups as they come; BY DESCENDING reads a data set
// sorted downwards.  Calibrated thetas come from each group's Kendall's tau.
TEST_F(CopulaUser, ByGroupsInTheirOrder) {
  // Two steps in one run. The first step's PRINT=NOPRINT leaves only the Gumbel step's fit
  // summaries in the transcript, which the count at the end relies on.
  zok_result r = run(
      "proc copula data=d.unsorted; by notsorted g; var x y;\n"
      "  fit clayton(name=cl) / method=cal print=noprint outcopula=d.c;\nrun;\n"
      "proc copula data=d.desc; by descending g; var x y;\n"
      "  fit gumbel / method=cal outcopula=d.gd outpseudo=d.pd;\nrun;\n");
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char* member;
    const char* data;
    std::vector<std::string> order;
    bool clayton;
    // The expected _FIT_ value: the NAME= given, or FIT1 when none is.
    const char* name;
  } cases[] = {
      {"c", "unsorted.csv", {"3", "1", "2"}, true, "cl"},
      {"gd", "desc.csv", {"3", "2", "1"}, false, "FIT1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const auto out = rows(c.member);
    const auto data = groups_of(dir + "/" + c.data);
    // Each group writes a PARM row then a STD row, so three groups make 7 lines with the header.
    ASSERT_EQ(out.size(), 1 + 2 * c.order.size());
    EXPECT_EQ(out[0], (std::vector<std::string>{"g", "_FIT_", "_MODEL_", "_VARIABLE_", "_NVAR_", "_TYPE_",
                                                "_METHOD_", "_PARM1"}));
    for (size_t k = 0; k < c.order.size(); ++k) {
      const auto& parm = out[1 + 2 * k];
      EXPECT_EQ(parm[0], c.order[k]);
      EXPECT_EQ(parm[1], c.name);
      EXPECT_EQ(parm[2], c.clayton ? "CLAYTON" : "GUMBEL");
      EXPECT_EQ(parm[5], "PARM");
      EXPECT_EQ(parm[6], "CAL");
      EXPECT_EQ(out[2 + 2 * k][5], "STD");
      // groups_of keeps file order, so the k-th group of the file must be the k-th group written.
      // desc.csv yields 3, 2, 1.
      ASSERT_EQ(data[k].g, c.order[k]);
      const double tau = kendall_tau(data[k].x, data[k].y);
      // Calibration inverts Kendall's tau per family. At tau = 0.5 the Clayton theta is 2·0.5/0.5
      // = 2 and the Gumbel theta is 1/0.5 = 2.
      const double want = c.clayton ? 2 * tau / (1 - tau) : 1 / (1 - tau);
      // The tolerance is relative: 1e-9 of the expected theta's magnitude.
      EXPECT_NEAR(std::stod(parm[7]), want, 1e-9 * std::fabs(want)) << "tau " << tau;
    }
  }
  // Pseudo-observations: the ranks within each group over n + 1.
  const auto ps = rows("pd");
  const auto data = groups_of(dir + "/desc.csv");
  // 37 is a header plus 3 groups of 12 rows.
  ASSERT_EQ(ps.size(), 37u);
  EXPECT_EQ(ps[0], (std::vector<std::string>{"g", "x", "y"}));
  // at walks the OUTPSEUDO= rows in step with the groups of desc.csv, so the output must keep the
  // file's row order within and across groups.
  size_t at = 1;
  for (const auto& g : data)
    for (size_t i = 0; i < g.x.size(); ++i, ++at) {
      ASSERT_LT(at, ps.size());
      double rank = 1;
      // The rank is 1 plus the count of strictly smaller x in the same group, so tied values share
      // the lowest rank. With x = 5, 2, 9 the value 5 has rank 2 and pseudo-observation 2/4 = 0.5.
      for (double v : g.x) rank += v < g.x[i];
      EXPECT_EQ(ps[at][0], g.g);
      // Only the x column is checked against the ranks.
      EXPECT_NEAR(std::stod(ps[at][1]), rank / (g.x.size() + 1), 1e-12);
    }
  // One fit summary per group, 12 rows each.
  const auto counts = summary("Number of Observations");
  ASSERT_EQ(counts.size(), 3u);
  // Each summary value is JSON and is compared with the integer 12, the rows per group.
  for (const auto& n : counts) EXPECT_EQ(n, 12);
}

// ---- FIT options -----------------------------------------------------------------------

// Every technique reaches the same Clayton estimate; the fit summary names it.
TEST_F(CopulaUser, NloptionsTechniques) {
  const struct {
    const char* word;
    const char* label;
  } cases[] = {
      {"trureg", "Trust Region"}, {"nrridg", "Newton-Raphson Ridge"}, {"newrap", "Newton-Raphson"},
      {"dbldog", "Double Dogleg"}, {"quanew", "Quasi-Newton"},        {"congra", "Conjugate Gradient"},
      {"nmsimp", "Nelder-Mead Simplex"},
  };
  // NaN marks "no reference yet". The first technique's theta becomes the value every later
  // technique must match.
  double first = NAN;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    zok_result r = run(std::string("proc copula data=d.unsorted; var x y; fit clayton / outcopula=d.e;\n"
                                   "  nloptions technique=") +
                       c.word + " gconv=1e-10 maxiter=500 maxfunc=2000;\nrun;\n");
    expect_clean_end(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tech = summary("Optimization Technique");
    ASSERT_EQ(tech.size(), 1u);
    EXPECT_EQ(tech[0], c.label);
    const auto e = rows("e");
    // A header, a PARM row and a STD row. Column 5 is _STATUS_ and column 7 is _PARM1, since there
    // is no BY column.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1][5], "Converged");
    const double theta = std::stod(e[1][7]);
    if (std::isnan(first)) first = theta;
    // The match is relative: within 0.1% of the first technique's theta.
    EXPECT_NEAR(theta, first, 1e-3 * first);
  }
}

// MAXITER=1 stops a Newton fit early: the listing says so and the fitted
// copula's status is "Failed".  Other criteria and the update are accepted.
TEST_F(CopulaUser, NloptionsCriteria) {
  zok_result r = run(
      "proc copula data=d.unsorted; var x y; fit clayton / outcopula=d.e; nloptions maxiter=1; run;\n");
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  // The iteration-limit line is looked for in the listing (stdout), not in stderr.
  EXPECT_NE(r.out.find("The iteration limit was reached after 1 iterations."), std::string::npos) << r.out;
  auto e = rows("e");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1][5], "Failed");

  // Each option is only required to be accepted, with the step still fitting. Column 1, _MODEL_,
  // shows the Frank fit was written.
  r = run("proc copula data=d.unsorted; var x y; fit frank / outcopula=d.e;\n"
          "  nloptions technique=quanew update=bfgs linesearch=2 lsprecision=0.4 absgconv=1e-9 fconv=1e-12\n"
          "    maxtime=100 instep=0.5 noprint;\nrun;\n");
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  // With NOPRINT no data, factoid or matrix record reaches the transcript.
  EXPECT_TRUE(tables().empty());  // NLOPTIONS NOPRINT stops the printed tables
  e = rows("e");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1][1], "FRANK");
}

// NAME=, INIT=(DF= COR=), TOLERANCE=, OPTMETH=, ITPRINT, PRINT=PRINTALL,
// OUTCOPULA= and OUTPSEUDO= together on a three-variable T fit.
TEST_F(CopulaUser, FitOptionsTogether) {
  zok_result r = run(
      "proc copula data=d.unsorted; var x y z;\n"
      "  fit t(name=tf init=(df=6 cor=d.cor3)) / method=mle optmeth=nlo tolerance=1e-6 itprint\n"
      "      print=printall outcopula=d.e outpseudo=d.p marginals=empirical;\nrun;\n");
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  // The iteration history goes to stderr, where "Iter" is searched.
  EXPECT_NE(r.err.find("Iter"), std::string::npos) << r.err;  // the iteration history
  EXPECT_EQ(tables(), (std::vector<std::string>{"FitSummary", "ConvergenceStatus", "ParameterEstimates",
                                                "Correlation"}));
  const auto e = rows("e");
  // A header, PARM and STD rows, then one COR row per variable for three variables.
  ASSERT_EQ(e.size(), 1u + 2u + 3u);
  EXPECT_EQ(e[1][0], "tf");
  EXPECT_EQ(e[1][1], "T");
  // The header ends in the correlation columns, one per VAR variable, so the last is z.
  EXPECT_EQ(e[0].back(), "z");
  EXPECT_GT(std::stod(e[1][7]), 0);  // DF
  const auto p = rows("p");
  // Without BY, all 36 rows of the three 12-row groups go into one data set, plus the header. The
  // header carries only the VAR variables.
  ASSERT_EQ(p.size(), 37u);
  EXPECT_EQ(p[0], (std::vector<std::string>{"x", "y", "z"}));

  // Without ITPRINT no iteration history.
  r = run("proc copula data=d.unsorted; var x y z; fit t(init=(df=6)); run;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Iter"), std::string::npos) << r.err;
}

// Both margins and both methods for each family; no VAR statement takes
// every numeric variable of DATA=.  unit.csv holds values inside (0, 1), so
// that uniform margins keep every row.
TEST_F(CopulaUser, EveryFamilyMethodAndMargin) {
  std::string program = "proc copula data=d.unit; var x y;\n";
  const char* families[] = {"normal", "t", "clayton", "gumbel", "frank"};
  // k numbers the OUTCOPULA= members e0 to e19: 5 families times 2 methods times 2 margins.
  int k = 0;
  for (const char* f : families)
    for (const char* m : {"mle", "cal"})
      for (const char* g : {"empirical", "uniform"})
        program += std::string("  fit ") + f + " / method=" + m + " marginals=" + g + " print=noprint outcopula=d.e" +
                   std::to_string(k++) + ";\n";
  program += "run;\n";
  zok_result r = run(program);
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < k; ++i) {
    SCOPED_TRACE(i);
    const auto e = rows("e" + std::to_string(i));
    ASSERT_GE(e.size(), 3u);
    // Each family owns four consecutive members, so i/4 recovers it. For example, e9 gives 9/4 =
    // 2, which is clayton.
    std::string model = families[i / 4];
    // The family word is upper-cased to match _MODEL_, as in "CLAYTON".
    std::transform(model.begin(), model.end(), model.begin(), ::toupper);
    EXPECT_EQ(e[1][1], model);
  }
  // With no VAR statement the numeric variables g, x, y and z are used. The character variable
  // name is left out of OUTPSEUDO=.
  r = run("proc copula data=d.unsorted; fit frank / method=cal outpseudo=d.all; run;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rows("all")[0], (std::vector<std::string>{"g", "x", "y", "z"}));
}

// ---- DEFINE and SIMULATE ---------------------------------------------------------------

TEST_F(CopulaUser, DefineEveryFamilyAndSimulate) {
  // The T family appears twice with DF= and COR= in either order, so option order must not change
  // the copula.
  const char* defines[] = {
      "define c normal (cor=d.cor2)", "define c t (df=4 cor=d.cor2)", "define c t (cor=d.cor2 df=4)",
      "define c clayton (theta=1.5)", "define c gumbel (theta=2)",    "define c frank (theta=-4)",
  };
  for (const char* d : defines) {
    SCOPED_TRACE(d);
    // Two identical steps that differ only in the output member. Equal seeds must produce
    // byte-identical data sets.
    zok_result r = run(std::string("proc copula; var u v; ") + d +
                       "; simulate c / ndraws=40 seed=99 outuniform=d.s1; run;\n"
                       "proc copula; var u v; " + d + "; simulate c / ndraws=40 seed=99 outuniform=d.s2; run;\n");
    expect_clean_end(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = rows("s1"), b = rows("s2");
    // 41 is a header plus NDRAWS=40.
    ASSERT_EQ(a.size(), 41u);
    EXPECT_EQ(a, b);  // the seed repeats the draws
    EXPECT_EQ(a[0], (std::vector<std::string>{"u", "v"}));
    // Every uniform draw must lie strictly inside (0, 1), excluding both ends.
    for (size_t i = 1; i < a.size(); ++i)
      for (const auto& c : a[i]) {
        EXPECT_GT(std::stod(c), 0);
        EXPECT_LT(std::stod(c), 1);
      }
  }
}

// A SIMULATE after a FIT: empirical margins map the draws to the data scale
// (OUT=), the uniform draws go to OUTUNIFORM=; FIT A, SIMULATE, FIT B
// simulates from A.
TEST_F(CopulaUser, SimulateFromAFit) {
  zok_result r = run(
      "proc copula data=d.unsorted; var x y;\n"
      "  fit clayton / method=cal print=noprint;\n"
      "  simulate / ndraws=30 seed=5 marginals=empirical out=d.o outuniform=d.u;\n"
      "  fit frank / method=cal print=noprint;\n"
      "  simulate / ndraws=30 seed=5 tolerance=1e-7 outuniform=d.u2;\n"
      "run;\n"
      "proc copula; var u v; define c clayton (theta=2);\n"
      "  simulate c / ndraws=30 seed=5 outuniform=d.u3;\nrun;\n");
  expect_clean_end(r);
  ASSERT_EQ(r.status, 0) << r.err;
  // Each data set has a header plus NDRAWS=30 rows.
  EXPECT_EQ(rows("o").size(), 31u);
  EXPECT_EQ(rows("u").size(), 31u);
  EXPECT_EQ(rows("u2").size(), 31u);
  // Both SIMULATE statements use seed 5. Different draws show that the second simulates the Frank
  // fit made just before it.
  EXPECT_NE(rows("u"), rows("u2"));  // a different family
  const auto data = groups_of(dir + "/unsorted.csv");
  double lo = 1e300, hi = -1e300;
  for (const auto& g : data)
    for (double v : g.x) lo = std::min(lo, v), hi = std::max(hi, v);
  const auto o = rows("o");
  EXPECT_EQ(o[0], (std::vector<std::string>{"x", "y"}));
  // Only the x column of OUT= is checked against the observed range.
  for (size_t i = 1; i < o.size(); ++i) {
    EXPECT_GE(std::stod(o[i][0]), lo);
    EXPECT_LE(std::stod(o[i][0]), hi);
  }
}

// ---- Plots -----------------------------------------------------------------------------

TEST_F(CopulaUser, PlotRequests) {
  const struct {
    const char* program;
    std::vector<std::string> graphs;
  } cases[] = {
      {"proc copula data=d.unsorted; var x y z; fit normal / plots; run;", {"MatrixPlotOrig"}},
      {"proc copula data=d.unsorted; var x y z; fit clayton / method=cal plots=matrix(nvar=all); run;",
       {"MatrixPlotOrig"}},
      {"proc copula data=d.unsorted; var x y; fit clayton / method=cal plots=(data=uniform scatter(nvar=all)); run;",
       {"ScatterPlotUnif"}},
      {"proc copula; var u v; define c frank (theta=3); simulate c / ndraws=20 seed=4 plots=(matrix distribution=cdf); run;",
       {"MatrixPlotSUnif", "CdfContourPlot", "CdfSurfacePlot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    zok_result r = run(c.program);
    expect_clean_end(r);
    ASSERT_EQ(r.status, 0) << r.err;
    // Graph names must match exactly and in order. The SIMULATE case expects the matrix plot
    // followed by the two CDF plots.
    EXPECT_EQ(graphs(), c.graphs);
  }
}

}  // namespace
