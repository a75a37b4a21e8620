// Test stand-ins shared by the parse and procedure suites: a log capture and
// a step record made current for the life of the object.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/control.h"
#include "runtime/procstart.h"
#include "zok/log.h"

// Collects the log lines while it lives.
class LogCapture {
 public:
  LogCapture() { zok_out_sink(sink, this); }
  ~LogCapture() { zok_out_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& needle) const {
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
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

// A step record with its own pool, current while the object lives.
class StandInStep {
 public:
  StandInStep(std::string text, const char* name) : text_(std::move(text)) {
    gcb_ = zok_gcb();
    saved_step_ = gcb_->step;
    saved_pool_ = gcb_->pool;
    step_.next = saved_step_;
    step_.text = text_.data();
    step_.text_len = static_cast<int64_t>(text_.size());
    std::strncpy(step_.name, name, sizeof step_.name - 1);
    step_.pool = xmpoolc(65536, 65536, 0);
    gcb_->step = &step_;
    gcb_->pool = step_.pool;
  }
  ~StandInStep() {
    xpoflsh(0);
    xpselec(0, XP_DEFAULT);
    zok_step_finish(&step_);
    gcb_->step = saved_step_;
    gcb_->pool = saved_pool_;
    xmpoold(step_.pool);  // made before the step was current, so not the step's own
  }
  StandInStep(const StandInStep&) = delete;
  StandInStep& operator=(const StandInStep&) = delete;
  host_step& step() { return step_; }

 private:
  std::string text_;
  host_gcb* gcb_;
  host_step* saved_step_;
  host_pool* saved_pool_;
  host_step step_{};
};
