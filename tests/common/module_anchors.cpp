// Every test of an area that links this file runs as a module would after
// its start-up: the anchors point at the host's control blocks.
#include <gtest/gtest.h>

#include "runtime/startup.h"

namespace {

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
  }
};

[[maybe_unused]] ::testing::Environment* const module_environment =
    ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

}  // namespace
