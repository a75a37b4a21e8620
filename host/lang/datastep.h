// The DATA step: statements compiled as they arrive (variables take their
// type and length where they first appear, as the language defines), then run
// over the input data sets when the step ends.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/table.h"
#include "lang/internal.h"

namespace zok::lang {

class macro_processor;

// ---- tokens -----------------------------------------------------------------------
enum class tok { name, dsname, text, number, format, punct };
struct token {
  tok kind;
  std::string text;  // names as written; texts without their quotes; punctuation
  double value = 0;  // numbers and missing values
  int line = 0;
  bool is(const char* p) const { return kind == tok::punct && text == p; }
  bool word(const char* w) const;  // a name equal to w (upper case) without regard to case
};
// The tokens of one statement (its semicolon dropped), read with the host tokenizer.
std::vector<token> tokenize(const std::string& statement, int line);

// ---- data sets of a run --------------------------------------------------------------
struct ds_name {
  std::string libref;  // upper case; WORK for a one-level name
  std::string member;  // as written
  std::string dir;
  std::string display() const { return libref + "." + upper(member); }
  std::string key() const;  // the same data set however it is spelled
};

// What a run has written so far: kept aside until the run has succeeded.
struct run_context {
  struct pending {
    ds_name name;
    std::shared_ptr<data::table> table;
  };
  std::vector<pending> writes;  // in the order they were first made
  macro_processor* macros = nullptr;
  uint64_t budget = 0;          // statements the run may still carry out

  pending* find(const ds_name& n);
  // A data set as the run sees it: written earlier in the run, else from its
  // library; null when it does not exist.  A file that cannot be read throws.
  std::shared_ptr<const data::table> load(const ds_name& n, int line);
  void write(const ds_name& n, std::shared_ptr<data::table> t);
};

// A one- or two-level data-set name from its text; throws when it is not valid
// or its library is not assigned.
ds_name parse_ds_name(const std::string& text, int line);

// ---- the compiled step -----------------------------------------------------------------
enum : int { T_NUM = data::VAR_NUM, T_CHAR = data::VAR_CHAR };

struct variable {
  std::string name;
  int type = T_NUM;
  int length = 8;
  std::string format, informat, label;
  bool from_input = false;   // read by SET or MODIFY: kept from one iteration to the next
};

struct expr {
  enum kind { number, text, var, call, neg, binary } k = number;
  int type = T_NUM;
  int length = 8;            // character results
  double num = 0;
  std::string str;
  int index = -1;            // variable
  std::string fn;            // function, upper case
  int op = 0;                // binary operator
  std::vector<expr> args;
  int line = 0;
  int height = 1;            // of the expression's tree
};

struct stmt {
  enum kind { assign, if_then, block, loop, output, symput, set, modify } k = block;
  int line = 0;
  std::string text;          // first words, for messages
  int index = -1;            // assigned or loop variable
  expr a, b;                 // value; condition; loop bounds; symput name and value
  std::vector<std::unique_ptr<stmt>> body;  // block and loop
  std::unique_ptr<stmt> then_branch, else_branch;
};

struct ds_options {
  std::vector<std::string> drop;                           // as written
  std::vector<std::pair<std::string, std::string>> rename; // old, new
};

struct input {
  ds_name name;
  std::shared_ptr<const data::table> table;
  std::vector<std::pair<int, int>> columns;  // column of the table, variable it fills
};

class data_step {
 public:
  // Starts a step from its DATA statement.
  data_step(const std::vector<token>& data_statement, int line, run_context& rc);
  ~data_step();
  // Compiles one statement of the step.
  void compile(const std::vector<token>& t, const std::string& text, int line);
  // Runs the step (its output kept aside in the run context).
  void run();

 private:
  int define(const std::string& name, int type, int length, int line);
  int find(const std::string& name) const;
  int variable_for(const std::string& name, int line);
  std::unique_ptr<stmt> statement(const std::vector<token>& t, size_t from, const std::string& text,
                                  int line, bool nested);
  void add(std::unique_ptr<stmt> s, int line);
  void set_statement(const std::vector<token>& t, int line, bool modify, stmt& s);
  void length_statement(const std::vector<token>& t, int line);
  void format_statement(const std::vector<token>& t, int line);

  struct executor;
  struct expr_parser;
  friend struct expr_parser;

  run_context& rc_;
  int line_;
  bool null_output_ = false;
  ds_name out_;
  ds_options out_options_;
  std::vector<variable> vars_;
  std::map<std::string, int> by_name_;  // upper case
  std::vector<input> inputs_;
  bool has_set_ = false, has_modify_ = false, explicit_output_ = false;
  std::vector<std::unique_ptr<stmt>> body_;
  std::vector<stmt*> open_;             // blocks and loops waiting for their END
  int nesting_ = 0;                     // IF-THEN statements being compiled, one in another
};

}  // namespace zok::lang
