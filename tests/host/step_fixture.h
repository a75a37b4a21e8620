// What the tests of a step's commit share: a step that writes or removes
// data sets in one library or two, committed from versions written aside,
// and what the next open of the libraries finds of it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/table.h"
#include "store_fixture.h"

namespace step_fixture {

using namespace store_fixture;

inline std::string fast_dir() { return fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"; }

inline table version(double v, const char* label) {
  table t = make_table({num_var("v"), char_var("s", 3)}, {{v, std::string(label)}});
  t.label = label;
  return t;
}

// One data set of the step: its library (0, 1, ...), whether it exists
// before the step, and whether the step removes it (else writes it).
struct member {
  const char* name;
  int lib;
  bool before;
  bool removed;
};

struct scenario {
  const char* what;
  std::vector<member> members;
};

// Two data sets in each of two libraries, all of them replaced.  The first
// library holds the step's marker.
inline const scenario kTwoByTwo = {"two data sets in each of two libraries, all replaced",
                                   {{"one", 0, true, false},
                                    {"two", 0, true, false},
                                    {"three", 1, true, false},
                                    {"four", 1, true, false}}};

// The libraries of a scenario (two at least), made in order, with the data
// sets as they are before it.
struct libraries {
  std::vector<std::unique_ptr<temp_lib>> all;
  const temp_lib &one, &two;
  explicit libraries(const scenario& s) : all(made(s)), one(*all[0]), two(*all[1]) {
    for (const member& m : s.members) {
      std::string err;
      if (m.before) {
        EXPECT_EQ(store_write(dir(m.lib), m.name, version(1, "old"), err), 0) << err;
      }
    }
  }
  int size() const { return static_cast<int>(all.size()); }
  const std::string& dir(int k) const { return all[size_t(k)]->dir; }

 private:
  static std::vector<std::unique_ptr<temp_lib>> made(const scenario& s) {
    int n = 2;
    for (const member& m : s.members) n = std::max(n, m.lib + 1);
    std::vector<std::unique_ptr<temp_lib>> r;
    for (int k = 0; k < n; ++k) r.push_back(std::make_unique<temp_lib>(fast_dir()));
    return r;
  }
};

// Writes the step's versions aside and commits them; 0 or the commit's code.
inline int run_step(const scenario& s, const libraries& l, std::string& err, bool* later = nullptr,
                    std::vector<std::string>* warnings = nullptr) {
  std::vector<store_change> changes;
  for (const member& m : s.members) {
    store_change c;
    c.dir = l.dir(m.lib);
    c.member = m.name;
    if (!m.removed && store_prepare(c.dir, m.name, version(2, "new"), c.version, err) != 0) return -1;
    changes.push_back(std::move(c));
  }
  return store_commit_step(changes, err, later, warnings);
}

enum class found { old_versions, new_versions, mixed };

// The order in which next_open reads the libraries: `first`, then the ones
// before it, then the rest from the last down; with two, the first and the
// other.
inline std::vector<int> reading_order(int n, int first) {
  std::vector<int> r;
  for (int k = 0; k < n; ++k) r.push_back(((first - k) % n + n) % n);
  if (first == 0) std::sort(r.begin(), r.end());
  return r;
}

// What the next open finds: every data set read (which settles what the
// step left) and compared with its version before and after the step.
// The data sets of library `first` are read first (0: every library in
// order, n - 1: every one in the reverse order); with `sweep`, each
// library is swept before its first data set is read, as a process that
// opens it for the first time does.
inline found next_open(const scenario& s, const libraries& l, std::string& detail, int first = 0,
                       bool sweep = false) {
  int olds = 0, news = 0;
  for (int lib : reading_order(l.size(), first)) {
    bool swept = !sweep;
    for (const member& m : s.members) {
      if (m.lib != lib) continue;
      if (!swept) store_sweep(l.dir(lib));
      swept = true;
      table t;
      std::string err;
      const bool there = store_exists(l.dir(m.lib), m.name);
      if (there && store_read(l.dir(m.lib), m.name, t, err) != 0) {
        detail += std::string(m.name) + ": " + err + "\n";
        return found::mixed;
      }
      const bool is_old = m.before ? there && same_table(t, version(1, "old")) : !there;
      const bool is_new = m.removed ? !there : there && same_table(t, version(2, "new"));
      olds += is_old;
      news += is_new;
      detail += std::string(m.name) + (is_old ? " old" : is_new ? " new" : " neither") + "\n";
    }
  }
  const int n = static_cast<int>(s.members.size());
  return olds == n ? found::old_versions : news == n ? found::new_versions : found::mixed;
}

}  // namespace step_fixture
