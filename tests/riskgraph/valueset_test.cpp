// Distinct-value sets against an independent model: the distinct values in
// ascending order under the numeric comparison's tolerance and the order of
// missing values, the results of every add, sequence numbers before and
// after an ascending build, the arrays of both build modes, the records
// written to a catalog entry, every status, and pools left empty.
#include "riskgraph/valueset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/library.h"
#include "riskgraph/counting_pool.h"
#include "runtime/startup.h"

namespace {

double bits(uint64_t b) { return __builtin_bit_cast(double, b); }
const double kMissing = host_missing_values['.'];
const double kInf = std::numeric_limits<double>::infinity();

class ValueSet : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pool2_ = v_global_gcb_anchor->pool2;
    v_global_gcb_anchor->pool2 = walks_.pool();
  }
  void TearDown() override {
    v_global_gcb_anchor->pool2 = saved_pool2_;
    EXPECT_EQ(pool_.bad_releases, 0);
    EXPECT_EQ(walks_.blocks(), 0);  // every walk gave its block back
  }
  zval_set* make(int32_t type, int32_t length = 0, host_fmtref format = 0) {
    zval_set* s = nullptr;
    EXPECT_EQ(zvinit(&s, pool_.pool(), type, length, format), ZV_OK);
    return s;
  }
  counting_pool pool_, walks_;
  host_pool* saved_pool2_ = nullptr;
};

// ---- the model ----------------------------------------------------------------
// A numeric value's place in the order: missing values first by kind (the
// kind 95 counting as 0), then numbers.  Test values are clusters: members
// of one cluster lie within 1e-15 of each other relative to their size,
// clusters much further apart than the tolerance.
struct nvalue {
  double x;
  int cluster;  // the same cluster: the same distinct value
};

struct cluster_def {
  double base;
  bool missing;
  char letter;  // how a missing value shows: '.', '_' or a letter
};

// The clusters of the random tests, in ascending order.
std::vector<cluster_def> clusters() {
  std::vector<cluster_def> c;
  for (char m : {'_', '.', 'A', 'B', 'Z'})
    c.push_back({host_missing_values[static_cast<unsigned char>(m)], true, m});
  for (double b : {-1e300, -2.5e7, -1.0, -1e-300, 0.0, 1e-300, 1e-12, 0.5, 1.0, 3.0, 1e6, 7.25e15, 1e300})
    c.push_back({b, false, 0});
  return c;
}

TEST_F(ValueSet, NumericSetsAgreeWithTheModel) {
  const std::vector<cluster_def> defs = clusters();
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    zval_set* s = make(ZVAL_NUMERIC);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zvsize(s), 16);
    const int adds = 1 + static_cast<int>(rng() % 60);
    std::vector<int> first_seen;           // clusters in the order first added
    std::map<int, double> representative;  // what the set holds for a cluster
    for (int i = 0; i < adds; ++i) {
      const int c = static_cast<int>(rng() % defs.size());
      double x = defs[static_cast<size_t>(c)].base;
      if (!defs[static_cast<size_t>(c)].missing && x != 0.0 && rng() % 2)
        x *= 1.0 + 1e-15 * static_cast<double>(1 + rng() % 5);  // same value within tolerance
      const bool known = representative.count(c) != 0;
      ASSERT_EQ(zvadd(s, &x), known ? ZV_PRESENT : ZV_OK);
      if (!known) {
        representative[c] = x;
        first_seen.push_back(c);
      }
      ASSERT_EQ(zvcount(s), static_cast<int64_t>(first_seen.size()));
    }
    // Before any build: numbered in the order first added; every member of
    // a cluster finds it.
    for (size_t k = 0; k < first_seen.size(); ++k) {
      double x = representative[first_seen[k]];
      EXPECT_EQ(zvseqno(s, &x), static_cast<int64_t>(k));
      ASSERT_NE(zvfind(s, &x), nullptr);
      EXPECT_EQ(std::memcmp(&zvfind(s, &x)->value.number, &x, 8), 0);
    }
    // Mode 0 puts each value at its sequence number.
    char* array = nullptr;
    ASSERT_EQ(zvbuild(s, 0, &array), ZV_OK);
    auto slot_text = [&](int64_t k) { return std::string(array + 16 * k, 16); };
    auto check_text = [&](const std::string& text, int cluster) {
      const cluster_def& d = defs[static_cast<size_t>(cluster)];
      const double x = representative[cluster];
      if (d.missing) {
        EXPECT_EQ(text, std::string(15, ' ') + d.letter);
      } else {
        const double read = std::strtod(text.c_str(), nullptr);
        EXPECT_NEAR(read, x, std::fabs(x) * 1e-14 + 1e-310) << text;
      }
    };
    for (size_t k = 0; k < first_seen.size(); ++k) check_text(slot_text(static_cast<int64_t>(k)), first_seen[k]);
    // Mode 1: ascending, renumbered to ranks.
    std::vector<int> ascending = first_seen;
    std::sort(ascending.begin(), ascending.end());  // clusters are numbered in ascending order
    ASSERT_EQ(zvbuild(s, 1, &array), ZV_OK);
    for (size_t k = 0; k < ascending.size(); ++k) {
      double x = representative[ascending[k]];
      check_text(slot_text(static_cast<int64_t>(k)), ascending[k]);
      EXPECT_EQ(zvseqno(s, &x), static_cast<int64_t>(k));
    }
    EXPECT_EQ(zvterm(s), ZV_OK);
    EXPECT_EQ(pool_.blocks(), 0);
  }
}

