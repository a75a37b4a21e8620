// Every graph-engine test runs as the module would after its start-up: the
// anchors point at the host's control blocks.
#include <gtest/gtest.h>

#include "runtime/startup.h"

namespace {

class RuntimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
  }
};

[[maybe_unused]] ::testing::Environment* const runtime_environment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace
