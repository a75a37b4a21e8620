// Indexes: the key form of numbers, the chain and its links, definitions
// refused and kept, the order reads take through an index and the ranges
// positioning gives, combined with WHERE clauses, and indexes kept current
// while records are added, rewritten and deleted.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "data/library.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

// Builds a double from raw bit patterns through memcpy, so the ordering table can hold a '.'
// missing value whose low bits are set.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
// The character is cast to unsigned char before indexing, so a character above 127 cannot give a
// negative index.
double missing(char which) { return host_missing_values[static_cast<unsigned char>(which)]; }

// Returns the 8-byte key that wzcsdbl writes for v, as a string. Keys can then be compared with
// memcmp and appended after a 4-byte name to build a composite key, for example "B   " +
// key8(2.0), which is 12 bytes.
std::string key8(double v) {
  unsigned char k[8];
  wzcsdbl(v, k);
  return std::string(reinterpret_cast<const char*>(k), 8);
}

// Ten records: duplicate keys, names blank-padded to 4 and upper case,
// negative, zero (both signs) and missing x.
const char* const kKeysCsv =
    "id,name,x\n"
    "1,B,2\n"
    "2,A,-1\n"
    "3,B,.\n"
    "4,AB,0\n"
    "5,A,-1\n"
    "6,C,.A\n"
    "7,B,-0\n"
    "8,A,._\n"
    "9,AB,3.5\n"
    "10,B,2\n";
// The metadata declares name as char of length 4, so every key on name is 4 bytes. It starts with
// no indexes, and RandomChangesAgreeWithAFullScan reuses it for rand.csv.
const char* const kKeysMeta =
    R"({"label": "", "type": "", "variables": [
  {"name": "id", "type": "num"},
  {"name": "name", "type": "char", "length": 4},
  {"name": "x", "type": "num"}], "indexes": []})";

// Collects each line the output sink receives. The length is passed explicitly, so the text does
// not need a terminator. SetUp clears it for every test.
std::vector<std::string> lines;
void capture(void*, int, const char* line, int len) { lines.emplace_back(line, static_cast<size_t>(len)); }

