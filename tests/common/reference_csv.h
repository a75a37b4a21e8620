// The records of a reference table under tests/data (written by a script
// under tests/oracles): each record's comma-separated fields as text, without
// the comment lines (#), the blank lines and the header (the first other line).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> reference_records(const std::string& file) {
  std::vector<std::vector<std::string>> records;
  std::ifstream in(std::string(ZOK_TEST_DATA) + "/" + file);
  bool header = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      header = true;
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, ',');) fields.push_back(field);
    records.push_back(std::move(fields));
  }
  return records;
}
