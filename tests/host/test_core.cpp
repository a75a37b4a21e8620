// The host's control block, pools, kernel-layer handle, options, clock,
// symbols and text services.
#include <cmath>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

#include "zok/dataset.h"
#include "zok/host.h"
#include "test_hooks.h"

namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

}  // namespace

TEST(ControlBlock, MissingValuesByCharacter) {
  const double* mv = zok_gcb()->missing;
  ASSERT_EQ(mv, host_missing_values);
  struct {
    unsigned char c;
    uint64_t expect;
  } cases[] = {
      {'.', 0xFFFFFE0000000000ull}, {'_', 0xFFFFFF0000000000ull}, {'A', 0xFFFFFD0000000000ull},
      {'B', 0xFFFFFC0000000000ull}, {'Z', 0xFFFFE40000000000ull}, {'a', 0xFFFFFE0000000000ull},
      {0, 0xFFFFFE0000000000ull},   {255, 0xFFFFFE0000000000ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(bits(mv[c.c]), c.expect);
    EXPECT_EQ(bits(mv[c.c]) >> 48, 0xFFFFu);  // every one is a missing value
  }
}

TEST(ControlBlock, TablesAndAnchors) {
  host_gcb* g = zok_gcb();
  EXPECT_EQ(zok_pidb()->gcb, g);
  EXPECT_EQ(g->qk, qk_host_handle());
  ASSERT_NE(g->upcase, nullptr);
  EXPECT_EQ(g->upcase['a'], 'A');
  EXPECT_EQ(g->upcase['z'], 'Z');
  EXPECT_EQ(g->upcase['A'], 'A');
  EXPECT_EQ(g->upcase[0xE9], 0xE9);  // bytes of multi-byte characters are left alone
  // Mode m uses list entry m + 2: 0 identity, 1 lower, 2 upper.
  EXPECT_EQ(g->xlate[2]['a'], 'a');
  EXPECT_EQ(g->xlate[3]['Q'], 'q');
  EXPECT_EQ(g->xlate[4]['q'], 'Q');
  EXPECT_EQ(g->xlate[4], g->upcase);
  ASSERT_NE(g->charset->encoding, nullptr);
  EXPECT_EQ(g->charset->encoding->id, 20);
  EXPECT_EQ(g->charset->encoding->multibyte, 1);
}

TEST(HostPools, ZeroFillReleaseAndDeletion) {
  host_pool* p = xmpoolc(1024, 1024, 0);
  ASSERT_NE(p, nullptr);
  auto* z = static_cast<unsigned char*>(p->alloc(p, 5000, 0x3006));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(z[i], 0) << i;
  std::memset(z, 0xAB, 5000);
  void* a = p->alloc(p, 16, 0);
  void* b = p->alloc(p, 16, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_NE(p->alloc(p, 0, 0), nullptr);
  EXPECT_EQ(p->release(p, a, 16, 0), 0);
  EXPECT_EQ(p->release(p, b, 0, 4), 0);
  EXPECT_EQ(xmemdef(), 0);
  EXPECT_EQ(p->alloc(p, -1, 0), nullptr);
  EXPECT_EQ(xmemdef(), 1);  // the failure is told once
  EXPECT_EQ(xmemdef(), 0);
  xmpoold(p);
  xmpoold(p);  // a second delete is ignored
  xmpoold(nullptr);

  host_pool* w = nullptr;
  EXPECT_EQ(wmtpc(&w, 0, 1024, 0x4000, 1), 0);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->alloc(w, 100, 2), nullptr);
  xmpoold(w);
}

// A zero-filled block is zero whatever its size, in chunks and as a block
// of its own, also where a block just given back and written over held the
// memory before.
TEST(HostPools, ZeroFilledBlocksOfEverySizeAreZero) {
  host_pool* p = xmpoolc(1024, 1024, 0);
  ASSERT_NE(p, nullptr);
  for (int64_t size : {int64_t{100}, int64_t{65535}, int64_t{65536}, int64_t{1} << 22}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; ++round) {
      auto* z = static_cast<unsigned char*>(p->alloc(p, size, 0x3006));
      ASSERT_NE(z, nullptr);
      int64_t nonzero = 0;
      for (int64_t i = 0; i < size; ++i) nonzero += z[i] != 0;
      EXPECT_EQ(nonzero, 0);
      std::memset(z, 0xCD, static_cast<size_t>(size));
      EXPECT_EQ(p->release(p, z, size, 0), 0);
      auto* plain = static_cast<unsigned char*>(p->alloc(p, size, 0));
      ASSERT_NE(plain, nullptr);
      std::memset(plain, 0xEF, static_cast<size_t>(size));
      EXPECT_EQ(p->release(p, plain, size, 0), 0);
    }
  }
  xmpoold(p);
}

