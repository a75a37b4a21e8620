// The keys of the hash-table reference tables of tests/data (read with
// common/reference_csv.h).
#pragma once

#include <string>
#include <vector>

#include "common/reference_csv.h"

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
