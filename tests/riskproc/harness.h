// Runs the unit-test procedure over a step's statements inside a stand-in
// step: the parse alone (xinit, then xsparse(rsktstg()) with the procedure's
// action routine), or the whole entry zokrskt with its exit code.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/control.h"
#include "riskproc/procedure.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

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
  explicit StandInStep(std::string text, const char* name = "RSKT") : text_(std::move(text)) {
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

// One parse of a step's text with the procedure's grammar and action routine.
class RsktstParse {
 public:
  explicit RsktstParse(const std::string& text) : step_(text) {
    try {
      xinit();
      proc_block* pb = step_.step().proc_block;
      pb->action_callback = rsktst_action;
      rc_ = xsparse(rsktstg(), nullptr);
    } catch (const zok_step_exit& e) {
      exit_code_ = e.code;
    }
  }

  int rc() const { return rc_; }
  int exit_code() const { return exit_code_; }
  proc_block* block() { return step_.step().proc_block; }
  int status() { return block()->parse_status; }
  const LogCapture& log() const { return log_; }

  std::vector<xs_statement*> statements() {
    std::vector<xs_statement*> out;
    for (xs_statement* s = block() ? block()->statements : nullptr; s && out.size() < 100000; s = s->next)
      out.push_back(s);
    return out;
  }
  xs_statement* statement(size_t i) {
    auto all = statements();
    return i < all.size() ? all[i] : nullptr;
  }

 private:
  LogCapture log_;  // first, so that it outlives the step's last lines
  StandInStep step_;
  int rc_ = -1;
  int exit_code_ = -1;
};

// One run of the procedure entry over a step's text: its exit code and log.
class RsktstRun {
 public:
  explicit RsktstRun(const std::string& text) {
    StandInStep step(text);
    try {
      zokrskt();
    } catch (const zok_step_exit& e) {
      exit_code_ = e.code;
    }
  }
  int exit_code() const { return exit_code_; }
  const LogCapture& log() const { return log_; }
  const std::vector<std::string>& lines() const { return log_.lines(); }

 private:
  LogCapture log_;
  int exit_code_ = -1;
};

// A catalogue message as the log shows it.
inline std::string catalogue_line(int group, int number, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, number);
  const int n = xpmpstr(0, buf, sizeof buf, group, number, &ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}

inline bool flag_bit(const xs_statement* s, int k) { return (s->flags[k / 8] & (0x80u >> (k % 8))) != 0; }

inline std::string statement_name(const xs_statement* s) {
  std::string n(s->name, sizeof s->name);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}
