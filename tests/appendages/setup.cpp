// The appendage tests run with the host's default options and their own WORK.
#include <gtest/gtest.h>

#include "data/library.h"
#include "zok/host.h"

namespace {

class AppendageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zok_options_reset(); }
  void TearDown() override { zok_work_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const appendage_environment =
    ::testing::AddGlobalTestEnvironment(new AppendageEnvironment);

}  // namespace
