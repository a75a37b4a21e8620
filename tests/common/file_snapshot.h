// The files below a directory with their texts, links not followed: what a
// test compares before and after a call that must leave a tree as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

// Every entry below dir by its path; a regular file with its text, a
// directory or a link with an empty one.
inline std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string text;
    if (e.is_regular_file() && !e.is_symlink()) {
      std::ifstream in(e.path(), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out.emplace(e.path().string(), text);
  }
  return out;
}
