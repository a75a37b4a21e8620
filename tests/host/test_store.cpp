// The file store of data sets: CSV plus JSON sidecar round trips, types
// inferred from a user's own CSV, malformed files, atomic replacement, and
// the rules for member names.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "data/table.h"
#include "store_fixture.h"
#include "zok/host.h"

namespace fs = std::filesystem;
using namespace zok::data;
using namespace store_fixture;

namespace {

constexpr uint64_t DOT = 0xFFFFFE0000000000ull;
constexpr uint64_t UNDERSCORE = 0xFFFFFF0000000000ull;
constexpr uint64_t MISS_A = 0xFFFFFD0000000000ull;
constexpr uint64_t MISS_M = 0xFFFFF10000000000ull;  // FD - 12
constexpr uint64_t MISS_Z = 0xFFFFE40000000000ull;  // FD - 25

// Copies the eight bytes of a double into an integer so tests compare exact bit patterns, where -0
// differs from 0 and each missing kind differs from the others; memcpy avoids reading one type
// through a pointer to another.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
// Inverse of bits: builds the double that has exactly the given pattern, including NaN patterns,
// which arithmetic could not produce.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// Appends blanks up to length, the way character values come back from a read. The caller must
// pass a string no longer than length, since the subtraction is done in size_t.
std::string padded(const std::string& s, int length) {
  return s + std::string(size_t(length) - s.size(), ' ');
}

// ---- round trips -------------------------------------------------------------

TEST(StoreRoundTrip, DoublesReadBackBitIdentical) {
  // Edge doubles picked by hand: signed zeros, subnormal and normal limits, values that print with
  // many digits, integers around 2^53, and the five missing kinds. That makes 25 entries before
  // the random fill.
  std::vector<uint64_t> values = {
      0x0000000000000000ull,  // 0
      0x8000000000000000ull,  // -0
      0x0000000000000001ull,  // 5e-324, the smallest subnormal
      0x8000000000000001ull,  // -5e-324
      0x000FFFFFFFFFFFFFull,  // the largest subnormal
      0x0010000000000000ull,  // the smallest normal
      0x7FEFFFFFFFFFFFFFull,  // the largest finite
      0xFFEFFFFFFFFFFFFFull,  // its negative
      bits(1e308),
      bits(0.1),
      bits(-0.1),
      bits(1.0 / 3.0),
      bits(9007199254740991.0),  // 2^53 - 1
      bits(9007199254740992.0),  // 2^53
      bits(9007199254740994.0),  // 2^53 + 2
      bits(-9007199254740994.0),
      bits(123456789.125),
      bits(1e-7),
      bits(1e21),
      bits(0.30000000000000004),
      DOT, UNDERSCORE, MISS_A, MISS_M, MISS_Z,
  };
  // A fixed seed makes the random patterns the same on every run, so a failing row number can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  // The loop adds random patterns until there are 3000 values: 25 hand-picked plus 2975 random
  // ones.
  while (values.size() < 3000) {
    uint64_t b = rng();
    // Missing and non-finite patterns are skipped because they read back normalized (see the next
    // test), so they could not be expected to come back bit for bit.
    if (host_is_missing(from_bits(b)) || !std::isfinite(from_bits(b))) continue;
    values.push_back(b);
  }
  std::vector<std::vector<cell>> rows;
  for (uint64_t b : values) rows.push_back({from_bits(b)});
  table t = make_table({num_var("x")}, rows);

  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "nums", t, err), 0) << err;
  table back;
  ASSERT_EQ(store_read(lib.dir, "nums", back, err), 0) << err;
  // The row count must match before the indexed loop, or num_at would reach past the rows read.
  ASSERT_EQ(back.nobs(), int64_t(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(bits(num_at(back, int64_t(i), 0)), values[i]) << "row " << i;
}

TEST(StoreRoundTrip, NumericTextsAndWhatTheyReadBackAs) {
  // in is the pattern written, text is the exact CSV line expected, and back is the pattern read
  // again. back differs from in only where writing normalizes the value.
  struct tc {
    uint64_t in;
    const char* text;
    uint64_t back;
  };
  // Numbers are printed in shortest exact form: -0 keeps its sign, 2^53+2 is written as a plain
  // integer, and 0.1 is not padded with digits. Each missing kind has its own text.
  const tc cases[] = {
      {bits(3.0), "3", bits(3.0)},
      {bits(-0.0), "-0", bits(-0.0)},
      {bits(0.1), "0.1", bits(0.1)},
      {bits(1.5), "1.5", bits(1.5)},
      {bits(-250.0), "-250", bits(-250.0)},
      {bits(9007199254740992.0), "9007199254740992", bits(9007199254740992.0)},
      {bits(9007199254740994.0), "9007199254740994", bits(9007199254740994.0)},
      {DOT, ".", DOT},
      {UNDERSCORE, "._", UNDERSCORE},
      {MISS_A, ".A", MISS_A},
      {MISS_M, ".M", MISS_M},
      {MISS_Z, ".Z", MISS_Z},
      // A missing value is known by its third byte; stray low bits are dropped.
      {0xFFFFFE0000000001ull, ".", DOT},
      {0xFFFFF100000000FFull, ".M", MISS_M},
      // Top 16 bits set but a third byte of no known kind: ordinary missing.
      {0xFFFFE30000000000ull, ".", DOT},
      {0xFFFF000000000000ull, ".", DOT},
      // NaNs and infinities the host never makes are written as missing.
      {0x7FF8000000000000ull, ".", DOT},
      {0xFFF8000000000000ull, ".", DOT},
      {0x7FF0000000000001ull, ".", DOT},
      {0x7FF0000000000000ull, ".", DOT},
      {0xFFF0000000000000ull, ".", DOT},
  };
  std::vector<std::vector<cell>> rows;
  for (const tc& c : cases) rows.push_back({from_bits(c.in)});
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "n", make_table({num_var("x")}, rows), err), 0) << err;

  // No case needs quoting, so the expected file is the header "x" and then one text per line, each
  // ending in a bare LF.
  std::string expected = "x\n";
  for (const tc& c : cases) expected += std::string(c.text) + "\n";
  EXPECT_EQ(lib.get("n.csv"), expected);

  table back;
  ASSERT_EQ(store_read(lib.dir, "n", back, err), 0) << err;
  ASSERT_EQ(back.nobs(), int64_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(bits(num_at(back, int64_t(i), 0)), cases[i].back) << cases[i].text;
}

