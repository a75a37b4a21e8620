// PROC COPULA reading its data through the zok program: BY groups with a
// group too small to fit, uniform-margin exclusions, and simulations mapped
// back through the empirical margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "message_text.h"
#include "run_util.h"

namespace {

namespace fs = std::filesystem;

// A scratch library with a copy of the fixture data sets.
struct CopulaDataLibrary : ScratchLibrary {
  CopulaDataLibrary() : ScratchLibrary("copula_data") {}
};

// A pattern for catalogue message (671, number) of the reading routines: its
// text with every insert standing for any text.
std::regex message_pattern(int number) {
  std::ifstream in(std::string(ZOK_E2E_DATA) + "/../../../host/log/messages/copula_data.tsv");
  const std::string key = "671\t" + std::to_string(number) + "\t";
  std::string line, raw;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) raw = line.substr(key.size());
  EXPECT_NE(raw, "") << number;
  return std::regex(message_regex(raw));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Index of the first log line at or after `from` showing the message, and
// its first insert; -1 when none.
int find_message(const std::vector<std::string>& lines, int number, size_t from, std::string* insert) {
  const std::regex rx = message_pattern(number);
  for (size_t i = from; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_search(lines[i], m, rx)) {
      if (insert) *insert = m.size() > 1 ? m[1].str() : "";
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string run_program(const std::string& text, const CopulaDataLibrary& lib, zok_result* r) {
  std::string prog = write_program(text);
  *r = run_zok("run " + prog + " --lib dat=" + lib.dir() + " --option LINESIZE=256");
  std::remove(prog.c_str());
  return r->err;
}

// The values of the named columns of a CSV data set (header names compared
// ignoring case).
std::vector<std::vector<double>> read_columns(const std::string& path,
                                              const std::vector<std::string>& names) {
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  std::vector<std::string> cols;
  std::istringstream hs(header);
  for (std::string c; std::getline(hs, c, ',');) {
    std::transform(c.begin(), c.end(), c.begin(), ::tolower);
    cols.push_back(c);
  }
  std::vector<int> at;
  for (const auto& n : names) {
    auto it = std::find(cols.begin(), cols.end(), n);
    at.push_back(it == cols.end() ? -1 : static_cast<int>(it - cols.begin()));
  }
  std::vector<std::vector<double>> out(names.size());
  for (std::string row; std::getline(in, row);) {
    std::vector<std::string> f;
    std::istringstream rs(row);
    for (std::string v; std::getline(rs, v, ',');) f.push_back(v);
    for (size_t k = 0; k < names.size(); ++k)
      if (at[k] >= 0 && at[k] < static_cast<int>(f.size())) out[k].push_back(std::atof(f[at[k]].c_str()));
  }
  return out;
}

}  // namespace

TEST(CopulaDataRun, SmallByGroupIsSkippedAndTheNextGroupRead) {
  CopulaDataLibrary lib;
  zok_result r;
  run_program("proc copula data=dat.groups; var x y; by g;\n"
              "  fit clayton / method=cal marginals=uniform print=noprint;\nrun;\n",
              lib, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.err);
  // Group 2 has 4 usable rows: the reader's message, then the driver's.
  std::string count;
  const int too_few = find_message(lines, 2058, 0, &count);
  ASSERT_GE(too_few, 0) << r.err;
  EXPECT_EQ(count, "4");
  EXPECT_GT(find_message(lines, 101, too_few, nullptr), too_few) << r.err;
  // Group 3 is still read: its row with x = 1.5 is excluded under uniform margins.
  std::string excluded;
  EXPECT_GT(find_message(lines, 2022, too_few, &excluded), too_few) << r.err;
  EXPECT_EQ(excluded, "1");
  EXPECT_EQ(find_message(lines, 2058, too_few + 1, nullptr), -1) << r.err;
}

TEST(CopulaDataRun, SimulationMapsDrawsToTheDataThroughTheMargins) {
  CopulaDataLibrary lib;
  zok_result r;
  run_program("proc copula data=dat.groups; var x y;\n"
              "  fit clayton / method=cal print=noprint;\n"
              "  simulate / ndraws=25 seed=12345 out=dat.sim;\nrun;\n",
              lib, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  int op_lines = 0;
  for (const auto& l : lines_of(r.err)) op_lines += l.find("max op count: ") != std::string::npos;
  EXPECT_EQ(op_lines, 1) << r.err;
  // Every simulated value is one of the usable data values of its variable
  // (row 9 has a missing y and is not used).
  const auto data = read_columns(lib.dir() + "/groups.csv", {"x", "y"});
  std::set<double> xs, ys;
  for (size_t k = 0; k < data[0].size(); ++k) {
    if (k == 8) continue;
    xs.insert(data[0][k]);
    ys.insert(data[1][k]);
  }
  const auto sim = read_columns(lib.dir() + "/sim.csv", {"x", "y"});
  ASSERT_EQ(sim[0].size(), 25u) << r.err;
  ASSERT_EQ(sim[1].size(), 25u);
  for (size_t k = 0; k < 25; ++k) {
    EXPECT_EQ(xs.count(sim[0][k]), 1u) << sim[0][k];
    EXPECT_EQ(ys.count(sim[1][k]), 1u) << sim[1][k];
  }
}

TEST(CopulaDataRun, EmpiricalSimulationWithoutFittedMarginsFails) {
  CopulaDataLibrary lib;
  zok_result r;
  run_program("proc copula data=dat.groups; var x y;\n"
              "  fit clayton / method=cal marginals=uniform print=noprint;\n"
              "  simulate / marginals=empirical ndraws=5 seed=3;\nrun;\n",
              lib, &r);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The COPULA procedure ended with return code 4."), std::string::npos) << r.err;
  EXPECT_GE(find_message(lines_of(r.err), 2093, 0, nullptr), 0) << r.err;
}

// A group's later FITs with the same margins take the rows the first one
// read: each still says what was excluded, and each fits what a step with
// that FIT alone fits.  A FIT with other margins reads the group itself.
TEST(CopulaDataRun, LaterFitsOfAGroupTakeItsRowsAndRepeatItsNotes) {
  CopulaDataLibrary lib;
  zok_result r;
  run_program("proc copula data=dat.groups; var x y; by g;\n"
              "  fit clayton / marginals=uniform outcopula=dat.first print=noprint;\n"
              "  fit frank / marginals=empirical outcopula=dat.empirical print=noprint;\n"
              "  fit clayton / marginals=uniform outcopula=dat.third print=noprint;\n"
              "  fit gumbel / marginals=uniform outcopula=dat.fourth print=noprint;\nrun;\n",
              lib, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  // Group 3's row with x = 1.5 is excluded under uniform margins: once for
  // each of the three FITs with them, not for the one with empirical margins.
  const auto lines = lines_of(r.err);
  int notes = 0;
  for (int at = find_message(lines, 2022, 0, nullptr); at >= 0;
       at = find_message(lines, 2022, at + 1, nullptr))
    ++notes;
  EXPECT_EQ(notes, 3) << r.err;

  zok_result alone;
  run_program("proc copula data=dat.groups; var x y; by g;\n"
              "  fit clayton / marginals=uniform outcopula=dat.alone print=noprint;\n"
              "  fit gumbel / marginals=uniform outcopula=dat.gumbel print=noprint;\nrun;\n",
              lib, &alone);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::vector<std::string> cols = {"g", "_parm1"};
  const auto first = read_columns(lib.dir() + "/first.csv", cols);
  ASSERT_EQ(first[0].size(), 4u);  // two groups, estimate and standard error each
  EXPECT_EQ(read_columns(lib.dir() + "/third.csv", cols), first);
  EXPECT_EQ(read_columns(lib.dir() + "/alone.csv", cols), first);
  EXPECT_EQ(read_columns(lib.dir() + "/fourth.csv", cols),
            read_columns(lib.dir() + "/gumbel.csv", cols));
  EXPECT_EQ(read_columns(lib.dir() + "/empirical.csv", cols)[0].size(), 4u);
}
