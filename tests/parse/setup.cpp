// The parse tests run as the copula module would after its start-up: the
// anchors point at the host's control blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "data/library.h"

#include "runtime/startup.h"

namespace {

class ParseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
    zok_options_reset();
    // The data sets the statements name: numeric x, y, z and a character g.
    const std::string work = zok_libpath("WORK");
    for (const char* m : {"a", "b", "x", "r", "c"})
      std::ofstream(work + "/" + m + ".csv") << "x,y,z,g\n1,2,3,u\n4,5,6,v\n";
    // A data set for every form of a BY list: numbered, positional, typed
    // and prefixed ranges (p and q are character).
    std::ofstream(work + "/byvars.csv") << "g1,g2,g3,h,i,j,k,m,n,p,q,r1,r2\n"
                                           "1,1,1,1,1,1,1,1,1,s,t,1,1\n";
  }
  void TearDown() override { zok_work_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const parse_environment =
    ::testing::AddGlobalTestEnvironment(new ParseEnvironment);

}  // namespace
