// Navigation commands over data sets the tests write: decoding and the
// notes, every move of both families with three navigators moving together,
// the position written back into BYLINE, BYGROUP, BYSELECT and CCSELECT,
// BYGROUP and BYSET for every group and combination, totals of character and
// numeric variables, navigators that disagree, a refresh that fails, and
// lists the host refuses.  Where a command lands is found here by searching
// the rows the test wrote.
#include "riskgraph/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "riskgraph/declare.h"
#include "riskgraph/engine_fixture.h"
#include "riskgraph/extract.h"
#include "riskgraph/labels.h"
#include "runtime/strings.h"
#include "zok/format.h"
#include "test_hooks.h"

namespace {

using enginetest::add_entries;
using enginetest::at;
using enginetest::names;
using enginetest::sub;
using enginetest::text;
using navtest::var;

constexpr int kVars = 3;  // NAME, RESULTNAME (BY) and REGION (CC), in data-set order
using combo = std::array<std::string, kVars>;

// Message n of group 598 as a 200-character message varstring holds it.
std::string msg(int n) {
  if (n == 0) return "";
  char t[200];
  const int len = xpmstr(t, sizeof t, 598, n);
  return std::string(t, size_t(len));
}

// A list's items, sublists included, as one text.
std::string dump(host_list* l, int depth = 0) {
  if (!l) return "<none>";
  std::string out = "[";
  for (const host_list_item* it = l->first; it; it = it->next) {
    out += std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + ":" + it->type + "=";
    if (it->type == 'L') {
      out += depth < 4 ? dump(slistp(it->value.list, nullptr), depth + 1) : "...";
    } else if (it->text) {
      out += std::string(it->text, size_t(it->text_length));
    } else {
      double d = 0;
      slgetnv(it, &d);
      out += std::to_string(d);
    }
    out += ";";
  }
  return out + "]";
}

// What the commands should do, worked out from the rows: the groups in data
// order, each variable's sorted values with its total ("+"), and where a
// navigator stands.  Moves follow the navigator's stepping rules: a value
// step skips the total value and tries values in turn until a row has the
// combination.
class Reference {
 public:
  std::vector<combo> groups;
  std::array<std::vector<std::string>, kVars> values;
  std::array<int, kVars> total{}, first{}, last{}, cur{}, prev{}, shown{};
  int group = 1, prev_group = 0;
  bool positioned = true;

