// Reading a grammar record: the checks made before a parse, the keyword and
// punctuation lookups, and the cost tables of least-cost repair.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "parse/internal.h"

namespace zok::parse {

// Reads the predict entry for nonterminal n and terminal a at prsndx[n] + a, and returns it signed
// only when it names a production whose left side is n; any other case gives 0. For example,
// prsndx[n] = 10 and a = 3 read prslst[13]; if that holds -5, production 4 is checked against
// lhstbl[4].
int grammar_view::predict(int n, int a) const {
  if (n < 0 || n >= N || a < 1 || a > T) return 0;
  const int64_t k = static_cast<int64_t>(t->prsndx[n]) + a;
  if (k < 0 || k >= t->parse_list_length) return 0;
  const int e = t->prslst[k];
  if (e == 0) return 0;
  const int p = (e < 0 ? -e : e) - 1;
  if (p >= P || t->lhstbl[p] != n) return 0;
  return e;
}

// The caller must pass p in 0..P-1; the list entry at prdndx[p] holds the length and the symbols
// follow it.
const int16_t* grammar_view::rhs(int p, int* len) const {
  const int16_t* at = t->prdlst + t->prdndx[p];
  *len = at[0];
  return at + 1;
}

const std::string& grammar_view::text(int terminal) const {
  // Terminals outside 1..T get this shared empty string, so callers always receive a valid
  // reference.
  static const std::string none;
  return terminal >= 1 && terminal <= T ? names[terminal] : none;
}

namespace {

// One lock and one cache serve every view, so two views that name the same eight tables share one
// set of cost tables.
std::mutex cost_lock;
using cost_key = std::tuple<const void*, const void*, const void*, const void*, const void*, const void*,
                            const void*, const void*>;
std::map<cost_key, std::shared_ptr<const repair_tables>> cost_cache;

// Insertion costs (the cheapest string each symbol can be completed with) and
// the table E: E(n, a) is the cheapest insertion that lets nonterminal n
// derive a string beginning ... a, found by relaxing every production until
// nothing changes (a Bellman-Ford fixed point; each round can only lower a
// cost, and costs are bounded below by 0).
std::shared_ptr<const repair_tables> build_costs(const grammar_view& g) {
  // S is indexed by symbol number; slots between T and first_nt stay 0.
  auto r = std::make_shared<repair_tables>();
  r->T = g.T;
  r->N = g.N;
  r->S.assign(static_cast<size_t>(g.first_nt + g.N), 0);
  for (int a = 1; a <= g.T; ++a) r->S[a] = g.t->inscost[a - 1];
  for (int n = 0; n < g.N; ++n) {
    const int16_t* s = g.t->instbl + g.t->insndx[n];
    int c = 0;
    // A nonterminal's cost is the sum of its insertion string's terminal costs; for example, a
    // string of terminals 3 and 5 costing 2 and 4 gives 6.
    for (int i = 1; i <= s[0]; ++i) c += g.t->inscost[s[i] - 1];
    r->S[g.first_nt + n] = std::min(c, kInfinite);
  }
  // Each nonterminal gets a row of T + 1 entries with slot 0 unused, and every entry starts
  // unreachable.
  r->E.assign(static_cast<size_t>(g.N) * (g.T + 1), kInfinite);
  bool changed = true;
  // The loop stops at the first round with no change, or after N + 2 rounds at most.
  for (int round = 0; changed && round <= g.N + 1; ++round) {
    changed = false;
    for (int p = 0; p < g.P; ++p) {
      const int n = g.t->lhstbl[p];
      int len = 0;
      const int16_t* rhs = g.rhs(p, &len);
      int prefix = 0;
      int* row = &r->E[static_cast<size_t>(n) * (g.T + 1)];
      // The stored right side is read from its highest index down, and prefix holds the summed S
      // of the entries already passed; once that reaches kInfinite, nothing further can improve.
      for (int i = len - 1; i >= 0 && prefix < kInfinite; --i) {  // left to right
        const int x = rhs[i];
        // Negative entries are action numbers; they cost nothing and match no terminal.
        if (x < 0) continue;
        if (g.is_terminal(x)) {
          if (prefix < row[x]) {
            row[x] = prefix;
            changed = true;
          }
        } else {
          // E(n, a) can fall to prefix + E(m, a); for example, prefix 3 and E(m, 7) = 2 offer 5.
          const int m = x - g.first_nt;
          const int* mrow = &r->E[static_cast<size_t>(m) * (g.T + 1)];
          for (int a = 1; a <= g.T; ++a) {
            if (mrow[a] >= kInfinite) continue;
            const int c = prefix + mrow[a];
            if (c < row[a]) {
              row[a] = c;
              changed = true;
            }
          }
        }
        prefix = std::min(prefix + r->S[x], kInfinite);
      }
    }
  }
  return r;
}

}  // namespace

const repair_tables& grammar_view::costs() const {
  // The lock is held while the tables are built, so a concurrent caller waits and then reuses the
  // result rather than building a second copy.
  std::lock_guard<std::mutex> lock(cost_lock);
  if (!repair) {
    cost_key key{t->prdlst, t->prdndx, t->lhstbl, t->prslst, t->prsndx, t->inscost, t->insndx, t->instbl};
    auto it = cost_cache.find(key);
    if (it == cost_cache.end()) it = cost_cache.emplace(key, build_costs(*this)).first;
    repair = it->second;
  }
  return *repair;
}

namespace {

bool build_view(const xs_parse_table* t, grammar_view* v, std::string* why) {
  auto bad = [&](const char* reason) {
    *why = reason;
    return false;
  };
  if (!t) return bad("there is no grammar record");
  v->record = *t;
  // All later checks and lookups read the view's copy of the record, not the caller's.
  t = v->t;  // from here on, the view's own copy
  if (t->version != 1) return bad("its format version is not 1");
  if (!t->prdlst || !t->prdndx || !t->lhstbl || !t->prslst || !t->prsndx || !t->actmap || !t->argndx ||
      !t->argtbl || !t->symtbl || !t->symndx || !t->symmap || !t->delcost || !t->inscost || !t->insndx ||
      !t->instbl)
    return bad("a table pointer is null");
  v->T = t->terminal_count;
  v->C = t->token_classes;
  v->first_nt = t->first_nonterminal;
  // Terminals are numbered 1..T, and token classes 1..C are a proper part of them.
  if (v->T < 2 || v->C < 1 || v->C >= v->T) return bad("its terminal counts do not agree");
  if (v->first_nt <= v->T) return bad("its first nonterminal is not above the terminals");
  if (t->parse_list_length <= 0 || t->insertion_list_length <= 0) return bad("a table length is not positive");

  // Nonterminals: one insertion string each, laid end to end.
  int n = 0;
  // The insertion strings must lie end to end in nonterminal order, and their count gives N; for
  // example, instbl 2,3,5,0,1,4 needs insndx 0,3,4 and yields N = 3.
  for (int64_t k = 0; k < t->insertion_list_length; ++n) {
    if (t->insndx[n] != k) return bad("the insertion index does not match the insertion list");
    const int c = t->instbl[k];
    if (c < 0 || k + 1 + c > t->insertion_list_length) return bad("an insertion string runs past its list");
    for (int i = 1; i <= c; ++i)
      if (t->instbl[k + i] < 1 || t->instbl[k + i] > v->T) return bad("an insertion string holds a non-terminal");
    k += 1 + c;
  }
  v->N = n;
  // Symbol numbers must fit the int16_t entries of the production list.
  if (v->first_nt + v->N > 32767) return bad("it has too many symbols");

  // Productions: every one is reached from the predict table.
  int P = 0;
  // predict decodes an entry e as production |e| - 1, so the largest magnitude in the list sets P.
  for (int k = 0; k < t->parse_list_length; ++k) P = std::max(P, std::abs(static_cast<int>(t->prslst[k])));
  v->P = P;
  if (P == 0) return bad("its predict table is empty");
  v->A = 0;
  for (int p = 0; p < P; ++p) {
    if (t->lhstbl[p] < 0 || t->lhstbl[p] >= v->N) return bad("a production's left side is not a nonterminal");
    if (t->prdndx[p] < 0) return bad("a production index is negative");
    int len = 0;
    const int16_t* rhs = v->rhs(p, &len);
    if (len < 0 || len > 4096) return bad("a production has an impossible length");
    for (int i = 0; i < len; ++i) {
      const int x = rhs[i];
      if (x < 0) {
        // A becomes the highest action number that any production uses.
        v->A = std::max(v->A, -x);
      } else if (!v->is_terminal(x) && !v->is_nonterminal(x)) {
        return bad("a production holds an unknown symbol");
      }
    }
  }
  for (int a = 1; a <= v->A; ++a) {
    const int k = t->argndx[a - 1];
    // An argument index of -1 means no arguments; any other index must point at a value in 0..64.
    if (k < -1 || (k >= 0 && (t->argtbl[k] < 0 || t->argtbl[k] > 64))) return bad("an action's arguments are not valid");
    if (t->actmap[a - 1] == 1) v->uses_kind1 = true;
  }

  // Terminal names: keywords by their upper-cased text (a hidden keyword by
  // the text before its '$', after any visible keyword of the same text),
  // punctuation by its text.
  v->keywords.clear();
  v->punctuation.clear();
  v->lparen = v->rparen = v->minus = 0;
  std::vector<std::pair<std::string, int>> hidden;
  // These three tables are indexed by terminal number, and slot 0 is unused.
  v->names.assign(static_cast<size_t>(v->T) + 1, std::string());
  v->hidden_kw.assign(static_cast<size_t>(v->T) + 1, 0);
  v->special_kw.assign(static_cast<size_t>(v->T) + 1, 0);
  for (int i = 0; i < v->T; ++i) {
    const int term = t->symmap[i];
    if (term < 1 || term > v->T || t->symndx[i] < 0) return bad("the symbol map is not valid");
    const uint8_t* e = t->symtbl + t->symndx[i];
    std::string s(reinterpret_cast<const char*>(e + 1), e[0]);
    v->names[term] = s;
    // Token classes and terminal T keep their names, but they are neither keywords nor
    // punctuation.
    if (term <= v->C || term == v->T) continue;
    if (s.empty()) return bad("a terminal has no text");
    // For example, "END$" is hidden and "_X_" is special, while a lone "$" or "__" is neither.
    v->hidden_kw[term] = s.size() > 1 && s.back() == '$';
    v->special_kw[term] = s.size() > 2 && s.front() == '_' && s.back() == '_';
    const unsigned char c0 = static_cast<unsigned char>(s[0]);
    if (std::isalpha(c0) || c0 == '_') {
      if (s.size() > 1 && s.back() == '$') {
        // A hidden keyword is keyed without its '$', so "end$" files under "END".
        hidden.emplace_back(upper(s.substr(0, s.size() - 1)), term);
      } else {
        v->keywords[upper(s)].push_back(term);
      }
    } else {
      v->punctuation.emplace_back(s, term);
      if (s == "(") v->lparen = term;
      if (s == ")") v->rparen = term;
      if (s == "-") v->minus = term;
    }
  }
  // Hidden keywords are appended only after every visible one, so a visible keyword comes first in
  // its text's list.
  for (const auto& [k, term] : hidden) v->keywords[k].push_back(term);
  v->repair.reset();
  return true;
}

}  // namespace

// Grammar records are constant tables of the procedure's module; the checked
// view is kept per set of tables (records that name the same tables with the
// same counts read the same).
std::shared_ptr<const grammar_view> make_view(const xs_parse_table* t, std::string* why) {
  if (!t) {
    *why = "there is no grammar record";
    return nullptr;
  }
  static std::mutex lock;
  static std::map<std::vector<uintptr_t>, std::shared_ptr<const grammar_view>> views;
  std::vector<uintptr_t> key;
  for (const void* p : {static_cast<const void*>(t->prdlst), static_cast<const void*>(t->prdndx),
                        static_cast<const void*>(t->lhstbl), static_cast<const void*>(t->prslst),
                        static_cast<const void*>(t->prsndx), static_cast<const void*>(t->actmap),
                        static_cast<const void*>(t->argndx), static_cast<const void*>(t->argtbl),
                        static_cast<const void*>(t->symtbl), static_cast<const void*>(t->symndx),
                        static_cast<const void*>(t->symmap), static_cast<const void*>(t->delcost),
                        static_cast<const void*>(t->inscost), static_cast<const void*>(t->insndx),
                        static_cast<const void*>(t->instbl)})
    key.push_back(reinterpret_cast<uintptr_t>(p));
  // The key holds the fifteen table pointers followed by the six counts; two records equal in all
  // of these share one view.
  for (long x : {static_cast<long>(t->version), static_cast<long>(t->first_nonterminal),
                 static_cast<long>(t->terminal_count), static_cast<long>(t->parse_list_length),
                 static_cast<long>(t->insertion_list_length), static_cast<long>(t->token_classes)})
    key.push_back(static_cast<uintptr_t>(x));
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = views.find(key);
    if (it != views.end()) return it->second;
  }
  auto v = std::make_shared<grammar_view>();
  // A failed build is not cached, so every call with that record checks it again and sets *why
  // again.
  if (!build_view(t, v.get(), why)) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  // The view is built outside the lock; if another thread stored one for the same key first,
  // emplace keeps that view and returns it.
  return views.emplace(std::move(key), std::move(v)).first->second;
}

}  // namespace zok::parse