// A procedure that takes and gives back a big work area fit after fit must
// not grow by one area a fit: large blocks go back to the heap when they are
// released, whatever the small blocks around them do.
TEST(HostPools, LargeBlocksAreFreedWhenReleased) {
  host_pool* p = xmpoolc(65536, 65536, 0);
  ASSERT_NE(p, nullptr);
  auto* small = static_cast<unsigned char*>(p->alloc(p, 100, 0));
  ASSERT_NE(small, nullptr);
  std::memset(small, 0x5A, 100);
  const int64_t before = zok_pool_heap_bytes(p);
  EXPECT_GE(before, 100);
  for (int64_t size : {int64_t{1} << 20, int64_t{200000}, int64_t{65536}}) {
    for (int cycle = 0; cycle < 50; ++cycle) {
      auto* big = static_cast<unsigned char*>(p->alloc(p, size, HOST_POOL_ZERO));
      ASSERT_NE(big, nullptr);
      ASSERT_EQ(big[0], 0);
      ASSERT_EQ(big[size - 1], 0);
      std::memset(big, cycle, static_cast<size_t>(size));
      // Small blocks taken while a large one is out stay in the pool.
      ASSERT_NE(p->alloc(p, 24, 0), nullptr);
      ASSERT_GE(zok_pool_heap_bytes(p), before + size) << size;
      ASSERT_LT(zok_pool_heap_bytes(p), before + size + 65536) << size;
      EXPECT_EQ(p->release(p, big, size, 0), 0);
      ASSERT_LT(zok_pool_heap_bytes(p), before + 65536) << size << " " << cycle;
    }
  }
  EXPECT_EQ(zok_pool_live_blocks(p), 1 + 3 * 50);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(small[i], 0x5A) << i;
  // Large blocks never released go with the pool.
  ASSERT_NE(p->alloc(p, 1 << 20, 0), nullptr);
  EXPECT_GE(zok_pool_heap_bytes(p), before + (1 << 20));
  xmpoold(p);
  EXPECT_EQ(zok_pool_heap_bytes(p), 0);
}

// The kernel layer's pools sit on host pools: a large block released there,
// or left behind by a resize that moved it, goes back as well.
TEST(KernelLayer, LargeBlocksAreFreedWhenReleased) {
  qk_handle* h = qk_host_handle();
  qk_pool* pool = h->pool_create(h, nullptr, nullptr, "large");
  ASSERT_NE(pool, nullptr);
  const int64_t before = zok_qk_pool_heap_bytes(pool);
  for (int cycle = 0; cycle < 50; ++cycle) {
    void* b = pool->ops->alloc(pool, 100000, 0);
    ASSERT_NE(b, nullptr);
    b = pool->ops->resize(pool, b, 300000, QK_POOL_ZERO);  // moves it
    ASSERT_NE(b, nullptr);
    ASSERT_LT(zok_qk_pool_heap_bytes(pool), before + 300000 + 65536);
    pool->ops->release(pool, b);
  }
  EXPECT_LT(zok_qk_pool_heap_bytes(pool), before + 65536);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 0);
  pool->ops->destroy(pool);
  EXPECT_EQ(zok_qk_pool_heap_bytes(pool), 0);
}

