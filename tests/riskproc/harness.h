// Runs the unit-test procedure over a step's statements inside a stand-in
// step: the parse alone (xinit, then xsparse(rsktstg()) with the procedure's
// action routine), or the whole entry zokrskt with its exit code.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "common/stand_in_step.h"
#include "riskproc/procedure.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

// One parse of a step's text with the procedure's grammar and action routine.
class RsktstParse {
 public:
  explicit RsktstParse(const std::string& text) : step_(text, "RSKT") {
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
    StandInStep step(text, "RSKT");
    try {
      zokrskt();
    } catch (const zok_step_exit& e) {
      exit_code_ = e.code;
      exit_flags_ = e.flags;
    }
  }
  int exit_code() const { return exit_code_; }
  int exit_flags() const { return exit_flags_; }  // xexit's flags (XEXIT_WITH_ERRORS)
  const LogCapture& log() const { return log_; }
  const std::vector<std::string>& lines() const { return log_.lines(); }

 private:
  LogCapture log_;
  int exit_code_ = -1;
  int exit_flags_ = -1;
};

inline bool flag_bit(const xs_statement* s, int k) { return (s->flags[k / 8] & (0x80u >> (k % 8))) != 0; }

inline std::string statement_name(const xs_statement* s) {
  std::string n(s->name, sizeof s->name);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}