// The values include the separators, quotes, CR and LF in every position, blanks at the start,
// multi-byte UTF-8, and bytes that are not UTF-8. All must survive the quoting rules byte for
// byte.
TEST(StoreRoundTrip, CharacterValuesKeepEveryByte) {
  const std::string values[] = {
      "plain",         "a,b",          "say \"hi\"",   "two\nlines",   "cr\rinside",
      "crlf\r\nend",   "Z\xC3\xBCrich",  // Zürich, 7 bytes
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // three CJK characters, 9 bytes
      "  leading",     "",             "exactly12byt", "\"",           ",",
      "\"\"\"",        "1",            ".",            "tab\there",    "x\xFF\x01y",
      "ends in CR\r", "\r",           "\n",
  };
  std::vector<std::vector<cell>> rows;
  double k = 0;
  for (const std::string& v : values) rows.push_back({k++, v});
  // A width of 12 lets "exactly12byt" fill the field with no padding. Every shorter value has
  // blanks to add on the way back.
  table t = make_table({num_var("k"), char_var("s", 12)}, rows);
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "chars", t, err), 0) << err;
  table back;
  ASSERT_EQ(store_read(lib.dir, "chars", back, err), 0) << err;
  ASSERT_EQ(back.nobs(), int64_t(std::size(values)));
  ASSERT_EQ(back.columns[1].type, VAR_CHAR);
  ASSERT_EQ(back.columns[1].length, 12);
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(num_at(back, int64_t(i), 0), double(i));
    // Values come back padded to the column width. For example "1" reads back as "1" followed by
    // 11 blanks, and "" as 12 blanks.
    EXPECT_EQ(char_at(back, int64_t(i), 1), padded(values[i], 12)) << "row " << i;
  }
  // The whole table, attributes included, must also equal the table that was written.
  EXPECT_TRUE(same_table(t, back));
}

// The member is named "Q", but the expected file is q.csv: file names are written in lower case.
TEST(StoreRoundTrip, FileTextIsQuotedOnlyWhereNeeded) {
  table t = make_table({num_var("id"), char_var("s", 8)}, {{1.0, std::string("a,b")},
                                                           {2.5, std::string("q\"x")},
                                                           {from_bits(DOT), std::string("")},
                                                           {-3.0, std::string("l1\nl2")},
                                                           {4.0, std::string("keep   ")},
                                                           {5.0, std::string("c\rr")}});
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "Q", t, err), 0) << err;
  // A field is quoted only if it holds a comma, a quote, LF or CR, and inner quotes are doubled.
  // Trailing blanks are dropped ("keep   " becomes keep). An empty value writes nothing, and the
  // numeric missing value writes ".".
  EXPECT_EQ(lib.get("q.csv"),
            "id,s\n"
            "1,\"a,b\"\n"
            "2.5,\"q\"\"x\"\n"
            ".,\n"
            "-3,\"l1\nl2\"\n"
            "4,keep\n"
            "5,\"c\rr\"\n");
}

// Covers every attribute the sidecar carries: the table label and type, each variable's label,
// format and informat, and indexes with their variables and option numbers. The table label holds
// quotes, a comma and non-ASCII bytes, to test escaping in the JSON.
TEST(StoreRoundTrip, AttributesSurvive) {
  table t = make_table({num_var("Price"), char_var("city", 20), num_var("day")},
                       {{1.25, std::string("Oslo"), 22000.0}});
  t.label = "Prices \"as of\" June, \xE2\x82\xAC";  // a euro sign
  t.type = "EST";
  t.columns[0].label = "Closing price";
  t.columns[0].format = "DOLLAR10.2";
  t.columns[0].informat = "COMMA10.";
  t.columns[1].label = "City, town";
  t.columns[1].format = "$20.";
  t.columns[2].format = "DATE9.";
  t.columns[2].informat = "DATE9.";
  // The index_def fields, in order, are the index name, its variable list, and its options value.
  t.indexes.push_back(index_def{"city", {"city"}, 1});
  t.indexes.push_back(index_def{"cd", {"city", "day"}, 3});
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "attrs", t, err), 0) << err;
  table back;
  ASSERT_EQ(store_read(lib.dir, "attrs", back, err), 0) << err;
  EXPECT_TRUE(same_table(t, back));
  // The file name is lower case, but the variable name keeps the case it was written with.
  EXPECT_EQ(back.columns[0].name, "Price");  // the spelling is kept
  EXPECT_EQ(back.label, t.label);
  ASSERT_EQ(back.indexes.size(), 2u);
  EXPECT_EQ(back.indexes[1].vars, (std::vector<std::string>{"city", "day"}));
  EXPECT_EQ(back.indexes[1].options, 3);
}

TEST(StoreRoundTrip, EmptyDataSets) {
  struct tc {
    const char* what;
    table t;
  };
  // The cases are zero rows, zero columns, and a character column whose values are mostly blank.
  // Blank values write empty CSV fields, which must still read back as character under the
  // sidecar.
  tc cases[] = {
      {"variables, no rows", make_table({num_var("a"), char_var("b", 5)})},
      {"no variables", make_table({})},
      {"one character column of blank values",
       make_table({char_var("s", 3)}, {{std::string("")}, {std::string("x")}, {std::string("")}})},
  };
  // Each case gets a fresh library, so files left by one case cannot satisfy the next.
  for (tc& c : cases) {
    temp_lib lib;
    std::string err;
    ASSERT_EQ(store_write(lib.dir, "e", c.t, err), 0) << c.what << ": " << err;
    table back;
    ASSERT_EQ(store_read(lib.dir, "e", back, err), 0) << c.what << ": " << err;
    EXPECT_TRUE(same_table(c.t, back)) << c.what;
  }
}

TEST(StoreRoundTrip, OverwriteReplacesBothFilesAndLeavesNothingElse) {
  temp_lib lib;
  std::string err;
  table one = make_table({num_var("a"), char_var("b", 4)}, {{1.0, std::string("one")}});
  table two = make_table({char_var("z", 2)}, {{std::string("t")}, {std::string("u")}});
  two.label = "second";
  ASSERT_EQ(store_write(lib.dir, "d", one, err), 0) << err;
  // Member names ignore case, so "D" replaces the data set written as "d". The second table
  // differs in shape and label, so a leftover from the first would show.
  ASSERT_EQ(store_write(lib.dir, "D", two, err), 0) << err;
  table back;
  ASSERT_EQ(store_read(lib.dir, "d", back, err), 0) << err;
  EXPECT_TRUE(same_table(two, back));
  // Exactly the two lower-case files may remain. No temporary file and no second spelling may be
  // left behind.
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"d.csv", "d.meta.json"}));
}

