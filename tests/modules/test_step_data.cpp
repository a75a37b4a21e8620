// Data sets a step leaves open are written when the step succeeds and
// dropped when it fails.
#include <cstdlib>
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
}  // namespace

TEST(StepRunner, OpenOutputIsCommittedOnSuccessAndDroppedOnFailure) {
  char t[] = "/tmp/zok_hw_XXXXXX";
  std::string dir = mkdtemp(t);
  char err[256];
  ASSERT_EQ(zok_libname("HW", dir.c_str(), err, sizeof err), 0) << err;
  std::ofstream(dir + "/target.csv") << "old\n1\n";
  zok_module m;
  std::string path = std::string(ZOK_FIXTURE_DIR) + "/halfwrite.so";
  ASSERT_EQ(zok_module_load_file(path.c_str(), "halfwrit", &m, err, sizeof err), ZOK_MOD_OK) << err;

  EXPECT_EQ(zok_step_run_loaded(&m, "HALFWRIT", "fail", 4), 3);
  EXPECT_EQ(slurp(dir + "/target.csv"), "old\n1\n");
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  EXPECT_EQ(zok_step_run_loaded(&m, "HALFWRIT", "ok", 2), 0);
  EXPECT_EQ(slurp(dir + "/target.csv"), "y\n10\n11\n");
  zok_module_unload(&m);
  std::filesystem::remove_all(dir);
}
