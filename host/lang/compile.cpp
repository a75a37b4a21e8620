// The DATA step's compiler: tokens from the host tokenizer, data-set names and
// options, expressions and statements.  Variables take their type and length
// where they first appear in the step, reading the statements in order, as the
// language defines.
#include <algorithm>
#include <cstring>

#include "data/library.h"
#include "lang/datastep.h"
#include "zok/log.h"
#include "zok/parse.h"

namespace zok::lang {

namespace {

// Statements one in another (IF-THEN, DO blocks): enough for any program, few
// enough that neither compiling nor running them can exhaust the stack.
constexpr int kMaxNesting = 100;

// Every compile error leaves by throwing a run_error with the status and the message, so a caller
// never receives a half-built step.
[[noreturn]] void fail(int32_t status, const std::string& text) { throw run_error{status, text}; }

std::string in_line(int line) { return " in line " + std::to_string(line); }

// A statement outside the subset.
[[noreturn]] void not_run(const std::string& text, int line) {
  // The message quotes only the first words of the statement, as first_words trims it.
  fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\"" + in_line(line) +
                                      " is not run by this processor.");
}

// A statement of the subset that is not written as the language requires.
[[noreturn]] void malformed(const std::string& text, int line, const std::string& why) {
  fail(HOST_LANG_RUN_UNSUPPORTED,
       "The statement \"" + first_words(text) + "\"" + in_line(line) + " " + why);
}

// The text between the quotes of a quoted token, doubled quotes undone.
std::string unquote(const char* p, int n) {
  // p includes both quotes, and the opening quote decides which doubled quote collapses. 'it''s'
  // (n=7) gives it's, while "a''b" keeps both single quotes. A token shorter than 2 gives "".
  std::string out;
  if (n < 2) return out;
  const char q = p[0];
  for (int i = 1; i < n - 1; ++i) {
    out.push_back(p[i]);
    if (p[i] == q && i + 1 < n - 1 && p[i + 1] == q) ++i;
  }
  return out;
}

}  // namespace

// Matches a name token case-blind against an upper-case keyword w. The length check comes first so
// tokens that cannot match are never upper-cased.
bool token::word(const char* w) const {
  if (kind != tok::name || text.size() != std::strlen(w)) return false;
  return upper(text) == w;
}

// Runs the host tokenizer over one statement's text, starting at column 1 of the given line. It
// stops at the semicolon or the end of the text, and fails on quoted text that is not closed, bad
// constants, and token kinds it does not handle.
std::vector<token> tokenize(const std::string& s, int line) {
  xs_parse_state st{};
  st.source = s.data();
  st.source_length = static_cast<int64_t>(s.size());
  st.line = line;
  st.column = 1;
  std::vector<token> out;
  // End offset of the previous token, used to tell whether two punctuation characters touch.
  int64_t last_end = -1;
  for (;;) {
    xs_token t{};
    const int k = xttk(&st, &t);
    if (k == XS_ENDJB) break;  // the semicolon, or the end of the text
    token r;
    r.line = t.line;
    r.text.assign(t.text, static_cast<size_t>(t.length));
    // The flags are checked before the kind, so an unclosed quote or a bad constant fails whatever
    // kind the token has.
    if (t.flags & XS_TOKEN_UNTERMINATED)
      fail(HOST_LANG_RUN_UNSUPPORTED, "A quoted text" + in_line(t.line) + " is not closed.");
    if (t.flags & XS_TOKEN_BAD_VALUE)
      fail(HOST_LANG_RUN_UNSUPPORTED, "The constant " + r.text + in_line(t.line) + " is not valid.");
    switch (k) {
      case XS_NAMEX: r.kind = tok::name; break;
      case XS_COMPOUND: r.kind = tok::dsname; break;
      case XS_QS:
        r.kind = tok::text;
        // The token's text is replaced by its contents, without the quotes.
        r.text = unquote(t.text, t.length);
        break;
      case XS_INT:
      case XS_NBR:
      case XS_DATE:
      case XS_TIME:
      case XS_DATETIME:
      case XS_MISSING:
        r.kind = tok::number;
        r.value = t.value;
        break;
      case XS_FMT: r.kind = tok::format; break;
      case 0: {
        r.kind = tok::punct;
        // Two-character operators come as two characters side by side.
        if (r.text == "=" && !out.empty() && out.back().kind == tok::punct && last_end == t.offset &&
            (out.back().text == "^" || out.back().text == "~" || out.back().text == "<" ||
             out.back().text == ">")) {
          // "<" at offset 5 ends at 6, so "=" at offset 6 joins it into "<=". With a blank between
          // them, "=" sits at offset 7 and stays a separate token.
          out.back().text += "=";
          // The end moves to the end of the "=", so adjacency is measured from the joined token.
          last_end = t.offset + t.length;
          continue;
        }
        break;
      }
      default:
        fail(HOST_LANG_RUN_UNSUPPORTED,
             "\"" + r.text + "\"" + in_line(t.line) + " is not run by this processor.");
    }
    last_end = t.offset + t.length;
    out.push_back(std::move(r));
  }
  return out;
}

