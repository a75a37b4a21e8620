// The zok program as a user meets it: BY lines in the listing, the report and
// the transcript and in the messages of a group; messages at the program
// file's lines (and one saved with a byte-order mark); repeated messages held
// back; data sets that stand for what cannot be read; the command line's
// mistakes and help; the report's path and step times; and reports that stay
// readable at every size: sampled scatter panels, banded contour plots,
// drawings inside their frames.
//
// Data (zok_user/by.csv): BY groups market = EU (40 rows), JP (3 rows, too
// few to fit) and US (40 rows) of two correlated normal variables x and y,
// drawn with a fixed seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "other_user.h"
#include "run_util.h"
#include "svg_bounds.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kData = std::string(ZOK_E2E_DATA) + "/zok_user";

// A scratch directory for a run's report, transcript and data.
struct scratch {
  std::string path;
  scratch() {
    char dir[] = "/tmp/zok_user_XXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  ~scratch() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

struct run_result {
  zok_result r;
  std::string report;
  std::vector<json> records;
  std::vector<json> of(const std::string& rec) const {
    std::vector<json> out;
    for (const json& j : records)
      if (j.value("rec", "") == rec) out.push_back(j);
    return out;
  }
};

// Runs a program with the data folder as library d, log lines that are not
// wrapped, a report and (unless the rows are too many to be worth reading) a
// transcript.
run_result run_program(const std::string& text, const std::string& lib = kData,
                       bool transcript = true) {
  scratch d;
  const std::string prog = write_program(text);
  run_result out;
  out.r = run_zok("run " + prog + " --lib d=" + lib + " --option LINESIZE=256 --out " + d.path +
                  (transcript ? " --transcript " + d.path + "/t.jsonl" : std::string()));
  std::remove(prog.c_str());
  out.report = slurp(d.path + "/report.html");
  std::istringstream in(slurp(d.path + "/t.jsonl"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.records.push_back(json::parse(l));
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// ---- BY lines ---------------------------------------------------------------------

TEST(ZokUser, EachByGroupsOutputCarriesItsByLineAndItsMessagesNameIt) {
  const run_result run = run_program(
      "proc copula data=d.by;\n"
      "  by market;\n"
      "  var x y;\n"
      "  fit clayton / plots=(matrix);\n"
      "run;\n");
  ASSERT_FALSE(run.records.empty()) << run.r.err;

  // The listing: each fitted group's BY line, set off by dashes, before its
  // tables, in the groups' order; the group that could not be fitted has no output.
  const std::vector<std::string> out = lines_of(run.r.out);
  std::vector<std::string> rules;
  for (const std::string& l : out)
    if (l.find("-- market=") != std::string::npos) rules.push_back(l);
  ASSERT_EQ(rules.size(), 2u) << run.r.out;
  EXPECT_NE(rules[0].find(" market=EU "), std::string::npos);
  EXPECT_NE(rules[1].find(" market=US "), std::string::npos);
  const size_t eu = run.r.out.find("market=EU"), us = run.r.out.find("market=US");
  const size_t first_summary = run.r.out.find("Fit Summary");
  EXPECT_LT(eu, first_summary);
  EXPECT_LT(first_summary, us);
  EXPECT_NE(run.r.out.find("Fit Summary", us), std::string::npos);

  // The report: a BY line before each group's output, and in the graph captions.
  EXPECT_EQ(count_of(run.report, "<p class=\"byline\">market=EU</p>"), 1u);
  EXPECT_EQ(count_of(run.report, "<p class=\"byline\">market=US</p>"), 1u);
  EXPECT_EQ(run.report.find("market=JP"), std::string::npos);
  EXPECT_LT(run.report.find("market=EU"), run.report.find("market=US"));
  EXPECT_NE(run.report.find("<span class=\"byline\">market=EU</span></figcaption>"), std::string::npos);

  // The transcript: every table and graph of a group names it.
  std::vector<std::string> tables, graphs;
  for (const json& t : run.of("table")) tables.push_back(t.value("by_line", ""));
  for (const json& g : run.of("graph")) graphs.push_back(g.value("by_line", ""));
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(tables.front(), "market=EU");
  EXPECT_EQ(tables.back(), "market=US");
  for (const std::string& b : tables) EXPECT_TRUE(b == "market=EU" || b == "market=US") << b;
  EXPECT_EQ(graphs, (std::vector<std::string>{"market=EU", "market=US"}));
  // Its rows are readable by name: the object's path and the columns'.
  std::vector<json> estimates;
  for (const json& r : run.of("row"))
    if (r.value("object_path", "") == "COPULA/ParameterEstimates") estimates.push_back(r);
  ASSERT_EQ(estimates.size(), 2u);
  for (const json& r : estimates) {
    EXPECT_EQ(r["cells"]["Parameter"], "theta");
    EXPECT_GT(r["cells"]["Estimate"].get<double>(), 0);
    EXPECT_EQ(r["cells"]["Estimate"], r["values"][1]);
  }
  bool by_object = false;
  for (const json& o : run.of("object")) by_object |= o.value("by_line", "") == "market=US";
  EXPECT_TRUE(by_object);

  // The log: the warnings of the small group are each followed by its name.
  const std::vector<std::string> err = lines_of(run.r.err);
  size_t warnings = 0;
  for (size_t k = 0; k < err.size(); ++k) {
    if (err[k].rfind("WARNING:", 0) != 0) continue;
    ++warnings;
    ASSERT_LT(k + 1, err.size());
    EXPECT_EQ(err[k + 1], "         BY group: market=JP") << run.r.err;
  }
  EXPECT_EQ(warnings, 2u) << run.r.err;
}

// ---- positions in the program file ---------------------------------------------------

TEST(ZokUser, MessagesGiveTheProgramFilesLineAndColumn) {
  struct position_case {
    const char* what;
    const char* program;
    const char* says;
  } cases[] = {
      {"a typo in a step after comments and blank lines",
       "/* Fits to the sample data.\n"
       "   Two comment lines. */\n"
       "options notes;\n"
       "\n"
       "libname e '/tmp';\n"
       "\n"
       "proc copula data=d.by;\n"
       "  by market;\n"
       "  var x\n"
       "      y;\n"
       "  /* a comment\n"
       "     over two lines */\n"
       "  fit normal;\n"
       "  fitt clayton;\n"
       "run;\n",
       "line 14, column 3: found \"fitt\""},
      {"a step that starts inside a line",
       "options notes;\n"
       "options nonotes;   proc copula data=d.by; var x y; fit normal / method=xx; run;\n",
       "line 2, column 72: found \"xx\""},
      {"a statement without its semicolon",
       "options notes;\n\n  libname e '/tmp'\n",
       "ERROR: Line 3, column 3: the last statement has no semicolon; it starts here."},
      {"a global statement out of place", "options notes;\n   data x;\n",
       "ERROR: Line 2, column 4: Statement is not valid"},
      // An editor's byte-order mark is not part of the first statement.
      {"a statement out of place after a byte-order mark", "\xEF\xBB\xBF" "data x;\n",
       "ERROR: Line 1, column 1: Statement is not valid or it is used out of proper order: DATA.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prog = write_program(c.program);
    const zok_result r = run_zok("run " + prog + " --lib d=" + kData + " --option LINESIZE=256");
    std::remove(prog.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// Some editors save a program beginning with the UTF-8 byte-order mark; it
// runs as the same program without the mark does.
TEST(ZokUser, AProgramSavedWithAByteOrderMarkRuns) {
  const std::string prog = write_program(
      "\xEF\xBB\xBF" "options stimer;\n"
      "proc copula data=d.by; var x y; fit normal / print=noprint; run;\n");
  const zok_result r = run_zok("run " + prog + " --lib d=" + kData + " --option LINESIZE=256");
  std::remove(prog.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NOTE: The COPULA procedure used"), std::string::npos) << r.err;
}

// ---- repeated messages ---------------------------------------------------------------

TEST(ZokUser, AMessageRepeatedInAStepIsShownTwentyTimesThenCounted) {
  scratch d;
  {
    std::ofstream csv(d.path + "/many.csv");
    csv << "g,x,y\n";
    for (int k = 0; k < 5000; ++k) csv << k << "," << (k % 7) * 0.1 << "," << (k % 11) * 0.1 << "\n";
  }
  const std::string prog = write_program(
      "proc copula data=d.many;\n  by g;\n  var x y;\n  fit clayton;\nrun;\n"
      "proc copula data=d.many;\n  by g;\n  var x y;\n  fit clayton;\nrun;\n");
  const zok_result r = run_zok("run " + prog + " --lib d=" + d.path + " --option LINESIZE=256");
  std::remove(prog.c_str());

  // Two messages a group, each shown for the first 20 groups of each step and
  // followed by its group's name; then one line for each, at the step's end.
  const std::vector<std::string> err = lines_of(r.err);
  size_t too_few = 0, skipped = 0, named = 0, held = 0;
  for (size_t k = 0; k < err.size(); ++k) {
    const std::string& l = err[k];
    if (l.rfind("WARNING: There are not enough usable observations", 0) == 0) ++too_few;
    if (l.rfind("WARNING: The remaining FIT statements are skipped", 0) == 0) ++skipped;
    if (l.rfind("         BY group: g=", 0) == 0) ++named;
    if (l.find("4980 more warnings like this one were not shown (only the first 20 are)") != std::string::npos)
      ++held;
  }
  EXPECT_EQ(too_few, 40u) << r.err.substr(0, 2000);
  EXPECT_EQ(skipped, 40u);
  EXPECT_EQ(named, 80u);
  EXPECT_EQ(held, 4u);
  // The count comes at the step's end, before the step's last line.
  const size_t first_count = r.err.find("4980 more warnings");
  EXPECT_LT(r.err.rfind("BY group: g=19\n", first_count), first_count);
  EXPECT_EQ(r.err.find("BY group: g=20\n"), std::string::npos);
  EXPECT_LT(err.size(), 200u);
}

// ---- everyday CSV files ----------------------------------------------------------

TEST(ZokUser, EverydayCsvFilesReadTheirMissingWordsAndNameWhatIsNotANumber) {
  // everyday.csv: x and y hold NA, NaN, nan, null and an empty field among
  // numbers; z holds "n/a" in observation 4, line 5.
  const run_result run = run_program(
      "proc copula data=d.everyday; var x y; fit normal; run;\n"
      "proc copula data=d.everyday; var x z; fit normal; run;\n");
  EXPECT_EQ(run.r.status, 1);
  // Six rows have both x and y.
  bool six = false;
  for (const json& r : run.of("row"))
    six |= r.value("label", "") == "Number of Observations" && r["value"] == 6;
  EXPECT_TRUE(six) << run.r.out;
  EXPECT_NE(run.r.err.find("ERROR: The VAR variable z is character; only numeric variables can be analysed. "
                           "It is read as character because observation 4 (line 5 of " +
                           kData + "/everyday.csv) holds \"n/a\", which is not a number."),
            std::string::npos)
      << run.r.err;
}

// ---- data sets that cannot be read -------------------------------------------------

// A name that stands for something no data set can be read from is said to
// be that, not to be missing; a FIFO is never opened (the run would wait
// for a writer).  What truly is not there still does not exist.
TEST(ZokUser, ADataSetThatIsNotAFileSaysWhatItIs) {
  scratch d;
  ASSERT_FALSE(d.path.empty());
  const std::string lib = fs::canonical(d.path).string();
  ASSERT_EQ(mkfifo((lib + "/f.csv").c_str(), 0644), 0);
  fs::create_directory(lib + "/dir.csv");
  const struct {
    const char* member;
    std::string says;
  } cases[] = {
      {"f", "ERROR: " + lib + "/f.csv: a data set is read only from a regular file, and this is a FIFO.\n"},
      {"dir", "ERROR: " + lib + "/dir.csv: a data set is read only from a regular file, and this is a directory.\n"},
      {"nosuch", "ERROR: File D.NOSUCH.DATA does not exist.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const zok_result r =
        run_with_library(std::string("proc copula data=d.") + c.member + "; var x y; fit normal; run;\n", lib);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (std::string(c.member) != "nosuch") {
      EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(fs::is_fifo(lib + "/f.csv"));
  EXPECT_TRUE(fs::is_directory(lib + "/dir.csv"));
}

// A library of mode 000 holds its data sets from every user but the
// superuser: the run, as a user it is closed to, is told so.
TEST(ZokUser, ADataSetInALibraryClosedToTheUserSaysPermissionDenied) {
  scratch d;
  ASSERT_FALSE(d.path.empty());
  // Run as nobody when the test runs as root, whom permissions do not bind.
  std::optional<ZokAsUser> nobody;
  std::string runner, program = ZOK_BIN;
  if (geteuid() == 0) {
    nobody.emplace();
    if (!nobody->why_not().empty())
      GTEST_SKIP() << nobody->why_not() << ", and a closed directory does not bind root";
    runner = nobody->runner();
    program = nobody->program();
  }
  fs::permissions(d.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string lib = fs::canonical(d.path).string() + "/lib";
  fs::create_directory(lib);
  fs::copy_file(kData + "/by.csv", lib + "/by.csv");
  fs::permissions(lib, fs::perms::none);
  if (runner.empty() && access(lib.c_str(), R_OK | X_OK) == 0) {
    fs::permissions(lib, fs::perms::owner_all);
    GTEST_SKIP() << "this user reads a directory of mode 000 (it holds a capability that overrides it)";
  }
  const std::string prog = write_program("proc copula data=d.by; var x y; fit normal; run;\n");
  chmod(prog.c_str(), 0644);
  const zok_result r = run_zok("run " + prog + " --lib d=" + lib + " --option LINESIZE=256", runner, program);
  std::remove(prog.c_str());
  fs::permissions(lib, fs::perms::owner_all);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("ERROR: " + lib + "/by.csv: cannot open: Permission denied.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
}

// ---- the command line ------------------------------------------------------------

TEST(ZokUser, EveryCommandLineMistakeExitsTwoWithItsMessage) {
  const std::string prog = write_program("options notes;\n");
  struct mistake {
    std::string args;
    const char* says;
  } cases[] = {
      {"", "a subcommand is required"},
      {"fly", "fly is not a subcommand"},
      {"run", "zok run: file is required"},
      {"run " + prog + " --nosuch", "--nosuch"},
      {"run " + prog + " --out", "--out"},
      {"run /nonexistent/p.zok", "cannot read program file /nonexistent/p.zok: No such file"},
      {"run " + prog + " --lib nodir", "expected NAME=DIR"},
      {"run " + prog + " --lib good=/nonexistent/dir", "does not exist"},
      {"run " + prog + " --option NOSUCH=1", "unknown option NOSUCH"},
      {"run " + prog + " --option LINESIZE", "expected NAME=VALUE"},
      {"run " + prog + " --option LINESIZE=5", "LINESIZE takes a whole number from 64 to 256"},
      {"run " + prog + " --option PAGESIZE=x", "PAGESIZE takes a whole number from 15 to 32767"},
      {"run " + prog + " --option NOTES=maybe", "NOTES is a switch"},
      {"version extra", "extra"},
      {"list", "zok list: entry is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("zok " + c.args);
    const zok_result r = run_zok(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  std::remove(prog.c_str());
}

TEST(ZokUser, VersionAndHelp) {
  const zok_result v = run_zok("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "2.3_R1\n");

  const zok_result h = run_zok("--help");
  EXPECT_EQ(h.status, 0) << h.err;
  const std::vector<std::string> lines = lines_of(h.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("zok: ", 0), 0u);
  EXPECT_EQ(h.out.find(ZOK_BIN), std::string::npos);
  EXPECT_NE(h.out.find("Usage: zok SUBCOMMAND"), std::string::npos);
  // One line for each subcommand and each procedure.
  for (const char* row : {"  run FILE ", "  version ", "  list ENTRY ", "  COPULA ", "  RSKT, RSKTST "}) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(row, 0) == 0 ? 1 : 0;
    EXPECT_EQ(n, 1u) << row << "\n" << h.out;
  }
  EXPECT_NE(h.out.find("README.md"), std::string::npos);
  EXPECT_NE(h.out.find("2 for a command-line error"), std::string::npos);
}

TEST(ZokUser, TheRunEndsNamingTheReportAndStimerTimesEachStep) {
  scratch d;
  const std::string prog = write_program(
      "options stimer;\n"
      "proc copula data=d.by; var x y; fit normal / print=noprint; run;\n"
      "proc copula; var a b; define c clayton (theta=2); simulate c / ndraws=10 seed=1; run;\n");
  const zok_result r = run_zok("run " + prog + " --lib d=" + kData + " --out " + d.path + "/out");
  std::remove(prog.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  static const std::regex timing(
      R"(NOTE: The COPULA procedure used \d+\.\d\d seconds of real time and \d+\.\d\d seconds of CPU time\.)");
  size_t timings = 0;
  for (const std::string& l : lines_of(r.err)) timings += std::regex_match(l, timing) ? 1 : 0;
  EXPECT_EQ(timings, 2u) << r.err;
  const std::vector<std::string> err = lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "NOTE: The report is " + fs::weakly_canonical(d.path + "/out/report.html").string());
  EXPECT_TRUE(fs::exists(d.path + "/out/report.html"));
}

// ---- reports at every size ----------------------------------------------------------

TEST(ZokUser, AHundredThousandRowFitGivesASmallReportOfSampledPanels) {
  scratch d;
  {
    // Three variables, the first two correlated, from a fixed linear
    // congruential sequence through Box and Muller's transform.
    std::ofstream csv(d.path + "/big.csv");
    csv << "a,b,c\n";
    uint64_t state = 12345;
    auto uniform = [&state] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
    };
    char line[96];
    for (int k = 0; k < 100000; ++k) {
      const double r = std::sqrt(-2 * std::log(uniform())), t = 2 * M_PI * uniform();
      const double z1 = r * std::cos(t), z2 = r * std::sin(t), z3 = std::sqrt(-2 * std::log(uniform()));
      std::snprintf(line, sizeof line, "%.5f,%.5f,%.5f\n", z1, 0.6 * z1 + 0.8 * z2, z3);
      csv << line;
    }
  }
  const run_result run = run_program(
      "proc copula data=d.big;\n"
      "  var a b c;\n"
      "  fit normal / plots=(data=both matrix);\n"
      "  fit clayton / method=cal plots=(data=uniform scatter);\n"
      "run;\n",
      d.path, false);
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_LT(run.report.size(), 5u * 1000 * 1000);
  const std::vector<std::string> svgs = svgcheck::svg_elements(run.report);
  ASSERT_EQ(svgs.size(), 5u);  // two matrices, three scatter plots
  // Each panel is one path of dots: none holds more than 5,000.
  size_t panels = 0;
  for (const std::string& svg : svgs)
    for (size_t at = svg.find("<path d=\""); at != std::string::npos; at = svg.find("<path d=\"", at + 1)) {
      const size_t end = svg.find('"', at + 9);
      const size_t dots = count_of(svg.substr(at, end - at), "h0");
      EXPECT_EQ(dots, 5000u);
      ++panels;
    }
  EXPECT_EQ(panels, 2u * 6u + 3u);
  EXPECT_EQ(count_of(run.report, "A sample of 5,000 of the 100,000 points is shown"), 3u);
  EXPECT_EQ(count_of(run.report, "Each panel shows the same sample of 5,000 of the 100,000 rows"), 2u);
}

TEST(ZokUser, AClaytonDensitysContourLevelsShowItsShape) {
  const run_result run = run_program(
      "proc copula;\n"
      "  var u v;\n"
      "  define c clayton (theta=2.1);\n"
      "  simulate c / ndraws=50 seed=3 plots=(data=uniform scatter distribution=pdf);\n"
      "run;\n");
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  json contour;
  for (const json& g : run.of("graph"))
    if (g["name"] == "PdfContourPlot") contour = g;
  ASSERT_TRUE(contour.contains("levels")) << contour.dump();
  std::vector<double> levels = contour["levels"].get<std::vector<double>>();
  // The density over the grid, from the rows of the graph's data (_Z third).
  std::vector<double> z;
  for (const json& r : run.of("row"))
    if (r["object"] == contour["data"][0]) z.push_back(r["values"][2].get<double>());
  ASSERT_EQ(z.size(), 1600u);
  const auto [lo, hi] = std::minmax_element(z.begin(), z.end());
  ASSERT_GE(levels.size(), 5u);
  EXPECT_LE(levels.front(), *lo);
  EXPECT_GE(levels.back(), *hi);
  // Bands that hold at least 2 % of the grid each: at least four of them.
  size_t visible = 0;
  for (size_t k = 0; k + 1 < levels.size(); ++k) {
    size_t in = 0;
    for (double v : z) in += v >= levels[k] && v < levels[k + 1] ? 1 : 0;
    visible += in >= z.size() / 50 ? 1 : 0;
  }
  EXPECT_GE(visible, 4u) << contour["levels"].dump();
}

TEST(ZokUser, EveryDrawingOfTheDemoReportLiesInsideItsFrame) {
  scratch d;
  const std::string cmd = std::string("cd ") + ZOK_SOURCE_DIR + " && " + ZOK_BIN +
                          " run examples/copula_demo.zok --out " + d.path + " >/dev/null 2>" + d.path +
                          "/err";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << slurp(d.path + "/err");
  const std::string report = slurp(d.path + "/report.html");
  const std::vector<std::string> svgs = svgcheck::svg_elements(report);
  // Matrices, scatter, contour and surface plots.
  ASSERT_EQ(svgs.size(), 10u);
  for (size_t k = 0; k < svgs.size(); ++k) {
    SCOPED_TRACE("figure " + std::to_string(k + 1));
    svgcheck::bounds b;
    ASSERT_TRUE(b.check(svgs[k], 0.5));
    EXPECT_GT(b.points(), 20u);
    EXPECT_TRUE(b.outside().empty()) << b.outside().size() << " points outside, the first a " << b.outside()[0].element
                                     << " at (" << b.outside()[0].x << ", " << b.outside()[0].y << ")";
  }
}

}  // namespace
