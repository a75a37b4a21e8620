// Indexes: finding and defining them with their names (cut at 32), the
// resolution of a name clash with the clock fixed, positioning by the modes
// of cmpdsx_setIndexKey, dropping one and all, saving and restoring the
// definitions, and the key index a close defines.
#include "fixture.h"
#include "numeric/legacy_uniform.h"
#include "test_hooks.h"

namespace dsxtest {
namespace {

// The value fixed_clock hands back; a test sets it before passing fixed_clock to zok_clock_set, so
// that a name clash resolves the same way on every run.
double clock_value = 0;
double fixed_clock() { return clock_value; }

class Indexes : public DsxTest {
 protected:
  // Hands zok_clock_set a nullptr in place of the fixed_clock some tests install, before the base
  // TearDown checks the pool's blocks and removes the directory.
  void TearDown() override {
    zok_clock_set(nullptr);
    DsxTest::TearDown();
  }
  // With all_variables set, the handle's variables are the member's own columns in their stored
  // order, so variable numbers match the sidecar (people: 1 id, 2 name, 3 city).
  cmpdsx_handle* open_all(const char* member, bool update = false) {
    cmpdsx_request rq = request(member);
    rq.all_variables = 1;
    return update ? cmpdsx_openUpdate(&rq, nullptr) : cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  }
  // Built from name and name_len, so it does not rely on the name ending in a terminator.
  static std::string name(const host_index* x) { return std::string(x->name, static_cast<size_t>(x->name_len)); }
  // The data set's index names, in their order.
  static std::vector<std::string> names(cmpdsx_handle* h) {
    // xikobtn gives the head of the data set's index list; the walk follows next until it reaches
    // null.
    host_index* first = nullptr;
    EXPECT_EQ(xikobtn(h->ds, &first), 0);
    std::vector<std::string> out;
    for (host_index* x = first; x; x = x->next) out.push_back(name(x));
    return out;
  }
  // Read from the sidecar, so it shows what a close stored, not what the open handle holds.
  std::vector<std::string> stored_indexes(const char* member) const {
    std::vector<std::string> out;
    const nlohmann::json meta = sidecar(member);
    for (const auto& x : meta["indexes"]) out.push_back(x["name"].get<std::string>());
    return out;
  }
};

TEST_F(Indexes, OneAndTwoVariables) {
  people();
  cmpdsx_handle* h = open_all("people");
  ASSERT_NE(h, nullptr);
  // Variable numbers here start at 1: {2} is name, and the one-variable index takes the variable's
  // own name.
  const int32_t one[] = {2};
  host_index* x = cmpdsx_getIndex(h, 1, one, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(name(x), "name");
  EXPECT_EQ(x->nvars, 1);
  EXPECT_EQ(x->vars[0], 2);
  EXPECT_EQ(cmpdsx_getIndex(h, 1, one, 0), x);  // found, not defined again
  const int32_t two[] = {3, 2};
  // A composite name is IDX, the member and the variable names in the order given: people, city,
  // name; the options value 3 is kept on the index.
  host_index* y = cmpdsx_getIndex(h, 2, two, 3);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(name(y), "IDXpeoplecityname");
  EXPECT_EQ(y->options, 3);
  const int32_t reversed[] = {2, 3};
  // The same variables in the other order are a different index, not a match for y.
  host_index* z = cmpdsx_getIndex(h, 2, reversed, 0);
  ASSERT_NE(z, nullptr);
  EXPECT_NE(z, y);
  EXPECT_EQ(name(z), "IDXpeoplenamecity");
  // The handle reads as before: a read-only handle went back to input.
  EXPECT_EQ(cmpdsx_getOpnMode(h), CMPDSX_READ_MODE);
  EXPECT_EQ(rows(h).size(), 5u);
  cmpdsx_close(h);
  // Close stores all three definitions in the sidecar, in the order they were defined, and leaves
  // the records untouched.
  EXPECT_EQ(stored_indexes("people"), (std::vector<std::string>{"name", "IDXpeoplecityname", "IDXpeoplenamecity"}));
  EXPECT_EQ(text("people.csv"), kPeopleCsv);
}

TEST_F(Indexes, OnAnOutputHandle) {
  cmpdsx_var vars[] = {num("a"), chr("b", 2)};
  cmpdsx_request rq = request("made", vars, 2);
  cmpdsx_handle* h = cmpdsx_openOutput(&rq);
  ASSERT_NE(h, nullptr);
  const int32_t two[] = {2, 1};
  host_index* x = cmpdsx_getIndex(h, 2, two, 0);
  ASSERT_NE(x, nullptr);
  // An output handle names its indexes the same way: made, then b, then a, from the order {2, 1}.
  EXPECT_EQ(name(x), "IDXmadeba");
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(stored_indexes("made"), std::vector<std::string>{"IDXmadeba"});
}

TEST_F(Indexes, NamesCutAt32) {
  const char* member = "a_rather_long_member_name_x";  // 27 characters
  write(member, kPeopleCsv, kPeopleMeta);
  cmpdsx_handle* h = open_all(member);
  ASSERT_NE(h, nullptr);
  const int32_t two[] = {3, 2};
  host_index* x = cmpdsx_getIndex(h, 2, two, 0);
  ASSERT_NE(x, nullptr);
  // IDX (3) plus the 27-character member leaves 2 of the 32 characters, so "cityname" is cut to
  // "ci".
  EXPECT_EQ(name(x), "IDXa_rather_long_member_name_xci");
  cmpdsx_close(h);
}

TEST_F(Indexes, Refused) {
  people();
  cmpdsx_handle* h = open_all("people");
  ASSERT_NE(h, nullptr);
  LogLines log;
  const int32_t bad[] = {4};
  // Variable 4 lies past the three variables, a count of 0 lists none, and {1, 1} repeats one;
  // each is refused with the same message naming the member.
  EXPECT_EQ(cmpdsx_getIndex(h, 1, bad, 0), nullptr);
  EXPECT_EQ(cmpdsx_getIndex(h, 0, bad, 0), nullptr);
  const int32_t twice[] = {1, 1};
  EXPECT_EQ(cmpdsx_getIndex(h, 2, twice, 0), nullptr);
  const std::string line = catalogue_message(166, 635, 6, "people");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line, line}));
  EXPECT_EQ(cmpdsx_getIndex(nullptr, 1, bad, 0), nullptr);
  cmpdsx_close(h);
}