// ---- reading files made by hand ------------------------------------------------

TEST(StoreRead, HandWrittenSidecarWithOptionalKeysLeftOut) {
  temp_lib lib;
  // The CSV header spells the first variable "n" and the sidecar spells it "N". The header is
  // matched without regard to case, and the sidecar's spelling is kept.
  lib.put("h.csv", "n,s\n1,ab\n,\n");
  // The sidecar gives no numeric length, offsets, table label or indexes. The read must supply
  // defaults: 8 bytes for numbers, no label, no indexes.
  lib.put("h.meta.json",
          R"({"variables": [{"name": "N", "type": "num"},
                             {"name": "s", "type": "char", "length": 4, "format": "$4."}]})");
  table t;
  std::string err;
  ASSERT_EQ(store_read(lib.dir, "h", t, err), 0) << err;
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[0].name, "N");  // the sidecar's spelling
  EXPECT_EQ(t.columns[0].type, VAR_NUM);
  EXPECT_EQ(t.columns[0].length, 8);
  EXPECT_EQ(t.columns[1].type, VAR_CHAR);
  EXPECT_EQ(t.columns[1].length, 4);
  EXPECT_EQ(t.columns[1].format, "$4.");
  // Offsets follow column order: the number takes bytes 0 to 7, so the 4-byte text starts at 8 and
  // the record is 8 + 4 = 12 bytes.
  EXPECT_EQ(t.columns[1].offset, 8);
  EXPECT_EQ(t.record_length, 12);
  EXPECT_EQ(t.label, "");
  EXPECT_TRUE(t.indexes.empty());
  ASSERT_EQ(t.nobs(), 2);
  EXPECT_EQ(num_at(t, 0, 0), 1.0);
  EXPECT_EQ(char_at(t, 0, 1), "ab  ");
  // The row "," holds two empty fields. The numeric one reads as ordinary missing and the
  // character one as four blanks.
  EXPECT_EQ(bits(num_at(t, 1, 0)), DOT);
  EXPECT_EQ(char_at(t, 1, 1), "    ");
}

TEST(StoreRead, NumericTextsUnderASidecar) {
  struct tc {
    const char* text;
    uint64_t value;
  };
  // The sidecar fixes the type, so each text is parsed as a number. Blanks around a number, a
  // leading plus, an exponent and a bare leading or trailing point are accepted. Empty, blank, NaN
  // and infinity texts read as ordinary missing. 9007199254740993 lies halfway between 2^53 and
  // 2^53+2, so it rounds to the even neighbour, 2^53.
  const tc cases[] = {
      {"1e5", bits(100000.0)}, {"+2.5", bits(2.5)},  {" 7 ", bits(7.0)},
      {".5", bits(0.5)},       {"5.", bits(5.0)},    {"-1E-2", bits(-0.01)},
      {"", DOT},               {"   ", DOT},         {".", DOT},
      {"._", UNDERSCORE},      {".A", MISS_A},       {".Z", MISS_Z},
      {"nan", DOT},            {"NaN", DOT},         {"inf", DOT},
      {"-Infinity", DOT},      {"0.1", bits(0.1)},   {"9007199254740993", bits(9007199254740992.0)},
  };
  std::string csv = "x\n";
  for (const tc& c : cases) csv += std::string(c.text) + "\n";
  temp_lib lib;
  lib.put("v.csv", csv);
  lib.put("v.meta.json", R"({"variables": [{"name": "x", "type": "num", "length": 8}]})");
  table t;
  std::string err;
  ASSERT_EQ(store_read(lib.dir, "v", t, err), 0) << err;
  ASSERT_EQ(t.nobs(), int64_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(bits(num_at(t, int64_t(i), 0)), cases[i].value) << "\"" << cases[i].text << "\"";
}

TEST(StoreRead, TypesInferredWithoutASidecar) {
  // Expected name, type and byte length of one inferred variable.
  struct var_expect {
    std::string name;
    int type;
    int length;
  };
  struct tc {
    const char* what;
    std::string csv;
    std::vector<var_expect> vars;
    int64_t nobs;
  };
  // With no sidecar, a column is numeric only if every field is a number or a missing text. Only
  // upper-case letters count as missing kinds, which is why ".a" makes text. A text column's
  // length is its longest value in bytes after trailing blanks are trimmed: "x, y" gives 4, "abc
  // " gives 3, and "été" gives 5. A column that is all empty, or has no rows, is numeric. An empty
  // line in a one-column file is an observation.
  const tc cases[] = {
      {"number and text", "a,b\n1,x\n2,yy\n", {{"a", VAR_NUM, 8}, {"b", VAR_CHAR, 2}}, 2},
      {"missing-value texts are numbers", "a\n.\n._\n.A\n.Z\n\n3\n", {{"a", VAR_NUM, 8}}, 6},
      {"lower-case letter is text", "a\n1\n.a\n", {{"a", VAR_CHAR, 2}}, 2},
      {"all empty is numeric", "a,b\n,\n,\n", {{"a", VAR_NUM, 8}, {"b", VAR_NUM, 8}}, 2},
      {"no rows is numeric", "a,b\n", {{"a", VAR_NUM, 8}, {"b", VAR_NUM, 8}}, 0},
      {"CRLF and a quoted comma", "a,b\r\n1,\"x, y\"\r\n", {{"a", VAR_NUM, 8}, {"b", VAR_CHAR, 4}}, 1},
      {"nan and inf are numbers", "a\nnan\ninf\n-Infinity\n", {{"a", VAR_NUM, 8}}, 3},
      {"signs, blanks, exponents", "a\n+1.5\n 7 \n1e3\n.5\n", {{"a", VAR_NUM, 8}}, 4},
      {"hexadecimal is text", "a\n0x10\n", {{"a", VAR_CHAR, 4}}, 1},
      {"trailing blanks do not count", "a\nabc   \n", {{"a", VAR_CHAR, 3}}, 1},
      {"two numbers in a field", "a\n1 2\n", {{"a", VAR_CHAR, 3}}, 1},
      {"last line without a line end", "a,b\n1,2", {{"a", VAR_NUM, 8}, {"b", VAR_NUM, 8}}, 1},
      {"empty lines in one text column", "s\nx\n\ny\n", {{"s", VAR_CHAR, 1}}, 3},
      {"names keep their spelling", "A_1,_b\n1,2\n", {{"A_1", VAR_NUM, 8}, {"_b", VAR_NUM, 8}}, 1},
      {"UTF-8 counts bytes", "s\n\"\xC3\xA9t\xC3\xA9\"\n", {{"s", VAR_CHAR, 5}}, 1},
      {"the longest text allowed", "s\n" + std::string(32767, 'x') + "\n", {{"s", VAR_CHAR, 32767}}, 1},
  };
  for (const tc& c : cases) {
    temp_lib lib;
    lib.put("in.csv", c.csv);
    table t;
    std::string err;
    ASSERT_EQ(store_read(lib.dir, "in", t, err), 0) << c.what << ": " << err;
    ASSERT_EQ(t.columns.size(), c.vars.size()) << c.what;
    // Inferred variables are packed in column order. In "number and text", a sits at 0 with length
    // 8 and b at 8 with length 2, so the record is 10 bytes.
    int offset = 0;
    for (size_t i = 0; i < c.vars.size(); ++i) {
      EXPECT_EQ(t.columns[i].name, c.vars[i].name) << c.what;
      EXPECT_EQ(t.columns[i].type, c.vars[i].type) << c.what << " " << c.vars[i].name;
      EXPECT_EQ(t.columns[i].length, c.vars[i].length) << c.what << " " << c.vars[i].name;
      EXPECT_EQ(t.columns[i].offset, offset) << c.what;
      // An inferred variable has no label or format.
      EXPECT_TRUE(t.columns[i].label.empty() && t.columns[i].format.empty()) << c.what;
      offset += c.vars[i].length;
    }
    EXPECT_EQ(t.record_length, offset) << c.what;
    EXPECT_EQ(t.nobs(), c.nobs) << c.what;
  }
}

TEST(StoreRead, InferredValues) {
  temp_lib lib;
  // Eight rows test numeric inference together with value conversion. "nan", "+1.5" and " 7 " are
  // numbers, and the empty field is ordinary missing. Column s is 2 bytes wide because its longest
  // value, q followed by a quote, is 2 bytes after the doubled quote is undone.
  lib.put("m.csv", "a,s\n.,x\n._,\n.A,\"q\"\"\"\n.Z,y\n,z\nnan,\n+1.5,\n 7 ,\n");
  table t;
  std::string err;
  ASSERT_EQ(store_read(lib.dir, "m", t, err), 0) << err;
  ASSERT_EQ(t.nobs(), 8);
  const uint64_t a[] = {DOT, UNDERSCORE, MISS_A, MISS_Z, DOT, DOT, bits(1.5), bits(7.0)};
  // Each text is padded to the 2-byte width, and empty fields read as two blanks.
  const char* s[] = {"x ", "  ", "q\"", "y ", "z ", "  ", "  ", "  "};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits(num_at(t, i, 0)), a[i]) << "row " << i;
    EXPECT_EQ(char_at(t, i, 1), s[i]) << "row " << i;
  }
}

