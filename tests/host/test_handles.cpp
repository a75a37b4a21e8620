// Handles with generations: a thing's slot is reused at once by the next
// thing, and a handle kept from before is refused, for the table itself and
// for the data sets and maps a module holds.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "core/handles.h"
#include "data/library.h"
#include "zok/dataset.h"

namespace {

TEST(Handles, AFreedSlotIsReusedAndItsOldHandleRefused) {
  zok::handle_table<int> t;
  const uint64_t a = t.add(std::make_unique<int>(1));
  const uint64_t b = t.add(std::make_unique<int>(2));
  EXPECT_NE(a, 0u);
  EXPECT_NE(zok::handle_slot(a), zok::handle_slot(b));
  ASSERT_NE(t.remove(a), nullptr);
  EXPECT_EQ(t.find(a), nullptr);
  EXPECT_EQ(t.remove(a), nullptr);  // twice: refused
  // The next addition takes the freed slot: only the generation tells the
  // handles apart.
  const uint64_t c = t.add(std::make_unique<int>(3));
  EXPECT_EQ(zok::handle_slot(c), zok::handle_slot(a));
  EXPECT_NE(zok::handle_generation(c), zok::handle_generation(a));
  EXPECT_EQ(t.find(a), nullptr);
  ASSERT_NE(t.find(c), nullptr);
  EXPECT_EQ(*t.find(c), 3);
  EXPECT_EQ(*t.find(b), 2);
  EXPECT_EQ(t.size(), 2u);
  // Values that were never handles.
  for (uint64_t junk : {uint64_t{0}, uint64_t{0x1000}, ~uint64_t{0}, (c & ~uint64_t{0xFFFFFFFF}) | 99})
    EXPECT_EQ(t.find(junk), nullptr) << junk;
}

// A memo of a lookup holds while the table only grows, and is void from the
// first removal on, whichever thing went.
TEST(Handles, AMemoHoldsUntilSomethingIsRemoved) {
  zok::handle_table<int> t;
  const uint64_t a = t.add(std::make_unique<int>(1));
  const uint64_t b = t.add(std::make_unique<int>(2));
  zok::lookup_memo<int> memo;
  EXPECT_EQ(memo.find(a, t), nullptr);  // empty
  memo.remember(a, t.find(a), t);
  EXPECT_EQ(memo.find(a, t), t.find(a));
  EXPECT_EQ(memo.find(b, t), nullptr);  // another key
  EXPECT_EQ(memo.find(0, t), nullptr);
  t.add(std::make_unique<int>(3));
  EXPECT_EQ(memo.find(a, t), t.find(a));
  ASSERT_NE(t.remove(b), nullptr);
  EXPECT_EQ(memo.find(a, t), nullptr);
  // A failed lookup is not remembered.
  memo.remember(b, t.find(b), t);
  EXPECT_EQ(memo.find(b, t), nullptr);
}

struct face {
  int value = 0;
  uint64_t handle = 0;
};

TEST(Handles, FacesAreNeverReusedAndOnlyFacesAreKnown) {
  zok::face_set<face> faces;
  face* f1 = faces.make(7);
  face* f2 = faces.make(8);
  EXPECT_NE(f1, f2);
  EXPECT_EQ(faces.handle_of(f1), 7u);
  EXPECT_EQ(faces.handle_of(f2), 8u);
  face other;
  EXPECT_EQ(faces.handle_of(&other), 0u);
  EXPECT_EQ(faces.handle_of(nullptr), 0u);
}

// A library in a fresh temporary directory, removed at the end.
struct temp_library {
  std::string dir;
  explicit temp_library(const char* name) {
    char t[] = "/tmp/zok_hd_XXXXXX";
    dir = mkdtemp(t);
    char err[256];
    EXPECT_EQ(zok_libname(name, dir.c_str(), err, sizeof err), 0) << err;
  }
  ~temp_library() { std::filesystem::remove_all(dir); }
};

host_dataset* open_member(const char* member, uint32_t mode) {
  host_open_request rq{};
  std::memcpy(rq.libref, "HD      ", 8);
  rq.member_len = static_cast<int16_t>(std::strlen(member));
  std::memcpy(rq.member, member, std::strlen(member));
  rq.mode = mode;
  host_dataset* ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &rq), XO_OK);
  return ds;
}

