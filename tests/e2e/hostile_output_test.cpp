// What the zok program does when its own output (standard output, the log,
// the report) cannot be written (a full disk, /dev/full) and when a catalog
// entry it reads holds a number no double can take: exit status 1 with one
// message, never 0 and never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kResults = std::string(ZOK_SOURCE_DIR) + "/tests/data/riskgraph";

// Runs zok with standard output and standard error sent where the test says
// (shell redirections); the status is -1 when zok did not exit.
zok_result run_redirected(const std::string& args, const std::string& out, const std::string& err,
                          const std::string& err_file) {
  zok_result r;
  const std::string cmd = std::string(ZOK_BIN) + " " + args + " >" + out + " 2>" + err + " </dev/null";
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (!err_file.empty()) r.err = slurp(err_file);
  return r;
}

class HostileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_e2e_output_XXXXXX";
    dir_ = mkdtemp(t);
    fs::copy(kResults + "/pl", dir_ + "/pl", fs::copy_options::recursive);
    program_ = dir_ + "/p.zok";
    std::ofstream(program_) << "proc copula;\n  var u1-u2;\n  define c clayton (theta=2);\n"
                               "  simulate c / ndraws=50 seed=1 outuniform=draws;\nrun;\n"
                               "proc copula data=draws;\n  var u1 u2;\n"
                               "  fit clayton / marginals=uniform;\nrun;\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_, program_;
};

// Every subcommand that writes to standard output: status 0 when it can,
// 1 with one message when the device is full.
TEST_F(HostileOutput, AListingThatCannotBeWrittenFailsTheCommand) {
  const std::string lib = " --lib R=" + dir_ + "/pl";
  const std::string commands[] = {
      "run " + program_,
      "list R.PROPERS.GENERAL" + lib,
      "util sl2xml R.PROPERS.GENERAL 1" + lib,
      "view R.PLCURVE --do BYNEXT" + lib,
      "call --list",
      "--help",
      "run --help",
      "version",
      "--version",
  };
  const std::string err = dir_ + "/err";
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    zok_result ok = run_redirected(c, dir_ + "/out", err, err);
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_GT(fs::file_size(dir_ + "/out"), 0u);
    zok_result full = run_redirected(c, "/dev/full", err, err);
    EXPECT_EQ(full.status, 1) << full.err;
    const std::string says = "zok: standard output could not be written in full.";
    const size_t at = full.err.find(says);
    EXPECT_NE(at, std::string::npos) << full.err;
    EXPECT_EQ(full.err.find(says, at + 1), std::string::npos) << "said twice: " << full.err;
  }
}

// The log that cannot be written fails the run too (there is nowhere to say
// so), and so does a listing cut short by a full disk part-way.
TEST_F(HostileOutput, ALogThatCannotBeWrittenFailsTheRun) {
  EXPECT_EQ(run_redirected("run " + program_, "/dev/null", "/dev/full", "").status, 1);
  EXPECT_EQ(run_redirected("run " + program_, "/dev/full", "/dev/full", "").status, 1);
  EXPECT_EQ(run_redirected("run " + program_, "/dev/null", "/dev/null", "").status, 0);
}

// A report the disk cannot take (its temporary file is a link to /dev/full,
// which takes no byte): the run fails with one message that gives the
// system's reason, and leaves no report.
TEST_F(HostileOutput, AReportThatCannotBeWrittenSaysWhy) {
  const std::string out = dir_ + "/out";
  fs::create_directory(out);
  fs::create_symlink("/dev/full", out + "/report.html.tmp");
  const std::string err = dir_ + "/err";
  const zok_result r =
      run_redirected("run " + program_ + " --out " + out + " --option LINESIZE=256", "/dev/null", err, err);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: The report could not be written: " + out +
                       "/report.html.tmp: No space left on device\n"),
            std::string::npos)
      << r.err;
  const size_t first = r.err.find("could not be written");
  EXPECT_EQ(r.err.find("could not be written", first + 1), std::string::npos) << "said twice: " << r.err;
  EXPECT_FALSE(fs::exists(out + "/report.html"));
}

// A number beyond a double's range in PROPERS.GENERAL: every command that
// reads the entry ends (no crash) with an error naming the file and the item.
TEST_F(HostileOutput, AnOutOfRangeNumberInAnEntryIsAnErrorNotACrash) {
  const std::string entry = dir_ + "/pl/propers.catalog/general.slist.json";
  std::ofstream(entry, std::ios::trunc) << "{\"items\":[{\"name\":\"CURRENCY\",\"value\":\"EUR\"},"
                                           "{\"type\":\"N\",\"value\":1e400}]}";
  const std::string lib = " --lib R=" + dir_ + "/pl";
  // The viewer goes on without the entry, which only names the currency.
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"list R.PROPERS.GENERAL" + lib, 1},
      {"util zgetnum R.PROPERS.GENERAL 2" + lib, 1},
      {"util sl2xml R.PROPERS.GENERAL 1" + lib, 1},
      {"view R.PLCURVE --do BYNEXT" + lib, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const zok_result r = run_zok(c.args);
    std::string flat = r.err;  // long log lines wrap
    for (size_t p; (p = flat.find("\n ")) != std::string::npos;) flat.erase(p, 1);
    for (size_t p; (p = flat.find("  ")) != std::string::npos;) flat.erase(p, 1);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(flat.find(entry + ": items[1].value: the number 1e400 is out of range."),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
