// The risk engine's, the component server's and the utilities' examples as
// README.md gives them: each command is taken from the README word for word
// and run by a shell in a scratch directory that holds the examples and a
// ./zok that is the program under test, one after the other as a user would,
// and every command of those sections' shell blocks must be among them.
// Then the mistakes a user makes with them: each gives its message and a
// non-zero exit status, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory with examples/ and ./zok, removed at the end.
class ReadmeDirectory {
 public:
  ReadmeDirectory() {
    char tmpl[] = "/tmp/zok_readme_XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    if (dir_.empty()) return;
    fs::create_directory_symlink(fs::path(ZOK_SOURCE_DIR) / "examples", fs::path(dir_) / "examples");
    fs::create_symlink(ZOK_BIN, fs::path(dir_) / "zok");
  }
  ~ReadmeDirectory() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  ReadmeDirectory(const ReadmeDirectory&) = delete;
  ReadmeDirectory& operator=(const ReadmeDirectory&) = delete;

  const std::string& dir() const { return dir_; }

  // Runs a command line as it stands, in the directory.
  zok_result run(const std::string& command) const {
    zok_result r;
    const std::string out = dir_ + "/.out", err = dir_ + "/.err";
    // The command ends its line: a here-document's last line stays its own.
    const std::string sh = "cd '" + dir_ + "' && { " + command + "\n} >" + out + " 2>" + err + " </dev/null";
    const int rc = std::system(sh.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

 private:
  std::string dir_;
};

// The lines of a text that begin with a word, such as "ERROR".
std::vector<std::string> lines_starting(const std::string& text, const std::string& word) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(word, 0) == 0) found.push_back(line);
    at = end + 1;
  }
  return found;
}

// The cells of a small CSV text, row by row (no quoted cells).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_starting(text, "")) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    size_t at = 0;
    for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
      cells.push_back(line.substr(at, comma - at));
    cells.push_back(line.substr(at));
    rows.push_back(cells);
  }
  return rows;
}

struct Example {
  const char* command;                 // as README.md has it
  int status;                          // the exit status the README gives
  std::vector<const char*> out, err;   // texts standard output and error hold
  std::vector<const char*> files;      // files the command leaves, under the directory
};

// The commands of the shell blocks of README.md's sections on the risk
// engine, the component server and its utilities: a line that goes on
// after a "\\" and a here-document with its text are one command each;
// comment lines, and comments after a command, are left out.
std::vector<std::string> readme_commands(const std::string& readme) {
  const char* const sections[] = {"## The risk engine, the component server and its utilities",
                                  "## The risk component server", "## XML text and the component server's utilities"};
  std::vector<std::string> commands;
  for (const char* heading : sections) {
    const size_t start = readme.find(std::string("\n") + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) continue;
    const size_t end = std::min(readme.find("\n## ", start + 1), readme.size());
    std::vector<std::string> lines = lines_starting(readme.substr(start, end - start), "");
    bool in_block = false;
    std::string command, here_end;
    for (const std::string& line : lines) {
      if (line.rfind("```", 0) == 0) {
        in_block = line == "```sh";
        continue;
      }
      if (!in_block) continue;
      if (!here_end.empty()) {
        command += "\n" + line;
        if (line != here_end) continue;
        here_end.clear();
      } else {
        if (command.empty() && (line.empty() || line[0] == '#')) continue;
        std::string text = line;
        if (const size_t note = text.find("   #"); note != std::string::npos) text.erase(note);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        command += (command.empty() ? "" : "\n") + text;
        if (const size_t here = text.find("<<'"); here != std::string::npos) {
          here_end = text.substr(here + 3, text.find('\'', here + 3) - here - 3);
          continue;
        }
        if (!text.empty() && text.back() == '\\') continue;
      }
      commands.push_back(command);
      command.clear();
    }
  }
  return commands;
}

