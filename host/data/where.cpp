// WHERE clauses: a recursive-descent parser that turns the clause's text into
// an expression tree, the binding of that tree to a data set's variables
// (types checked there), and its evaluation on records.
//
// Parsed clauses that are not stacked yet live in a table of handles with
// generations (core/handles.h); the product holds a face naming one.
#include "data/where.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/control.h"
#include "core/handles.h"
#include "data/dataset_impl.h"
#include "zok/log.h"
#include "text.h"

// What the product holds for a parsed clause.
struct host_where {
  // Names an entry of the table of parsed clauses; the functions below never read it directly but
  // map a face to its entry through faces().handle_of, under table_lock.
  uint64_t handle;
};

namespace zok::data {

namespace {

// Each level of parentheses, NOT, unary minus or UPCASE adds one to the depth passed down the
// recursive descent. A check fails once the depth reaches 50, so at most 50 such levels nest and
// the parser's stack use stays bounded. AND and OR chains are read in loops and add no depth.
constexpr int kMaxDepth = 50;      // nesting of parentheses, NOT, minus and UPCASE
// Names longer than this are refused as they are read, before the parser looks them up as keywords
// or variables.
constexpr size_t kMaxName = 32;

// ---- the table of parsed clauses ------------------------------------------------

struct parsed {
  where_clause clause;
  // release_step_clauses uses this to free the clauses the step parsed but never pushed onto a
  // data set.
  host_step* owner;  // the step that parsed it (null outside a step)
};

// Guards both clauses() and faces(); clause_of and every change to the two tables need it held.
std::mutex table_lock;

// Made on first use, so that loading the host allocates nothing for them.
handle_table<parsed>& clauses() {
  // A function-local static is initialised once, on the first call, even when several threads call
  // together.
  static auto* t = new handle_table<parsed>;
  return *t;
}
face_set<host_where>& faces() {
  static auto* f = new face_set<host_where>;
  return *f;
}

// The clause a face names while it is unstacked; null otherwise.  Called
// under table_lock.
parsed* clause_of(const host_where* face) { return clauses().find(faces().handle_of(face)); }

void release_step_clauses(host_step* step) {
  // Declared before the lock guard, so it is destroyed after the guard, and the clauses are freed
  // with the lock released.
  std::vector<std::unique_ptr<parsed>> gone;  // freed outside the lock
  std::lock_guard<std::mutex> g(table_lock);
  std::vector<uint64_t> mine;
  // The handles are gathered first and removed in a second pass, so the table is not changed while
  // for_each walks it.
  clauses().for_each([&](uint64_t h, parsed* p) {
    if (p->owner == step) mine.push_back(h);
  });
  for (uint64_t h : mine) gone.push_back(clauses().remove(h));
}

// Built as a function-local static in xowpars, so the end-of-step hook is registered exactly once,
// on the first parse.
struct registration {
  registration() { zok_step_on_end(release_step_clauses); }
};

// ---- the parser ---------------------------------------------------------------

enum class tok : uint8_t { end, name, number, text, lparen, rparen, compare, and_, or_, not_, minus, bad };

struct token {
  tok type = tok::end;
  // The position of an end token is the text's length plus one. Error messages report these
  // positions.
  int position = 0;  // from 1
  where_op op = where_op::eq;
  double number = 0;
  std::string text;  // a name as written, or a string's value
};

// Only ASCII letters, digits and _ make names. A byte of 0x80 or above fits none of these classes,
// so next() rejects it.
bool name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Grammar, loosest first: OR joins ANDs, AND joins NOTs, NOT applies to a NOT or a comparison, a
// comparison joins two unary values, and a unary value is a minus before a unary value or a
// primary. Nodes are appended after their operands, so each node's arguments have lower indexes,
// and the root is always the last node added. Every parse_* method returns a node index, or -1
// once an error is recorded.
class parser {
 public:
  parser(const char* text, int len) : s_(text), n_(static_cast<size_t>(len)) {}