  explicit Reference(const std::vector<combo>& g) : groups(g) {
    for (int v = 0; v < kVars; ++v) {
      for (const combo& c : groups) values[v].push_back(c[v]);
      std::sort(values[v].begin(), values[v].end());
      values[v].erase(std::unique(values[v].begin(), values[v].end()), values[v].end());
      const auto plus = std::find(values[v].begin(), values[v].end(), "+");
      total[v] = plus == values[v].end() ? -1 : int(plus - values[v].begin());
      const int n = int(values[v].size());
      last[v] = n - 1 == total[v] ? std::max(0, n - 2) : n - 1;
      first[v] = total[v] == 0 ? std::min(1, last[v]) : 0;
    }
    stand(1);
    shown = cur;
  }
  int index(int v, const std::string& value) const {
    return int(std::find(values[v].begin(), values[v].end(), value) - values[v].begin());
  }
  // The group (1-based, data order) that has the values, 0 when none.
  int find(const std::array<int, kVars>& idx) const {
    for (size_t g = 0; g < groups.size(); ++g) {
      bool same = true;
      for (int v = 0; v < kVars; ++v) same = same && groups[g][size_t(v)] == values[v][size_t(idx[v])];
      if (same) return int(g) + 1;
    }
    return 0;
  }
  // Stands on group g: every variable's previous index is the one it leaves.
  void stand(int g) {
    group = g;
    for (int v = 0; v < kVars; ++v) {
      prev[v] = cur[v];
      cur[v] = index(v, groups[size_t(g - 1)][size_t(v)]);
    }
    positioned = true;
  }
  bool lookup() {
    const int g = find(cur);
    if (g == 0) return false;
    prev_group = group;
    group = g;
    positioned = true;
    return true;
  }
  // One variable to another value; false when no row has any value tried.
  bool move_one(int v, int code, int value) {
    const int saved = cur[v], n = int(values[v].size()), T = total[v], L = last[v];
    std::vector<int> tries;
    auto up = [&](int c) {
      do {
        c = std::min(c + 1, L);
        if (c == T) c = std::min(c + 1, L);
        tries.push_back(c);
      } while (c < L);
    };
    auto down = [&](int c) {
      do {
        c = std::max(c - 1, 0);
        if (c == T) c = std::max(c - 1, 0);
        tries.push_back(c);
      } while (c > 0);
    };
    switch (code) {
      case 1:
        for (int k = 0;;) {
          int c = std::min(k, L);
          if (c == T) c = std::min(c + 1, L);
          tries.push_back(c);
          if (c >= L) break;
          k = c + 1;
        }
        break;
      case 2: down(n); break;
      case 3: up(saved); break;
      case 4: down(saved); break;
      case 5: tries = {T}; break;
      case 6: tries = {prev[v]}; break;
      case 7: tries = {value}; break;
    }
    for (int c : tries) {
      cur[v] = c;
      if (lookup()) {
        prev[v] = saved;
        return true;
      }
    }
    if (code <= 4) cur[v] = saved;
    positioned = false;
    return false;
  }
  // Moves by groups in data order (codes 1 to 4 and 6).
  void move_groups(int code) {
    const int count = int(groups.size());
    const int g = code == 1 ? 1 : code == 2 ? count : code == 3 ? std::min(group + 1, count)
                : code == 4 ? std::max(group - 1, 1) : prev_group ? prev_group : 1;
    stand(g);
  }
  // The BY line of the values held: total values left out.
  std::string line() const {
    static const char* const kNames[] = {"NAME", "RESULTNAME", "REGION"};
    std::string out;
    for (int v = 0; v < kVars; ++v) {
      if (cur[v] == total[v]) continue;
      out += (out.empty() ? "" : " ") + std::string(kNames[v]) + "=\"" + values[v][size_t(cur[v])] + "\"";
    }
    return out;
  }
};

struct outcome {
  int result;
  int message;  // 0: none
};

// Two BY variables (NAME, RESULTNAME) and a CC variable (REGION) with "+"
// totals; the main navigator on PLCURVE, two more on data sets with the same
// groups.
class Commands : public enginetest::Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    std::memcpy(s_->currency, "USD     ", 8);
    msg_.maximum = sizeof text_;
    msg_.text = text_;
  }

  // Writes the groups' rows into member (one to three rows a group) with
  // the grouping variables first and `data` after them.
  void write_groups(const std::string& member, const std::vector<combo>& groups,
                    const std::vector<std::string>& data) {
    std::vector<var> vars = {{"NAME", true, 4}, {"RESULTNAME", true, 4}, {"REGION", true, 4}};
    for (const std::string& d : data) vars.push_back({d, false});
    std::vector<std::string> rows;
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t r = 0; r <= g % 3; ++r) {
        std::string row = groups[g][0] + "," + groups[g][1] + "," + groups[g][2];
        for (size_t d = 0; d < data.size(); ++d) row += "," + std::to_string(int(g * 100 + r * 10 + d + 1));
        rows.push_back(row);
      }
    write(member, vars, rows);
  }

  // The main navigator as the open leaves it: grouping lists, the totals
  // over the CC variables from the first group, the plot and BYGROUP.
  void open_main(const std::vector<combo>& groups) {
    write_groups("plcurve", groups, {"FACTOR1", "PL"});
    s_->display_type = RSKG_PLC;
    s_->main_nav = 0;
    open_slot(0, "plcurve");
    add_entries(s_->byvars, {{"NAME", "character"}, {"RESULTNAME", "character"}});
    add_entries(s_->ccvars, {{"REGION", "character"}});
    add_entries(s_->dispvars, {{"FACTOR1"}, {"PL"}});
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->ccvars, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
    ASSERT_EQ(mbynavb(nullptr, s_), 0);
  }
  // Another navigator in slot k on a data set with the grouping variables.
  void open_follower(int k, const std::string& member, const std::vector<combo>& groups) {
    write_groups(member, groups, {"X" + std::to_string(k), "Y"});
    zbynav_state* n = open_slot(k, member);
    for (const char* g : {"NAME", "RESULTNAME", "REGION"}) ASSERT_EQ(declare(n, g, ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
    ASSERT_EQ(declare(n, "Y", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA), 0);
    ASSERT_EQ(zbynavb(n, nullptr, &s_->by_desc[k], nullptr), 0);
  }
  void finish_open() {
    ASSERT_EQ(bytotal(nullptr, s_, 1), 0);
    ASSERT_EQ(mbynavg(nullptr, s_, nullptr), 0);
    ASSERT_EQ(bygroup(nullptr, s_->by_desc[s_->main_nav], s_->n_byvars, s_->bygroup_list), 0);
  }

  int run(const std::string& word, int number = 0, int value = 0) {
    msg_.length = 0;
    return rskgupd(nullptr, nullptr, s_, word.data(), int32_t(word.size()), number, value, &msg_);
  }
  std::string said() const { return std::string(msg_.text, size_t(msg_.length)); }

  // The texts each list that records the position holds now.
  struct position_lists {
    std::string byline, bygroup, byselect, ccselect;
    bool operator==(const position_lists&) const = default;
  };
  position_lists lists() const {
    return {text(s_->display, "BYLINE"), dump(s_->bygroup_list), dump(s_->byselect), dump(s_->ccselect)};
  }

  // Whether every open navigator stands where the main one does.
  void expect_together() {
    const zbynav_state* m = s_->nav[s_->main_nav];
    for (int k = 0; k < 3; ++k) {
      const zbynav_state* n = s_->nav[k];
      if (!n || n == m) continue;
      SCOPED_TRACE(k);
      EXPECT_EQ(n->PosFlag, m->PosFlag);
      EXPECT_EQ(n->CurGroup->id, m->CurGroup->id);
      EXPECT_EQ(std::string(n->BYValue, size_t(n->Size)), std::string(m->BYValue, size_t(m->Size)));
      for (int v = 0; v < m->Nby; ++v) {
        EXPECT_EQ(n->byvars[v].current, m->byvars[v].current) << v;
        EXPECT_EQ(s_->by_desc[k][v].Index, s_->by_desc[s_->main_nav][v].Index) << v;
      }
    }
  }
  // The main navigator and the lists against the reference.
  void expect_at(const Reference& r) {
    const zbynav_state* m = s_->nav[s_->main_nav];
    EXPECT_EQ(m->CurGroup->id, r.group);
    EXPECT_EQ(m->PosFlag != 0, r.positioned);
    for (int v = 0; v < kVars; ++v) {
      EXPECT_EQ(m->byvars[v].current, r.cur[size_t(v)]) << v;
      host_list* g = at(s_->bygroup_list, v + 1);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(enginetest::number(g, "VALNO"), r.shown[size_t(v)] + 1) << v;
      EXPECT_EQ(text(g, "VALUE"), r.values[size_t(v)][size_t(r.shown[size_t(v)])]) << v;
      // The group pass's items stay beside the position.
      EXPECT_EQ(names(g), (std::vector<std::string>{"BYTYPE", "BYINFO", "VALNO", "VALUE"}));
    }
    expect_together();
  }
  void expect_copies() {
    EXPECT_EQ(names(s_->byselect), (std::vector<std::string>{"NAME", "RESULTNAME"}));
    EXPECT_EQ(names(s_->ccselect), (std::vector<std::string>{"REGION"}));
    for (host_list* select : {s_->byselect, s_->ccselect})
      for (const std::string& n : names(select)) EXPECT_EQ(dump(sub(select, n)), dump(sub(s_->bygroup_list, n))) << n;
  }

  // What the update should answer, with the reference moved as the
  // navigators should move.
  outcome expect_update(Reference& r, const std::string& word, int number, int value, bool* copies,
                        std::string* line) {
    static const std::map<std::string, std::pair<int, int>> kWords = {
        {"SELFIRST", {1, 0}}, {"SELLAST", {2, 0}}, {"SELNEXT", {3, 0}}, {"SELPREV", {4, 0}},
        {"SELTOTAL", {5, 0}}, {"SELRESET", {6, 0}}, {"SELSET", {7, 0}},  {"BYFIRST", {1, 1}},
        {"BYLAST", {2, 1}},   {"BYNEXT", {3, 1}},  {"BYPREV", {4, 1}},  {"BYTOTAL", {5, 1}},
        {"BYRESET", {6, 1}},  {"BYSET", {7, 1}},   {"BYGROUP", {8, -1}}};
    *copies = false;
    const size_t a = word.find_first_not_of(' '), b = word.find_last_not_of(' ');
    const auto w = kWords.find(a == std::string::npos ? "" : wzupper(word.substr(a, b - a + 1)));
    if (w == kWords.end()) return {180, 7040};
    const auto [code, family] = w->second;
    if (family == 1) {
      if (code == 5 && s_->n_cc == 0) return {180, 0};
      if (code == 5 && r.groups.size() < 3) return {-1, 7015};
      if (code == 5) {
        if (!r.move_one(2, 5, 0)) return {1, 0};
      } else {
        r.move_groups(code);
      }
      r.shown = r.cur;
      *copies = true;
      *line = " ";
      return {0, 0};
    }
    if (number < 1 || number > kVars) return {180, 7042};
    const int v = number - 1;
    const int g = int(r.values[size_t(v)].size()), f = r.shown[size_t(v)] + 1;
    if (g == 1) return {180, 7045};
    int note = 0;
    switch (code) {
      case 1: note = f == 1 ? 7051 : 7050; break;
      case 4: note = f == 1 ? 7051 : 7052; break;
      case 2: note = f == g ? 7057 : 7056; break;
      case 3: note = f == g ? 7057 : 7055; break;
      case 5: note = r.total[size_t(v)] >= 0 ? 7053 : 7043; break;
      case 7:
        if (value < 1 || value > g) return {180, 7041};
        note = f == value ? 7059 : 7058;
        break;
    }
    if (note == 7051 || note == 7057 || note == 7043 || note == 7059) return {180, note};
    if (!r.move_one(v, code, value - 1)) return {-1, 7020};
    r.shown = r.cur;
    *copies = code <= 6;
    *line = r.line();
    return {0, note};
  }

  varstring msg_{};
  char text_[200];
};

const std::vector<combo> kGroups = {
    {"a", "r1", "+"}, {"a", "r1", "EU"}, {"a", "r1", "US"}, {"a", "r2", "+"}, {"a", "r2", "EU"},
    {"b", "r1", "+"}, {"b", "r1", "US"}, {"b", "r2", "EU"}, {"c", "r1", "+"}, {"c", "r1", "EU"},
};

class Moves : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    open_main(kGroups);
    open_follower(1, "second", kGroups);
    open_follower(2, "third", kGroups);
    finish_open();
    take_log();
  }
  // The reference as the open leaves the navigators: on the first group,
  // after the move of REGION to its total.
  static Reference opened() {
    Reference r(kGroups);
    r.move_one(2, ZBYNAV_GO_TOTAL, 0);
    r.shown = r.cur;
    return r;
  }
};

