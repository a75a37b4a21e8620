// Numbers beyond the range of a double in a CSV (1e999, inf, -Infinity):
// read as the ordinary missing value in a numeric column, with one note
// naming the first and counting the rest, whether or not a sidecar gives
// the column's type.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "store_fixture.h"

namespace {

using namespace store_fixture;

// Bit pattern expected for every cell that the read turns into the missing value.
constexpr uint64_t kDot = 0xFFFFFE0000000000ull;

// Cells are compared by bits, not as doubles, so the check is exact and a zero's sign counts.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(StoreBeyond, NumbersBeyondADoubleAreMissingWithANoteWithOrWithoutASidecar) {
  struct tc {
    const char* csv;
    std::vector<std::vector<uint64_t>> rows;  // by row, the columns' bits
    const char* note;                         // null: no note
  } cases[] = {
      {"a\n1\n1e999\n-inf\n2\n", {{bits(1)}, {kDot}, {kDot}, {bits(2)}},
       "m.csv, line 3: \"1e999\" (variable a) lies beyond the largest number a variable holds "
       "(about 1.8E308) and is read as a missing value; so is 1 more value of the file."},
      {"a\nInfinity\n", {{kDot}},
       "m.csv, line 2: \"Infinity\" (variable a) lies beyond the largest number a variable holds "
       "(about 1.8E308) and is read as a missing value."},
      {"a,b\n0.5,-1E+400\ninf,2\n-1e999,3\n", {{bits(0.5), kDot}, {kDot, bits(2)}, {kDot, bits(3)}},
       "m.csv, line 2: \"-1E+400\" (variable b) lies beyond the largest number a variable holds "
       "(about 1.8E308) and is read as a missing value; so are 2 more values of the file."},
      {"a\n1e308\n-1.7976931348623157e308\n1e-400\n", {{bits(1e308)}, {bits(-1.7976931348623157e308)}, {0}},
       nullptr},
  };
  // Each case runs twice: once with the column type inferred from the CSV, once declared "num" by
  // a sidecar. Both must give the same cells and the same note.
  for (const tc& c : cases) {
    for (const bool sidecar : {false, true}) {
      SCOPED_TRACE(std::string(c.csv) + (sidecar ? " with a sidecar" : " without a sidecar"));
      temp_lib lib;
      lib.put("m.csv", c.csv);
      if (sidecar) {
        std::string vars;
        // Builds one numeric variable per column, named from 'a' upward and counted from the first
        // row. For two columns this gives the entries for "a" and "b".
        for (size_t k = 0; k < c.rows[0].size(); ++k)
          vars += std::string(k ? ", " : "") + "{\"name\": \"" + char('a' + k) + "\", \"type\": \"num\"}";
        lib.put("m.meta.json", "{\"variables\": [" + vars + "]}");
      }
      // Capture starts before the read so that the read's note is caught.
      LogCapture log;
      table t;
      std::string err;
      ASSERT_EQ(store_read(lib.dir, "m", t, err), 0) << err;
      ASSERT_EQ(t.columns.size(), c.rows[0].size());
      for (const column& col : t.columns) EXPECT_EQ(col.type, VAR_NUM) << col.name;
      ASSERT_EQ(t.nobs(), int64_t(c.rows.size()));
      for (size_t r = 0; r < c.rows.size(); ++r)
        for (size_t k = 0; k < c.rows[r].size(); ++k)
          EXPECT_EQ(bits(num_at(t, int64_t(r), k)), c.rows[r][k]) << "row " << r << " column " << k;
      if (c.note) {
        // One note only, however many values lie beyond range: the first is named and the rest are
        // counted.
        EXPECT_EQ(log.count_starting("NOTE: "), 1) << log.all();
        // The note names the file by its full path, so the expected text gets the library
        // directory put in front.
        EXPECT_TRUE(log.holds("NOTE: " + lib.path(c.note))) << log.all();
      } else {
        // The last case is all in range: 1e-400 reads as 0, and -1.7976931348623157e308 is still
        // finite, so nothing is logged.
        EXPECT_EQ(log.lines().size(), 0u) << log.all();
      }
    }
  }
}

}  // namespace
