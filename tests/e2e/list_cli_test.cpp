// zok list: a hand-written entry printed; missing and malformed entries name
// the file and exit 1; bad arguments exit 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_util.h"

namespace {

class ListCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_e2e_list_XXXXXX";
    dir_ = mkdtemp(t);
    std::filesystem::create_directories(dir_ + "/propers.catalog");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& entry, const std::string& text) {
    std::ofstream(dir_ + "/propers.catalog/" + entry + ".slist.json") << text;
  }
  zok_result list(const std::string& entry) { return run_zok("list " + entry + " --lib R=" + dir_); }
  std::string dir_;
};

TEST_F(ListCommand, PrintsAHandWrittenEntry) {
  put("general", R"({"items": [{"name": "CURRENCY", "value": "EUR"},
    {"name": "VARS", "list": 2, "items": [{"value": 1.5}, {"name": "M", "type": "N", "value": "._"}]},
    {"name": "SAME", "ref": 2}]})");
  zok_result r = list("R.PROPERS.GENERAL");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Lists are numbered in the order they are made: the outer list, then its
  // sublist.
  EXPECT_EQ(r.out,
            "R.PROPERS.GENERAL: list 1, 3 items\n"
            "  1 \"CURRENCY\" C \"EUR\"\n"
            "  2 \"VARS\" L list 3, 2 items\n"
            "    1 - N 1.5\n"
            "    2 \"M\" N ._\n"
            "  3 \"SAME\" L list 3 (shown above)\n");
}

TEST_F(ListCommand, MissingAndMalformedEntriesExit1) {
  put("bad", R"({"items": [{"name": "X", "type": "S", "value": "seven"}]})");
  zok_result bad = list("R.PROPERS.BAD");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find(dir_ + "/propers.catalog/bad.slist.json"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("items[0]"), std::string::npos) << bad.err;

  zok_result missing = list("R.PROPERS.NONE");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(dir_ + "/propers.catalog/none.slist.json"), std::string::npos)
      << missing.err;
}

// A name or text holding a NUL byte is malformed: every reader of list
// entries (zok list, and zok util reading an argument) refuses it with the
// message naming the item, rather than printing what comes before the NUL.
TEST_F(ListCommand, NulInANameOrTextIsMalformed) {
  struct {
    const char* text;
    const char* says;
  } cases[] = {
      {R"({"items": [{"name": "A\u0000B", "type": "C", "value": "x"}]})",
       ": items[0]: the name cannot hold a NUL byte."},
      {R"({"items": [{"value": 1}, {"items": [{"name": "T", "type": "T", "value": "x\u0000y"}]}]})",
       ": items[1].items[0]: the value cannot hold a NUL byte."},
  };
  const std::string file = dir_ + "/propers.catalog/nul.slist.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put("nul", c.text);
    const zok_result listed = list("R.PROPERS.NUL");
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "");
    EXPECT_NE(unwrapped(listed.err).find(file + c.says), std::string::npos) << listed.err;

    const zok_result written = run_zok("util sl2xml R.PROPERS.NUL 1 --lib R=" + dir_);
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.out, "");
    EXPECT_NE(unwrapped(written.err).find(file + c.says), std::string::npos) << written.err;
    EXPECT_EQ(slurp(file), c.text);
  }
}

TEST_F(ListCommand, BadArgumentsExit2) {
  EXPECT_EQ(run_zok("list").status, 2);
  EXPECT_EQ(run_zok("list R.PROPERS.GENERAL --lib nodir").status, 2);
  EXPECT_EQ(list("R.PROPERS").status, 2);
  EXPECT_EQ(list("R.../x.y").status, 2);
  EXPECT_EQ(run_zok("list NOLIB.PROPERS.GENERAL").status, 2);
}

}  // namespace