// A run of commands of both families: each answer, note, landing group,
// BYGROUP, BYLINE and selection copy against the reference, with the three
// navigators together throughout.
TEST_F(Moves, CommandTable) {
  Reference r = opened();
  ASSERT_EQ(s_->n_byvars, 3);
  ASSERT_EQ(s_->n_by, 2);
  ASSERT_EQ(s_->n_cc, 1);
  expect_at(r);
  const struct {
    const char* word;
    int number, value;
  } steps[] = {
      {" bynext ", 0, 0},  {"selnext", 3, 0},    {"SELNEXT", 3, 0},   {"SelFirst", 3, 0},  {"SELFIRST", 3, 0},
      {"SELTOTAL", 3, 0},  {"SELFIRST", 3, 0},   {"SELTOTAL", 1, 0},  {"SELNEXT", 1, 0},   {"SELNEXT", 2, 0},
      {"SELRESET", 1, 0},  {"SELSET", 3, 3},     {"SELSET", 3, 4},    {"SELSET", 3, 0},    {"SELSET", 3, -7},
      {"SELSET", 3, 3},    {"SELPREV", 3, 0},    {"SELPREV", 3, 0},   {"SELRESET", 3, 0},  {"SELRESET", 0, 0},
      {"SELRESET", 4, 0},  {"SELNEXT", 0, 0},    {"SELLAST", 1, 0},   {"SELLAST", 1, 0},   {"SELPREV", 1, 0},
      {"SELNEXT", 2, 0},   {"SELLAST", 2, 0},    {"BYLAST", 0, 0},    {"BYNEXT", 0, 0},    {"BYPREV", 0, 0},
      {"SELNEXT", 1, 0},   {"BYRESET", 0, 0},    {"BYFIRST", 0, 0},   {"BYPREV", 0, 0},    {"BYTOTAL", 0, 0},
      {"BYNEXT", 0, 0},    {"BYNEXT", 0, 0},     {"bytotal", 0, 0},   {"BYNEXT", 0, 0},    {"BYNEXT", 0, 0},
      {"BYNEXT", 0, 0},    {"BYNEXT", 0, 0},     {"BYTOTAL", 0, 0},   {"BYLAST", 0, 0},    {"BYPREV", 0, 0},
      {"BYPREV", 0, 0},    {"BYTOTAL", 0, 0},    {"SELNEXT", 1, 0},   {"BYNEXT", 0, 0},    {"frobnicate", 1, 1},
      {"", 0, 0},          {"BYNEXTX", 0, 0},    {"BY NEXT", 0, 0},   {"SEL", 1, 0},       {"  ", 0, 0},
      {"SELTOTALS", 3, 0}, {"BYFIRST", 0, 0},    {"SELNEXT", 3, 0},
  };
  bool seen[6] = {};  // outcomes the run must have met: moved, 180, -1, 1, a copy, a set
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("'") + step.word + "' " + std::to_string(step.number) + " " + std::to_string(step.value));
    const position_lists before = lists();
    bool copies = false;
    std::string line;
    const outcome want = expect_update(r, step.word, step.number, step.value, &copies, &line);
    const int got = run(step.word, step.number, step.value);
    ASSERT_EQ(got, want.result);
    EXPECT_EQ(said(), msg(want.message));
    const std::vector<std::string> logged = take_log();
    if (want.result == 1) {
      rcmsg(1, 1);
      EXPECT_EQ(logged, take_log());
    } else {
      EXPECT_TRUE(logged.empty()) << logged.front();
    }
    expect_at(r);
    if (want.result != 0) {
      EXPECT_TRUE(lists() == before);
      seen[want.result == 180 ? 1 : want.result == -1 ? 2 : 3] = true;
      continue;
    }
    seen[0] = true;
    EXPECT_EQ(text(s_->display, "BYLINE"), line);
    EXPECT_LE(line.size(), 200u);
    if (copies) {
      seen[4] = true;
      expect_copies();
    } else {
      seen[5] = true;
      EXPECT_EQ(dump(s_->byselect), before.byselect);
      EXPECT_EQ(dump(s_->ccselect), before.ccselect);
    }
    // The plot is the group's.
    EXPECT_EQ(s_->coords->count, s_->nav[0]->CurNObs);
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(seen[i]) << i;
}

