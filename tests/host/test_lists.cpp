// Host lists: every service's success and refusals, the name rules, setting
// and converting, copies, deletes, freeing shared and cyclic lists, and the
// printed form.  Each test ends with the session's live-list count where it
// started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lists/internal.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/log.h"
#include "test_hooks.h"

namespace {

// The missing value stored under the character . in host_missing_values.
const double kMissing = host_missing_values[static_cast<unsigned char>('.')];

// The printed form of a list, used to show that a refused call changed nothing.
std::string snapshot(host_list* l) {
  std::string s;
  for (const std::string& line : zok::lists::print_lines(l, "")) s += line + "\n";
  return s;
}

// Points at a test's own vector only while that test is capturing.
std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  // Each line is tagged L: when sent to XP_LOG and P: otherwise, so one vector records both
  // destinations in order.
  if (captured) captured->push_back((dest == XP_LOG ? "L:" : "P:") + std::string(line, size_t(len)));
}

class Lists : public ::testing::Test {
 protected:
  // Counted before the test, so any list the test leaves alive shows up in TearDown.
  void SetUp() override { live_at_start_ = zok_list_live(); }
  void TearDown() override {
    // Flag 0 frees each list alone: a test that hangs other lists under a made list must register
    // them in made_ or free them itself, or the live count will not match.
    for (int64_t id : made_) slfree(id, 0, nullptr);
    EXPECT_EQ(zok_list_live(), live_at_start_);
  }
  host_list* make() {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    made_.push_back(l->id);
    return l;
  }
  // A list of three items: C "Alpha" = "x", N "Beta" = 1.5, S "gamma" = 7.
  host_list* three() {
    host_list* l = make();
    EXPECT_EQ(slinsc(l, "x", 1, -1, "Alpha", 5), SL_OK);
    EXPECT_EQ(slinsd(l, 1.5, -1, "Beta", 4), SL_OK);
    EXPECT_EQ(slinss(l, 7, -1, "gamma", 5), SL_OK);
    return l;
  }
  // A list that has been freed: its pointer and id.
  std::pair<host_list*, int64_t> freed() {
    host_list* l = nullptr;
    // Not put in made_, so TearDown leaves it alone; the pointer is kept so tests can pass a freed
    // list by pointer as well as by id.
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_LOCAL), SL_OK);
    int64_t id = l->id;
    EXPECT_EQ(slfree(id, 0, nullptr), SL_OK);
    return {l, id};
  }

  int64_t live_at_start_ = 0;
  std::vector<int64_t> made_;
};

TEST_F(Lists, RecordsAndNewLists) {
  host_list* a = make();
  host_list* b = make();
  EXPECT_EQ(a->count, 0);
  EXPECT_EQ(a->first, nullptr);
  // Ids rise with each new list.
  EXPECT_GT(b->id, a->id);
  EXPECT_EQ(slistp(a->id, nullptr), a);
  // A list made with a null context belongs to the context zok_list_context gives for a null task.
  EXPECT_EQ(a->context, zok_list_context(nullptr));
  EXPECT_EQ(slistp(0, nullptr), nullptr);

  for (int32_t flags : {SL_NEW_TASK, SL_NEW_LOCAL, SL_NEW_GLOBAL}) {
    host_list* l = nullptr;
    ASSERT_EQ(slnewl(&l, nullptr, flags), SL_OK);
    EXPECT_EQ(slfree(l->id, 0, zok_list_context(nullptr)), SL_OK);
  }
  // The out pointer is preset to a non-null value so the test sees a refused slnewl reset it to
  // null; flags 0 name no kind of list.
  host_list* l = reinterpret_cast<host_list*>(1);
  EXPECT_EQ(slnewl(&l, nullptr, 0), SL_ARGUMENT);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(slnewl(nullptr, nullptr, SL_NEW_TASK), SL_ARGUMENT);
  host_list_ctx fake{};
  // A context not made by zok_list_context is refused.
  EXPECT_EQ(slnewl(&l, &fake, SL_NEW_TASK), SL_ARGUMENT);

  // Ids are never reused: a freed id stays unknown after new lists are made.
  auto [dead, dead_id] = freed();
  EXPECT_EQ(slistp(dead_id, nullptr), nullptr);
  host_list* c = make();
  EXPECT_GT(c->id, dead_id);
  EXPECT_EQ(slistp(dead_id, nullptr), nullptr);
  EXPECT_EQ(slfree(dead_id, 0, nullptr), SL_NO_LIST);
  // Flag 2 is refused even for a live list; the tests free with 0 or 1.
  EXPECT_EQ(slfree(c->id, 2, nullptr), SL_ARGUMENT);

  // Each task has its own context, made once.
  host_task t1{}, t2{};
  host_list_ctx* c1 = zok_list_context(&t1);
  // The second call returns the same context, so it is made once per task and kept.
  EXPECT_EQ(zok_list_context(&t1), c1);
  EXPECT_NE(zok_list_context(&t2), c1);
  EXPECT_EQ(c1->task, &t1);
  ASSERT_EQ(slnewl(&l, c1, SL_NEW_TASK), SL_OK);
  // Registered so TearDown frees it.
  made_.push_back(l->id);
  EXPECT_EQ(l->context, c1);
  EXPECT_EQ(slistp(l->id, zok_list_context(&t2)), l);  // ids reach across tasks
}