// The name a clash gives under a fixed clock, taken once more: it must come
// out the same, and differ from every name taken before.
TEST_F(Indexes, ClashResolvedWithTheClockFixed) {
  // Two fixed clocks, one of them zero; under each the clashing name must repeat across both runs.
  for (double clock : {1.7e9, 0.0}) {
    clock_value = clock;
    zok_clock_set(fixed_clock);
    std::string first_name;
    for (int run = 0; run < 2; ++run) {
      // An index named "name" over city is in the way of one over name.
      write("people", kPeopleCsv,
            R"({"variables": [{"name": "id", "type": "num"}, {"name": "name", "type": "char", "length": 8},
                {"name": "city", "type": "char", "length": 10}],
                "indexes": [{"name": "name", "variables": ["city"]}, {"name": "name00000000", "variables": ["id"]}]})");
      cmpdsx_handle* h = open_all("people");
      ASSERT_NE(h, nullptr);
      const int32_t one[] = {2};
      host_index* x = cmpdsx_getIndex(h, 1, one, 0);
      ASSERT_NE(x, nullptr) << clock;
      const std::string n = name(x);
      // Twelve characters: "name" and eight digits, none of them "name00000000", which the sidecar
      // already holds.
      ASSERT_EQ(n.size(), 12u) << n;
      EXPECT_EQ(n.substr(0, 4), "name");
      EXPECT_EQ(n.find_first_not_of("0123456789", 4), std::string::npos) << n;
      EXPECT_NE(n, "name00000000");
      EXPECT_EQ(x->vars[0], 2);
      if (run == 0) first_name = n;
      else EXPECT_EQ(n, first_name);
      cmpdsx_close(h);
    }
    // With that name taken too, the next draw decides.
    write("people", kPeopleCsv,
          std::string(R"({"variables": [{"name": "id", "type": "num"}, {"name": "name", "type": "char", "length": 8},
              {"name": "city", "type": "char", "length": 10}],
              "indexes": [{"name": "name", "variables": ["city"]}, {"name": ")") +
              first_name + R"(", "variables": ["id"]}]})");
    // first_name now belongs to the index over id, so this definition must come out under another
    // twelve-character name.
    cmpdsx_handle* h = open_all("people");
    ASSERT_NE(h, nullptr);
    const int32_t one[] = {2};
    host_index* x = cmpdsx_getIndex(h, 1, one, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(name(x), first_name);
    EXPECT_EQ(name(x).size(), 12u);
    cmpdsx_close(h);
  }
}

