// A step record made current for the life of the object, for the parse and
// procedure suites (with the log capture they use).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "core/control.h"
#include "runtime/procstart.h"
#include "zok/log.h"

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
