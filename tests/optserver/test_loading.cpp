// Loading the server through the host's module-image services.
#include "server_util.h"

TEST(HostModuleImage, LoadsTheServerByNameAndHandsOutItsEntry) {
  host_image* a = nullptr;
  host_image* b = nullptr;
  ASSERT_EQ(wiloadv(&a, "zokslobr", 3, 1, 0, 1), 0);
  ASSERT_NE(a, nullptr);
  // Host module names may come blank-padded and in upper case; a second
  // load shares the image.
  ASSERT_EQ(wiloadv(&b, "ZOKSLOBR", 0x4000, 1, 0, 0), 0);
  EXPECT_EQ(a, b);
  zok_entry_fn e = nullptr;
  ASSERT_EQ(viidb2g(a, &e), 0);
  ASSERT_NE(e, nullptr);

  optimizer_area area{};
  void* out = &area;
  auto entry = reinterpret_cast<optimizer_entry_fn>(e);
  ASSERT_EQ(entry(&area, &out), 0);
  EXPECT_EQ(out, nullptr);
  // Positions 0 to 4 and 10 are the operations; 5 to 9 stay empty.
  auto* table = reinterpret_cast<void* const*>(&area.ops);
  for (int k : {0, 1, 2, 3, 4, 10}) EXPECT_NE(table[k], nullptr) << "position " << k;
  for (int k = 5; k <= 9; ++k) EXPECT_EQ(table[k], nullptr) << "position " << k;
  EXPECT_NE(area.server, nullptr);
  // The entry leaves the options unset, as reset does.
  EXPECT_TRUE(host_is_missing(area.options.maxiter));
  EXPECT_TRUE(host_is_missing(area.options.gconv));
  EXPECT_EQ(area.options.technique, 0);
  EXPECT_EQ(area.ops.end(&area), 0);
  EXPECT_EQ(area.server, nullptr);
  EXPECT_EQ(area.ops.end(&area), 0);  // a second end finds nothing to release

  EXPECT_EQ(widelet(b), 0);
  EXPECT_EQ(viidb2g(a, &e), 0);  // still loaded once
  EXPECT_EQ(widelet(a), 0);
  // The image is gone: its handle is refused, never followed.
  e = reinterpret_cast<zok_entry_fn>(&area);
  EXPECT_EQ(static_cast<uint32_t>(viidb2g(a, &e)), WI_NO_IMAGE);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(widelet(a)), WI_NO_IMAGE);
}

TEST(HostModuleImage, RefusesWhatIsNotAModuleOfTheInstallation) {
  struct {
    const char* name;
    uint32_t status;
  } cases[] = {
      {"nosuch", WI_NOT_LOADED},
      {"zokslob", WI_NOT_LOADED},
      {"../zokslobr", WI_BAD_NAME},
      {"/tmp/zokslobr", WI_BAD_NAME},
      {"lib/modules/zokslobr", WI_BAD_NAME},
      {"zokslobrx", WI_BAD_NAME},
      {"", WI_BAD_NAME},
      {"   ", WI_BAD_NAME},
      {nullptr, WI_BAD_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    host_image* im = reinterpret_cast<host_image*>(&cases);
    EXPECT_EQ(static_cast<uint32_t>(wiloadv(&im, c.name, 3, 1, 0, 1)), c.status);
    EXPECT_EQ(im, nullptr);
  }
  EXPECT_EQ(static_cast<uint32_t>(wiloadv(nullptr, "zokslobr", 3, 1, 0, 1)), WI_BAD_NAME);
  // No image, no entry: the caller gets a failure and a null entry.
  zok_entry_fn e = reinterpret_cast<zok_entry_fn>(&cases);
  EXPECT_EQ(static_cast<uint32_t>(viidb2g(nullptr, &e)), WI_NO_IMAGE);
  EXPECT_EQ(e, nullptr);
  host_image* im = nullptr;
  ASSERT_EQ(wiloadv(&im, "zokslobr", 3, 1, 0, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(viidb2g(im, nullptr)), WI_NO_IMAGE);
  EXPECT_EQ(widelet(im), 0);
  EXPECT_EQ(static_cast<uint32_t>(widelet(nullptr)), WI_NO_IMAGE);
}

TEST(HostModuleImage, EntryRefusesNoArea) {
  Server s;
  ASSERT_TRUE(s.started());
  host_image* im = nullptr;
  ASSERT_EQ(wiloadv(&im, "zokslobr", 3, 1, 0, 1), 0);
  zok_entry_fn e = nullptr;
  ASSERT_EQ(viidb2g(im, &e), 0);
  void* out = &im;
  EXPECT_NE(reinterpret_cast<optimizer_entry_fn>(e)(nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(widelet(im), 0);
}
