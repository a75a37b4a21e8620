// What a step keeps of the data sets it wrote: everything when it succeeds,
// nothing when it fails (whether it closed them itself or left them open),
// and all but the discarded ones when it completes with errors.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "core/control.h"
#include "data/library.h"
#include "zok/module.h"

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kOldTarget[] = "old\n1\n";
const char kOldOther[] = "other\n5\n";
const char kNew[] = "y\n10\n11\n";

TEST(StepRunner, WhatAStepKeepsFollowsHowItEnded) {
  struct Case {
    const char* text;
    int code;
    int outcome;
    const char* target;  // TARGET afterwards
    const char* other;   // OTHER afterwards (empty: absent)
  };
  const Case cases[] = {
      {"fail", 3, ZOK_STEP_FAILED, kOldTarget, kOldOther},
      {"ok", 0, ZOK_STEP_SUCCEEDED, kNew, kOldOther},
      {"close-fail", 3, ZOK_STEP_FAILED, kOldTarget, kOldOther},
      {"close-ok", 0, ZOK_STEP_SUCCEEDED, kNew, kOldOther},
      {"delete-fail", 3, ZOK_STEP_FAILED, kOldTarget, kOldOther},
      {"delete-ok", 0, ZOK_STEP_SUCCEEDED, kOldTarget, ""},
      {"partial", 4, ZOK_STEP_COMPLETED_WITH_ERRORS, kNew, kOldOther},
  };
  char t[] = "/tmp/zok_hw_XXXXXX";
  std::string dir = mkdtemp(t);
  char err[256];
  ASSERT_EQ(zok_libname("HW", dir.c_str(), err, sizeof err), 0) << err;
  zok_module m;
  std::string path = std::string(ZOK_FIXTURE_DIR) + "/halfwrite.so";
  ASSERT_EQ(zok_module_load_file(path.c_str(), "halfwrit", &m, err, sizeof err), ZOK_MOD_OK) << err;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir + "/target.csv") << kOldTarget;
    std::ofstream(dir + "/other.csv") << kOldOther;
    EXPECT_EQ(zok_step_run_loaded(&m, "HALFWRIT", c.text, static_cast<int64_t>(std::strlen(c.text))),
              c.code);
    EXPECT_EQ(zok_step_outcome(), c.outcome);
    EXPECT_EQ(slurp(dir + "/target.csv"), c.target);
    EXPECT_EQ(slurp(dir + "/other.csv"), c.other);
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  zok_module_unload(&m);
  std::filesystem::remove_all(dir);
}

}  // namespace
