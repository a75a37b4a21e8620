// Runs the copula grammar over a step's statements the way the procedure
// does (xinit, then xsparse(copulag())) inside a stand-in step, and reads the
// parsed statements back.
#pragma once

#include "core/control.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copula/grammar.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

// Collects log lines while it lives.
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
  std::string all() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_LOG) static_cast<LogCapture*>(arg)->lines_.emplace_back(line, static_cast<size_t>(len));
  }
  std::vector<std::string> lines_;
};

// A step record with its own pool, current while the object lives.
class StandInStep {
 public:
  explicit StandInStep(std::string text) : text_(std::move(text)) {
    gcb_ = zok_gcb();
    saved_step_ = gcb_->step;
    saved_pool_ = gcb_->pool;
    step_.next = saved_step_;
    step_.text = text_.data();
    step_.text_len = static_cast<int64_t>(text_.size());
    std::strcpy(step_.name, "COPULA");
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

// One parse of a step's text with the copula grammar.
class CopulaParse {
 public:
  explicit CopulaParse(const std::string& text, xs_action_fn callback = nullptr, void* context = nullptr)
      : step_(text) {
    try {
      xinit();
      proc_block* pb = step_.step().proc_block;
      pb->action_callback = callback;
      pb->action_context = context;
      rc_ = xsparse(copulag(), nullptr);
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

inline bool flag_bit(const xs_statement* s, int k) { return (s->flags[k / 8] & (0x80u >> (k % 8))) != 0; }

inline std::string statement_name(const xs_statement* s) {
  std::string n(s->name, sizeof s->name);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}

inline std::string slot_text(const xs_option_slot& slot) {
  return slot.text ? std::string(static_cast<const char*>(slot.text)) : std::string();
}

// The names of a name list, checking each block's last-index field.
inline std::vector<std::string> list_names(const xs_option_slot& slot) {
  std::vector<std::string> out;
  for (auto* b = static_cast<const xs_name_block*>(slot.text); b; b = b->next) {
    int at = 0;
    while (at < b->used) {
      const int len = b->names[at];
      out.emplace_back(reinterpret_cast<const char*>(b->names + at + 1), static_cast<size_t>(len));
      at += 1 + len;
    }
    EXPECT_EQ(b->last_index, static_cast<int>(out.size()) - 1);
  }
  return out;
}

inline bool is_missing_value(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}
