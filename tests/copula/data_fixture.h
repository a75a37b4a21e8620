// Fixture data sets for the reading tests, in a temporary library CDT, and a
// walk over the BY groups of a step that reads each group the way the run
// driver does and collects what the observation iterator delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "copula/data.h"
#include "copula/procedure.h"
#include "data/library.h"
#include "front_fixture.h"
#include "zok/dataset.h"
#include "zok/qk.h"
#include "zok/task.h"

// The library CDT in a fresh temporary directory, made with its data sets on
// first use and removed when the tests end.
class DataLibrary {
 public:
  static void ensure() { static DataLibrary library; }

 private:
  DataLibrary() {
    char t[] = "/tmp/zok_cdt_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    EXPECT_EQ(zok_libname("CDT", dir_.c_str(), err, sizeof err), 0) << err;
    // Group 1: rows 3 (missing) and 5 (1e153) excluded, 5 usable.
    // Group 2: rows 2 and 3 missing, 4 usable: too few.
    // Group 3: 1e152 is usable, 6 rows.
    put("groups",
        "g,x,y\n"
        "1,0.5,1.5\n1,2,3\n1,4,.\n1,1.25,-2\n1,1e153,1\n1,3,0.75\n1,-7,2.5\n"
        "2,1,1\n2,.,2\n2,3,.\n2,4,4\n2,5,6\n2,6,5\n"
        "3,10,1e152\n3,-10,5\n3,2,2\n3,7,1\n3,8,3\n3,9,4\n");
    // Rows 3, 4, 6 and 7 lie outside (0, 1).
    put("unif", "x,y\n0.2,0.3\n0.5,0.5\n0,0.4\n0.7,1\n0.9,0.1\n1.2,0.5\n0.4,-0.1\n0.3,0.6\n0.6,0.8\n");
    // Seven variables, six rows.
    std::string wide = "a,b,c,d,e,f,h\n";
    for (int r = 1; r <= 6; ++r) {
      for (int k = 0; k < 7; ++k) wide += std::to_string((r * (k + 3)) % 11) + (k < 6 ? "," : "\n");
    }
    put("wide7", wide);
    // 70 rows with a missing value among 80.
    std::string many = "x,y\n";
    for (int r = 1; r <= 80; ++r) many += std::to_string(r) + (r % 8 == 0 ? ",1\n" : ",.\n");
    put("many", many);
    // A character variable beside two numeric ones.
    put("chars", "x,y,s\n1,2,a\n2,1,b\n3,5,c\n4,3,d\n5,4,e\n");
  }
  ~DataLibrary() { std::filesystem::remove_all(dir_); }
  void put(const char* member, const std::string& text) const {
    std::ofstream(dir_ + "/" + member + ".csv", std::ios::binary) << text;
  }
  std::string dir_;
};

// The 671 messages of the reading routines whose texts appear in the log.
inline std::set<int> data_messages_in(const std::vector<std::string>& lines) {
  static const int numbers[] = {101, 202, 205, 207, 2022, 2058, 2090, 2091, 2092, 2093, 2094};
  std::set<int> found;
  for (int n : numbers) {
    const std::regex rx = front_message_pattern(671, n);
    for (const auto& l : lines)
      if (std::regex_search(l, rx)) found.insert(n);
  }
  return found;
}

// The step's log, line by line.
inline std::vector<std::string> data_log_lines(const FrontStep& s) {
  std::vector<std::string> lines;
  const std::string all = s.log();
  for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(all.substr(at, nl - at));
  return lines;
}

// The log line showing message (671, number), or "".
inline std::string data_message_line(const std::vector<std::string>& lines, int number) {
  const std::regex rx = front_message_pattern(671, number);
  for (const auto& l : lines)
    if (std::regex_search(l, rx)) return l;
  return "";
}