// A data set closed while a module still holds it: the next open takes its
// slot, and everything done through the old record or its maps is refused
// instead of reaching the new data set.
TEST(Handles, AClosedDataSetAndItsMapsAreRefused) {
  temp_library lib("HD");
  std::ofstream(lib.dir + "/a.csv") << "x\n1\n2\n";
  std::ofstream(lib.dir + "/b.csv") << "x\n5\n6\n7\n";
  host_dataset* stale = open_member("a", XO_INPUT);
  ASSERT_NE(stale, nullptr);
  host_getmap* stale_map = nullptr;
  ASSERT_EQ(xvgeti(stale, 1, &stale_map), XO_OK);
  const uint64_t old_handle = stale->handle;
  ASSERT_EQ(xoclose(stale, 0), XO_OK);

  host_dataset* fresh = open_member("b", XO_INPUT);
  ASSERT_NE(fresh, nullptr);
  host_getmap* fresh_map = nullptr;
  ASSERT_EQ(xvgeti(fresh, 1, &fresh_map), XO_OK);
  // The same slots, other generations.
  EXPECT_EQ(zok::handle_slot(fresh->handle), zok::handle_slot(old_handle));
  EXPECT_NE(fresh->handle, old_handle);
  EXPECT_EQ(zok::handle_slot(reinterpret_cast<uintptr_t>(fresh_map)),
            zok::handle_slot(reinterpret_cast<uintptr_t>(stale_map)));

  int64_t nobs = -1;
  EXPECT_EQ(xoinfo(stale, XO_INFO_NOBS, &nobs), XO_BAD_REQUEST);
  EXPECT_EQ(nobs, -1);
  host_cursor cur{};
  cur.ds = stale;
  cur.op = XO_OP_NEXT;
  EXPECT_EQ(stale->read(&cur), XO_BAD_REQUEST);
  EXPECT_EQ(xoclose(stale, 0), XO_BAD_REQUEST);
  double cell = 0;
  EXPECT_EQ(xvgetd(stale_map, 1, 0, &cell, 8, 1, 0, 0), XO_BAD_REQUEST);
  EXPECT_EQ(xvgett(stale_map), XO_BAD_REQUEST);

  // The new data set and its map were not touched.
  EXPECT_EQ(xoinfo(fresh, XO_INFO_NOBS, &nobs), XO_OK);
  EXPECT_EQ(nobs, 3);
  ASSERT_EQ(xvgetd(fresh_map, 1, 0, &cell, 8, 1, 0, 0), XO_OK);
  ASSERT_EQ(xvgete(fresh_map), XO_OK);
  cur.ds = fresh;
  ASSERT_EQ(fresh->read(&cur), XO_OK);
  ASSERT_EQ(xyvget(fresh_map, 0), XO_OK);
  EXPECT_EQ(cell, 5.0);
  EXPECT_EQ(xoclose(fresh, 0), XO_OK);
}

// The host remembers the data set and the map a thread read last: one
// closed right after being read is refused all the same, through its face,
// its cursor and its map, and its slot's next data set is not reached.
TEST(Handles, ADataSetClosedRightAfterARowIsRefused) {
  temp_library lib("HD");
  std::ofstream(lib.dir + "/a.csv") << "x\n1\n2\n";
  std::ofstream(lib.dir + "/b.csv") << "x\n5\n6\n7\n";
  host_dataset* stale = open_member("a", XO_INPUT);
  ASSERT_NE(stale, nullptr);
  double cell = 0;
  host_getmap* stale_map = nullptr;
  ASSERT_EQ(xvgeti(stale, 1, &stale_map), XO_OK);
  ASSERT_EQ(xvgetd(stale_map, 1, 0, &cell, 8, 1, 0, 0), XO_OK);
  ASSERT_EQ(xvgete(stale_map), XO_OK);
  host_cursor cur{};
  cur.ds = stale;
  ASSERT_EQ(xybyget(&cur), XO_OK);
  ASSERT_EQ(xyvget(stale_map, 0), XO_OK);
  EXPECT_EQ(cell, 1.0);
  ASSERT_EQ(xoclose(stale, 0), XO_OK);

  host_dataset* fresh = open_member("b", XO_INPUT);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(zok::handle_slot(fresh->handle), zok::handle_slot(stale->handle));
  double fresh_cell = 0;
  host_getmap* fresh_map = nullptr;
  ASSERT_EQ(xvgeti(fresh, 1, &fresh_map), XO_OK);
  ASSERT_EQ(xvgetd(fresh_map, 1, 0, &fresh_cell, 8, 1, 0, 0), XO_OK);
  ASSERT_EQ(xvgete(fresh_map), XO_OK);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(fresh_map) & 0xFFFFFFFF,
            reinterpret_cast<uintptr_t>(stale_map) & 0xFFFFFFFF);

  cell = -1;
  EXPECT_NE(xybyget(&cur), XO_OK);
  EXPECT_EQ(stale->read(&cur), XO_BAD_REQUEST);
  EXPECT_EQ(xyvget(stale_map, 0), XO_BAD_REQUEST);
  EXPECT_EQ(cell, -1.0);
  int64_t nobs = -1;
  EXPECT_EQ(xoinfo(stale, XO_INFO_NOBS, &nobs), XO_BAD_REQUEST);

  // Reading the fresh one, then the stale one again, between the two.
  host_cursor fcur{};
  fcur.ds = fresh;
  ASSERT_EQ(xybyget(&fcur), XO_OK);
  ASSERT_EQ(xyvget(fresh_map, 0), XO_OK);
  EXPECT_EQ(fresh_cell, 5.0);
  EXPECT_NE(xybyget(&cur), XO_OK);
  EXPECT_EQ(xyvget(stale_map, 0), XO_BAD_REQUEST);
  ASSERT_EQ(xybyget(&fcur), XO_OK);
  ASSERT_EQ(xyvget(fresh_map, 0), XO_OK);
  EXPECT_EQ(fresh_cell, 6.0);
  EXPECT_EQ(cell, -1.0);

  // A map deleted alone is refused as well, its data set still open.
  ASSERT_EQ(xvgett(fresh_map), XO_OK);
  EXPECT_EQ(xyvget(fresh_map, 0), XO_BAD_REQUEST);
  EXPECT_EQ(xoclose(fresh, 0), XO_OK);
}

}  // namespace
