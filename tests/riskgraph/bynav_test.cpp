// The BY-group navigator on data sets the tests write: opening and
// declaring, the group pass (groups, key table, values, totals), moving by
// groups and by values, reading groups, the BY line, the error state, host
// failures and exhausted pools.
#include "riskgraph/bynav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "riskgraph/bynav_fixture.h"
#include "test_hooks.h"

namespace {

using navtest::line;
using navtest::var;

// Key g of the table, as keylen bytes.
std::string key(const zbynav_keytable* t, int g) { return std::string(t->keys[g], size_t(t->keylen)); }
// Values lie in fixed slots of ValSize bytes, in sorted order.
std::string value(const BYNAV_INFO& info, int i) {
  return std::string(info.values + i * info.ValSize, size_t(info.ValSize));
}
// A number as the navigator keys it: 12 characters by the format reference.
std::string text12(double x, host_fmtref ref = HOST_FMTREF_BYVALUE) {
  char t[12];
  std::memset(t, ' ', sizeof t);
  xpfs(12, ref, t, x);
  return std::string(t, sizeof t);
}

class Navigator : public navtest::Library {};

// The group pass: groups in data order, keys in ascending order, values,
// totals and stepping ranges, and the pass's failures.
TEST_F(Navigator, GroupPassCases) {
  // B,B,A,C,C,C gives groups (1,2),(3,1),(4,3). In key order A,B,C their ids are 2,1,3.
  write("three", {{"G", true, 2}, {"X", false}}, {"B,1", "B,2", "A,3", "C,4", "C,5", "C,6"});
  // B comes back after A, so the data are not grouped.
  write("again", {{"G", true, 2}, {"X", false}}, {"B,1", "A,2", "B,3"});
  // 1 and 1.0000000000001 have the same 12-character text, so rows 1 and 2 form one group.
  write("near", {{"N", false}, {"X", false}}, {"1,1", "1.0000000000001,2", "2,3"});
  // Empty texts key as blanks, which sort before "a".
  write("blank", {{"G", true, 3}, {"X", false}}, {",1", ",2", "a,3"});
  // '._' sorts last here, so total is 3 and last steps back to 2.
  write("total", {{"N", false}, {"X", false}}, {"1,1", "2,2", "3,3", "._,4"});
  struct {
    const char* member;
    const char* by;
    int result;
    std::vector<std::vector<int>> groups;  // per group in data order: FirstObs, NObs
    std::vector<std::string> values;       // the sorted values
    std::vector<int> order;                // data-order ids of the keys in ascending order
    int total, first, last;
  } cases[] = {
      {"three", "G", 0, {{1, 2}, {3, 1}, {4, 3}}, {"A ", "B ", "C "}, {2, 1, 3}, -1, 0, 2},
      {"again", "G", ZBYNAV_NOT_GROUPED, {}, {}, {}, 0, 0, 0},
      {"near", "N", 0, {{1, 2}, {3, 1}}, {text12(1), text12(2)}, {1, 2}, -1, 0, 1},
      {"blank", "G", 0, {{1, 2}, {3, 1}}, {"   ", "a  "}, {1, 2}, -1, 0, 1},
      {"total", "N", 0, {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
       {text12(1), text12(2), text12(3), text12(host_missing_values['_'])}, {1, 2, 3, 4}, 3, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    zbynav_state* nav = nullptr;
    ASSERT_EQ(open(c.member, &nav), 0);
    ASSERT_EQ(declare(nav, c.by, ZBYNAV_EITHER, ZBYNAV_ROLE_BY, 1), 0);
    ASSERT_EQ(declare(nav, "X", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA), 0);
    int32_t nby = -1;
    BYNAV_INFO* info = nullptr;
    zbynav_keytable* keys = nullptr;
    take_log();
    ASSERT_EQ(zbynavb(nav, &nby, &info, &keys), c.result);
    // After a failed pass the navigator is in its error state and refuses moves.
    if (c.result != 0) {
      EXPECT_EQ(take_log(), internal_error("xbynavb: get_by_groups: Data not in groups."));
      EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_FIRST, nullptr, nullptr, nullptr, nullptr), ZBYNAV_ERROR_STATE);
      continue;
    }
    EXPECT_TRUE(take_log().empty());
    ASSERT_EQ(nby, 1);
    ASSERT_EQ(nav->NBYGroups, static_cast<int>(c.groups.size()));
    int id = 0;
    for (const zbynav_group* g = nav->FirstGroup; g; g = g->next, ++id) {
      EXPECT_EQ(g->id, id + 1);
      EXPECT_EQ(g->FirstObs, c.groups[size_t(id)][0]);
      EXPECT_EQ(g->NObs, c.groups[size_t(id)][1]);
    }
    ASSERT_EQ(info->NValues, static_cast<int>(c.values.size()));
    for (int i = 0; i < info->NValues; ++i) EXPECT_EQ(value(*info, i), c.values[size_t(i)]) << i;
    EXPECT_EQ(info->total, c.total);
    EXPECT_EQ(nav->byvars[0].first, c.first);
    EXPECT_EQ(nav->byvars[0].last, c.last);
    ASSERT_EQ(keys->ngroups, static_cast<int>(c.order.size()));
    EXPECT_EQ(keys->keylen, info->ValSize);
    EXPECT_EQ(keys->widths[0], info->ValSize);
    // Key-table entries point at the key field inside the group records rather than holding
    // copies.
    for (size_t k = 0; k < c.order.size(); ++k) {
      const zbynav_group* g = nav->FirstGroup;
      while (g->id != c.order[k]) g = g->next;
      EXPECT_EQ(keys->keys[k], reinterpret_cast<const char*>(g) + offsetof(zbynav_group, key)) << k;
      if (k) {
        EXPECT_LT(key(keys, int(k - 1)), key(keys, int(k)));
      }
    }
    // The navigator stands on the first group in data order.
    EXPECT_EQ(nav->CurGroup, nav->FirstGroup);
    // With one group per value, group 1's place in key order equals its value index.
    int rank = 0;
    while (c.order[size_t(rank)] != 1) ++rank;
    EXPECT_EQ(info->Index, rank);  // one group per value here
  }
}

// Declaring variables: the roles, types and names the navigator takes, and
// which failures leave it in its error state.
TEST_F(Navigator, DeclaringVariables) {
  write("vars", {{"C", true, 5}, {"N", false, 8, "F6.1"}, {"X", false}}, {"a,1,2"}, "Results");
  zbynav_state* nav = nullptr;
  zbynav_label label{};
  ASSERT_EQ(open("vars", &nav, &label), 0);
  EXPECT_EQ(std::string(label.text, size_t(label.length)), "Results");
  EXPECT_EQ(nav->NVar, 3);
  // Every variable starts in the out role until declared.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(nav->vars[n].role, ZBYNAV_ROLE_OUT);

  struct {
    const char* name;
    int type, role, required, result;
    bool error_state;
  } cases[] = {
      {"c", ZBYNAV_CHARACTER, ZBYNAV_ROLE_BY, 1, 0, false},  // case-blind
      {"N", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA, 0, 0, false},
      {"Absent", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA, 1, ZBYNAV_NONE, false},
      {"Absent", ZBYNAV_NUMERIC, ZBYNAV_ROLE_BY, 0, ZBYNAV_NONE, false},
      {"X", ZBYNAV_NUMERIC, 2, 0, ZBYNAV_BAD_ARGUMENT, true},
      {"X", 4, ZBYNAV_ROLE_DATA, 0, ZBYNAV_BAD_ARGUMENT, true},
      {"X", ZBYNAV_CHARACTER, ZBYNAV_ROLE_DATA, 0, ZBYNAV_WRONG_TYPE, true},
      {"Absent", ZBYNAV_NUMERIC, ZBYNAV_ROLE_BY, 1, ZBYNAV_NONE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " role " + std::to_string(c.role));
    // Cleared before each case so each expectation sees only its own call.
    nav->ErrorFlag = 0;
    host_var_attr desc{};
    EXPECT_EQ(declare(nav, c.name, c.type, c.role, c.required, &desc), c.result);
    EXPECT_EQ(nav->ErrorFlag != 0, c.error_state);
    if (c.error_state) {
      // Once in the error state, both declaring and the pass refuse.
      EXPECT_EQ(declare(nav, "X", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), ZBYNAV_ERROR_STATE);
      EXPECT_EQ(zbynavb(nav, nullptr, nullptr, nullptr), ZBYNAV_ERROR_STATE);
    }
    if (c.result == ZBYNAV_WRONG_TYPE) {
      EXPECT_EQ(std::string(desc.name, size_t(desc.name_len)), "X");
    }
  }
  nav->ErrorFlag = 0;
  EXPECT_EQ(nav->vars[0].role, ZBYNAV_ROLE_BY);
  EXPECT_EQ(nav->vars[1].role, ZBYNAV_ROLE_DATA);
  // A data variable declared again keeps its place; X comes after N.
  EXPECT_EQ(declare(nav, "X", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA), 0);
  EXPECT_EQ(declare(nav, "N", ZBYNAV_NUMERIC, ZBYNAV_ROLE_OUT), 0);
  EXPECT_EQ(declare(nav, "N", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA), 0);
  ASSERT_EQ(zbynavb(nav, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(nav->NX, 2);
  EXPECT_EQ(nav->xnumbers[0], 3);
  EXPECT_EQ(nav->xnumbers[1], 2);
  take_log();
  // Declaring after the pass, or passing again, is an internal error with its own log text.
  EXPECT_EQ(declare(nav, "X", ZBYNAV_NUMERIC, ZBYNAV_ROLE_DATA), ZBYNAV_INTERNAL);
  EXPECT_EQ(take_log(), internal_error("zbynavv: zbynavb was already called."));
  nav->ErrorFlag = 0;
  EXPECT_EQ(zbynavb(nav, nullptr, nullptr, nullptr), ZBYNAV_INTERNAL);
  EXPECT_EQ(take_log(), internal_error("zbynavb: cannot call twice."));
}

// What opening and the group pass refuse.
TEST_F(Navigator, OpeningAndPassFailures) {
  // No rows, and no second variable: both opens report not grouped. "nodata" opens but gets no
  // data variable.
  write("empty", {{"G", true, 2}, {"X", false}}, {});
  write("onevar", {{"G", true, 2}}, {"a"});
  write("nodata", {{"G", true, 2}, {"X", false}}, {"a,1"});
  zbynav_state* nav = nullptr;
  take_log();
  EXPECT_EQ(open("missing", &nav), ZBYNAV_OPEN_FAILED);
  // A failed open still hands out a navigator, so it can be closed.
  ASSERT_NE(nav, nullptr);  // left for zbynavc, in its error state
  EXPECT_NE(nav->ErrorFlag, 0);
  EXPECT_FALSE(take_log().empty());  // the host's text
  EXPECT_EQ(declare(nav, "G", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), ZBYNAV_ERROR_STATE);
  close(nav);
  EXPECT_EQ(open("empty", &nav), ZBYNAV_NOT_GROUPED);
  close(nav);
  EXPECT_EQ(open("onevar", &nav), ZBYNAV_NOT_GROUPED);
  close(nav);
  ASSERT_EQ(open("nodata", &nav), 0);
  ASSERT_EQ(declare(nav, "G", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
  EXPECT_EQ(zbynavb(nav, nullptr, nullptr, nullptr), ZBYNAV_NO_DATA_VARS);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_FIRST, nullptr, nullptr, nullptr, nullptr), ZBYNAV_ERROR_STATE);
  close(nav);
  // Every variable a BY variable from the start.
  ASSERT_EQ(open("nodata", &nav, nullptr, 1), 0);
  EXPECT_EQ(nav->vars[0].role, ZBYNAV_ROLE_BY);
  EXPECT_EQ(nav->vars[1].role, ZBYNAV_ROLE_BY);
  // Closing a null navigator succeeds.
  EXPECT_EQ(zbynavc(nullptr), 0);
}

// Moves by value on a character variable with a total value that sorts
// first: "+", "A", "B".
TEST_F(Navigator, MovesAroundATotalValue) {
  // '+' sorts before 'A' in byte order, so the total is value 0 and group 1.
  write("plus", {{"R", true, 1}, {"X", false}}, {"+,1", "A,2", "A,3", "B,4"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("plus", {"R"}, {"X"}, &nav), 0);
  const zbynav_byvar& r = nav->byvars[0];
  EXPECT_EQ(r.total, 0);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 2);
  EXPECT_EQ(zbynavt(nav, 0), 1);
  int64_t nobs = -1;
  int32_t id = -1, len = -1;
  const char* text = nullptr;
  EXPECT_EQ(line(nav->BYLine, nav->BYLineLength), "");  // the first group is the total
  // The first move skips the total, lands on A (id 2) and reports first.
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_FIRST, 0, &nobs, &id, &text, &len), ZBYNAV_FIRST);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(line(text, len), "R=\"A\"");
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_NEXT, 0, &nobs, &id, &text, &len), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(line(text, len), "R=\"B\"");
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_NEXT, 0, &nobs, &id, &text, &len), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);  // the last stays the last
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_TOTAL, 0, &nobs, &id, &text, &len), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(line(text, len), "");
  EXPECT_EQ(nav->info[0].Index, 0);
  // Back to where the total move started, then down: a step down from
  // `first` reaches the total value that sorts first (result 2).
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_BACK, 0, &nobs, &id, &text, &len), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_PREV, 0, &nobs, &id, &text, &len), ZBYNAV_FIRST);
  EXPECT_EQ(id, 2);
  // From A, the previous move reaches the total at index 0, which also counts as first.
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_PREV, 0, &nobs, &id, &text, &len), ZBYNAV_FIRST);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_LAST, 0, &nobs, &id, &text, &len), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);
  // Index 1 is A, which equals first.
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_SET, 1, &nobs, &id, &text, &len), ZBYNAV_FIRST);
  EXPECT_EQ(id, 2);
}