TEST_F(Lists, InsertsReadsAndTheWalk) {
  host_list* l = make();
  host_list* sub = make();
  ASSERT_EQ(slinsd(l, 2.5, -1, "N1", 2), SL_OK);
  ASSERT_EQ(slinsc(l, "text  ", 6, 1, "C1", 2), SL_OK);     // before item 1
  ASSERT_EQ(slinss(l, -3, 3, "S1", 2), SL_OK);              // count + 1 appends
  ASSERT_EQ(slinsi(l, int64_t(1) << 60, -1, "I1", 2), SL_OK);
  ASSERT_EQ(slinsl(l, sub->id, 2, "L1", 2), SL_OK);
  ASSERT_EQ(slinsc(l, nullptr, 0, -1, nullptr, 0), SL_OK);  // empty text, no name
  // Position 1 inserts before item 1, -1 or count + 1 appends, and position 2 inserts between the
  // first two items, giving C1, L1, N1, S1, I1 and the unnamed C.
  ASSERT_EQ(l->count, 6);

  const char want_types[] = "CLNSIC";
  std::string types;
  // The cursor and index fields can be stepped by hand; the walk ends with index equal to count.
  for (l->cursor = l->first, l->index = 0; l->cursor; l->cursor = l->cursor->next, ++l->index)
    types += l->cursor->type;
  EXPECT_EQ(types, want_types);
  EXPECT_EQ(l->index, 6);

  const char* t;
  int32_t n;
  ASSERT_EQ(slitmc(l, 1, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "text  ");
  // The returned text is followed by a NUL that n does not count.
  EXPECT_EQ(t[n], '\0');
  ASSERT_EQ(slitmc(l, 6, &t, &n), SL_OK);
  EXPECT_EQ(n, 0);
  // An empty text still gives a non-null pointer, while an unnamed item gives a null name below.
  EXPECT_NE(t, nullptr);
  int64_t id;
  ASSERT_EQ(slitml(l, 2, &id), SL_OK);
  EXPECT_EQ(id, sub->id);
  double d;
  ASSERT_EQ(slitmd(l, 3, &d), SL_OK);
  EXPECT_EQ(d, 2.5);
  ASSERT_EQ(slitmd(l, 4, &d), SL_OK);  // S read as a double
  EXPECT_EQ(d, -3.0);
  int64_t i;
  ASSERT_EQ(slitmi(l, 5, &i), SL_OK);
  EXPECT_EQ(i, int64_t(1) << 60);
  ASSERT_EQ(slni(l, 2, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "L1");
  ASSERT_EQ(slni(l, 6, &t, &n), SL_OK);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(n, 0);

  // The record fields the product walks.
  const host_list_item* s = l->first->next->next->next;
  EXPECT_EQ(s->type, 'S');
  EXPECT_EQ(s->value.s, -3);
  EXPECT_EQ(std::string(s->name.text, s->name.length), "S1");
  // slgetnv and slstrng read from an item record rather than from a list and a position; each
  // refuses an item of the other kind with SL_TYPE.
  ASSERT_EQ(slgetnv(s, &d), SL_OK);
  EXPECT_EQ(d, -3.0);
  ASSERT_EQ(slstrng(l->first, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "text  ");
  EXPECT_EQ(slstrng(s, &t, &n), SL_TYPE);
  EXPECT_EQ(slgetnv(l->first, &d), SL_TYPE);
  EXPECT_EQ(slgetnv(nullptr, &d), SL_ARGUMENT);

  // Deleting keeps the order; the referred list stays alive.
  ASSERT_EQ(slditm(l, 2), SL_OK);
  EXPECT_EQ(slistp(sub->id, nullptr), sub);
  // After the first delete the count is 5, so item 5 is the unnamed C.
  ASSERT_EQ(slditm(l, 5), SL_OK);  // the last item
  ASSERT_EQ(slditm(l, 1), SL_OK);  // the first item
  ASSERT_EQ(l->count, 3);
  types.clear();
  for (const host_list_item* it = l->first; it; it = it->next) types += it->type;
  EXPECT_EQ(types, "NSI");
  ASSERT_EQ(slinsd(l, 9, -1, "after", 5), SL_OK);  // the tail is right after deletes
  ASSERT_EQ(slitmd(l, 4, &d), SL_OK);
  EXPECT_EQ(d, 9.0);
}

// Every refusal leaves the list as it was.
TEST_F(Lists, RefusalsChangeNothing) {
  // The three items give positions 1 to 3, so count + 1 is 4 and count + 2 is 5.
  host_list* l = three();
  auto [dead, dead_id] = freed();
  const char* t;
  int32_t n;
  double d;
  int16_t s;
  int64_t i;
  struct refusal {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
  };
  // Each call has one fault: a null or freed list, a position out of range, a negative or too long
  // length, a kind that cannot take the value, or a flag, destination or occurrence that is not
  // accepted. A short refuses 1.5, 40000 and the missing value with SL_RANGE, not SL_TYPE. A name
  // search from start 3 looks only from item 3 on, past Beta at 2, so it finds nothing rather than
  // being refused.
  const std::vector<refusal> cases = {
      {"insert into null", [&] { return slinsd(nullptr, 1, -1, "A", 1); }, SL_NO_LIST},
      {"insert into freed", [&] { return slinsd(dead, 1, -1, "A", 1); }, SL_NO_LIST},
      {"insert at 0", [&] { return slinsd(l, 1, 0, "A", 1); }, SL_POSITION},
      {"insert at count + 2", [&] { return slinsd(l, 1, 5, "A", 1); }, SL_POSITION},
      {"insert at -2", [&] { return slinsi(l, 1, -2, "A", 1); }, SL_POSITION},
      {"insert negative text length", [&] { return slinsc(l, "a", -1, -1, "A", 1); }, SL_LENGTH},
      {"insert null text with length", [&] { return slinsc(l, nullptr, 2, -1, "A", 1); }, SL_LENGTH},
      {"insert negative name length", [&] { return slinss(l, 1, -1, "A", -1); }, SL_LENGTH},
      {"insert name too long", [&] { return slinss(l, 1, -1, "A", 32768); }, SL_LENGTH},
      {"insert null name with length", [&] { return slinss(l, 1, -1, nullptr, 3); }, SL_LENGTH},
      {"insert freed sublist", [&] { return slinsl(l, dead_id, -1, "A", 1); }, SL_NO_LIST},
      {"insert bad cached name", [&] { return slinsd(l, 1, -1, "ENTRY", SL_CACHED_NAME); }, SL_ARGUMENT},
      {"by name, null list", [&] { return slgnd(nullptr, "Beta", 4, 1, 1, &d); }, SL_NO_LIST},
      {"by name, freed list", [&] { return slgnd(dead, "Beta", 4, 1, 1, &d); }, SL_NO_LIST},
      {"by name, absent", [&] { return slgnd(l, "Delta", 5, 1, 1, &d); }, SL_NOT_FOUND},
      {"by name, second occurrence", [&] { return slgnd(l, "Beta", 4, 1, 2, &d); }, SL_NOT_FOUND},
      {"by name, occurrence 0", [&] { return slgnd(l, "Beta", 4, 1, 0, &d); }, SL_ARGUMENT},
      {"by name, start 0", [&] { return slgnd(l, "Beta", 4, 0, 1, &d); }, SL_POSITION},
      {"by name, start count + 2", [&] { return slgnd(l, "Beta", 4, 5, 1, &d); }, SL_POSITION},
      {"by name, past the item", [&] { return slgnd(l, "Beta", 4, 3, 1, &d); }, SL_NOT_FOUND},
      {"text of a number", [&] { return slgnc(l, "Beta", 4, 1, 1, &t, &n); }, SL_TYPE},
      {"number of a text", [&] { return slgnd(l, "Alpha", 5, 1, 1, &d); }, SL_TYPE},
      {"short of a text", [&] { return slgns(l, "Alpha", 5, 1, 1, &s); }, SL_TYPE},
      {"short of 1.5", [&] { return slgns(l, "Beta", 4, 1, 1, &s); }, SL_RANGE},
      {"integer of 1.5", [&] { return slgni(l, "Beta", 4, 1, 1, &i); }, SL_RANGE},
      {"sublist of a text", [&] { return slgnl(l, "Alpha", 5, 1, 1, &i); }, SL_TYPE},
      {"item at 0", [&] { return slitmc(l, 0, &t, &n); }, SL_POSITION},
      {"item at count + 1", [&] { return slitmd(l, 4, &d); }, SL_POSITION},
      {"item of freed list", [&] { return slitmi(dead, 1, &i); }, SL_NO_LIST},
      {"item of null list", [&] { return slitml(nullptr, 1, &i); }, SL_NO_LIST},
      {"item text of a number", [&] { return slitmc(l, 2, &t, &n); }, SL_TYPE},
      {"item number of a text", [&] { return slitmd(l, 1, &d); }, SL_TYPE},
      {"item sublist of a number", [&] { return slitml(l, 2, &i); }, SL_TYPE},
      {"name at count + 1", [&] { return slni(l, 4, &t, &n); }, SL_POSITION},
      {"delete at 0", [&] { return slditm(l, 0); }, SL_POSITION},
      {"delete at count + 1", [&] { return slditm(l, 4); }, SL_POSITION},
      {"delete in freed", [&] { return slditm(dead, 1); }, SL_NO_LIST},
      {"set text of a number", [&] { return slsetc(l, 2, "a", 1, 0); }, SL_TYPE},
      {"set number of a text", [&] { return slsetd(l, 1, 2.0, 0); }, SL_TYPE},
      {"set short to 1.5", [&] { return slsetd(l, 3, 1.5, 0); }, SL_RANGE},
      {"set short to 40000", [&] { return slseti(l, 3, 40000, 0); }, SL_RANGE},
      {"set short to missing", [&] { return slsetd(l, 3, kMissing, 0); }, SL_RANGE},
      {"set at count + 1", [&] { return slseti(l, 4, 1, 0); }, SL_POSITION},
      {"set with flags 2", [&] { return slsetd(l, 2, 1, 2); }, SL_ARGUMENT},
      {"set negative text length", [&] { return slsetc(l, 1, "a", -5, 0); }, SL_LENGTH},
      {"set by name, text of a number", [&] { return slsnc(l, "beta", 4, 1, 1, "a", 1); }, SL_TYPE},
      {"set by name, number of a text", [&] { return slsnd(l, "alpha", 5, 1, 1, 1.0); }, SL_TYPE},
      {"set by name, short too big", [&] { return slsni(l, "gamma", 5, 1, 1, 1 << 20); }, SL_RANGE},
      {"set by name, freed", [&] { return slsni(dead, "gamma", 5, 1, 1, 1); }, SL_NO_LIST},
      {"set by name, negative length", [&] { return slsnc(l, "x", 1, 1, 1, "a", -3); }, SL_LENGTH},
      {"search, occurrence -2", [&] { return slsrchn(l, "Beta", 4, 1, -2, &i); }, SL_ARGUMENT},
      {"search text, null list", [&] { return slsrchc(nullptr, "x", 1, 1, 1, &i); }, SL_NO_LIST},
      {"search text, absent", [&] { return slsrchc(l, "y", 1, 1, 1, &i); }, SL_NOT_FOUND},
      {"clear freed", [&] { return slclear(dead, 0, nullptr); }, SL_NO_LIST},
      {"print freed", [&] { return slput(dead, "t", 1, SL_DEST_LOG); }, SL_NO_LIST},
      {"print, destination 3", [&] { return slput(l, "t", 1, 3); }, SL_ARGUMENT},
      {"print, negative title", [&] { return slput(l, "t", -1, SL_DEST_LOG); }, SL_LENGTH},
  };
  const std::string before = snapshot(l);
  // The cases run in order on the same list, so a change made by one would also show in every
  // later snapshot.
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want);
    EXPECT_EQ(snapshot(l), before);
  }
  // slcopy returns an id and gives 0 when it refuses: a freed source, a freed target or flag 2.
  EXPECT_EQ(slcopy(dead, 1, nullptr, nullptr), 0);
  EXPECT_EQ(slcopy(l, 1, dead, nullptr), 0);
  EXPECT_EQ(slcopy(l, 2, nullptr, nullptr), 0);
}

TEST_F(Lists, NameRules) {
  host_list* l = make();
  ASSERT_EQ(slinsd(l, 1, -1, "Price  ", 7), SL_OK);  // kept without trailing blanks
  ASSERT_EQ(slinsd(l, 2, -1, "  Price", 7), SL_OK);  // leading blanks count
  ASSERT_EQ(slinsd(l, 3, -1, "PRICE", 5), SL_OK);
  ASSERT_EQ(slinsd(l, 4, -1, "", 0), SL_OK);          // no name
  ASSERT_EQ(slinsd(l, 5, -1, "price", 5), SL_OK);
  // Item 1 was stored as Price, five bytes.
  EXPECT_EQ(l->first->name.length, 5);

  struct {
    const char* name;
    int32_t len;
    int64_t start, occurrence;
    int64_t want_pos;
  } cases[] = {
      {"price", 5, 1, 1, 1},     {"PRICE   ", 8, 1, 1, 1}, {"pRiCe", 5, 1, 2, 3},
      {"price", 5, 1, -1, 5},    {"price", 5, 2, 1, 3},    {"price", 5, 4, 1, 5},
      {"price", 5, 1, 3, 5},     {"price", 5, 1, 4, 0},    {"  price ", 8, 1, 1, 2},
      {"  price", 7, 3, 1, 0},   {" price", 6, 1, 1, 0},   {"", 0, 1, 1, 4},
      {nullptr, 0, 1, -1, 4},    {"price", 5, 6, 1, 0},    {"  PRICE", 7, 1, -1, 2},
  };
  // Items 1 to 5 hold Price, "  Price", PRICE, no name and price. Names compare without regard to
  // case and trailing blanks, but leading blanks count: pRiCe at occurrence 2 is item 3,
  // occurrence -1 is the last match, item 5, and start 2 skips item 1 to find item 3. Start 6,
  // count + 1, finds nothing rather than being refused; an empty or null name finds the unnamed
  // item 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " start " + std::to_string(c.start) +
                 " occurrence " + std::to_string(c.occurrence));
    // Preset to -7 so the test sees pos set to 0 when nothing is found.
    int64_t pos = -7;
    EXPECT_EQ(slsrchn(l, c.name, c.len, c.start, c.occurrence, &pos),
              c.want_pos ? SL_OK : SL_NOT_FOUND);
    EXPECT_EQ(pos, c.want_pos);
    if (c.want_pos) {
      double d = 0;
      EXPECT_EQ(slgnd(l, c.name, c.len, c.start, c.occurrence, &d), SL_OK);
      // Item k holds the value k, so the value read by name confirms the position.
      EXPECT_EQ(d, double(c.want_pos));
    }
  }

  // A name of 32767 bytes is taken and found; its neighbour of another
  // case matches, one of another length does not.
  std::string big(SL_NAME_MAX, 'k');
  // The longest name taken; the refusal cases show that 32768 bytes is too long.
  ASSERT_EQ(slinsi(l, 77, -1, big.data(), SL_NAME_MAX), SL_OK);
  std::string upper(SL_NAME_MAX, 'K');
  int64_t v = 0;
  EXPECT_EQ(slgni(l, upper.data(), SL_NAME_MAX, 1, 1, &v), SL_OK);
  EXPECT_EQ(v, 77);
  // One byte shorter is another name, even though it is a prefix of the stored one.
  EXPECT_EQ(slgni(l, upper.data(), SL_NAME_MAX - 1, 1, 1, &v), SL_NOT_FOUND);

  // Cached names: fetched once into the context, used with length -999.
  host_list_ctx* ctx = zok_list_context(nullptr);
  const host_list_name* entry = nullptr;
  // A null context uses the default one, and the entry is kept in its names table at index 3.
  ASSERT_EQ(zebcache(nullptr, 3, &entry), SL_OK);
  EXPECT_EQ(ctx->names[3], entry);
  EXPECT_EQ(std::string(entry->text, entry->length), "ENTRY");
  const host_list_name* type = nullptr;
  ASSERT_EQ(zebcache(ctx, 121, &type), SL_OK);
  EXPECT_EQ(std::string(type->text, type->length), "TYPE");
  // Index 4 has no cached name and is refused.
  EXPECT_EQ(zebcache(ctx, 4, &type), SL_ARGUMENT);
  // The name argument carries the cached entry's address, marked by the length SL_CACHED_NAME.
  ASSERT_EQ(slinsc(l, "BYDSPPLC", 8, -1, reinterpret_cast<const char*>(entry), SL_CACHED_NAME),
            SL_OK);
  const char* t;
  int32_t n;
  // An item inserted with a cached name is found by that name in plain text, and also through the
  // cached entry.
  ASSERT_EQ(slgnc(l, "entry", 5, 1, 1, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "BYDSPPLC");
  ASSERT_EQ(slgnc(l, reinterpret_cast<const char*>(entry), SL_CACHED_NAME, 1, 1, &t, &n), SL_OK);
}