  // The tree, or false with the error's position and text.
  bool parse(where_clause& out) {
    // The clause keeps its own copy of the text, so errors can quote it after the caller's buffer
    // is gone.
    out.text.assign(s_, n_);
    nodes_ = &out.nodes;
    next();
    // An empty or all-blank clause is reported at position 1.
    if (t_.type == tok::end) return fail(1, "the clause is empty");
    if (parse_or(0) < 0) return false;
    if (t_.type == tok::rparen) return fail(t_.position, "there is no \"(\" for this \")\"");
    if (t_.type != tok::end) return fail(t_.position, "AND, OR or the end of the clause is expected");
    return true;
  }

  int error_position = 0;
  std::string error;

 private:
  // Only the first error is kept. For "a = 1 $" the lexer reports "$", and the later complaint in
  // parse() that the end was expected is dropped.
  bool fail(int position, std::string why) {
    if (error.empty()) {
      error_position = position;
      error = std::move(why);
    }
    // Marking the token bad makes parse_primary and close_paren stop without a message of their
    // own.
    t_.type = tok::bad;
    return false;
  }
  int failed(int position, std::string why) {
    fail(position, std::move(why));
    return -1;
  }

  int add(where_node n) {
    nodes_->push_back(std::move(n));
    return static_cast<int>(nodes_->size()) - 1;
  }

  // Returns 0 past the end, which belongs to no character class, so lookahead such as at(i_ + 1)
  // needs no bounds check.
  unsigned char at(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
  bool more(size_t i) const { return i < n_; }

  // The next token into t_ (a lexical error leaves tok::bad).
  void next() {
    while (more(i_) && blank(at(i_))) ++i_;
    t_ = token{};
    // The position is taken after the blanks are skipped, so it points at the token itself.
    t_.position = static_cast<int>(i_) + 1;
    if (!more(i_)) return;
    const unsigned char c = at(i_);
    if (name_start(c)) {
      size_t j = i_;
      while (more(j) && name_char(at(j))) ++j;
      t_.text.assign(s_ + i_, j - i_);
      // The long name is refused before i_ moves past it, and the token is left bad.
      if (t_.text.size() > kMaxName) {
        fail(t_.position, "the name " + t_.text + " is longer than 32 characters");
        return;
      }
      i_ = j;
      word();
      return;
    }
    // A dot starts a number only when a digit follows it, as in ".5". A dot alone, or a dot before
    // a letter or _, is a missing value.
    if (digit(c) || (c == '.' && digit(at(i_ + 1)))) return number();
    if (c == '.') return missing();
    if (c == '"' || c == '\'') return quoted(c);
    ++i_;
    // Consumes the second character only when it matches, so "<" followed by "5" stays LT and the
    // 5 is read next.
    auto two = [&](unsigned char second) {
      if (more(i_) && at(i_) == second) {
        ++i_;
        return true;
      }
      return false;
    };
    switch (c) {
      case '(':
        t_.type = tok::lparen;
        return;
      case ')':
        t_.type = tok::rparen;
        return;
      case '&':
        t_.type = tok::and_;
        return;
      case '|':
        t_.type = tok::or_;
        return;
      case '-':
        t_.type = tok::minus;
        return;
      case '=':
        t_.type = tok::compare;
        t_.op = where_op::eq;
        return;
      // Alone, these mean NOT; immediately followed by "=", they mean NE. With a blank between, "^
      // =" is read as NOT followed by EQ.
      case '^':
      case '~':
        if (two('=')) {
          t_.type = tok::compare;
          t_.op = where_op::ne;
        } else {
          t_.type = tok::not_;
        }
        return;
      case '<':
        t_.type = tok::compare;
        t_.op = two('=') ? where_op::le : where_op::lt;
        return;
      case '>':
        t_.type = tok::compare;
        t_.op = two('=') ? where_op::ge : where_op::gt;
        return;
      default:
        break;
    }
    char what[48];
    // Bytes that do not print are shown in hex, so the log line stays readable. The longest
    // message fits in the 48-byte buffer.
    if (c >= 0x20 && c < 0x7F)
      std::snprintf(what, sizeof what, "the character \"%c\" is not valid here", c);
    else
      std::snprintf(what, sizeof what, "the byte 0x%02X is not valid here", c);
    fail(t_.position, what);
  }

  // A name: a keyword or a variable.
  void word() {
    // The match is case-blind, so a variable called and, Or, ne and so on cannot be named in a
    // clause. UPCASE is not listed: parse_primary treats it as a function only when "(" follows.
    static const struct {
      const char* word;
      tok type;
      where_op op;
    } keywords[] = {
        {"AND", tok::and_, where_op::eq}, {"OR", tok::or_, where_op::eq},     {"NOT", tok::not_, where_op::eq},
        {"EQ", tok::compare, where_op::eq}, {"NE", tok::compare, where_op::ne}, {"LT", tok::compare, where_op::lt},
        {"LE", tok::compare, where_op::le}, {"GT", tok::compare, where_op::gt}, {"GE", tok::compare, where_op::ge},
    };
    const std::string u = upper(t_.text);
    for (const auto& k : keywords)
      if (u == k.word) {
        t_.type = k.type;
        t_.op = k.op;
        return;
      }
    t_.type = tok::name;
  }

  // Reads digits, an optional fraction, and an exponent only if a digit follows the e and its
  // sign. For "1.5e3" the value is 1500. For "1e" the exponent is not taken, and the trailing e
  // then makes the whole run invalid.
  void number() {
    size_t j = i_;
    while (more(j) && digit(at(j))) ++j;
    if (more(j) && at(j) == '.') {
      ++j;
      while (more(j) && digit(at(j))) ++j;
    }
    if (more(j) && (at(j) == 'e' || at(j) == 'E')) {
      size_t k = j + 1;
      if (more(k) && (at(k) == '+' || at(k) == '-')) ++k;
      if (more(k) && digit(at(k))) {
        j = k;
        while (more(j) && digit(at(j))) ++j;
      }
    }
    const std::string digits(s_ + i_, j - i_);
    size_t end = j;
    while (more(end) && (name_char(at(end)) || at(end) == '.')) ++end;
    if (end != j) {
      fail(t_.position, std::string(s_ + i_, end - i_) + " is not a valid number");
      return;
    }
    // strtod sees only the digits already checked, so it cannot stop early. An overflow such as
    // "1e999" gives an infinity, which the next check refuses.
    t_.number = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(t_.number)) {
      fail(t_.position, digits + " is not a valid number");
      return;
    }
    i_ = j;
    t_.type = tok::number;
  }