// Makes and ends the group pool as the run driver does, releasing the
// empirical-distribution extension with it.
inline void data_open_group(copula_control& c) {
  qk_pool_params params{};
  c.group_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
  ASSERT_NE(c.group_pool, nullptr);
}
inline void data_close_group(copula_control& c) {
  if (c.cdf_extension) {
    auto* ext = static_cast<qk_extension*>(c.cdf_extension);
    reinterpret_cast<qk_ext_release_fn>(ext->methods[QK_EXT_RELEASE - 1])(ext);
  }
  c.cdf_extension = nullptr;
  c.cdf_objects = nullptr;
  Exported_QKHandle->pool_destroy(Exported_QKHandle, c.group_pool);
  c.group_pool = nullptr;
  c.memory_block = nullptr;
  c.group_read = nullptr;
  c.pseudo_obs = nullptr;
  c.pseudo_count = 0;
}

using data_rows = std::vector<std::vector<double>>;

// The rows one walk of the iterator delivers and does not mark excluded.
inline data_rows data_walk(copula_control& c, copula_fit_record* fit) {
  data_rows rows;
  c.first_obs(fit);
  while (c.next_obs(fit)) {
    if (c.row_excluded) continue;
    rows.emplace_back(c.current_obs, c.current_obs + c.var_count);
    if (rows.size() > 100000) break;
  }
  return rows;
}

// The pseudo-observations as the fitting driver makes them before a fit.
inline int32_t data_margins(copula_control& c, copula_fit_record* fit) {
  c.pseudo_count = c.group_obs;
  c.pseudo_obs = static_cast<double*>(c.group_pool->ops->alloc(
      c.group_pool, static_cast<uint64_t>(c.group_obs * c.var_count * 8), QK_POOL_ZERO));
  c.raw_data = 1;
  const int32_t rc = copmarg(fit, nullptr, 1);
  c.raw_data = 0;
  return rc;
}

struct data_group {
  int32_t status = -1;
  int64_t usable = -1;
  std::vector<int64_t> excluded;
  uint8_t in_memory = 0;
  data_rows raw;     // the raw usable rows
  data_rows again;   // a second walk of the same rows
  data_rows pseudo;  // the pseudo-observations (empirical margins only)
};

// Reads every BY group for one FIT with the given in-memory limit.
inline std::vector<data_group> data_read_groups(copula_control& c, copula_fit_record* fit,
                                                int64_t limit) {
  std::vector<data_group> out;
  c.in_memory_limit = limit;
  xbyrwnd(c.input, 'F');
  while (xbynext(c.input) == XO_OK && out.size() < 100) {
    data_group g;
    data_open_group(c);
    if (fit->parameters_set_up != 1) {
      EXPECT_EQ(setupParms(fit), 0);
      fit->parameters_set_up = 1;
    }
    g.status = coprdat(fit);
    g.usable = c.usable_obs;
    g.excluded.assign(c.excluded.items, c.excluded.items + c.excluded.count);
    g.in_memory = c.in_memory;
    if (g.status == 0) {
      c.raw_data = 1;
      g.raw = data_walk(c, fit);
      g.again = data_walk(c, fit);
      c.raw_data = 0;
      if (fit->margins == COPULA_EMPIRICAL) {
        EXPECT_EQ(data_margins(c, fit), 0);
        g.pseudo = data_walk(c, fit);
      }
    }
    data_close_group(c);
    out.push_back(std::move(g));
  }
  return out;
}

// The pseudo-observations by their definition: each value's count of values
// at or below it, over n + 1.
inline data_rows data_expected_pseudo(const data_rows& raw) {
  data_rows out = raw;
  const double n1 = static_cast<double>(raw.size()) + 1;
  for (size_t r = 0; r < raw.size(); ++r)
    for (size_t i = 0; i < raw[r].size(); ++i) {
      double count = 0;
      for (const auto& other : raw) count += other[i] <= raw[r][i] ? 1 : 0;
      out[r][i] = count / n1;
    }
  return out;
}
