// The macro processor: reads a program's text, carries out its macro
// statements and calls, resolves symbolic references, drops comments, and
// hands the DATA step one statement at a time.
//
// Statements are handed out as soon as their semicolon is reached, so a step
// that ends inside a macro runs before the rest of the macro is read: symbols a
// step sets with CALL SYMPUT are seen by the text that follows it, and SYMPUT
// finds the local symbol tables of the macros running at that moment.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lang/internal.h"

namespace zok::lang {

// The local symbol table of a running macro.
struct scope {
  std::string macro;
  symbol_table vars;
  scope* parent = nullptr;  // the calling macro's table; null: next is the global one
};

class macro_processor {
 public:
  macro_processor(environment& env, std::string text);
  ~macro_processor();
  macro_processor(const macro_processor&) = delete;
  macro_processor& operator=(const macro_processor&) = delete;

  // The next statement as the DATA step sees it (through its semicolon when it
  // has one), and the line of the program it began on.  False at the end of
  // the text.  A failure throws run_error.
  bool next_statement(std::string& text, int& line, bool& ended);

  // CALL SYMPUT: the symbol in the nearest table that has it; a new one goes to
  // the innermost running macro whose table is not empty, else the global table.
  void symput(const std::string& name, const std::string& value);

  // The line of the program being read.
  int line() const;

 private:
  struct frame;
  enum class mode { statements, expand };

  macro_processor(environment& env, std::string text, scope* sc, int base_line, int depth,
                  uint64_t* budget);

  bool pump();
  bool top_exhausted();
  void emit(char c);
  void emit(const std::string& s);
  frame& top();
  scope* current_scope();
  unsigned char peek(size_t k = 0);
  void advance(size_t n = 1);

  void skip_block_comment();
  void skip_to_semicolon(bool quotes);
  void reference();
  void percent();
  void let_statement();
  void macro_definition();
  void do_loop();
  void call(const macro_def& m);

  std::string read_name();
  void skip_blanks();
  std::string raw_to_semicolon();
  std::string body_to(const char* open, const char* close, const char* what);
  std::string expand(const std::string& text);
  std::string resolve(const std::string& ref);
  const std::string* lookup(const std::string& name);
  void assign(const std::string& name, const std::string& value);
  int64_t eval(const std::string& text, const char* what);

  [[noreturn]] void fail(int32_t status, const std::string& text);

  environment& env_;
  mode mode_;
  int depth_;  // nesting of expansions, to stop runaway recursion
  std::vector<std::unique_ptr<frame>> frames_;
  struct statement {
    std::string text;
    int line;
  };
  std::deque<statement> ready_;  // statements whose semicolon has been reached
  std::string out_;              // the statement being built (all text, when expanding)
  char quote_ = 0;
  int stmt_line_ = 0;
  int base_line_ = 1;
  uint64_t own_budget_ = 0;
  uint64_t* budget_;  // loop iterations and calls left in the whole run
};

}  // namespace zok::lang
