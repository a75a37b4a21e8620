// A pool and a library DX in a fresh directory for the access layer's tests,
// with helpers to write fixtures, build requests, read a handle's records and
// look at the files a library holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "data/library.h"
#include "hooks.h"
#include "riskengine/cmpdsx.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace dsxtest {

using LogLines = LogCapture;


inline cmpdsx_var num(const char* name) {
  cmpdsx_var v{};
  v.name = name;
  v.length = 8;
  v.type = CMPDSX_NUMERIC;
  return v;
}

inline cmpdsx_var chr(const char* name, int32_t length) {
  cmpdsx_var v{};
  v.name = name;
  v.length = length;
  v.type = CMPDSX_CHARACTER;
  return v;
}


// people: id, name $8, city $10.
inline const char* const kPeopleCsv =
    "id,name,city\n"
    "1,Ann,Oslo\n"
    "2,bob,Rome\n"
    "3,CAROL,Oslo\n"
    "4,Bob,Paris\n"
    "5,ann,Rome\n";
inline const char* const kPeopleMeta =
    R"({"label": "People", "type": "", "variables": [
  {"name": "id", "type": "num"},
  {"name": "name", "type": "char", "length": 8},
  {"name": "city", "type": "char", "length": 10}], "indexes": []})";

class DsxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qk_pool_params params{};
    pool_ = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "TEST POOL");
    ASSERT_NE(pool_, nullptr);
    char t[] = "/tmp/zok_cmpdsx_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname("DX", dir_.c_str(), err, sizeof err), 0) << err;
    work_ = zok_libpath("WORK");
    clear_faults();
    calls_with_notes = 0;
    walks = walks_with_generic = 0;
    int rc = 0;
    ASSERT_EQ(xoptbgt("NOTES", &rc), 1);
    // A host pool as a step has one (format names come from it).
    saved_pool_ = zok_gcb()->pool;
    host_pool_ = xmpoolc(65536, 65536, 0);
    zok_gcb()->pool = host_pool_;
  }
  void TearDown() override {
    clear_faults();
    zok_gcb()->pool = saved_pool_;
    xmpoold(host_pool_);
    // Every block the layer took from the caller's pool went back to it.
    EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0);
    pool_->ops->destroy(pool_);
    std::filesystem::remove_all(dir_);
    for (const auto& f : files(work_)) std::filesystem::remove(work_ + "/" + f);
  }

  void write(const std::string& member, const std::string& csv, const std::string& meta = "") const {
    std::ofstream(dir_ + "/" + member + ".csv", std::ios::binary) << csv;
    if (!meta.empty()) std::ofstream(dir_ + "/" + member + ".meta.json", std::ios::binary) << meta;
  }
  void people() const { write("people", kPeopleCsv, kPeopleMeta); }
  std::string text(const std::string& file) const { return text_in(dir_, file); }
  static std::string text_in(const std::string& dir, const std::string& file) {
    std::ifstream in(dir + "/" + file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& file) const { return std::filesystem::exists(dir_ + "/" + file); }
  nlohmann::json sidecar(const std::string& member) const { return nlohmann::json::parse(text(member + ".meta.json")); }

  // The files of a directory, sorted.
  static std::vector<std::string> files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Files of the layer's temporary members in DX and WORK.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const std::string& d : {dir_, work_})
      for (const auto& f : files(d))
        if (f.rfind("_cmpdsx_", 0) == 0) out.push_back(f);
    return out;
  }

  cmpdsx_request request(const char* member, cmpdsx_var* vars = nullptr, int32_t count = 0,
                         const char* libref = "DX") const {
    cmpdsx_request rq{};
    std::memset(rq.libref, ' ', sizeof rq.libref);
    std::memcpy(rq.libref, libref, std::strlen(libref));
    rq.member.length = static_cast<int16_t>(std::strlen(member));
    std::memset(rq.member.text, ' ', sizeof rq.member.text);
    std::memcpy(rq.member.text, member, std::strlen(member));
    std::memset(rq.memtype, ' ', sizeof rq.memtype);
    rq.keyvar = -1;
    rq.vars = vars;
    rq.var_count = count;
    rq.pool = pool_;
    return rq;
  }

  // One value of a handle's list variable as text: a number with %g, "." when
  // missing; a character value without its trailing blanks.
  static std::string value(const cmpdsx_handle* h, int32_t i) {
    const cmpdsx_var& v = h->request.vars[i];
    const void* at = cmpdsx_getAddr(h, i);
    if (!at) return "?";
    if (v.type == CMPDSX_NUMERIC) {
      double x;
      std::memcpy(&x, at, 8);
      if (host_is_missing(x)) return ".";
      std::ostringstream s;
      s << x;
      return s.str();
    }
    const auto* c = static_cast<const char*>(at);
    return std::string(c, static_cast<size_t>(wzstrip(c, v.length)));
  }
  // The current values of a handle's variables, joined by "|".
  static std::string row(const cmpdsx_handle* h) {
    std::string s;
    for (int32_t i = 0; i < h->request.var_count; ++i) s += (i ? "|" : "") + value(h, i);
    return s;
  }
  // Every record from where the handle stands; the last status in *rc.
  static std::vector<std::string> rows(cmpdsx_handle* h, int32_t* rc = nullptr) {
    std::vector<std::string> out;
    int32_t st;
    while ((st = cmpdsx_readRecord(h)) == 0 && out.size() < 100000) out.push_back(row(h));
    if (rc) *rc = st;
    return out;
  }
  // One variable of every record (read-only, all variables).
  std::vector<std::string> column(const char* member, const char* name, const char* where = nullptr) {
    cmpdsx_request rq = request(member);
    rq.all_variables = 1;
    int rc = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, &rc, where);
    std::vector<std::string> out;
    if (!h) return out;
    int32_t at = -1;
    for (int32_t i = 0; i < h->request.var_count; ++i)
      if (wzbcup(h->request.vars[i].name, name, static_cast<int>(std::strlen(name)) + 1) == 0) at = i;
    while (at >= 0 && cmpdsx_readRecord(h) == 0) out.push_back(value(h, at));
    cmpdsx_close(h);
    return out;
  }

  qk_pool* pool_ = nullptr;
  host_pool* host_pool_ = nullptr;
  host_pool* saved_pool_ = nullptr;
  std::string dir_;
  std::string work_;
};

}  // namespace dsxtest
