// Data sets of very many variables: a million of them are written through a
// put-map, read back and found by name (any case), and a name that is added
// to a table after it was searched is found as well.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/open_request.h"
#include "data/dataset_impl.h"
#include "data/library.h"
#include "data/table.h"
#include "zok/dataset.h"
#include "zok/host.h"

namespace fs = std::filesystem;

namespace {

// Under the sanitizers every allocation costs some ten times more: a fifth
// of the columns there, the whole million in the release build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kWide = 200000;
#else
constexpr int kWide = 1000000;
#endif

}  // namespace

TEST(WideTables, AMillionVariablesWriteReadAndAreFoundByName) {
  char t[] = "/tmp/zok_wide_XXXXXX";
  const std::string dir = mkdtemp(t);
  char err[256];
  ASSERT_EQ(zok_libname("WIDE", dir.c_str(), err, sizeof err), 0) << err;
  std::vector<std::string> names(kWide);
  for (int i = 0; i < kWide; ++i) names[i] = (i % 2 ? "Num" : "chr") + std::to_string(i);
  {
    host_open_request rq = open_request("WIDE", "many", XO_OUTPUT);
    host_dataset* ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
    host_putmap* pm = nullptr;
    ASSERT_EQ(xvputi(ds, kWide + 1, 0, &pm), XO_OK);
    std::vector<double> nums(kWide / 2);
    std::vector<char> chars(kWide / 2 * 3);
    for (int i = 0; i < kWide; ++i) {
      host_var_attr a;
      xvnamei(&a);
      a.name = names[i].c_str();
      a.name_len = static_cast<int16_t>(names[i].size());
      a.type = i % 2 ? 1 : 2;
      a.length = i % 2 ? 8 : 3;
      void* cell = i % 2 ? static_cast<void*>(&nums[i / 2]) : &chars[size_t(i / 2) * 3];
      ASSERT_EQ(xvputd(pm, &a, 1, cell, 0, 0, 0), XO_OK) << names[i];
      if (i % 2) nums[i / 2] = i + 0.5;
      else std::memcpy(&chars[size_t(i / 2) * 3], i % 4 ? "b  " : "a,\"", 3);
    }
    // Defining a name again finds the variable already there.
    host_var_attr again;
    xvnamei(&again);
    const std::string again_name = "NUM" + std::to_string(kWide - 1);
    again.name = again_name.c_str();
    again.name_len = static_cast<int16_t>(again_name.size());
    again.type = 2;
    again.length = 3;
    char c3[3];
    EXPECT_EQ(xvputd(pm, &again, 1, c3, 0, 0, 0), XO_BAD_VAR);  // numeric already
    ASSERT_EQ(xvpute(pm), XO_OK);
    host_cursor add{};
    add.ds = ds;
    ASSERT_EQ(xyvput(pm, 0), XO_OK);
    ASSERT_EQ(ds->add(&add), XO_OK);
    EXPECT_EQ(xvputt(pm), XO_OK);
    ASSERT_EQ(xoclose(ds, 0), XO_OK);
  }
  host_open_request rq = open_request("WIDE", "MANY", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  int32_t nv = 0;
  EXPECT_EQ(xvallvr(ds, &nv), XO_OK);
  EXPECT_EQ(nv, kWide);
  struct probe {
    std::string name;
    int32_t number;
  };
  const std::string last_name = std::to_string(kWide - 1), middle = std::to_string(kWide / 2);
  for (const probe& p : {probe{"CHR0", 1}, probe{"num1", 2}, probe{"num" + last_name, kWide},
                         probe{"Chr" + middle, kWide / 2 + 1}, probe{"chr" + last_name, 0}, probe{"num0", 0}}) {
    int32_t n = -1;
    const int32_t rc = xvfind(ds, p.name.c_str(), static_cast<int>(p.name.size()), &n, 0);
    if (p.number == 0) {
      EXPECT_EQ(rc, XO_BAD_VAR) << p.name;
    } else {
      ASSERT_EQ(rc, XO_OK) << p.name;
      EXPECT_EQ(n, p.number) << p.name;
    }
  }
  host_getmap* gm = nullptr;
  ASSERT_EQ(xvgeti(ds, 3, &gm), XO_OK);
  double last = 0;
  char first[3], second[3];
  ASSERT_EQ(xvgetd(gm, kWide, 0, &last, 8, 1, 0, 0), XO_OK);
  ASSERT_EQ(xvgetd(gm, 1, 0, first, 3, 2, 0, 0), XO_OK);
  ASSERT_EQ(xvgetd(gm, 3, 0, second, 3, 2, 0, 0), XO_OK);
  ASSERT_EQ(xvgete(gm), XO_OK);
  host_cursor cur{};
  cur.ds = ds;
  ASSERT_EQ(ds->read(&cur), XO_OK);
  ASSERT_EQ(xyvget(gm, 0), XO_OK);
  EXPECT_EQ(last, kWide - 1 + 0.5);
  EXPECT_EQ(std::string(first, 3), "a,\"");
  EXPECT_EQ(std::string(second, 3), "b  ");
  EXPECT_EQ(xvgett(gm), XO_OK);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
  fs::remove_all(dir);
}

TEST(WideTables, NamesAddedOrChangedAfterALookupAreFound) {
  using namespace zok::data;
  table t;
  for (const char* n : {"Alpha", "beta"}) {
    column c;
    c.name = n;
    t.columns.push_back(c);
  }
  EXPECT_EQ(column_index(t, "BETA  ", 6), 1);
  EXPECT_EQ(column_index(t, "gamma", 5), -1);
  column g;
  g.name = "Gamma";
  t.columns.push_back(g);
  EXPECT_EQ(column_index(t, "gamma", 5), 2);
  // A copy looks up its own columns, and a name changed in place is seen
  // once the old one is looked up.
  table u = t;
  u.columns[0].name = "Delta";
  EXPECT_EQ(column_index(u, "alpha", 5), -1);
  EXPECT_EQ(column_index(u, "DELTA", 5), 0);
  EXPECT_EQ(column_index(t, "alpha", 5), 0);
  // Columns replaced wholesale by fewer are entered again.
  u.columns.erase(u.columns.begin());
  EXPECT_EQ(column_index(u, "gamma", 5), 1);
  EXPECT_EQ(column_index(u, "Delta", 5), -1);
}