TEST_F(ValueSet, CharacterSetsAgreeWithTheModel) {
  const std::string alphabet = "ab +Z";
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int width = 1 + static_cast<int>(rng() % 4);
    zval_set* s = make(ZVAL_CHARACTER, width);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zvsize(s), width);
    std::vector<std::string> first_seen;
    const int adds = static_cast<int>(rng() % 80);
    for (int i = 0; i < adds; ++i) {
      std::string v;
      for (int j = 0; j < width; ++j) v.push_back(alphabet[rng() % alphabet.size()]);
      const bool known = std::find(first_seen.begin(), first_seen.end(), v) != first_seen.end();
      ASSERT_EQ(zvadd(s, v.data()), known ? ZV_PRESENT : ZV_OK);
      if (!known) first_seen.push_back(v);
    }
    EXPECT_EQ(zvcount(s), static_cast<int64_t>(first_seen.size()));
    char* array = reinterpret_cast<char*>(1);
    ASSERT_EQ(zvbuild(s, 0, &array), ZV_OK);
    std::string expected0;
    for (const std::string& v : first_seen) expected0 += v;
    if (first_seen.empty()) {
      EXPECT_EQ(array, nullptr);
    } else {
      EXPECT_EQ(std::string(array, expected0.size()), expected0);
    }
    std::vector<std::string> sorted = first_seen;
    std::sort(sorted.begin(), sorted.end());  // byte order
    ASSERT_EQ(zvbuild(s, 1, &array), ZV_OK);
    std::string expected1;
    for (const std::string& v : sorted) expected1 += v;
    if (!sorted.empty()) {
      EXPECT_EQ(std::string(array, expected1.size()), expected1);
    }
    for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(zvseqno(s, sorted[k].data()), static_cast<int64_t>(k));
    std::string absent(static_cast<size_t>(width), 'q');
    EXPECT_EQ(zvseqno(s, absent.data()), -1);
    EXPECT_EQ(zvfind(s, absent.data()), nullptr);
    // Any other mode visits every value and neither copies nor renumbers.
    ASSERT_EQ(zvbuild(s, 7, &array), ZV_OK);
    EXPECT_EQ(s->position, zvcount(s));
    for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(zvseqno(s, sorted[k].data()), static_cast<int64_t>(k));
    EXPECT_EQ(zvterm(s), ZV_OK);
    EXPECT_EQ(pool_.blocks(), 0);
  }
}

