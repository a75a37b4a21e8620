// Operations over host lists: the numbers of a list, runs of values by
// position, the complement of two lists and the count of renames that hit a
// list of names.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "lists/internal.h"
#include "riskserver/server_test_util.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/riskserver.h"

namespace {

// EXPECT_EQ on the bit patterns checks the exact double that was written. One missing value cannot
// pass for another, and a value for which == is false still compares equal to itself.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
// Indexes host_missing_values by the character as an unsigned char. In these tests special('.') is
// what zgetnum writes into the places it could not fill, and special('A') is what the list text
// ".A" gives.
double special(char c) { return host_missing_values[static_cast<unsigned char>(c)]; }

// A list made from its catalog-entry text, freed (with its sublists) at the
// end of the test.
class Lists : public ::testing::Test {
 protected:
  // The live count taken here lets TearDown prove that every list made, and every result a test
  // pushed onto made_, was freed with nothing left over.
  void SetUp() override { live_ = zok_list_live(); }
  void TearDown() override {
    for (int64_t id : made_) slfree(id, 1, nullptr);
    // Catches a list that a function made but never gave back, such as a copy slcmplc should have
    // freed.
    EXPECT_EQ(zok_list_live(), live_);
  }
  // Makes a new local list and fills it from a catalog-entry text whose items array is the given
  // text, so "" gives an empty list. EXPECT rather than ASSERT lets the helper still return the
  // list after a failure.
  host_list* list(const std::string& items) {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_LOCAL), SL_OK);
    std::string err;
    // The parser's message comes back in err and is printed with the failure.
    EXPECT_EQ(zok::lists::from_json(l, "{\"items\": [" + items + "]}", "test", err), SL_OK) << err;
    made_.push_back(l->id);
    return l;
  }
  // Each item as NAME:TYPE=VALUE, sublists by their first text.
  static std::string describe(host_list* l) {
    std::string s;
    for (const host_list_item* it = l->first; it; it = it->next) {
      if (!s.empty()) s += " ";
      // An unnamed item has a null name text, which shows as an empty name. That is why unnamed
      // items read ":N=1" with a leading colon.
      s += std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + ":" + it->type + "=";
      if (zok::lists::is_text(it->type)) s += std::string(it->text, size_t(it->text_length));
      else if (it->type == 'I') s += std::to_string(it->value.i);
      else if (zok::lists::is_numeric(it->type)) {
        double d = 0;
        // Every numeric kind (S, #, B, N and so on) is read through slgetnv as a double. Missing
        // values are printed by their text, such as ".B".
        EXPECT_EQ(slgetnv(it, &d), SL_OK);
        s += host_is_missing(d) ? zok::lists::missing_text(d) : zok::lists::number_text(d);
      } else {
        // Sublists show by their id, so a test can compare against the id that slitml returns.
        s += "list " + std::to_string(it->value.list);
      }
    }
    return s;
  }

  int64_t live_ = 0;
  std::vector<int64_t> made_;
};

// ---- zgetnum -----------------------------------------------------------------