TEST(KernelLayer, SlotsSitAtTheirNumbers) {
  qk_handle* h = qk_host_handle();
  auto slot = [&](int k) { return reinterpret_cast<void* const*>(h)[k]; };
  EXPECT_EQ(slot(QK_SLOT_OPTION_GET), reinterpret_cast<void*>(h->option_get));
  EXPECT_EQ(slot(QK_SLOT_POOL_CREATE), reinterpret_cast<void*>(h->pool_create));
  EXPECT_EQ(slot(QK_SLOT_TIME), h->time);
  ASSERT_NE(h->time, nullptr);
  ASSERT_NE(h->time->refresh, nullptr);
  // The time record's offset turns the system clock into local time.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  h->time->refresh();
  EXPECT_EQ(h->time->tz_offset, -local.tm_gmtoff);
}

TEST(KernelLayer, PoolsWithChildren) {
  qk_handle* h = qk_host_handle();
  qk_pool* parent = h->pool_create(h, nullptr, nullptr, "parent");
  ASSERT_NE(parent, nullptr);
  qk_pool* child = h->pool_create(h, nullptr, parent, "child");
  ASSERT_NE(child, nullptr);
  auto* z = static_cast<unsigned char*>(child->ops->alloc(child, 300, QK_POOL_ZERO));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0);
  void* big = parent->ops->alloc(parent, 1 << 20, 0);
  EXPECT_NE(big, nullptr);
  parent->ops->release(parent, big);
  EXPECT_EQ(parent->ops->alloc(parent, uint64_t{1} << 62, 0), nullptr);
  // Destroying the parent destroys the child too (the leak checker sees the rest).
  parent->ops->destroy(parent);
}

// A resize keeps the contents, zero-fills what it adds when asked, and
// leaves the block as it was when the pool cannot supply the size.
TEST(KernelLayer, PoolResize) {
  qk_handle* h = qk_host_handle();
  qk_pool* pool = h->pool_create(h, nullptr, nullptr, "resize");
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(pool->ops->resize, nullptr);
  auto* b = static_cast<unsigned char*>(pool->ops->resize(pool, nullptr, 100, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 1);
  for (int i = 0; i < 100; ++i) b[i] = static_cast<unsigned char>(i);

  auto* g = static_cast<unsigned char*>(pool->ops->resize(pool, b, 5000, QK_POOL_ZERO));
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(g[i], i);
  for (int i = 100; i < 5000; ++i) ASSERT_EQ(g[i], 0) << i;
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 1);

  // Smaller: the block stays; grown again, only what was kept comes along.
  EXPECT_EQ(pool->ops->resize(pool, g, 10, 0), g);
  g = static_cast<unsigned char*>(pool->ops->resize(pool, g, 200, QK_POOL_ZERO));
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(g[i], i);
  for (int i = 10; i < 200; ++i) ASSERT_EQ(g[i], 0) << i;

  // Refused: the block is untouched and still the caller's.
  EXPECT_EQ(pool->ops->resize(pool, g, uint64_t{1} << 62, 0), nullptr);
  zok_pool_fail_next(1);
  EXPECT_EQ(pool->ops->resize(pool, g, 1 << 16, 0), nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(g[i], i);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 1);
  pool->ops->release(pool, g);
  pool->ops->release(pool, nullptr);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 0);
  pool->ops->destroy(pool);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool), 0);
}

