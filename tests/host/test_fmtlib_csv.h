// Reads the format oracle tables (tests/data/fmtlib_*.csv): comment lines
// starting with "#", a header row, then rows of fields, quoted where they hold
// a comma or a quote (RFC 4180).  Leading and trailing blanks of a field are
// kept: the expected fields are right-aligned.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fmtlib_test {

using row = std::vector<std::string>;

inline row split_csv_line(const std::string& line) {
  row out;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  out.push_back(field);
  return out;
}

// The data rows (header dropped); empty when the file cannot be read.
inline std::vector<row> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::vector<row> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    rows.push_back(split_csv_line(line));
  }
  return rows;
}

}  // namespace fmtlib_test
