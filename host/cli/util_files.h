// Argument helpers of the zok util rows for the component server's file,
// directory, path and library-reference utilities (cli/util_file_rows.inc).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zok/riskfile.h"

namespace zok_cli::file_util {

// The functions write into buffers of this size, or larger ones when a text
// given would not fit (the functions that build names do not bound them).
constexpr size_t kBuffer = ZFILE_PATH_BUFFER;
// The longest path the host reports for a library, and its NUL.
constexpr size_t kHostPath = 4096;

// A blank-padded field of 8 bytes from a word (cut after 8).
inline std::array<char, 8> field8(const std::string& word) {
  std::array<char, 8> f;
  f.fill(' ');
  std::memcpy(f.data(), word.data(), std::min<size_t>(word.size(), 8));
  return f;
}

// An 8-byte field without its trailing blanks.
inline std::string_view trimmed8(const char* field) {
  size_t n = 8;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return {field, n};
}

inline int32_t length_of(const std::string& s) { return static_cast<int32_t>(s.size()); }

// A word that stands for "none": the empty text.
inline const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A buffer of kBuffer bytes, or of `need` when that is more.
inline std::vector<char> buffer(size_t need) { return std::vector<char>(std::max(kBuffer, need), '\0'); }

}  // namespace zok_cli::file_util