// The note on a move stays in the message unless the refresh has one of its
// own; the navigator's BY line is cut to 200 characters.
TEST_F(Commands, NotesStayAndLongLinesAreCut) {
  const std::string longname(120, 'n'), longresult(120, 'r');
  write("plcurve",
        {{"NAME", true, 120}, {"RESULTNAME", true, 120}, {"FACTOR1", false}, {"PL", false}},
        {longname + ",a,1,1", longname + ",b,1,.", longname + ",c,1,.", longresult + ",a,1,1"});
  s_->display_type = RSKG_PLC;
  open_slot(0, "plcurve");
  add_entries(s_->byvars, {{"NAME", "character"}, {"RESULTNAME", "character"}});
  add_entries(s_->dispvars, {{"FACTOR1"}, {"PL"}});
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
  ASSERT_EQ(mbynavb(nullptr, s_), 0);
  ASSERT_EQ(mbynavg(nullptr, s_, nullptr), 0);
  ASSERT_EQ(bygroup(nullptr, s_->by_desc[0], s_->n_byvars, s_->bygroup_list), 0);

  ASSERT_EQ(run("SELNEXT", 2), 0);
  EXPECT_EQ(said(), msg(7021));  // every PL of the group is missing: the warning wins
  const std::string full = "NAME=\"" + longname + "\" RESULTNAME=\"b\"";
  EXPECT_EQ(std::string(s_->nav[0]->BYLine, size_t(s_->nav[0]->BYLineLength)), full);
  EXPECT_EQ(text(s_->display, "BYLINE"), full.substr(0, 200));
  ASSERT_EQ(run("SELFIRST", 2), 0);
  EXPECT_EQ(said(), msg(7050));
  ASSERT_EQ(run("BYLAST"), 0);
  EXPECT_EQ(said(), "");
  EXPECT_EQ(text(s_->display, "BYLINE"), " ");
}

