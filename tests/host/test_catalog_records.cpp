// Catalog entries of records: written whole at close, atomically; dropped
// when discarded or left open by a step; names, modes and stale handles
// refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/control.h"
#include "data/library.h"
#include "zok/catalog.h"
#include "zok/log.h"

namespace {

// A global is used because the sink is installed with a null argument; only lines sent to XP_LOG
// are kept, and only while `captured` is set.
std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

class CatalogRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_xc_XXXXXX";
    dir_ = mkdtemp(t);
    char msg[256];
    ASSERT_EQ(zok_libname("XCLIB", dir_.c_str(), msg, sizeof msg), 0) << msg;
    // `captured` is set before the sink is installed, and TearDown removes the sink before
    // clearing it.
    captured = &log_;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    std::filesystem::remove_all(dir_);
  }
  // The entry name is lowercase here, matching the file the close writes under vals.catalog.
  std::string path(const char* entry) { return dir_ + "/vals.catalog/" + entry + ".valset.json"; }
  std::vector<std::string> records(const char* entry) {
    std::ifstream in(path(entry));
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> out;
    // If the file is missing, the string is empty and the parse throws, which fails the test.
    const nlohmann::json doc = nlohmann::json::parse(s.str());
    for (const auto& r : doc["records"]) out.push_back(r.get<std::string>());
    return out;
  }
  std::string dir_;
  std::vector<std::string> log_;
};

TEST_F(CatalogRecords, RecordsAreWrittenAtCloseInOrder) {
  host_catentry* e = nullptr;
  // The name has the form library.catalog.entry; a type padded with trailing blanks is accepted.
  ASSERT_EQ(xcopen(&e, "XCLIB.VALS.BYX", "VALSET  ", 'W'), XC_OK);
  ASSERT_NE(e, nullptr);
  const unsigned char first[] = {0x03, 0x00, 'a', 'b', 'c'};
  ASSERT_EQ(xcwrite(e, first, sizeof first), XC_OK);
  // A zero-length write with null data is accepted and stores an empty record.
  ASSERT_EQ(xcwrite(e, nullptr, 0), XC_OK);
  const unsigned char second[] = {0xFF, 0x00, 0x7F};
  ASSERT_EQ(xcwrite(e, second, sizeof second), XC_OK);
  EXPECT_FALSE(std::filesystem::exists(path("byx")));  // nothing before the close
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  // Each write becomes one record stored as lowercase hex, two digits per byte, in the order
  // written; the empty write gives "".
  EXPECT_EQ(records("byx"), (std::vector<std::string>{"0300616263", "", "ff007f"}));

  // A second version replaces the first whole; a discarded one leaves it.
  ASSERT_EQ(xcopen(&e, "xclib.vals.byx", "valset", 'W'), XC_OK);
  ASSERT_EQ(xcwrite(e, "z", 1), XC_OK);
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  EXPECT_EQ(records("byx"), (std::vector<std::string>{"7a"}));
  ASSERT_EQ(xcopen(&e, "XCLIB.VALS.BYX", "VALSET", 'W'), XC_OK);
  ASSERT_EQ(xcwrite(e, "q", 1), XC_OK);
  // Closing with 1 discards this version and keeps the earlier file unchanged.
  ASSERT_EQ(xcclose(e, 1), XC_OK);
  EXPECT_EQ(records("byx"), (std::vector<std::string>{"7a"}));
  for (const auto& f : std::filesystem::directory_iterator(dir_ + "/vals.catalog"))
    EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(CatalogRecords, ClosedHandlesAndBadArgumentsAreRefused) {
  host_catentry* e = nullptr;
  ASSERT_EQ(xcopen(&e, "XCLIB.VALS.A", "VALSET", 'W'), XC_OK);
  ASSERT_EQ(xcclose(e, 0), XC_OK);
  // A closed handle is refused with XC_HANDLE, both for a write and for a second close.
  EXPECT_EQ(xcwrite(e, "x", 1), XC_HANDLE);
  EXPECT_EQ(xcclose(e, 0), XC_HANDLE);
  // The slot is used again; the old handle still finds nothing.
  host_catentry* again = nullptr;
  ASSERT_EQ(xcopen(&again, "XCLIB.VALS.B", "VALSET", 'W'), XC_OK);
  EXPECT_EQ(xcwrite(e, "x", 1), XC_HANDLE);
  // A negative length, null data with a nonzero length, and a length of 65537 are each refused
  // with XC_ARGUMENT.
  EXPECT_EQ(xcwrite(again, "x", -1), XC_ARGUMENT);
  EXPECT_EQ(xcwrite(again, nullptr, 2), XC_ARGUMENT);
  EXPECT_EQ(xcwrite(again, "x", 65537), XC_ARGUMENT);
  EXPECT_EQ(xcwrite(nullptr, "x", 1), XC_HANDLE);
  // A pointer that never came from xcopen is refused with XC_HANDLE.
  EXPECT_EQ(xcwrite(reinterpret_cast<host_catentry*>(&log_), "x", 1), XC_HANDLE);
  ASSERT_EQ(xcclose(again, 0), XC_OK);
  // An entry closed with no records still writes its file, with an empty list of records.
  EXPECT_EQ(records("b"), (std::vector<std::string>{}));

  struct open_case {
    const char* entry;
    const char* type;
    int32_t mode;
    int32_t status;
  };
  // A read mode is refused as an argument error. Wrong part counts, a parent reference, a dot in
  // the type, another type, an unknown library and a null name are refused as name errors.
  const open_case cases[] = {
      {"XCLIB.VALS.C", "VALSET", 'R', XC_ARGUMENT},
      {"XCLIB.VALS", "VALSET", 'W', XC_NAME},
      {"XCLIB.VALS.C.D", "VALSET", 'W', XC_NAME},
      {"XCLIB.../x.C", "VALSET", 'W', XC_NAME},
      {"XCLIB.VALS.C", "VAL.SET", 'W', XC_NAME},
      {"XCLIB.VALS.C", "SLIST", 'W', XC_NAME},
      {"NOLIB.VALS.C", "VALSET", 'W', XC_NAME},
      {nullptr, "VALSET", 'W', XC_NAME},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "(null)");
    log_.clear();
    host_catentry* h = reinterpret_cast<host_catentry*>(1);
    EXPECT_EQ(xcopen(&h, c.entry, c.type, c.mode), c.status);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(log_.size(), 1u);
  }
  EXPECT_EQ(xcopen(nullptr, "XCLIB.VALS.C", "VALSET", 'W'), XC_ARGUMENT);
  // None of the refused opens created entry C.
  EXPECT_FALSE(std::filesystem::exists(path("c")));
}

// An entry a step leaves open is not written when the step ends.
TEST_F(CatalogRecords, EntriesLeftOpenByAStepAreDropped) {
  host_step step{};
  host_gcb* g = zok_gcb();
  host_step* saved = g->step;
  // Entries opened while g->step points to this zeroed step belong to it; the pointer is put back
  // before the step is finished.
  g->step = &step;
  host_catentry* e = nullptr;
  ASSERT_EQ(xcopen(&e, "XCLIB.VALS.LEFT", "VALSET", 'W'), XC_OK);
  ASSERT_EQ(xcwrite(e, "x", 1), XC_OK);
  g->step = saved;
  zok_step_finish(&step);
  // Finishing the step dropped the still-open entry, so its handle is stale and no file was
  // written.
  EXPECT_EQ(xcclose(e, 0), XC_HANDLE);
  EXPECT_FALSE(std::filesystem::exists(path("left")));
}

}  // namespace