// Each test gets a fresh temporary directory, bound to libref IX, holding keys.csv and its
// metadata, with output routed to capture.
class Indexes : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_index_XXXXXX";
    // mkdtemp replaces the X's in t in place and returns that same buffer, which is then copied
    // into dir_.
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname("IX", dir_.c_str(), err, sizeof err), 0) << err;
    write("keys.csv", kKeysCsv);
    write("keys.meta.json", kKeysMeta);
    lines.clear();
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    // The sink is unhooked before the directory goes, so no later output reaches capture.
    zok_out_sink(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
  }
  std::string read_file(const std::string& file) const {
    std::ifstream in(dir_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The libref is blank-padded to its 8 bytes, and the member is copied without a terminator
  // because its length travels in member_len. On failure the EXPECT records it and the returned
  // pointer stays null.
  static host_dataset* open(const char* member, uint32_t mode) {
    host_open_request rq{};
    std::memcpy(rq.libref, "IX      ", 8);
    rq.member_len = static_cast<int16_t>(std::strlen(member));
    std::memcpy(rq.member, member, std::strlen(member));
    rq.mode = mode;
    rq.open_value = -1;
    rq.one = 1;
    host_dataset* ds = nullptr;
    EXPECT_EQ(xoopen(&ds, &rq), XO_OK);
    return ds;
  }

  static host_cursor cursor(host_dataset* ds) {
    host_cursor c{};
    c.ds = ds;
    c.flags = 8;
    c.op = XO_OP_NEXT;
    return c;
  }

  // Reads variable 1 (id) of the current record as a double and truncates it to int.
  static int id_of(host_dataset* ds) {
    double v = 0;
    EXPECT_EQ(xvget1f(ds, 1, &v), XO_OK);
    return static_cast<int>(v);
  }

  // The ids the reads give from where the data set stands, up to the end
  // (which must be XO_EOF).
  static std::vector<int> read_ids(host_dataset* ds) {
    // Reading stops at the first status other than XO_OK, and the check on rc follows. An error
    // partway through therefore fails the test instead of passing as a shorter list.
    host_cursor c = cursor(ds);
    std::vector<int> ids;
    int32_t rc;
    while ((rc = ds->read(&c)) == XO_OK) ids.push_back(id_of(ds));
    EXPECT_EQ(rc, XO_EOF);
    return ids;
  }

  // vars is taken by value, so vars.data() stays valid for the whole call. name_len comes from
  // strlen, so name must be a terminated string.
  static host_index* define(host_dataset* ds, const char* name, std::vector<int32_t> vars,
                            int options = 0) {
    host_index* ix = nullptr;
    EXPECT_EQ(xikdef2(ds, name, static_cast<int>(std::strlen(name)), vars.data(),
                      static_cast<int>(vars.size()), options, &ix),
              XO_OK);
    return ix;
  }

  static std::vector<std::string> chain_names(host_dataset* ds) {
    host_index* ix = nullptr;
    EXPECT_EQ(xikobtn(ds, &ix), XO_OK);
    std::vector<std::string> names;
    // Link names are not terminated, so each one is built from name_len.
    for (; ix; ix = ix->next) names.emplace_back(ix->name, static_cast<size_t>(ix->name_len));
    return names;
  }

  std::string dir_;
};

// Every pair (i, j) is compared. The sign of memcmp must follow the class order, and entries of
// the same class must give equal keys; for example, -0.0 and 0.0 are both class 11, so their keys
// are byte-identical.
TEST(KeyForm, ByteOrderIsTheHostOrderOfNumbers) {
  // In ascending order; each entry names its class, and entries of one class
  // are equal keys.
  const struct {
    double v;
    int cls;
  } ordered[] = {
      {missing('_'), 0},
      {missing('.'), 1},
      {from_bits(0xFFFFFE00000000FFull), 1},  // '.' with low bits set is still '.'
      {missing('A'), 2},
      {missing('B'), 3},
      {missing('Z'), 4},
      {-HUGE_VAL, 5},
      {-1e308, 6},
      {-2.5, 7},
      {-1.0, 8},
      {-1e-300, 9},
      {-5e-324, 10},
      {-0.0, 11},
      {0.0, 11},
      {5e-324, 12},
      {2.2250738585072014e-308, 13},
      {1e-300, 14},
      {1.0, 15},
      {1.0000000000000002, 16},
      {2.5, 17},
      {1e308, 18},
      {HUGE_VAL, 19},
  };
  const size_t n = sizeof ordered / sizeof ordered[0];
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const int cmp = std::memcmp(key8(ordered[i].v).data(), key8(ordered[j].v).data(), 8);
      // Gives -1 when i's class is lower, otherwise the bool converts to 1 when it is higher and
      // to 0 when the classes are equal.
      const int want = ordered[i].cls < ordered[j].cls ? -1 : ordered[i].cls > ordered[j].cls;
      // memcmp guarantees only the sign, so cmp is folded to -1, 0 or 1 before it is compared with
      // want.
      EXPECT_EQ(cmp < 0 ? -1 : cmp > 0, want) << i << " " << j;
    }
  // The bytes themselves: IEEE bits with the sign flipped for non-negative
  // numbers, every bit inverted for negative ones, most significant first.
  EXPECT_EQ(key8(0.0), std::string("\x80\0\0\0\0\0\0\0", 8));
  // 1.0 has the bits 3FF0000000000000; flipping the sign bit gives BFF0000000000000.
  EXPECT_EQ(key8(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  // -1.0 has the bits BFF0000000000000; inverting all of them gives 400FFFFFFFFFFFFF.
  EXPECT_EQ(key8(-1.0), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(key8(missing('.')), std::string("\0\0\x01\xFF\xFF\xFF\xFF\xFF", 8));
  // A NaN that is not a missing value is keyed as '.'.
  EXPECT_EQ(key8(std::nan("")), key8(missing('.')));
}

TEST_F(Indexes, ChainLinksDescribeEachIndex) {
  host_dataset* ds = open("keys", XO_INPUT);
  // Seeded with a non-null value, so the check below proves that xikobtn writes null for an empty
  // chain rather than leaving the pointer untouched.
  host_index* none = reinterpret_cast<host_index*>(1);
  ASSERT_EQ(xikobtn(ds, &none), XO_OK);
  EXPECT_EQ(none, nullptr);
  host_index* byname = define(ds, "name", {2}, 3);
  host_index* both = define(ds, "IdxNameX", {2, 3});
  host_index* head = nullptr;
  ASSERT_EQ(xikobtn(ds, &head), XO_OK);
  // Links are chained in the order they were defined, and options 3 is kept exactly as it was
  // given.
  ASSERT_EQ(head, byname);
  ASSERT_EQ(head->next, both);
  EXPECT_EQ(both->next, nullptr);
  EXPECT_EQ(std::string(head->name, static_cast<size_t>(head->name_len)), "name");
  EXPECT_EQ(head->options, 3);
  EXPECT_EQ(head->nvars, 1);
  EXPECT_EQ(head->vars[0], 2);
  // A single char variable gives a key as long as the variable, here 4.
  EXPECT_EQ(head->key_length, 4);
  EXPECT_EQ(std::string(both->name, static_cast<size_t>(both->name_len)), "IdxNameX");
  ASSERT_EQ(both->nvars, 2);
  EXPECT_EQ(both->vars[0], 2);
  EXPECT_EQ(both->vars[1], 3);
  // In the composite key, name fills bytes 0 to 3 and x takes 8 bytes from offset 4, so 4 + 8 =
  // 12.
  EXPECT_EQ(both->offsets[0], 0);
  EXPECT_EQ(both->offsets[1], 4);
  EXPECT_EQ(both->key_length, 12);
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

TEST_F(Indexes, DefinitionsRefused) {
  host_dataset* ds = open("keys", XO_INPUT);
  host_index* first = define(ds, "name", {2});
  const struct {
    const char* name;
    std::vector<int32_t> vars;
    int options;
    int32_t rc;
  } cases[] = {
      {"NAME", {3}, 0, XO_INDEX_EXISTS},  // case-blind, whatever its variables
      {"1st", {2}, 0, XO_BAD_REQUEST},
      {"a-b", {2}, 0, XO_BAD_REQUEST},
      {"../x", {2}, 0, XO_BAD_REQUEST},
      {"abcdefghijabcdefghijabcdefghijabc", {2}, 0, XO_BAD_REQUEST},  // 33 characters
      {"ok", {0}, 0, XO_BAD_VAR},
      {"ok", {4}, 0, XO_BAD_VAR},
      {"ok", {-1}, 0, XO_BAD_VAR},
      {"ok", {2, 2}, 0, XO_BAD_VAR},
      {"ok", {}, 0, XO_BAD_REQUEST},
      {"ok", {2}, 0x10000, XO_BAD_REQUEST},
      {"ok", {2}, -1, XO_BAD_REQUEST},
  };
  for (const auto& c : cases) {
    host_index* got = reinterpret_cast<host_index*>(1);
    EXPECT_EQ(xikdef2(ds, c.name, static_cast<int>(std::strlen(c.name)), c.vars.data(),
                      static_cast<int>(c.vars.size()), c.options, &got),
              c.rc)
        << c.name;
    EXPECT_EQ(got, c.rc == XO_INDEX_EXISTS ? first : nullptr) << c.name;
  }
  // Trailing blanks are not part of the name.
  host_index* padded = nullptr;
  // Variable 3 differs from the first index's variable 2, yet the name alone decides that the
  // index already exists.
  const int32_t v3 = 3;
  EXPECT_EQ(xikdef2(ds, "name    ", 8, &v3, 1, 0, &padded), XO_INDEX_EXISTS);
  // None of the refused definitions was added to the chain.
  EXPECT_EQ(chain_names(ds), std::vector<std::string>{"name"});
  // Positioning needs an index in use, and known operators.
  EXPECT_EQ(xikpnt(ds, "B   ", 'E', nullptr, 0), XO_NO_INDEX);
  ASSERT_EQ(xikset(ds, first), XO_OK);
  // In the accepted cases the lower operator is 'E' or 'G' and the upper one is 'E' or 'L'; 'L' as
  // a lower bound and 'G' as an upper bound are refused.
  EXPECT_EQ(xikpnt(ds, "B   ", 'L', nullptr, 0), XO_BAD_REQUEST);
  EXPECT_EQ(xikpnt(ds, nullptr, 0, "B   ", 'G'), XO_BAD_REQUEST);
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

TEST_F(Indexes, ReadsTakeKeyOrderWithinTheRange) {
  host_dataset* ds = open("keys", XO_INPUT);
  host_index* byname = define(ds, "name", {2});
  host_index* byx = define(ds, "x", {3});
  host_index* both = define(ds, "NameX", {2, 3});
  const std::string none;
  // Lower 'E' means at least and 'G' means above; upper 'E' means at most and 'L' means below. For
  // example, A with 'G' up to C with 'L' leaves AB and B, giving ids 4, 9, 1, 3, 7, 10. Equal keys
  // keep stored order, and on x the class order places '_' before '.' before 'A' before numbers,
  // so the x index yields 8, 3, 6 first.
  const struct {
    host_index* ix;
    std::string lower;  // empty: absent
    char lop;
    std::string upper;
    char uop;
    std::vector<int> ids;
  } cases[] = {
      {byname, none, 0, none, 0, {2, 5, 8, 4, 9, 1, 3, 7, 10, 6}},
      {byname, "B   ", 'E', "B   ", 'E', {1, 3, 7, 10}},
      {byname, "A   ", 'G', "C   ", 'L', {4, 9, 1, 3, 7, 10}},
      {byname, "AB  ", 'G', none, 0, {1, 3, 7, 10, 6}},
      {byname, none, 0, "B   ", 'L', {2, 5, 8, 4, 9}},
      {byname, "AB  ", 'E', none, 0, {4, 9, 1, 3, 7, 10, 6}},
      {byname, none, 0, "AB  ", 'E', {2, 5, 8, 4, 9}},
      {byname, "AA  ", 'E', "AA  ", 'E', {}},
      {byname, "B   ", 'G', "B   ", 'L', {}},
      {byname, "D   ", 'E', none, 0, {}},
      {byname, "C   ", 'E', "A   ", 'E', {}},
      {byx, none, 0, none, 0, {8, 3, 6, 2, 5, 4, 7, 1, 10, 9}},
      {byx, key8(0.0), 'E', key8(0.0), 'E', {4, 7}},
      {byx, key8(-0.0), 'E', key8(-0.0), 'E', {4, 7}},
      {byx, key8(missing('.')), 'G', key8(0.0), 'L', {6, 2, 5}},
      {byx, none, 0, key8(missing('_')), 'E', {8}},
      {byx, key8(2.0), 'G', none, 0, {9}},
      {both, none, 0, none, 0, {8, 2, 5, 4, 9, 3, 7, 1, 10, 6}},
      {both, "B   " + key8(2.0), 'E', "B   " + key8(2.0), 'E', {1, 10}},
      {both, "B   " + key8(-0.0), 'E', "B   " + key8(0.0), 'E', {7}},
      {both, "B   " + key8(missing('_')), 'E', "B   " + key8(HUGE_VAL), 'E', {3, 7, 1, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ix->name, static_cast<size_t>(c.ix->name_len)) + " " + c.lop +
                 c.uop);
    ASSERT_EQ(xikset(ds, c.ix), XO_OK);
    ASSERT_EQ(xikpnt(ds, c.lower.empty() ? nullptr : c.lower.data(), c.lop,
                     c.upper.empty() ? nullptr : c.upper.data(), c.uop),
              XO_OK);
    EXPECT_EQ(read_ids(ds), c.ids);
    // At the end the reads stay there.
    host_cursor cur = cursor(ds);
    EXPECT_EQ(ds->read(&cur), XO_EOF);
  }

  // Rewinding goes back to the range's start, the last record is the
  // range's, and a positioning by observation goes on after it in key order.
  ASSERT_EQ(xikset(ds, byname), XO_OK);
  ASSERT_EQ(xikpnt(ds, "B   ", 'E', "B   ", 'E'), XO_OK);
  host_cursor cur = cursor(ds);
  ASSERT_EQ(ds->read(&cur), XO_OK);
  // In the range B, the second read lands on id 3.
  ASSERT_EQ(ds->read(&cur), XO_OK);
  EXPECT_EQ(id_of(ds), 3);
  // XO_OP_FIRST rewinds to the start of the range, not to the first record in stored order.
  cur.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 3, 7, 10}));
  cur.op = XO_OP_LAST;
  // XO_OP_LAST makes the range's last record current, so id_of can read id 10 without a further
  // read.
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(id_of(ds), 10);
  cur.op = XO_OP_OBS;
  // Observation 3 is id 3, name B, inside the range, so the reads continue after it in key order
  // with 7 and 10.
  cur.obs = 3;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{7, 10}));
  cur.obs = 2;  // "A", below the range: the reads go on from the range's start
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 3, 7, 10}));

  // No keys: the whole index again; no index: stored order.
  ASSERT_EQ(xikpnt(ds, nullptr, 0, nullptr, 0), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{2, 5, 8, 4, 9, 1, 3, 7, 10, 6}));
  ASSERT_EQ(xikset(ds, nullptr), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(xikpnt(ds, nullptr, 0, nullptr, 0), XO_NO_INDEX);
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

TEST_F(Indexes, WhereClausesStillApplyInARange) {
  host_dataset* ds = open("keys", XO_INPUT);
  host_index* byname = define(ds, "name", {2});
  host_where* w = nullptr;
  const std::string clause = "x > 0 or x = .";
  // Within B, the clause keeps id 1 (x 2), id 3 (x missing) and id 10 (x 2), and drops id 7 (x
  // -0).
  ASSERT_EQ(xowpars(clause.data(), static_cast<int>(clause.size()), &w), XO_OK);
  ASSERT_EQ(xowpush(ds, w, 2), XO_OK);
  ASSERT_EQ(xikset(ds, byname), XO_OK);
  ASSERT_EQ(xikpnt(ds, "B   ", 'E', "B   ", 'E'), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 3, 10}));
  host_cursor cur = cursor(ds);
  cur.op = XO_OP_LAST;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(id_of(ds), 10);
  // Once the clause is popped, the same range gives id 7 again.
  ASSERT_EQ(xowpop(ds, 2), XO_OK);
  cur.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 3, 7, 10}));
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