TEST_F(Lists, TextSearchComparesExactlyTrailingBlanksAside) {
  host_list* l = make();
  // Items: 1 abc, 2 a number named abc, 3 ABC, 4 abc with two trailing blanks, 5 abc after one
  // leading blank.
  ASSERT_EQ(slinsc(l, "abc", 3, -1, nullptr, 0), SL_OK);
  ASSERT_EQ(slinsd(l, 1, -1, "abc", 3), SL_OK);  // a name, not a text
  ASSERT_EQ(slinsc(l, "ABC", 3, -1, nullptr, 0), SL_OK);
  ASSERT_EQ(slinsc(l, "abc  ", 5, -1, nullptr, 0), SL_OK);
  ASSERT_EQ(slinsc(l, " abc", 4, -1, nullptr, 0), SL_OK);
  struct {
    const char* text;
    int64_t start, occurrence, want;
  } cases[] = {
      {"abc", 1, 1, 1}, {"abc   ", 1, 2, 4}, {"abc", 1, -1, 4}, {"ABC", 1, 1, 3},
      {" abc", 1, 1, 5}, {"abc", 2, 1, 4},   {"ab", 1, 1, 0},   {"", 1, 1, 0},
  };
  // Text comparison is exact in case and in leading blanks but ignores trailing blanks on both
  // sides: abc followed by three blanks matches items 1 and 4, so its occurrence 2 is 4; ABC finds
  // only item 3; start 2 skips item 1 and passes the number named abc and ABC to reach item 4; ab
  // and the empty text find nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    int64_t pos = -1;
    EXPECT_EQ(slsrchc(l, c.text, int32_t(std::strlen(c.text)), c.start, c.occurrence, &pos),
              c.want ? SL_OK : SL_NOT_FOUND);
    EXPECT_EQ(pos, c.want);
  }
}