TEST_F(Lists, GetNumFillsFromTheNumericItemsAndMissingAfterThem) {
  struct Case {
    const char* what;
    // An empty text gives an empty list, not a null one.
    std::string items;  // null: no list
    int32_t count;
    int32_t filled;
    std::vector<double> values;  // the first count values afterwards
  };
  const double dot = special('.');
  const std::vector<Case> cases = {
      {"number, text, number", R"({"value": 1.5}, {"value": "x"}, {"value": -2})", 3, 2, {1.5, -2, dot}},
      {"longer than count", R"({"value": 1}, {"value": 2}, {"value": 3}, {"value": 4})", 2, 2, {1, 2}},
      {"every numeric kind",
       R"({"type": "S", "value": -7}, {"type": "#", "value": 100000}, {"type": "B", "value": 255},
          {"type": "I", "value": 9007199254740993}, {"type": "N", "value": ".A"},
          {"type": "L", "items": [{"value": 8}]}, {"type": "P", "value": "p"})",
       6, 5, {-7, 100000, 255, 9007199254740992.0, special('A'), dot}},
      {"no numbers", R"({"value": "a"}, {"type": "L", "items": []})", 2, 0, {dot, dot}},
      {"empty list", "", 1, 0, {dot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One slot past count is seeded with 42 so the check after the call can show that nothing was
    // written beyond count.
    std::vector<double> values(static_cast<size_t>(c.count) + 1, 42.0);
    EXPECT_EQ(zgetnum(list(c.items), c.count, values.data()), c.filled);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(bits(values[i]), bits(c.values[i])) << i;
    EXPECT_EQ(values[c.values.size()], 42.0);  // nothing written past count
  }
}

TEST_F(Lists, GetNumWithoutListOrCount) {
  double values[3] = {42.0, 42.0, 42.0};
  // With no list, the count places are still filled with the '.' missing value and 0 is returned.
  EXPECT_EQ(zgetnum(nullptr, 2, values), 0);
  EXPECT_EQ(bits(values[0]), bits(special('.')));
  EXPECT_EQ(bits(values[1]), bits(special('.')));
  EXPECT_EQ(values[2], 42.0);
  host_list* l = list(R"({"value": 5})");
  values[0] = 42.0;
  // A count of zero or below writes nothing and fills nothing, and a null values array gives 0.
  EXPECT_EQ(zgetnum(l, 0, values), 0);
  EXPECT_EQ(zgetnum(l, -3, values), 0);
  EXPECT_EQ(values[0], 42.0);
  EXPECT_EQ(zgetnum(l, 1, nullptr), 0);
  // The caller's walk through the list is left alone.
  l->cursor = l->first;
  l->index = 7;
  EXPECT_EQ(zgetnum(l, 1, values), 1);
  EXPECT_EQ(l->cursor, l->first);
  EXPECT_EQ(l->index, 7);
}

// ---- runs of values by position ------------------------------------------------

TEST_F(Lists, SetRunsInsideTheList) {
  host_list* l = list(R"({"name": "a", "value": "t"}, {"value": 1}, {"type": "S", "value": 2},
                         {"name": "d", "value": "u"})");
  const double d[] = {5.5, special('B')};
  // Positions count from 1, so the run 2..3 gets 5.5 and .B. Item 3 was S and becomes N; the type
  // follows the setter, not the old item.
  EXPECT_EQ(zslsetd(l, 2, d, 2), 0);
  EXPECT_EQ(describe(l), "a:C=t :N=5.5 :N=.B d:C=u");
  // The items become I whatever they were; names stay.
  const int64_t i[] = {-1, INT64_MAX};
  // Positions 3..4 become I. Item 4 keeps its name "d" while its type and value change.
  EXPECT_EQ(zslseti(l, 3, i, 2), 0);
  EXPECT_EQ(describe(l), "a:C=t :N=5.5 :I=-1 d:I=9223372036854775807");
  int64_t back[3] = {};
  EXPECT_EQ(zslgeti(l, 3, back, 2), 0);
  EXPECT_EQ(back[0], -1);
  EXPECT_EQ(back[1], INT64_MAX);
  // A count of 0 succeeds and changes nothing, even with a null array.
  EXPECT_EQ(zslsetd(l, 1, d, 0), 0);  // nothing to set
  EXPECT_EQ(zslseti(l, 1, nullptr, 0), 0);
  EXPECT_EQ(describe(l), "a:C=t :N=5.5 :I=-1 d:I=9223372036854775807");
}

TEST_F(Lists, ARunPastTheEndFailsWithTheItemsBeforeItChanged) {
  host_list* l = list(R"({"value": 1}, {"value": 2}, {"value": 3})");
  const double d[] = {10, 20, 30};
  // The run 2..4 needs a fourth item. Items 2 and 3 are written before the run fails with -1, so a
  // failure is not all-or-nothing.
  EXPECT_EQ(zslsetd(l, 2, d, 3), -1);
  EXPECT_EQ(describe(l), ":N=1 :N=10 :N=20");
  const int64_t i[] = {7, 8};
  // Item 3 becomes I=7 before position 4 is found missing.
  EXPECT_EQ(zslseti(l, 3, i, 2), -1);
  EXPECT_EQ(describe(l), ":N=1 :N=10 :I=7");
  int64_t back[3] = {0, 0, 99};
  // Reading 3 values from position 2 gets 10 and 7, then fails at position 4. back[2] keeps its
  // 99.
  EXPECT_EQ(zslgeti(l, 2, back, 3), -1);
  EXPECT_EQ(back[0], 10);
  EXPECT_EQ(back[1], 7);
  EXPECT_EQ(back[2], 99);
  // Positions before the first, an overflowing run and a null list fail at once.
  EXPECT_EQ(zslsetd(l, 0, d, 1), -1);
  EXPECT_EQ(zslseti(l, INT64_MAX, i, 2), -1);
  EXPECT_EQ(zslgeti(nullptr, 1, back, 1), -1);
  EXPECT_EQ(zslsetd(l, 1, nullptr, 1), -1);
  EXPECT_EQ(describe(l), ":N=1 :N=10 :I=7");
}

TEST_F(Lists, GetIntegersFailsOnItemsThatAreNoIntegers) {
  // Only the first item is an integer: 2.5 has a fraction, and the other two are given as text.
  host_list* l = list(R"({"value": 4}, {"value": 2.5}, {"value": "x"}, {"value": "."})");
  int64_t v = 0;
  EXPECT_EQ(zslgeti(l, 1, &v, 1), 0);
  EXPECT_EQ(v, 4);
  for (int64_t pos : {2, 3, 4}) EXPECT_EQ(zslgeti(l, pos, &v, 1), -1) << pos;
}

// ---- slcmplc -------------------------------------------------------------------

TEST_F(Lists, ComplementDropsTheTextsOfAFoundInBKeepingTheRestInOrder) {
  host_list* a = list(R"({"value": 1}, {"name": "X", "value": "x"}, {"value": "y "},
                         {"name": "S", "type": "L", "items": [{"value": "x"}]}, {"value": "x"},
                         {"type": "P", "value": "p"}, {"value": "z"}, {"value": 2})");
  int64_t sub = 0;
  // slitml gives the id of the sublist at position 4, which the expected description of the result
  // names.
  ASSERT_EQ(slitml(a, 4, &sub), SL_OK);
  // Texts compare trailing blanks aside; numbers and names of B do not count.
  host_list* b = list(R"({"value": "x"}, {"value": "y"}, {"value": "p  "}, {"name": "z", "value": 1})");
  const std::string a_before = describe(a);
  host_list* result = nullptr;
  // A has 8 items. The 1, the S sublist, "z" and 2 survive, and 4 is the count of the new list.
  EXPECT_EQ(slcmplc(nullptr, a, b, &result), 4);
  ASSERT_NE(result, nullptr);
  // The result is a separate list that the caller owns, so it is registered for freeing.
  made_.push_back(result->id);
  // The sublist item refers to A's list, which is not searched.
  EXPECT_EQ(describe(result), ":N=1 S:L=list " + std::to_string(sub) + " :C=z :N=2");
  EXPECT_EQ(result->count, 4);
  EXPECT_NE(result->id, a->id);
  // A itself is left as it was.
  EXPECT_EQ(describe(a), a_before);
}

TEST_F(Lists, ComplementWithBMissingOrEmptyIsACopyOfA) {
  host_list* a = list(R"({"value": "x"}, {"value": 3}, {"name": "n", "value": "y"})");
  host_list* empty = list("");
  for (host_list* b : {static_cast<host_list*>(nullptr), empty}) {
    host_list* result = nullptr;
    // With B null or empty every item of A survives, giving a new list with the same 3 items.
    EXPECT_EQ(slcmplc(nullptr, a, b, &result), 3);
    ASSERT_NE(result, nullptr);
    made_.push_back(result->id);
    EXPECT_NE(result, a);
    EXPECT_EQ(describe(result), describe(a));
  }
}

TEST_F(Lists, ComplementWithNothingLeftGivesNoList) {
  host_list* a = list(R"({"value": "x"}, {"value": "y"}, {"value": "x"})");
  host_list* b = list(R"({"value": 0}, {"value": "y"}, {"value": "x"})");
  host_list* empty = list("");
  const int64_t live = zok_list_live();
  // result is preset to a live list so the test can see the call overwrite it with null.
  host_list* result = a;
  EXPECT_EQ(slcmplc(nullptr, a, b, &result), 0);
  EXPECT_EQ(result, nullptr);
  // Every text of A is in B, so the working copy is freed and no list remains.
  EXPECT_EQ(zok_list_live(), live);  // the copy was freed
  // A missing or empty A.
  for (host_list* aa : {static_cast<host_list*>(nullptr), empty}) {
    result = a;
    EXPECT_EQ(slcmplc(nullptr, aa, b, &result), 0);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(zok_list_live(), live);
  // Without a place for the result nothing is made.
  EXPECT_EQ(slcmplc(nullptr, a, b, nullptr), -1);
  EXPECT_EQ(zok_list_live(), live);
}

// ---- zslsrch ---------------------------------------------------------------------

TEST_F(Lists, RenameCountHitsEachMatchingNameOnce) {
  struct Case {
    const char* what;
    std::string renames;
    int64_t hits;
  };
  // Names compare ignoring case; "a" is there three times, "c" once.
  const std::string names =
      R"({"name": "a", "value": 1}, {"name": "b", "value": 2}, {"name": "A", "value": "t"},
         {"name": "c", "type": "L", "items": []}, {"value": "a"}, {"name": "a ", "value": 3})";
  // Each rename is a sublist holding OLD and NEW texts, and hits are the names equal to OLD. "two
  // renames" gives A's 3 plus c's 1, which is 4. A repeated rename sublist is counted again, so 1
  // + 1 is 2.
  const std::vector<Case> cases = {
      {"one rename", R"({"type": "L", "items": [{"name": "OLD", "value": "a"}, {"name": "NEW", "value": "b"}]})", 3},
      {"new equal ignoring case is ignored",
       R"({"type": "L", "items": [{"name": "OLD", "value": "a"}, {"name": "NEW", "value": "A"}]})", 0},
      {"new equal but for trailing blanks is ignored",
       R"({"type": "L", "items": [{"name": "OLD", "value": "c"}, {"name": "NEW", "value": "C  "}]})", 0},
      {"two renames",
       R"({"type": "L", "items": [{"name": "old", "value": "A"}, {"name": "new", "value": "z"}]},
          {"type": "L", "items": [{"name": "OLD", "value": "c"}, {"name": "NEW", "value": "cc"}]})",
       4},
      {"the same rename twice",
       R"({"type": "L", "items": [{"name": "OLD", "value": "c"}, {"name": "NEW", "value": "d"}]},
          {"type": "L", "items": [{"name": "OLD", "value": "c"}, {"name": "NEW", "value": "d"}]})",
       2},
      {"no hits", R"({"type": "L", "items": [{"name": "OLD", "value": "q"}, {"name": "NEW", "value": "r"}]})", 0},
      {"without OLD or NEW, empty or blank ones, non-text ones and non-sublists",
       R"({"type": "L", "items": [{"name": "NEW", "value": "b"}]},
          {"type": "L", "items": [{"name": "OLD", "value": "a"}]},
          {"type": "L", "items": [{"name": "OLD", "value": ""}, {"name": "NEW", "value": "b"}]},
          {"type": "L", "items": [{"name": "OLD", "value": "a"}, {"name": "NEW", "value": "  "}]},
          {"type": "L", "items": [{"name": "OLD", "value": 1}, {"name": "NEW", "value": "b"}]},
          {"type": "L", "items": []}, {"type": "L", "value": null},
          {"name": "OLD", "value": "a"}, {"value": 5})",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh lists for each case, freed by TearDown.
    EXPECT_EQ(zslsrch(nullptr, list(c.renames), list(names)), c.hits);
  }
}

TEST_F(Lists, RenameCountOfMissingOrEmptyLists) {
  host_list* renames =
      list(R"({"type": "L", "items": [{"name": "OLD", "value": "a"}, {"name": "NEW", "value": "b"}]})");
  host_list* names = list(R"({"name": "a", "value": 1})");
  host_list* empty = list("");
  EXPECT_EQ(zslsrch(nullptr, renames, names), 1);
  // A null or empty list on either side gives 0.
  EXPECT_EQ(zslsrch(nullptr, nullptr, names), 0);
  EXPECT_EQ(zslsrch(nullptr, renames, nullptr), 0);
  EXPECT_EQ(zslsrch(nullptr, empty, names), 0);
  EXPECT_EQ(zslsrch(nullptr, renames, empty), 0);
}

}  // namespace
