// Data sets read on several threads at once while others are opened and
// closed: every thread reads its own rows, and a data set closed by one
// thread is refused on the next row another thread asks of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "data/library.h"
#include "zok/dataset.h"
#include "zok/host.h"

namespace {

// A library in a fresh temporary directory, removed at the end.
struct temp_library {
  // Temporary directory made by the constructor; the destructor deletes it together with every
  // member file written into it.
  std::string dir;
  // mkdtemp fills in the six X's of the local buffer, and the library name is bound to that
  // directory. A failure is recorded, but the object is still built.
  explicit temp_library(const char* name) {
    char t[] = "/tmp/zok_thr_XXXXXX";
    dir = mkdtemp(t);
    char err[256];
    EXPECT_EQ(zok_libname(name, dir.c_str(), err, sizeof err), 0) << err;
  }
  ~temp_library() { std::filesystem::remove_all(dir); }
  // A member of n rows x = first, first + 1, ..., y = 2x.
  void put(const std::string& member, int n, int first = 1) const {
    std::ofstream out(dir + "/" + member + ".csv");
    out << "x,y\n";
    for (int i = first; i < first + n; ++i) out << i << ',' << 2 * i << '\n';
  }
};

// The libref is "TH" padded with blanks to eight characters, so every test must make its library
// under that name. On failure this records it and returns null.
host_dataset* open_member(const std::string& member) {
  host_open_request rq{};
  std::memcpy(rq.libref, "TH      ", 8);
  rq.member_len = static_cast<int16_t>(member.size());
  std::memcpy(rq.member, member.data(), member.size());
  rq.mode = XO_INPUT;
  host_dataset* ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &rq), XO_OK) << member;
  return ds;
}

// A data set with a get-map of its two variables into `row`.
struct reader {
  host_dataset* ds = nullptr;
  host_getmap* map = nullptr;
  double row[2] = {0, 0};
  host_cursor cursor{};

  // Variable v (1 or 2) is mapped to row[v - 1] as an 8-byte value of type 1. The map is closed
  // with xvgete before the cursor is tied to the data set, and a failed open leaves map null.
  explicit reader(const std::string& member) {
    ds = open_member(member);
    if (!ds) return;
    EXPECT_EQ(xvgeti(ds, 2, &map), XO_OK);
    for (int v = 1; v <= 2; ++v) EXPECT_EQ(xvgetd(map, v, 0, &row[v - 1], 8, 1, 0, 0), XO_OK);
    EXPECT_EQ(xvgete(map), XO_OK);
    cursor.ds = ds;
  }
  // The mapped values are copied into row only after a successful xybyget. Any other status comes
  // back unchanged and row is left as it was.
  int32_t next() {
    const int32_t rc = xybyget(&cursor);
    return rc == XO_OK ? xyvget(map, 0) : rc;
  }
};

// The two promises fix the order: the thread reads one row, then the main thread closes a and
// opens b, and only then does the thread read again through a's cursor and map.
TEST(DataSetThreads, AClosedDataSetIsRefusedOnTheThreadThatReadIt) {
  temp_library lib("TH");
  lib.put("a", 3);
  lib.put("b", 4, 5);
  reader a("a");
  ASSERT_NE(a.ds, nullptr);
  std::promise<void> read_one, closed;
  std::future<void> read_one_done = read_one.get_future(), closed_done = closed.get_future();
  int32_t first = -1, after = -1, map_after = -1;
  double x_first = 0;
  std::thread t([&] {
    first = a.next();
    x_first = a.row[0];
    read_one.set_value();
    closed_done.wait();
    // Sentinel, so the check on row[0] below can tell whether the refused read still wrote into
    // the row.
    a.row[0] = -1;
    after = xybyget(&a.cursor);
    map_after = xyvget(a.map, 0);
  });
  read_one_done.wait();
  ASSERT_EQ(xoclose(a.ds, 0), XO_OK);
  reader b("b");  // takes the slots a had
  ASSERT_NE(b.ds, nullptr);
  closed.set_value();
  t.join();
  EXPECT_EQ(first, XO_OK);
  EXPECT_EQ(x_first, 1.0);
  EXPECT_NE(after, XO_OK);
  EXPECT_EQ(map_after, XO_BAD_REQUEST);
  EXPECT_EQ(a.row[0], -1.0);
  // b was written with first = 5, so its first row has x = 5.
  ASSERT_EQ(b.next(), XO_OK);
  EXPECT_EQ(b.row[0], 5.0);
  EXPECT_EQ(xoclose(b.ds, 0), XO_OK);
}

TEST(DataSetThreads, ReadersKeepTheirRowsWhileOthersOpenAndClose) {
  // Reader r's member has kRows + r rows, so each reader expects its own count and sum.
  constexpr int kReaders = 4, kRows = 500, kPasses = 20;
  temp_library lib("TH");
  for (int r = 0; r < kReaders; ++r) lib.put("r" + std::to_string(r), kRows + r);
  lib.put("churn", 10);
  // Keeps churn opening and closing until every reader has joined.
  std::atomic<bool> reading{true};
  std::thread churn([&] {
    while (reading.load()) {
      reader c("churn");
      if (!c.ds) return;
      EXPECT_EQ(c.next(), XO_OK);
      EXPECT_EQ(c.row[1], 2.0);
      // The get-map is ended before its data set is closed.
      EXPECT_EQ(xvgett(c.map), XO_OK);
      EXPECT_EQ(xoclose(c.ds, 0), XO_OK);
    }
  });
  std::vector<std::thread> readers;
  // Each thread writes only bad[r] for its own r, so the counts need no lock.
  std::vector<int> bad(kReaders, 0);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      reader me("r" + std::to_string(r));
      if (!me.ds) return;
      const int n = kRows + r;
      for (int pass = 0; pass < kPasses; ++pass) {
        // Rewinds to the start before each pass; without it, passes after the first would read
        // nothing.
        if (xbyrwnd(me.ds, 'B') != XO_OK) ++bad[r];
        int rows = 0;
        double sum = 0;
        while (me.next() == XO_OK) {
          ++rows;
          sum += me.row[0];
          if (me.row[1] != 2 * me.row[0]) ++bad[r];
        }
        // With x = 1..n the sum is n(n + 1)/2. For example, n = 500 gives 125250, exact in a
        // double.
        if (rows != n || sum != n * (n + 1) / 2.0) ++bad[r];
      }
      EXPECT_EQ(xoclose(me.ds, 0), XO_OK);
    });
  }
  for (std::thread& t : readers) t.join();
  reading = false;
  churn.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(bad[r], 0) << "reader " << r;
}

}  // namespace
