// The statement parser: an LL(1) predictive parse over a procedure's grammar
// tables, one statement at a time, with least-cost error repair.
//
// Each statement's tokens are read up to its semicolon; the start symbol
// derives one statement, the end-of-statement token and the end marker.  A
// word is taken as a keyword when the grammar can accept that keyword at the
// point where the word stands, else as a name, so keywords are reserved only
// where they mean something.  Likewise a sign written right before a number
// belongs to the number where the sign itself cannot stand.
//
// An action runs when it reaches the top of the stack, and only when the
// current token can still be accepted: a statement never acts on a token that
// turns out to be a syntax error.  On an error the parser reports it, stops
// carrying out actions for the rest of the statement (a list it was reading
// is not stored, so that no slot is given with a part of a list), and
// repairs the input the way that costs least (Fischer, Milton & Quiring
// 1980): it deletes d tokens and inserts the cheapest terminal string that
// lets the next token be accepted, over d = 0 .. 64, using the grammar's
// deletion and insertion costs.  Every repair ends by accepting a token, so
// the parse always moves on; after five errors the rest of the statement is
// skipped.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "parse/internal.h"
#include "zok/log.h"

namespace zok::parse {

parse_run* run_of(xs_parse_state* st) { return st ? static_cast<parse_run*>(st->host) : nullptr; }

void* parse_run::alloc(int64_t size) {
  if (!pool || size < 0) throw out_of_memory{};
  void* p = pool->alloc(pool, size, HOST_POOL_ZERO);
  if (!p) throw out_of_memory{};
  return p;
}

char* parse_run::copy_text(const std::string& s) {
  char* p = static_cast<char*>(alloc(static_cast<int64_t>(s.size()) + 1));
  std::memcpy(p, s.data(), s.size());
  return p;
}

void parse_run::skip_options() {
  int64_t begin = last_shifted.offset + last_shifted.length;
  size_t k = pos;
  int depth = 0;
  while (k + 1 < toks.size()) {
    const xs_token& t = toks[k];
    if (t.klass == XS_ENDJB) break;
    if (t.klass == g().lparen && g().lparen) {
      ++depth;
    } else if (t.klass == g().rparen && g().rparen) {
      if (depth == 0) break;
      --depth;
    }
    ++k;
  }
  ds_options = true;
  ds_options_begin = begin;
  ds_options_end = std::max(begin, toks[k].offset);
  pos = k;
}

std::string describe(const xs_token& tok) {
  if (tok.klass == XS_ENDJB && (tok.flags & XS_TOKEN_SYNTHETIC)) return "the end of the statements";
  if (tok.length <= 0 || !tok.text) return "the end of the statement";
  std::string s(tok.text, static_cast<size_t>(std::min(tok.length, 40)));
  if (tok.length > 40) s += "...";
  return "\"" + s + "\"";
}

namespace {

constexpr int kMaxErrors = 5;          // errors reported in one statement before it is skipped
constexpr size_t kRepairWindow = 64;   // tokens a repair may delete
constexpr int kInsertSteps = 100000;   // bound on the steps of one insertion

const char* class_words(int k) {
  static const char* const words[] = {"",
                                      "\";\"",
                                      "a name",
                                      "a quoted string",
                                      "an integer",
                                      "a number",
                                      "a two-level name",
                                      "a format name",
                                      "a date constant",
                                      "a time constant",
                                      "a datetime constant",
                                      "a missing value",
                                      "a name literal",
                                      "a catalog name",
                                      "a data-set name",
                                      "a reserved token",
                                      "a reserved token",
                                      "a reserved token",
                                      "a reserved token",
                                      "a reserved token"};
  return k >= 1 && k <= XS_TOKEN_CLASSES ? words[k] : "a token";
}

bool numeric(int klass) { return klass == XS_INT || klass == XS_NBR; }

class parser {
 public:
  parser(parse_run& run, xs_token_fn, xs_action_fn sem) : r_(run), g_(run.g()), st_(*run.st), sem_(sem) {}

  void statement();