// BYGROUP k lands on the group BYGRPINFO's sublist k names, for every k;
// numbers outside the groups give 110 and change nothing.
TEST_F(Moves, EveryGroupByNumber) {
  const int count = int(s_->bygrpinfo->count);
  ASSERT_EQ(count, int(kGroups.size()));
  Reference r = opened();
  for (int k : {count + 1, 0, -1}) {
    const position_lists before = lists();
    EXPECT_EQ(run("BYGROUP", k), ZBYNAV_UNPOSITIONED);
    EXPECT_EQ(said(), "");
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(lists() == before);
    expect_at(r);
  }
  const position_lists start = lists();
  for (int k = 1; k <= count; ++k) {
    SCOPED_TRACE(k);
    host_list* g = at(s_->bygrpinfo, k);
    const combo values = {text(g, "NAME"), text(g, "RESULTNAME"), text(g, "REGION")};
    const auto found = std::find(kGroups.begin(), kGroups.end(), values);
    ASSERT_NE(found, kGroups.end());
    r.cur = {r.index(0, values[0]), r.index(1, values[1]), r.index(2, values[2])};
    ASSERT_TRUE(r.lookup());
    r.stand(r.group);
    r.shown = r.cur;
    ASSERT_EQ(run("byGroup", k), 0);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(r.group, int(found - kGroups.begin()) + 1);
    expect_at(r);
    EXPECT_EQ(text(s_->display, "BYLINE"), " ");
    EXPECT_EQ(dump(s_->byselect), start.byselect);
    EXPECT_EQ(dump(s_->ccselect), start.ccselect);
  }
  EXPECT_TRUE(take_log().empty());
}

// BYSET lands on the values written into BYSELECT and CCSELECT, for every
// combination; a combination no group has gives the note that no group has
// those values; a VALNO that names no value gives 100 and changes nothing.
TEST_F(Moves, SetTheSelection) {
  Reference r = opened();
  auto write_valno = [&](const std::array<int64_t, kVars>& valno) {
    const char* names[] = {"NAME", "RESULTNAME", "REGION"};
    for (int v = 0; v < kVars; ++v) {
      host_list* select = v < 2 ? s_->byselect : s_->ccselect;
      ASSERT_EQ(slsni(sub(select, names[v]), "VALNO", 5, 1, 1, valno[size_t(v)]), SL_OK);
    }
  };
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(std::to_string(a) + std::to_string(b) + std::to_string(c));
        write_valno({a + 1, b + 1, c + 1});
        const position_lists before = lists();
        const std::array<int, kVars> held = r.cur;
        r.cur = {a, b, c};
        const bool exists = r.lookup();
        const int got = run("BYSET");
        const std::vector<std::string> logged = take_log();
        if (!exists) {
          // The note and the log say that no group has those values; the
          // display keeps the group it showed, and the navigators stand on
          // no group until the next move.
          EXPECT_EQ(got, -1);
          EXPECT_EQ(said(), msg(7022));
          xpmlog(598, 7022);
          EXPECT_EQ(logged, take_log());
          EXPECT_TRUE(lists() == before);
          r.positioned = false;
          expect_at(r);
          r.cur = held;
          continue;
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(said(), "");
        EXPECT_TRUE(logged.empty());
        r.stand(r.group);
        r.shown = r.cur;
        expect_at(r);
        EXPECT_EQ(text(s_->display, "BYLINE"), " ");
        EXPECT_EQ(dump(s_->byselect), before.byselect);  // BYSET copies nothing
        EXPECT_EQ(dump(s_->ccselect), before.ccselect);
      }
  ASSERT_EQ(run("BYFIRST"), 0);
  r.move_groups(1);
  r.shown = r.cur;
  // VALNO 0, beyond the values, missing, or not a whole number.
  for (int bad = 0; bad < 4; ++bad) {
    SCOPED_TRACE(bad);
    write_valno({2, 1, 2});
    host_list* result = sub(s_->byselect, "RESULTNAME");
    int64_t valno = 0;
    ASSERT_EQ(slsrchn(result, "VALNO", 5, 1, 1, &valno), SL_OK);
    if (bad == 0) slsetd(result, valno, 0, 0);
    if (bad == 1) slsetd(result, valno, 3, 0);
    if (bad >= 2) slditm(result, valno);
    if (bad == 3) slinsd(result, 1.5, -1, "VALNO", 5);
    const position_lists before = lists();
    EXPECT_EQ(run("BYSET"), 100);
    EXPECT_EQ(said(), "");
    std::vector<std::string> logged = take_log();
    rcmsg(100, 1);
    EXPECT_EQ(logged, take_log());
    EXPECT_TRUE(lists() == before);
    // The CC variable, checked first, was not taken either.
    EXPECT_EQ(s_->by_desc[0][2].Index, r.cur[2]);
    EXPECT_EQ(s_->by_desc[0][1].Index, r.cur[1]);
    expect_at(r);
  }
  // The next command still works.
  EXPECT_EQ(run("BYNEXT"), 0);
}

