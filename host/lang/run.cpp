// One run of the language processor: the program's statements, one after
// another as the macro processor hands them out; global statements at once,
// DATA steps when they end; the data sets written kept aside until the run has
// succeeded, then written, each replaced atomically.
#include <new>

#include "lang/datastep.h"
#include "lang/macro.h"
#include "zok/log.h"

namespace zok::lang {

namespace {

constexpr uint64_t kStatementBudget = 200'000'000;  // statements a run may carry out

[[noreturn]] void fail(int32_t status, const std::string& text) { throw run_error{status, text}; }

// OPTIONS word word=value ...;  A word "NOname" and "name" replace each other.
void options_statement(environment& env, const std::vector<token>& t, const std::string& text,
                       int line) {
  size_t i = 1;
  while (i < t.size()) {
    if (t[i].kind != tok::name)
      fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\" in line " +
                                          std::to_string(line) + " has \"" + t[i].text +
                                          "\" where an option name is needed.");
    const std::string name = upper(t[i].text);
    ++i;
    option_value v;
    if (i < t.size() && t[i].is("=")) {
      ++i;
      if (i >= t.size() || t[i].kind == tok::punct)
        fail(HOST_LANG_RUN_UNSUPPORTED, "The option " + name + "= in line " + std::to_string(line) +
                                            " has no value.");
      v.text = t[i].text;
      ++i;
    }
    env.options.erase("NO" + name);
    if (name.size() > 2 && name.compare(0, 2, "NO") == 0) env.options.erase(name.substr(2));
    env.options[name] = std::move(v);
  }
}

}  // namespace

bool name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 32 || !name_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

// The first words, their control characters shown as blanks, at most 60
// bytes, with "..." when something was left out.
std::string first_words(const std::string& text, int words) {
  std::string out;
  int n = 0;
  bool in_word = false, cut = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    const bool blank = c <= ' ' || c == 0x7F;
    if (blank) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (n == words) {
        cut = true;
        break;
      }
      if (n > 0) out.push_back(' ');
      ++n;
      in_word = true;
    }
    if (out.size() >= 60) {
      cut = true;
      break;
    }
    out.push_back(ch);
  }
  while (!out.empty() && out.back() == ';') out.pop_back();
  return cut ? out + " ..." : out;
}

int32_t run_program(environment& env, const std::vector<std::string>& lines) {
  try {
    std::string program;
    for (const std::string& l : lines) {
      program += l;
      program.push_back('\n');
    }
    macro_processor macros(env, std::move(program));
    run_context rc;
    rc.macros = &macros;
    rc.budget = kStatementBudget;
    std::unique_ptr<data_step> step;

    std::string text;
    int line = 0;
    bool ended = false;
    while (macros.next_statement(text, line, ended)) {
      if (!ended)
        fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\" in line " +
                                            std::to_string(line) + " is not ended by a semicolon.");
      std::vector<token> t = tokenize(text, line);
      if (t.empty()) continue;  // a null statement
      const bool assignment = t.size() > 1 && t[1].is("=");
      if (!assignment && t[0].word("RUN")) {
        if (t.size() != 1)
          fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\" in line " +
                                              std::to_string(line) + " is not run by this processor.");
        if (step) step->run();
        step.reset();
        continue;
      }
      if (!assignment && t[0].word("OPTIONS")) {
        options_statement(env, t, text, line);
        continue;
      }
      if (!assignment && t[0].word("DATA")) {
        if (step) step->run();  // a new step ends the one before
        step.reset();
        step = std::make_unique<data_step>(t, line, rc);
        continue;
      }
      if (step) {
        step->compile(t, text, line);
        continue;
      }
      fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\" in line " +
                                          std::to_string(line) + " is not run by this processor.");
    }
    if (step) step->run();  // the end of the program ends a step
    step.reset();

    for (const run_context::pending& p : rc.writes) {
      std::string err;
      if (data::step_write(p.name.dir, p.name.member, p.name.display(), *p.table, err) != 0)
        fail(HOST_LANG_RUN_NOT_WRITTEN, "The data set " + p.name.display() + " cannot be written: " + err);
    }
    return HOST_LANG_RUN_OK;
  } catch (const run_error& e) {
    xpslog("%1z%s", e.text.c_str());
    return e.status;
  } catch (const std::bad_alloc&) {
    xpslog("%1zThe program ran out of memory.");
    return HOST_LANG_RUN_FAILED;
  }
}

}  // namespace zok::lang