TEST_F(ValueSet, NumericComparison) {
  const double one = 1.0;
  const double ulp = std::nextafter(1.0, 2.0) - 1.0;
  struct compare_case {
    const char* what;
    double x, y;
    int sign;
  };
  const compare_case cases[] = {
      {"1 and 1 + 1e-14", 1.0, 1.0 + 1e-14, 0},
      {"0 and 1e-300", 0.0, 1e-300, -1},
      {"missing before -1e300", kMissing, -1e300, -1},
      {"number after missing", -1e300, kMissing, 1},
      {"kind 95 before kind 2", bits(0xFFFFA10000000000ull), kMissing, -1},
      {"kind 2 after kind 95", kMissing, bits(0xFFFFA10000000000ull), 1},
      {"._ before .", host_missing_values['_'], kMissing, -1},
      {". before .A", kMissing, host_missing_values['A'], -1},
      {".Z after .A", host_missing_values['Z'], host_missing_values['A'], 1},
      {"two ordinary missing", kMissing, kMissing, 0},
      {"400 units apart", one, one + 400 * ulp, 0},
      {"600 units apart", one, one + 600 * ulp, -1},
      {"-3 and -2", -3.0, -2.0, -1},
      {"signed zeros", 0.0, -0.0, 0},
      // Values whose sum or its product with 500 overflows keep a finite
      // tolerance, and infinities compare as they are.
      {"1e306 and 2e306", 1e306, 2e306, -1},
      {"1.7e308 and 1e308", 1.7e308, 1e308, 1},
      {"-1.7e308 and -1e308", -1.7e308, -1e308, -1},
      {"1.7e308 and itself", 1.7e308, 1.7e308 * (1 + 1e-15), 0},
      {"infinity and 1e308", kInf, 1e308, 1},
      {"-infinity and -1e308", -kInf, -1e308, -1},
      {"infinity and itself", kInf, kInf, 0},
      {"infinity after missing", kInf, kMissing, 1},
  };
  zval_node a{}, b{};
  const int32_t offset = offsetof(zval_node, value);
  for (const compare_case& c : cases) {
    a.value.number = c.x;
    b.value.number = c.y;
    const int r = CompD(&a.header, &b.header, 8, offset);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
  }
  // CompC: bytes over the key length only.
  std::memcpy(a.value.text, "abcx", 4);
  std::memcpy(b.value.text, "abcy", 4);
  EXPECT_EQ(CompC(&a.header, &b.header, 3, offset), 0);
  EXPECT_LT(CompC(&a.header, &b.header, 4, offset), 0);
  EXPECT_GT(CompC(&b.header, &a.header, 4, offset), 0);
}

TEST_F(ValueSet, InitStatuses) {
  zval_set* s = reinterpret_cast<zval_set*>(&pool_);
  EXPECT_EQ(zvinit(nullptr, pool_.pool(), 1, 0, 0), ZV_NULL);
  EXPECT_EQ(zvinit(&s, nullptr, 1, 0, 0), ZV_NULL);
  EXPECT_EQ(s, nullptr);
  s = reinterpret_cast<zval_set*>(&pool_);
  EXPECT_EQ(zvinit(&s, pool_.pool(), 3, 4, 0), ZV_BAD_TYPE);
  EXPECT_EQ(s, nullptr);
  s = reinterpret_cast<zval_set*>(&pool_);
  EXPECT_EQ(zvinit(&s, pool_.pool(), 0, 4, 0), ZV_BAD_TYPE);
  EXPECT_EQ(s, nullptr);
  s = reinterpret_cast<zval_set*>(&pool_);
  EXPECT_EQ(zvinit(&s, pool_.pool(), 2, 0, 0), ZV_BAD_LENGTH);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(zvinit(&s, pool_.pool(), 2, -3, 0), ZV_BAD_LENGTH);
  pool_.refuse_after = 0;
  s = reinterpret_cast<zval_set*>(&pool_);
  EXPECT_EQ(zvinit(&s, pool_.pool(), 1, 0, 0), ZV_NO_MEMORY);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(pool_.blocks(), 0);  // a failed init keeps nothing
  pool_.refuse_after = -1;

  // What a set records.
  zval_set* n = make(ZVAL_NUMERIC, 99);
  EXPECT_EQ(n->size, 16);
  EXPECT_EQ(n->format, HOST_FMTREF_VALUESET);
  EXPECT_EQ(n->compare, &CompD);
  EXPECT_EQ(n->offset, static_cast<int32_t>(offsetof(zval_node, value)));
  zval_set* f = make(ZVAL_NUMERIC, 0, 1234);
  EXPECT_EQ(f->format, 1234);
  zval_set* c = make(ZVAL_CHARACTER, 5, 1234);
  EXPECT_EQ(c->size, 5);
  EXPECT_EQ(c->format, 0);
  EXPECT_EQ(c->compare, &CompC);
  for (zval_set* set : {n, f, c}) EXPECT_EQ(zvterm(set), ZV_OK);
  EXPECT_EQ(pool_.blocks(), 0);
}