TEST_F(Indexes, DefinitionsSurviveCloseAndReopenAndDropsToo) {
  {
    // An input open whose indexes change is written when it is closed.
    host_dataset* ds = open("keys", XO_INPUT);
    define(ds, "name", {2});
    define(ds, "NameX", {2, 3});
    ASSERT_EQ(xoclose(ds, 0), XO_OK);
  }
  EXPECT_NE(read_file("keys.meta.json").find("NameX"), std::string::npos);
  {
    host_dataset* ds = open("keys", XO_INPUT);
    ASSERT_EQ(chain_names(ds), (std::vector<std::string>{"name", "NameX"}));
    host_index* head = nullptr;
    ASSERT_EQ(xikobtn(ds, &head), XO_OK);
    // The second link is NameX, and reading through it gives the composite key order.
    ASSERT_EQ(xikset(ds, head->next), XO_OK);
    EXPECT_EQ(read_ids(ds), (std::vector<int>{8, 2, 5, 4, 9, 3, 7, 1, 10, 6}));
    // A data set reopened for update and back for input is still written.
    ASSERT_EQ(xoreopn(ds, XO_UPDATE), XO_OK);
    ASSERT_EQ(xoreopn(ds, XO_INPUT), XO_OK);
    host_index* dropped = head;
    ASSERT_EQ(xikdrop(ds, dropped), XO_OK);
    EXPECT_EQ(chain_names(ds), std::vector<std::string>{"NameX"});
    // The dropped link stays readable and is refused.
    EXPECT_EQ(std::string(dropped->name, static_cast<size_t>(dropped->name_len)), "name");
    EXPECT_EQ(dropped->next, nullptr);
    EXPECT_EQ(xikset(ds, dropped), XO_NO_INDEX);
    EXPECT_EQ(xikdrop(ds, dropped), XO_NO_INDEX);
    EXPECT_EQ(xikdrop(ds, nullptr), XO_NO_INDEX);
    ASSERT_EQ(xoclose(ds, 0), XO_OK);
  }
  {
    host_dataset* ds = open("keys", XO_INPUT);
    EXPECT_EQ(chain_names(ds), std::vector<std::string>{"NameX"});
    // Drop them all, the way a caller does: the head until there is none.
    host_index* head = nullptr;
    int dropped = 0;
    // The bound of 5 ends the loop even if a drop were to leave the head in place.
    while (xikobtn(ds, &head) == XO_OK && head && dropped < 5) {
      ASSERT_EQ(xikdrop(ds, head), XO_OK);
      ++dropped;
    }
    // Only NameX remained from the earlier close, so exactly one drop happens.
    EXPECT_EQ(dropped, 1);
    ASSERT_EQ(xoclose(ds, 0), XO_OK);
  }
  host_dataset* ds = open("keys", XO_INPUT);
  EXPECT_TRUE(chain_names(ds).empty());
  int64_t nobs = 0;
  ASSERT_EQ(xoinfo(ds, XO_INFO_NOBS, &nobs), XO_OK);
  // Writing and dropping indexes left all ten records in place.
  EXPECT_EQ(nobs, 10);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST_F(Indexes, ALinkOfAClosedDataSetIsRefused) {
  host_dataset* a = open("keys", XO_INPUT);
  host_index* ix = define(a, "name", {2});
  ASSERT_EQ(xoclose(a, XO_CLOSE_DISCARD), XO_OK);
  host_dataset* b = open("keys", XO_INPUT);
  // ix came from the earlier open, which has been closed, so b does not accept it as one of its
  // links.
  EXPECT_EQ(xikset(b, ix), XO_NO_INDEX);
  // a is the record of a closed data set, so both calls on it are refused as bad requests.
  EXPECT_EQ(xikset(a, ix), XO_BAD_REQUEST);
  EXPECT_EQ(xikobtn(a, &ix), XO_BAD_REQUEST);
  // The link's name is still readable after its data set has closed.
  EXPECT_EQ(std::string(ix->name, static_cast<size_t>(ix->name_len)), "name");
  EXPECT_EQ(xoclose(b, XO_CLOSE_DISCARD), XO_OK);
}

// Sets the character variable `name` of the cursor's current record.
void set_name(host_dataset* ds, host_cursor& c, const char* text) {
  host_var_attr a;
  ASSERT_EQ(xvname(ds, 2, &a), XO_OK);
  std::memset(c.record + a.offset, ' ', 4);
  std::memcpy(c.record + a.offset, text, std::strlen(text));
}

TEST_F(Indexes, KeptCurrentThroughAddsRewritesAndDeletes) {
  host_dataset* ds = open("keys", XO_UPDATE);
  host_index* byname = define(ds, "name", {2});
  ASSERT_EQ(xikset(ds, byname), XO_OK);
  ASSERT_EQ(xikpnt(ds, "B   ", 'E', "B   ", 'E'), XO_OK);
  host_cursor c = cursor(ds);
  ASSERT_EQ(ds->read(&c), XO_OK);
  ASSERT_EQ(id_of(ds), 1);
  // Id 1 becomes A and leaves the B range, yet the next read still moves on to id 3.
  set_name(ds, c, "A");  // 1 leaves the range
  ASSERT_EQ(xoupd(&c), XO_OK);
  ASSERT_EQ(ds->read(&c), XO_OK);
  ASSERT_EQ(id_of(ds), 3);
  // After id 3 is deleted, the read continues with id 7.
  ASSERT_EQ(xodel(&c), XO_OK);
  ASSERT_EQ(ds->read(&c), XO_OK);
  EXPECT_EQ(id_of(ds), 7);
  // The key is unchanged, so id 7 keeps its place and only id 10 remains in the range.
  set_name(ds, c, "B");  // the same key: it stays where it is
  ASSERT_EQ(xoupd(&c), XO_OK);
  EXPECT_EQ(read_ids(ds), std::vector<int>{10});

  // Add id 11 as "B" through the put-map.
  double id = 11, x = 1;
  char name[4] = {'B', ' ', ' ', ' '};
  host_putmap* pm = nullptr;
  // A put-map over all three variables. Each xvputd below binds one variable's attributes to a
  // buffer: id 11, name B, x 1.
  ASSERT_EQ(xvputi(ds, 3, 0, &pm), XO_OK);
  host_var_attr a1, a2, a3;
  ASSERT_EQ(xvname(ds, 1, &a1), XO_OK);
  ASSERT_EQ(xvname(ds, 2, &a2), XO_OK);
  ASSERT_EQ(xvname(ds, 3, &a3), XO_OK);
  ASSERT_EQ(xvputd(pm, &a1, 1, &id, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvputd(pm, &a2, 1, name, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvputd(pm, &a3, 1, &x, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvpute(pm), XO_OK);
  ASSERT_EQ(xyvput(pm, 0), XO_OK);
  host_cursor add = cursor(ds);
  // The add cursor carries no record of its own, and the add comes after xyvput.
  ASSERT_EQ(ds->add(&add), XO_OK);

  ASSERT_EQ(xikpnt(ds, "B   ", 'E', "B   ", 'E'), XO_OK);
  // The new B record follows the existing B records.
  EXPECT_EQ(read_ids(ds), (std::vector<int>{7, 10, 11}));
  ASSERT_EQ(xikpnt(ds, "A   ", 'E', "A   ", 'E'), XO_OK);
  // Id 1 now has the name A, and equal keys keep stored order, so it comes first.
  EXPECT_EQ(read_ids(ds), (std::vector<int>{1, 2, 5, 8}));
  int64_t nobs = 0;
  ASSERT_EQ(xoinfo(ds, XO_INFO_NOBS, &nobs), XO_OK);
  // Ten records at the start, one deleted and one added, gives ten again.
  EXPECT_EQ(nobs, 10);
  ASSERT_EQ(xoclose(ds, 0), XO_OK);

  // The file has the changes and the index.
  host_dataset* in = open("keys", XO_INPUT);
  EXPECT_EQ(read_ids(in), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  host_index* head = nullptr;
  ASSERT_EQ(xikobtn(in, &head), XO_OK);
  ASSERT_EQ(xikset(in, head), XO_OK);
  // Key order after the reopen: A gives 1, 2, 5, 8; AB gives 4, 9; B gives 7, 10, 11; C gives 6.
  EXPECT_EQ(read_ids(in), (std::vector<int>{1, 2, 5, 8, 4, 9, 7, 10, 11, 6}));
  EXPECT_EQ(xoclose(in, 0), XO_OK);
}

// Many random adds, rewrites and deletes on a data set read through a
// composite index, checked after each step against the records read in
// stored order, filtered and sorted here.
TEST_F(Indexes, RandomChangesAgreeWithAFullScan) {
  std::string csv = "id,name,x\n";
  // The generator has a fixed seed, so every run makes the same changes.
  std::mt19937 rng(20240611);
  const char* names[] = {"A", "AB", "B", "C"};
  // k runs from 0 to 6: 0 gives the missing value ".", and the rest give -3 to 3.
  auto rand_x = [&]() -> std::string {
    const int k = static_cast<int>(rng() % 7);
    return k == 0 ? "." : std::to_string(k - 3);
  };
  for (int i = 1; i <= 200; ++i)
    csv += std::to_string(i) + "," + names[rng() % 4] + "," + rand_x() + "\n";
  write("rand.csv", csv);
  write("rand.meta.json", kKeysMeta);
  host_dataset* ds = open("rand", XO_UPDATE);
  host_index* both = define(ds, "NameX", {2, 3});
  host_var_attr an, ax;
  ASSERT_EQ(xvname(ds, 2, &an), XO_OK);
  ASSERT_EQ(xvname(ds, 3, &ax), XO_OK);
  int next_id = 201;

  struct rec {
    int id;
    std::string name;
    double x;
  };
  // x as a sort rank: '.' below every number.
  auto rank = [](double v) { return host_is_missing(v) ? -1e300 : v; };
  // Clears the index so the scan reads stored order, and takes x straight from the record bytes at
  // its offset.
  auto scan = [&]() {
    std::vector<rec> all;
    EXPECT_EQ(xikset(ds, nullptr), XO_OK);
    host_cursor c = cursor(ds);
    while (ds->read(&c) == XO_OK) {
      double x;
      std::memcpy(&x, c.record + ax.offset, 8);
      all.push_back({id_of(ds), std::string(reinterpret_cast<char*>(c.record) + an.offset, 4), x});
    }
    return all;
  };
  for (int round = 0; round < 60; ++round) {
    // One change at a random place in stored order.
    std::vector<rec> all = scan();
    host_cursor c = cursor(ds);
    const int action = static_cast<int>(rng() % 3);
    if (action == 2 || all.empty()) {
      host_cursor a = cursor(ds);
      // Read the first record and add a changed copy of it.
      c.op = XO_OP_FIRST;
      ASSERT_EQ(xopnt(&c), XO_OK);
      c.op = XO_OP_NEXT;
      ASSERT_EQ(ds->read(&c), XO_OK);
      host_ds_attr attr{};
      ASSERT_EQ(xoinfo(ds, XO_INFO_ATTR, &attr), XO_OK);
      // Copies the whole record length, then writes the new id into the first 8 bytes and a
      // one-letter blank-padded name.
      std::vector<unsigned char> copy(c.record, c.record + attr.record_length);
      const double id = next_id++;
      std::memcpy(copy.data(), &id, 8);
      std::memcpy(copy.data() + an.offset, "    ", 4);
      std::memcpy(copy.data() + an.offset, names[rng() % 4], 1);
      a.record = copy.data();
      ASSERT_EQ(ds->add(&a), XO_OK);
    } else {
      c.op = XO_OP_OBS;
      // Picks an observation between 1 and the number of records the last scan read.
      c.obs = 1 + static_cast<int64_t>(rng() % all.size());
      ASSERT_EQ(xopnt(&c), XO_OK);
      if (action == 0) {
        ASSERT_EQ(xodel(&c), XO_OK);
      } else {
        const std::string x = rand_x();
        const double v = x == "." ? missing('.') : std::stod(x);
        std::memcpy(c.record + ax.offset, &v, 8);
        set_name(ds, c, names[rng() % 4]);
        ASSERT_EQ(xoupd(&c), XO_OK);
      }
    }
    // A range of names and one of x within it, against the scan.
    all = scan();
    // Padding with three blanks and cutting to 4 gives a 4-byte name; for example, AB becomes "AB
    // " and then "AB  ".
    const std::string lo = std::string(names[rng() % 4]) + "   ";
    const std::string name_lo = lo.substr(0, 4);
    const double x_lo = static_cast<double>(static_cast<int>(rng() % 5) - 3);
    std::vector<rec> want;
    for (const rec& r : all)
      if (r.name == name_lo && rank(r.x) >= x_lo) want.push_back(r);
    // stable_sort keeps stored order among equal x, which matches the order the index gives equal
    // keys.
    std::stable_sort(want.begin(), want.end(),
                     [&](const rec& a, const rec& b) { return rank(a.x) < rank(b.x); });
    std::vector<int> want_ids;
    for (const rec& r : want) want_ids.push_back(r.id);
    ASSERT_EQ(xikset(ds, both), XO_OK);
    const std::string lower = name_lo + key8(x_lo);
    // An upper bound of HUGE_VAL with 'E' takes in every number, so the range holds the chosen
    // name with x at or above x_lo.
    const std::string upper = name_lo + key8(HUGE_VAL);
    ASSERT_EQ(xikpnt(ds, lower.data(), 'E', upper.data(), 'E'), XO_OK);
    ASSERT_EQ(read_ids(ds), want_ids) << "round " << round;
  }
  // Closes with XO_CLOSE_DISCARD once the sixty rounds are done.
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

}  // namespace
