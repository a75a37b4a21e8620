// The reference tables under tests/data (each written by a script under
// tests/oracles that the table names).  A table's comment lines (#) and blank
// lines are skipped; in a comma-separated table the first other line is the
// header.  A table that cannot be read or holds no rows fails the calling
// test, so no loop over a table passes on an empty one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// A line of a table and its number in the file (for the failure messages).
struct reference_line {
  int line;
  std::string text;
};

// The lines of tests/data/<file> other than comments and blank lines, the
// first of them dropped when the table has a header.
inline std::vector<reference_line> reference_lines(const std::string& file, bool header = true) {
  std::vector<reference_line> lines;
  std::ifstream in(std::string(ZOK_SOURCE_DIR) + "/tests/data/" + file);
  if (!in) {
    ADD_FAILURE() << "cannot read tests/data/" << file;
    return lines;
  }
  int n = 0;
  bool skip = header;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    if (skip) {
      skip = false;
      continue;
    }
    lines.push_back({n, std::move(line)});
  }
  if (lines.empty()) ADD_FAILURE() << "tests/data/" << file << " has no rows";
  return lines;
}

// The fields of a comma-separated line.  A field in double quotes may hold
// commas and doubled quotes; blanks around a field are kept, and so is an
// empty last field (a line ending in a comma).
inline std::vector<std::string> reference_fields(const std::string& line) {
  std::vector<std::string> out;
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

// A record of a comma-separated table: its fields as text and its line.
struct reference_row {
  int line;
  std::vector<std::string> fields;
  double num(size_t i) const { return std::strtod(fields.at(i).c_str(), nullptr); }
};

inline std::vector<reference_row> reference_rows(const std::string& file) {
  std::vector<reference_row> rows;
  for (const reference_line& l : reference_lines(file)) rows.push_back({l.line, reference_fields(l.text)});
  return rows;
}

// The records' fields only.
inline std::vector<std::vector<std::string>> reference_records(const std::string& file) {
  std::vector<std::vector<std::string>> records;
  for (reference_row& r : reference_rows(file)) records.push_back(std::move(r.fields));
  return records;
}

// A table whose columns are looked up by the names in its header.
struct reference_table {
  std::vector<std::string> names;
  std::vector<reference_row> rows;
  size_t column(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

inline reference_table reference_named(const std::string& file) {
  reference_table t;
  std::vector<reference_line> lines = reference_lines(file, false);
  if (lines.empty()) return t;
  t.names = reference_fields(lines.front().text);
  for (size_t i = 1; i < lines.size(); ++i) t.rows.push_back({lines[i].line, reference_fields(lines[i].text)});
  if (t.rows.empty()) ADD_FAILURE() << "tests/data/" << file << " has no rows";
  return t;
}
