// The stand-in host's log, captured for tests.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "zok/log.h"

// Collects the log lines while it lives.
class LogCapture {
 public:
  LogCapture() { zok_out_sink(sink, this); }
  ~LogCapture() { zok_out_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  bool contains(const std::string& needle) const {
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // How many lines hold the text.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  int count_starting(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Whether the log holds the text, a long line's wrapping and its
  // continuation margins read as single blanks.
  bool holds(const std::string& text) const {
    return squeeze(all()).find(squeeze(text)) != std::string::npos;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_LOG) static_cast<LogCapture*>(arg)->lines_.emplace_back(line, static_cast<size_t>(len));
  }
  static std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
      const bool blank = c == ' ' || c == '\n';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out += blank ? ' ' : c;
    }
    return out;
  }
  std::vector<std::string> lines_;
};

// A catalogue message, its arguments put in, as the log shows it.
inline std::string catalogue_message(int group, int number, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, number);
  const int n = xpmpstr(0, buf, sizeof buf, group, number, &ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}