TEST(RiskExamples, EveryReadmeCommandRunsAsWritten) {
  const std::string readme = slurp(std::string(ZOK_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty());
  const Example examples[] = {
      {"./zok run examples/rskt_demo.zok --work zok-work",
       0,
       {"Transition matrix ratings at horizon 5", "Label: One-year rating transitions", "Aggregation map: desks",
        "MAPDATA: rk.aggmap", "Result data set: rk.aggres"},
       {"NOTE: Enumeration: key=k10, item=abcd5.", "NOTE: Hash table contains 19990 items",
        "MSG: Write to the data set chol", "WARNING: The matrix stale is not positive semi-definite and has been repaired.",
        "NOTE: The data set WORK.TS has 1000 observations and 4 variables.",
        "NOTE: The data set WORK.TS_SOBOL has 256 observations and 4 variables.",
        "NOTE: The data set WORK.STALE has 500 observations and 4 variables.", "MSG: Unknown statement name LBR",
        "{FROM_CCV=DESK, FROM_VAL=FX_FWD, TO_CCV=DESK, TO_VAL=FX}", "Default CCV Values:\n   \"DESK\"='ALL     '"},
       {"zok-work/levels.csv", "zok-work/cov.csv", "zok-work/corr.csv", "zok-work/ratings.csv", "zok-work/chol.csv",
        "zok-work/ts.csv", "zok-work/covar_ts.csv", "zok-work/cholesky_ts.csv", "zok-work/ts_sobol.csv",
        "zok-work/stale.csv", "zok-work/covar_stale.csv", "zok-work/fixed_stale.csv", "zok-work/cholesky_stale.csv",
        "zok-work/grid.csv", "zok-work/gridpts.csv", "zok-work/tmppert.csv", "zok-work/values.csv"}},
      {"./zok call --list", 0, {"module ZOKRSKI", "methods of class Risk:", "AddModel"}, {}, {}},
      {"./zok call --logger App.Risk=INFO",
       0,
       {},
       {"App.Risk INFO entry.cpp(", "DWP NEW-CLASSDATA Risk", "DWP ENTRY RiskInitClassObject()",
        "DWP RETURN W_OK=RiskTermClassData()"},
       {}},
      {"./zok call GetRates 'inputXML=<L/>' --logger App.Risk=DEBUG --logger Perf.ARM=INFO",
       1,
       {"Risk::GetRates status=1 retval=null"},
       {"Perf.ARM.DWP.Risk.Risk.GetRates INFO protocol.cpp(", "ARM event 0x807FC109", "ARM event 0x807FC10A",
        "App.Risk.Risk.GetRates DEBUG protocol.cpp(", "->Risk::GetRates(): inputXML=\"<L/>\"",
        "App.Risk.Risk.GetRates INFO protocol.cpp(", "DWP RETURN 1={compRef:0x"},
       {}},
      {"./zok call AddModel modelName=M1 'modelDesc=first model' kindFlag=2 --remote --threads 2 --repeat 3",
       1,
       {"Risk::AddModel status=1 retval=null", "remote calls=6 elapsed="},
       {},
       {}},
      {"mkdir -p zok-util && ./zok util --script examples/util_demo.calls --lib U=zok-util",
       0,
       {"xml=  <L>\n    <S n=\"CURRENCY\"><![CDATA[EUR]]></S>\n",
        "<S n=\"PORTFOLIO\"><![CDATA[Trading book & hedges]]></S>", "<N n=\"BENCHMARK\" xsi:nil=\"true\" />",
        "path=zok-util/prices.zok7bdat\n", "directory=zok-util/tree/a/\nname=prices\nextension=zok7bdat\n",
        "entry=zok-util/tree/a/b dirlen=16 isdir=1\nentry=zok-util/tree/a dirlen=14 isdir=1\n",
        "entry=zok-util/tree/c dirlen=14 isdir=1\n", "new=1\n", "new=0\n"},
       {},
       {"zok-util/propers.catalog/general.slist.json"}},
      {"./zok list U.PROPERS.GENERAL --lib U=zok-util",
       0,
       {"U.PROPERS.GENERAL: list 1, 6 items", "  1 \"CURRENCY\" C \"EUR\"", "  5 \"BENCHMARK\" N .",
        "  6 \"ANALYSES\" L list 3, 2 items", "    2 \"NAME\" C \"Monte Carlo VaR\""},
       {},
       {}},
      {"./zok util sl2xml U.PROPERS.GENERAL 1 --lib U=zok-util", 0, {"result=0\nxml=  <L>\n"}, {}, {}},
      {"./zok view R.SIMDENS --lib R=examples/data/results --label 'Desk results' --do BYNEXT --pick REGION=3 "
       "--do BYSET --out zok-view --dump zok-view",
       0,
       {"open(0, \"\", \"R.SIMDENS\", \"Desk results\"): rc 0, status 0", "pick REGION = 3",
        "update(0, \"\", \"BYSET\", 0, 0): rc 0, status 0", "term(): rc 0"},
       {"NOTE: The viewer's page is zok-view/view.html"},
       {"zok-view/view.html", "zok-view/calls.jsonl", "zok-view/tree-2.json", "zok-view/frames.json",
        "zok-view/end.json"}},
      {"./zok view T.SIMTIME --lib T=examples/data/results/time --do BYNEXT --out zok-view-time",
       0,
       {"open(0, \"\", \"T.SIMTIME\", \"\"): rc 0, status 0", "update(0, \"\", \"BYNEXT\", 0, 0): rc 0, status 0"},
       {},
       {"zok-view-time/view.html"}},
      {"./zok --help", 0, {"  run FILE", "  version", "  list ENTRY", "  call METHOD", "  util FUNCTION", "  view DATASET"}, {}, {}},
      // "The risk component server"
      {"./zok call AddModel modelName=M1 'modelDesc=first model' kindFlag=2 \\\n"
       "    --logger App.Risk=DEBUG --logger Perf.ARM=INFO",
       1,
       {"Risk::AddModel status=1 retval=null\n"},
       {"ARM event 0x807FC109", "App.Risk.Risk.AddModel DEBUG protocol.cpp(",
        "->Risk::AddModel(): modelName=\"M1\" modelDesc=\"first model\" kindFlag=2", "ARM event 0x807FC10A"},
       {}},
      {"./zok call GetRates inputXML='<L/>' --remote --threads 4 --repeat 1000",
       1,
       {"Risk::GetRates status=1 retval=null\nremote calls=4000 elapsed="},
       {},
       {}},
      // "XML text and the component server's utilities"
      {"mkdir -p zok-util", 0, {}, {}, {"zok-util"}},
      {"./zok util xml2sl @examples/data/general.xml U.PROPERS.GENERAL --lib U=zok-util",
       0,
       {"result=0\n"},
       {},
       {"zok-util/propers.catalog/general.slist.json"}},
      {"./zok util zintscl MONTH YEAR,12,MONYY7. U.SPECS.MONTHLY --lib U=zok-util",
       0,
       {"result=0\n"},
       {},
       {"zok-util/specs.catalog/monthly.slist.json"}},
      {"./zok util zsclint U.SPECS.MONTHLY --lib U=zok-util",
       0,
       {"result=0\ninterval=MONTH unit=d kind=45 multiplier=1 shift_minus_one=0\n"
        "cycle=YEAR unit=d kind=60 multiplier=1 shift_minus_one=0\nnseasons=12\nformat=MONYY width=7\n"},
       {},
       {}},
      {"./zok util zintscl DTHOUR2 DTDAY,12,DATETIME10. U.SPECS.HOURLY --lib U=zok-util", 0, {"result=0\n"}, {}, {}},
      {"./zok list U.SPECS.HOURLY --lib U=zok-util",
       0,
       {"U.SPECS.HOURLY: list 1, 5 items\n  1 \"INTERVAL\" C \"DTHOUR2\"\n  2 \"TIMEUNIT\" C \"DT\"\n"
        "  3 \"SINTERVAL\" C \"DTDAY\"\n  4 \"NSEASONS\" S 12\n  5 \"IDFORMAT\" C \"DATETIME10.\"\n"},
       {},
       {}},
      {"cat > zok-util/tree.txt <<'EOF'\n"
       "zmkdirs zok-util/tree/a/b 0\nzmkdir zok-util/tree/c\nzfileopSearchTree zok-util/tree -1\n"
       "zlibnam zok-util/tree ''\nzlibnam zok-util/tree ''\nzrmdir zok-util/tree\n"
       "EOF",
       0,
       {},
       {},
       {"zok-util/tree.txt"}},
      {"./zok util --script zok-util/tree.txt",
       0,
       {"entry=zok-util/tree/a/b dirlen=16 isdir=1\nentry=zok-util/tree/a dirlen=14 isdir=1\n",
        "entry=zok-util/tree/c dirlen=14 isdir=1\n", "new=1\n", "new=0\n"},
       {},
       {}},
  };
  // Every command of those sections is one of the above.
  for (const std::string& command : readme_commands(readme)) {
    EXPECT_TRUE(std::any_of(std::begin(examples), std::end(examples),
                            [&](const Example& e) { return command == e.command; }))
        << "README.md gives a command this test does not run:\n" << command;
  }
  // The demo reads the shipped results through an aggregation map: they
  // must stay as they are (examples/ is the source tree's own).
  const std::string risk = std::string(ZOK_SOURCE_DIR) + "/examples/data/risk/";
  const std::string results_before = slurp(risk + "aggres.csv") + slurp(risk + "aggres.meta.json");
  ASSERT_FALSE(results_before.empty());
  std::string demo_log;
  ReadmeDirectory d;
  ASSERT_FALSE(d.dir().empty());
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command);
    ASSERT_NE(readme.find(e.command), std::string::npos) << "README.md does not give this command";
    const zok_result r = d.run(e.command);
    if (&e == &examples[0]) demo_log = r.err;
    EXPECT_EQ(r.status, e.status) << r.err;
    for (const char* text : e.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const char* text : e.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    EXPECT_TRUE(lines_starting(r.err, "ERROR").empty()) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    for (const char* file : e.files) EXPECT_TRUE(fs::exists(fs::path(d.dir()) / file)) << file;
  }
  // The tree the utilities made is gone again.
  EXPECT_FALSE(fs::exists(fs::path(d.dir()) / "zok-util/tree"));

  // The demo's POINT values are the bilinear interpolation of the shipped
  // grid that tests/oracles/risk_point_values.py computed independently.
  const std::vector<std::vector<std::string>> got = csv_rows(slurp(d.dir() + "/zok-work/values.csv"));
  const std::vector<std::vector<std::string>> want =
      csv_rows(slurp(std::string(ZOK_SOURCE_DIR) + "/tests/data/risk_point_values.csv"));
  ASSERT_EQ(want.size(), 7u);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  for (size_t i = 1; i < want.size(); ++i) {
    SCOPED_TRACE("point " + want[i][0] + ", " + want[i][1]);
    ASSERT_EQ(got[i].size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
      if (want[i][j] == ".") {
        EXPECT_EQ(got[i][j], ".");
        continue;
      }
      const double w = std::stod(want[i][j]);
      EXPECT_NEAR(std::stod(got[i][j]), w, 1e-9 * std::max(1.0, std::fabs(w)));
    }
  }
  // The demo's AGGRMAP values: the rows of the shipped aggres.csv that the
  // map's rows in aggmap.csv lead to, looked up here by their keys: FX_FWD
  // is a desk of the result desk FX, RATES_EUR of RATES, and a position
  // without a desk takes the map's default desk ALL.
  EXPECT_EQ(slurp(risk + "aggres.csv") + slurp(risk + "aggres.meta.json"), results_before);
  const std::string map = slurp(risk + "aggmap.csv");
  for (const char* row : {"DESK,FX_FWD,DESK,FX\n", "DESK,RATES_EUR,DESK,RATES\n", "_DEFAULT_,_DEFAULT_,DESK,ALL\n"})
    EXPECT_NE(map.find(row), std::string::npos) << row;
  const std::vector<std::vector<std::string>> res = csv_rows(slurp(risk + "aggres.csv"));
  ASSERT_FALSE(res.empty());
  auto column = [&](const std::string& name) {
    return static_cast<size_t>(std::find(res[0].begin(), res[0].end(), name) - res[0].begin());
  };
  // The value of the attribute in the row of (output variable, region,
  // desk) at the base valuation, as the log shows it.
  auto value_of = [&](const std::string& outvar, const std::string& region, const std::string& desk,
                      const std::string& attr) -> std::string {
    for (size_t i = 1; i < res.size(); ++i) {
      const std::vector<std::string>& r = res[i];
      if (r.at(column("OutputVariable")) == outvar && r.at(column("REGION")) == region &&
          r.at(column("DESK")) == desk && std::stod(r.at(column("AnalysisNumber"))) == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", std::stod(r.at(column(attr))));
        return text;
      }
    }
    return "no row";
  };
  EXPECT_EQ(lines_starting(demo_log, "AGGR_ATTRIBUTE("),
            (std::vector<std::string>{
                "AGGR_ATTRIBUTE( \"desks\", \"PORTFOLIO\", \"MTM\" ) returned " +
                    value_of("PORTFOLIO", "US", "FX", "MTM"),
                "AGGR_ATTRIBUTE( \"desks\", \"HEDGE\", \"VALUE\" ) returned " +
                    value_of("HEDGE", "EUROPE", "RATES", "VALUE"),
                "AGGR_ATTRIBUTE( \"desks\", \"PORTFOLIO\", \"MTM\" ) returned " +
                    value_of("PORTFOLIO", "US", "ALL", "MTM"),
            }))
      << demo_log;
}