// Totals over the CC variables from the first group, as the open asks; a
// navigator without any CC total value does not move.
TEST_F(Moves, TotalsFromTheFirstGroup) {
  ASSERT_EQ(run("BYLAST"), 0);
  EXPECT_EQ(bytotal(nullptr, s_, 1), 0);
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 1);
  expect_together();
  // Without the flag the totals are reached from where the navigators stand.
  ASSERT_EQ(run("BYLAST"), 0);  // c r1 EU
  EXPECT_EQ(bytotal(nullptr, s_, 0), 0);
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 9);
  expect_together();
  // A CC variable not among BYINFO's.
  host_list* extra = nullptr;
  ASSERT_EQ(slnewl(&extra, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slinsl(s_->ccvars, extra->id, -1, "OTHER", 5), SL_OK);
  EXPECT_EQ(bytotal(nullptr, s_, 0), 100);
}

// A numeric variable whose total is the missing value written "._", and a
// variable with a single value.
TEST_F(Commands, NumericTotalAndSingleValue) {
  write("plcurve", {{"N", false}, {"S", true, 2}, {"FACTOR1", false}, {"PL", false}},
        {"1,x,1,1", "1,x,2,2", "2,x,1,3", "._,x,1,4", "._,x,2,5"});
  s_->display_type = RSKG_PLC;
  open_slot(0, "plcurve");
  add_entries(s_->byvars, {{"N"}, {"S", "character"}});
  add_entries(s_->dispvars, {{"FACTOR1"}, {"PL"}});
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
  ASSERT_EQ(mbynavb(nullptr, s_), 0);
  ASSERT_EQ(mbynavg(nullptr, s_, nullptr), 0);
  ASSERT_EQ(bygroup(nullptr, s_->by_desc[0], s_->n_byvars, s_->bygroup_list), 0);
  ASSERT_EQ(s_->n_cc, 0);

  EXPECT_EQ(run("SELFIRST", 2), 180);
  EXPECT_EQ(said(), msg(7045));
  EXPECT_EQ(run("SELTOTAL", 2), 180);
  EXPECT_EQ(said(), msg(7045));
  EXPECT_EQ(run("BYTOTAL"), 180);  // no CC variable: nothing to do
  EXPECT_EQ(said(), "");

  // The group of the total value, found from the rows: the one whose N is
  // missing.
  ASSERT_EQ(run("SELTOTAL", 1), 0);
  EXPECT_EQ(said(), msg(7053));
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 3);
  EXPECT_EQ(s_->nav[0]->CurNObs, 2);
  EXPECT_EQ(text(s_->display, "BYLINE"), "S=\"x\"");
  host_list* n = at(s_->bygroup_list, 1);
  char t[12];
  std::memset(t, ' ', sizeof t);
  xpfs(12, HOST_FMTREF_BYVALUE, t, host_missing_values['_']);
  std::string total(t, sizeof t);
  total = total.substr(total.find_first_not_of(' '));
  total.erase(total.find_last_not_of(' ') + 1);
  EXPECT_EQ(text(n, "VALUE"), total);
  EXPECT_EQ(enginetest::number(n, "VALNO"), 3);
  EXPECT_EQ(dump(sub(s_->byselect, "N")), dump(n));
  // SELRESET goes back to the value held before.
  ASSERT_EQ(run("SELRESET", 1), 0);
  EXPECT_EQ(said(), "");
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 1);
  EXPECT_EQ(text(s_->display, "BYLINE").substr(0, 2), "N=");
}

// BYTOTAL needs CC variables and at least three groups.
TEST_F(Commands, TotalsNeedThreeGroups) {
  open_main({{"a", "r1", "+"}, {"a", "r1", "EU"}});
  ASSERT_EQ(bygroup(nullptr, s_->by_desc[0], s_->n_byvars, s_->bygroup_list), 0);
  const position_lists before = lists();
  EXPECT_EQ(run("BYTOTAL"), -1);
  EXPECT_EQ(said(), msg(7015));
  EXPECT_TRUE(lists() == before);
  // Nothing open: nothing to do.
  rskgcls(nullptr, s_);
  EXPECT_EQ(run("BYNEXT"), 0);
  EXPECT_EQ(run("nonsense"), 0);
  EXPECT_EQ(said(), "");
}

