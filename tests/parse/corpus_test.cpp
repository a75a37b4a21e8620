// The fuzzer's seed corpus, read by the ordinary build: every seed parses
// without a crash, its status agrees with its log, and the seeds written as
// valid programs parse cleanly.
#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

int accept_restrictions(xs_parse_state*, const xs_token*, const xs_action*) { return 0; }

TEST(FuzzCorpus, SeedsParse) {
  const std::string dir = std::string(ZOK_SOURCE_DIR) + "/tests/fuzz/corpus/copula";
  const std::set<std::string> clean = {"fit_normal", "by_list", "define_simulate", "nloptions",
                                       "bounds", "dataset_options", "upper_case"};
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int seen = 0, clean_seen = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SCOPED_TRACE(name);
    CopulaParse p(text.str(), accept_restrictions);
    ++seen;
    EXPECT_EQ(p.exit_code(), -1);
    EXPECT_EQ(p.status() != 0, p.log().count_starting("ERROR: ") > 0) << p.log().all();
    if (clean.count(name)) {
      ++clean_seen;
      EXPECT_EQ(p.status(), 0) << p.log().all();
      EXPECT_GE(p.statements().size(), 2u);
    }
  }
  closedir(d);
  EXPECT_GE(seen, 9);
  EXPECT_EQ(clean_seen, static_cast<int>(clean.size()));
}

}  // namespace