TEST_F(Lists, NumericConversions) {
  host_list* l = make();
  ASSERT_EQ(slinsd(l, 3.0, -1, "N", 1), SL_OK);
  ASSERT_EQ(slinsd(l, kMissing, -1, "M", 1), SL_OK);
  // 2^53 + 1 is the first integer a double cannot hold.
  ASSERT_EQ(slinsi(l, (int64_t(1) << 53) + 1, -1, "BIG", 3), SL_OK);
  // One past the largest 16-bit value.
  ASSERT_EQ(slinsd(l, 32768.0, -1, "W", 1), SL_OK);
  // Above the largest 64-bit integer, which is about 9.22e18.
  ASSERT_EQ(slinsd(l, 9.3e18, -1, "H", 1), SL_OK);

  double d;
  int16_t s;
  int64_t i;
  EXPECT_EQ(slgns(l, "N", 1, 1, 1, &s), SL_OK);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(slgni(l, "N", 1, 1, 1, &i), SL_OK);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(slgnd(l, "M", 1, 1, 1, &d), SL_OK);  // missing reads as itself
  EXPECT_TRUE(host_is_missing(d));
  // A missing value has no integer form.
  EXPECT_EQ(slgni(l, "M", 1, 1, 1, &i), SL_RANGE);
  EXPECT_EQ(slgnd(l, "BIG", 3, 1, 1, &d), SL_RANGE);  // not held exactly by a double
  EXPECT_EQ(slgns(l, "W", 1, 1, 1, &s), SL_RANGE);
  EXPECT_EQ(slgni(l, "H", 1, 1, 1, &i), SL_RANGE);

  // Set by position keeps the kind (converted) or retypes with flag 1.
  ASSERT_EQ(slseti(l, 1, 12, 0), SL_OK);
  EXPECT_EQ(l->first->type, 'N');
  EXPECT_EQ(l->first->value.d, 12.0);
  EXPECT_EQ(slseti(l, 1, (int64_t(1) << 53) + 1, 0), SL_RANGE);
  ASSERT_EQ(slseti(l, 1, (int64_t(1) << 53) + 1, SL_SET_RETYPE), SL_OK);
  EXPECT_EQ(l->first->type, 'I');
  EXPECT_EQ(std::string(l->first->name.text), "N");
  ASSERT_EQ(slsetd(l, 3, 0.25, SL_SET_RETYPE), SL_OK);
  EXPECT_EQ(l->first->next->next->type, 'N');
  // Item 2, the missing N item, becomes text.
  ASSERT_EQ(slsetc(l, 2, "now text", 8, SL_SET_RETYPE), SL_OK);
  const char* t;
  int32_t n;
  ASSERT_EQ(slitmc(l, 2, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "now text");
  ASSERT_EQ(slsetc(l, 2, "", 0, 0), SL_OK);
  ASSERT_EQ(slitmc(l, 2, &t, &n), SL_OK);
  EXPECT_EQ(n, 0);

  // Set by name: the existing item in its own kind, or a new one appended.
  ASSERT_EQ(slsns(l, "w", 1, 1, 1, 5), SL_OK);
  ASSERT_EQ(slitmd(l, 4, &d), SL_OK);
  EXPECT_EQ(d, 5.0);
  const int64_t before = l->count;
  // None of these names exists yet, so each is appended with the kind of its setter: C, I, N, S.
  ASSERT_EQ(slsnc(l, "BYLINE", 6, 1, 1, "Region=East", 11), SL_OK);
  ASSERT_EQ(slsni(l, "DISPLAYID", 9, 1, 1, 42), SL_OK);
  ASSERT_EQ(slsnd(l, "SCALE", 5, 1, 1, 0.5), SL_OK);
  ASSERT_EQ(slsns(l, "NX", 2, 1, 1, -2), SL_OK);
  EXPECT_EQ(l->count, before + 4);
  std::string types;
  for (const host_list_item* it = l->first; it; it = it->next) types += it->type;
  EXPECT_EQ(types.substr(size_t(before)), "CINS");
  // byline finds BYLINE, so this replaces its text and adds no item.
  ASSERT_EQ(slsnc(l, "byline", 6, 1, 1, "Region=West", 11), SL_OK);
  EXPECT_EQ(l->count, before + 4);
  ASSERT_EQ(slgnc(l, "BYLINE", 6, 1, -1, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "Region=West");
  // Occurrence -1 sets the last of several.
  ASSERT_EQ(slsnd(l, "SCALE", 5, 1, 1, 1.0), SL_OK);
  ASSERT_EQ(slinsd(l, 0, -1, "SCALE", 5), SL_OK);
  // With two SCALE items, occurrence -1 sets the second and leaves the first at 1.0.
  ASSERT_EQ(slsnd(l, "SCALE", 5, 1, -1, 2.0), SL_OK);
  ASSERT_EQ(slgnd(l, "scale", 5, 1, 1, &d), SL_OK);
  EXPECT_EQ(d, 1.0);
  ASSERT_EQ(slgnd(l, "scale", 5, 1, -1, &d), SL_OK);
  EXPECT_EQ(d, 2.0);
}

TEST_F(Lists, ItemKindsReadThroughTheWalk) {
  // Items of the other kinds come from a catalog entry's JSON form.
  host_list* l = make();
  std::string err;
  // The # item holds -70000 in value.n and the B item holds 255; the P, $ and T items hold text;
  // the O item with empty items becomes a new list.
  ASSERT_EQ(zok::lists::from_json(
                l,
                R"({"items": [{"type": "#", "value": -70000}, {"type": "B", "value": 255},
                   {"type": "P", "value": "/a/b"}, {"type": "$", "value": "1,234"},
                   {"type": "T", "value": "long"}, {"type": "O", "items": []}]})",
                "test", err),
            SL_OK)
      << err;
  const host_list_item* it = l->first;
  double d;
  ASSERT_EQ(slgetnv(it, &d), SL_OK);
  EXPECT_EQ(d, -70000.0);
  EXPECT_EQ(it->value.n, -70000);
  ASSERT_EQ(slgetnv(it->next, &d), SL_OK);
  EXPECT_EQ(d, 255.0);
  int16_t s;
  // Every item is unnamed, so a null name matches item 1 first.
  EXPECT_EQ(slgns(l, nullptr, 0, 1, 1, &s), SL_RANGE);  // -70000 does not fit 16 bits
  const char* t;
  int32_t n;
  // P, $ and T items are read as text.
  for (int64_t pos : {3, 4, 5}) {
    ASSERT_EQ(slitmc(l, pos, &t, &n), SL_OK) << pos;
  }
  int64_t pos;
  // The $ item's text is searched as given, comma included.
  EXPECT_EQ(slsrchc(l, "1,234", 5, 1, 1, &pos), SL_OK);
  EXPECT_EQ(pos, 4);
  int64_t id;
  ASSERT_EQ(slitml(l, 6, &id), SL_OK);
  ASSERT_NE(slistp(id, nullptr), nullptr);
  // The list built for the O item is in no other list, so it joins made_ here for TearDown to
  // free.
  made_.push_back(id);
}

