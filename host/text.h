// Text helpers the host's areas share.  Names, keywords and option values
// compare without case, in ASCII: bytes outside 'a'..'z' (UTF-8 included)
// are kept as they are, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace zok {

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upper(c);
  return u;
}

inline std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = lower(c);
  return l;
}

// Whether two texts are equal but for the case of their ASCII letters.
inline bool equal_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The blanks of blank-padded fields; white space adds the line ends, tabs
// and form feeds of free text.
inline constexpr std::string_view kBlanks = " ";
inline constexpr std::string_view kWhiteSpace = " \t\n\r\f";

// The text without the characters of `blanks` at its end (a blank-padded
// field's value).
inline std::string_view trim_end(std::string_view s, std::string_view blanks = kBlanks) {
  const size_t e = s.find_last_not_of(blanks);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// The text without the characters of `blanks` at either end.
inline std::string_view trim_both(std::string_view s, std::string_view blanks = kBlanks) {
  const size_t b = s.find_first_not_of(blanks);
  return b == std::string_view::npos ? std::string_view() : trim_end(s.substr(b), blanks);
}

}  // namespace zok
