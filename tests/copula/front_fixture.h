// Runs the first half of a copula step the way the module's entry does (the
// procedure start, the step pool, the output set-up, then copinit: callback,
// restriction context, the parse with the real grammar and option
// processing) inside a stand-in step, and reads back the control record and
// the numbers of the group-671 messages the log received.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "copula/options.h"
#include "copula/output_objects.h"
#include "copula/procedure.h"
#include "data/library.h"
#include "e2e/message_text.h"
#include "parse/harness.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"

// The data sets the steps read, written once into WORK.  Member names begin
// with "fr_" so that they meet no other test's data.
inline void front_write_data() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string work = zok_libpath("WORK");
  auto put = [&](const char* member, const std::string& text) { std::ofstream(work + "/" + member + ".csv") << text; };
  put("fr_two", "x,y\n1,2\n2,1\n3,4\n");
  put("fr_one", "x\n1\n2\n");
  put("fr_four", "a,b,c,d\n1,2,3,4\n2,3,4,1\n");
  put("fr_three", "a,b,c\n1,2,3\n2,3,1\n");
  // c is character: never analysed.
  put("fr_mix", "a,b,c,d\n1,2,u,4\n2,3,v,1\n");
  put("fr_char", "a,c\n1,u\n2,v\n");
  // c is declared character by a sidecar.
  put("fr_decl", "a,c\n1,2\n2,3\n");
  std::ofstream(work + "/fr_decl.meta.json")
      << R"({"variables": [{"name": "a", "type": "num"}, {"name": "c", "type": "char", "length": 1}]})";
  put("fr_by", "g,x,y\n1,2,3\n1,3,4\n2,5,1\n");
  put("fr_cor2", "a,b\n1,0.5\n0.5,1\n");
  put("fr_cor3", "a,b,c\n1,0,0\n0,1,0\n0,0,1\n");
  std::string wide, row;
  for (int k = 1; k <= 16; ++k) {
    wide += (k > 1 ? "," : "") + std::string("x") + std::to_string(k);
    row += (k > 1 ? "," : "") + std::to_string(k % 5);
  }
  put("fr_wide", wide + "\n" + row + "\n" + row + "\n");
}

// The 671 messages option processing and the entry can log.
inline const std::vector<int>& front_message_numbers() {
  static const std::vector<int> numbers = {1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  16,  17,
                                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  32,  33,
                                           34, 35, 36, 38, 43, 44, 45, 201, 208, 209, 210, 211};
  return numbers;
}

// A pattern for one catalogue message: its text with every insert standing
// for any text, and the message marks as the formatter renders them.
inline std::regex front_message_pattern(int group, int number) {
  const char* text = nullptr;
  int len = 0;
  if (wkread(group, number, &text, &len) != 0 || !text) return std::regex("$^");
  return std::regex("^" + message_regex(std::string(text, static_cast<size_t>(len))) + "$");
}

// The 671 message numbers whose text one of the log lines shows.
inline std::set<int> front_messages_in(const std::vector<std::string>& lines) {
  std::set<int> found;
  for (int n : front_message_numbers()) {
    const std::regex rx = front_message_pattern(671, n);
    for (const auto& l : lines)
      if (std::regex_search(l, rx)) found.insert(n);
  }
  return found;
}

// One step's first half.  exit_code is -1 when copinit returned, else the
// code the step ended with.
class FrontStep {
 public:
  explicit FrontStep(const std::string& text) : step_((front_write_data(), text), "COPULA") {
    // Long lines stay whole, so that every message is one log line.
    int rc = 0;
    saved_linesize_ = xoptigt("LINESIZE", &rc);
    if (rc != 0) saved_linesize_ = 0;
    zok_option_set("LINESIZE", "256");
    try {
      xinit();
      control.proc = step_.step().proc_block;
      qk_pool_params params{};
      control.step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
      if (!control.step_pool) {
        ADD_FAILURE() << "no step pool";
        return;
      }
      if (wobinit(&control.root, &control.manager, nullptr) != 0) {
        ADD_FAILURE() << "the output set-up failed";
        return;
      }
      copinit(&control);
    } catch (const zok_step_exit& e) {
      exit_code = e.code;
    }
  }
  // The step's pools and data sets go with the stand-in step.
  ~FrontStep() {
    if (saved_linesize_ > 0) zok_option_set("LINESIZE", std::to_string(saved_linesize_).c_str());
  }
  FrontStep(const FrontStep&) = delete;
  FrontStep& operator=(const FrontStep&) = delete;

  std::set<int> messages() const { return front_messages_in(log_.lines()); }
  std::string log() const { return log_.all(); }

  // The statements as the parser left them, procedure statement first.
  std::vector<xs_statement*> statements() {
    std::vector<xs_statement*> out;
    for (xs_statement* s = control.proc ? control.proc->statements : nullptr; s; s = s->next) out.push_back(s);
    return out;
  }
  std::vector<copula_fit_record*> fits() const {
    std::vector<copula_fit_record*> out;
    for (copula_fit_record* f = control.fit_head; f; f = f->next) out.push_back(f);
    return out;
  }
  std::vector<copula_sim_record*> sims() const {
    std::vector<copula_sim_record*> out;
    for (copula_sim_record* s = control.sim_head; s; s = s->next) out.push_back(s);
    return out;
  }
  std::vector<std::string> var_names() const {
    std::vector<std::string> out;
    for (int64_t i = 0; i < control.var_list.count; ++i) {
      const auto* node = static_cast<const copula_name_node*>(control.var_list.items[i]);
      out.emplace_back(node->name, static_cast<size_t>(node->name_length));
    }
    return out;
  }

  copula_control control{};
  int exit_code = -1;

 private:
  int saved_linesize_ = 0;
  LogCapture log_;  // first, so that it outlives the step's last lines
  StandInStep step_;
};

inline std::string record_name(const char* name, int16_t length) {
  return name ? std::string(name, static_cast<size_t>(length)) : std::string();
}
