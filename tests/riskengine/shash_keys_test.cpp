// The key functions against buckets computed independently
// (tests/oracles/shash_reference.py), and their comparisons.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "reference.h"
#include "riskengine/shash.h"

namespace {

TEST(ShashKeys, BucketsMatchTheReferenceTable) {
  const auto rows = reference_records("shash_buckets.csv");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    SCOPED_TRACE(r[0] + " " + r[1] + " " + r[2].substr(0, 40));
    const auto buckets = static_cast<int32_t>(std::stol(r[1]));
    const int expected = std::stoi(r[3]);
    if (r[0] == "intHash") {
      const auto key = static_cast<int32_t>(std::stol(r[2].substr(4)));
      EXPECT_EQ(intHash(&key, buckets, 0), expected);
      continue;
    }
    const std::string key = reference_key(r[2]);
    if (r[0] == "charHash") {
      EXPECT_EQ(charHash(key.c_str(), buckets, 0), expected);  // up to the NUL
      EXPECT_EQ(charHash(key.data(), buckets, static_cast<int32_t>(key.size())), expected);
    } else {
      EXPECT_EQ(charHashU(key.c_str(), buckets, 0), expected);
      EXPECT_EQ(charHashU(key.data(), buckets, static_cast<int32_t>(key.size())), expected);
    }
    // The varstring forms hash their text with its own length.
    if (key.size() <= 0xFFFF) {
      varstring v{static_cast<uint16_t>(key.size()), static_cast<uint16_t>(key.size()), const_cast<char*>(key.data())};
      EXPECT_EQ((r[0] == "charHash" ? varstringHash : varstringHashU)(&v, buckets, 0), expected);
    }
  }
}

// Keys beyond the sum's signed range and negative integers still land in a
// bucket (the reference table holds their exact buckets).
TEST(ShashKeys, EveryKeyLandsInsideTheBuckets) {
  const std::string big(5000, '\xFF');
  for (int32_t buckets : {29, 37, 2097221723}) {
    const int h = charHashU(big.data(), buckets, static_cast<int32_t>(big.size()));
    EXPECT_GE(h, 0);
    EXPECT_LT(h, buckets);
    for (int32_t k : {INT_MIN, -1, -29}) {
      const int b = intHash(&k, buckets, 0);
      EXPECT_GE(b, 0);
      EXPECT_LT(b, buckets);
    }
  }
}

TEST(ShashKeys, CharCompIgnoresTrailingBlanksAndCharCompUDoesNot) {
  EXPECT_EQ(charComp("ab", "ab  ", 0), 0);
  EXPECT_NE(charComp("ab", "abc", 0), 0);
  EXPECT_NE(charComp("ab", "AB", 0), 0);
  EXPECT_EQ(charCompU("ab", "AB", 0), 0);
  EXPECT_EQ(charCompU("ab", "ab  ", 0), -1);  // the shorter key first
  EXPECT_EQ(charCompU("abc", "ab", 0), 1);
  EXPECT_LT(charCompU("abc", "abd", 0), 0);
  // A fixed key length compares that many bytes, NUL or not.
  EXPECT_EQ(charComp("ab\0x", "ab\0y", 3), 0);
  EXPECT_NE(charComp("ab\0x", "ab\0y", 4), 0);
  EXPECT_EQ(charHash("abXX", 29, 2), charHash("abYY", 29, 2));
}

TEST(ShashKeys, EmptyVarstringsAreEqualAndNeverRead) {
  // A null text: reading it would fault, so these pass only if it is not read.
  varstring empty1{8, 0, nullptr}, empty2{4, 0, nullptr};
  char text[] = {'a', 'B'};
  varstring ab{2, 2, text};
  for (auto hash : {varstringHash, varstringHashU}) {
    EXPECT_EQ(hash(&empty1, 29, 0), 0);
    EXPECT_EQ(hash(&empty1, 37, 0), 0);
  }
  for (auto comp : {varstringComp, varstringCompU}) {
    EXPECT_EQ(comp(&empty1, &empty2, 0), 0);
    EXPECT_EQ(comp(&empty1, &ab, 0), -1);
    EXPECT_EQ(comp(&ab, &empty1, 0), 1);
  }
  char upper[] = {'A', 'b'};
  varstring ab2{2, 2, upper};
  EXPECT_NE(varstringComp(&ab, &ab2, 0), 0);
  EXPECT_EQ(varstringCompU(&ab, &ab2, 0), 0);
  EXPECT_EQ(varstringHashU(&ab, 29, 0), varstringHashU(&ab2, 29, 0));
}

TEST(ShashKeys, IntegerKeys) {
  int32_t a = 7, b = 7, c = -7;
  EXPECT_EQ(intComp(&a, &b, 0), 0);
  EXPECT_EQ(intComp(&a, &c, 0), 1);
  EXPECT_EQ(intComp(&c, &a, 0), 1);
  EXPECT_EQ(intHash(&a, 29, 0), 7);
}

}  // namespace