TEST_F(Lists, CopiesDeepAndShallow) {
  // root: A (list a: x = 1, shared), B (the same list a), C (list c, which
  // holds a reference back to root), t = "txt".
  host_list* root = make();
  host_list* a = make();
  host_list* c = make();
  ASSERT_EQ(slinsd(a, 1, -1, "x", 1), SL_OK);
  ASSERT_EQ(slinsl(c, root->id, -1, "back", 4), SL_OK);
  ASSERT_EQ(slinsl(root, a->id, -1, "A", 1), SL_OK);
  ASSERT_EQ(slinsl(root, a->id, -1, "B", 1), SL_OK);
  ASSERT_EQ(slinsl(root, c->id, -1, "C", 1), SL_OK);
  ASSERT_EQ(slinsc(root, "txt", 3, -1, "t", 1), SL_OK);
  // a, c and root are linked now; the counts below are measured from here.
  const int64_t live = zok_list_live();

  // Shallow: a new list whose sublist items refer to the same lists.
  const int64_t shallow = slcopy(root, 0, nullptr, nullptr);
  ASSERT_NE(shallow, 0);
  made_.push_back(shallow);
  EXPECT_EQ(zok_list_live(), live + 1);
  host_list* sh = slistp(shallow, nullptr);
  int64_t id;
  ASSERT_EQ(slitml(sh, 1, &id), SL_OK);
  // The copy's first sublist item holds a's own id.
  EXPECT_EQ(id, a->id);

  // Deep: new lists for a and c only, a copied once and hung twice, the
  // reference back to root now to the copy.
  const int64_t deep = slcopy(root, 1, nullptr, nullptr);
  ASSERT_NE(deep, 0);
  // Three new lists: the copies of root, a and c.
  EXPECT_EQ(zok_list_live(), live + 1 + 3);
  host_list* dp = slistp(deep, nullptr);
  int64_t a1, a2, c1, back;
  ASSERT_EQ(slitml(dp, 1, &a1), SL_OK);
  ASSERT_EQ(slitml(dp, 2, &a2), SL_OK);
  ASSERT_EQ(slitml(dp, 3, &c1), SL_OK);
  // Both items A and B of the copy refer to one copy of a.
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, a->id);
  ASSERT_EQ(slitml(slistp(c1, nullptr), 1, &back), SL_OK);
  // c's copy refers back to the copy of root, not to root.
  EXPECT_EQ(back, deep);
  double d;
  ASSERT_EQ(slitmd(slistp(a1, nullptr), 1, &d), SL_OK);
  EXPECT_EQ(d, 1.0);
  // The copies are the copies' own: changing one leaves the original.
  ASSERT_EQ(slsetd(slistp(a1, nullptr), 1, 5, 0), SL_OK);
  ASSERT_EQ(slitmd(a, 1, &d), SL_OK);
  EXPECT_EQ(d, 1.0);
  // Freeing the copy of root with the lists reachable from it takes the three copies and none of
  // the originals.
  ASSERT_EQ(slfree(deep, 1, nullptr), SL_OK);
  EXPECT_EQ(zok_list_live(), live + 1);

  // Into an existing target, and a list onto itself: items appended.
  host_list* target = make();
  ASSERT_EQ(slinsc(target, "first", 5, -1, nullptr, 0), SL_OK);
  // Copying into a target appends a's one item after first and returns the target's id.
  EXPECT_EQ(slcopy(a, 1, target, nullptr), target->id);
  EXPECT_EQ(target->count, 2);
  // Copying a list onto itself appends the two items it had when the copy began, so count goes
  // from 2 to 4.
  EXPECT_EQ(slcopy(target, 0, target, nullptr), target->id);
  EXPECT_EQ(target->count, 4);
  std::string all = snapshot(target);
  // The third item is the copy of first; - marks an item with no name.
  EXPECT_NE(all.find("3 - C \"first\""), std::string::npos) << all;
}

