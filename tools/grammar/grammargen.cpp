// zok_grammargen: turns a readable grammar file into the constant tables of
// the host's table-driven statement parser.
//
//   zok_grammargen GRAMMAR OUT.cpp OUT.h [REPORT.txt]
//
// The grammar file names its token classes, keywords, repair costs, semantic
// actions (with their fixed numbers, kinds and arguments) and productions; see
// copula/copula.grammar for the notation.  The generator checks that the
// grammar is LL(1) (a conflict stops the build and names both productions),
// that every nonterminal is reachable and derives some terminal string, and
// emits:
//   - the productions, each stored as a length and its right side right to
//     left (actions negative), with their index and left-side tables;
//   - the predict table, compressed by row displacement (first fit, densest
//     rows first; Ziegler 1977, Tarjan & Yao 1979).  A cell is valid only when
//     its production's left side is the row's nonterminal, so rows may
//     interleave without a separate check table;
//   - the action kinds and argument lists;
//   - the terminal names, and the deletion and insertion costs with each
//     nonterminal's cheapest insertion string for least-cost error repair
//     (Fischer, Milton & Quiring 1980), found with Knuth's (1977)
//     generalisation of Dijkstra's algorithm to grammars;
//   - the 336-byte grammar record template with the counts filled in.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "zok_grammargen: %s\n", msg.c_str());
  std::exit(1);
}

// ---- reading the grammar file -------------------------------------------------

enum class tk { ident, quoted, number, action, directive, colon, bar, semi, equals, end };

struct token {
  tk kind;
  std::string text;
  long number = 0;
  int line = 0;
};

std::vector<token> lex(const std::string& src, const std::string& file) {
  std::vector<token> out;
  int line = 1;
  size_t i = 0;
  auto err = [&](const std::string& m) { die(file + ":" + std::to_string(line) + ": " + m); };
  while (i < src.size()) {
    char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < src.size() && src[i] != '\n') ++i;
      continue;
    }
    token t{tk::end, "", 0, line};
    if (c == '"') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != '"' && src[j] != '\n') ++j;
      if (j >= src.size() || src[j] != '"') err("quoted symbol is not closed");
      t.kind = tk::quoted;
      t.text = src.substr(i + 1, j - i - 1);
      if (t.text.empty()) err("empty quoted symbol");
      i = j + 1;
    } else if (c == '@' || c == '%') {
      size_t j = i + 1;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      t.text = src.substr(i + 1, j - i - 1);
      if (t.text.empty()) err(std::string("'") + c + "' must be followed by a name or number");
      if (c == '@') {
        t.kind = tk::action;
        for (char d : t.text)
          if (!std::isdigit(static_cast<unsigned char>(d))) err("action reference @" + t.text + " is not a number");
        t.number = std::stol(t.text);
      } else {
        t.kind = tk::directive;
      }
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i + 1;
      while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      t.kind = tk::number;
      t.text = src.substr(i, j - i);
      t.number = std::stol(t.text);
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      t.kind = tk::ident;
      t.text = src.substr(i, j - i);
      i = j;
    } else if (c == ':') {
      t.kind = tk::colon;
      ++i;
    } else if (c == '|') {
      t.kind = tk::bar;
      ++i;
    } else if (c == ';') {
      t.kind = tk::semi;
      ++i;
    } else if (c == '=') {
      t.kind = tk::equals;
      ++i;
    } else {
      err(std::string("unexpected character '") + c + "'");
    }
    out.push_back(t);
  }
  out.push_back(token{tk::end, "", 0, line});
  return out;
}

struct action_def {
  int kind = 0;
  std::vector<int> args;
  bool has_args = false;
  int line = 0;
};

struct production {
  int lhs;                 // nonterminal, 0-based
  std::vector<int> rhs;    // symbols: >0 terminal, >T nonterminal (T + 1 + n), <0 action
  int line;
};