// A further navigator whose results differ is reported with the routine's
// text for its slot, the main result and its own; the command goes on with
// the main result.  Every routine and slot, the other slot agreeing.
TEST_F(Moves, NavigatorsOutOfSynch) {
  for (int k = 0; k < 3; ++k) {
    s_->main_nav = (k + 1) % 3;
    SCOPED_TRACE(k);
    const std::string n = std::to_string(k + 1), t = std::to_string(k + 4);
    struct {
      std::function<int()> call;
      std::vector<std::string> texts;
    } cases[] = {
        // From the first group each lands on the first group (2), the totals
        // move on the same group (0).
        {[&] { return byaction(nullptr, ZBYNAV_GO_FIRST, s_); }, {"byaction: data set not in synch " + n + ": 2 100"}},
        {[&] {
           int64_t nobs = 0;
           int32_t id = 0, len = 0;
           const char* line = nullptr;
           return mbynav1(s_, 0, ZBYNAV_GO_FIRST, 0, &nobs, &id, &line, &len);
         },
         {"mbynav1: data set not in synch " + n + ": 2 100"}},
        {[&] { return byset(nullptr, s_); }, {"byset: data set not in synch " + n + ": 2 100"}},
        {[&] { return bysetgroup(nullptr, s_, 1); }, {"bysetgroup: data set not in synch " + n + ": 2 100"}},
        {[&] { return bytotal(nullptr, s_, 1); },
         {"bytotal: data set not in synch " + n + ": 2 100", "bytotal: data set not in synch " + t + ": 0 100"}},
        {[&] { return bytotal(nullptr, s_, 0); }, {"bytotal: data set not in synch " + t + ": 0 100"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.texts.front());
      ASSERT_EQ(byaction(nullptr, ZBYNAV_GO_FIRST, s_), 0);
      ASSERT_EQ(bygroup(nullptr, s_->by_desc[0], s_->n_byvars, s_->bygroup_list), 0);
      ASSERT_EQ(bycopy(nullptr, s_->bygroup_list, s_->byselect), 0);
      ASSERT_EQ(bycopy(nullptr, s_->bygroup_list, s_->ccselect), 0);
      take_log();
      s_->nav[k]->ErrorFlag = 1;  // as a navigator whose earlier step failed
      EXPECT_EQ(c.call(), 0);
      s_->nav[k]->ErrorFlag = 0;
      std::vector<std::string> want;
      for (const std::string& text : c.texts)
        for (const std::string& l : internal_error(text.c_str())) want.push_back(l);
      EXPECT_EQ(take_log(), want);
      EXPECT_EQ(s_->nav[s_->main_nav]->CurGroup->id, 1);
    }
  }
}

// A main navigator in its error state: a SEL command says so with the
// message of a failure, a BY command logs it and answers the status.
TEST_F(Moves, MainNavigatorInItsErrorState) {
  const position_lists before = lists();
  s_->nav[0]->ErrorFlag = 1;
  EXPECT_EQ(run("SELNEXT", 3), -1);
  EXPECT_EQ(said(), msg(7019));
  EXPECT_EQ(run("BYNEXT"), 100);
  EXPECT_EQ(said(), "");
  const std::vector<std::string> logged = take_log();
  std::vector<std::string> want;
  for (const char* text : {"mbynav1: data set not in synch 2: 100 0", "mbynav1: data set not in synch 3: 100 0"})
    for (const std::string& l : internal_error(text)) want.push_back(l);
  for (const char* text : {"byaction: data set not in synch 2: 100 0", "byaction: data set not in synch 3: 100 0"})
    for (const std::string& l : internal_error(text)) want.push_back(l);
  rcmsg(100, 1);
  const std::vector<std::string> logged_status = take_log();
  want.insert(want.end(), logged_status.begin(), logged_status.end());
  EXPECT_EQ(logged, want);
  EXPECT_TRUE(lists() == before);
  s_->nav[0]->ErrorFlag = 0;
}

// A third data set lacking a group: the move that needs it is reported and
// the command goes on with the main navigator's result.
TEST_F(Commands, DataThatDisagree) {
  open_main(kGroups);
  open_follower(1, "second", kGroups);
  std::vector<combo> fewer = kGroups;
  fewer.erase(fewer.begin() + 2);  // a r1 US
  open_follower(2, "third", fewer);
  finish_open();
  ASSERT_EQ(run("BYNEXT"), 0);  // a r1 EU
  take_log();
  ASSERT_EQ(run("SELNEXT", 3), 0);
  EXPECT_EQ(said(), msg(7055));
  // The main navigator reaches US, its last value (3); the third finds no
  // group (1).
  EXPECT_EQ(take_log(), internal_error("mbynav1: data set not in synch 3: 3 1"));
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 3);
  EXPECT_EQ(s_->nav[1]->CurGroup->id, 3);
  EXPECT_EQ(text(s_->display, "BYLINE"), "NAME=\"a\" RESULTNAME=\"r1\" REGION=\"US\"");
  EXPECT_EQ(text(at(s_->bygroup_list, 3), "VALUE"), "US");
  EXPECT_EQ(s_->nav[2]->PosFlag, 0);
  // Moves by groups bring the third back in step.
  ASSERT_EQ(run("BYFIRST"), 0);
  EXPECT_TRUE(take_log().empty());
  expect_together();
}

