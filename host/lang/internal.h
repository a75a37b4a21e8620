// Host-internal pieces of the language processor: the environment record, the
// macro processor and the DATA step, and the error every stage throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/lang.h"
#include "text.h"

namespace zok::lang {

// An option of an environment.
struct option_value {
  bool numeric = false;
  double number = 0;
  std::string text;
  int32_t flags = 0;
};

struct macro_def {
  std::string name;                 // upper case
  std::vector<std::string> params;  // upper case, positional
  std::string body;                 // as written between the definition and %MEND
};

// Macro symbols by upper-case name.
using symbol_table = std::map<std::string, std::string>;

struct environment {
  uint32_t slot = 0;
  uint32_t generation = 0;
  void* task = nullptr;
  std::string name;                 // upper case
  int refs = 0;
  bool active = false;              // xalinit was called and xalterm has not ended it
  host_step* owner = nullptr;       // the step current when it was made
  std::map<std::string, option_value> options;  // upper-case names
  symbol_table globals;
  std::map<std::string, macro_def> macros;
  std::vector<std::string> queue;   // lines waiting to run
  int32_t status = 0;               // of the last run
};

// A failure that ends a run: one ERROR line (the text, without its "ERROR: "),
// and the run's status.
struct run_error {
  int32_t status;
  std::string text;
};

// Runs the lines as one program in the environment; logs at most one ERROR
// line; returns the run status (0 or a HOST_LANG_RUN_... value below 0).
int32_t run_program(environment& env, const std::vector<std::string>& lines);

// ---- shared helpers ---------------------------------------------------------------
using zok::kWhiteSpace;
using zok::trim_both;
using zok::upper;
bool name_start(unsigned char c);
bool name_char(unsigned char c);
// 1 to 32 letters, digits or _, not starting with a digit.
bool valid_name(const std::string& s);
// The first words of a statement (at most `words`, whitespace collapsed) for a message.
std::string first_words(const std::string& text, int words = 3);

}  // namespace zok::lang
