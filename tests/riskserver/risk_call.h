// A loaded class "Risk" with one instance and an interface object, as a
// client of the component runtime holds them, and the calls such a client
// makes: through the interface method table, the remote-call layer, and
// (SetParent) the local-stub table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "riskserver/class.h"
#include "riskserver/server_test_util.h"
#include "zok/pool.h"
#include "test_hooks.h"

inline std::string risk_ptr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// The texts of the per-method trace lines ("NAME LEVEL file(line): text"),
// each as "NAME LEVEL: text".
inline std::vector<std::string> method_traces(LogLines& log) {
  std::vector<std::string> out;
  for (const std::string& l : log.lines()) {
    if (l.rfind("App.Risk.Risk.", 0) != 0 && l.rfind("Perf.ARM.DWP.Risk.Risk.", 0) != 0) continue;
    const size_t blank = l.find(' ', l.find(' ') + 1);
    const size_t at = l.find("): ");
    out.push_back(l.substr(0, blank) + ": " + (at == std::string::npos ? l : l.substr(at + 3)));
  }
  return out;
}

class RiskCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zok_dwp_context(&ctx_), 0);
    pool_ = ctx_.pool_holder->pool;
    blocks_ = zok_pool_live_blocks(pool_);
    refs_ = zok_dwp_refs_live();
    ifaces_ = zok_dwp_ifaces_live();
    instances_ = zok_dwp_instances();
    char err[256];
    c_ = zok_dwp_class_new("zokrsk", err, sizeof err);
    ASSERT_NE(c_, nullptr) << err;
  }

  void TearDown() override {
    if (iface_) {
      EXPECT_EQ(iface_release(iface_, nullptr), 0);
    }
    if (ref_) {
      EXPECT_EQ(cls()->class_methods->delete_instance(cls(), &ctx_, ref_), 0);
    }
    zok_dwp_class_free(c_);
    ctx_.terminate(&ctx_);
    zok_logger_refuse(nullptr, 0);
    zok_logger_set_level("App.Risk", 0);
    zok_logger_set_level("Perf.ARM.DWP.Risk", 0);
    EXPECT_EQ(zok_pool_live_blocks(pool_), blocks_);
    EXPECT_EQ(zok_dwp_refs_live(), refs_);
    EXPECT_EQ(zok_dwp_ifaces_live(), ifaces_);
    EXPECT_EQ(zok_dwp_instances(), instances_);
  }

  // The class data, the class object, an instance and an interface object.
  void start() {
    ASSERT_EQ(zok_dwp_class_entry(c_), 0);
    ASSERT_EQ(zok_dwp_class_init(c_), 0);
    ASSERT_EQ(cls()->class_methods->new_instance(cls(), &ctx_, &ref_), 0);
    iface_ = zok_dwp_iface_new(ref_);
    ASSERT_NE(iface_, nullptr);
  }

  rsk_class_data* cd() { return static_cast<rsk_class_data*>(c_->class_data); }
  rsk_class_object* cls() { return static_cast<rsk_class_object*>(c_->class_object); }
  rsk_comp* comp() { return static_cast<rsk_comp*>(ref_->comp); }
  const dwp_class_entry* entry() { return cls()->class_entry; }
  const dwp_method_desc* desc(int slot) { return &entry()->methods[slot + 3]; }
  const dwp_method_desc* iface_desc(int slot) { return &entry()->ifaces[0].methods[slot + 2]; }

  int32_t iface_release(dwp_iface_object* iface, int32_t* count) {
    auto release = reinterpret_cast<int32_t (*)(dwp_iface_object*, dwp_context*, int32_t*)>(
        cd()->iface_methods[1]);
    return release(iface, &ctx_, count);
  }

  // A call of the slot with the in-arguments' cells: through the interface
  // entry, or remotely (side: the caller's), or for SetParent through its
  // local stub.
  int32_t call(int slot, const std::vector<uint64_t>& in, uint64_t* retval, bool remote = false,
               uint16_t side = 0) {
    const auto count = static_cast<int32_t>(in.size());
    if (slot == 0) return zok_dwp_local_call(ref_, &ctx_, 0, in.data(), count, nullptr);
    if (!remote) return zok_dwp_iface_call(iface_, &ctx_, slot, in.data(), count, retval);
    dwp_remote_request request{};
    request.ref = ref_;
    request.method = static_cast<uint16_t>(slot + 2);
    request.side = side;
    request.status = 12345;
    for (int32_t a = 0; a < count; ++a) request.cells[a] = in[static_cast<size_t>(a)];
    request.cells[count] = reinterpret_cast<uint64_t>(retval);
    const int32_t rc = zok_dwp_remote_call(&request, &ctx_);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? request.status : rc;
  }

  dwp_context ctx_{};
  host_pool* pool_ = nullptr;
  int64_t blocks_ = 0, refs_ = 0, ifaces_ = 0, instances_ = 0;
  zok_dwp_class* c_ = nullptr;
  dwp_comp_ref* ref_ = nullptr;
  dwp_iface_object* iface_ = nullptr;
};
