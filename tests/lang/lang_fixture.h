// Running programs through the language processor the way a product does
// (an environment of its own, lines queued, then run), with a library in a
// fresh directory and the log collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/library.h"
#include "data/table.h"
#include "test_hooks.h"
#include "zok/lang.h"
#include "zok/log.h"

namespace lang_test {

// Collects the log lines while it lives.
class LogLines {
 public:
  LogLines() { zok_out_sink(sink, this); }
  ~LogLines() { zok_out_sink(nullptr, nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  int count_starting(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }
  // The lines as one text, a wrapped line's continuation joined to it by one blank.
  std::string joined() const {
    std::string s;
    for (const auto& l : lines_) {
      size_t b = l.find_first_not_of(' ');
      if (!s.empty()) s += ' ';
      s += b == std::string::npos ? std::string() : l.substr(b);
    }
    return s;
  }

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_LOG) static_cast<LogLines*>(arg)->lines_.emplace_back(line, static_cast<size_t>(len));
  }
  std::vector<std::string> lines_;
};

// The library T in a fresh directory, and WORK beside it, removed at the end.
class Library {
 public:
  Library() {
    char t[] = "/tmp/zok_lang_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    EXPECT_EQ(zok_libname("T", dir_.c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(zok_work_set((dir_ + "/work").c_str(), err, sizeof err), 0) << err;
  }
  ~Library() { std::filesystem::remove_all(dir_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  const std::string& dir() const { return dir_; }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
  }
  bool exists(const std::string& member) const { return zok::data::store_exists(dir_, member); }
  // The CSV text of a member, or "" when there is none.
  std::string csv(const std::string& member) const {
    std::ifstream f(dir_ + "/" + member + ".csv", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // "name type length format" of each variable, separated by "; ".
  std::string layout(const std::string& member) const {
    zok::data::table t;
    std::string err;
    if (zok::data::store_read(dir_, member, t, err) != 0) return "(" + err + ")";
    std::string s;
    for (const auto& c : t.columns) {
      if (!s.empty()) s += "; ";
      s += c.name + (c.type == zok::data::VAR_CHAR ? " $" : " ") + std::to_string(c.length);
      if (!c.format.empty()) s += " " + c.format;
    }
    return s;
  }

 private:
  std::string dir_;
};

// An environment of its own task, with the processor started.
class Environment {
 public:
  Environment() {
    EXPECT_EQ(xytrcrt(1, this, "TESTENV", 8, 1024, &env_), 0);
    EXPECT_EQ(xalinit(env_, nullptr, nullptr, nullptr), 0);
  }
  ~Environment() {
    xalterm(env_);
    xytrdel(env_);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  host_environment* handle() const { return env_; }

  // Queues the program line by line and runs it; the run's status.
  int32_t run(const std::string& program) {
    int64_t request[13] = {};
    std::istringstream in(program);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_EQ(xalbufs(env_, line.data(), static_cast<int64_t>(line.size()), &request[1]), 0);
    }
    EXPECT_EQ(xalstup(env_, request), 0);
    EXPECT_EQ(xalproc(env_, 0), 0);
    int32_t status = 99;
    EXPECT_EQ(xalstat(env_, &status), 0);
    return status;
  }
  std::string symbol(const char* name) const {
    const char* v = zok_lang_symbol(env_, name);
    return v ? v : "(undefined)";
  }

 private:
  host_environment* env_ = nullptr;
};

}  // namespace lang_test