TEST(StoreRead, EverydayMissingWordsInNumericColumns) {
  // What spreadsheets, statistics programs and database exports write for a
  // missing number reads as the ordinary missing value; anything else that
  // is not a number makes the column character, and the column says which
  // field did.
  struct tc {
    // The field text placed in the second observation of column x.
    const char* field;
    bool missing;  // read as a missing number; else the column is character
  };
  const tc cases[] = {
      {"NA", true},   {"na", true},    {"NaN", true},  {"nan", true},   {"NAN", true},
      {"null", true}, {"NULL", true},  {"", true},     {" NA ", true},  {".", true},
      {"N/A", false}, {"none", false}, {"-", false},   {"NA NA", false}, {"nil", false},
  };
  for (const tc& c : cases) {
    // Every failure inside the loop is labelled with the word being tested.
    SCOPED_TRACE(std::string("\"") + c.field + "\"");
    temp_lib lib;
    lib.put("in.csv", std::string("x,y\n1.5,a\n") + c.field + ",b\n-2,c\n");
    table t;
    std::string err;
    ASSERT_EQ(store_read(lib.dir, "in", t, err), 0) << err;
    ASSERT_EQ(t.nobs(), 3);
    if (c.missing) {
      ASSERT_EQ(t.columns[0].type, VAR_NUM);
      EXPECT_EQ(bits(num_at(t, 0, 0)), bits(1.5));
      EXPECT_EQ(bits(num_at(t, 1, 0)), DOT);
      EXPECT_EQ(bits(num_at(t, 2, 0)), bits(-2.0));
      // A numeric column keeps no reason text.
      EXPECT_EQ(t.columns[0].why_character, "");
    } else {
      ASSERT_EQ(t.columns[0].type, VAR_CHAR);
      // The reason names the first field that was not a number, both as observation number and as
      // file line, and quotes the field.
      EXPECT_EQ(t.columns[0].why_character, "observation 2 (line 3 of " + lib.path("in.csv") + ") holds \"" +
                                               c.field + "\", which is not a number");
    }
    // A column of texts says where its first text stands.
    EXPECT_EQ(t.columns[1].why_character,
              "observation 1 (line 2 of " + lib.path("in.csv") + ") holds \"a\", which is not a number");
  }
  // Under a sidecar the words are missing numbers too, and no reason is kept.
  temp_lib lib;
  // Under the sidecar, "NA" and "null" are missing in the numeric column. In the character column
  // "NA" stays text, padded to 4 bytes.
  lib.put("v.csv", "x,s\nNA,NA\nnull,n\n");
  lib.put("v.meta.json", R"({"variables": [{"name": "x", "type": "num"}, {"name": "s", "type": "char", "length": 4}]})");
  table t;
  std::string err;
  ASSERT_EQ(store_read(lib.dir, "v", t, err), 0) << err;
  EXPECT_EQ(bits(num_at(t, 0, 0)), DOT);
  EXPECT_EQ(bits(num_at(t, 1, 0)), DOT);
  EXPECT_EQ(char_at(t, 0, 1), "NA  ");
  EXPECT_EQ(t.columns[1].why_character, "");
}

