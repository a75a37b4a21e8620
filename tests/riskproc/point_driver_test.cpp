// The POINT statement's driver inside a stand-in step: the pool it makes
// and destroys on every way out (a spy pool that can refuse its n-th
// allocation stands in for the kernel layer's), the default library, and
// the exit when the risk engine module cannot be installed.
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "data/library.h"
#include "driver_fixture.h"
#include "zok/appendage.h"
#include "zok/module.h"
#include "test_hooks.h"

namespace {

using spy_pools::allocations;
using spy_pools::pools;
using spy_pools::refuse_at;

std::string slurp_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PointDriver : public SpyPoolDriver {
 protected:
  PointDriver() : SpyPoolDriver("ZPOINT POOL", "ZPoint Test") {}
  void SetUp() override {
    SpyPoolDriver::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(work_ + "/zsurf.csv") << "x1,x2,value\n0,0,1\n2,0,3\n0,1,2\n2,1,8\n";
    std::ofstream(work_ + "/zpts.csv") << "x1,x2\n1,0.5\n0,0\n5,5\n";
    std::remove((work_ + "/zout.csv").c_str());
  }
};

TEST_F(PointDriver, WithoutLibrefTheDataSetsAreInTheDefaultLibrary) {
  RsktstRun r("proc rskt;\npoint sdata=zsurf pdata=zpts valueout=zout;\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_TRUE(inner(r).empty()) << r.log().all();
  EXPECT_EQ(own_pools_destroyed(), 1u);
  // (1, 0.5): 2 and 5 on the two rows at x1 = 1, then 3.5 between them.
  EXPECT_EQ(slurp_file(work_ + "/zout.csv"), "x1,x2,value\n1,0.5,3.5\n0,0,1\n5,5,.\n");
}

TEST_F(PointDriver, EveryFailedAllocationEndsWithOneLineAndThePoolDestroyed) {
  // The lines a refused allocation may give: in the test's own arrays, or
  // inside the access layer's opens and reads.
  const std::set<std::string> lines = {
      "ERROR: Cannot create pool for ZPOINT unit test",
      "ERROR: Unable to allocate memory for pointers in ZPOINT unit test.",
      "ERROR: An error occurred when opening the surface data set.",
      "ERROR: An error occurred while reading an observation from dsx.",
      "ERROR: An error occurred when opening the point data set.",
      "ERROR: An error occurred when opening the outvalue data set.",
      "ERROR: An error occurred while reading points to interpolate.",
      "ERROR: An error occurred while writing interpolated values.",
  };
  int64_t needed = 0;
  {
    RsktstRun r("proc rskt;\npoint sdata=zsurf pdata=zpts valueout=zout;\n");
    ASSERT_EQ(r.exit_code(), 0) << r.log().all();
    needed = allocations;
  }
  ASSERT_GT(needed, 5);
  std::set<std::string> seen;
  for (int64_t k = 1; k <= needed; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(needed));
    pools.clear();
    allocations = 0;
    refuse_at = k;
    RsktstRun r("proc rskt;\npoint sdata=zsurf pdata=zpts valueout=zout;\n");
    EXPECT_EQ(own_pools_destroyed(), 1u);
    const std::vector<std::string> in = inner(r);
    int own = 0, layer = 0;
    for (const std::string& l : in) {
      if (l.rfind("ERROR: ", 0) != 0) continue;
      if (lines.count(l)) {
        ++own;
        seen.insert(l);
      } else {
        // The access layer names what it could not allocate, before the
        // statement's own line.
        ++layer;
        EXPECT_EQ(l.rfind("ERROR: No row buffer could be allocated for the data set WORK.", 0), 0u) << l;
        EXPECT_NE(l, in.back());
      }
    }
    // A refusal the layer absorbs (a buffer it can do without) completes.
    EXPECT_EQ(r.exit_code(), own ? 4 : 0) << r.log().all();
    EXPECT_LE(own, 1) << r.log().all();
    EXPECT_LE(layer, own) << r.log().all();
  }
  EXPECT_TRUE(seen.count("ERROR: Unable to allocate memory for pointers in ZPOINT unit test."));
  EXPECT_TRUE(seen.count("ERROR: An error occurred when opening the surface data set."));
  EXPECT_TRUE(seen.count("ERROR: An error occurred when opening the outvalue data set."));
}

TEST_F(PointDriver, WithoutTheRiskEngineModuleTheProcedureEnds) {
  zok_appendage_refuse("ZOKRISKA");
  RsktstRun r("proc rskt;\npoint sdata=zsurf pdata=zpts valueout=zout;\nshash tablesize=0 insert=1;\n");
  EXPECT_EQ(r.exit_code(), 9999);
  EXPECT_TRUE(r.log().contains("RISK cannot load ZOKRISKA appendage.")) << r.log().all();
  EXPECT_EQ(r.log().count_starting("ERROR: "), 1);
  EXPECT_FALSE(r.log().contains("Hash table"));
  EXPECT_FALSE(r.log().contains("MSG: Complete ZPoint Test"));
  EXPECT_TRUE(pools.empty());
}

}  // namespace
