// Declaring variable lists to a navigator (entries corrected from the data
// set, missing variables removed), format texts, the grouping lists that
// the group pass fills, and the FORMATS and LABELS lists.
#include "riskgraph/declare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "riskgraph/engine_fixture.h"
#include "riskgraph/rows.h"
#include "zok/format.h"
#include "test_hooks.h"

namespace {

using enginetest::add_entries;
using enginetest::add_entry;
using enginetest::at;
using enginetest::entry_def;
using enginetest::has;
using enginetest::names;
using enginetest::number;
using enginetest::sub;
using enginetest::text;
using enginetest::texts;
using navtest::var;

int code_of(const std::string& format) {
  int code = -1;
  xfrname(nullptr, format.data(), int(format.size()), 'F', nullptr, &code);
  return code;
}

// Adds nothing to the engine fixture; the tests use its write, open, list, open_slot helpers and
// the s_ state it holds.
class Declare : public enginetest::Engine {};

// Each case declares a list to a fresh navigator on one data set and
// checks the result and every entry left.
TEST_F(Declare, EntriesAreCorrectedFromTheDataSet) {
  // One row of a data set whose columns carry the types, widths, formats and labels the declared
  // entries are corrected against: NAME is character of width 12, D1 numeric with format D8. and
  // label First, and PLAIN has no format or label.
  write("vars",
        {{"NAME", true, 12}, {"D1", false, 8, "D8.", "First"}, {"DT", false, 8, "DATE9.", "Trade date"},
         {"DTM", false, 8, "datetime20."}, {"F", false, 8, "F6.2"}, {"PLAIN", false}},
        {"a,1,2,3,4,5"});
  // What one surviving entry must hold after the declaration: its item name in the list, its NAME,
  // LABEL and FORMAT texts, numeric items with their values, and items it must not have.
  struct want {
    std::string item, name, label, format;
    std::map<std::string, double> numbers;
    std::vector<std::string> absent;
  };
  // The items only a role-1 declaration writes; role-0 entries must carry none of them, so the
  // grouping cases list all five as absent.
  const std::vector<std::string> data_items = {"NLNG", "DATEFMT", "NFCODE", "NFL", "NFD"};
  // Role 1 declares data variables and role 0 grouping variables; after names the kept entries in
  // their original order. In the first case d1 keeps its own label Mine, but its format x is
  // replaced by the data set's D8., while DT, given no label, takes Trade date from the data set.
  struct {
    const char* title;
    int role;
    std::vector<entry_def> entries;
    int result;
    std::vector<want> after;
  } cases[] = {
      {"data variables, the second and third missing",
       1,
       {{"d1", "numeric", "Mine", "x"},
        {"GHOST1"},
        {"GHOST2", "character"},
        {"DT"},
        {"DTM", "numeric", "-"},
        {"NAME", "character", "   "},
        {"F", "-"},
        {"PLAIN", "Numeric", "", "-"}},
       1,
       {{"d1", "D1", "Mine", "D8.", {{"DATEFMT", 0}, {"NFCODE", code_of("D")}, {"NFL", 8}, {"NFD", 0}}, {"NLNG"}},
        {"DT", "DT", "Trade date", "DATE9.",
         {{"DATEFMT", 1}, {"NFCODE", code_of("DATE")}, {"NFL", 9}, {"NFD", 0}}, {"NLNG"}},
        {"DTM", "DTM", "", "datetime20.",
         {{"DATEFMT", 2}, {"NFCODE", code_of("DATETIME")}, {"NFL", 20}, {"NFD", 0}}, {"NLNG"}},
        {"NAME", "NAME", "", "$12.", {{"NLNG", 12}}, {"DATEFMT", "NFCODE", "NFL", "NFD"}},
        {"F", "F", "", "F6.2", {{"DATEFMT", 0}, {"NFCODE", code_of("F")}, {"NFL", 6}, {"NFD", 2}}, {"NLNG"}},
        {"PLAIN", "PLAIN", "", ".", {{"DATEFMT", 0}, {"NFCODE", 0}, {"NFL", 0}, {"NFD", 0}}, {"NLNG"}}}},
      {"grouping variables",
       0,
       {{"name", "c"}, {"D1", "numeric", "Kept"}, {"GHOST"}},
       1,
       {{"name", "NAME", "", " ", {}, data_items}, {"D1", "D1", "Kept", "D8.", {}, data_items}}},
      {"nothing missing", 0, {{"DT"}}, 0, {{"DT", "DT", "Trade date", "DATE9.", {}, data_items}}},
      {"a numeric entry for a character variable", 1, {{"DT"}, {"NAME", "numeric"}}, ZBYNAV_WRONG_TYPE, {}},
      {"a character entry for a numeric variable", 0, {{"D1", "character"}}, ZBYNAV_WRONG_TYPE, {}},
      {"an empty list", 1, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh navigator per case, so no case sees entries corrected by an earlier one.
    zbynav_state* nav = nullptr;
    ASSERT_EQ(open("vars", &nav), 0);
    host_list* l = list();
    add_entries(l, c.entries);
    // The entry lists' ids are taken before the call, so removed entries can be checked by id and
    // kept ones shown to be the same lists.
    std::vector<int64_t> ids;
    for (int64_t i = 1; i <= l->count; ++i) ids.push_back(at(l, i)->id);
    // Baseline of live host lists; entries dropped by the declaration must lower it.
    const int64_t live = zok_list_live();
    ASSERT_EQ(mbynavvd(nullptr, nav, l, c.role), c.result);
    // The wrong-type cases check only the return code, not what is left in the list.
    if (c.result == ZBYNAV_WRONG_TYPE) continue;
    std::vector<std::string> items;
    for (const want& w : c.after) items.push_back(w.item);
    ASSERT_EQ(names(l), items);
    // The removed entries' lists are gone, the others are the same lists.
    EXPECT_EQ(zok_list_live(), live - int64_t(c.entries.size() - c.after.size()));
    // Walks entries and kept items together; k advances only on a name match, relying on the kept
    // order matching the entry order. In the first case GHOST1 and GHOST2 do not match DT at k =
    // 1, so both must be gone from slistp.
    for (size_t i = 0, k = 0; i < c.entries.size(); ++i) {
      const bool kept = k < c.after.size() && c.entries[i].name == c.after[k].item;
      EXPECT_EQ(slistp(ids[i], nullptr) != nullptr, kept) << c.entries[i].name;
      if (kept) {
        // The k-th kept item still holds the entry's original list, so entries are corrected in
        // place.
        EXPECT_EQ(at(l, int64_t(++k))->id, ids[i]);
      }
    }
    for (const want& w : c.after) {
      SCOPED_TRACE(w.item);
      host_list* e = sub(l, w.item);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(text(e, "NAME"), w.name);
      EXPECT_EQ(text(e, "LABEL"), w.label);
      EXPECT_EQ(text(e, "FORMAT"), w.format);
      for (const auto& [item, value] : w.numbers) EXPECT_EQ(number(e, item), value) << item;
      for (const std::string& item : w.absent) EXPECT_FALSE(has(e, item)) << item;
    }
  }
}

// A list item that is no entry, and an item that cannot be stored.
TEST_F(Declare, UnreadableEntriesAndRefusedItems) {
  write("vars", {{"NAME", true, 12}, {"D1", false, 8, "D8.", "First"}}, {"a,1"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(open("vars", &nav), 0);
  host_list* l = list();
  add_entry(l, {"D1"});
  // A character item named NAME is not an entry list, so the declaration refuses the whole list
  // with 100, as it does a null list.
  ASSERT_EQ(slinsc(l, "NAME", 4, -1, "NAME", 4), SL_OK);
  EXPECT_EQ(mbynavvd(nullptr, nav, l, 1), 100);
  EXPECT_EQ(mbynavvd(nullptr, nav, nullptr, 1), 100);

  // A numeric LABEL where the variable's label must go.
  host_list* m = list();
  // The entry gets a numeric LABEL item; storing the data set's label there fails with -999.
  host_list* e = add_entry(m, {"D1", "numeric", "-"});
  ASSERT_EQ(slinsd(e, 1, -1, "LABEL", 5), SL_OK);
  EXPECT_EQ(mbynavvd(nullptr, nav, m, 1), -999);

  // Every list or item the host refuses ends the declaration with -999.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 100);
    host_list* n = list();
    add_entries(n, {{"D1"}, {"NAME", "character"}});
    zok_list_fail_next(k);
    const int rc = mbynavvd(nullptr, nav, n, 1);
    zok_list_fail_next(0);
    if (rc == 0) {
      EXPECT_EQ(k, 6);  // the five new items (DATEFMT NFCODE NFL NFD, NLNG) were each refused once
      break;
    }
    EXPECT_EQ(rc, -999);
  }
}

// getfmt writes the format name, the width if nonzero, a dot and the decimals if nonzero into a
// 40-character field padded with blanks, and returns the text's length. For example, no name with
// 8 and 2 gives 8.2, and F with 0 and 3 gives F.3.
TEST_F(Declare, FormatTexts) {
  const std::string longest(32, 'Q');
  // The longest case gives 32 Q, then 32767.32767, 43 characters in all, which are cut to the
  // first 40.
  struct {
    const char* name;
    int width, decimals;
    std::string text;
  } cases[] = {
      {"ABC", 12, 0, "ABC12."},
      {nullptr, 8, 2, "8.2"},
      {nullptr, 0, 0, "."},
      {"DATE", 9, 0, "DATE9."},
      {"F", 0, 3, "F.3"},
      {longest.c_str(), 32767, 32767, (longest + "32767.32767").substr(0, 40)},
      {longest.c_str(), 0, 0, longest + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    host_var_attr v{};
    v.format = c.name;
    v.format_len = int16_t(c.name ? std::strlen(c.name) : 0);
    v.format_width = int16_t(c.width);
    v.format_decimals = int16_t(c.decimals);
    char out[48];
    // The 48-byte buffer is filled with # so any write past the 40-character field shows in the
    // last eight bytes.
    std::memset(out, '#', sizeof out);
    const int n = getfmt(&v, out);
    ASSERT_EQ(n, int(c.text.size()));
    EXPECT_EQ(std::string(out, size_t(n)), c.text);
    EXPECT_EQ(std::string(out + n, size_t(40 - n)), std::string(size_t(40 - n), ' '));
    EXPECT_EQ(std::string(out + 40, 8), std::string(8, '#'));  // nothing past the 40 characters
  }
}

// Two BY variables and one cross-classification variable between them:
// every grouping list against what the rows give.
TEST_F(Declare, GroupingListsOfThreeVariables) {
  // Values of NAME, Desk and RESULTNAME per row; widths are those columns' character widths, used
  // to blank-pad values the way the engine compares them.
  const std::vector<std::array<std::string, 3>> rows = {
      {"b", "x", "r1"}, {"b", "x", "r1"}, {"a", "y", "r2"}, {"a", "x", "r1"}, {"c", "y", "r2"}, {"c", "y", "r1"}};
  const int widths[3] = {4, 3, 6};
  std::vector<std::string> csv;
  for (size_t r = 0; r < rows.size(); ++r)
    csv.push_back(rows[r][0] + "," + rows[r][1] + "," + rows[r][2] + "," + std::to_string(r) + ",1");
  write("grp", {{"NAME", true, 4}, {"Desk", true, 3}, {"RESULTNAME", true, 6}, {"FACTOR1", false}, {"PL", false}},
        csv);
  open_slot(0, "grp");
  add_entries(s_->byvars, {{"NAME", "character"}, {"RESULTNAME", "character"}});
  add_entries(s_->ccvars, {{"Desk", "character"}});
  add_entries(s_->dispvars, {{"FACTOR1"}, {"PL"}});
  // Grouping lists are declared with role 0 and display variables with role 1 before the group
  // pass mbynavb runs.
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->ccvars, 0), 0);
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
  ASSERT_EQ(mbynavb(nullptr, s_), 0);

  // n_byvars counts BY and cross-classification variables together: 2 + 1.
  EXPECT_EQ(s_->n_byvars, 3);
  EXPECT_EQ(s_->n_by, 2);
  EXPECT_EQ(s_->n_cc, 1);
  ASSERT_NE(s_->by_desc[0], nullptr);
  ASSERT_NE(s_->groups, nullptr);
  // The order follows the data set's columns, not the declaration, so DESK sits between NAME and
  // RESULTNAME, and BYINFO is each variable's position in it.
  const std::vector<std::string> order = {"NAME", "DESK", "RESULTNAME"};
  const std::vector<std::string> kinds = {"BY", "CC", "BY"};
  EXPECT_EQ(names(s_->byselect), (std::vector<std::string>{"NAME", "RESULTNAME"}));
  EXPECT_EQ(names(s_->ccselect), (std::vector<std::string>{"DESK"}));
  EXPECT_EQ(number(sub(s_->byselect, "NAME"), "BYINFO"), 1);
  EXPECT_EQ(number(sub(s_->byselect, "RESULTNAME"), "BYINFO"), 3);
  EXPECT_EQ(number(sub(s_->ccselect, "DESK"), "BYINFO"), 2);
  EXPECT_EQ(names(s_->bygroup_list), order);
  EXPECT_EQ(names(s_->byinfo), order);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(order[size_t(j)]);
    host_list* g = at(s_->bygroup_list, j + 1);
    EXPECT_EQ(names(g), (std::vector<std::string>{"BYTYPE", "BYINFO"}));
    EXPECT_EQ(text(g, "BYTYPE"), kinds[size_t(j)]);
    EXPECT_EQ(number(g, "BYINFO"), j + 1);
    host_list* info = at(s_->byinfo, j + 1);
    EXPECT_EQ(names(info), (std::vector<std::string>{"BYTYPE", "TYPE", "VALUES"}));
    EXPECT_EQ(text(info, "BYTYPE"), kinds[size_t(j)]);
    EXPECT_EQ(text(info, "TYPE"), "C");
    // The distinct values in the order of their blank-padded texts.
    std::set<std::string> padded;
    // Padding to the column width before sorting makes the set order match the engine's
    // blank-padded comparison; the substr then strips the blanks again. NAME's rows b b a a c c
    // give a, b, c.
    for (const auto& r : rows) padded.insert(r[size_t(j)] + std::string(size_t(widths[j]) - r[size_t(j)].size(), ' '));
    std::vector<std::string> values;
    for (const std::string& p : padded) values.push_back(p.substr(0, p.find(' ')));
    host_list* v = sub(info, "VALUES");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(texts(v), values);
    // The value items carry empty names.
    EXPECT_EQ(names(v), std::vector<std::string>(values.size(), ""));
  }
  // One list per group, in the order of the groups' keys.
  std::set<std::string> keys;
  // Each key joins a row's three padded values; rows 0 and 1 are equal, so the six rows give five
  // groups.
  for (const auto& r : rows) {
    std::string k;
    for (int j = 0; j < 3; ++j) k += r[size_t(j)] + std::string(size_t(widths[j]) - r[size_t(j)].size(), ' ');
    keys.insert(k);
  }
  ASSERT_EQ(s_->groups->ngroups, int(keys.size()));
  ASSERT_EQ(s_->bygrpinfo->count, int64_t(keys.size()));
  int g = 0;
  for (const std::string& k : keys) {
    ++g;
    SCOPED_TRACE(k);
    // Group lists are named 1 to ngroups and follow the sorted order of the keys.
    EXPECT_EQ(names(s_->bygrpinfo)[size_t(g - 1)], std::to_string(g));
    host_list* group = at(s_->bygrpinfo, g);
    EXPECT_EQ(names(group), order);
    size_t offset = 0;
    std::vector<std::string> parts;
    // Cuts the key back into its three values by the column widths and strips the padding.
    for (int j = 0; j < 3; ++j) {
      const std::string p = k.substr(offset, size_t(widths[j]));
      parts.push_back(p.substr(0, p.find(' ')));
      offset += size_t(widths[j]);
    }
    EXPECT_EQ(texts(group), parts);
  }
}

// The width rows are named in: the digits of the count, one less at 1000,
// 10^6 and 10^9 (ln(n) / ln(10) falls just below the integer there).
TEST(RowNames, Width) {
  const struct {
    int64_t count;
    int width;
  } cases[] = {{0, 1},    {1, 1},      {9, 1},        {10, 2},         {99, 2},         {100, 3},
               {999, 3},  {1000, 3},   {1001, 4},     {9999, 4},       {10000, 5},      {999999, 6},
               {1000000, 6}, {1000001, 7}, {999999999, 9}, {1000000000, 9}, {1000000001, 10}};
  // row_width of 1000 is 3, not 4, and 10^6 and 10^9 are likewise one short, as the file's comment
  // explains.
  for (const auto& c : cases) EXPECT_EQ(rskg::row_width(c.count), c.width) << c.count;
  char name[rskg::kRowName];
  // row_name right-aligns the number in the given width; 1000 in width 3 is not cut and comes out
  // as four characters.
  EXPECT_EQ(std::string(name, size_t(rskg::row_name(name, 3, 7))), "  7");
  EXPECT_EQ(std::string(name, size_t(rskg::row_name(name, 3, 1000))), "1000");
}

// Group lists are named "%*i" in the width of the group count's digits.
TEST_F(Declare, GroupNamesWidenAtTenGroups) {
  // 9 groups give width 1, 10 give 2, and 1000 give 3 through row_width's short count at a power
  // of ten.
  for (int count : {9, 10, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::string> csv;
    for (int g = 1; g <= count; ++g) csv.push_back(std::to_string(g) + "," + std::to_string(g * 10));
    const std::string member = "g" + std::to_string(count);
    write(member, {{"G", false}, {"X", false}}, csv);
    // Each count ends the previous state and starts a new instance, so group lists from the last
    // count cannot remain.
    rsog_instance record{};
    rskgtrm(nullptr, s_);
    ASSERT_EQ(rskgint(nullptr, &record), 0);
    s_ = record.state;
    open_slot(0, member);
    add_entries(s_->byvars, {{"G"}});
    add_entries(s_->dispvars, {{"X"}});
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
    ASSERT_EQ(mbynavb(nullptr, s_), 0);
    const size_t width = count >= 1000 ? 3 : count >= 10 ? 2 : 1;
    std::vector<std::string> expected, values;
    for (int g = 1; g <= count; ++g) {
      const std::string n = std::to_string(g);
      // Right-aligns each group number in the width; at 1000 groups the name "1000" is wider than
      // 3 and stays whole.
      expected.push_back(std::string(width - std::min(width, n.size()), ' ') + n);
      values.push_back(n);
    }
    EXPECT_EQ(names(s_->bygrpinfo), expected);
    for (int g = 1; g <= count; ++g) EXPECT_EQ(texts(at(s_->bygrpinfo, g)), std::vector<std::string>{values[size_t(g - 1)]});
    host_list* info = sub(s_->byinfo, "G");
    // G is numeric, so its type is N, and VALUES holds 1 to count in numeric order; with 10
    // groups, 10 comes after 9.
    EXPECT_EQ(text(info, "TYPE"), "N");
    EXPECT_EQ(texts(sub(info, "VALUES")), values);
  }
}

TEST_F(Declare, NoGroupingVariables) {
  write("flat", {{"X", false}, {"Y", false}}, {"1,2", "3,4"});
  open_slot(0, "flat");
  add_entries(s_->dispvars, {{"X"}, {"Y"}});
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
  // With display variables but no grouping variables the pass returns ZBYNAV_NO_BY and leaves
  // every count at 0 and all five lists empty.
  EXPECT_EQ(mbynavb(nullptr, s_), ZBYNAV_NO_BY);
  EXPECT_EQ(s_->n_byvars, 0);
  EXPECT_EQ(s_->n_by, 0);
  EXPECT_EQ(s_->n_cc, 0);
  for (host_list* l : {s_->byselect, s_->ccselect, s_->bygroup_list, s_->byinfo, s_->bygrpinfo})
    EXPECT_EQ(l->count, 0);
}

// The pass's own failure is returned; a refused list or item ends with
// -999, the counts stored, and no list left outside the tree.
TEST_F(Declare, GroupingFailures) {
  write("vars", {{"NAME", true, 4}, {"X", false}}, {"a,1", "a,3", "b,2"});
  open_slot(0, "vars");
  add_entries(s_->byvars, {{"NAME", "character"}});
  ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
  // Grouping variables with no display variables return ZBYNAV_NO_DATA_VARS.
  EXPECT_EQ(mbynavb(nullptr, s_), ZBYNAV_NO_DATA_VARS);

  write("grp", {{"NAME", true, 4}, {"Desk", true, 3}, {"X", false}}, {"a,x,1", "a,y,2", "b,x,3"});
  // For each k the state is rebuilt and declared anew, then the k-th host list call inside mbynavb
  // is refused; the loop ends once k passes every call, which must be more than 20.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 200);
    rskgtrm(nullptr, s_);
    rsog_instance record{};
    ASSERT_EQ(rskgint(nullptr, &record), 0);
    s_ = record.state;
    open_slot(0, "grp");
    add_entries(s_->byvars, {{"NAME", "character"}});
    add_entries(s_->ccvars, {{"Desk", "character"}});
    add_entries(s_->dispvars, {{"X"}});
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->byvars, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->ccvars, 0), 0);
    ASSERT_EQ(mbynavvd(nullptr, s_->nav[0], s_->dispvars, 1), 0);
    const int64_t live = zok_list_live();
    zok_list_fail_next(k);
    const int rc = mbynavb(nullptr, s_);
    zok_list_fail_next(0);
    // n_byvars is stored before any refusal can end the pass.
    EXPECT_EQ(s_->n_byvars, 2);
    if (rc == 0) {
      EXPECT_GT(k, 20);
      break;
    }
    ASSERT_EQ(rc, -999);
    EXPECT_LE(s_->n_by + s_->n_cc, 2);
    // What was hung stays in the tree; nothing else was left.
    int64_t hung = 0;
    // Counts every item hung in the five lists, plus one for each item that has a VALUES list; the
    // host's live lists must have grown by exactly that many.
    for (host_list* l : {s_->byselect, s_->ccselect, s_->bygroup_list, s_->byinfo, s_->bygrpinfo}) {
      hung += l->count;
      for (int64_t i = 1; i <= l->count; ++i) hung += at(l, i) && sub(at(l, i), "VALUES") ? 1 : 0;
    }
    EXPECT_EQ(zok_list_live(), live + hung);
  }
}