TEST(KernelLayer, OptionLookup) {
  qk_handle* h = qk_host_handle();
  const char32_t key[] = U"host.cpucount";
  int64_t v = 0;
  uint64_t size = 8;
  EXPECT_EQ(h->option_get(h, key, 13, QK_OPT_INT, &v, &size), 0);
  EXPECT_GE(v, 1);
  size = 4;
  EXPECT_NE(h->option_get(h, key, 13, QK_OPT_INT, &v, &size), 0);  // too small a place
  size = 8;
  EXPECT_NE(h->option_get(h, key, 13, QK_OPT_TEXT, &v, &size), 0);
  const char32_t other[] = U"QKNLS.HVX_SESSION_CEI";
  EXPECT_NE(h->option_get(h, other, 21, QK_OPT_INT, &v, &size), 0);
  EXPECT_NE(h->option_get(h, key, 12, QK_OPT_INT, &v, &size), 0);  // "host.cpucoun"
}

TEST(SystemOptions, DefaultsSettingAndRefusals) {
  zok_options_reset();
  int rc = -1;
  EXPECT_EQ(xoptigt("LINESIZE", &rc), 100);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(xoptigt("pagesize", &rc), 60);
  EXPECT_EQ(xoptbgt("NOTES", &rc), 1);
  EXPECT_EQ(xoptbgt("STIMER", &rc), 0);
  EXPECT_EQ(xoptbgt("GENERIC", &rc), 0);
  EXPECT_STREQ(xoptcgt("DEBUG", &rc), "");
  EXPECT_STREQ(xoptcgt("INTERVALDS", &rc), "");

  struct {
    const char* name;
    const char* value;
    int rc;
  } sets[] = {
      {"LINESIZE", "132", 0}, {"linesize", "63", 2},  {"LINESIZE", "257", 2},
      {"LINESIZE", "12x", 2}, {"LINESIZE", "", 2},    {"PAGESIZE", "15", 0},
      {"NOTES", "no", 0},     {"STIMER", "YES", 0},   {"GENERIC", "maybe", 2},
      {"DEBUG", "syn,Sem", 0}, {"NOSUCH", "1", 1},    {nullptr, "1", 1},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.name ? s.name : "(null)");
    EXPECT_EQ(zok_option_set(s.name, s.value), s.rc);
  }
  EXPECT_EQ(xoptigt("LINESIZE", &rc), 132);
  EXPECT_EQ(xoptigt("PAGESIZE", &rc), 15);
  EXPECT_EQ(xoptbgt("NOTES", &rc), 0);
  EXPECT_EQ(xoptbgt("STIMER", &rc), 1);
  EXPECT_STREQ(xoptcgt("DEBUG", &rc), "syn,Sem");

  // The text copy belongs to the caller until the next call.
  char* v = xoptcgt("DEBUG", &rc);
  v[0] = 'S';
  EXPECT_STREQ(xoptcgt("DEBUG", &rc), "syn,Sem");

  EXPECT_EQ(xoptbst("NOTES", 1), 0);
  EXPECT_EQ(xoptbgt("NOTES", &rc), 1);
  EXPECT_EQ(xoptbst("LINESIZE", 1), 2);
  EXPECT_EQ(xoptbst("NOSUCH", 1), 1);

  xoptigt("NOSUCH", &rc);
  EXPECT_NE(rc, 0);
  xoptcgt("NOSUCH", &rc);
  EXPECT_NE(rc, 0);
  zok_options_reset();
  EXPECT_EQ(xoptigt("LINESIZE", &rc), 100);
}

namespace {
double fixed_clock() { return 1.5e9; }
}  // namespace

TEST(Clock, SystemClockCountsFrom1960AndCanBeReplaced) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  double expect = static_cast<double>(now) + local.tm_gmtoff + 315619200.0;
  EXPECT_NEAR(wzdttme(), expect, 5.0);
  zok_clock_set(fixed_clock);
  EXPECT_EQ(wzdttme(), 1.5e9);
  EXPECT_EQ(ztime(), 1.5e9);
  zok_clock_set(nullptr);
  EXPECT_NEAR(ztime(), expect, 5.0);
}