// A group without the chosen simulation part: the refresh completes with
// nothing to plot (no rows, no formats to take), and the position is
// written, so that the lists agree with the navigator.
TEST_F(Commands, AGroupWithoutTheChosenPartShowsNothingAndIsPositioned) {
  write("simstat",
        {{"ANALYSISNUMBER", false}, {"SIMULATIONPART", true, 10}, {"RESULTNAME", true, 8},
         {"SIMULATIONTIME", false}, {"_DATE_", false, 8, "DATE9."}, {"VAR", false},
         {"SIMULATIONPARTLABEL", true, 12}},
        {"1,P/L,v,0,21000,-5,Profit", "1,Exposure,v,0,21000,7,Exposure", "2,P/L,v,0,21000,-6,Profit"});
  s_->display_type = RSKG_SIM;
  s_->main_nav = 1;
  open_slot(1, "simstat");
  add_entries(s_->byvars, {{"ANALYSISNUMBER"}});
  host_list* family = nullptr;
  ASSERT_EQ(slnewl(&family, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slinsl(s_->dispvars, family->id, -1, "SIMSTAT", 7), SL_OK);
  add_entries(family, {{"SIMULATIONPART", "character"}, {"RESULTNAME", "character"}, {"SIMULATIONTIME"},
                       {"_DATE_"}, {"VAR"}, {"SIMULATIONPARTLABEL", "character"}});
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[1], s_->byvars, 0), 0);
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[1], family, 1), 0);
  ASSERT_EQ(mbynavb(nullptr, s_), 0);
  ASSERT_EQ(slsnc(s_->display, "SIMPART", 7, 1, 1, "Exposure", 8), SL_OK);
  ASSERT_EQ(mbynavg(nullptr, s_, nullptr), 0);
  ASSERT_EQ(bygroup(nullptr, s_->by_desc[1], s_->n_byvars, s_->bygroup_list), 0);

  EXPECT_EQ(run("BYNEXT"), 0);
  EXPECT_EQ(said(), "");
  EXPECT_EQ(s_->coords->count, 0);
  EXPECT_EQ(text(s_->display, "SIMPART"), "Exposure");
  EXPECT_EQ(s_->nav[1]->CurGroup->id, 2);
  EXPECT_EQ(text(s_->display, "BYLINE"), " ");
  host_list* g = at(s_->bygroup_list, 1);
  EXPECT_EQ(enginetest::number(g, "VALNO"), 2);
  EXPECT_EQ(text(g, "VALUE"), "2");
  EXPECT_EQ(dump(sub(s_->byselect, "ANALYSISNUMBER")), dump(g));
  // Back where the part exists, everything shows again.
  EXPECT_EQ(run("SELPREV", 1), 0);
  EXPECT_EQ(said(), msg(7052));
  EXPECT_EQ(s_->coords->count, 1);
  EXPECT_EQ(text(s_->display, "BYLINE").substr(0, 15), "ANALYSISNUMBER=");
}

// Writing the position: the items of BYGROUP's sublists, the copies into
// the selection lists, what is missing and what the host refuses.
TEST_F(Moves, WritingThePosition) {
  const BYNAV_INFO* desc = s_->by_desc[0];
  // A missing sublist, a descriptor on no value.
  host_list* two = list();
  add_entries(two, {{"NAME"}});
  EXPECT_EQ(bygroup(nullptr, desc, 2, two), 100);
  EXPECT_EQ(bygroup(nullptr, nullptr, 1, s_->bygroup_list), 100);
  EXPECT_EQ(bygroup(nullptr, desc, 0, nullptr), 0);
  BYNAV_INFO off = desc[0];
  off.Index = off.NValues;
  EXPECT_EQ(bygroup(nullptr, &off, 1, s_->bygroup_list), 100);
  // Every item the host refuses gives -999.
  for (int k = 1; k <= 2; ++k) {
    zok_list_fail_next(k);
    EXPECT_EQ(bygroup(nullptr, desc, 1, s_->bygroup_list), -999);
    zok_list_fail_next(0);
  }
  EXPECT_EQ(bygroup(nullptr, desc, 3, s_->bygroup_list), 0);

  // Copies: nothing to do for an empty list; a name the source lacks; a copy
  // the host refuses.
  host_list* empty = list();
  EXPECT_EQ(bycopy(nullptr, empty, s_->byselect), 0);
  EXPECT_EQ(bycopy(nullptr, s_->bygroup_list, empty), 0);
  EXPECT_EQ(bycopy(nullptr, nullptr, s_->byselect), 0);
  host_list* stranger = list();
  add_entries(stranger, {{"NAME"}, {"ELSEWHERE"}});
  EXPECT_EQ(bycopy(nullptr, s_->bygroup_list, stranger), 100);
  EXPECT_EQ(dump(sub(stranger, "NAME")), dump(sub(s_->bygroup_list, "NAME")));
  zok_list_fail_next(1);
  EXPECT_EQ(bycopy(nullptr, s_->bygroup_list, s_->byselect), -999);
  zok_list_fail_next(0);
  EXPECT_EQ(bycopy(nullptr, s_->bygroup_list, s_->byselect), 0);
  EXPECT_EQ(bycopy(nullptr, s_->bygroup_list, s_->ccselect), 0);
  expect_copies();

  // Through the update: a BYGROUP without its sublists stops the command
  // with the message of a failure, after the move.
  const int64_t third = at(s_->bygroup_list, 3)->id;
  ASSERT_EQ(slditm(s_->bygroup_list, 3), SL_OK);
  made_.push_back(third);
  EXPECT_EQ(run("BYNEXT"), -1);
  EXPECT_EQ(said(), msg(7019));
  EXPECT_EQ(s_->nav[0]->CurGroup->id, 2);
}

// Every list or item the host refuses during a command ends it with -1 and
// the message of a failure, and leaves no list behind; the command then
// works when the host gives what it needs.
TEST_F(Moves, RefusedListsDuringACommand) {
  for (const char* word : {"BYNEXT", "SELNEXT"}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(run("BYFIRST"), 0);
    ASSERT_EQ(run(word, 3), 0);
    const int64_t after = zok_list_live();
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      ASSERT_LT(k, 200);
      ASSERT_EQ(run("BYFIRST"), 0);
      zok_list_fail_next(k);
      const int rc = run(word, 3);
      zok_list_fail_next(0);
      if (rc == 0) {
        EXPECT_GT(k, 3);
        EXPECT_EQ(zok_list_live(), after);
        break;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(said(), msg(7019));
      take_log();
    }
  }
}

}  // namespace