TEST(StoreRead, UsersOwnFileWithCrLfAndMixedCaseName) {
  // A fixture file shipped with the tests, read under an upper-case member name that must match
  // its own spelling.
  std::string dir = std::string(ZOK_TEST_DATA) + "/store/user";
  table t;
  std::string err;
  ASSERT_EQ(store_read(dir, "PRICES", t, err), 0) << err;
  ASSERT_EQ(t.columns.size(), 4u);
  const char* names[] = {"Day", "Ticker", "Close", "Note"};
  const int types[] = {VAR_NUM, VAR_CHAR, VAR_NUM, VAR_CHAR};
  // Ticker is 3 bytes wide and Note is 15, the length of "halted, resumed", its longest value.
  const int lengths[] = {8, 3, 8, 15};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t.columns[i].name, names[i]);
    EXPECT_EQ(t.columns[i].type, types[i]) << names[i];
    EXPECT_EQ(t.columns[i].length, lengths[i]) << names[i];
  }
  ASSERT_EQ(t.nobs(), 4);
  // Close holds an ordinary missing value and a ._ value, showing that the missing texts are
  // recognized in a user's own file.
  const uint64_t close[] = {bits(10.5), DOT, UNDERSCORE, bits(-0.25)};
  const char* note[] = {"", "halted, resumed", "", "said \"sell\""};
  const char* ticker[] = {"ABC", "ABC", "XYZ", "XYZ"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(num_at(t, i, 0), i + 1.0);
    EXPECT_EQ(char_at(t, i, 1), ticker[i]);
    EXPECT_EQ(bits(num_at(t, i, 2)), close[i]) << "row " << i;
    EXPECT_EQ(char_at(t, i, 3), padded(note[i], 15)) << "row " << i;
  }
}

// ---- malformed files -------------------------------------------------------------

const char* const kSidecarAB =  // a numeric, b character of length 2
    "{\n"
    "  \"variables\": [\n"
    "    {\"name\": \"a\", \"type\": \"num\"},\n"
    "    {\"name\": \"b\", \"type\": \"char\", \"length\": 2}\n"
    "  ]\n"
    "}\n";

// A sidecar of one variable per line, the bad one given as `second` (line 4).
std::string sidecar_with(const std::string& second) {
  return "{\n"
         "  \"variables\": [\n"
         "    {\"name\": \"a\", \"type\": \"num\"},\n"
         "    " + second + "\n"
         "  ]\n"
         "}\n";
}

TEST(StoreMalformed, OneErrorNamingFileAndLineAndNothingRead) {
  // file and line give the prefix the error must begin with. says is a piece that must appear
  // somewhere after it.
  struct tc {
    const char* what;
    std::string csv;
    std::optional<std::string> sidecar;
    const char* file;  // the file the message must name
    int line;
    const char* says;  // part of the message
  };
  // One byte over the 32767-byte maximum for a text.
  const std::string long_field(32768, 'x');
  const tc cases[] = {
      {"a row with a field too many", "a,b\n1,2\n3,4,5\n", {}, "m.csv", 3, "3 fields"},
      {"a row with a field too few", "a,b\n1\n", {}, "m.csv", 2, "1 field"},
      {"line counted through a quoted line break", "a,b\n\"x\ny\",1\n2\n", {}, "m.csv", 4,
       "1 field"},
      {"a ragged row under a sidecar", "a,b\n1,ab\n2\n", kSidecarAB, "m.csv", 3, "1 field"},
      {"an unterminated quote", "a,b\n1,2\n3,\"abc\n4,5\n", {}, "m.csv", 3, "never closed"},
      {"text after a closing quote", "a\n1\n\"x\"y\n", {}, "m.csv", 3, "followed by"},
      {"not a number under a sidecar", "a,b\n1,x\n2x,y\n", kSidecarAB, "m.csv", 3,
       "\"2x\" is not a number"},
      {"a value longer than its length", "a,b\n1,ab\n2,abc\n", kSidecarAB, "m.csv", 3,
       "3 bytes long"},
      {"a header naming other variables", "a,c\n", kSidecarAB, "m.csv", 1, "\"c\""},
      {"a header with fewer variables", "a\n1\n", kSidecarAB, "m.csv", 1, "has 1 name but"},
      {"a duplicate variable name", "a,B,b\n1,2,3\n", {}, "m.csv", 1, "twice"},
      {"an empty variable name", "a,,b\n", {}, "m.csv", 1, "no variable name"},
      {"a name starting with a digit", "a,1b\n", {}, "m.csv", 1, "\"1b\""},
      {"a name with a blank", "a b\n", {}, "m.csv", 1, "\"a b\""},
      {"a name of 33 characters", std::string(33, 'n') + "\n", {}, "m.csv", 1, "not a valid"},
      {"an empty file", "", {}, "m.csv", 1, "no header row"},
      {"an empty file under a sidecar with variables", "", kSidecarAB, "m.csv", 1,
       "no header row"},
      {"a text longer than the maximum", "s,t\n1,2\n" + long_field + ",3\n", {}, "m.csv", 3,
       "longer than 32767"},
      {"a sidecar that is not JSON", "a,b\n",
       sidecar_with("{\"name\": \"b\" \"type\": \"char\", \"length\": 2}"), "m.meta.json", 4,
       "not valid JSON"},
      {"a truncated sidecar", "a,b\n", std::string("{\n  \"variables\": [\n"), "m.meta.json", 3,
       "not valid JSON"},
      {"an empty sidecar", "a,b\n", std::string(""), "m.meta.json", 1, "not valid JSON"},
      {"a sidecar that is a list", "a,b\n", std::string("[]\n"), "m.meta.json", 1,
       "JSON object"},
      {"a sidecar with no variables", "a,b\n", std::string("{\n  \"label\": \"x\"\n}\n"),
       "m.meta.json", 1, "\"variables\""},
      {"variables that are not a list", "a,b\n",
       std::string("{\n  \"label\": \"x\",\n  \"variables\": {}\n}\n"), "m.meta.json", 3,
       "must be a list"},
      {"an unknown type", "a,b\n", sidecar_with("{\"name\": \"b\", \"type\": \"number\"}"),
       "m.meta.json", 4, "\"num\" or \"char\""},
      {"a character length of 0", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"char\", \"length\": 0}"), "m.meta.json", 4,
       "1 to 32767"},
      {"a character length of 32768", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"char\", \"length\": 32768}"), "m.meta.json", 4,
       "1 to 32767"},
      {"a character length as text", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"char\", \"length\": \"2\"}"), "m.meta.json", 4,
       "1 to 32767"},
      {"a character length with a fraction", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"char\", \"length\": 2.5}"), "m.meta.json", 4,
       "1 to 32767"},
      {"a character variable without length", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"char\"}"), "m.meta.json", 4, "\"length\""},
      {"a numeric length of 4", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"num\", \"length\": 4}"), "m.meta.json", 4,
       "length 8"},
      {"a variable without a name", "a,b\n", sidecar_with("{\"type\": \"num\"}"), "m.meta.json",
       4, "\"name\""},
      {"an invalid name in the sidecar", "a,b\n",
       sidecar_with("{\"name\": \"a-b\", \"type\": \"num\"}"), "m.meta.json", 4, "\"a-b\""},
      {"a name given as a number", "a,b\n", sidecar_with("{\"name\": 7, \"type\": \"num\"}"),
       "m.meta.json", 4, "not valid"},
      {"a duplicate name in the sidecar", "a,b\n",
       sidecar_with("{\"name\": \"A\", \"type\": \"num\"}"), "m.meta.json", 4, "twice"},
      {"a key given twice", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"num\", \"type\": \"char\"}"), "m.meta.json",
       4, "twice"},
      {"an unknown key", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"num\", \"lable\": \"x\"}"), "m.meta.json", 4,
       "\"lable\""},
      {"a label that is not text", "a,b\n",
       sidecar_with("{\"name\": \"b\", \"type\": \"num\", \"label\": 1}"), "m.meta.json", 4,
       "\"label\" must be a string"},
      {"an index of an unknown variable", "a,b\n",
       std::string("{\n"
                   "  \"variables\": [{\"name\": \"a\", \"type\": \"num\"}],\n"
                   "  \"indexes\": [\n"
                   "    {\"name\": \"ix\",\n"
                   "     \"variables\": [\"a\", \"q\"]}\n"
                   "  ]\n"
                   "}\n"),
       "m.meta.json", 5, "\"q\" is not a variable"},
      {"index options that are negative", "a,b\n",
       std::string("{\n"
                   "  \"variables\": [{\"name\": \"a\", \"type\": \"num\"}],\n"
                   "  \"indexes\": [{\"name\": \"ix\", \"variables\": [\"a\"],\n"
                   "                \"options\": -1}]\n"
                   "}\n"),
       "m.meta.json", 4, "\"options\""},
  };
  for (const tc& c : cases) {
    temp_lib lib;
    lib.put("m.csv", c.csv);
    if (c.sidecar) lib.put("m.meta.json", *c.sidecar);
    // The output table is filled in beforehand, so the test can check that a failed read leaves it
    // exactly as it was.
    table out = make_table({char_var("keep", 4)}, {{std::string("me")}});
    out.label = "untouched";
    const table before = out;
    std::string err;
    EXPECT_NE(store_read(lib.dir, "m", out, err), 0) << c.what;
    std::string where = lib.path(c.file) + ", line " + std::to_string(c.line) + ": ";
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // "path, line N: ".
    EXPECT_EQ(err.rfind(where, 0), 0u) << c.what << "\n  expected to start with: " << where
                                       << "\n  got: " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << "\n  expected: " << c.says
                                                   << "\n  got: " << err;
    // A single error per failure: the message may not span lines.
    EXPECT_EQ(err.find('\n'), std::string::npos) << c.what << ": one line, one error: " << err;
    EXPECT_TRUE(same_table(before, out)) << c.what << ": the table was changed";
  }
}

