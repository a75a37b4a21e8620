// Reading the hash-table reference tables of tests/data (comment lines start
// with '#', the first other line is the header).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> read_reference(const std::string& name) {
  std::ifstream in(std::string(ZOK_TEST_DATA) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// A key of the bucket table: "text:<bytes>" or "repeat:<hex byte>:<count>".
inline std::string reference_key(const std::string& spec) {
  if (spec.rfind("text:", 0) == 0) return spec.substr(5);
  if (spec.rfind("repeat:", 0) == 0) {
    const size_t colon = spec.find(':', 7);
    const int byte = std::stoi(spec.substr(7, colon - 7), nullptr, 16);
    return std::string(static_cast<size_t>(std::stoi(spec.substr(colon + 1))), static_cast<char>(byte));
  }
  return {};
}