TEST_F(Lists, SharedAndCyclicListsAreFreedOnce) {
  // None of these lists is in made_; the test frees them and checks the count itself.
  const int64_t start = zok_list_live();
  // A tree whose COORDS list is hung under two parents, with a cycle back
  // to the root from below.
  host_list *root, *display, *datalist, *coords;
  ASSERT_EQ(slnewl(&root, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&display, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&datalist, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&coords, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slinsl(root, display->id, -1, "DISPLAY", 7), SL_OK);
  ASSERT_EQ(slinsl(display, datalist->id, -1, "DATALIST", 8), SL_OK);
  ASSERT_EQ(slinsl(display, coords->id, -1, "COORDS", 6), SL_OK);
  ASSERT_EQ(slinsl(datalist, coords->id, -1, "DATA", 4), SL_OK);
  ASSERT_EQ(slinsl(coords, root->id, -1, "UP", 2), SL_OK);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(slinsd(coords, k, -1, "X", 1), SL_OK);
  const int64_t root_id = root->id, coords_id = coords->id;
  EXPECT_EQ(zok_list_live(), start + 4);
  // Flag 1 frees root and every list reachable from it: coords, reached through both display and
  // datalist and pointing back to root, is freed once, and the count returns to start.
  ASSERT_EQ(slfree(root_id, 1, nullptr), SL_OK);
  EXPECT_EQ(zok_list_live(), start);
  EXPECT_EQ(slistp(coords_id, nullptr), nullptr);
  EXPECT_EQ(slinsd(coords, 1, -1, "X", 1), SL_NO_LIST);  // the stale pointer is refused

  // slfree(id, 0) frees that list only; its children stay.
  host_list *p, *q;
  ASSERT_EQ(slnewl(&p, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&q, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slinsl(p, q->id, -1, "Q", 1), SL_OK);
  // Flag 0 frees p alone, so q still counts.
  ASSERT_EQ(slfree(p->id, 0, nullptr), SL_OK);
  EXPECT_EQ(zok_list_live(), start + 1);
  ASSERT_EQ(slfree(q->id, 0, nullptr), SL_OK);
  EXPECT_EQ(zok_list_live(), start);
}

// A freed list's address is never given to a later list, so a stale pointer
// stays refused whatever the allocator would have reused.
TEST_F(Lists, AStaleListPointerIsNeverAnotherList) {
  host_list* stale = nullptr;
  ASSERT_EQ(slnewl(&stale, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slfree(stale->id, 0, nullptr), SL_OK);
  // Odd k frees its list at once and even k keeps it, so freed memory is there for later lists to
  // take.
  for (int k = 0; k < 3000; ++k) {
    host_list* l = nullptr;
    ASSERT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    ASSERT_NE(l, stale);
    if (k % 2) ASSERT_EQ(slfree(l->id, 0, nullptr), SL_OK);
    else made_.push_back(l->id);
  }
  EXPECT_EQ(slinsd(stale, 1, -1, "X", 1), SL_NO_LIST);
  EXPECT_EQ(slclear(stale, SL_CLEAR_FREE, nullptr), SL_NO_LIST);
}

TEST_F(Lists, ClearWith128FreesTheRows) {
  host_list* coords = make();
  host_list* keep = make();
  // Counted after coords and keep are made, so freeing keep later shows as start - 1.
  const int64_t start = zok_list_live();
  host_list* shared;
  ASSERT_EQ(slnewl(&shared, nullptr, SL_NEW_TASK), SL_OK);
  for (int r = 0; r < 20; ++r) {
    host_list* row;
    ASSERT_EQ(slnewl(&row, nullptr, SL_NEW_TASK), SL_OK);
    ASSERT_EQ(slinsd(row, r, -1, "X", 1), SL_OK);
    ASSERT_EQ(slinsl(row, shared->id, -1, "S", 1), SL_OK);   // every row refers to one list
    ASSERT_EQ(slinsl(row, coords->id, -1, "UP", 2), SL_OK);  // and back to the cleared list
    ASSERT_EQ(slinsl(coords, row->id, -1, nullptr, 0), SL_OK);
  }
  const int64_t keep_id = keep->id;
  ASSERT_EQ(slinsl(coords, keep_id, -1, "K", 1), SL_OK);
  // The shared list and the 20 rows.
  EXPECT_EQ(zok_list_live(), start + 21);
  // Without 128 the rows stay alive; with it they go, the shared list once,
  // the cleared list stays (empty).  keep is freed too: it was referred to.
  host_list* other;
  ASSERT_EQ(slnewl(&other, nullptr, SL_NEW_TASK), SL_OK);
  // A shallow copy gives other the same 21 sublist items as coords.
  ASSERT_EQ(slcopy(coords, 0, other, nullptr), other->id);
  // Clearing with flags 0 empties other but frees none of the lists its items referred to.
  ASSERT_EQ(slclear(other, 0, nullptr), SL_OK);
  EXPECT_EQ(other->count, 0);
  // Only other itself was added.
  EXPECT_EQ(zok_list_live(), start + 22);
  ASSERT_EQ(slfree(other->id, 0, nullptr), SL_OK);
  // With SL_CLEAR_FREE the rows, the shared list and keep are freed; coords, which each row refers
  // back to, is the list being cleared and stays registered.
  ASSERT_EQ(slclear(coords, SL_CLEAR_FREE | 1 | 8, nullptr), SL_OK);
  EXPECT_EQ(coords->count, 0);
  EXPECT_EQ(coords->first, nullptr);
  EXPECT_EQ(slistp(coords->id, nullptr), coords);
  EXPECT_EQ(slistp(keep_id, nullptr), nullptr);
  // The 20 rows and the shared list are gone, and so is keep, which was counted before start.
  EXPECT_EQ(zok_list_live(), start - 1);
  // keep is dropped from made_ because the clear has already freed it.
  made_.erase(std::find(made_.begin(), made_.end(), keep_id));
  // The list is usable after the clear.
  ASSERT_EQ(slinsd(coords, 1, -1, "X", 1), SL_OK);
  EXPECT_EQ(coords->count, 1);
}

// The test hook that refuses the n-th list or item made: the refused call
// changes nothing, the calls before and after it succeed.
TEST_F(Lists, RefusingTheNthListOrItem) {
  host_list* l = make();
  // With 3, the first two items made succeed and the third is refused; the refusal happens once.
  zok_list_fail_next(3);
  EXPECT_EQ(slinsd(l, 1, -1, "A", 1), SL_OK);
  EXPECT_EQ(slinsc(l, "b", 1, -1, "B", 1), SL_OK);
  EXPECT_EQ(slinsd(l, 3, -1, "C", 1), SL_NO_MEMORY);
  EXPECT_EQ(l->count, 2);
  // The same insert succeeds right after.
  EXPECT_EQ(slinsd(l, 3, -1, "C", 1), SL_OK);
  zok_list_fail_next(1);
  const int64_t live = zok_list_live();
  host_list* none = l;
  EXPECT_EQ(slnewl(&none, nullptr, SL_NEW_TASK), SL_NO_MEMORY);
  // A refused slnewl leaves no list and sets the out pointer to null.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zok_list_live(), live);
  zok_list_fail_next(1);
  // Naming an absent item makes one, so that call takes the refusal; setting A afterwards makes
  // nothing.
  EXPECT_EQ(slsnd(l, "D", 1, 1, 1, 4), SL_NO_MEMORY);  // a new item by name
  EXPECT_EQ(slsnd(l, "A", 1, 1, 1, 4), SL_OK);         // an item set in place is not made
  zok_list_fail_next(2);
  // 0 cancels the refusal set just before, so the next two inserts succeed.
  zok_list_fail_next(0);
  EXPECT_EQ(slinsd(l, 5, -1, "E", 1), SL_OK);
  EXPECT_EQ(slinsd(l, 6, -1, "F", 1), SL_OK);
  // A, b, C, E and F; D was never added.
  EXPECT_EQ(l->count, 5);
}

TEST_F(Lists, WalkingByPositionVisitsEveryItemInOrder) {
  host_list* l = make();
  const int n = 2000;
  // Item k holds the value k.
  for (int k = 1; k <= n; ++k) ASSERT_EQ(slinsi(l, k, -1, nullptr, 0), SL_OK);
  for (int64_t k = 1; k <= n; ++k) {
    int64_t v;
    ASSERT_EQ(slitmi(l, k, &v), SL_OK);
    ASSERT_EQ(v, k);
  }
  // Backwards, and jumps, after inserts and deletes in the middle.
  ASSERT_EQ(slinsi(l, -1, 1000, nullptr, 0), SL_OK);
  // Deleting item 10 moves every later item down one, so the inserted -1 ends at 999, item 1000
  // holds 1000 and item 10 holds 11.
  ASSERT_EQ(slditm(l, 10), SL_OK);
  int64_t v;
  ASSERT_EQ(slitmi(l, 1000, &v), SL_OK);
  EXPECT_EQ(v, 1000);  // the inserted -1 sits at 999 now
  ASSERT_EQ(slitmi(l, 999, &v), SL_OK);
  EXPECT_EQ(v, -1);
  ASSERT_EQ(slitmi(l, 9, &v), SL_OK);
  EXPECT_EQ(v, 9);
  ASSERT_EQ(slitmi(l, 10, &v), SL_OK);
  EXPECT_EQ(v, 11);
  // One insert and one delete leave the count at 2000, and the last item still holds 2000.
  ASSERT_EQ(slitmi(l, n, &v), SL_OK);
  EXPECT_EQ(v, n);
}

TEST_F(Lists, PrintsEveryItemWithSublistsIndented) {
  host_list* l = make();
  host_list* sub = make();
  ASSERT_EQ(slinsc(l, "abc", 3, -1, "  Text", 6), SL_OK);
  // A missing value is printed in its dot form, .B.
  ASSERT_EQ(slinsd(l, host_missing_values['B'], -1, "M", 1), SL_OK);
  ASSERT_EQ(slinsl(l, sub->id, -1, "SUB", 3), SL_OK);
  ASSERT_EQ(slinss(sub, 4, -1, nullptr, 0), SL_OK);
  // sub refers back to l, so each print meets a list it has already shown.
  ASSERT_EQ(slinsl(sub, l->id, -1, "UP", 2), SL_OK);
  ASSERT_EQ(slinsd(l, 0.1, -1, "X", 1), SL_OK);
  std::vector<std::string> lines;
  captured = &lines;
  zok_out_sink(capture, nullptr);
  // The title comes first, then the list's id and item count; each level of sublist adds two
  // blanks of indent, an unnamed item shows -, and a list already shown is not printed again.
  EXPECT_EQ(slput(l, "The invalid list: ", 18, SL_DEST_LOG), SL_OK);
  EXPECT_EQ(slput(sub, "P ", 2, SL_DEST_PRINT), SL_OK);
  // The sink is detached before captured is cleared.
  zok_out_sink(nullptr, nullptr);
  captured = nullptr;
  const std::string L = std::to_string(l->id), S = std::to_string(sub->id);
  const std::vector<std::string> want = {
      "L:The invalid list: list " + L + ", 4 items",
      "L:  1 \"  Text\" C \"abc\"",
      "L:  2 \"M\" N .B",
      "L:  3 \"SUB\" L list " + S + ", 2 items",
      "L:    1 - S 4",
      "L:    2 \"UP\" L list " + L + " (shown above)",
      "L:  4 \"X\" N 0.1",
      "P:P list " + S + ", 2 items",
      "P:  1 - S 4",
      "P:  2 \"UP\" L list " + L + ", 4 items",
      "P:    1 \"  Text\" C \"abc\"",
      "P:    2 \"M\" N .B",
      "P:    3 \"SUB\" L list " + S + " (shown above)",
      "P:    4 \"X\" N 0.1",
  };
  // The print output may open with a page eject; compare the lines that matter.
  std::vector<std::string> got;
  for (const std::string& s : lines)
    if (s != "P:\f") got.push_back(s);
  EXPECT_EQ(got, want);
  zok_out_reset();
}

}  // namespace
