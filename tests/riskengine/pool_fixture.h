// A kernel-layer pool for one test, destroyed with it.
#pragma once

#include <gtest/gtest.h>

#include "runtime/startup.h"
#include "zok/qk.h"

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qk_pool_params params{};
    pool_ = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "TEST POOL");
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    if (pool_) pool_->ops->destroy(pool_);
  }
  qk_pool* pool_ = nullptr;
};
