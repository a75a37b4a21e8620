// Every output-delivery test runs as the product would after its start-up:
// the anchors point at the host's control blocks.
#include <gtest/gtest.h>

#include "runtime/startup.h"

namespace {

class PlvEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
  }
};

[[maybe_unused]] ::testing::Environment* const plv_environment =
    ::testing::AddGlobalTestEnvironment(new PlvEnvironment);

}  // namespace