// A compare routine that contradicts itself makes the tree insert fail.
int calls = 0;
int contrary(const ztre_node* a, const ztre_node* b, int32_t length, int32_t offset) {
  return ++calls % 2 == 0 ? 0 : CompC(a, b, length, offset);
}

TEST_F(ValueSet, AddBuildAndTermStatuses) {
  zval_set* s = make(ZVAL_CHARACTER, 2);
  EXPECT_EQ(zvadd(nullptr, "ab"), ZV_NULL);
  EXPECT_EQ(zvadd(s, nullptr), ZV_NULL);
  EXPECT_EQ(zvfind(nullptr, "ab"), nullptr);
  EXPECT_EQ(zvfind(s, nullptr), nullptr);
  EXPECT_EQ(zvseqno(nullptr, "ab"), -1);
  EXPECT_EQ(zvseqno(s, nullptr), -1);
  EXPECT_EQ(zvsize(nullptr), 0);
  EXPECT_EQ(zvcount(nullptr), 0);
  char* array = reinterpret_cast<char*>(1);
  EXPECT_EQ(zvbuild(nullptr, 1, &array), ZV_NULL);
  EXPECT_EQ(zvbuild(s, 1, nullptr), ZV_NO_PLACE);
  EXPECT_EQ(zvterm(nullptr), ZV_NULL);

  // An empty set builds no array.
  EXPECT_EQ(zvbuild(s, 1, &array), ZV_OK);
  EXPECT_EQ(array, nullptr);

  ASSERT_EQ(zvadd(s, "ab"), ZV_OK);
  const int64_t blocks = pool_.blocks();
  EXPECT_EQ(zvadd(s, "ab"), ZV_PRESENT);
  EXPECT_EQ(pool_.blocks(), blocks);  // the new node went back
  pool_.refuse_after = pool_.allocations;
  EXPECT_EQ(zvadd(s, "cd"), ZV_NO_MEMORY);
  EXPECT_EQ(zvbuild(s, 1, &array), ZV_NO_MEMORY);
  pool_.refuse_after = -1;
  EXPECT_EQ(zvcount(s), 1);

  // Without the host's second pool the values cannot be visited.
  v_global_gcb_anchor->pool2 = nullptr;
  EXPECT_EQ(zvbuild(s, 1, &array), ZV_COUNT);
  v_global_gcb_anchor->pool2 = walks_.pool();

  // A failed insert leaves its node linked and uncounted: the count no
  // longer matches what a walk visits, and no slot outside the array is
  // written.
  s->compare = contrary;
  calls = 0;
  EXPECT_EQ(zvadd(s, "zz"), ZV_INSERT);
  s->compare = CompC;
  EXPECT_EQ(zvcount(s), 1);
  for (int mode : {0, 1}) {
    array = nullptr;
    EXPECT_EQ(zvbuild(s, mode, &array), ZV_COUNT) << mode;
    EXPECT_EQ(array, nullptr);
  }
  EXPECT_EQ(zvterm(s), ZV_OK);
  EXPECT_EQ(pool_.blocks(), 0);
}