TEST(StoreMalformed, MissingDataSetNamesTheFile) {
  temp_lib lib;
  // "other" has only a sidecar. Without its CSV it still counts as not existing, and the message
  // names the .csv path.
  lib.put("other.meta.json", "{}");
  for (const char* member : {"nothere", "other"}) {
    table out;
    std::string err;
    EXPECT_NE(store_read(lib.dir, member, out, err), 0);
    EXPECT_NE(err.find(lib.path(std::string(member) + ".csv")), std::string::npos) << err;
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
  }
}

// ---- atomic writes ---------------------------------------------------------------

TEST(StoreWrite, FailedRenameOfTheCsvPutsTheOldSidecarBack) {
  const std::string old_sidecar = "{\"variables\": []}\n";  // bytes that must survive
  for (bool had_sidecar : {true, false}) {
    temp_lib lib;
    // A non-empty directory stands where the CSV belongs, so the new CSV cannot be renamed into
    // place and the write must fail.
    fs::create_directory(lib.path("x.csv"));  // nothing can be renamed over it
    lib.put("x.csv/inside", "keep");
    if (had_sidecar) lib.put("x.meta.json", old_sidecar);
    std::string err;
    table t = make_table({num_var("a")}, {{1.0}});
    EXPECT_NE(store_write(lib.dir, "x", t, err), 0);
    EXPECT_NE(err.find(lib.path("x.csv")), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(lib.path("x.csv")));
    EXPECT_EQ(lib.get("x.csv/inside"), "keep");
    // If a sidecar existed, its old bytes must be there after the failed write. If none existed,
    // none may appear.
    if (had_sidecar)
      EXPECT_EQ(lib.get("x.meta.json"), old_sidecar);
    else
      EXPECT_FALSE(fs::exists(lib.path("x.meta.json")));
    // gtest evaluates the streamed message only when the check fails, so leftovers(lib)[0] is read
    // only when the list is non-empty.
    EXPECT_TRUE(leftovers(lib).empty()) << leftovers(lib)[0];
  }
}

TEST(StoreWrite, FailedRenameOfTheSidecarChangesNothing) {
  temp_lib lib;
  const std::string old_csv = "a\n1\n2\n";
  lib.put("x.csv", old_csv);
  // This time the sidecar path is a directory. Writing "X", which maps to the x files, must fail
  // and leave the old CSV byte for byte.
  fs::create_directory(lib.path("x.meta.json"));
  lib.put("x.meta.json/inside", "keep");
  std::string err;
  EXPECT_NE(store_write(lib.dir, "X", make_table({num_var("b")}, {{3.0}}), err), 0);
  EXPECT_NE(err.find(lib.path("x.meta.json")), std::string::npos) << err;
  EXPECT_EQ(lib.get("x.csv"), old_csv);
  EXPECT_EQ(lib.get("x.meta.json/inside"), "keep");
  EXPECT_TRUE(leftovers(lib).empty()) << leftovers(lib)[0];
}

