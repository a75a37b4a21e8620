// Text helpers the host's areas share.  Names, keywords and option values
// compare without case, in ASCII: bytes outside 'a'..'z' (UTF-8 included)
// are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace zok {

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upper(c);
  return u;
}

}  // namespace zok
