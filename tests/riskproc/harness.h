// Runs the unit-test procedure over a step's statements inside a stand-in
// step: the parse alone (xinit, then xsparse(rsktstg()) with the procedure's
// action routine), or the whole entry zokrskt with its exit code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stand_in_step.h"
#include "common/step_parse.h"
#include "riskproc/procedure.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

// One parse of a step's text with the procedure's grammar and action routine.
class RsktstParse : public StepParse {
 public:
  explicit RsktstParse(const std::string& text) : StepParse(text, "RSKT", rsktstg, rsktst_action) {}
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