// Every write is checked: a file-size limit makes one fail halfway.
TEST(StoreWrite, AFailedWriteLeavesTheOldDataSet) {
  temp_lib lib;
  std::string err;
  table old = make_table({num_var("a"), char_var("s", 3)}, {{1.0, std::string("old")}});
  ASSERT_EQ(store_write(lib.dir, "big", old, err), 0) << err;
  const std::string old_csv = lib.get("big.csv"), old_meta = lib.get("big.meta.json");

  std::vector<std::vector<cell>> rows;
  // Every line is at least 6 bytes ("0,new" plus LF), so 20000 rows give at least 120000 bytes,
  // more than the 100000-byte limit set below.
  for (int i = 0; i < 20000; ++i) rows.push_back({i * 1.000001, std::string("new")});
  table big = make_table({num_var("a"), char_var("s", 3)}, rows);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 100000;
  // With SIGXFSZ ignored, going over RLIMIT_FSIZE makes the write call fail with an error instead
  // of ending the process, so store_write sees the failure.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = store_write(lib.dir, "big", big, err);
  // The limit and the handler are restored right after the call and before any assertion. A
  // failing ASSERT returns from the test and would otherwise leave the limit in force for later
  // tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_NE(rc, 0);
  // The message names the data set's file; the temporary is gone.
  EXPECT_EQ(err.rfind(lib.path("big.csv") + ": cannot write: ", 0), 0u) << err;
  EXPECT_EQ(lib.get("big.csv"), old_csv);
  EXPECT_EQ(lib.get("big.meta.json"), old_meta);
  EXPECT_TRUE(leftovers(lib).empty()) << leftovers(lib)[0];
  table back;
  ASSERT_EQ(store_read(lib.dir, "big", back, err), 0) << err;
  EXPECT_TRUE(same_table(old, back));
}

TEST(StoreWrite, ADirectoryThatDoesNotExist) {
  temp_lib lib;
  std::string err;
  std::string dir = lib.path("absent");
  EXPECT_NE(store_write(dir, "a", make_table({num_var("x")}), err), 0);
  // The error names the file the write would have made. lib.files() shows that the absent
  // directory was not created.
  EXPECT_NE(err.find(dir + "/a.csv"), std::string::npos) << err;
  EXPECT_TRUE(lib.files().empty());
}

TEST(StoreWrite, TablesThatCannotBeWrittenAreRefused) {
  struct tc {
    const char* what;
    table t;
  };
  // A valid table of a numeric a (8 bytes) and a 3-byte b, so its record is 11 bytes. Each case
  // below breaks one rule of a copy.
  auto base = [] {
    table t = make_table({num_var("a"), char_var("b", 3)}, {{1.0, std::string("x")}});
    return t;
  };
  std::vector<tc> cases;
  {
    table t = base();
    // Renaming b to "A" clashes with a because names are compared without case.
    t.columns[1].name = "A";
    cases.push_back({"a name twice, case ignored", t});
  }
  {
    table t = base();
    t.columns[1].name = "b-c";
    cases.push_back({"an invalid variable name", t});
  }
  {
    table t = base();
    t.columns[1].name = "";
    cases.push_back({"an empty variable name", t});
  }
  {
    table t = base();
    t.columns[0].length = 4;
    cases.push_back({"a numeric length of 4", t});
  }
  {
    table t = make_table({char_var("b", 0)});
    cases.push_back({"a character length of 0", t});
  }
  {
    table t = make_table({char_var("b", 32768)});
    cases.push_back({"a character length of 32768", t});
  }
  {
    table t = base();
    t.columns[0].type = 3;
    cases.push_back({"an unknown type", t});
  }
  {
    table t = base();
    // Dropping the last element leaves rows that no longer make up whole records.
    t.rows.pop_back();
    cases.push_back({"rows that are not whole records", t});
  }
  {
    table t = base();
    // b is 3 bytes long, so an offset of 9 makes it end at byte 12, past the 11-byte record.
    t.columns[1].offset = 9;
    cases.push_back({"a variable past the end of the record", t});
  }
  {
    table t = base();
    t.indexes.push_back(index_def{"ix", {"a", "zz"}, 0});
    cases.push_back({"an index of an unknown variable", t});
  }
  {
    table t = base();
    t.indexes.push_back(index_def{"ix", {}, 0});
    cases.push_back({"an index of no variables", t});
  }
  {
    table t = base();
    t.indexes.push_back(index_def{"ix", {"a"}, 0});
    // Index names clash without regard to case, as variable names do.
    t.indexes.push_back(index_def{"IX", {"b"}, 0});
    cases.push_back({"two indexes of one name", t});
  }
  {
    table t = base();
    t.columns[0].label = "bad \xFF byte";
    cases.push_back({"a label that is not UTF-8", t});
  }
  for (const tc& c : cases) {
    temp_lib lib;
    std::string err;
    EXPECT_NE(store_write(lib.dir, "w", c.t, err), 0) << c.what;
    // The message names a path starting with "w.", the CSV or the sidecar, depending on which
    // check failed.
    EXPECT_NE(err.find(lib.path("w.")), std::string::npos) << c.what << ": " << err;
    // A refused table leaves the library empty: no file and no temporary is made.
    EXPECT_TRUE(lib.files().empty()) << c.what << ": " << lib.files()[0];
  }
}

// ---- names -----------------------------------------------------------------------

