// The SHASH statement's log, line for line, with the task times fixed, and
// its key store.
#include <fstream>
#include <sstream>

#include "driver_fixture.h"
#include "riskproc/statements/shash.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

class ShashDriver : public ::testing::Test {
 protected:
  SteppingTaskTimes times_;
};

std::vector<std::string> golden(const std::string& name) {
  std::ifstream in(std::string(ZOK_TEST_DATA) + "/rsktst/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void expect_golden(const char* statement, const char* file, int exit_code) {
  SCOPED_TRACE(statement);
  RsktstRun r(std::string("proc rskt;\n") + statement);
  EXPECT_EQ(r.exit_code(), exit_code);
  const auto want = golden(file);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(r.lines(), want) << r.log().all();
}

TEST_F(ShashDriver, TableSizeAloneInsertsAThousandItems) {
  expect_golden("shash tablesize=0;", "shash_tablesize_only.log", 0);
}

TEST_F(ShashDriver, InsertTenRemoveThreeEnumerateItemsTimed) {
  expect_golden("shash tablesize=0 insert=10 delete=3 enumerate_items=1 printtime=1;", "shash_remove_three.log", 0);
}

TEST_F(ShashDriver, KeysInTableOrderThroughEveryPhase) {
  expect_golden("shash tablesize=0 insert=10 query=4 case_insensitive enumerate_items=-1 enumerate_keys=1;",
                "shash_keys.log", 0);
}

TEST_F(ShashDriver, KeyEnumerationAfterEveryKeyWasRemoved) {
  expect_golden("shash tablesize=0 insert=3 delete=3 enumerate_keys=1;", "shash_all_removed.log", 4);
}

TEST_F(ShashDriver, QueryAndDeleteAboveTheInsertedCount) {
  expect_golden("shash tablesize=0 insert=3 query=5 delete=7 enumerate_items=1;", "shash_beyond.log", 0);
}

TEST_F(ShashDriver, OptionsOutsideTheirIntegerRange) {
  const struct {
    const char* statement;
    const char* keyword;
    double value;
    long long low, high;
  } cases[] = {
      {"shash tablesize=99999999999999999999;", "TABLESIZE", 1e20, INT64_MIN, INT64_MAX},
      {"shash tablesize=0 insert=-9223372036854775809999;", "INSERT", -9223372036854775809999.0, INT64_MIN,
       INT64_MAX},
      {"shash tablesize=0 printtime=2147483648;", "PRINTTIME", 2147483648.0, INT32_MIN, INT32_MAX},
      {"shash tablesize=0 enumerate_keys=-2147483649;", "ENUMERATE_KEYS", -2147483649.0, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    RsktstRun r(std::string("proc rskt;\n") + c.statement);
    EXPECT_EQ(r.exit_code(), 4);
    // The one error line (wrapped) and nothing else: the statement ends.
    EXPECT_TRUE(r.log().holds(catalogue_message(667, 703, c.keyword, c.value, c.low, c.high))) << r.log().all();
    EXPECT_EQ(r.log().count_starting("ERROR: "), 1);
    EXPECT_FALSE(r.log().contains("Test insert items"));
  }
}

// 10^18 keys need 21-byte slots, past 64 bits in all; 10^12 keys of 15 bytes
// are more than a pool hands out.
TEST_F(ShashDriver, AKeyStoreTooLargeIsTheKeysError) {
  for (const char* n : {"1000000000000000000", "1000000000000"}) {
    SCOPED_TRACE(n);
    RsktstRun r(std::string("proc rskt;\nshash tablesize=0 insert=") + n + ";");
    EXPECT_EQ(r.exit_code(), 4);
    const std::vector<std::string> want = {"ERROR: Failed to  allocate the memory for keys."};
    EXPECT_EQ(r.lines(), want);
  }
}

TEST(ShashKeyStore, SlotsHoldTheLongestKeyAndItsNul) {
  const struct {
    int64_t n, slot;
  } cases[] = {{1, 3},        {9, 3},         {10, 4},          {9999999, 9},
               {10000000, 10}, {99999999, 10}, {100000000, 11},  {INT64_MAX / 20, 20}};
  for (const auto& c : cases) {
    int64_t slot = 0, bytes = 0;
    ASSERT_TRUE(shash_statement_key_store(c.n, &slot, &bytes)) << c.n;
    EXPECT_EQ(slot, c.slot) << c.n;
    EXPECT_EQ(bytes, c.n * c.slot) << c.n;
    char key[32];
    EXPECT_EQ(shash_statement_key(key, c.n) + 1, c.slot) << c.n;
  }
  int64_t slot = 0, bytes = 0;
  EXPECT_FALSE(shash_statement_key_store(INT64_MAX, &slot, &bytes));
  EXPECT_FALSE(shash_statement_key_store(INT64_MAX / 20 + 1, &slot, &bytes));  // 20 bytes a slot: past 64 bits
  EXPECT_FALSE(shash_statement_key_store(1000000000000000000, &slot, &bytes));  // 21 bytes a slot
  EXPECT_FALSE(shash_statement_key_store(0, &slot, &bytes));
  char key[32];
  EXPECT_EQ(shash_statement_key(key, 10000000), 9);
  EXPECT_STREQ(key, "k10000000");
  EXPECT_EQ(shash_statement_key(key, 0), 2);
  EXPECT_STREQ(key, "k0");
}

// Ten million keys: the last two removed, the first two looked up.  Under
// the sanitizers every pool block is a heap allocation of its own, which
// makes this run too long and too large there.
TEST_F(ShashDriver, TenMillionKeys) {
#ifdef ZOK_POOL_INDIVIDUAL
  GTEST_SKIP() << "release build only";
#else
  expect_golden("shash tablesize=10000000 insert=10000000 query=2 delete=2;", "shash_ten_million.log", 0);
#endif
}

}  // namespace
