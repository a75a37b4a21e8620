/*
 * Registers ServerEnvironment as gtest's global environment for every test here.
 */
#include "riskserver/server_test_util.h"

namespace {
[[maybe_unused]] ::testing::Environment* const server_environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
}  // namespace