  // "." alone, or "._" / ".A" ... ".Z" when no further name character follows.
  void missing() {
    char which = '.';
    const unsigned char c = at(i_ + 1);
    // ".a" is accepted and upper-cased by clearing bit 0x20. In ".ab" or "._x" the dot stands
    // alone as missing and the rest is read as a name, which then fails in the parser.
    if (more(i_ + 1) && (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
        !(more(i_ + 2) && name_char(at(i_ + 2)))) {
      which = static_cast<char>(c == '_' ? '_' : (c & ~0x20));
      i_ += 2;
    } else {
      i_ += 1;
    }
    t_.type = tok::number;
    // The value comes from host_missing_values, indexed by '.', '_' or an upper-case letter.
    t_.number = host_missing_values[static_cast<unsigned char>(which)];
  }

  // Either quote character works. Inside, the other kind is kept as written and a doubled quote
  // stands for one, so 'it''s' reads as it's. An unclosed string is reported at its opening quote.
  void quoted(unsigned char q) {
    size_t j = i_ + 1;
    std::string value;
    for (;;) {
      if (!more(j)) {
        fail(t_.position, "the quoted string is not closed");
        return;
      }
      if (at(j) == q) {
        if (more(j + 1) && at(j + 1) == q) {
          value.push_back(static_cast<char>(q));
          j += 2;
          continue;
        }
        break;
      }
      value.push_back(s_[j++]);
    }
    i_ = j + 1;
    t_.type = tok::text;
    t_.text = std::move(value);
  }

  // The next character after blanks.
  unsigned char peek() const {
    // Used only to tell UPCASE( from a variable called UPCASE, without consuming a token.
    size_t j = i_;
    while (more(j) && blank(at(j))) ++j;
    return at(j);
  }

  // "a OR b OR c" makes one node with three arguments, not nested pairs. The node's position is
  // that of the first OR.
  int parse_or(int depth) {
    const int first = parse_and(depth);
    if (first < 0 || t_.type != tok::or_) return first;
    where_node n;
    n.kind = where_kind::any;
    n.position = t_.position;
    n.args.push_back(first);
    while (t_.type == tok::or_) {
      next();
      const int r = parse_and(depth);
      if (r < 0) return -1;
      n.args.push_back(r);
    }
    return add(std::move(n));
  }

  int parse_and(int depth) {
    const int first = parse_not(depth);
    if (first < 0 || t_.type != tok::and_) return first;
    where_node n;
    n.kind = where_kind::all;
    n.position = t_.position;
    n.args.push_back(first);
    while (t_.type == tok::and_) {
      next();
      const int r = parse_not(depth);
      if (r < 0) return -1;
      n.args.push_back(r);
    }
    return add(std::move(n));
  }

  // NOT binds looser than a comparison, so "NOT x = 1" means NOT (x = 1). The depth is checked
  // before the NOT is consumed, so the error points at it.
  int parse_not(int depth) {
    if (t_.type != tok::not_) return parse_compare(depth);
    where_node n;
    n.kind = where_kind::negation;
    n.position = t_.position;
    if (depth >= kMaxDepth) return failed(t_.position, "the clause is nested too deeply");
    next();
    const int r = parse_not(depth + 1);
    if (r < 0) return -1;
    n.args.push_back(r);
    return add(std::move(n));
  }

  // At most one comparison per operand. In "a = b = c" the second "=" reaches parse(), which
  // reports that AND, OR or the end is expected.
  int parse_compare(int depth) {
    const int a = parse_unary(depth);
    if (a < 0 || t_.type != tok::compare) return a;
    where_node n;
    n.kind = where_kind::compare;
    n.op = t_.op;
    n.position = t_.position;
    next();
    const int b = parse_unary(depth);
    if (b < 0) return -1;
    n.args = {a, b};
    return add(std::move(n));
  }

  // Minus binds tighter than a comparison, and each of "- -x" counts a level of depth.
  int parse_unary(int depth) {
    if (t_.type != tok::minus) return parse_primary(depth);
    where_node n;
    n.kind = where_kind::negate;
    n.position = t_.position;
    if (depth >= kMaxDepth) return failed(t_.position, "the clause is nested too deeply");
    next();
    const int r = parse_unary(depth + 1);
    if (r < 0) return -1;
    n.args.push_back(r);
    return add(std::move(n));
  }

  // ")" closing what began at `open`; the error names the position reached.
  bool close_paren() {
    // On a bad token the error is already recorded, so no second message is made.
    if (t_.type == tok::bad) return false;
    if (t_.type != tok::rparen) return fail(t_.position, "\")\" is expected");
    next();
    return true;
  }

  int parse_primary(int depth) {
    where_node n;
    n.position = t_.position;
    switch (t_.type) {
      case tok::number:
        n.kind = where_kind::number;
        n.number = t_.number;
        next();
        return add(std::move(n));
      case tok::text:
        n.kind = where_kind::text;
        n.is_text = true;
        n.text = std::move(t_.text);
        next();
        return add(std::move(n));
      case tok::name:
        // The argument is a full OR expression between the parentheses. Two tokens are consumed:
        // the name, then the "(".
        if (upper(t_.text) == "UPCASE" && peek() == '(') {
          if (depth >= kMaxDepth) return failed(t_.position, "the clause is nested too deeply");
          next();  // the "("
          next();
          const int r = parse_or(depth + 1);
          if (r < 0 || !close_paren()) return -1;
          n.kind = where_kind::upcase;
          n.args.push_back(r);
          return add(std::move(n));
        }
        n.kind = where_kind::variable;
        n.text = std::move(t_.text);
        next();
        return add(std::move(n));
      case tok::lparen: {
        if (depth >= kMaxDepth) return failed(t_.position, "the clause is nested too deeply");
        next();
        const int r = parse_or(depth + 1);
        if (r < 0 || !close_paren()) return -1;
        // Parentheses add no node; the inner expression's index is returned as it stands.
        return r;
      }
      case tok::bad:
        return -1;
      case tok::end:
        return failed(t_.position, "the clause ends where a value is expected");
      default:
        return failed(t_.position, "a value is expected");
    }
  }

  const char* s_;
  size_t n_;
  size_t i_ = 0;
  token t_;
  std::vector<where_node>* nodes_ = nullptr;
};

void log_error(const std::string& text, int position, const std::string& why) {
  xpslog("%1zWHERE clause \"%*s\", position %d: %s.", static_cast<int>(text.size()), text.data(), position,
         why.c_str());
}

// ---- binding --------------------------------------------------------------------

// Resolves the variables of a copy of the clause against the data set and
// checks the types; 0, or the status with the error's position and text.
int32_t bind(where_clause& c, const ds_impl* d, int* position, std::string* why) {
  // Nodes are visited in index order, and operands always come before their parents. So when a
  // node is checked, the is_text of each argument is already settled, for example that of a
  // variable before the comparison using it.
  for (where_node& n : c.nodes) {
    auto arg_text = [&](size_t k) { return c.nodes[static_cast<size_t>(n.args[k])].is_text; };
    switch (n.kind) {
      case where_kind::variable: {
        const int col = column_index(d->t, n.text.data(), static_cast<int>(n.text.size()));
        if (col < 0) {
          *position = n.position;
          *why = "the variable " + n.text + " is not in " + d->display();
          return XO_BAD_VAR;
        }
        const column& v = d->t.columns[static_cast<size_t>(col)];
        // The offset and length are stored in the node, so evaluation reads the record directly
        // without looking the column up again.
        n.is_text = v.type == VAR_CHAR;
        n.offset = v.offset;
        n.length = v.length;
        break;
      }
      case where_kind::upcase:
        if (!arg_text(0)) {
          *position = n.position;
          *why = "UPCASE takes a text, not a number";
          return XO_WHERE_TYPE;
        }
        n.is_text = true;
        break;
      case where_kind::negate:
        if (arg_text(0)) {
          *position = n.position;
          *why = "a text cannot be negated";
          return XO_WHERE_TYPE;
        }
        break;
      // Operands of AND, OR and NOT are not checked. Evaluation treats a bare value there by its
      // truth, as the default branch of holds shows.
      case where_kind::compare:
        if (arg_text(0) != arg_text(1)) {
          *position = n.position;
          *why = arg_text(0) ? "a text is compared with a number" : "a number is compared with a text";
          return XO_WHERE_TYPE;
        }
        break;
      default:
        break;
    }
  }
  return XO_OK;
}

// ---- evaluation -----------------------------------------------------------------

struct text_value {
  // Points into the record or into a node's string, with no copy and no terminating NUL.
  const unsigned char* p;
  int len;
  bool up;  // read through the upper-case table
};

// Missing values sort below numbers: "._" lowest, then ".", then ".A" to ".Z".
int missing_rank(double v) {
  // Called only when the value is missing. The byte in bits 40 to 47 of the pattern sets the rank:
  // 0xFF gives 0, 0xFE gives 1, 0xFD gives 2, and each lower value one more.
  uint64_t b;
  std::memcpy(&b, &v, 8);
  const unsigned third = static_cast<unsigned>((b >> 40) & 0xFF);
  if (third == 0xFF) return 0;
  if (third == 0xFE) return 1;
  return 2 + (0xFD - static_cast<int>(third));
}

int compare_numbers(double a, double b) {
  // A missing value is below every number, so "x < 0" also selects rows where x is missing.
  const bool ma = host_is_missing(a), mb = host_is_missing(b);
  if (ma || mb) {
    if (ma && mb) {
      const int d = missing_rank(a) - missing_rank(b);
      return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    return ma ? -1 : 1;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Blank-padded comparison: the shorter text reads as followed by blanks.
int compare_texts(const text_value& a, const text_value& b, const uint8_t* up) {
  // "ab" against "ab  " compares equal. "ab" against "abc" compares the pad blank (0x20) with 'c'
  // at the third place and returns -1. Upper-casing is applied to each side separately, through
  // up.
  const int n = a.len > b.len ? a.len : b.len;
  for (int i = 0; i < n; ++i) {
    unsigned ca = i < a.len ? a.p[i] : ' ';
    unsigned cb = i < b.len ? b.p[i] : ' ';
    if (a.up) ca = up[ca];
    if (b.up) cb = up[cb];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

class evaluator {
 public:
  // The upper-case table is taken from zok_gcb() once per evaluator, that is, once per clause and
  // row.
  evaluator(const where_clause& c, const unsigned char* row) : c_(c), row_(row), up_(zok_gcb()->upcase) {}

  bool holds(int i) const {
    const where_node& n = node(i);
    switch (n.kind) {
      case where_kind::compare: {
        int cmp;
        // The first argument decides the kind of comparison; bind has already made both arguments
        // the same kind.
        if (node(n.args[0]).is_text)
          cmp = compare_texts(text(n.args[0]), text(n.args[1]), up_);
        else
          cmp = compare_numbers(number(n.args[0]), number(n.args[1]));
        switch (n.op) {
          case where_op::eq: return cmp == 0;
          case where_op::ne: return cmp != 0;
          case where_op::lt: return cmp < 0;
          case where_op::le: return cmp <= 0;
          case where_op::gt: return cmp > 0;
          case where_op::ge: return cmp >= 0;
        }
        return false;
      }
      case where_kind::all:
        for (int a : n.args)
          if (!holds(a)) return false;
        return true;
      case where_kind::any:
        for (int a : n.args)
          if (holds(a)) return true;
        return false;
      case where_kind::negation:
        return !holds(n.args[0]);
      default:
        // A bare value as a condition: a text holds when it has any non-blank byte. A number holds
        // when it is neither missing nor zero, so "WHERE x" selects 3 but not 0 or a missing
        // value.
        if (n.is_text) {
          const text_value t = text(i);
          for (int k = 0; k < t.len; ++k)
            if (t.p[k] != ' ') return true;
          return false;
        } else {
          const double v = number(i);
          return !host_is_missing(v) && v != 0;
        }
    }
  }

 private:
  const where_node& node(int i) const { return c_.nodes[static_cast<size_t>(i)]; }

  // The default case reads a logical node as a number, 1 when it holds and 0 when it does not.
  double number(int i) const {
    const where_node& n = node(i);
    switch (n.kind) {
      case where_kind::number:
        return n.number;
      case where_kind::variable: {
        double v;
        // Copied byte by byte because a record offset need not be aligned for a double.
        std::memcpy(&v, row_ + n.offset, 8);
        return v;
      }
      case where_kind::negate: {
        const double v = number(n.args[0]);
        // Negating a missing value returns it unchanged, so it stays missing and keeps its rank.
        return host_is_missing(v) ? v : -v;
      }
      default:
        return holds(i) ? 1.0 : 0.0;
    }
  }

  text_value text(int i) const {
    const where_node& n = node(i);
    switch (n.kind) {
      case where_kind::variable:
        return {row_ + n.offset, n.length, false};
      case where_kind::upcase: {
        text_value t = text(n.args[0]);
        t.up = true;
        return t;
      }
      default:
        // Covers string literals. The pointer stays valid as long as the clause lives.
        return {reinterpret_cast<const unsigned char*>(n.text.data()), static_cast<int>(n.text.size()), false};
    }
  }

  const where_clause& c_;
  const unsigned char* row_;
  const uint8_t* up_;
};

}  // namespace

// Every stacked clause must hold, each evaluated from its root, the last node. With no clauses
// every row is selected.
bool where_selects(const ds_impl* d, int64_t row) {
  const unsigned char* r = d->t.row(row);
  for (const auto& c : d->where)
    if (!evaluator(*c, r).holds(static_cast<int>(c->nodes.size()) - 1)) return false;
  return true;
}

// Returns the first selected row in [from, to), or to when there is none. A negative from starts
// at 0. Without clauses, from = 2 and to = 10 give 2, and from = 12 gives 10.
int64_t where_next(const ds_impl* d, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (d->where.empty()) return from < to ? from : to;
  while (from < to && !where_selects(d, from)) ++from;
  return from < to ? from : to;
}

int64_t where_prev(const ds_impl* d, int64_t before) {
  // Returns the last selected row below before, or -1 when there is none. A before past the end is
  // clamped to nobs().
  if (before > d->t.nobs()) before = d->t.nobs();
  int64_t r = before - 1;
  while (r >= 0 && !where_selects(d, r)) --r;
  return r;
}

}  // namespace zok::data

using namespace zok::data;

int32_t xowpars(const char* text, int len, host_where** clause) {
  static registration once;
  // The result is set to null before the other checks, so every failed call leaves null behind.
  if (!clause) return XO_BAD_REQUEST;
  *clause = nullptr;
  if (!text || len < 0) return XO_BAD_REQUEST;
  // Parsing runs without the lock. On a syntax error the error is logged and the unfinished clause
  // is freed here, so nothing enters the table.
  auto p = std::make_unique<parsed>();
  parser ps(text, len);
  if (!ps.parse(p->clause)) {
    log_error(p->clause.text, ps.error_position, ps.error);
    return XO_WHERE_SYNTAX;
  }
  // Records the running step, or null outside one, so the end-of-step hook can free a clause that
  // was never pushed.
  p->owner = zok_gcb()->step;
  std::lock_guard<std::mutex> g(table_lock);
  *clause = faces().make(clauses().add(std::move(p)));
  return XO_OK;
}

int32_t xowpush(host_dataset* ds, host_where* clause, int mode) {
  ds_impl* d = impl_of(ds);
  // Only mode 2 is accepted here, as in xowpop.
  if (!d || mode != 2) return XO_BAD_REQUEST;
  if (!d->readable) return XO_WRONG_MODE;
  int position = 0;
  std::string why, text;
  int32_t rc;
  // Declared outside the block, so it is destroyed after the inner lock guard even on the early
  // return.
  std::unique_ptr<parsed> gone;  // the spent clause, freed outside the lock
  {
    std::lock_guard<std::mutex> g(table_lock);
    parsed* p = clause_of(clause);
    if (!p) return XO_BAD_REQUEST;
    // Binds a copy. When binding fails, the parsed clause stays in the table unbound and the
    // caller can still free it.
    auto bound = std::make_unique<where_clause>(p->clause);
    rc = bind(*bound, d, &position, &why);
    if (rc == XO_OK) {
      // Once the clause is pushed, its face names nothing, so a later xowfree of it returns
      // XO_BAD_REQUEST.
      gone = clauses().remove(faces().handle_of(clause));
      d->where.push_back(std::move(bound));
      return XO_OK;
    }
    // The text is copied under the lock, so the message can be logged after the lock is released.
    text = p->clause.text;
  }
  log_error(text, position, why);
  return rc;
}

int32_t xowpop(host_dataset* ds, int mode) {
  ds_impl* d = impl_of(ds);
  if (!d || mode != 2 || d->where.empty()) return XO_BAD_REQUEST;
  // Drops the most recently pushed clause and destroys its bound copy; nothing returns to the
  // table.
  d->where.pop_back();
  return XO_OK;
}

int32_t xowfree(host_where* clause) {
  // Declared before the guard, so the clause is freed after the lock is released. Only a clause
  // that is not stacked can be freed this way.
  std::unique_ptr<parsed> gone;
  std::lock_guard<std::mutex> g(table_lock);
  gone = clauses().remove(faces().handle_of(clause));
  return gone ? XO_OK : XO_BAD_REQUEST;
}