TEST_F(Indexes, ClashOnALongNameKeeps32Characters) {
  clock_value = 1.7e9;
  zok_clock_set(fixed_clock);
  const std::string long_name = "v23456789012345678901234567890ab";  // 32 characters
  write("wide", "id," + long_name + "\n1,2\n",
        R"({"variables": [{"name": "id", "type": "num"}, {"name": ")" + long_name +
            R"(", "type": "num"}], "indexes": [{"name": ")" + long_name + R"(", "variables": ["id"]}]})");
  cmpdsx_handle* h = open_all("wide");
  ASSERT_NE(h, nullptr);
  const int32_t one[] = {2};
  host_index* x = cmpdsx_getIndex(h, 1, one, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(name(x).size(), 32u);
  // The first 24 characters stay, so the eight digits overwrite the tail and the name never grows
  // past 32.
  EXPECT_EQ(name(x).substr(0, 24), long_name.substr(0, 24));
  EXPECT_NE(name(x), long_name);
  cmpdsx_close(h);
}

TEST_F(Indexes, PositioningModes) {
  // Through an index on v the order is the missing value (id 5), 1 (id 2), 2 (ids 3, 6), 3 (ids 1,
  // 4); records with equal keys keep their record order.
  write("nums", "id,v\n1,3\n2,1\n3,2\n4,3\n5,.\n6,2\n",
        R"({"variables": [{"name": "id", "type": "num"}, {"name": "v", "type": "num"}]})");
  cmpdsx_handle* h = open_all("nums");
  ASSERT_NE(h, nullptr);
  const int32_t v[] = {2};
  host_index* x = cmpdsx_getIndex(h, 1, v, 0);
  ASSERT_NE(x, nullptr);
  unsigned char key[8];
  // The key is 2.0 in the 8-byte form cmpdsx_setIndexKey compares against.
  wzcsdbl(2.0, key);
  const char* k = reinterpret_cast<const char*>(key);
  struct Case {
    int32_t mode;
    std::vector<std::string> ids;
  } cases[] = {
      {CMPDSX_KEY_LOWER | CMPDSX_KEY_UPPER, {"3", "6"}},
      {CMPDSX_KEY_LOWER, {"3", "6", "1", "4"}},
      {CMPDSX_KEY_LOWER | CMPDSX_KEY_LOWER_ABOVE, {"1", "4"}},
      {CMPDSX_KEY_UPPER, {"5", "2", "3", "6"}},
      {CMPDSX_KEY_UPPER | CMPDSX_KEY_UPPER_BELOW, {"5", "2"}},
      {0x33, {"3", "6"}},
  };
  // Each mode positions afresh on x and reads to the end: both bounds give the records equal to 2,
  // the lower bound alone gives 2 upward, and the upper bound alone gives everything up to 2, the
  // missing value first.
  for (const Case& c : cases) {
    ASSERT_EQ(cmpdsx_setIndexKey(h, x, k, c.mode), 0) << c.mode;
    EXPECT_EQ(h->index, x);
    std::vector<std::string> ids;
    while (cmpdsx_readRecord(h) == 0) ids.push_back(value(h, 0));
    EXPECT_EQ(ids, c.ids) << c.mode;
  }
  // Mode 0 with no index or key takes the handle off its index, so a rewind reads in record order
  // again, starting at id 1 with v 3.
  EXPECT_EQ(cmpdsx_setIndexKey(h, nullptr, nullptr, 0), 0);
  EXPECT_EQ(h->index, nullptr);
  EXPECT_EQ(cmpdsx_rewind(h), 0);
  EXPECT_EQ(rows(h).front(), "1|3");
  LogLines log;
  // A null index or a null key with a nonzero mode returns 1 and logs one message each; a null
  // handle returns -3.
  EXPECT_EQ(cmpdsx_setIndexKey(h, nullptr, k, 0x11), 1);
  EXPECT_EQ(cmpdsx_setIndexKey(h, x, nullptr, 0x11), 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{catalogue_message(166, 636, 4, "nums"), catalogue_message(166, 636, 4, "nums")}));
  EXPECT_EQ(cmpdsx_setIndexKey(nullptr, x, k, 0x11), -3);
  cmpdsx_close(h);
}