// A variable with one value; moves by groups at the ends; a variable
// without total.
TEST_F(Navigator, SingleValuesAndTheEnds) {
  // S has one value and T three, so there are three groups.
  write("single", {{"S", true, 1}, {"T", false}, {"X", false}}, {"x,1,1", "x,2,2", "x,3,3"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("single", {"S", "T"}, {"X"}, &nav), 0);
  int32_t id = -1;
  EXPECT_EQ(zbynavt(nav, 0), 0);
  // With one value, first move gives last and last move gives first, because each tests the other
  // end first.
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_FIRST, 0, nullptr, &id, nullptr, nullptr), ZBYNAV_LAST);
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_LAST, 0, nullptr, &id, nullptr, nullptr), ZBYNAV_FIRST);
  // No total: the move fails and id is left untouched.
  EXPECT_EQ(zbynav1(nav, 0, ZBYNAV_GO_TOTAL, 0, nullptr, &id, nullptr, nullptr), ZBYNAV_NO_TOTAL);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_FIRST, nullptr, &id, nullptr, nullptr), ZBYNAV_FIRST);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_PREV, nullptr, &id, nullptr, nullptr), ZBYNAV_FIRST);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_NEXT, nullptr, &id, nullptr, nullptr), ZBYNAV_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_LAST, nullptr, &id, nullptr, nullptr), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_NEXT, nullptr, &id, nullptr, nullptr), ZBYNAV_LAST);
  EXPECT_EQ(id, 3);
}

