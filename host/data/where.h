// WHERE clauses inside the host: a clause is parsed into an expression tree
// (never into anything that is run), bound to a data set's variables when it
// is stacked on the data set, and evaluated on every record a read looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zok::data {

struct ds_impl;

enum class where_kind : uint8_t {
  number,    // a number or a missing value
  text,      // a quoted string
  variable,  // a variable of the data set
  upcase,    // UPCASE(args[0])
  negate,    // -args[0]
  compare,   // args[0] op args[1]; 1 or 0
  all,       // every argument holds (AND)
  any,       // some argument holds (OR)
  negation,  // NOT args[0]
};
enum class where_op : uint8_t { eq, ne, lt, le, gt, ge };

struct where_node {
  where_kind kind = where_kind::number;
  where_op op = where_op::eq;
  bool is_text = false;        // the value is a text (known once bound)
  int position = 0;            // where it begins in the clause, from 1
  std::vector<int> args;       // operand nodes
  double number = 0;
  std::string text;            // a text's value; a variable's name as written
  int offset = 0, length = 0;  // a bound variable's place in the record
};

// A clause: its text and its tree; the root is the last node.  A clause is
// nested at most a few dozen levels deep, so evaluating it recursively is
// safe.
struct where_clause {
  std::string text;
  std::vector<where_node> nodes;
};

// Rows of an open data set that every clause stacked on it selects: the
// first such row in from .. to - 1 (to when there is none), the last one
// before `before` (-1 when there is none), and whether one row is selected.
// With nothing stacked every row is selected.
int64_t where_next(const ds_impl* d, int64_t from, int64_t to);
int64_t where_prev(const ds_impl* d, int64_t before);
bool where_selects(const ds_impl* d, int64_t row);

}  // namespace zok::data
