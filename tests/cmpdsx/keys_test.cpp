// Keys: positioned on the key variable's index, or selected by the key's
// WHERE clause when the index gives nothing; moved to the WHERE stack when a
// clause is pushed; replaced; positioned again at a rewind.  Keys holding
// quotes, parentheses or more than 256 bytes select exactly the records equal
// to them.
#include "fixture.h"

namespace dsxtest {
namespace {

struct Row {
  std::string key;
  int v;
};

std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Keys : public DsxTest {
 protected:
  // codes: k $400 and v, with an index on k when asked.
  void codes(const std::vector<Row>& data, bool index) const {
    std::string csv = "k,v\n";
    for (const Row& r : data) csv += csv_field(r.key) + "," + std::to_string(r.v) + "\n";
    std::string meta = R"({"label": "", "type": "", "variables": [
      {"name": "k", "type": "char", "length": 400}, {"name": "v", "type": "num"}], "indexes": [)";
    if (index) meta += R"({"name": "k", "variables": ["k"]})";
    meta += "]}";
    write("codes", csv, meta);
  }
  // Opens codes read-only on a key (and a WHERE text).
  cmpdsx_handle* open_key(const std::string& key, const char* where = nullptr, int* rc = nullptr) {
    key_ = key;
    vars_[0] = chr("k", 400);
    vars_[1] = num("v");
    cmpdsx_request rq = request("codes", vars_, 2);
    rq.keyvar = 0;
    rq.key = varstring{static_cast<uint16_t>(key_.size()), static_cast<uint16_t>(key_.size()), key_.data()};
    return cmpdsx_openReadOnly(&rq, rc, where);
  }
  // The v of every record from where the handle stands.
  static std::vector<int> values(cmpdsx_handle* h) {
    std::vector<int> out;
    while (cmpdsx_readRecord(h) == 0) out.push_back(static_cast<int>(*static_cast<double*>(cmpdsx_getAddr(h, 1))));
    return out;
  }

  std::string key_;
  cmpdsx_var vars_[2];
};

TEST_F(Keys, MixedCaseKeyFoundThroughTheIndex) {
  codes({{"ABC", 1}, {"XYZ", 2}, {"ABC", 3}, {"ABCD", 4}}, true);
  cmpdsx_handle* h = open_key("aBc");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->index, nullptr);
  EXPECT_EQ(h->where_depth, 0);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  // A rewind positions on the key again.
  EXPECT_EQ(cmpdsx_rewind(h), 0);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  EXPECT_EQ(std::string(cmpdsx_getKey(h)->text), "aBc");
  cmpdsx_close(h);
}

TEST_F(Keys, KeyTheIndexDoesNotGiveFallsBackToTheClause) {
  codes({{"Abc", 1}, {"XYZ", 2}, {"aBC", 3}}, true);
  cmpdsx_handle* h = open_key("abc");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->index, nullptr);
  EXPECT_EQ(h->where_depth, 1);
  EXPECT_EQ(std::string(h->where_text, h->where_len), "UPCASE(K) EQ \"ABC\"");
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  EXPECT_EQ(cmpdsx_rewind(h), 0);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  cmpdsx_close(h);
}

TEST_F(Keys, WithoutAnIndexTheClauseSelects) {
  codes({{"one", 1}, {"two", 2}, {"ONE", 3}}, false);
  cmpdsx_handle* h = open_key("One");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->where_depth, 1);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  cmpdsx_close(h);
  // With a WHERE text of its own, both hold.
  cmpdsx_handle* w = open_key("One", "v > 1");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->where_depth, 2);
  EXPECT_EQ(values(w), std::vector<int>{3});
  cmpdsx_close(w);
}

TEST_F(Keys, ASecondClauseTurnsTheKeyIntoAClause) {
  codes({{"ABC", 1}, {"XYZ", 2}, {"ABC", 3}, {"ABC", 5}}, true);
  cmpdsx_handle* h = open_key("abc");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->index, nullptr);
  EXPECT_EQ(cmpdsx_pushWhereClause(h, "v > 1", -1, 1), 0);
  EXPECT_EQ(h->where_depth, 2);
  EXPECT_EQ(h->index, nullptr);
  EXPECT_EQ(values(h), (std::vector<int>{3, 5}));
  EXPECT_EQ(cmpdsx_popWhereClause(h, 1), 0);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3, 5}));  // the key still holds
  cmpdsx_close(h);
}

TEST_F(Keys, AClauseThatFailsLeavesTheKeyOnItsIndex) {
  codes({{"ABC", 1}, {"XYZ", 2}}, true);
  cmpdsx_handle* h = open_key("abc");
  ASSERT_NE(h, nullptr);
  host_index* index = h->index;
  ASSERT_NE(index, nullptr);
  LogLines log;
  EXPECT_NE(cmpdsx_pushWhereClause(h, "nosuch > 1", -1, 1), 0);
  EXPECT_EQ(h->where_depth, 0);
  EXPECT_EQ(h->index, index);
  EXPECT_EQ(cmpdsx_rewind(h), 0);
  EXPECT_EQ(values(h), std::vector<int>{1});
  cmpdsx_close(h);
}

