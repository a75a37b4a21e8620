// Host-internal parts of the statement parser, shared by the tokenizer, the
// parser and the semantic routine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zok/dataset.h"
#include "zok/parse.h"
#include "text.h"

namespace zok::parse {

// The source a parse reads (what xtanch hands out).
struct tracker {
  const char* text;
  int64_t length;
  int32_t first_line;    // position of text in the program file
  int32_t first_column;
};

// Costs and insertion tables derived once per grammar for least-cost repair.
struct repair_tables {
  int T = 0, N = 0;
  std::vector<int> S;      // cheapest insertion cost of every symbol, 1..T+N
  std::vector<int> E;      // N x (T + 1): cheapest insertion before terminal a inside nonterminal n
  int e(int n, int a) const { return E[static_cast<size_t>(n) * (T + 1) + a]; }
};
inline constexpr int kInfinite = 1 << 28;

// A checked view of a grammar record.  It keeps its own copy of the record,
// so that it stays valid after the record (often a block of a step's pool) is
// gone; the tables themselves are the module's constants.
struct grammar_view {
  grammar_view() = default;
  grammar_view(const grammar_view&) = delete;
  grammar_view& operator=(const grammar_view&) = delete;

  xs_parse_table record{};
  const xs_parse_table* t = &record;
  int T = 0;          // terminals; T is the end marker
  int C = 0;          // token classes
  int first_nt = 0;   // symbol number of nonterminal 0
  int N = 0;          // nonterminals
  int P = 0;          // productions
  int A = 0;          // highest action number the productions use
  int lparen = 0, rparen = 0, minus = 0;  // punctuation terminals the parser itself knows (0: none)
  bool uses_kind1 = false;                // some production starts a procedure statement
  std::unordered_map<std::string, std::vector<int>> keywords;  // upper-cased word -> terminals
  std::vector<std::pair<std::string, int>> punctuation;        // text -> terminal
  std::vector<std::string> names;                              // text of each terminal, 1..T
  std::vector<char> hidden_kw;                                 // 1: a keyword stored with '$'
  std::vector<char> special_kw;                                // 1: a special list name such as _ALL_
  mutable std::shared_ptr<const repair_tables> repair;         // made on the first error

  bool is_terminal(int s) const { return s >= 1 && s <= T; }
  bool is_nonterminal(int s) const { return s >= first_nt && s < first_nt + N; }
  // Predict entry for nonterminal n (0-based) and terminal t: +/-(p+1), or 0.
  int predict(int n, int t) const;
  // Right side of production p as stored (right to left) and its length.
  const int16_t* rhs(int p, int* len) const;
  const std::string& text(int terminal) const;  // the terminal's text as stored
  bool hidden(int terminal) const { return terminal >= 1 && terminal <= T && hidden_kw[terminal]; }
  bool special(int terminal) const { return terminal >= 1 && terminal <= T && special_kw[terminal]; }
  const repair_tables& costs() const;
};

// Checks a grammar record and returns its view (shared by every parse with
// the same tables); null with a reason.
std::shared_ptr<const grammar_view> make_view(const xs_parse_table* table, std::string* why);

// A failure to allocate from the host pool while parsing.
struct out_of_memory {};

struct by_item_build {
  std::string name, name2;
  int names = 0;
  int form = 0;
  bool descending = false;
};

// Everything one xsproc call keeps; reached through xs_parse_state.host.
struct parse_run {
  xs_parse_state* st = nullptr;
  std::shared_ptr<const grammar_view> view;
  const grammar_view& g() const { return *view; }
  host_pool* pool = nullptr;
  int status = 0;

  // the statement being parsed
  std::vector<xs_token> toks;   // its tokens, ENDJB, then the end marker
  size_t pos = 0;               // index of the current token
  xs_token current{};           // the current token, classified
  xs_token last_shifted{};
  std::vector<int> stack;
  int errors = 0;               // syntax errors reported in this statement
  bool at_statement_start = true;

  // statements
  xs_statement* tail = nullptr;
  bool saw_proc = false;        // this statement ran the procedure-statement action
  bool seen_by = false;

  // VAR list
  xs_option_slot* var_slot = nullptr;
  xs_name_block* var_block = nullptr;
  std::vector<xs_token> var_names;   // names announced for the element being read

  // BY list
  bool by_open = false;
  bool by_notsorted = false;
  std::vector<by_item_build> by_items;

  // data-set specification
  int64_t ds_begin = -1;
  xs_token ds_name{};
  int64_t ds_options_begin = 0, ds_options_end = 0;
  bool ds_options = false;
  void* proc_input = nullptr;   // the data set the procedure statement reads (BY lists resolve against it)

  // a list of numbers or texts (XS_KIND_LIST_*)
  xs_option_slot* list_slot = nullptr;       // null when no list is open
  xs_option_slot* list_count_slot = nullptr;
  int list_type = 0;                         // 1 numbers, 2 texts
  int list_longest = 0;                      // longest text allowed (0: any)
  int list_count = 0;
  std::string list_text;                     // the texts, each followed by its NUL
  std::vector<double> list_numbers;
  std::string list_last;                     // the last text added (a range's first name)
  bool list_last_refused = false;            // the last item was refused (a range after it says nothing)

  bool list_refused = false;                 // see refuse_list

  void* alloc(int64_t size);            // zero-filled, from the step's pool; throws out_of_memory
  char* copy_text(const std::string& s);
  // Records the first failure; the procedure block shows it at once, so that
  // the procedure's action routine can see that the parse has failed.
  void fail(int code) {
    if (status != 0 || code == 0) return;
    status = code < INT16_MIN || code > INT16_MAX ? XS_STATUS_ERROR : code;
    if (st && st->proc) st->proc->parse_status = static_cast<int16_t>(status);
  }
  // Moves past data-set options up to the matching ')' (kept as the current
  // token); records where the options' text lies.
  void skip_options();
  // The open list (numbers or texts, a VAR list or the BY list) has had an
  // item refused, or its statement a syntax error: it is not stored.
  void refuse_list();
};

parse_run* run_of(xs_parse_state* st);

// Tokenizer helpers.
void skip_blanks(xs_parse_state* st, bool at_statement_start);
// The name a token stands for: a name literal's text without quotes, suffix
// and trailing blanks; any other token's text.
std::string token_name(const xs_token& tok);
using zok::trim_both;
using zok::trim_end;
using zok::upper;

// How a token reads in a message: "x", ";" or the end of the statements.
std::string describe(const xs_token& tok);

// Resolves a BY list against the data set the procedure reads: fills
// list->numbers with the 1-based numbers of the variables the items name
// (ranges, prefixes and the special lists expanded), *resolved with their
// count, and attaches them to the data set as its BY variables.  0, or
// XS_STATUS_ERROR after logging why.
int resolve_by_list(parse_run* r, xs_by_list* list, host_dataset* ds, const xs_token* at,
                    int* resolved);

}  // namespace zok::parse