struct grammar {
  std::string file;
  std::string name;
  std::vector<std::string> classes;    // token classes, terminals 1..C
  std::string end_marker;
  std::vector<std::string> keywords;   // sorted by byte value after reading
  std::map<std::string, int> term_of;  // terminal text (classes, keywords, end) -> number
  int T = 0;                           // number of terminals
  std::map<std::string, int> del_cost, ins_cost;  // by terminal text; "default" key
  int impossible = 127;
  int value130 = 63;
  std::map<int, action_def> actions;
  std::vector<std::string> nonterms;
  std::map<std::string, int> nt_of;
  std::vector<int> nt_line;            // line of the first rule of each nonterminal
  std::vector<production> prods;
};

bool is_nonterminal_name(const std::string& s) {
  return !s.empty() && (std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_') &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                  c == '_';
         });
}

grammar read_grammar(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  grammar g;
  g.file = path;
  std::vector<token> toks = lex(ss.str(), path);
  size_t p = 0;
  auto at = [&](size_t k) -> const token& { return toks[std::min(k, toks.size() - 1)]; };
  auto err = [&](const token& t, const std::string& m) { die(path + ":" + std::to_string(t.line) + ": " + m); };

  struct pending_rule {
    std::string lhs;
    std::vector<std::vector<token>> alts;
    int line;
  };
  std::vector<pending_rule> rules;
  bool saw_grammar = false;

  while (at(p).kind != tk::end) {
    const token& d = at(p);
    if (d.kind != tk::directive) err(d, "expected a %directive, found '" + d.text + "'");
    ++p;
    auto is_stop = [&](const token& t) { return t.kind == tk::directive || t.kind == tk::end; };
    if (d.text == "name") {
      if (at(p).kind != tk::ident) err(d, "%name needs a name");
      g.name = at(p++).text;
    } else if (d.text == "tokens") {
      while (!is_stop(at(p))) {
        if (at(p).kind != tk::ident) err(at(p), "token classes are names");
        g.classes.push_back(at(p++).text);
      }
    } else if (d.text == "end") {
      if (at(p).kind != tk::quoted) err(d, "%end needs a quoted symbol");
      g.end_marker = at(p++).text;
    } else if (d.text == "keywords") {
      while (!is_stop(at(p))) {
        if (at(p).kind != tk::quoted) err(at(p), "keywords and punctuation are quoted");
        g.keywords.push_back(at(p++).text);
      }
    } else if (d.text == "delete_cost" || d.text == "insert_cost") {
      auto& m = d.text == "delete_cost" ? g.del_cost : g.ins_cost;
      while (!is_stop(at(p))) {
        const token& s = at(p);
        if ((s.kind != tk::ident && s.kind != tk::quoted) || at(p + 1).kind != tk::equals ||
            at(p + 2).kind != tk::number)
          err(s, "costs are written SYMBOL=number");
        if (at(p + 2).number < 0 || at(p + 2).number > 127) err(s, "a cost must be 0 to 127");
        m[s.text] = static_cast<int>(at(p + 2).number);
        p += 3;
      }
    } else if (d.text == "impossible" || d.text == "value130") {
      if (at(p).kind != tk::number) err(d, "%" + d.text + " needs a number");
      (d.text == "impossible" ? g.impossible : g.value130) = static_cast<int>(at(p++).number);
    } else if (d.text == "actions") {
      // N : kind [args...]
      while (!is_stop(at(p))) {
        const token& n = at(p);
        if (n.kind != tk::number || at(p + 1).kind != tk::colon || at(p + 2).kind != tk::number)
          err(n, "actions are written NUMBER : KIND [ARGUMENTS...]");
        int num = static_cast<int>(n.number);
        if (num < 1 || num > 32767) err(n, "action numbers run from 1");
        if (g.actions.count(num)) err(n, "action " + std::to_string(num) + " is defined twice");
        action_def a;
        a.kind = static_cast<int>(at(p + 2).number);
        a.line = n.line;
        p += 3;
        while (at(p).kind == tk::number && at(p + 1).kind != tk::colon) {
          a.args.push_back(static_cast<int>(at(p++).number));
          a.has_args = true;
        }
        g.actions[num] = a;
      }
    } else if (d.text == "grammar") {
      saw_grammar = true;
      while (!is_stop(at(p))) {
        const token& l = at(p);
        if (l.kind != tk::ident || !is_nonterminal_name(l.text) || at(p + 1).kind != tk::colon)
          err(l, "a rule is written name : alternatives | ... ;  (nonterminal names are lower case)");
        pending_rule r{l.text, {{}}, l.line};
        p += 2;
        for (;;) {
          const token& s = at(p);
          if (s.kind == tk::semi) {
            ++p;
            break;
          }
          if (s.kind == tk::bar) {
            r.alts.emplace_back();
            ++p;
            continue;
          }
          if (s.kind == tk::ident && s.text == "empty") {  // an explicitly empty alternative
            ++p;
            continue;
          }
          if (s.kind == tk::ident || s.kind == tk::quoted || s.kind == tk::action) {
            r.alts.back().push_back(s);
            ++p;
            continue;
          }
          err(s, "rule '" + r.lhs + "' is not closed with ';'");
        }
        rules.push_back(std::move(r));
      }
    } else {
      err(d, "unknown directive %" + d.text);
    }
  }

  if (g.name.empty()) die(path + ": %name is missing");
  if (g.classes.empty()) die(path + ": %tokens is missing");
  if (g.end_marker.empty()) die(path + ": %end is missing");
  if (!saw_grammar || rules.empty()) die(path + ": %grammar has no rules");

  // Terminals: the classes in order, then keywords and punctuation by byte
  // value, then the end marker.
  int num = 0;
  for (const auto& c : g.classes) {
    if (g.term_of.count(c)) die(path + ": token class " + c + " is listed twice");
    g.term_of[c] = ++num;
  }
  std::vector<std::string> kw = g.keywords;
  std::sort(kw.begin(), kw.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  for (size_t i = 1; i < kw.size(); ++i)
    if (kw[i] == kw[i - 1]) die(path + ": keyword \"" + kw[i] + "\" is listed twice");
  g.keywords = kw;
  for (const auto& k : kw) {
    if (k.size() > 255) die(path + ": keyword \"" + k + "\" is longer than 255 bytes");
    if (g.term_of.count(k)) die(path + ": \"" + k + "\" is both a token class and a keyword");
    g.term_of[k] = ++num;
  }
  if (g.term_of.count(g.end_marker)) die(path + ": the end marker is also a keyword");
  g.term_of[g.end_marker] = ++num;
  g.T = num;

  // Nonterminals in order of their first rule; the first is the start symbol.
  for (const auto& r : rules) {
    if (!g.nt_of.count(r.lhs)) {
      g.nt_of[r.lhs] = static_cast<int>(g.nonterms.size());
      g.nonterms.push_back(r.lhs);
      g.nt_line.push_back(r.line);
    }
  }
  for (const auto& r : rules) {
    for (const auto& alt : r.alts) {
      production pr{g.nt_of[r.lhs], {}, r.line};
      for (const auto& s : alt) {
        if (s.kind == tk::action) {
          if (!g.actions.count(static_cast<int>(s.number)))
            die(path + ":" + std::to_string(s.line) + ": action @" + s.text + " is not defined");
          pr.rhs.push_back(-static_cast<int>(s.number));
        } else if (s.kind == tk::quoted) {
          auto it = g.term_of.find(s.text);
          if (it == g.term_of.end() || it->second <= static_cast<int>(g.classes.size()))
            die(path + ":" + std::to_string(s.line) + ": \"" + s.text + "\" is not in %keywords");
          pr.rhs.push_back(it->second);
        } else if (is_nonterminal_name(s.text)) {
          auto it = g.nt_of.find(s.text);
          if (it == g.nt_of.end())
            die(path + ":" + std::to_string(s.line) + ": nonterminal '" + s.text + "' has no rule");
          pr.rhs.push_back(g.T + 1 + it->second);
        } else {
          auto it = g.term_of.find(s.text);
          if (it == g.term_of.end() || it->second > static_cast<int>(g.classes.size()))
            die(path + ":" + std::to_string(s.line) + ": '" + s.text + "' is not a token class");
          pr.rhs.push_back(it->second);
        }
      }
      g.prods.push_back(pr);
    }
  }

  // Actions are numbered 1..N without gaps.
  int expect = 1;
  for (const auto& [n, a] : g.actions) {
    if (n != expect) die(path + ": action " + std::to_string(expect) + " is missing (actions run 1..N)");
    ++expect;
  }
  return g;
}

// ---- analysis --------------------------------------------------------------------

struct analysis {
  std::vector<bool> nullable;                 // per nonterminal
  std::vector<std::set<int>> first, follow;   // per nonterminal, terminal numbers
};

std::string sym_name(const grammar& g, int s) {
  if (s < 0) return "@" + std::to_string(-s);
  if (s > g.T) return g.nonterms[s - g.T - 1];
  for (const auto& [text, n] : g.term_of)
    if (n == s) return n <= static_cast<int>(g.classes.size()) ? text : "\"" + text + "\"";
  return "?";
}

std::string prod_text(const grammar& g, int p) {
  std::string s = g.nonterms[g.prods[p].lhs] + " :";
  bool any = false;
  for (int x : g.prods[p].rhs) {
    if (x < 0) continue;
    s += " " + sym_name(g, x);
    any = true;
  }
  if (!any) s += " (empty)";
  return s;
}

analysis analyse(const grammar& g) {
  const int N = static_cast<int>(g.nonterms.size());
  analysis a;
  a.nullable.assign(N, false);
  a.first.assign(N, {});
  a.follow.assign(N, {});
  bool changed = true;
  while (changed) {
    changed = false;
    for (const auto& pr : g.prods) {
      bool all_null = true;
      for (int x : pr.rhs) {
        if (x < 0) continue;
        if (x <= g.T) {
          changed |= a.first[pr.lhs].insert(x).second;
          all_null = false;
          break;
        }
        int n = x - g.T - 1;
        for (int t : a.first[n]) changed |= a.first[pr.lhs].insert(t).second;
        if (!a.nullable[n]) {
          all_null = false;
          break;
        }
      }
      if (all_null && !a.nullable[pr.lhs]) {
        a.nullable[pr.lhs] = true;
        changed = true;
      }
    }
  }
  changed = true;
  while (changed) {
    changed = false;
    for (const auto& pr : g.prods) {
      // trailer: FIRST of what follows the current position, and whether it can vanish
      std::set<int> trailer = a.follow[pr.lhs];
      for (auto it = pr.rhs.rbegin(); it != pr.rhs.rend(); ++it) {
        int x = *it;
        if (x < 0) continue;
        if (x <= g.T) {
          trailer = {x};
          continue;
        }
        int n = x - g.T - 1;
        for (int t : trailer) changed |= a.follow[n].insert(t).second;
        if (a.nullable[n]) {
          trailer.insert(a.first[n].begin(), a.first[n].end());
        } else {
          trailer = a.first[n];
        }
      }
    }
  }
  return a;
}

// FIRST of a production's right side, and whether it can derive the empty string.
std::pair<std::set<int>, bool> first_of(const grammar& g, const analysis& a, const production& pr) {
  std::set<int> f;
  for (int x : pr.rhs) {
    if (x < 0) continue;
    if (x <= g.T) return {{x}, false};
    int n = x - g.T - 1;
    f.insert(a.first[n].begin(), a.first[n].end());
    if (!a.nullable[n]) return {f, false};
  }
  return {f, true};
}

// ---- emitting ----------------------------------------------------------------------

template <class V>
void emit_array(std::ostream& o, const char* type, const std::string& name, const V& v) {
  o << "const " << type << " " << name << "[" << v.size() << "] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) o << "\n   ";
    o << " " << static_cast<long>(v[i]) << ",";
  }
  o << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: zok_grammargen GRAMMAR OUT.cpp OUT.h [REPORT.txt]\n");
    return 2;
  }
  const std::string path = argv[1];
  grammar g = read_grammar(path);
  const int T = g.T;
  const int N = static_cast<int>(g.nonterms.size());
  const int P = static_cast<int>(g.prods.size());
  const int C = static_cast<int>(g.classes.size());
  const int A = static_cast<int>(g.actions.size());
  if (T + N > 32767 || P > 32766) die("the grammar is too large for 16-bit tables");

  // Reachability from the start symbol.
  {
    std::vector<bool> seen(N, false);
    std::vector<int> work{0};
    seen[0] = true;
    while (!work.empty()) {
      int n = work.back();
      work.pop_back();
      for (const auto& pr : g.prods)
        if (pr.lhs == n)
          for (int x : pr.rhs)
            if (x > T && !seen[x - T - 1]) {
              seen[x - T - 1] = true;
              work.push_back(x - T - 1);
            }
    }
    for (int n = 0; n < N; ++n)
      if (!seen[n])
        die(path + ":" + std::to_string(g.nt_line[n]) + ": nonterminal '" + g.nonterms[n] +
            "' cannot be reached from the start symbol");
  }

  // Costs.
  auto cost_of = [&](const std::map<std::string, int>& m, int t) {
    for (const auto& [text, n] : g.term_of)
      if (n == t) {
        auto it = m.find(text);
        if (it != m.end()) return it->second;
      }
    auto d = m.find("default");
    return d == m.end() ? 10 : d->second;
  };
  for (const auto* m : {&g.del_cost, &g.ins_cost})
    for (const auto& [text, c] : *m)
      if (text != "default" && !g.term_of.count(text)) die(path + ": cost for unknown symbol " + text);
  std::vector<int> del(T + 1), ins(T + 1);
  for (int t = 1; t <= T; ++t) {
    del[t] = cost_of(g.del_cost, t);
    ins[t] = cost_of(g.ins_cost, t);
  }

  // Cheapest terminal string of every nonterminal (Knuth 1977): a nonterminal's
  // cost is final when it is the smallest tentative cost; a production is
  // priced once all nonterminals on its right side are final, so the chosen
  // productions are well founded and the strings finite.
  const long INF = 1L << 40;
  std::vector<long> best(N, INF);
  std::vector<int> choice(N, -1);
  std::vector<bool> done(N, false);
  {
    std::vector<int> missing(P, 0);
    std::vector<std::vector<int>> uses(N);
    using item = std::pair<long, int>;
    std::priority_queue<item, std::vector<item>, std::greater<item>> q;
    auto price = [&](int p) {
      long c = 0;
      for (int x : g.prods[p].rhs) {
        if (x < 0) continue;
        c += x <= T ? ins[x] : best[x - T - 1];
      }
      return c;
    };
    for (int p = 0; p < P; ++p) {
      for (int x : g.prods[p].rhs)
        if (x > T) {
          ++missing[p];
          uses[x - T - 1].push_back(p);
        }
      if (missing[p] == 0) {
        long c = price(p);
        int n = g.prods[p].lhs;
        if (c < best[n]) {
          best[n] = c;
          choice[n] = p;
          q.push({c, n});
        }
      }
    }
    while (!q.empty()) {
      auto [c, n] = q.top();
      q.pop();
      if (done[n] || c != best[n]) continue;
      done[n] = true;
      for (int p : uses[n]) {
        if (--missing[p] != 0) continue;
        long pc = price(p);
        int m = g.prods[p].lhs;
        if (!done[m] && (pc < best[m] || (pc == best[m] && p < choice[m]))) {
          best[m] = pc;
          choice[m] = p;
          q.push({pc, m});
        }
      }
    }
    for (int n = 0; n < N; ++n)
      if (!done[n])
        die(path + ":" + std::to_string(g.nt_line[n]) + ": nonterminal '" + g.nonterms[n] +
            "' derives no terminal string");
  }
  std::vector<std::vector<int>> instr(N);
  {
    // Expand the chosen productions; they are well founded, so this ends.
    std::vector<int> state(N, 0);  // 0 new, 1 in progress, 2 done
    auto expand = [&](auto&& self, int n) -> void {
      if (state[n] == 2) return;
      if (state[n] == 1) die("internal error: cyclic insertion string");
      state[n] = 1;
      for (int x : g.prods[choice[n]].rhs) {
        if (x < 0) continue;
        if (x <= T) {
          instr[n].push_back(x);
        } else {
          self(self, x - T - 1);
          instr[n].insert(instr[n].end(), instr[x - T - 1].begin(), instr[x - T - 1].end());
        }
      }
      state[n] = 2;
    };
    for (int n = 0; n < N; ++n) expand(expand, n);
  }

  // LL(1) predict table.
  analysis an = analyse(g);
  std::vector<std::map<int, int>> row(N);  // terminal -> entry (+/-(p+1))
  std::vector<std::string> conflicts;
  for (int p = 0; p < P; ++p) {
    const production& pr = g.prods[p];
    auto [f, nul] = first_of(g, an, pr);
    auto put = [&](int t, int e) {
      auto [it, fresh] = row[pr.lhs].emplace(t, e);
      if (!fresh && it->second != e) {
        int q = std::abs(it->second) - 1;
        conflicts.push_back(path + ":" + std::to_string(pr.line) + ": not LL(1): '" + g.nonterms[pr.lhs] +
                            "' on " + sym_name(g, t) + " could use\n    " + prod_text(g, q) + "   (line " +
                            std::to_string(g.prods[q].line) + ")\n    " + prod_text(g, p) + "   (line " +
                            std::to_string(pr.line) + ")");
      }
    };
    for (int t : f) put(t, p + 1);
    if (nul)
      for (int t : an.follow[pr.lhs]) put(t, -(p + 1));
  }
  if (!conflicts.empty()) {
    for (const auto& c : conflicts) std::fprintf(stderr, "%s\n", c.c_str());
    die(std::to_string(conflicts.size()) + " conflict(s); the grammar is not LL(1)");
  }

  // Row displacement: densest rows first, each at the lowest base where all its
  // cells are free.
  std::vector<int> prsndx(N, 0);
  std::vector<int> prslst;
  std::vector<bool> used;
  {
    std::vector<int> order(N);
    for (int n = 0; n < N; ++n) order[n] = n;
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return row[x].size() > row[y].size(); });
    for (int n : order) {
      if (row[n].empty()) {
        prsndx[n] = 0;
        continue;
      }
      int lo = row[n].begin()->first;
      for (int b = -lo;; ++b) {
        bool fits = true;
        for (const auto& [t, e] : row[n]) {
          size_t k = static_cast<size_t>(b + t);
          if (k < used.size() && used[k]) {
            fits = false;
            break;
          }
        }
        if (!fits) continue;
        for (const auto& [t, e] : row[n]) {
          size_t k = static_cast<size_t>(b + t);
          if (k >= used.size()) {
            used.resize(k + 1, false);
            prslst.resize(k + 1, 0);
          }
          used[k] = true;
          prslst[k] = e;
        }
        prsndx[n] = b;
        break;
      }
    }
    // Lookups outside the list (a base may be negative) are invalid cells; the
    // parser checks the index against the list's length.
    if (prslst.size() > 32767) die("the predict table is too large for 16-bit indexes");
  }

  // Productions.
  std::vector<int> prdlst, prdndx(P), lhstbl(P);
  for (int p = 0; p < P; ++p) {
    prdndx[p] = static_cast<int>(prdlst.size());
    lhstbl[p] = g.prods[p].lhs;
    const auto& r = g.prods[p].rhs;
    prdlst.push_back(static_cast<int>(r.size()));
    for (auto it = r.rbegin(); it != r.rend(); ++it) prdlst.push_back(*it);
  }
  if (prdlst.size() > 32767) die("the production list is too large for 16-bit indexes");

  // Actions.
  // Actions with equal argument lists share one entry.
  std::vector<int> actmap(A), argndx(A), argtbl;
  std::map<std::vector<int>, int> list_at;
  for (const auto& [n, a] : g.actions) {
    actmap[n - 1] = a.kind;
    if (!a.has_args) {
      argndx[n - 1] = -1;
      continue;
    }
    auto [it, fresh] = list_at.emplace(a.args, static_cast<int>(argtbl.size()));
    if (fresh) {
      argtbl.push_back(static_cast<int>(a.args.size()));
      argtbl.insert(argtbl.end(), a.args.begin(), a.args.end());
    }
    argndx[n - 1] = it->second;
  }

  // Symbols.
  std::vector<int> symtbl, symndx(T), symmap(T);
  for (int t = 1; t <= T; ++t) {
    std::string text;
    for (const auto& [s, n] : g.term_of)
      if (n == t) text = s;
    symndx[t - 1] = static_cast<int>(symtbl.size());
    symmap[t - 1] = t;
    symtbl.push_back(static_cast<int>(text.size()));
    for (unsigned char c : text) symtbl.push_back(c);
  }
  if (symtbl.size() > 32767) die("the symbol text is too large for 16-bit offsets");

  // Repair costs and insertion strings.
  std::vector<int> delcost(T), inscost(T + N), insndx(N), instbl;
  for (int t = 1; t <= T; ++t) {
    delcost[t - 1] = del[t];
    inscost[t - 1] = ins[t];
  }
  for (int n = 0; n < N; ++n) {
    long c = 0;
    for (int t : instr[n]) c += ins[t];
    inscost[T + n] = n == 0 ? g.impossible : static_cast<int>(std::min<long>(c, g.impossible - 1));
    insndx[n] = static_cast<int>(instbl.size());
    instbl.push_back(static_cast<int>(instr[n].size()));
    instbl.insert(instbl.end(), instr[n].begin(), instr[n].end());
  }
  if (instbl.size() > 32767) die("the insertion list is too large for 16-bit indexes");

  for (int t = C + 1; t < T; ++t) {
    bool used_t = false;
    for (const auto& pr : g.prods)
      for (int x : pr.rhs) used_t |= x == t;
    if (!used_t) std::fprintf(stderr, "zok_grammargen: note: %s is not used by any production\n", sym_name(g, t).c_str());
  }

  // ---- write the source and the header ----
  const std::string& nm = g.name;
  std::string hdr_name = argv[3];
  size_t slash = hdr_name.find_last_of('/');
  std::string hdr_base = slash == std::string::npos ? hdr_name : hdr_name.substr(slash + 1);
  {
    std::ofstream h(argv[3], std::ios::binary);
    h << "// Generated by zok_grammargen from " << path.substr(path.find_last_of('/') + 1)
      << "; do not edit.\n#pragma once\n\n#include \"zok/parse.h\"\n\nextern \"C\" {\n";
    auto decl = [&](const char* type, const char* t, size_t n) {
      h << "extern const " << type << " " << nm << "_" << t << "[" << n << "];\n";
    };
    decl("int16_t", "prdlst", prdlst.size());
    decl("int16_t", "prdndx", prdndx.size());
    decl("int16_t", "lhstbl", lhstbl.size());
    decl("int16_t", "prslst", prslst.size());
    decl("int16_t", "prsndx", prsndx.size());
    decl("int16_t", "actmap", actmap.size());
    decl("int16_t", "argndx", argndx.size());
    decl("int16_t", "argtbl", std::max<size_t>(argtbl.size(), 1));
    decl("uint8_t", "symtbl", symtbl.size());
    decl("int16_t", "symndx", symndx.size());
    decl("int16_t", "symmap", symmap.size());
    decl("uint8_t", "delcost", delcost.size());
    decl("uint8_t", "inscost", inscost.size());
    decl("int16_t", "insndx", insndx.size());
    decl("int16_t", "instbl", instbl.size());
    h << "// The record template: counts filled in, table and routine fields null.\n";
    h << "extern const xs_parse_table " << nm << "_pc;\n}\n\n";
    h << "inline constexpr int " << nm << "_token_classes = " << C << ";\n";
    h << "inline constexpr int " << nm << "_terminals = " << T << ";\n";
    h << "inline constexpr int " << nm << "_nonterminals = " << N << ";\n";
    h << "inline constexpr int " << nm << "_productions = " << P << ";\n";
    h << "inline constexpr int " << nm << "_actions = " << A << ";\n";
    h << "inline constexpr int " << nm << "_symtbl_length = " << symtbl.size() << ";\n";
    if (!h) die(std::string("cannot write ") + argv[3]);
  }
  {
    std::ofstream o(argv[2], std::ios::binary);
    o << "// Generated by zok_grammargen from " << path.substr(path.find_last_of('/') + 1)
      << "; do not edit.\n#include \"" << hdr_base << "\"\n\nextern \"C\" {\n\n";
    emit_array(o, "int16_t", nm + "_prdlst", prdlst);
    emit_array(o, "int16_t", nm + "_prdndx", prdndx);
    emit_array(o, "int16_t", nm + "_lhstbl", lhstbl);
    emit_array(o, "int16_t", nm + "_prslst", prslst);
    emit_array(o, "int16_t", nm + "_prsndx", prsndx);
    emit_array(o, "int16_t", nm + "_actmap", actmap);
    emit_array(o, "int16_t", nm + "_argndx", argndx);
    if (argtbl.empty()) argtbl.push_back(0);
    emit_array(o, "int16_t", nm + "_argtbl", argtbl);
    emit_array(o, "uint8_t", nm + "_symtbl", symtbl);
    emit_array(o, "int16_t", nm + "_symndx", symndx);
    emit_array(o, "int16_t", nm + "_symmap", symmap);
    emit_array(o, "uint8_t", nm + "_delcost", delcost);
    emit_array(o, "uint8_t", nm + "_inscost", inscost);
    emit_array(o, "int16_t", nm + "_insndx", insndx);
    emit_array(o, "int16_t", nm + "_instbl", instbl);
    o << "const xs_parse_table " << nm << "_pc = {\n"
      << "    " << 1 << ", " << T + 1 << ", " << T << ", " << prslst.size() << ",\n"
      << "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
      << "    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,\n"
      << "    " << g.impossible << ", " << g.value130 << ", " << instbl.size() << ",\n"
      << "    nullptr, nullptr, {}, " << C << ", {}, nullptr, {}};\n\n}  // extern \"C\"\n";
    if (!o) die(std::string("cannot write ") + argv[2]);
  }
  if (argc == 5) {
    std::ofstream r(argv[4], std::ios::binary);
    r << "Grammar " << nm << ": " << T << " terminals, " << N << " nonterminals (from " << T + 1 << "), " << P
      << " productions, " << A << " actions; parse list " << prslst.size() << ", insertion list "
      << instbl.size() << ", symbol text " << symtbl.size() << " bytes.\n\nTerminals\n";
    for (int t = 1; t <= T; ++t) r << "  " << t << "  " << sym_name(g, t) << "\n";
    r << "\nNonterminals\n";
    for (int n = 0; n < N; ++n)
      r << "  " << T + 1 + n << "  " << g.nonterms[n] << "   insertion cost " << inscost[T + n] << "\n";
    r << "\nProductions\n";
    for (int p = 0; p < P; ++p) {
      r << "  " << p << "  " << g.nonterms[g.prods[p].lhs] << " :";
      for (int x : g.prods[p].rhs) r << " " << sym_name(g, x);
      r << "\n";
    }
  }
  return 0;
}
