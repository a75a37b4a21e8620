// Loading the host module "ZOKPXML ": the record its entry gives and the
// image that stays loaded until released; an entry that fails (the host's
// test hook stands in for it) and a module that cannot be loaded leave
// nothing loaded, the task's hold level where it was and both outputs null.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "riskserver/server_test_util.h"
#include "zok/module.h"
#include "zok/riskserver.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

// Whether the module's file is mapped in the process.
bool module_mapped() {
  const std::string path = std::string(zok_module_dir()) + "/zokpxml.so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// The module's entry fails with status for the life of the object.
class EntryFails {
 public:
  explicit EntryFails(int32_t status) { zok_pxml_entry_fails(status); }
  ~EntryFails() { zok_pxml_entry_fails(0); }
  EntryFails(const EntryFails&) = delete;
  EntryFails& operator=(const EntryFails&) = delete;
};

host_image* const kStale = reinterpret_cast<host_image*>(0x10);
const pxml_module_record* const kStaleRecord = reinterpret_cast<const pxml_module_record*>(0x20);

TEST(PxmlLoad, TheEntrysRecordAndAnImageThatStaysLoadedUntilReleased) {
  ASSERT_FALSE(module_mapped());
  host_image* image = kStale;
  const pxml_module_record* record = kStaleRecord;
  ASSERT_EQ(pxmlload(0, &image, &record), 0);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(record->name, 8), "ZOKPXML ");
  EXPECT_EQ(record->version, PXML_VERSION);
  EXPECT_EQ(zok_task_holds(), 0);
  EXPECT_TRUE(module_mapped());
  zok_entry_fn entry = nullptr;
  EXPECT_EQ(viidb2g(image, &entry), 0);
  EXPECT_NE(entry, nullptr);
  // A second load shares the image; each is released once.
  host_image* again = nullptr;
  const pxml_module_record* record2 = nullptr;
  ASSERT_EQ(pxmlload(7, &again, &record2), 0);
  EXPECT_EQ(again, image);
  EXPECT_EQ(record2, record);
  EXPECT_EQ(widelet(again), 0);
  EXPECT_TRUE(module_mapped());
  EXPECT_EQ(widelet(image), 0);
  EXPECT_FALSE(module_mapped());
  EXPECT_EQ(static_cast<uint32_t>(viidb2g(image, &entry)), WI_NO_IMAGE);
}

TEST(PxmlLoad, AFailingEntryLeavesTheModuleUnloadedAndBothOutputsCleared) {
  for (const uint32_t status : {0x80001234u, 1u, static_cast<uint32_t>(-3)}) {
    SCOPED_TRACE(status);
    EntryFails fails(static_cast<int32_t>(status));
    host_image* image = kStale;
    const pxml_module_record* record = kStaleRecord;
    EXPECT_EQ(static_cast<uint32_t>(pxmlload(0, &image, &record)), status);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(zok_task_holds(), 0);
    EXPECT_FALSE(module_mapped());
  }
  // With the module's own entry again the module loads.
  host_image* image = nullptr;
  const pxml_module_record* record = nullptr;
  ASSERT_EQ(pxmlload(0, &image, &record), 0);
  EXPECT_EQ(widelet(image), 0);
}

TEST(PxmlLoad, AFailingEntryReleasesOnlyItsOwnLoad) {
  host_image* held = nullptr;
  ASSERT_EQ(wiloadv(&held, "zokpxml", 0, 1, 0, 0), 0);
  {
    EntryFails fails(5);
    host_image* image = kStale;
    const pxml_module_record* record = kStaleRecord;
    EXPECT_EQ(pxmlload(0, &image, &record), 5);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(record, nullptr);
  }
  EXPECT_TRUE(module_mapped());
  zok_entry_fn entry = nullptr;
  EXPECT_EQ(viidb2g(held, &entry), 0);
  EXPECT_EQ(widelet(held), 0);
  EXPECT_FALSE(module_mapped());
}

TEST(PxmlLoad, AModuleThatCannotBeLoadedGivesTheLoadersStatus) {
  zok_image_refuse("ZOKPXML ");
  host_image* image = kStale;
  const pxml_module_record* record = kStaleRecord;
  EXPECT_EQ(static_cast<uint32_t>(pxmlload(0, &image, &record)), WI_NOT_LOADED);
  zok_image_refuse(nullptr);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(zok_task_holds(), 0);
  EXPECT_FALSE(module_mapped());
}

TEST(PxmlLoad, WithoutPlacesForTheOutputsNothingIsLoaded) {
  host_image* image = kStale;
  const pxml_module_record* record = kStaleRecord;
  EXPECT_EQ(static_cast<uint32_t>(pxmlload(0, &image, nullptr)), PXML_NO_RESULT);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(pxmlload(0, nullptr, &record)), PXML_NO_RESULT);
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(module_mapped());
}

}  // namespace