TEST(MacroSymbols, NumericSymbolsAndNames) {
  host_lang_env* env = xalanch(nullptr);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(xjsympn(env, "SYSRANDOM", 9, 70, 0, 123456789.0), 0);
  EXPECT_STREQ(zok_symget("sysrandom"), "123456789");
  EXPECT_EQ(xjsympn(env, "sysrandomXX", 9, 70, 0, 0.25), 0);  // only namelen bytes count
  EXPECT_STREQ(zok_symget("SYSRANDOM"), "0.25");
  EXPECT_NE(xjsympn(env, "1BAD", 4, 70, 0, 1), 0);
  EXPECT_NE(xjsympn(env, "A B", 3, 70, 0, 1), 0);
  EXPECT_NE(xjsympn(env, "X", 0, 70, 0, 1), 0);
  EXPECT_NE(xjsympn(env, "X", 1, 'C', 0, 1), 0);
  EXPECT_EQ(zok_symget("NEVERSET"), nullptr);
}

TEST(Registry, NamedPointers) {
  host_registry* r = zok_gcb()->registry;
  ASSERT_NE(r, nullptr);
  int x = 0;
  EXPECT_EQ(xytngp(r, "__SOMETHING"), nullptr);
  EXPECT_EQ(xytnsp(r, "__SOMETHING", &x), 0);
  EXPECT_EQ(xytngp(r, "__SOMETHING"), &x);
  EXPECT_EQ(xytnsp(r, "__SOMETHING", nullptr), 0);
  EXPECT_EQ(xytngp(r, "__SOMETHING"), nullptr);
  EXPECT_EQ(xytngp(r, nullptr), nullptr);
}

TEST(TextServices, CharacterWidthsInUtf8) {
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3";  // a é € 😀 z, cut é
  host_mbcursor c{};
  c.length = c.limit = static_cast<int16_t>(sizeof text - 1);
  c.text = text;
  struct {
    int pos, width;
  } cases[] = {{0, 1}, {1, 2}, {2, 1}, {3, 3}, {6, 4}, {10, 1}, {11, 1}, {12, 0}, {-1, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.pos);
    EXPECT_EQ(wzsxoff(&c, k.pos), k.width);
    if (k.width) {
      EXPECT_EQ(c.position, k.pos);
      EXPECT_EQ(c.width, k.width);
    }
  }
  char up[] = "ab\xC3\xA9z";
  wzsxupr(up, 5);
  EXPECT_STREQ(up, "AB\xC3\xA9Z");
}

TEST(TextServices, SplittingFormatSpecifications) {
  struct {
    const char* spec;
    int rc;
    const char* name;
    int width, decimals;
  } cases[] = {
      {"BEST12.", 0, "BEST", 12, -1}, {"12.2", 0, "", 12, 2},     {"DATE9.", 0, "DATE", 9, -1},
      {"$CHAR20.", 0, "$CHAR", 20, -1}, {"COMMA10.2", 0, "COMMA", 10, 2},
      {"E8601DA.", 0, "E8601DA", -1, -1}, {"F.", 0, "F", -1, -1}, {"BEST", 0, "BEST", -1, -1},
      {"  YYMMDD10.  ", 0, "YYMMDD", 10, -1}, {"8.", 0, "", 8, -1},
      {"", 1, "", -1, -1}, {".", 1, "", -1, -1}, {"BE ST.", 1, "", -1, -1},
      {"X.2.3", 1, "", -1, -1}, {"F123456.", 1, "", -1, -1}, {"$40000.", 1, "", -1, -1},
      {"$32767.", 0, "$", 32767, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    char name[257];
    std::memset(name, ' ', sizeof name);
    host_fmt_request rq{};
    rq.text = c.spec;
    rq.length = static_cast<int16_t>(std::strlen(c.spec));
    int16_t w = 99, d = 99;
    EXPECT_EQ(zspltfm(&rq, name, &w, &d), c.rc);
    if (c.rc != 0) continue;
    size_t n = std::strlen(c.name);
    EXPECT_EQ(std::string(name, n), c.name);
    EXPECT_EQ(name[n], ' ');
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(d, c.decimals);
  }
}