TEST_F(Keys, ResetKeyForWhere) {
  codes({{"ABC", 1}, {"XYZ", 2}, {"abc", 3}, {"xyz", 4}}, true);
  // The key on its index; the key as a clause (moved there by a clause
  // pushed and popped again); a key the index does not give, as a clause.
  for (int how : {0, 1, 2}) {
    cmpdsx_handle* h = open_key(how == 2 ? "q" : "ABC");
    ASSERT_NE(h, nullptr);
    if (how == 1) {
      ASSERT_EQ(cmpdsx_pushWhereClause(h, "v > 0", -1, 1), 0);
      ASSERT_EQ(cmpdsx_popWhereClause(h, 1), 0);
    }
    EXPECT_EQ(h->where_depth, how == 0 ? 0 : 1) << how;
    char key[] = "Xyz";
    varstring k{3, 3, key};
    EXPECT_EQ(cmpdsx_resetKeyForWhere(h, &k), 0);
    EXPECT_EQ(std::string(cmpdsx_getKey(h)->text), "Xyz");
    EXPECT_EQ(h->index, nullptr);
    EXPECT_EQ(h->where_depth, 1);
    EXPECT_EQ(values(h), (std::vector<int>{2, 4})) << how;
    cmpdsx_close(h);
  }
}

TEST_F(Keys, KeysMatchOnlyRecordsEqualToThem) {
  const std::string long_key = std::string(299, 'Q') + "\"";
  const std::vector<Row> data = {
      {"A\"B", 1}, {"A", 2}, {"B", 3}, {"A\" OR \"1\"=\"1", 4}, {")", 5}, {"'", 6}, {long_key, 7},
      {std::string(299, 'Q'), 8}, {"1", 9}, {"A\"\"B", 10}, {"A\"B", 11}};
  struct Case {
    std::string key;
    std::vector<int> found;
  } cases[] = {
      {"A\"B", {1, 11}}, {"a\" or \"1\"=\"1", {4}}, {")", {5}}, {"'", {6}}, {long_key, {7}}, {"A\"\"B", {10}},
  };
  for (bool index : {true, false}) {
    codes(data, index);
    for (const Case& c : cases) {
      int rc = 99;
      cmpdsx_handle* h = open_key(c.key, nullptr, &rc);
      ASSERT_NE(h, nullptr) << c.key;
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(h->where_depth, index ? 0 : 1) << c.key;
      EXPECT_EQ(values(h), c.found) << c.key << (index ? " (index)" : "");
      // Moved to the WHERE stack it still selects the same records.
      ASSERT_EQ(cmpdsx_pushWhereClause(h, "v > 0", -1, 1), 0) << c.key;
      EXPECT_EQ(values(h), c.found) << c.key;
      cmpdsx_close(h);
    }
  }
}

TEST_F(Keys, KeyIsCutToItsVariable) {
  write("short", "k,v\nabcd,1\nabc,2\nABCD,3\n",
        R"({"variables": [{"name": "k", "type": "char", "length": 4}, {"name": "v", "type": "num"}]})");
  cmpdsx_var vars[] = {chr("k", 4), num("v")};
  cmpdsx_request rq = request("short", vars, 2);
  rq.keyvar = 0;
  std::string key(4464, 'e');  // "ABCDeee...": only its first 4 bytes are the key
  key.replace(0, 4, "ABCD");
  rq.key = varstring{UINT16_MAX, static_cast<uint16_t>(key.size()), key.data()};
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmpdsx_getKey(h)->capacity, 5);
  EXPECT_EQ(cmpdsx_getKey(h)->length, 4);
  // v follows a 4-byte k in the record; its value address is still a double's.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cmpdsx_getAddr(h, 1)) % alignof(double), 0u);
  EXPECT_EQ(values(h), (std::vector<int>{1, 3}));
  cmpdsx_close(h);
}

TEST_F(Keys, AClauseBeyondTheCapacityIsRefused) {
  write("wide", "k,v\na,1\n",
        R"({"variables": [{"name": "k", "type": "char", "length": 32767}, {"name": "v", "type": "num"}]})");
  cmpdsx_var vars[] = {chr("k", 32767), num("v")};
  for (char fill : {'A', '"'}) {
    std::string key(32767, fill);  // quoted, 32767 quotes take 65534 bytes
    cmpdsx_request rq = request("wide", vars, 2);
    rq.keyvar = 0;
    rq.key = varstring{32767, 32767, key.data()};
    int rc = 99;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, &rc, nullptr);
    EXPECT_EQ(rc, fill == 'A' ? 0 : -3);
    if (h) {
      EXPECT_EQ(cmpdsx_readRecord(h), CMPDSX_EOF);
    }
    cmpdsx_close(h);
  }
}

TEST_F(Keys, RewindFailsWhenTheKeysIndexIsGone) {
  codes({{"ABC", 1}, {"XYZ", 2}}, true);
  cmpdsx_handle* h = open_key("abc");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
  EXPECT_EQ(cmpdsx_rewind(h), -3);
  EXPECT_EQ(h->failed, 1);
  cmpdsx_close(h);
  // The failed handle did no index work and wrote nothing.
  EXPECT_NE(text("codes.meta.json").find("\"k\""), std::string::npos);
}

}  // namespace
}  // namespace dsxtest
