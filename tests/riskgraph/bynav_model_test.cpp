// The BY-group navigator against an independent model on random data sets:
// BY variables of both types with repeated, nearly equal, blank, missing
// and total values, grouped or not.  The model keeps the rows as written and
// answers every question by searching them: the groups (runs of equal
// formatted keys) and their key order, each variable's sorted values, total
// and stepping range, and after every random move the result, the group, its
// rows and the BY line that the rules of the moves give when each lookup of
// a combination of values is a search over all rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "riskgraph/bynav.h"
#include "riskgraph/bynav_fixture.h"
#include "zok/host.h"

namespace {

using navtest::var;

// Compares doubles by their bit pattern rather than by ==. The row checks use this so that '.' and
// '._' missing values are told apart and a value matches only the same pattern.
uint64_t bits(double d) { return __builtin_bit_cast(uint64_t, d); }

// Drops trailing blanks. It is used for BY-line texts and for finding total values among padded
// keys.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// Drops leading blanks. Numeric keys from xpfs can carry them, and the BY line shows numbers with
// both sides trimmed.
std::string ltrim(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// A BY variable of the random data.
struct by_def {
  std::string name;
  bool numeric = false;
  int length = 0;                 // character
  std::string format;             // numeric: "" or a format
  // Character variables only: the distinct texts after truncation to the length and trimming, with
  // "+" appended when the variable gets a total value.
  std::vector<std::string> csv;   // its values as the CSV holds them
  // Numeric variables only: the distinct values drawn, then possibly '.' and '._'. A combination
  // refers to them by position.
  std::vector<double> numbers;    // numeric: the values
};

struct row {
  // One index per BY variable, into csv or numbers of its by_def.
  std::vector<int> by;  // value number per BY variable
  // The number actually written for a numeric variable, which may be nudged by a relative 1e-13.
  // It is 0 for character variables.
  std::vector<double> by_numbers;
  // y is the row's position in the file, so the group check can tell which row came back. x may be
  // missing.
  double x, y;
  std::string c;  // length 3
};

// The model: the rows, their formatted keys, and the rules of the moves.
struct model {
  int nby = 0;
  std::vector<std::string> names;
  // Per row and per variable, the key text: 12 characters from xpfs for numeric variables, or the
  // text padded to its length for character ones.
  std::vector<std::vector<std::string>> pieces;  // per row, per variable: its key text
  // Per variable, the distinct key texts in byte order. cur, total, first and last are indexes
  // into these.
  std::vector<std::vector<std::string>> values;  // per variable, sorted
  // total is the index of the total value, or -1 if there is none. first and last bound the
  // stepping range without the total.
  std::vector<int> total, first, last;
  struct group {
    size_t first_row, nobs;
  };
  // Runs of adjacent rows with equal keys, in data order. A run's index plus one is the
  // navigator's group id.
  std::vector<group> groups;
  std::vector<size_t> group_of_row;
  // Set to false when a key comes back after another key has appeared. The navigator must then
  // refuse the pass.
  bool grouped = true;
  // The navigator's position as the rules move it.
  std::vector<int> cur, prev;
  // Group indexes, zero-based. prevg changes only in lookup, so group moves leave it where the
  // last successful lookup put it.
  int curg = 0, prevg = 0;
  // Whether the navigator stands on a group. Each move clears it first, and only a successful
  // lookup or a completed group move sets it again.
  bool pos = true;
  std::string line;

  // Linear search for a key text among one variable's sorted values. Returns -1 if the text is
  // absent.
  int index_of(int v, const std::string& text) const {
    const auto& vals = values[size_t(v)];
    auto it = std::find(vals.begin(), vals.end(), text);
    return it == vals.end() ? -1 : int(it - vals.begin());
  }
  // The group holding a row whose values are those of the current indexes.
  int search() const {
    // Scans every row and returns the group of the first row whose keys equal the values at cur.
    // In grouped data a key has only one run, so the first hit is that run.
    for (size_t r = 0; r < pieces.size(); ++r) {
      bool all = true;
      for (int v = 0; v < nby && all; ++v) all = pieces[r][size_t(v)] == values[size_t(v)][size_t(cur[size_t(v)])];
      if (all) return int(group_of_row[r]);
    }
    return -1;
  }
  // On a miss it returns 1 and touches no group state, so pos keeps the false the caller set. On a
  // hit the old group becomes prevg.
  int lookup() {
    const int g = search();
    if (g < 0) return 1;
    prevg = curg;
    curg = g;
    pos = true;
    return 0;
  }
  // Reads the indexes off the group's first row and saves the old ones in prev. This is what a
  // group move does to every variable.
  void indexes_from(int g) {
    for (int v = 0; v < nby; ++v) {
      prev[size_t(v)] = cur[size_t(v)];
      cur[size_t(v)] = index_of(v, pieces[groups[size_t(g)].first_row][size_t(v)]);
    }
  }
  // Joins name=value with single spaces and skips variables standing on their total. Numbers are
  // trimmed on both sides; texts are trimmed on the right and quoted. Example: NAME="ab"
  // Amount=12.5.
  void rebuild_line(const std::vector<bool>& numeric) {
    line.clear();
    for (int v = 0; v < nby; ++v) {
      if (cur[size_t(v)] == total[size_t(v)]) continue;
      const std::string& t = values[size_t(v)][size_t(cur[size_t(v)])];
      if (!line.empty()) line += ' ';
      line += names[size_t(v)] + "=" + (numeric[size_t(v)] ? rtrim(ltrim(t)) : "\"" + rtrim(t) + "\"");
    }
  }
  // Last is tested before first, so a variable with one value lands with 3.
  int land(int v) const {
    const int c = cur[size_t(v)];
    return c == last[size_t(v)] ? 3 : c == first[size_t(v)] ? 2 : 0;
  }
  // Steps right from start, hopping over the total and clamping at L, until a group exists. It
  // returns 3 at L and 0 elsewhere. If nothing is found up to L, it restores the index and returns
  // 1. Example: values "+","A","B" with T=0 and L=2, starting at 1, try 2, which hits, so the
  // result is 3.
  int step_up(int v, int start) {
    const int before = cur[size_t(v)];
    int& c = cur[size_t(v)];
    const int L = last[size_t(v)], T = total[size_t(v)];
    c = start;
    for (;;) {
      c = std::min(c + 1, L);
      if (c == T) c = std::min(c + 1, L);
      if (lookup() == 0) return c == L ? 3 : 0;
      if (c >= L) break;
    }
    c = before;
    return 1;
  }
  // Steps left like step_up but clamps at 0, not first. When the total sorts first, the hop lands
  // on it: with T=0, c goes from 1 to 0, then max(-1,0)=0. This is how a previous move can reach
  // the total.
  int step_down(int v, int start) {
    const int before = cur[size_t(v)];
    int& c = cur[size_t(v)];
    const int T = total[size_t(v)];
    c = start;
    for (;;) {
      c = std::max(c - 1, 0);
      if (c == T) c = std::max(c - 1, 0);
      if (lookup() == 0) return c == 0 ? 2 : 0;
      if (c <= 0) break;
    }
    c = before;
    return 1;
  }

  // zbynavp: -1 for "no output change" is never needed here.
  int by_groups(int code, const std::vector<int>& set, const std::vector<bool>& numeric) {
    pos = false;
    const int G = int(groups.size());
    int g = 0, r = 0;
    switch (code) {
      case 1: g = 0; r = 2; break;
      case 2: g = G - 1; r = 3; break;
      case 3:
        g = curg + 1 < G ? curg + 1 : G - 1;
        r = g == G - 1 ? 3 : 0;
        break;
      case 4:
        g = curg - 1 >= 0 ? curg - 1 : 0;
        r = g == 0 ? 2 : 0;
        break;
      case 6:
      case 7:
        if (code == 6) {
          g = prevg;
        } else {
          cur = set;
          if (lookup() != 0) return 1;
          g = curg;
        }
        r = g == G - 1 ? 3 : g == 0 ? 2 : 0;
        break;
    }
    // Every successful group move takes all indexes from the group's first row and rebuilds the
    // line.
    curg = g;
    indexes_from(g);
    rebuild_line(numeric);
    pos = true;
    return r;
  }

  // zbynav1.
  int by_value(int v, int code, int value, const std::vector<bool>& numeric) {
    pos = false;
    const int saved = cur[size_t(v)];
    int& c = cur[size_t(v)];
    const int L = last[size_t(v)], F = first[size_t(v)], T = total[size_t(v)];
    const int N = int(values[size_t(v)].size());
    int r = 0;
    switch (code) {
      case 1:
        // Walks up from index 0, skipping the total. Example: T=0, L=2 tries index 1 first, then
        // 2.
        for (int k = 0;;) {
          c = std::min(k, L);
          if (c == T) c = std::min(c + 1, L);
          if (lookup() == 0) {
            r = land(v);
            break;
          }
          if (c >= L) {
            c = saved;
            r = 1;
            break;
          }
          k = c + 1;
        }
        break;
      case 2:
        r = step_down(v, N);
        // After a last move, index 0 is tested before L. So a variable with one value returns 2
        // here, although the first move returns 3.
        if (r != 1) r = c == 0 ? 2 : c == L ? 3 : 0;
        break;
      case 3:
        r = step_up(v, saved);
        break;
      case 4:
        r = step_down(v, saved);
        // A previous move counts as first both at index 0 (a total sorting first) and at first.
        if (r != 1) r = c == 0 || c == F ? 2 : 0;
        break;
      case 5:
        // Without a total the move returns 5 at once, unpositioned and with indexes unchanged.
        if (T < 0) return 5;
        c = T;
        r = lookup();
        break;
      case 6:
      case 7:
        c = code == 6 ? prev[size_t(v)] : value;
        r = lookup();
        if (r == 0) r = land(v);
        break;
    }
    // Only a successful lookup sets pos. A miss leaves the old line and keeps prev[v].
    if (pos) {
      rebuild_line(numeric);
      prev[size_t(v)] = saved;
    }
    return r;
  }
};

// Uses the fixture's temporary library, session pool and log capture unchanged.
class NavigatorModel : public navtest::Library {};

TEST_F(NavigatorModel, RandomDataSetsAndMoves) {
  // Values chosen to give negative, zero, tiny and large numbers; F8.2 formats some of them to the
  // same text.
  const double base_numbers[] = {-3, 0, 1, 2, 10, 12.5, 1e6, 0.001, -0.25};
  // pick(6) only reaches the first six, so "+" appears only as the appended total.
  const char* base_texts[] = {"", "A", "b", "AB", "z", "A B", "+", "1"};
  int grouped_sets = 0, ungrouped_sets = 0, moves = 0;
  // Fixed seeds make each data set and move sequence reproducible; the trace names the failing
  // seed.
  for (int seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<unsigned>(seed));
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    // The BY variables and their values.
    const int nby = 1 + pick(3);
    std::vector<by_def> defs(static_cast<size_t>(nby));
    std::vector<bool> numeric(static_cast<size_t>(nby));
    for (int v = 0; v < nby; ++v) {
      by_def& d = defs[size_t(v)];
      d.name = std::string("By") + char('A' + v);
      d.numeric = pick(2) == 0;
      numeric[size_t(v)] = d.numeric;
      const int k = 1 + pick(4);
      if (d.numeric) {
        d.format = pick(3) == 0 ? "F8.2" : "";
        std::set<int> used;
        while (int(used.size()) < k) used.insert(pick(9));
        for (int i : used) d.numbers.push_back(base_numbers[i]);
        if (pick(3) == 0) d.numbers.push_back(host_missing_values['.']);
        // '._' is the numeric total value; the model finds it by the trailing '_' of its key.
        if (pick(2) == 0) d.numbers.push_back(host_missing_values['_']);  // a total
      } else {
        d.length = 1 + pick(4);
        std::set<std::string> used;
        for (int tries = 0; int(used.size()) < k && tries < 50; ++tries) {
          std::string t = base_texts[pick(6)];
          // Truncating can merge texts, for example "A B" at length 2 becomes "A". The loop is
          // capped at 50 tries, so fewer than k values may result.
          used.insert(rtrim(t.substr(0, size_t(d.length))));
        }
        d.csv.assign(used.begin(), used.end());
        if (pick(2) == 0) d.csv.push_back("+");
      }
    }
    auto count = [&](int v) {
      const by_def& d = defs[size_t(v)];
      return int(d.numeric ? d.numbers.size() : d.csv.size());
    };

    // The groups: distinct combinations in random order, a few rows each;
    // now and then a combination comes again after others.
    std::set<std::vector<int>> combos;
    // Between 1 and 10 distinct combinations, capped at 100 draws since small value sets can run
    // out.
    const int want = 1 + pick(10);
    for (int tries = 0; int(combos.size()) < want && tries < 100; ++tries) {
      std::vector<int> c(static_cast<size_t>(nby));
      for (int v = 0; v < nby; ++v) c[size_t(v)] = pick(count(v));
      combos.insert(c);
    }
    std::vector<std::vector<int>> order(combos.begin(), combos.end());
    std::shuffle(order.begin(), order.end(), rng);
    // Appending the first combination after the others puts its key in two runs, so the set
    // becomes ungrouped.
    if (order.size() > 2 && pick(6) == 0) order.push_back(order[0]);
    std::vector<row> rows;
    for (const auto& c : order)
      for (int n = 1 + pick(3); n > 0; --n) {
        row r;
        r.by = c;
        for (int v = 0; v < nby; ++v) {
          double x = defs[size_t(v)].numeric ? defs[size_t(v)].numbers[size_t(c[size_t(v)])] : 0;
          // A number within 1e-13 of the value has the same 12-character text.
          if (defs[size_t(v)].numeric && x != 0 && !host_is_missing(x) && pick(3) == 0)
            x += x * 1e-13;
          r.by_numbers.push_back(x);
        }
        // Multiples of 1/64 are exact in binary, so %.17g reads back the same bits.
        r.x = pick(8) == 0 ? host_missing_values['.'] : double(pick(100000)) / 64;
        r.y = double(rows.size());
        const char* cs[] = {"", "p", "qr", "stu"};
        r.c = cs[pick(4)];
        rows.push_back(r);
      }

    // The data set.
    std::vector<var> vars;
    // BY variables first, then X, C, Y. The declarations later name Y, C, X, and the columns read
    // follow the declaration order: num[0] is Y and num[1] is X.
    for (const by_def& d : defs) vars.push_back({d.name, !d.numeric, d.numeric ? 8 : d.length, d.format});
    vars.push_back({"X", false});
    vars.push_back({"C", true, 3});
    vars.push_back({"Y", false});
    std::vector<std::string> lines;
    // %.17g round-trips any double. Missing values are written as "._" or "." by their bit
    // pattern.
    auto number = [](double x) {
      if (host_is_missing(x)) return std::string(bits(x) == bits(host_missing_values['_']) ? "._" : ".");
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", x);
      return std::string(b);
    };
    for (const row& r : rows) {
      std::string l;
      for (int v = 0; v < nby; ++v) {
        const by_def& d = defs[size_t(v)];
        l += (d.numeric ? number(r.by_numbers[size_t(v)]) : d.csv[size_t(r.by[size_t(v)])]) + ",";
      }
      l += number(r.x) + "," + r.c + "," + number(r.y);
      lines.push_back(l);
    }
    const std::string member = "M" + std::to_string(seed);
    write(member, vars, lines);

    // The model's keys, groups and values.
    model m;
    m.nby = nby;
    for (const by_def& d : defs) m.names.push_back(d.name);
    m.values.resize(static_cast<size_t>(nby));
    for (const row& r : rows) {
      std::vector<std::string> p;
      for (int v = 0; v < nby; ++v) {
        const by_def& d = defs[size_t(v)];
        if (d.numeric) {
          // Without a format the key uses the by-value reference, otherwise an F reference,
          // matching how the navigator keys the variable.
          const host_fmtref ref =
              d.format.empty() ? host_fmtref{HOST_FMTREF_BYVALUE} : xfrname(nullptr, "F", 1, 'F', nullptr, nullptr);
          char t[12];
          std::memset(t, ' ', sizeof t);
          xpfs(12, ref, t, r.by_numbers[size_t(v)]);
          p.emplace_back(t, sizeof t);
        } else {
          std::string t = d.csv[size_t(r.by[size_t(v)])];
          t.resize(size_t(d.length), ' ');
          p.push_back(t);
        }
      }
      m.pieces.push_back(p);
    }
    std::set<std::vector<std::string>> seen;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Grouping is judged on formatted keys. Combinations that are distinct as numbers but format
      // alike merge into one group, or break grouping if they are not adjacent.
      if (r > 0 && m.pieces[r] == m.pieces[r - 1]) {
        ++m.groups.back().nobs;
      } else {
        if (!seen.insert(m.pieces[r]).second) m.grouped = false;
        m.groups.push_back({r, 1});
      }
      m.group_of_row.push_back(m.groups.size() - 1);
    }
    for (int v = 0; v < nby; ++v) {
      std::set<std::string> vals;
      for (const auto& p : m.pieces) vals.insert(p[size_t(v)]);
      m.values[size_t(v)].assign(vals.begin(), vals.end());
      int T = -1;
      // The total is the first sorted value whose trimmed text ends in '_' (numeric) or is "+"
      // (character).
      for (size_t i = 0; i < m.values[size_t(v)].size() && T < 0; ++i) {
        const std::string t = rtrim(m.values[size_t(v)][i]);
        if (defs[size_t(v)].numeric ? !t.empty() && t.back() == '_' : t == "+") T = int(i);
      }
      const int N = int(m.values[size_t(v)].size());
      int L = N - 1;
      // Example: values "+","A","B" give T=0, L=2, first=1. A lone "+" gives T=0, L=0, first=0.
      if (L == T) L = std::max(0, L - 1);
      m.total.push_back(T);
      m.last.push_back(L);
      m.first.push_back(T == 0 ? std::min(1, L) : 0);
    }

    // The navigator.
    zbynav_state* nav = nullptr;
    ASSERT_EQ(open(member, &nav), 0);
    // Types 1 and 2 are numeric and character, and the BY variables are declared required.
    for (const by_def& d : defs) ASSERT_EQ(declare(nav, d.name, d.numeric ? 1 : 2, ZBYNAV_ROLE_BY, 1), 0);
    for (const char* d : {"Y", "C", "X"}) ASSERT_EQ(declare(nav, d, ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
    int32_t nb = 0;
    BYNAV_INFO* info = nullptr;
    zbynav_keytable* keys = nullptr;
    take_log();
    const int rc = zbynavb(nav, &nb, &info, &keys);
    // An ungrouped set must fail the pass with the internal-error text. No moves are tried on it.
    if (!m.grouped) {
      ++ungrouped_sets;
      EXPECT_EQ(rc, ZBYNAV_NOT_GROUPED);
      EXPECT_EQ(take_log(), internal_error("xbynavb: get_by_groups: Data not in groups."));
      close(nav);
      continue;
    }
    ++grouped_sets;
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(nb, nby);
    ASSERT_EQ(nav->NBYGroups, int(m.groups.size()));
    EXPECT_EQ(nav->TotObs, int64_t(rows.size()));
    size_t most = 0;
    for (const auto& g : m.groups) most = std::max(most, g.nobs);
    EXPECT_EQ(nav->MaxObs, int64_t(most));
    // The key table: every group's key once, in ascending order.
    std::vector<std::string> want_keys;
    for (const auto& g : m.groups) {
      std::string k;
      for (const auto& p : m.pieces[g.first_row]) k += p;
      want_keys.push_back(k);
    }
    std::sort(want_keys.begin(), want_keys.end());
    ASSERT_EQ(keys->ngroups, int(want_keys.size()));
    for (size_t k = 0; k < want_keys.size(); ++k)
      EXPECT_EQ(std::string(keys->keys[k], size_t(keys->keylen)), want_keys[k]) << k;
    for (int v = 0; v < nby; ++v) {
      SCOPED_TRACE(m.names[size_t(v)]);
      const BYNAV_INFO& in = info[v];
      EXPECT_EQ(std::string(in.name, size_t(in.name_length)), m.names[size_t(v)]);
      EXPECT_EQ(in.Type, numeric[size_t(v)] ? 1 : 2);
      EXPECT_EQ(keys->widths[v], in.ValSize);
      ASSERT_EQ(in.NValues, int(m.values[size_t(v)].size()));
      for (int i = 0; i < in.NValues; ++i)
        EXPECT_EQ(std::string(in.values + i * in.ValSize, size_t(in.ValSize)), m.values[size_t(v)][size_t(i)]);
      EXPECT_EQ(in.total, m.total[size_t(v)]);
      EXPECT_EQ(nav->byvars[v].first, m.first[size_t(v)]);
      EXPECT_EQ(nav->byvars[v].last, m.last[size_t(v)]);
      EXPECT_EQ(zbynavt(nav, v), m.total[size_t(v)] >= 0 ? 1 : 0);
    }
    // After the pass the navigator stands on group 1 in data order, with prev equal to cur.
    m.cur.assign(size_t(nby), 0);
    m.prev.assign(size_t(nby), 0);
    m.indexes_from(0);
    m.prev = m.cur;
    m.rebuild_line(numeric);
    EXPECT_EQ(navtest::line(nav->BYLine, nav->BYLineLength), m.line);

    // Random moves, each checked against the model, and the group read.
    for (int step = 0; step < 40; ++step) {
      const bool by_value = pick(2) == 0;
      int code = 0, v = 0, value = 0, got;
      int64_t nobs = -1;
      int32_t id = -2, len = -1;
      const char* text = nullptr;
      std::string what;
      int want;
      if (by_value) {
        v = pick(nby);
        // Codes 1 to 7 by value, including 5 (total). value is a random index used only by code 7.
        code = 1 + pick(7);
        value = pick(int(m.values[size_t(v)].size()));
        what = "zbynav1 " + std::to_string(v) + " " + std::to_string(code) + " " + std::to_string(value);
        want = m.by_value(v, code, value, numeric);
        got = zbynav1(nav, v, code, value, &nobs, &id, &text, &len);
      } else {
        // Code 5 is left out because zbynavp rejects it.
        const int codes[] = {1, 2, 3, 4, 6, 7};
        code = codes[pick(6)];
        std::vector<int> set(static_cast<size_t>(nby));
        for (int i = 0; i < nby; ++i) {
          set[size_t(i)] = pick(int(m.values[size_t(i)].size()));
          // zbynavp code 7 takes the wanted indexes from info[].Index, so they must be written
          // before the call.
          if (code == 7) info[i].Index = int16_t(set[size_t(i)]);
        }
        what = "zbynavp " + std::to_string(code);
        want = m.by_groups(code, set, numeric);
        got = zbynavp(nav, code, &nobs, &id, &text, &len);
      }
      SCOPED_TRACE(what + " at step " + std::to_string(step));
      ++moves;
      ASSERT_EQ(got, want);
      EXPECT_EQ(text, nav->BYLine);
      // Result 5 hands out id -1, no rows and an empty line.
      if (got == 5) {
        EXPECT_EQ(id, -1);
        EXPECT_EQ(nobs, 0);
        EXPECT_EQ(len, 0);
      } else {
        EXPECT_EQ(id, m.curg + 1);
        EXPECT_EQ(nobs, int64_t(m.groups[size_t(m.curg)].nobs));
        EXPECT_EQ(navtest::line(text, len), m.line);
      }
      EXPECT_EQ(nav->PosFlag != 0, m.pos);
      // Indexes are compared even after a miss, since the rules say which index a failed move
      // keeps.
      for (int i = 0; i < nby; ++i) EXPECT_EQ(info[i].Index, m.cur[size_t(i)]) << i;
      if (!m.pos) continue;
      double* num[2] = {};
      char* chr[1] = {};
      int64_t n = 0;
      int32_t gid = 0;
      // Two numeric columns and one character column. chr[0] holds nobs fields of 3 bytes each.
      ASSERT_EQ(zbynavg(nav, &n, &gid, 2, num, 1, chr), 0);
      EXPECT_EQ(gid, m.curg + 1);
      const auto& g = m.groups[size_t(m.curg)];
      ASSERT_EQ(n, int64_t(g.nobs));
      for (size_t r = 0; r < g.nobs; ++r) {
        const row& want_row = rows[g.first_row + r];
        EXPECT_EQ(bits(num[0][r]), bits(want_row.y)) << r;
        EXPECT_EQ(bits(num[1][r]), bits(want_row.x)) << r;
        std::string c = want_row.c;
        c.resize(3, ' ');
        EXPECT_EQ(std::string(chr[0] + 3 * r, 3), c) << r;
      }
    }
    // No move or read may have written to the log.
    EXPECT_TRUE(take_log().empty());
    close(nav);
  }
  // The random data reached both kinds of data set.
  EXPECT_GT(grouped_sets, 80);
  // Thresholds check that the random data reached both grouped and ungrouped sets and enough
  // moves.
  EXPECT_GT(ungrouped_sets, 3);
  EXPECT_GT(moves, 3000);
}

}  // namespace
