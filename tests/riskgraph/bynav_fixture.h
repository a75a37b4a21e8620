// Data sets for the BY-group navigator's tests: a library in a fresh
// temporary directory, members written as CSV with a sidecar, navigators
// opened on them, and the log and print lines the navigator writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/library.h"
#include "riskgraph/bynav.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace navtest {

inline std::vector<std::string>* log_lines = nullptr;
inline std::vector<std::string>* print_lines = nullptr;
inline void capture(void*, int dest, const char* line, int len) {
  if (dest == XP_LOG && log_lines) log_lines->push_back(std::string(line, size_t(len)));
  if (dest == XP_PRINT && print_lines) print_lines->push_back(std::string(line, size_t(len)));
}

// One variable of a member: its sidecar entry.
struct var {
  std::string name;
  bool character = false;
  int length = 8;
  std::string format = "";  // none
  std::string label = "";   // none
};

inline host_name_part name_part(const std::string& s) {
  host_name_part p{};
  p.len = static_cast<int16_t>(s.size());
  std::memset(p.text, ' ', sizeof p.text);
  std::memcpy(p.text, s.data(), s.size());
  return p;
}

class Library : public ::testing::Test {
 protected:
  static constexpr const char* kLib = "NAVT";

  void SetUp() override {
    char t[] = "/tmp/zok_nav_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname(kLib, dir_.c_str(), err, sizeof err), 0) << err;
    // As in a method call of the object system: the control block's pools
    // are a session pool (the tree walks take their blocks from the second).
    saved_pool_ = v_global_gcb_anchor->pool;
    saved_pool2_ = v_global_gcb_anchor->pool2;
    session_ = xmpoolc(65536, 65536, 0);
    v_global_gcb_anchor->pool = v_global_gcb_anchor->pool2 = session_;
    zok_out_reset();
    log_lines = &log_;
    print_lines = &print_;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    for (zbynav_state* n : open_) zbynavc(n);
    zok_out_sink(nullptr, nullptr);
    log_lines = print_lines = nullptr;
    zok_out_reset();
    std::filesystem::remove_all(dir_);
    v_global_gcb_anchor->pool = saved_pool_;
    v_global_gcb_anchor->pool2 = saved_pool2_;
    xmpoold(session_);
  }

  // Writes member.csv (header and rows as given) and its sidecar.
  void write(const std::string& member, const std::vector<var>& vars,
             const std::vector<std::string>& rows, const std::string& label = "") {
    std::ofstream csv(dir_ + "/" + member + ".csv", std::ios::binary);
    for (size_t i = 0; i < vars.size(); ++i) csv << (i ? "," : "") << vars[i].name;
    csv << "\n";
    for (const std::string& r : rows) csv << r << "\n";
    std::ofstream meta(dir_ + "/" + member + ".meta.json", std::ios::binary);
    meta << "{\"label\": \"" << label << "\", \"variables\": [";
    for (size_t i = 0; i < vars.size(); ++i) {
      const var& v = vars[i];
      meta << (i ? ", " : "") << "{\"name\": \"" << v.name << "\", \"type\": \""
           << (v.character ? "char" : "num") << "\"";
      if (v.character) meta << ", \"length\": " << v.length;
      if (!v.format.empty()) meta << ", \"format\": \"" << v.format << "\"";
      if (!v.label.empty()) meta << ", \"label\": \"" << v.label << "\"";
      meta << "}";
    }
    meta << "]}\n";
  }

  // Opens a navigator on a member (closed at the end of the test).
  int open(const std::string& member, zbynav_state** nav, zbynav_label* label = nullptr,
           int all_by = 0) {
    const host_name_part m = name_part(member);
    char libref[8];
    std::memset(libref, ' ', 8);
    std::memcpy(libref, kLib, std::strlen(kLib));
    const int rc = zbynavo(nav, libref, &m, all_by, label);
    if (*nav) open_.push_back(*nav);
    return rc;
  }
  void close(zbynav_state* nav) {
    for (auto& n : open_)
      if (n == nav) n = nullptr;
    zbynavc(nav);
  }
  static int declare(zbynav_state* nav, const std::string& name, int type, int role,
                     int required = 0, host_var_attr* desc = nullptr) {
    const host_name_part n = name_part(name);
    return zbynavv(nav, &n, type, role, required, desc);
  }
  // Opens, declares the BY and the data variables (either type) and reads
  // the groups; the result of zbynavb.
  int navigator(const std::string& member, const std::vector<std::string>& by,
                const std::vector<std::string>& data, zbynav_state** nav) {
    EXPECT_EQ(open(member, nav), 0);
    if (!*nav) return -1;
    for (const std::string& b : by) EXPECT_EQ(declare(*nav, b, ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0) << b;
    for (const std::string& d : data)
      EXPECT_EQ(declare(*nav, d, ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0) << d;
    return zbynavb(*nav, nullptr, nullptr, nullptr);
  }

  // The log since the last call.
  std::vector<std::string> take_log() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }
  // What xebug writes for a text.
  std::vector<std::string> internal_error(const char* text) {
    std::vector<std::string> mine, saved;
    saved.swap(log_);
    xebug("%s", text);
    mine.swap(log_);
    log_.swap(saved);
    return mine;
  }

  std::string dir_;
  host_pool* session_ = nullptr;
  host_pool* saved_pool_ = nullptr;
  host_pool* saved_pool2_ = nullptr;
  std::vector<std::string> log_, print_;
  std::vector<zbynav_state*> open_;
};

// The BY line a navigator handed out.
inline std::string line(const char* text, int32_t length) {
  return text && length > 0 ? std::string(text, size_t(length)) : std::string();
}

}  // namespace navtest