// One user mistake and what it must give.
struct Mistake {
  const char* what;
  // zok's arguments ($DIR a scratch directory holding the plain file
  // "plain"), or a statement of an RSKT step when it ends with ';' (the
  // library rk is the examples' risk data)
  const char* command;
  int status;
  const char* message;  // on standard error, or standard output where a utility prints its result
  bool failed_statement = false;  // an RSKT statement that ran and failed, ending its step with code 4
};

TEST(RiskExamples, UserMistakesGiveTheirMessageAndAFailingStatus) {
  const Mistake mistakes[] = {
      {"a misspelt RSKT option", "shash tablesiz=10;", 1,
       "ERROR: Syntax error at line 3, column 9: found \"tablesiz\", expected \"TABLESIZE\"."},
      {"SMS with a missing INDATA= data set", "sms indata=rk.nosuch outdata=o opentype=covariance;", 1,
       "ERROR: File RK.NOSUCH.DATA does not exist.\nERROR: Can not generate SMS varlist!\n", true},
      {"SMS without OPENTYPE=", "sms indata=rk.levels outdata=o interval=weekday;", 1,
       "Initializing SMS.\nERROR: The simulation model cannot take the input rk.levels with its open type: "
       "OPENTYPE= must be\nTIMESERIES, COVARIANCE, CORRELATION or CHOLESKY.\nERROR: Failed to initialize SMS!\n",
       true},
      {"SMS with a bad INTERVAL= name", "sms indata=rk.levels outdata=o opentype=timeseries interval=fortnight;", 1,
       "ERROR: Line 3, column 63: fortnight is not a valid interval."},
      {"DSIO of a missing data set", "dsio indata=rk.nosuch outdata=o opentype=2;", 1,
       "ERROR: File RK.NOSUCH.DATA does not exist.\nERROR: Can't initialize ds read1\n", true},
      {"TRANSMAT without DATA=", "transmat m type=prob load;", 1,
       "ERROR: The DATA= option is required in the TRANSMAT statement.", true},
      {"AGGRMAP without MAPDATA=", "aggrmap desks resultdata=rk.aggres get_attribute_value('PORTFOLIO', 'MTM');", 1,
       "ERROR: The aggregation map desks needs MAPDATA=.", true},
      {"POINT with a missing data set", "point libref=work sdata=nosuch pdata=nosuch valueout=v;", 1,
       "An error occurred when opening the surface data set.", true},
      {"zok view of a missing data set", "view T.PLCURVE --lib T=" ZOK_SOURCE_DIR "/examples/data/results/time", 1,
       "open(0, \"\", \"T.PLCURVE\", \"\"): rc 0, status 1, text \"Error: cannot open dataset.\""},
      {"zok view with an unknown command word", "view R.PLCURVE --lib R=" ZOK_SOURCE_DIR "/examples/data/results --do BYSIDEWAYS",
       1, "update(0, \"\", \"BYSIDEWAYS\", 0, 0): rc 0, status 180, text \"The command is not known.\""},
      {"zok call of an unknown method", "call NoSuch", 2,
       "zok call: the class Risk has no method NoSuch (zok call --list shows them)"},
      {"zok call with a missing argument", "call AddModel modelName=M1", 2,
       "zok call: missing modelDesc: AddModel takes modelName=TEXT modelDesc=TEXT kindFlag=INTEGER"},
      {"zok util on malformed XML", "util xml2sl '<L><S n=\"a\">x</L>' U.PROPERS.GENERAL --lib U=$DIR", 1,
       "ERROR: XML2SLParser: mismatched tag at line 1, column 16."},
      {"zok util on a missing list entry", "util sl2xml U.PROPERS.NOSUCH 1 --lib U=$DIR", 1,
       "ERROR: The catalog entry U.PROPERS.NOSUCH.SLIST does not exist"},
      // The utility answers the host's status (0x80001006) and prints no
      // text of its own.
      {"zok util zmkdirs under a plain file", "util zmkdirs $DIR/plain/sub 0", 1, "result=-2147479546"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    ReadmeDirectory d;
    { std::FILE* f = std::fopen((d.dir() + "/plain").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::string command = m.command;
    std::string program;
    if (command.back() == ';') {
      program = write_program("libname rk '" + std::string(ZOK_SOURCE_DIR) + "/examples/data/risk';\nproc rskt;\n  " +
                              command + "\nrun;\n");
      command = "run " + program;
    }
    for (size_t at; (at = command.find("$DIR")) != std::string::npos;) command.replace(at, 4, d.dir());
    const zok_result r = run_zok(command);
    if (!program.empty()) std::remove(program.c_str());
    EXPECT_EQ(r.status, m.status) << r.err;
    EXPECT_NE((r.err + r.out).find(m.message), std::string::npos) << r.err << r.out;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (m.failed_statement) {
      EXPECT_NE(r.err.find("ERROR: The RSKT procedure ended with return code 4. It completed with errors"),
                std::string::npos)
          << r.err;
    }
    // Nothing is left behind under a plain file.
    EXPECT_FALSE(fs::exists(fs::path(d.dir()) / "plain/sub"));
  }
}

}  // namespace