 private:
  // Whether the parse, from `stack`, can accept terminal a next.
  bool accepts(const std::vector<int>& stack, int a, size_t skip_top = 0) const;
  // Cheapest insertion (with the symbols below the top `skip_top` ones) after
  // which terminal a is accepted.
  int insertion_cost(const std::vector<int>& stack, int a, size_t skip_top = 0);
  std::vector<int> candidates(const xs_token& tok) const;
  std::vector<int> acceptable() const;
  void set_current();
  void shift();
  void push_rhs(int p);
  void action(int a);
  // After an error in the statement: no more of its actions are carried
  // out, and the list it was reading is not stored.
  void stop_actions() {
    st_.suppress = 1;
    r_.refuse_list();
  }
  bool repair();
  void expand_toward(int n, int a);
  std::string terminal_words(int a) const;
  void trace_token() const;

  parse_run& r_;
  const grammar_view& g_;
  xs_parse_state& st_;
  xs_action_fn sem_;
  size_t reported_ = 0;  // tokens up to here have had their own errors reported
  mutable std::vector<int> scratch_;  // the stack accepts() simulates on
};

bool parser::accepts(const std::vector<int>& stack, int a, size_t skip_top) const {
  if (a < 1 || a > g_.T || stack.size() <= skip_top) return false;
  // Expansions go to a scratch stack above the untouched real one.
  std::vector<int>& pending = scratch_;
  pending.clear();
  size_t below = stack.size() - skip_top;
  for (int steps = 0; steps < kInsertSteps; ++steps) {
    int x;
    if (!pending.empty()) {
      x = pending.back();
      pending.pop_back();
    } else if (below > 0) {
      x = stack[--below];
    } else {
      return false;
    }
    if (x < 0) continue;
    if (g_.is_terminal(x)) return x == a;
    const int e = g_.predict(x - g_.first_nt, a);
    if (!e) return false;
    int len = 0;
    const int16_t* rhs = g_.rhs((e < 0 ? -e : e) - 1, &len);
    for (int i = 0; i < len; ++i) pending.push_back(rhs[i]);
  }
  return false;
}

// Every terminal the parse can accept next.  Walking down the stack, a
// terminal is accepted by the first nonterminal that predicts it from the
// start of a production, passed on by one that would derive nothing for it,
// and refused by one with no entry for it.
std::vector<int> parser::acceptable() const {
  std::vector<int> out;
  std::vector<char> open(static_cast<size_t>(g_.T) + 1, 1);
  open[0] = 0;
  int left = g_.T;
  for (size_t i = r_.stack.size(); i-- > 0 && left > 0;) {
    const int x = r_.stack[i];
    if (x < 0) continue;
    if (g_.is_terminal(x)) {
      if (open[x]) out.push_back(x);
      break;
    }
    const int n = x - g_.first_nt;
    for (int a = 1; a <= g_.T; ++a) {
      if (!open[a]) continue;
      const int e = g_.predict(n, a);
      if (e > 0) out.push_back(a);
      if (e >= 0) {
        open[a] = 0;
        --left;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

int parser::insertion_cost(const std::vector<int>& stack, int a, size_t skip_top) {
  if (a < 1 || a > g_.T) return kInfinite;
  const repair_tables& c = g_.costs();
  int best = kInfinite;
  int prefix = 0;
  for (size_t i = stack.size() - std::min(skip_top, stack.size()); i-- > 0 && prefix < best;) {
    const int x = stack[i];
    if (x < 0) continue;
    if (g_.is_terminal(x)) {
      if (x == a) return std::min(best, prefix);
    } else {
      const int e = c.e(x - g_.first_nt, a);
      if (e < kInfinite) best = std::min(best, prefix + e);
    }
    prefix = std::min(prefix + c.S[x], kInfinite);
  }
  return best;
}

std::vector<int> parser::candidates(const xs_token& tok) const {
  std::vector<int> out;
  if (tok.klass == XS_NAMEX) {
    auto it = g_.keywords.find(upper(std::string(tok.text, static_cast<size_t>(tok.length))));
    if (it != g_.keywords.end()) out = it->second;
  }
  if (tok.klass >= 1 && tok.klass <= g_.T) out.push_back(tok.klass);
  return out;
}

void parser::trace_token() const {
  if (!(st_.flags & XS_TRACE_SYN)) return;
  const xs_token& t = r_.current;
  std::string what = t.klass >= 1 && t.klass <= g_.T ? g_.text(t.klass) : std::string("(no terminal)");
  xpslog("SYN: line %d column %d: %*s %*s", t.line, t.column, static_cast<int>(what.size()), what.data(),
         t.length, t.text);
}

// Makes toks[pos] the current token: a word becomes the keyword the grammar
// can accept here (a visible keyword before a hidden one), a special list
// name (_ALL_ ...) is always its keyword, and a sign right before a number
// becomes part of it where the sign cannot stand.
void parser::set_current() {
  xs_token& raw = r_.toks[r_.pos];
  const auto& stack = r_.stack;
  const bool plus = raw.klass == 0 && raw.length == 1 && raw.text[0] == '+';
  if ((plus || (raw.klass == g_.minus && g_.minus)) && r_.pos + 2 < r_.toks.size()) {
    const xs_token& num = r_.toks[r_.pos + 1];
    if (numeric(num.klass) && !(num.flags & ~XS_TOKEN_SIGNED) && num.offset == raw.offset + raw.length &&
        !(raw.klass && accepts(stack, raw.klass)) && accepts(stack, num.klass)) {
      xs_token merged = num;
      merged.text = raw.text;
      merged.length = num.length + 1;
      merged.offset = raw.offset;
      merged.line = raw.line;
      merged.column = raw.column;
      merged.flags |= XS_TOKEN_SIGNED;
      if (!plus) merged.value = -num.value;
      r_.toks[r_.pos] = merged;
      r_.toks.erase(r_.toks.begin() + static_cast<std::ptrdiff_t>(r_.pos) + 1);
    }
  }
  r_.current = r_.toks[r_.pos];
  xs_token& cur = r_.current;
  if (cur.klass == XS_NAMEX) {
    std::vector<int> cand = candidates(cur);
    cand.pop_back();  // NAMEX itself
    int chosen = 0;
    for (int k : cand)
      if (!chosen && accepts(stack, k)) chosen = k;
    // The special lists (_ALL_, _NUMERIC_ ...) are never names.
    for (int k : cand)
      if (!chosen && g_.special(k)) chosen = k;
    if (!chosen && !cand.empty() && !accepts(stack, XS_NAMEX)) chosen = cand.front();
    if (chosen) cur.klass = static_cast<int16_t>(chosen);
  }
  trace_token();

  // A token's own faults are reported once, when it is reached.
  if (r_.pos >= reported_) {
    reported_ = r_.pos + 1;
    const int kinds = cur.flags & (XS_TOKEN_UNTERMINATED | XS_TOKEN_BAD_VALUE);
    if (kinds) {
      if (cur.flags & XS_TOKEN_UNTERMINATED) {
        xpmlog(129, cur.klass == XS_QS ? 103 : 104, cur.line, cur.column);
      } else if (numeric(cur.klass)) {
        xpmlog(129, 106, cur.line, cur.column, cur.length, cur.text);
      } else {
        xpmlog(129, 105, cur.line, cur.column, cur.length, cur.text);
      }
      r_.fail(XS_STATUS_ERROR);
      stop_actions();
    }
  }
}

void parser::shift() {
  r_.last_shifted = r_.current;
  ++r_.pos;
  if (r_.pos < r_.toks.size()) set_current();
}

void parser::push_rhs(int p) {
  int len = 0;
  const int16_t* rhs = g_.rhs(p, &len);
  for (int i = 0; i < len; ++i) r_.stack.push_back(rhs[i]);
}

void parser::action(int a) {
  xs_action act{};
  act.number = static_cast<int16_t>(a);
  act.kind = g_.t->actmap[a - 1];
  const int k = g_.t->argndx[a - 1];
  if (k >= 0) {
    act.argc = g_.t->argtbl[k];
    act.args = g_.t->argtbl + k + 1;
  }
  // Data-set options are read by the action itself up to their closing
  // parenthesis, so the token after '(' is not the grammar's to judge.
  const bool options = act.kind == 36 && act.argc >= 1 && act.args[0] == 2;
  if (st_.suppress) {
    if (options) {
      r_.skip_options();
      set_current();
    }
    return;
  }
  if (!options && !accepts(r_.stack, r_.current.klass)) return;  // the error shows at this token
  if (st_.flags & XS_TRACE_SEM) {
    std::string args;
    for (int i = 0; i < act.argc; ++i) args += (i ? " " : " (") + std::to_string(act.args[i]) + (i + 1 == act.argc ? ")" : "");
    xpslog("SEM: action %d kind %d%s at line %d column %d: %*s", a, act.kind, args.c_str(), r_.current.line,
           r_.current.column, r_.current.length, r_.current.text);
  }
  const size_t before = r_.pos;
  const int rc = sem_(&st_, &r_.current, &act);
  if (rc != 0) r_.fail(rc);
  if (r_.pos != before) set_current();
}

std::string parser::terminal_words(int a) const {
  if (a <= g_.C) return class_words(a);
  const std::string& text = g_.text(a);
  // A hidden keyword is written as the word the user types, without its mark.
  return "\"" + (g_.hidden(a) ? text.substr(0, text.size() - 1) : text) + "\"";
}

// Pushes the production of nonterminal n through which the cheapest insertion
// reaches terminal a.
void parser::expand_toward(int n, int a) {
  const repair_tables& c = g_.costs();
  int best = kInfinite, best_p = -1;
  for (int p = 0; p < g_.P; ++p) {
    if (g_.t->lhstbl[p] != n) continue;
    int len = 0;
    const int16_t* rhs = g_.rhs(p, &len);
    int prefix = 0, cost = kInfinite;
    for (int i = len - 1; i >= 0 && prefix < kInfinite; --i) {
      const int x = rhs[i];
      if (x < 0) continue;
      if (g_.is_terminal(x)) {
        if (x == a) cost = std::min(cost, prefix);
      } else {
        const int e = c.e(x - g_.first_nt, a);
        if (e < kInfinite) cost = std::min(cost, prefix + e);
      }
      prefix = std::min(prefix + c.S[x], kInfinite);
    }
    if (cost < best) {
      best = cost;
      best_p = p;
    }
  }
  r_.stack.pop_back();
  if (best_p >= 0) push_rhs(best_p);
}

bool parser::repair() {
  const xs_token at = r_.current;
  ++r_.errors;
  stop_actions();
  r_.fail(XS_STATUS_ERROR);
  if (r_.errors > kMaxErrors) {
    xpmlog(129, 116, at.line, at.column);
    return false;
  }
  {
    std::string expected;
    int listed = 0;
    for (int a : acceptable()) {
      if (a == g_.T || g_.hidden(a)) continue;
      if (listed == 10) {
        expected += ", ...";
        break;
      }
      expected += (listed++ ? ", " : "") + terminal_words(a);
    }
    if (expected.empty()) expected = "nothing more";
    const std::string found = describe(at);
    xpmlog(129, 100, at.line, at.column, static_cast<int>(found.size()), found.data(),
           static_cast<int>(expected.size()), expected.data());
  }

  // Choose how many tokens to delete and which class the next one takes.
  const repair_tables& c = g_.costs();
  int best = kInfinite;
  size_t best_d = 0;
  int best_class = 0;
  int deleted = 0;
  for (size_t d = 0; r_.pos + d < r_.toks.size() && d <= kRepairWindow; ++d) {
    const xs_token& t = d == 0 ? r_.current : r_.toks[r_.pos + d];
    std::vector<int> cand = d == 0 ? std::vector<int>{t.klass} : candidates(t);
    if (d == 0) {
      std::vector<int> more = candidates(r_.toks[r_.pos]);
      cand.insert(cand.end(), more.begin(), more.end());
    }
    for (int a : cand) {
      if (a < 1) continue;
      const int cost = deleted + insertion_cost(r_.stack, a);
      if (cost < best) {
        best = cost;
        best_d = d;
        best_class = a;
      }
    }
    if (t.klass == g_.T) break;  // the end marker is never deleted
    deleted += t.klass >= 1 && t.klass <= g_.T ? g_.t->delcost[t.klass - 1] : 10;
    if (deleted >= best) break;
  }
  if (best >= kInfinite) {
    // Nothing within reach fits: give up on the rest of the statement up to
    // its end, which the stack can always be completed to accept.
    size_t k = r_.pos;
    while (k + 1 < r_.toks.size() && r_.toks[k].klass != XS_ENDJB) ++k;
    if (!accepts(r_.stack, r_.toks[k].klass) && insertion_cost(r_.stack, r_.toks[k].klass) >= kInfinite)
      k = r_.toks.size() - 1;
    best_d = k - r_.pos;
    best_class = r_.toks[k].klass;
  }

  if (best_d > 0) {
    const xs_token& last = r_.toks[r_.pos + best_d - 1];
    const int64_t from = at.offset;
    int64_t to = last.offset + last.length;
    std::string text(st_.source + from, static_cast<size_t>(std::min<int64_t>(to - from, 60)));
    if (to - from > 60) text += "...";
    for (char& ch : text)
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    text = "\"" + text + "\"";
    xpmlog(129, 101, static_cast<int>(text.size()), text.data());
    r_.pos += best_d;
    r_.current = r_.toks[r_.pos];
  }
  r_.current.klass = static_cast<int16_t>(best_class);

  // Insert: pop what is cheapest to assume, expand toward the token.
  std::string inserted;
  int count = 0;
  for (int steps = 0;; ++steps) {
    if (steps >= kInsertSteps || r_.stack.empty()) return false;
    const int x = r_.stack.back();
    if (x < 0) {
      r_.stack.pop_back();
      continue;
    }
    if (g_.is_terminal(x)) {
      if (x == best_class) break;
      if (count++ < 8) inserted += (inserted.empty() ? "" : ", ") + terminal_words(x);
      r_.stack.pop_back();
      continue;
    }
    const int n = x - g_.first_nt;
    const int here = c.e(n, best_class);
    const int below = std::min(c.S[x] + insertion_cost(r_.stack, best_class, 1), kInfinite);
    if (here < kInfinite && here <= below) {
      expand_toward(n, best_class);
    } else {
      const int16_t* s = g_.t->instbl + g_.t->insndx[n];
      for (int i = 1; i <= s[0]; ++i)
        if (count++ < 8) inserted += (inserted.empty() ? "" : ", ") + terminal_words(s[i]);
      r_.stack.pop_back();
    }
  }
  if (count > 8) inserted += ", ...";
  if (!inserted.empty()) xpmlog(129, 102, static_cast<int>(inserted.size()), inserted.data());
  return true;
}

void parser::statement() {
  r_.stack.clear();
  r_.stack.push_back(g_.first_nt);  // the start symbol
  r_.pos = 0;
  r_.errors = 0;
  reported_ = 0;
  st_.suppress = 0;
  set_current();
  const int64_t limit = 1000000 + static_cast<int64_t>(r_.toks.size()) * 1000;
  for (int64_t steps = 0; !r_.stack.empty(); ++steps) {
    if (steps > limit) return;  // cannot happen with an LL(1) grammar; a safety net
    const int x = r_.stack.back();
    if (x < 0) {
      r_.stack.pop_back();
      if (-x > g_.A) continue;
      action(-x);
      continue;
    }
    if (g_.is_terminal(x)) {
      if (x == r_.current.klass) {
        r_.stack.pop_back();
        if (x == g_.T) return;
        shift();
        continue;
      }
      if (!repair()) return;
      continue;
    }
    const int e = g_.predict(x - g_.first_nt, r_.current.klass);
    if (!e) {
      if (!repair()) return;
      continue;
    }
    const int p = (e < 0 ? -e : e) - 1;
    if (st_.flags & XS_TRACE_SYN) xpslog("SYN: %d -> production %d", x, p);
    r_.stack.pop_back();
    push_rhs(p);
  }
}

// Reads one statement's tokens into run.toks, ENDJB last; false at the end
// of the source.
bool read_statement(parse_run& run, xs_token_fn tokfn) {
  xs_parse_state& st = *run.st;
  run.toks.clear();
  run.at_statement_start = true;
  for (;;) {
    xs_token t{};
    const int64_t before = st.offset;
    tokfn(&st, &t);
    if (t.klass != XS_ENDJB && st.offset <= before) {  // a token routine that does not move on
      t = xs_token{};
      t.klass = XS_ENDJB;
      t.flags = XS_TOKEN_SYNTHETIC;
      t.text = st.source + st.source_length;
      t.offset = st.source_length;
      t.line = st.line;
      t.column = st.column;
      st.offset = st.source_length;
    }
    run.toks.push_back(t);
    if (t.klass == XS_ENDJB) break;
  }
  if (run.toks.size() == 1 && (run.toks[0].flags & XS_TOKEN_SYNTHETIC)) return false;
  xs_token end = run.toks.back();
  end.klass = static_cast<int16_t>(run.g().T);
  end.flags = XS_TOKEN_SYNTHETIC;
  end.offset += end.length;
  end.text = st.source + end.offset;
  end.length = 0;
  run.toks.push_back(end);
  return true;
}

}  // namespace

}  // namespace zok::parse

using namespace zok::parse;

int xsproc(xs_parse_table* table, proc_block* proc, int flags, void* argument, void*, void*) {
  if (!proc) return XS_STATUS_ERROR;
  parse_run run;
  xs_parse_state st{};
  st.host = &run;
  run.st = &st;
  st.proc = proc;
  st.table = table;
  st.context = proc->action_context;
  st.argument = argument;
  st.flags = flags;
  proc->statements = nullptr;
  proc->current = nullptr;

  proc->parse_status = 0;
  auto finish = [&]() {
    proc->parse_status = static_cast<int16_t>(run.status);
    return run.status;
  };

  std::string why;
  run.view = make_view(table, &why);
  if (!run.view) {
    xpmlog(129, 119, why.c_str());
    run.fail(XS_STATUS_ERROR);
    return finish();
  }
  void* tr = table->tracker ? table->tracker : xtanch();
  if (!tr) {
    xpmlog(129, 120);
    run.fail(XS_STATUS_ERROR);
    return finish();
  }
  const auto* source = static_cast<const tracker*>(tr);
  st.source = source->text ? source->text : "";
  st.source_length = source->text ? std::max<int64_t>(source->length, 0) : 0;
  st.line = source->first_line > 0 ? source->first_line : 1;
  st.column = source->first_column > 0 ? source->first_column : 1;
  run.pool = zok_gcb()->pool;
  xs_token_fn tokfn = table->token_routine ? table->token_routine : xttk;
  xs_action_fn semfn = table->semantic_routine ? table->semantic_routine : xsem;

  try {
    // The source begins with the word PROC; the grammar begins after it.
    skip_blanks(&st, true);
    if (st.source_length - st.offset >= 4 && upper(std::string(st.source + st.offset, 4)) == "PROC" &&
        (st.source_length - st.offset == 4 ||
         !(std::isalnum(static_cast<unsigned char>(st.source[st.offset + 4])) || st.source[st.offset + 4] == '_'))) {
      st.offset += 4;
      st.column += 4;
    }
    parser p(run, tokfn, semfn);
    int index = 0;
    while (read_statement(run, tokfn)) {
      if (run.toks.size() == 2) continue;  // an empty statement
      st.statement_index = index;
      st.statement = nullptr;
      run.saw_proc = false;
      run.var_slot = nullptr;
      run.var_names.clear();
      run.ds_begin = -1;
      p.statement();
      if (index == 0 && run.g().uses_kind1 && !run.saw_proc && !st.suppress) {
        xpmlog(129, 115, run.toks.front().line, run.toks.front().column);
        run.fail(XS_STATUS_ERROR);
      }
      ++index;
    }
    if (index == 0) {
      xpmlog(129, 120);
      run.fail(XS_STATUS_ERROR);
    }
  } catch (const out_of_memory&) {
    xpmlog(129, 117);
    run.fail(XS_STATUS_NOMEM);
  } catch (const std::bad_alloc&) {
    xpmlog(129, 117);
    run.fail(XS_STATUS_NOMEM);
  }
  return finish();
}
