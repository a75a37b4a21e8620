// The ./zok launcher at the top of the tree, in a scratch tree of its own:
// set-up runs when its stamp does not match (the first time, after the
// set-up script changed, after a failed build) and is skipped otherwise;
// the build is checked on every run; a failing set-up or build runs no
// program.  Set-up, ninja and the program are stand-ins that log their runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_util.h"

namespace {

namespace fs = std::filesystem;

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_launcher_XXXXXX";
    root_ = mkdtemp(t);
    fs::copy_file(fs::path(ZOK_SOURCE_DIR) / "zok", root_ + "/zok");
    script("scripts/setup", "echo run >>\"$(dirname \"$0\")/../setup.log\"\nexit ${SETUP_STATUS:-0}\n");
    script("bin/ninja", "echo \"$*\" >>\"$(dirname \"$0\")/../ninja.log\"\nexit ${NINJA_STATUS:-0}\n");
    script("build/release/bin/zok", "echo \"program $*\"\n");
    std::ofstream(root_ + "/build/release/build.ninja");
  }
  void TearDown() override { fs::remove_all(root_); }

  void script(const std::string& rel, const std::string& body) const {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << "#!/bin/sh\n" << body;
    fs::permissions(root_ + "/" + rel, fs::perms::owner_all);
  }
  // Runs ./zok version with the stand-in ninja first on the path.
  zok_result launch(const std::string& env = "") const {
    zok_result r;
    const std::string out = root_ + "/.out", err = root_ + "/.err";
    const std::string sh = "cd '" + root_ + "' && PATH='" + root_ + "/bin':\"$PATH\" " + env + " ./zok version >" +
                           out + " 2>" + err + " </dev/null";
    const int rc = std::system(sh.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  int runs(const std::string& log) const {
    std::ifstream in(root_ + "/" + log);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  std::string root_;
};

TEST_F(Launcher, SetUpRunsWhenItsStampDoesNotMatchAndTheBuildIsAlwaysChecked) {
  const struct {
    const char* what;
    const char* env;
    bool edit_setup;
    int status;
    int setup_runs, ninja_runs;  // so far
  } steps[] = {
      {"the first run sets up", "", false, 0, 1, 1},
      {"a run with the stamp matching skips set-up", "", false, 0, 1, 2},
      {"an edited set-up script runs again", "", true, 0, 2, 3},
      {"a failed build runs no program", "NINJA_STATUS=1", false, 1, 2, 4},
      {"and drops the stamp: the next run sets up again", "", false, 0, 3, 5},
      {"a failed set-up builds and runs nothing", "SETUP_STATUS=1", true, 1, 4, 5},
      {"and stamps nothing: the next run sets up again", "", false, 0, 5, 6},
      {"after which the stamp matches", "", false, 0, 5, 7},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.edit_setup) std::ofstream(root_ + "/scripts/setup", std::ios::app) << "# changed\n";
    const zok_result r = launch(s.env);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.out, s.status == 0 ? "program version\n" : "");
    EXPECT_EQ(runs("setup.log"), s.setup_runs);
    EXPECT_EQ(runs("ninja.log"), s.ninja_runs);
  }
  // The build is asked for the program, in the release build.
  std::ifstream in(root_ + "/ninja.log");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "-C " + root_ + "/build/release zok");
}

}  // namespace