// The BY line: numeric and character values, blanks around them, total
// values left out.
TEST_F(Navigator, ByLine) {
  // Row 1 has the total "+" in Part, row 2 the total '._' in Amount, row 3 a blank inside a text.
  write("line", {{"NAME", true, 6}, {"Amount", false}, {"Part", true, 3}, {"X", false}},
        {"ab,12.5,+,1", "ab,._,x,2", "cd e,-3,x,3"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("line", {"NAME", "Amount", "Part"}, {"X"}, &nav), 0);
  const char* text = nullptr;
  int32_t len = 0;
  // Part is left out of the first line and Amount out of the second, because each stands on its
  // total.
  EXPECT_EQ(line(nav->BYLine, nav->BYLineLength), "NAME=\"ab\" Amount=12.5");
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_NEXT, nullptr, nullptr, &text, &len), ZBYNAV_OK);
  EXPECT_EQ(line(text, len), "NAME=\"ab\" Part=\"x\"");
  EXPECT_EQ(zbynavp(nav, ZBYNAV_GO_NEXT, nullptr, nullptr, &text, &len), ZBYNAV_LAST);
  EXPECT_EQ(line(text, len), "NAME=\"cd e\" Amount=-3 Part=\"x\"");
}

// Reading groups: columns of both types, the first row of a group included;
// without BY variables the whole data set is group 1.
TEST_F(Navigator, ReadingGroups) {
  // Declared data order is B, C, A, so num[0] is B, num[1] is A and chr[0] is C.
  write("rows", {{"G", false}, {"A", false}, {"C", true, 3}, {"B", false}},
        {"1,1.5,ab,10", "1,2.5,cd,20", "2,3.5,ef,30", "3,4.5,,40", "3,5.5,gh,50", "3,6.5,ij,60"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("rows", {"G"}, {"B", "C", "A"}, &nav), 0);
  EXPECT_EQ(nav->MaxObs, 3);
  int64_t nobs = 0;
  int32_t id = 0;
  double* num[2] = {};
  char* chr[1] = {};
  const struct {
    int code;
    int id;
    std::vector<double> b, a;
    std::string c;
  } groups[] = {
      {ZBYNAV_GO_LAST, 3, {40, 50, 60}, {4.5, 5.5, 6.5}, "   gh ij "},
      {ZBYNAV_GO_PREV, 2, {30}, {3.5}, "ef "},
      {ZBYNAV_GO_PREV, 1, {10, 20}, {1.5, 2.5}, "ab cd "},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(g.id);
    // Results 0 to 3 all mean the move landed.
    ASSERT_LE(zbynavp(nav, g.code, nullptr, nullptr, nullptr, nullptr), ZBYNAV_LAST);
    ASSERT_EQ(zbynavg(nav, &nobs, &id, 2, num, 1, chr), 0);
    EXPECT_EQ(id, g.id);
    ASSERT_EQ(nobs, static_cast<int64_t>(g.b.size()));
    for (size_t r = 0; r < g.b.size(); ++r) {
      EXPECT_EQ(num[0][r], g.b[r]);
      EXPECT_EQ(num[1][r], g.a[r]);
    }
    EXPECT_EQ(std::string(chr[0], size_t(3 * nobs)), g.c);
  }
  // Fewer columns than declared.
  ASSERT_EQ(zbynavg(nav, &nobs, &id, 1, num, 0, nullptr), 0);
  EXPECT_EQ(num[0][1], 20);

  zbynav_state* whole = nullptr;
  // Without BY variables the pass returns ZBYNAV_NO_BY, yet the whole data set reads as group 1.
  ASSERT_EQ(navigator("rows", {}, {"A", "G"}, &whole), ZBYNAV_NO_BY);
  ASSERT_EQ(zbynavg(whole, &nobs, &id, 2, num, 0, nullptr), 0);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(nobs, 6);
  EXPECT_EQ(num[0][0], 1.5);
  EXPECT_EQ(num[1][5], 3);
  const struct {
    int code, result;
  } codes[] = {{1, 2}, {2, 3}, {3, 3}, {4, 2}, {6, 2}};
  for (const auto& c : codes) {
    int64_t n = 0;
    id = 0;
    EXPECT_EQ(zbynavp(whole, c.code, &n, &id, nullptr, nullptr), c.result) << c.code;
    EXPECT_EQ(n, 6);
    EXPECT_EQ(id, 1);
  }
  take_log();
  EXPECT_EQ(zbynavp(whole, ZBYNAV_GO_SET, nullptr, nullptr, nullptr, nullptr), ZBYNAV_INTERNAL);
  EXPECT_EQ(take_log(), internal_error("zbynavp: no BY vars but code = 7."));
  EXPECT_EQ(zbynav1(whole, 0, ZBYNAV_GO_FIRST, 0, nullptr, nullptr, nullptr, nullptr), ZBYNAV_INTERNAL);
  EXPECT_EQ(take_log(), internal_error("zbynav1: invalid BY variable index 0."));
  // The zbynav1 failure left the error state, so reading is refused.
  EXPECT_EQ(zbynavg(whole, &nobs, &id, 1, num, 0, nullptr), ZBYNAV_ERROR_STATE);
}

// Calls out of order or with bad arguments: the internal errors and which
// of them leave the navigator in its error state.
TEST_F(Navigator, InternalErrorsAndTheErrorState) {
  write("errs", {{"G", true, 1}, {"X", false}, {"C", true, 2}}, {"a,1,x", "b,2,y"});
  struct {
    const char* what;
    // A call per case, run on a navigator freshly opened with G as BY variable and X and C as
    // data.
    int (*call)(zbynav_state*);
    bool before_pass;
    int result;
    std::string text;
    bool error_state;
  } cases[] = {
      {"p before pass", [](zbynav_state* n) { return zbynavp(n, 1, nullptr, nullptr, nullptr, nullptr); },
       true, ZBYNAV_INTERNAL, "zbynavp: zbynavb not called.", false},
      {"1 before pass", [](zbynav_state* n) { return zbynav1(n, 0, 1, 0, nullptr, nullptr, nullptr, nullptr); },
       true, ZBYNAV_INTERNAL, "zbynav1: zbynavb not called.", true},
      {"g before pass", [](zbynav_state* n) { return zbynavg(n, nullptr, nullptr, 1, nullptr, 0, nullptr); },
       true, ZBYNAV_INTERNAL, "zbynavq: zbynavb not called.", false},
      {"t before pass", [](zbynav_state* n) { return zbynavt(n, 0); }, true, ZBYNAV_INTERNAL,
       "zbynavt: zbynavb not called.", true},
      {"p code 5", [](zbynav_state* n) { return zbynavp(n, 5, nullptr, nullptr, nullptr, nullptr); },
       false, ZBYNAV_INTERNAL, "zbynavp: invalid code 5.", false},
      {"1 index", [](zbynav_state* n) { return zbynav1(n, 1, 1, 0, nullptr, nullptr, nullptr, nullptr); },
       false, ZBYNAV_INTERNAL, "zbynav1: invalid BY variable index 1.", true},
      {"1 code", [](zbynav_state* n) { return zbynav1(n, 0, 8, 0, nullptr, nullptr, nullptr, nullptr); },
       false, ZBYNAV_INTERNAL, "zbynav1: invalid action code 8.", true},
      {"1 set", [](zbynav_state* n) { return zbynav1(n, 0, 7, 2, nullptr, nullptr, nullptr, nullptr); },
       false, ZBYNAV_INTERNAL, "zbynav1: SET: bad index 2 for G.", true},
      {"p set", [](zbynav_state* n) {
         // G has only two values, so index 5 is out of range.
         n->info[0].Index = 5;
         return zbynavp(n, 7, nullptr, nullptr, nullptr, nullptr);
       },
       false, ZBYNAV_INTERNAL, "zbynav: get_by_group: bad value index 5.", true},
      {"t index", [](zbynav_state* n) { return zbynavt(n, -1); }, false, ZBYNAV_INTERNAL,
       "zbynavt: invalid BY variable index -1.", true},
      {"g nothing", [](zbynav_state* n) { return zbynavg(n, nullptr, nullptr, 0, nullptr, 0, nullptr); },
       false, ZBYNAV_INTERNAL, "zbynavg: nothing to get.", true},
      {"g numeric", [](zbynav_state* n) {
         // Only X is numeric data, so two numeric columns are too many.
         double* c[2];
         return zbynavg(n, nullptr, nullptr, 2, c, 0, nullptr);
       },
       false, ZBYNAV_INTERNAL, "zbynavg: 2 outut vars requested by only 1 defined.", true},
      {"g character", [](zbynav_state* n) {
         char* c[2];
         return zbynavg(n, nullptr, nullptr, 0, nullptr, 2, c);
       },
       false, ZBYNAV_INTERNAL, "zbynavg: 2 outut vars requested by only 1 defined.", true},
      {"g unpositioned", [](zbynav_state* n) {
         // The failed total move leaves the navigator unpositioned without any log line, so only
         // the read's text is expected.
         EXPECT_EQ(zbynav1(n, 0, 5, 0, nullptr, nullptr, nullptr, nullptr), ZBYNAV_NO_TOTAL);
         double* c[1];
         return zbynavg(n, nullptr, nullptr, 1, c, 0, nullptr);
       },
       false, ZBYNAV_UNPOSITIONED, "zbynavg: not positioned to any BY group.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zbynav_state* nav = nullptr;
    ASSERT_EQ(open("errs", &nav), 0);
    ASSERT_EQ(declare(nav, "G", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
    ASSERT_EQ(declare(nav, "X", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
    ASSERT_EQ(declare(nav, "C", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
    // The pass is run unless the case calls before it.
    if (!c.before_pass) {
      ASSERT_EQ(zbynavb(nav, nullptr, nullptr, nullptr), 0);
    }
    take_log();
    EXPECT_EQ(c.call(nav), c.result);
    EXPECT_EQ(take_log(), internal_error(c.text.c_str()));
    EXPECT_EQ(nav->ErrorFlag != 0, c.error_state);
    // In the error state all four entry points refuse.
    if (c.error_state) {
      EXPECT_EQ(zbynavp(nav, 1, nullptr, nullptr, nullptr, nullptr), ZBYNAV_ERROR_STATE);
      EXPECT_EQ(zbynav1(nav, 0, 1, 0, nullptr, nullptr, nullptr, nullptr), ZBYNAV_ERROR_STATE);
      EXPECT_EQ(zbynavt(nav, 0), ZBYNAV_ERROR_STATE);
      double* col[1];
      EXPECT_EQ(zbynavg(nav, nullptr, nullptr, 1, col, 0, nullptr), ZBYNAV_ERROR_STATE);
    }
    close(nav);
  }
}

// A host failure under the navigator: the host's text comes first, then
// the internal error.
TEST_F(Navigator, HostReadFailures) {
  write("io", {{"G", true, 1}, {"X", false}}, {"a,1", "b,2"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("io", {"G"}, {"X"}, &nav), 0);
  // Closing the data set makes the navigator's next read fail in the host.
  ASSERT_EQ(xoclose(nav->ds, 0), 0);  // the data set goes from under it
  take_log();
  double* col[1];
  EXPECT_EQ(zbynavg(nav, nullptr, nullptr, 1, col, 0, nullptr), ZBYNAV_INTERNAL);
  const std::vector<std::string> log = take_log();
  ASSERT_EQ(log.size(), 2u);
  std::vector<std::string> host;
  {
    std::vector<std::string> saved;
    saved.swap(log_);
    // Captures what the host logs for XO_WRONG_MODE, to compare with the first line.
    xprrlog(0, XO_WRONG_MODE);
    host.swap(log_);
    log_.swap(saved);
  }
  EXPECT_EQ(log[0], host.at(0));
  EXPECT_EQ(log[1], internal_error("xbynavg: IO Error.").at(0));
  EXPECT_NE(nav->ErrorFlag, 0);
  nav->ds = nullptr;  // closed already
}

// Every allocation from the navigator's pool refused in turn: each pass
// fails with 170 in the error state, none crashes, and the first that is
// not refused reads the groups.
TEST_F(Navigator, ExhaustedPools) {
  write("pool", {{"G", true, 1}, {"N", false}, {"X", false}, {"C", true, 2}},
        {"a,1,1,x", "a,2,2,y", "b,1,3,z", "c,1,4,w"});
  // Refuses the n-th allocation of the pass, with n rising until the pass succeeds. The 200 cap
  // stops a pass that never succeeds.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 200);
    zbynav_state* nav = nullptr;
    ASSERT_EQ(open("pool", &nav), 0);
    ASSERT_EQ(declare(nav, "G", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
    ASSERT_EQ(declare(nav, "N", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
    ASSERT_EQ(declare(nav, "X", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
    ASSERT_EQ(declare(nav, "C", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
    // Set after the declarations, so only the pass's allocations count, and turned off before
    // closing.
    zok_pool_refuse(nav->pool, n);
    const int rc = zbynavb(nav, nullptr, nullptr, nullptr);
    zok_pool_refuse(nav->pool, 0);
    close(nav);
    if (rc == 0) break;
    EXPECT_EQ(rc, ZBYNAV_NO_MEMORY);
  }
}

// The debug dump: the record's lines on the print output.
TEST_F(Navigator, DebugDump) {
  write("dump", {{"G", true, 2}, {"X", false}}, {"a,1", "b,2"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(navigator("dump", {"G"}, {"X"}, &nav), 0);
  print_.clear();
  // The dump goes to print output. Each expected piece is searched as a substring.
  EXPECT_EQ(zbynavd(nav), 0);
  std::string all;
  for (const std::string& l : print_) all += l + "\n";
  for (const char* piece : {"--- zbynav structure ---", "NVar=2 Nby=1 NX=1 NBYGroups=2.",
                            "ErrorFlag=0 SetupFlag=1 PosFlag=1 ExclFlag=0.", "G(0) X(1)",
                            "MaxObs=1 TotObs=2 Size=2", "1. G (1)", "NValues=2 Size=2 Offset=0.",
                            "0. \"a \"", "1. \"b \"", "FirstObs=   2 NObs=   1. \"b \"",
                            "CurGroup=1 CurNObs=1.", "BYValue: \"a \".", "BYLine: G=\"a\"."})
    EXPECT_NE(all.find(piece), std::string::npos) << piece << "\n" << all;
}

}  // namespace