// ---- data-set names ---------------------------------------------------------------------

std::string ds_name::key() const {
  // The member is lower-cased and joined to the directory by a newline. WORK.A and work.a
  // therefore share a key, as do two librefs assigned to the same directory. The directory is
  // compared as it stands.
  std::string m = member;
  for (char& c : m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return dir + "\n" + m;
}

// A name without a dot is in WORK. "sales.q1" gives libref "SALES" and member "q1". The library is
// validated as written, and the upper-cased libref is used to look up its directory.
ds_name parse_ds_name(const std::string& text, int line) {
  ds_name n;
  const size_t dot = text.find('.');
  std::string lib = dot == std::string::npos ? std::string("WORK") : text.substr(0, dot);
  n.member = dot == std::string::npos ? text : text.substr(dot + 1);
  n.libref = upper(lib);
  if (!zok_libname_valid(lib.c_str()) || !valid_name(n.member))
    fail(HOST_LANG_RUN_FAILED, "\"" + first_words(text, 1) + "\"" + in_line(line) +
                                   " is not a valid data set name.");
  // The library's directory is resolved now, at compile time, and kept in the name.
  const char* dir = zok_libpath(n.libref.c_str());
  if (!dir) fail(HOST_LANG_RUN_FAILED, "The library " + n.libref + in_line(line) + " is not assigned.");
  n.dir = dir;
  return n;
}

// Linear search over the pending writes by key, so names that differ only in case or libref match
// the same entry.
run_context::pending* run_context::find(const ds_name& n) {
  const std::string k = n.key();
  for (pending& p : writes)
    if (p.name.key() == k) return &p;
  return nullptr;
}

std::shared_ptr<const data::table> run_context::load(const ds_name& n, int line) {
  // A pending write wins over the disk and is returned as it stands, null included, so the step
  // sees its own output.
  if (pending* p = find(n)) return p->table;
  // What the running step has written or deleted counts.
  auto t = std::make_shared<data::table>();
  std::string err;
  const int rc = data::step_read(n.dir, n.member, *t, err);
  // step_read gives 1 for a data set that does not exist. Returning null lets each caller choose
  // its own message, and any other failure stops the step.
  if (rc == 1) return nullptr;
  if (rc != 0)
    fail(HOST_LANG_RUN_FAILED, "The data set " + n.display() + in_line(line) + " cannot be read: " + err);
  return t;
}

// An existing entry with the same key keeps its place in writes and takes the new table; otherwise
// the name is appended.
void run_context::write(const ds_name& n, std::shared_ptr<data::table> t) {
  if (pending* p = find(n)) {
    p->table = std::move(t);
    return;
  }
  writes.push_back({n, std::move(t)});
}

// ---- the step ---------------------------------------------------------------------------

namespace {

// "( DROP = a b RENAME = ( a = b ... ) )" after a data-set name; i is at "(".
ds_options read_options(const std::vector<token>& t, size_t& i, const std::string& text, int line) {
  // On return, i is just past the closing ")". "( DROP = a b RENAME = ( x = y ) )" gives drop {a,
  // b} and rename {(x, y)}.
  ds_options o;
  ++i;  // (
  for (;;) {
    if (i >= t.size()) malformed(text, line, "has a data set option list that is not closed.");
    if (t[i].is(")")) {
      ++i;
      return o;
    }
    if (t[i].kind != tok::name || i + 1 >= t.size() || !t[i + 1].is("="))
      malformed(text, line, "has a data set option that is not of the form NAME=value.");
    const std::string opt = upper(t[i].text);
    i += 2;
    if (opt == "DROP") {
      size_t n = 0;
      // The DROP list stops at a name followed by "=", which starts the next option. In "DROP=a b
      // RENAME=(...)", RENAME is not taken as a variable.
      while (i < t.size() && t[i].kind == tok::name && !(i + 1 < t.size() && t[i + 1].is("="))) {
        o.drop.push_back(t[i].text);
        ++i;
        ++n;
      }
      if (n == 0) malformed(text, line, "has a DROP= option without variables.");
    } else if (opt == "RENAME") {
      if (i >= t.size() || !t[i].is("(")) malformed(text, line, "has a RENAME= option without its list.");
      ++i;
      while (i < t.size() && !t[i].is(")")) {
        // Each pair uses three tokens, old, "=" and new, and only the new name's validity is
        // checked here.
        if (i + 2 >= t.size() || t[i].kind != tok::name || !t[i + 1].is("=") || t[i + 2].kind != tok::name)
          malformed(text, line, "has a RENAME= list that is not made of old=new pairs.");
        if (!valid_name(t[i + 2].text))
          malformed(text, line, "renames a variable to a name that is not valid.");
        o.rename.emplace_back(t[i].text, t[i + 2].text);
        i += 3;
      }
      // The loop ended because the tokens ran out, not at ")".
      if (i >= t.size()) malformed(text, line, "has a RENAME= list that is not closed.");
      ++i;
    } else {
      fail(HOST_LANG_RUN_UNSUPPORTED, "The data set option " + opt + "=" + in_line(line) +
                                          " is not run by this processor.");
    }
  }
}

// Case-blind comparison of names.
bool same(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

}  // namespace

// t[0] is the DATA keyword. Exactly one output follows, either _NULL_ (no output) or a data-set
// name with optional options.
data_step::data_step(const std::vector<token>& t, int line, run_context& rc) : rc_(rc), line_(line) {
  const std::string text = "data";
  size_t i = 1;
  if (i >= t.size() || (t[i].kind != tok::name && t[i].kind != tok::dsname))
    fail(HOST_LANG_RUN_UNSUPPORTED,
         "A DATA statement without a data set name" + in_line(line) + " is not run by this processor.");
  // _NULL_ sets null_output_ and leaves out_ default-constructed.
  if (t[i].kind == tok::name && same(t[i].text, "_NULL_")) {
    null_output_ = true;
    ++i;
  } else {
    out_ = parse_ds_name(t[i].text, line);
    ++i;
    if (i < t.size() && t[i].is("(")) out_options_ = read_options(t, i, text, line);
  }
  // Any token left over means a second name or stray text.
  if (i != t.size())
    fail(HOST_LANG_RUN_UNSUPPORTED, "The DATA statement" + in_line(line) +
                                        " names more than one data set or has options after its "
                                        "names; only one output data set is run by this processor.");
}

data_step::~data_step() = default;

// by_name_ maps the upper-cased name to an index into vars_, or the result is -1 when the name is
// not found.
int data_step::find(const std::string& name) const {
  auto it = by_name_.find(upper(name));
  return it == by_name_.end() ? -1 : it->second;
}

// An existing variable is returned unchanged, so a variable's first appearance fixes its type and
// length. Callers compare types themselves.
int data_step::define(const std::string& name, int type, int length, int line) {
  int v = find(name);
  if (v >= 0) return v;
  if (!valid_name(name))
    fail(HOST_LANG_RUN_UNSUPPORTED, "\"" + first_words(name, 1) + "\"" + in_line(line) +
                                        " is not a valid variable name.");
  // Longest character variable, in bytes.
  if (type == T_CHAR && length > 32767)
    fail(HOST_LANG_RUN_UNSUPPORTED, "The character variable " + name + in_line(line) +
                                        " would be longer than 32767 bytes.");
  variable x;
  x.name = name;
  x.type = type;
  x.length = length;
  vars_.push_back(std::move(x));
  // The stored index is the variable's position in vars_. vars_ is only appended to here, so
  // indexes held by expressions and statements stay valid.
  by_name_[upper(name)] = static_cast<int>(vars_.size() - 1);
  return static_cast<int>(vars_.size() - 1);
}

// A variable an expression reads: one that first appears there is numeric.
int data_step::variable_for(const std::string& name, int line) {
  int v = find(name);
  // A variable first read in an expression is numeric with length 8.
  return v >= 0 ? v : define(name, T_NUM, 8, line);
}

// ---- expressions ------------------------------------------------------------------------

namespace {

// Codes start at 1, so 0 can mean "no operator", as comparison_op returns.
enum : int { OP_ADD = 1, OP_SUB, OP_MUL, OP_DIV, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_AND, OP_OR };

struct function_def {
  const char* name;
  int min_args, max_args;
  int arg_types[3];  // of the first arguments; the rest repeat the last
  int result;
};

// Argument counts are inclusive ranges: MAX takes 2 to 1000 numeric arguments, and OPEN takes one
// or two character ones.
constexpr function_def functions[] = {
    {"UPCASE", 1, 1, {T_CHAR}, T_CHAR},
    {"LENGTH", 1, 1, {T_CHAR}, T_NUM},
    {"INDEXW", 2, 2, {T_CHAR, T_CHAR}, T_NUM},
    {"MAX", 2, 1000, {T_NUM}, T_NUM},
    {"OPEN", 1, 2, {T_CHAR, T_CHAR}, T_NUM},
    {"CLOSE", 1, 1, {T_NUM}, T_NUM},
    {"ATTRN", 2, 2, {T_NUM, T_CHAR}, T_NUM},
    {"VARNAME", 2, 2, {T_NUM, T_NUM}, T_CHAR},
    {"VARLEN", 2, 2, {T_NUM, T_NUM}, T_NUM},
};

// Exact comparison: the caller upper-cases the name first.
const function_def* function_named(const std::string& n) {
  for (const auto& f : functions)
    if (n == f.name) return &f;
  return nullptr;
}

const char* type_name(int type) { return type == T_CHAR ? "character" : "numeric"; }

}  // namespace

// A recursive-descent parser with one method per precedence level, from lowest to highest: OR,
// AND, one comparison, + and -, * and /, unary signs, and primaries. i is held by reference, so
// the statement sees where the expression ended. step is used to define variables as they first
// appear.
struct data_step::expr_parser {
  data_step& step;
  const std::vector<token>& t;
  size_t& i;
  const std::string& text;
  int line;
  // Counts the active parse and unary recursions, limited to 200 so deep parentheses or chains of
  // signs cannot exhaust the stack.
  int depth = 0;

  [[noreturn]] void bad(const std::string& why) { malformed(text, line, why); }

  [[noreturn]] void conversion(int want, int have) {
    fail(HOST_LANG_RUN_UNSUPPORTED, "The statement \"" + first_words(text) + "\"" + in_line(line) +
                                        " uses a " + type_name(have) + " value where a " +
                                        type_name(want) +
                                        " one is needed; type conversion is not run by this processor.");
  }

  // No type conversion exists, so a value of the wrong type fails the step.
  void need(const expr& e, int type) {
    if (e.type != type) conversion(type, e.type);
  }

  bool at_word(const char* w) const { return i < t.size() && t[i].word(w); }
  bool at(const char* p) const { return i < t.size() && t[i].is(p); }

  expr parse() {
    if (++depth > 200) bad("nests its expression too deeply.");
    expr e = disjunction();
    --depth;
    return e;
  }

  // A node over its operands; trees are kept shallow enough to walk recursively.
  void grow(expr& e) {
    // A node is one level taller than its tallest operand. A left-leaning chain a+b+c+... grows
    // one level per operator and fails after 1000, and each leaf keeps its default height.
    for (const expr& a : e.args) e.height = std::max(e.height, a.height + 1);
    if (e.height > 1000) bad("has an expression too long to run.");
  }

  expr combine(int op, expr l, expr r, int type) {
    expr e;
    e.k = expr::binary;
    e.op = op;
    e.type = type;
    e.line = line;
    e.args.push_back(std::move(l));
    e.args.push_back(std::move(r));
    grow(e);
    return e;
  }

  expr disjunction() {
    expr l = conjunction();
    // Left-associative: a OR b OR c builds (a OR b) OR c.
    while (at_word("OR")) {
      ++i;
      expr r = conjunction();
      need(l, T_NUM);
      need(r, T_NUM);
      l = combine(OP_OR, std::move(l), std::move(r), T_NUM);
    }
    return l;
  }

  expr conjunction() {
    expr l = comparison();
    while (at_word("AND")) {
      ++i;
      expr r = comparison();
      need(l, T_NUM);
      need(r, T_NUM);
      l = combine(OP_AND, std::move(l), std::move(r), T_NUM);
    }
    return l;
  }

  int comparison_op() const {
    if (i >= t.size()) return 0;
    const token& k = t[i];
    if (k.is("=") || k.word("EQ")) return OP_EQ;
    // "^=" and "~=" reach here as single tokens because tokenize joined them.
    if (k.is("^=") || k.is("~=") || k.word("NE")) return OP_NE;
    if (k.is("<") || k.word("LT")) return OP_LT;
    if (k.is("<=") || k.word("LE")) return OP_LE;
    if (k.is(">") || k.word("GT")) return OP_GT;
    if (k.is(">=") || k.word("GE")) return OP_GE;
    return 0;
  }

  expr comparison() {
    expr l = sum();
    // A single comparison, not a loop: in "a < b < c", the second "<" is left for the caller,
    // which rejects it as a token it does not expect.
    if (int op = comparison_op()) {
      ++i;
      expr r = sum();
      // Both sides may be character or both numeric; the result is numeric either way.
      if (l.type != r.type) conversion(l.type, r.type);
      l = combine(op, std::move(l), std::move(r), T_NUM);
    }
    return l;
  }

  expr sum() {
    expr l = product();
    while (at("+") || at("-")) {
      const int op = t[i].is("+") ? OP_ADD : OP_SUB;
      ++i;
      expr r = product();
      need(l, T_NUM);
      need(r, T_NUM);
      l = combine(op, std::move(l), std::move(r), T_NUM);
    }
    return l;
  }

  expr product() {
    expr l = unary();
    while (at("*") || at("/")) {
      const int op = t[i].is("*") ? OP_MUL : OP_DIV;
      ++i;
      expr r = unary();
      need(l, T_NUM);
      need(r, T_NUM);
      l = combine(op, std::move(l), std::move(r), T_NUM);
    }
    return l;
  }

  expr unary() {
    // A leading "+" returns its operand after checking that it is numeric. "-" wraps its operand
    // in a neg node. Each sign counts toward the depth limit, so "- - - x" cannot recurse without
    // bound.
    if (at("-") || at("+")) {
      const bool neg = t[i].is("-");
      ++i;
      if (++depth > 200) bad("nests its expression too deeply.");
      expr e = unary();
      --depth;
      need(e, T_NUM);
      if (!neg) return e;
      expr n;
      n.k = expr::neg;
      n.type = T_NUM;
      n.line = line;
      n.args.push_back(std::move(e));
      grow(n);
      return n;
    }
    return primary();
  }

  expr primary() {
    if (i >= t.size()) bad("ends where a value is needed.");
    const token& k = t[i];
    expr e;
    e.line = line;
    if (k.kind == tok::number) {
      ++i;
      e.k = expr::number;
      e.num = k.value;
      return e;
    }
    if (k.kind == tok::text) {
      ++i;
      e.k = expr::text;
      e.type = T_CHAR;
      e.str = k.text.empty() ? std::string(" ") : k.text;  // an empty text is one blank
      // The length is that of the text after unquoting, so 'abc' has length 3.
      e.length = static_cast<int>(e.str.size());
      return e;
    }
    if (k.is("(")) {
      ++i;
      e = parse();
      // The parenthesised expression is parsed from the lowest level, so anything may appear
      // inside.
      if (!at(")")) bad("has a parenthesis that is not closed.");
      ++i;
      return e;
    }
    if (k.kind != tok::name) bad("has \"" + k.text + "\" where a value is needed.");
    ++i;
    // A name without "(" is a variable, defined as numeric if this is its first appearance.
    if (!at("(")) {
      e.k = expr::var;
      e.index = step.variable_for(k.text, line);
      e.type = step.vars_[e.index].type;
      e.length = step.vars_[e.index].length;
      return e;
    }
    return call(k.text);
  }

  // An unknown function fails before its arguments are parsed.
  expr call(const std::string& name) {
    const std::string fn = upper(name);
    const function_def* f = function_named(fn);
    if (!f)
      fail(HOST_LANG_RUN_UNSUPPORTED, "The function " + fn + in_line(line) +
                                          " is not run by this processor.");
    ++i;  // (
    expr e;
    e.k = expr::call;
    e.fn = fn;
    e.line = line;
    // Empty parentheses give zero arguments, which are then checked against min_args.
    if (!at(")")) {
      for (;;) {
        e.args.push_back(parse());
        if (at(",")) {
          ++i;
          continue;
        }
        break;
      }
    }
    if (!at(")")) bad("has a call of " + fn + " that is not closed.");
    ++i;
    const int n = static_cast<int>(e.args.size());
    if (n < f->min_args || n > f->max_args)
      malformed(text, line, "calls " + fn + " with " + std::to_string(n) + " argument" +
                                (n == 1 ? "" : "s") + ".");
    // Argument a takes the type in slot min(a, 2). A slot left empty in the table is
    // zero-initialised and falls back to the first type, so MAX(x, y, z) checks every argument as
    // numeric.
    for (int a = 0; a < n; ++a) need(e.args[a], f->arg_types[std::min(a, 2)] ? f->arg_types[std::min(a, 2)] : f->arg_types[0]);
    grow(e);
    e.type = f->result;
    // UPCASE keeps its argument's length and VARNAME gets 200; every other call keeps the default
    // length.
    if (fn == "UPCASE") e.length = e.args[0].length;
    if (fn == "VARNAME") e.length = 200;
    return e;
  }
};

// ---- statements -------------------------------------------------------------------------

void data_step::compile(const std::vector<token>& t, const std::string& text, int line) {
  // A bare END closes the innermost open DO block.
  if (t[0].word("END") && t.size() == 1) {
    if (open_.empty()) malformed(text, line, "has no DO to end.");
    open_.pop_back();
    return;
  }
  // "ELSE =" is an assignment to a variable named ELSE, not an ELSE clause.
  if (t[0].word("ELSE") && !(t.size() > 1 && t[1].is("="))) {
    auto& container = open_.empty() ? body_ : open_.back()->body;
    stmt* cand = nullptr;
    stmt* p = container.empty() ? nullptr : container.back().get();
    // Walks down the last statement's IF chain to the deepest IF without an ELSE. In "IF a THEN IF
    // b THEN x=1;" the first ELSE binds to IF b. A second ELSE follows IF b's ELSE branch and
    // binds to IF a.
    while (p && p->k == stmt::if_then) {
      if (p->else_branch) {
        p = p->else_branch.get();
      } else {
        cand = p;
        p = p->then_branch.get();
      }
    }
    if (!cand) malformed(text, line, "follows no IF-THEN statement.");
    if (open_.size() >= kMaxNesting) malformed(text, line, "nests its blocks too deeply.");
    // The branch is parsed as nested, so LENGTH and FORMAT cannot be an ELSE branch.
    cand->else_branch = statement(t, 1, text, line, true);
    stmt* branch = cand->else_branch.get();
    // ELSE DO opens a block, and the statements that follow go into it until END.
    if (branch->k == stmt::block || branch->k == stmt::loop) open_.push_back(branch);
    return;
  }
  std::unique_ptr<stmt> s = statement(t, 0, text, line, false);
  if (s) add(std::move(s), line);
}

// Statements go into the innermost open DO block, or into the step's body when none is open.
void data_step::add(std::unique_ptr<stmt> s, int line) {
  if (open_.size() >= kMaxNesting) malformed(s->text, line, "nests its blocks too deeply.");
  auto& container = open_.empty() ? body_ : open_.back()->body;
  stmt* raw = s.get();
  container.push_back(std::move(s));
  // A DO opens itself. IF ... THEN DO opens its THEN block, so the statements that follow fill
  // that block until END.
  if (raw->k == stmt::block || raw->k == stmt::loop) open_.push_back(raw);
  if (raw->k == stmt::if_then &&
      (raw->then_branch->k == stmt::block || raw->then_branch->k == stmt::loop))
    open_.push_back(raw->then_branch.get());
}

// Parses one statement from token `from`. nested is true for THEN and ELSE branches. Returns null
// for LENGTH and FORMAT, which act only on variable attributes at compile time.
std::unique_ptr<stmt> data_step::statement(const std::vector<token>& t, size_t from,
                                           const std::string& text, int line, bool nested) {
  if (from >= t.size()) malformed(text, line, "ends where a statement is needed.");
  // nesting_ counts the IF-THEN levels within a single statement, such as IF a THEN IF b THEN ...
  if (nesting_ >= kMaxNesting) malformed(text, line, "nests its IF statements too deeply.");
  auto s = std::make_unique<stmt>();
  s->line = line;
  s->text = first_words(text);
  size_t i = from;
  if (t[i].kind != tok::name) not_run(text, line);

  // name = expression
  if (i + 1 < t.size() && t[i + 1].is("=")) {
    // The value is parsed before the target is looked up. With a new x, "x = x + 1" has already
    // defined x as numeric through variable_for. "name = 'abc'" defines a character variable of
    // length 3.
    const std::string& name = t[i].text;
    i += 2;
    expr_parser p{*this, t, i, text, line};
    expr value = p.parse();
    // The value must use up the rest of the statement.
    if (i != t.size()) malformed(text, line, "has more after its value than this processor runs.");
    int v = find(name);
    if (v < 0) v = define(name, value.type, value.type == T_CHAR ? value.length : 8, line);
    if (vars_[v].type != value.type) p.conversion(vars_[v].type, value.type);
    s->k = stmt::assign;
    s->index = v;
    s->a = std::move(value);
    return s;
  }

  const std::string kw = upper(t[i].text);
  // The THEN branch is parsed recursively from the token after THEN within the same statement, so
  // it may itself be an IF.
  if (kw == "IF") {
    ++i;
    expr_parser p{*this, t, i, text, line};
    expr cond = p.parse();
    p.need(cond, T_NUM);
    if (i >= t.size() || !t[i].word("THEN"))
      malformed(text, line, "has no THEN (an IF without THEN is not run by this processor).");
    s->k = stmt::if_then;
    s->a = std::move(cond);
    ++nesting_;
    s->then_branch = statement(t, i + 1, text, line, true);
    --nesting_;
    return s;
  }
  if (kw == "DO") {
    ++i;
    // A DO with nothing after it is a plain block that END will close.
    if (i == t.size()) {
      s->k = stmt::block;
      return s;
    }
    if (t[i].kind != tok::name || i + 1 >= t.size() || !t[i + 1].is("="))
      not_run(text, line);  // DO WHILE, DO UNTIL, ...
    const std::string& name = t[i].text;
    i += 2;
    expr_parser p{*this, t, i, text, line};
    expr from_e = p.parse();
    p.need(from_e, T_NUM);
    if (i >= t.size() || !t[i].word("TO"))
      malformed(text, line, "has no TO (only DO i = a TO b is run by this processor).");
    ++i;
    expr to_e = p.parse();
    p.need(to_e, T_NUM);
    if (i != t.size()) not_run(text, line);  // BY, WHILE, UNTIL, lists
    // The loop variable is defined as numeric if new, and it must be numeric if it already exists.
    int v = find(name);
    if (v < 0) v = define(name, T_NUM, 8, line);
    if (vars_[v].type != T_NUM) p.conversion(T_NUM, vars_[v].type);
    s->k = stmt::loop;
    s->index = v;
    s->a = std::move(from_e);
    s->b = std::move(to_e);
    return s;
  }
  if (kw == "OUTPUT") {
    if (t.size() != i + 1) not_run(text, line);  // OUTPUT to a named data set
    // OUTPUT and MODIFY exclude each other in either order. This check catches MODIFY first;
    // set_statement catches OUTPUT first.
    if (has_modify_)
      fail(HOST_LANG_RUN_UNSUPPORTED, "OUTPUT in a MODIFY step" + in_line(line) +
                                          " is not run by this processor.");
    explicit_output_ = true;
    s->k = stmt::output;
    return s;
  }
  if (kw == "CALL") {
    ++i;
    // CALL SYMPUT is the only CALL routine handled. Its value may be of either type.
    if (i >= t.size() || !t[i].word("SYMPUT")) not_run(text, line);
    ++i;
    if (i >= t.size() || !t[i].is("(")) malformed(text, line, "has no argument list.");
    ++i;
    expr_parser p{*this, t, i, text, line};
    expr name = p.parse();
    p.need(name, T_CHAR);
    if (i >= t.size() || !t[i].is(",")) malformed(text, line, "does not give CALL SYMPUT a value.");
    ++i;
    expr value = p.parse();
    // The closing ")" must be the last token.
    if (i >= t.size() || !t[i].is(")") || i + 1 != t.size())
      malformed(text, line, "does not close the arguments of CALL SYMPUT.");
    s->k = stmt::symput;
    s->a = std::move(name);
    s->b = std::move(value);
    return s;
  }
  if (kw == "SET" || kw == "MODIFY") {
    set_statement(t, line, kw == "MODIFY", *s);
    return s;
  }
  // LENGTH and FORMAT are taken only as whole statements, never as a THEN or ELSE branch.
  if (!nested && kw == "LENGTH") {
    length_statement(t, line);
    return nullptr;
  }
  if (!nested && kw == "FORMAT") {
    format_statement(t, line);
    return nullptr;
  }
  not_run(text, line);
}

void data_step::set_statement(const std::vector<token>& t, int line, bool modify, stmt& s) {
  const std::string text = modify ? "modify" : "set";
  // Only one SET or MODIFY statement is allowed per step.
  if (has_set_ || has_modify_)
    fail(HOST_LANG_RUN_UNSUPPORTED, "A second SET or MODIFY statement in a step" + in_line(line) +
                                        " is not run by this processor.");
  // The number of variables defined before this statement, so that lengths are widened only for
  // variables this statement introduces.
  const size_t before = vars_.size();
  size_t i = 1;
  if (i >= t.size()) malformed(text, line, "names no data set.");
  while (i < t.size()) {
    // A name followed by "=" is a statement option such as END=, which is not handled.
    if ((t[i].kind != tok::name && t[i].kind != tok::dsname) || (i + 1 < t.size() && t[i + 1].is("=")))
      fail(HOST_LANG_RUN_UNSUPPORTED, "\"" + t[i].text + "\" of the " + upper(text) + " statement" +
                                          in_line(line) + " is not run by this processor (only data set names and their options).");
    input in;
    in.name = parse_ds_name(t[i].text, line);
    ++i;
    ds_options o;
    if (i < t.size() && t[i].is("(")) {
      if (modify)
        fail(HOST_LANG_RUN_UNSUPPORTED, "Data set options of MODIFY" + in_line(line) +
                                            " are not run by this processor.");
      o = read_options(t, i, text, line);
    }
    // load returns the step's pending writes before anything on disk.
    in.table = rc_.load(in.name, line);
    if (!in.table)
      fail(HOST_LANG_RUN_FAILED, "The data set " + in.name.display() + in_line(line) + " does not exist.");
    const data::table& tb = *in.table;
    auto column_of = [&](const std::string& n) {
      for (size_t c = 0; c < tb.columns.size(); ++c)
        if (same(tb.columns[c].name, n)) return static_cast<int>(c);
      return -1;
    };
    std::vector<bool> dropped(tb.columns.size(), false);
    std::vector<std::string> names(tb.columns.size());
    for (size_t c = 0; c < tb.columns.size(); ++c) names[c] = tb.columns[c].name;
    // DROP is applied before RENAME, so renaming a dropped variable fails as if it were absent.
    for (const std::string& d : o.drop) {
      int c = column_of(d);
      if (c < 0)
        fail(HOST_LANG_RUN_FAILED, "The variable " + d + " in the DROP= list" + in_line(line) +
                                       " is not in " + in.name.display() + ".");
      dropped[c] = true;
    }
    for (const auto& [old_name, new_name] : o.rename) {
      int c = column_of(old_name);
      if (c < 0 || dropped[c])
        fail(HOST_LANG_RUN_FAILED, "The variable " + old_name + " in the RENAME= list" + in_line(line) +
                                       " is not in " + in.name.display() + ".");
      names[c] = new_name;
    }
    // Checks every pair of surviving names: RENAME=(a=b) on a data set that already has b gives
    // two variables named b and fails.
    for (size_t c = 0; c < names.size(); ++c)
      for (size_t d = c + 1; d < names.size(); ++d)
        if (!dropped[c] && !dropped[d] && same(names[c], names[d]))
          fail(HOST_LANG_RUN_FAILED, "Renaming in " + in.name.display() + in_line(line) +
                                         " gives two variables the name " + names[c] + ".");
    for (size_t c = 0; c < tb.columns.size(); ++c) {
      if (dropped[c]) continue;
      const data::column& col = tb.columns[c];
      // Matched by the name after renaming, so a renamed column joins any variable of its new
      // name.
      int v = find(names[c]);
      if (v < 0) {
        v = define(names[c], col.type, col.length, line);
        // Format, informat and label come from the first data set that defines the variable.
        vars_[v].format = col.format;
        vars_[v].informat = col.informat;
        vars_[v].label = col.label;
      } else {
        variable& x = vars_[v];
        if (x.type != col.type)
          fail(HOST_LANG_RUN_FAILED, "The variable " + x.name + in_line(line) +
                                         " has been defined as both character and numeric.");
        // A variable the concatenated data sets bring in takes the longest of
        // their lengths, so that no value is cut.
        if (static_cast<size_t>(v) >= before && col.length > x.length) x.length = col.length;
        // Later data sets fill only an empty format or label; the informat is never filled this
        // way.
        if (x.format.empty()) x.format = col.format;
        if (x.label.empty()) x.label = col.label;
      }
      vars_[v].from_input = true;
      // Pairs each kept column of the table with its variable index.
      in.columns.emplace_back(static_cast<int>(c), v);
    }
    inputs_.push_back(std::move(in));
    // Checked after the first name is processed, so MODIFY takes exactly one data set.
    if (modify && i != t.size())
      fail(HOST_LANG_RUN_UNSUPPORTED, "MODIFY of more than one data set" + in_line(line) +
                                          " is not run by this processor.");
  }
  if (modify) {
    // Keys are compared, so MODIFY work.a matches DATA A.
    if (null_output_ || out_.key() != inputs_[0].name.key())
      fail(HOST_LANG_RUN_UNSUPPORTED, "MODIFY " + inputs_[0].name.display() + in_line(line) +
                                          " must name the data set of its DATA statement.");
    if (!out_options_.drop.empty() || !out_options_.rename.empty())
      fail(HOST_LANG_RUN_UNSUPPORTED, "Data set options of a MODIFY step's DATA statement" +
                                          in_line(line) + " are not run by this processor.");
    if (explicit_output_)
      fail(HOST_LANG_RUN_UNSUPPORTED, "OUTPUT in a MODIFY step" + in_line(line) +
                                          " is not run by this processor.");
    has_modify_ = true;
    s.k = stmt::modify;
  } else {
    has_set_ = true;
    s.k = stmt::set;
  }
}

// Groups of names take the length that follows them, with an optional "$" token marking character.
// "LENGTH a b $ 10 c 8" makes a and b character of length 10, and c numeric.
void data_step::length_statement(const std::vector<token>& t, int line) {
  const std::string text = "length";
  size_t i = 1;
  std::vector<std::string> names;
  if (i >= t.size()) malformed(text, line, "names no variable.");
  while (i < t.size()) {
    if (t[i].kind == tok::name) {
      names.push_back(t[i].text);
      ++i;
      continue;
    }
    int type = T_NUM;
    if (t[i].is("$")) {
      type = T_CHAR;
      ++i;
    }
    if (i >= t.size() || t[i].kind != tok::number || names.empty())
      malformed(text, line, "is not of the form LENGTH names [$] length ...;.");
    const double n = t[i].value;
    ++i;
    // The int64 round trip rejects fractions: 8.5 fails.
    const bool whole = n == static_cast<double>(static_cast<int64_t>(n));
    // Character lengths may be 1 to 32767, and numeric ones 3 to 8.
    if (!whole || (type == T_CHAR && (n < 1 || n > 32767)) || (type == T_NUM && (n < 3 || n > 8)))
      malformed(text, line, "gives a length the variable cannot have.");
    const int length = type == T_CHAR ? static_cast<int>(n) : 8;  // numbers are kept in 8 bytes
    for (const std::string& name : names) {
      int v = find(name);
      if (v < 0) {
        define(name, type, length, line);
        continue;
      }
      if (vars_[v].type != type)
        fail(HOST_LANG_RUN_FAILED, "The variable " + vars_[v].name + in_line(line) +
                                       " has been defined as both character and numeric.");
      // An existing variable keeps its length, because the first appearance fixed it; only a note
      // is logged.
      if (vars_[v].length != length)
        xpslog("%2zThe length of variable %s has already been set; the LENGTH statement in line %d "
               "does not change it.",
               vars_[v].name.c_str(), line);
    }
    names.clear();
  }
  if (!names.empty()) malformed(text, line, "ends without a length.");
}

// Each group of names takes the format that follows it. A leading "$" in the format means
// character, and a new variable is defined with that type and length 8.
void data_step::format_statement(const std::vector<token>& t, int line) {
  const std::string text = "format";
  size_t i = 1;
  std::vector<std::string> names;
  if (i >= t.size()) malformed(text, line, "names no variable.");
  auto attach = [&](const std::string& fmt) {
    const bool character = !fmt.empty() && fmt[0] == '$';
    for (const std::string& name : names) {
      int v = find(name);
      if (v < 0) v = define(name, character ? T_CHAR : T_NUM, 8, line);
      // An empty format fits either type, so clearing a format never fails.
      if (!fmt.empty() && (vars_[v].type == T_CHAR) != character)
        fail(HOST_LANG_RUN_FAILED, "The format " + fmt + in_line(line) + " does not fit the " +
                                       type_name(vars_[v].type) + " variable " + vars_[v].name + ".");
      vars_[v].format = fmt;
    }
    names.clear();
  };
  while (i < t.size()) {
    if (t[i].kind == tok::name) {
      names.push_back(t[i].text);
      ++i;
    } else if (t[i].kind == tok::format) {
      if (names.empty()) malformed(text, line, "gives a format to no variable.");
      attach(upper(t[i].text));
      ++i;
    } else {
      malformed(text, line, "is not of the form FORMAT names format ...;.");
    }
  }
  if (!names.empty()) attach(std::string());  // names without a format lose theirs
}

}  // namespace zok::lang
