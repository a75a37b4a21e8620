// Reading a program: statements split at semicolons, comments removed, and
// grouped into the items the zok program runs in order.
#pragma once

#include <string>
#include <vector>

namespace zok_cli {

struct statement {
  std::string text;   // as written, without the semicolon; comments blanked out
  size_t begin = 0;   // offsets of the statement in the source (through its ';')
  size_t end = 0;
  int line = 0;       // line and column of its first word
  int column = 0;
};

// A fault in the program's text: where it is and what it is.
struct source_error {
  int line = 0;  // 0: none
  int column = 0;
  std::string text;
};

enum class item_kind { libname, options, step, error };

struct item {
  item_kind kind;
  int line = 0;                      // where it starts in the file
  int column = 0;
  std::string name;                  // library name, procedure name
  std::string value;                 // library directory
  std::vector<std::string> words;    // OPTIONS items
  std::string text;                  // a step's statements as written (PROC ... ;)
  std::string message;               // error text
};

// Splits source into statements; a UTF-8 byte-order mark at its start is
// passed over.  Quoted strings may hold semicolons; /* */
// comments and statements that begin with '*' are dropped.  An unterminated
// quote or comment, or a last statement without its semicolon, is reported
// through `error` (line 0 when there is none).
std::vector<statement> split_statements(const std::string& source, source_error& error);

// Groups statements into libname, options, step and error items.
std::vector<item> read_program(const std::string& source);

}  // namespace zok_cli
