// The procedure's tests run as the zokrskt module would after its start-up:
// the anchors point at the host's control blocks.
#include <gtest/gtest.h>

#include "data/library.h"
#include "runtime/startup.h"

namespace {

class ProcedureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    v_global_gcb_anchor = zok_gcb();
    v_global_pidb_anchor = zok_pidb();
    Exported_QKHandle = zok_gcb()->qk;
    zok_options_reset();
  }
  void TearDown() override { zok_work_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const procedure_environment =
    ::testing::AddGlobalTestEnvironment(new ProcedureEnvironment);

}  // namespace