TEST(StoreNames, InvalidMemberNamesAreRefusedEverywhere) {
  temp_lib outer;
  std::string lib = outer.path("lib");
  fs::create_directory(lib);
  // A file just outside the library that "../x" would reach. Its bytes and the outer listing are
  // checked at the end.
  outer.put("x.csv", "a\n1\n");  // what "../x" would reach
  // The names include path escapes, separators, empty and 33-character names, a leading digit, a
  // dot, a blank, the names "." and "..", a line end, non-ASCII bytes, an absolute path, and an
  // embedded NUL. The NUL is built with an explicit length of 3 so that it stays inside the
  // string.
  const std::string names[] = {"../x",        "a/b", "",   std::string(33, 'a'), "1abc",
                               "a.b",         "a b", "..", ".",                  "x\n",
                               "\xC3\xA9t\xC3\xA9", "/etc/passwd", std::string("a\0b", 3)};
  table t = make_table({num_var("a")}, {{1.0}});
  for (const std::string& name : names) {
    std::string err;
    table out;
    EXPECT_NE(store_write(lib, name, t, err), 0) << name;
    EXPECT_NE(err.find("not valid"), std::string::npos) << err;
    err.clear();
    EXPECT_NE(store_read(lib, name, out, err), 0) << name;
    EXPECT_NE(err.find("not valid"), std::string::npos) << err;
    err.clear();
    EXPECT_NE(store_delete(lib, name, err), 0) << name;
    EXPECT_NE(err.find("not valid"), std::string::npos) << err;
    // Every entry point refuses the same names: write, read and delete report "not valid", and
    // exists reports false.
    EXPECT_FALSE(store_exists(lib, name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(lib));
  EXPECT_EQ(outer.get("x.csv"), "a\n1\n");
  EXPECT_EQ(outer.files(), (std::vector<std::string>{"lib", "x.csv"}));
}

TEST(StoreNames, LongestAndShortestNamesWork) {
  temp_lib lib;
  // 32 characters is the longest valid name, and "_" shows that a single underscore is a complete
  // name.
  for (const std::string& name : {std::string(32, 'Q'), std::string("_"), std::string("a1_")}) {
    std::string err;
    ASSERT_EQ(store_write(lib.dir, name, make_table({num_var("v")}, {{2.0}}), err), 0) << err;
    table back;
    ASSERT_EQ(store_read(lib.dir, name, back, err), 0) << err;
    EXPECT_EQ(num_at(back, 0, 0), 2.0);
  }
  // Members are listed in lower case and in byte order: '_' (0x5F) sorts before 'a' (0x61), which
  // sorts before 'q' (0x71).
  EXPECT_EQ(store_members(lib.dir),
            (std::vector<std::string>{"_", "a1_", std::string(32, 'q')}));
}

TEST(StoreNames, MembersAreFoundWhateverTheirCase) {
  temp_lib lib;
  lib.put("Prices.csv", "p,q\n1,x\n");
  // The sidecar's spelling differs from the CSV's. It must still be paired with the CSV for every
  // spelling of the member name.
  lib.put("PRICES.Meta.Json",
          R"({"variables": [{"name": "p", "type": "char", "length": 3},
                             {"name": "q", "type": "char", "length": 2}]})");
  for (const char* name : {"PRICES", "prices", "pRiCeS", "Prices"}) {
    EXPECT_TRUE(store_exists(lib.dir, name)) << name;
    table t;
    std::string err;
    ASSERT_EQ(store_read(lib.dir, name, t, err), 0) << name << ": " << err;
    ASSERT_EQ(t.columns.size(), 2u);
    // Inference would make column p numeric from "1". A character type proves that the sidecar was
    // used.
    EXPECT_EQ(t.columns[0].type, VAR_CHAR) << "the sidecar was found: " << name;
    EXPECT_EQ(char_at(t, 0, 0), "1  ");
  }
  // Matching is on the whole name without case, not on a prefix.
  EXPECT_FALSE(store_exists(lib.dir, "price"));
  EXPECT_EQ(store_members(lib.dir), (std::vector<std::string>{"prices"}));

  // Writing it again leaves one lower-case pair of files.
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "PRICES", make_table({num_var("p")}, {{5.0}}), err), 0) << err;
  // The rewrite removes the mixed-case files and leaves only the lower-case pair.
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"prices.csv", "prices.meta.json"}));
  table t;
  ASSERT_EQ(store_read(lib.dir, "Prices", t, err), 0) << err;
  EXPECT_EQ(num_at(t, 0, 0), 5.0);
}

TEST(StoreNames, TwoSpellingsWithoutTheLowerCaseOneAreAmbiguous) {
  temp_lib lib;
  lib.put("Prices.csv", "a\n1\n");
  lib.put("PRICES.csv", "a\n2\n");
  table out;
  std::string err;
  // With only "Prices.csv" and "PRICES.csv", a case-insensitive lookup matches two files. The read
  // fails, names both files, and leaves out empty.
  EXPECT_NE(store_read(lib.dir, "prices", out, err), 0);
  EXPECT_NE(err.find("PRICES.csv"), std::string::npos) << err;
  EXPECT_NE(err.find("Prices.csv"), std::string::npos) << err;
  EXPECT_TRUE(out.columns.empty());
  // The member still counts as existing even though it cannot be read.
  EXPECT_TRUE(store_exists(lib.dir, "prices"));
  // The lower-case spelling is the one this store writes, and it wins.
  lib.put("prices.csv", "a\n3\n");
  ASSERT_EQ(store_read(lib.dir, "PRICES", out, err), 0) << err;
  EXPECT_EQ(num_at(out, 0, 0), 3.0);
}

TEST(StoreMembers, ListsDataSetsOnly) {
  temp_lib lib;
  // Only a valid name with a .csv extension in any case counts as a member. Sidecar-only names,
  // other extensions, invalid names, the empty name ".csv" and temporary files are left out.
  // b.meta.json does not list b a second time.
  for (const char* f : {"b.csv", "A.csv", "f.CSV", "c.meta.json", "d.txt", "bad name.csv",
                        "1x.csv", ".csv", "g.csv.tmp-12", "b.meta.json"})
    lib.put(f, "a\n");
  // A directory named like a CSV is not a data set.
  fs::create_directory(lib.path("e.csv"));
  EXPECT_EQ(store_members(lib.dir), (std::vector<std::string>{"a", "b", "f"}));
  EXPECT_FALSE(store_exists(lib.dir, "c"));
  EXPECT_FALSE(store_exists(lib.dir, "e"));
  // A directory that does not exist lists no members.
  EXPECT_TRUE(store_members(lib.path("absent")).empty());
}

TEST(StoreDelete, RemovesBothFilesOrSaysWhatIsMissing) {
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "one", make_table({num_var("a")}, {{1.0}}), err), 0) << err;
  lib.put("two.csv", "a\n1\n");  // no sidecar
  lib.put("keep.csv", "a\n1\n");
  lib.put("orphan.meta.json", "{}");

  // Deleting "ONE" removes the lower-case pair written for "one", and "two" is deleted without a
  // sidecar.
  EXPECT_EQ(store_delete(lib.dir, "ONE", err), 0) << err;
  EXPECT_EQ(store_delete(lib.dir, "two", err), 0) << err;
  EXPECT_FALSE(store_exists(lib.dir, "one"));
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"keep.csv", "orphan.meta.json"}));

  // "one" is already gone, "orphan" has only a sidecar, and "never" never existed. Each delete
  // fails, naming the missing .csv path, and leaves the orphan sidecar untouched.
  for (const char* gone : {"one", "orphan", "never"}) {
    err.clear();
    EXPECT_NE(store_delete(lib.dir, gone, err), 0) << gone;
    EXPECT_NE(err.find(lib.path(std::string(gone) + ".csv")), std::string::npos) << err;
  }
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"keep.csv", "orphan.meta.json"}));
  EXPECT_EQ(store_members(lib.dir), (std::vector<std::string>{"keep"}));
}

}  // namespace