TEST_F(Declare, FormatsAndLabelsOfTheColumns) {
  host_list* vars = list();
  // X has DATEFMT 1 and Y DATEFMT 0; Z has padded label and format and no DATEFMT; E has neither
  // label nor format.
  host_list* x = add_entry(vars, {"X", "numeric", "Day", "DATE9."});
  ASSERT_EQ(slinss(x, 1, -1, "DATEFMT", 7), SL_OK);
  host_list* y = add_entry(vars, {"Y", "numeric", "Amount", "D8."});
  ASSERT_EQ(slinss(y, 0, -1, "DATEFMT", 7), SL_OK);
  add_entry(vars, {"Z", "numeric", "  Zed  ", "  F5.  "});
  add_entry(vars, {"E", "numeric", "", ""});
  host_list* data = list();
  host_list* first = list();
  ASSERT_EQ(slinsl(data, first->id, -1, "1", 1), SL_OK);
  // The first row's item names are the columns: W and the empty name match no entry.
  for (const char* c : {"Y", "Z", "X", "W", "", "E"}) ASSERT_EQ(slinsd(first, 1, -1, c, int32_t(std::strlen(c))), SL_OK);
  host_list* formats = list();
  host_list* labels = list();
  ASSERT_EQ(slinsc(formats, "old", 3, -1, "OLD", 3), SL_OK);

  using items = std::vector<std::pair<std::string, std::string>>;
  auto all = [](host_list* l) {
    items out;
    const std::vector<std::string> n = names(l), t = texts(l);
    for (size_t i = 0; i < n.size(); ++i) out.emplace_back(n[i], t[i]);
    return out;
  };
  // Date only: of the first two columns, Y is not date-formatted, Z has no
  // DATEFMT; X is the third column.
  ASSERT_EQ(setfmtlab(nullptr, vars, data, 1, formats, labels), 0);
  EXPECT_EQ(all(formats), (items{{"Z", "F5."}}));
  EXPECT_EQ(all(labels), (items{{"Y", "Amount"}, {"Z", "Zed"}, {"X", "Day"}}));
  // In the 0 case the formats hold Y and Z but not X, whose DATEFMT is 1; a null label list is
  // allowed.
  ASSERT_EQ(setfmtlab(nullptr, vars, data, 0, formats, nullptr), 0);
  EXPECT_EQ(all(formats), (items{{"Y", "D8."}, {"Z", "F5."}}));
  ASSERT_EQ(setfmtlab(nullptr, vars, data, 0, nullptr, labels), 0);
  EXPECT_EQ(labels->count, 3);
  // Returns 1 because X has a nonzero DATEFMT.
  EXPECT_EQ(checkdateformat(nullptr, vars), 1);

  // 100: no lists; an empty variable or data list; a first item that is no row.
  EXPECT_EQ(setfmtlab(nullptr, vars, data, 0, nullptr, nullptr), 100);
  EXPECT_EQ(setfmtlab(nullptr, list(), data, 0, formats, labels), 100);
  // The output lists are cleared before the empty variable list is rejected.
  EXPECT_EQ(formats->count, 0);  // cleared first
  EXPECT_EQ(setfmtlab(nullptr, vars, list(), 0, formats, labels), 100);
  host_list* flat = list();
  ASSERT_EQ(slinsd(flat, 1, -1, "X", 1), SL_OK);
  EXPECT_EQ(setfmtlab(nullptr, vars, flat, 0, formats, labels), 100);
  host_list* empty_row = list();
  ASSERT_EQ(slinsl(empty_row, list()->id, -1, "1", 1), SL_OK);
  // A first row with no items is not an error and gives 0.
  EXPECT_EQ(setfmtlab(nullptr, vars, empty_row, 0, formats, labels), 0);

  // A refused item leaves both lists empty.
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    zok_list_fail_next(k);
    const int rc = setfmtlab(nullptr, vars, data, 0, formats, labels);
    zok_list_fail_next(0);
    ASSERT_EQ(rc, -999);
    EXPECT_EQ(formats->count, 0);
    EXPECT_EQ(labels->count, 0);
  }
}

// checkdateformat returns 1 only once an entry has a nonzero DATEFMT. An entry without one, a
// non-entry item, DATEFMT 0, an empty list and a null list all give 0.
TEST_F(Declare, DateFormatsAmongTheEntries) {
  host_list* vars = list();
  EXPECT_EQ(checkdateformat(nullptr, vars), 0);
  add_entry(vars, {"A"});
  ASSERT_EQ(slinsc(vars, "not an entry", 12, -1, "B", 1), SL_OK);
  host_list* c = add_entry(vars, {"C"});
  ASSERT_EQ(slinss(c, 0, -1, "DATEFMT", 7), SL_OK);
  EXPECT_EQ(checkdateformat(nullptr, vars), 0);
  host_list* d = add_entry(vars, {"D"});
  ASSERT_EQ(slinss(d, 2, -1, "DATEFMT", 7), SL_OK);
  EXPECT_EQ(checkdateformat(nullptr, vars), 1);
  EXPECT_EQ(checkdateformat(nullptr, nullptr), 0);
}

}  // namespace
