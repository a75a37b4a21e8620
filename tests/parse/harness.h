// Runs the copula grammar over a step's statements the way the procedure
// does (xinit, then xsparse(copulag())) inside a stand-in step, and reads the
// parsed statements back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/stand_in_step.h"
#include "copula/grammar.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

// One parse of a step's text with the copula grammar.
class CopulaParse {
 public:
  explicit CopulaParse(const std::string& text, xs_action_fn callback = nullptr, void* context = nullptr)
      : step_(text, "COPULA") {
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
