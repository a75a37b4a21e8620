// Runs the copula grammar over a step's statements the way the procedure
// does, inside a stand-in step (common/step_parse.h).
#pragma once

#include <string>

#include "common/step_parse.h"
#include "copula/grammar.h"

// One parse of a step's text with the copula grammar.
class CopulaParse : public StepParse {
 public:
  explicit CopulaParse(const std::string& text, xs_action_fn callback = nullptr, void* context = nullptr)
      : StepParse(text, "COPULA", copulag, callback, context) {}
};
