// What the tests of the data-set store share: a library in a temporary
// directory, tables made from rows of cells, and comparisons.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "data/table.h"

namespace store_fixture {

namespace fs = std::filesystem;
using namespace zok::data;

// A library in a fresh temporary directory, removed at the end.
struct temp_lib {
  // Left empty when mkdtemp fails.
  std::string dir;
  // under: the directory to make it in (/dev/shm where writing need not
  // reach a disk).
  explicit temp_lib(const std::string& under = "/tmp") {
    // t.data() gives a writable buffer (C++17), which mkdtemp fills in place.
    std::string t = under + "/zok_store_XXXXXX";
    dir = mkdtemp(t.data()) ? t : "";
  }
  ~temp_lib() {
    std::error_code ec;
    // Owner permissions are restored before the removal, so a test that locked the directory does
    // not block remove_all; the error code keeps the destructor from throwing.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& file) const { return dir + "/" + file; }
  void put(const std::string& file, const std::string& text) const {
    std::ofstream(path(file), std::ios::binary) << text;
  }
  std::string get(const std::string& file) const {
    std::ifstream in(path(file), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> r;
    // Only file names are returned, sorted so that comparisons do not depend on the order the
    // directory is listed in.
    for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
};

inline column num_var(const std::string& name) {
  column c;
  c.name = name;
  c.type = VAR_NUM;
  // Numeric cells hold the 8 raw bytes of a double, as make_table and num_at copy them.
  c.length = 8;
  return c;
}
inline column char_var(const std::string& name, int length) {
  column c;
  c.name = name;
  c.type = VAR_CHAR;
  c.length = length;
  return c;
}

using cell = std::variant<double, std::string>;

inline table make_table(std::vector<column> cols, const std::vector<std::vector<cell>>& rows = {}) {
  table t;
  t.columns = std::move(cols);
  // layout() must run before any row is filled, because it sets record_length and the column
  // offsets used below.
  t.layout();
  for (const auto& r : rows) {
    size_t base = t.rows.size();
    // Each row appends record_length bytes filled with spaces. A shorter string stays blank-padded
    // and a longer one is cut to the column's length; a cell whose type does not match its column
    // makes std::get throw.
    t.rows.resize(base + size_t(t.record_length), ' ');
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const column& c = t.columns[i];
      unsigned char* at = t.rows.data() + base + c.offset;
      if (c.type == VAR_NUM) {
        double d = std::get<double>(r[i]);
        std::memcpy(at, &d, 8);
      } else {
        const std::string& s = std::get<std::string>(r[i]);
        std::memcpy(at, s.data(), std::min(s.size(), size_t(c.length)));
      }
    }
  }
  return t;
}

inline double num_at(const table& t, int64_t row, size_t col) {
  double d;
  std::memcpy(&d, t.row(row) + t.columns[col].offset, 8);
  return d;
}
inline std::string char_at(const table& t, int64_t row, size_t col) {
  const column& c = t.columns[col];
  // Returns the full column width, trailing blanks included.
  return std::string(reinterpret_cast<const char*>(t.row(row) + c.offset), size_t(c.length));
}

// Two tables are the same only if their raw row bytes match and every column and index attribute
// matches in the same order.
inline bool same_table(const table& a, const table& b) {
  if (a.label != b.label || a.type != b.type || a.record_length != b.record_length ||
      a.rows != b.rows || a.columns.size() != b.columns.size() ||
      a.indexes.size() != b.indexes.size())
    return false;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const column &x = a.columns[i], &y = b.columns[i];
    if (x.name != y.name || x.type != y.type || x.length != y.length || x.offset != y.offset ||
        x.label != y.label || x.format != y.format || x.informat != y.informat)
      return false;
  }
  for (size_t i = 0; i < a.indexes.size(); ++i) {
    const index_def &x = a.indexes[i], &y = b.indexes[i];
    if (x.name != y.name || x.vars != y.vars || x.options != y.options) return false;
  }
  return true;
}

// Files of a directory whose names show an unfinished or abandoned write.
inline std::vector<std::string> leftovers_in(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    // A name counts as a leftover when it contains any of the three markers anywhere in it.
    if (f.find(".tmp-") != std::string::npos || f.find(".old-") != std::string::npos ||
        f.find(".commit") != std::string::npos)
      r.push_back(f);
  }
  return r;
}
inline std::vector<std::string> leftovers(const temp_lib& lib) { return leftovers_in(lib.dir); }

}  // namespace store_fixture