TEST_F(Indexes, DropOneAndAll) {
  people();
  cmpdsx_handle* h = open_all("people");
  ASSERT_NE(h, nullptr);
  const int32_t a[] = {1}, b[] = {2}, c[] = {3};
  // Indexes on id, name and city; x is the one on id.
  host_index* x = cmpdsx_getIndex(h, 1, a, 0);
  ASSERT_NE(cmpdsx_getIndex(h, 1, b, 0), nullptr);
  ASSERT_NE(cmpdsx_getIndex(h, 1, c, 0), nullptr);
  EXPECT_EQ(cmpdsx_dropIndex(h, x), 0);
  EXPECT_EQ(names(h), (std::vector<std::string>{"name", "city"}));
  EXPECT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
  EXPECT_TRUE(names(h).empty());
  // Dropping all when none are left still succeeds, while dropping x once more does not, since it
  // no longer exists.
  EXPECT_EQ(cmpdsx_dropIndex(h, nullptr), 0);  // none left
  LogLines log;
  EXPECT_NE(cmpdsx_dropIndex(h, x), 0);         // gone already
  EXPECT_EQ(cmpdsx_dropIndex(nullptr, nullptr), -3);
  cmpdsx_close(h);
  EXPECT_TRUE(stored_indexes("people").empty());
}

TEST_F(Indexes, SaveDropRestore) {
  people();
  cmpdsx_handle* h = open_all("people", true);
  ASSERT_NE(h, nullptr);
  const int32_t a[] = {3, 1}, b[] = {2};
  // City then id with options 2, and name with options 1; the snapshot holds both.
  ASSERT_NE(cmpdsx_getIndex(h, 2, a, 2), nullptr);
  ASSERT_NE(cmpdsx_getIndex(h, 1, b, 1), nullptr);
  EXPECT_EQ(cmpdsx_saveIndexDefs(h), 0);
  EXPECT_EQ(h->nsaved, 2);
  EXPECT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
  // One comes back by itself; restoring defines only the one still missing.
  ASSERT_NE(cmpdsx_getIndex(h, 1, b, 1), nullptr);
  EXPECT_EQ(cmpdsx_restoreIndexDefs(h), 0);
  host_index* first = nullptr;
  ASSERT_EQ(xikobtn(h->ds, &first), 0);
  EXPECT_EQ(names(h), (std::vector<std::string>{"name", "IDXpeoplecityid"}));
  // The restored index keeps its variables in their first order, 3 then 1, and its options value
  // of 2.
  const host_index* r = first->next;
  EXPECT_EQ(r->nvars, 2);
  EXPECT_EQ(r->vars[0], 3);
  EXPECT_EQ(r->vars[1], 1);
  EXPECT_EQ(r->options, 2);
  // A second snapshot replaces the first.
  EXPECT_EQ(cmpdsx_dropIndex(h, first), 0);
  EXPECT_EQ(cmpdsx_saveIndexDefs(h), 0);
  EXPECT_EQ(h->nsaved, 1);
  EXPECT_EQ(cmpdsx_saveIndexDefs(nullptr), -3);
  EXPECT_EQ(cmpdsx_restoreIndexDefs(nullptr), -3);
  cmpdsx_close(h);
  EXPECT_EQ(stored_indexes("people"), std::vector<std::string>{"IDXpeoplecityid"});
}

TEST_F(Indexes, CloseDefinesTheKeyIndexOnce) {
  cmpdsx_var vars[] = {num("v"), chr("k", 6)};
  // Round 0 creates keyed through cmpdsx_openOutput; rounds 1 and 2 update it, each closing with
  // index_on_key set.
  for (int round = 0; round < 3; ++round) {
    cmpdsx_request rq = request("keyed", vars, 2);
    // keyvar counts from 0 here, so 1 is k, unlike the 1-based numbers cmpdsx_getIndex takes.
    rq.keyvar = 1;
    rq.index_on_key = 1;
    char key[] = "ab";
    // The keys are "aa", "ab" and "ac"; the CSV shows them stored as AA, AB and AC.
    key[1] = static_cast<char>('a' + round);
    rq.key = varstring{2, 2, key};
    cmpdsx_handle* h = round == 0 ? cmpdsx_openOutput(&rq) : cmpdsx_openUpdate(&rq, nullptr);
    ASSERT_NE(h, nullptr);
    *static_cast<double*>(cmpdsx_getAddr(h, 0)) = round;
    EXPECT_EQ(cmpdsx_writeRecord(h), 0);
    cmpdsx_close(h);
    // After every close the sidecar holds one index, k: a later close finds it and does not define
    // it a second time.
    EXPECT_EQ(stored_indexes("keyed"), std::vector<std::string>{"k"}) << round;
  }
  EXPECT_EQ(sidecar("keyed")["indexes"][0]["variables"], nlohmann::json::array({"k"}));
  EXPECT_EQ(text("keyed.csv"), "v,k\n0,AA\n1,AB\n2,AC\n");
}

}  // namespace
}  // namespace dsxtest