TEST_F(ValueSet, FindUsesALocalProbeUpTo2009Bytes) {
  for (int width : {2009, 2010}) {
    SCOPED_TRACE(width);
    zval_set* s = make(ZVAL_CHARACTER, width);
    std::string v(static_cast<size_t>(width), 'v');
    ASSERT_EQ(zvadd(s, v.data()), ZV_OK);
    const int64_t made = pool_.allocations, blocks = pool_.blocks();
    EXPECT_NE(zvfind(s, v.data()), nullptr);
    EXPECT_EQ(pool_.allocations - made, width <= 2009 ? 0 : 1);
    EXPECT_EQ(pool_.blocks(), blocks);  // a pool probe goes back at once
    pool_.refuse_after = pool_.allocations;
    EXPECT_EQ(zvfind(s, v.data()) != nullptr, width <= 2009);  // a pool probe may fail
    pool_.refuse_after = -1;
    EXPECT_EQ(zvterm(s), ZV_OK);
  }
  zval_set* n = make(ZVAL_NUMERIC);
  double x = 4;
  zvadd(n, &x);
  const int64_t made = pool_.allocations;
  EXPECT_NE(zvfind(n, &x), nullptr);
  EXPECT_EQ(pool_.allocations, made);
  zvterm(n);
  EXPECT_EQ(pool_.blocks(), 0);
}

// Writing to a catalog entry: one record per value in ascending order, a
// 16-bit length and the bytes; renumbering; statuses.
class ValueSetWrite : public ValueSet {
 protected:
  void SetUp() override {
    ValueSet::SetUp();
    char t[] = "/tmp/zok_zvw_XXXXXX";
    dir_ = mkdtemp(t);
    char msg[256];
    ASSERT_EQ(zok_libname("ZVLIB", dir_.c_str(), msg, sizeof msg), 0) << msg;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ValueSet::TearDown();
  }
  // The records of an entry as texts: each checked to start with its length.
  std::vector<std::string> records(const char* entry) {
    std::ifstream in(dir_ + "/sets.catalog/" + entry + ".valset.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(ss.str());
    std::vector<std::string> out;
    for (const auto& r : doc["records"]) {
      const std::string hex = r.get<std::string>();
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      EXPECT_GE(bytes.size(), 2u);
      const int length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
      EXPECT_EQ(static_cast<size_t>(length) + 2, bytes.size());
      out.push_back(bytes.substr(2));
    }
    return out;
  }
  std::string dir_;
};

TEST_F(ValueSetWrite, RecordsInAscendingOrder) {
  zval_set* c = make(ZVAL_CHARACTER, 5);
  for (const char* v : {"pear ", "  fig", "apple", "pear ", "kiwi ", "     "}) zvadd(c, v);
  host_catentry* e = nullptr;
  ASSERT_EQ(xcopen(&e, "ZVLIB.SETS.FRUIT", "VALSET", 'W'), XC_OK);
  ASSERT_EQ(zvwrite(c, e), ZV_OK);
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  EXPECT_EQ(records("fruit"), (std::vector<std::string>{"", "  fig", "apple", "kiwi", "pear"}));
  EXPECT_EQ(zvseqno(c, "apple"), 2);  // renumbered to ranks
  EXPECT_EQ(zvseqno(c, "pear "), 4);

  zval_set* n = make(ZVAL_NUMERIC);
  for (double x : {3.0, -1.0, kMissing, 3.0, 0.5, host_missing_values['_']}) zvadd(n, &x);
  ASSERT_EQ(xcopen(&e, "ZVLIB.SETS.NUMBERS", "VALSET", 'W'), XC_OK);
  ASSERT_EQ(zvwrite(n, e), ZV_OK);
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  EXPECT_EQ(records("numbers"),
            (std::vector<std::string>{"               _", "               .", "              -1",
                                      "             0.5", "               3"}));
  double x = 3.0;
  EXPECT_EQ(zvseqno(n, &x), 4);

  // Statuses: no set, no entry, an entry the host no longer takes.
  EXPECT_EQ(zvwrite(nullptr, e), ZV_NULL);
  EXPECT_EQ(zvwrite(n, nullptr), ZV_NO_PLACE);
  EXPECT_EQ(zvwrite(n, e), ZV_COUNT);  // closed: nothing is written
  zval_set* empty = make(ZVAL_CHARACTER, 3);
  ASSERT_EQ(xcopen(&e, "ZVLIB.SETS.EMPTY", "VALSET", 'W'), XC_OK);
  EXPECT_EQ(zvwrite(empty, e), ZV_OK);
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  EXPECT_TRUE(records("empty").empty());
  for (zval_set* s : {c, n, empty}) EXPECT_EQ(zvterm(s), ZV_OK);
  EXPECT_EQ(pool_.blocks(), 0);
}

}  // namespace
