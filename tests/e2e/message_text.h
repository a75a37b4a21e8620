// The regular expression a catalogue message text stands for in the log: its
// literal text, every insert standing for any text, and the marks (%1z, %2z,
// %3z) spelt out as the formatter renders them.
#pragma once

#include <string>

inline std::string message_regex(const std::string& text) {
  std::string rx;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) rx += '\\';
      rx += c;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && std::string("-+ 0#*.123456789$hlLqj").find(text[j]) != std::string::npos) ++j;
    if (j >= text.size()) break;
    const std::string flags = text.substr(i + 1, j - i - 1);
    if (text[j] == 'z')
      rx += flags == "1" ? "ERROR: " : flags == "2" ? "WARNING: " : flags == "3" ? "NOTE: " : "";
    else if (text[j] == '%')
      rx += '%';
    else
      rx += "(.*)";
    i = j;
  }
  return rx;
}
