// zok util with the list operations: an interval specification read from a
// list entry and written into one, the complement of two entries written to
// a third, runs of values, rename counts, loading the XML module, and the
// exit codes of missing entries, bad interval names and malformed arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_util.h"

namespace {

// SetUp makes the catalog C as dir_/c.catalog so that entry() can write R.C.<name> files directly;
// util and show both pass dir_ as the libref R.
class UtilLists : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_e2e_util_lists_XXXXXX";
    dir_ = mkdtemp(t);
    std::filesystem::create_directories(dir_ + "/c.catalog");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the entry R.C.<name> with these items.
  void entry(const std::string& name, const std::string& items) {
    // items is inserted into the array unchanged, so it must be a comma-separated run of JSON
    // objects, or empty for a list with no items.
    std::ofstream(dir_ + "/c.catalog/" + name + ".slist.json", std::ios::binary)
        << "{\"items\": [" << items << "]}";
  }
  std::string entry_file(const std::string& name) const { return dir_ + "/c.catalog/" + name + ".slist.json"; }
  zok_result util(const std::string& args) { return run_zok("util " + args + " --lib R=" + dir_); }
  zok_result show(const std::string& entry) { return run_zok("list " + entry + " --lib R=" + dir_); }

  std::string dir_;
};

TEST_F(UtilLists, IntervalSpecificationReadFromAnEntry) {
  entry("spec", R"({"name": "INTERVAL", "value": "MONTH"}, {"name": "SINTERVAL", "value": "YEAR"},
                   {"name": "NSEASONS", "value": 12})");
  zok_result r = util("zsclint R.C.SPEC");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "result=0\n"
            "interval=MONTH unit=d kind=45 multiplier=1 shift_minus_one=0\n"
            "cycle=YEAR unit=d kind=60 multiplier=1 shift_minus_one=0\n"
            "nseasons=12\n"
            "format=MONYY width=7\n");

  entry("nocycle", R"({"name": "INTERVAL", "value": "MONTH"})");
  r = util("zsclint R.C.NOCYCLE");
  EXPECT_EQ(r.status, 1);
  // An INTERVAL alone is refused, with a result of -1 and a status of 1.
  EXPECT_EQ(r.out, "result=-1\n");
}

TEST_F(UtilLists, IntervalSpecificationWrittenIntoAnEntryAndReadBack) {
  entry("out", R"({"name": "KEEP", "value": "me"})");
  // The second argument packs CYCLE,NSEASONS,FORMAT; the existing KEEP item stays first and the
  // new items are appended after it.
  zok_result r = util("zintscl DTHOUR2.2 DTDAY,12,DATETIME10. R.C.OUT");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\n");
  r = show("R.C.OUT");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "R.C.OUT: list 1, 6 items\n"
            "  1 \"KEEP\" C \"me\"\n"
            "  2 \"INTERVAL\" C \"DTHOUR2.2\"\n"
            "  3 \"TIMEUNIT\" C \"DT\"\n"
            "  4 \"SINTERVAL\" C \"DTDAY\"\n"
            "  5 \"NSEASONS\" S 12\n"
            "  6 \"IDFORMAT\" C \"DATETIME10.\"\n");
  // The entry written above is read back through zsclint, so the two calls agree on the item names
  // INTERVAL, SINTERVAL, NSEASONS and IDFORMAT.
  r = util("zsclint R.C.OUT");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "result=0\n"
            "interval=DTHOUR2.2 unit=s kind=20 multiplier=2 shift_minus_one=1\n"
            "cycle=DTDAY unit=s kind=25 multiplier=1 shift_minus_one=0\n"
            "nseasons=12\n"
            "format=DATETIME width=13\n");

  // Either record may be left out; with neither the call fails.
  entry("obs", "");
  // With the cycle left out, only INTERVAL and its TIMEUNIT are written to the empty entry.
  ASSERT_EQ(util("zintscl OBS - R.C.OBS").status, 0);
  EXPECT_EQ(show("R.C.OBS").out,
            "R.C.OBS: list 1, 2 items\n"
            "  1 \"INTERVAL\" C \"OBS\"\n"
            "  2 \"TIMEUNIT\" C \"N\"\n");
  // The call below with both dashes must leave the entry file byte for byte as the previous call
  // wrote it.
  const std::string before = slurp(entry_file("obs"));
  r = util("zintscl - - R.C.OBS");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=-1\n");
  EXPECT_EQ(slurp(entry_file("obs")), before);

  // An entry that is not there is made, in a catalog that is not there
  // either; a call that fails makes none.
  r = util("zintscl MONTH YEAR,12,MONYY7. R.NEWCAT.MONTHLY");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(show("R.NEWCAT.MONTHLY").out,
            "R.NEWCAT.MONTHLY: list 1, 5 items\n"
            "  1 \"INTERVAL\" C \"MONTH\"\n"
            "  2 \"TIMEUNIT\" C \"D\"\n"
            "  3 \"SINTERVAL\" C \"YEAR\"\n"
            "  4 \"NSEASONS\" S 12\n"
            "  5 \"IDFORMAT\" C \"MONYY7.\"\n");
  r = util("zintscl - - R.C.NONE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=-1\n");
  EXPECT_FALSE(std::filesystem::exists(entry_file("none")));
}

TEST_F(UtilLists, ComplementWrittenToItsResultEntry) {
  entry("a", R"({"value": "x"}, {"name": "n", "value": 2}, {"value": "y"}, {"value": "z"})");
  entry("b", R"({"value": "y"}, {"value": "x"})");
  // slcmplc keeps the items of A whose value is not in B and returns their count: x and y are in
  // B, so n = 2 and z remain, giving 2.
  zok_result r = util("slcmplc R.C.A R.C.B R.C.LEFT");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=2\n");
  EXPECT_EQ(show("R.C.LEFT").out,
            "R.C.LEFT: list 1, 2 items\n"
            "  1 \"n\" N 2\n"
            "  2 - C \"z\"\n");
  // Nothing left: the result entry holds no items.
  r = util("slcmplc R.C.B R.C.A R.C.LEFT");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\n");
  EXPECT_EQ(show("R.C.LEFT").out, "R.C.LEFT: list 1, 0 items\n");
}

TEST_F(UtilLists, RunsOfValuesNumbersAndRenamesInOneScript) {
  entry("v", R"({"value": "t"}, {"value": 1}, {"type": "S", "value": 2}, {"value": "u"})");
  entry("renames", R"({"type": "L", "items": [{"name": "OLD", "value": "a"}, {"name": "NEW", "value": "b"}]},
                      {"type": "L", "items": [{"name": "OLD", "value": "c"}, {"name": "NEW", "value": "C"}]})");
  entry("names", R"({"name": "a", "value": 1}, {"name": "A", "value": 2}, {"name": "c", "value": 3})");
  // zslsetd writes 2.5 and the missing value .A into items 2 and 3, and zslseti writes -9 into
  // item 4; the listing at the end holds exactly these.
  std::ofstream(dir_ + "/calls.txt") << "zslsetd R.C.V 2 '2.5, .A'\n"
                                        "zslseti R.C.V 4 -9\n"
                                        "zgetnum R.C.V 5\n"
                                        "zslgeti R.C.V 3 2\n"
                                        "zslgeti R.C.V 1 1\n"
                                        "zslseti R.C.V 3 '7 8 9'\n"
                                        "zslsrch R.C.RENAMES R.C.NAMES\n";
  // zslseti with three values from item 3 would need items 3 to 5 of a four-item list, so it fails
  // and writes nothing.
  zok_result r = util("--script " + dir_ + "/calls.txt");
  EXPECT_EQ(r.status, 1) << r.err;  // the text read as an integer, the run past the end
  EXPECT_EQ(r.out,
            "result=0\n"
            "result=0\n"
            "result=3\n"
            "values=2.5 .A -9 . .\n"
            "result=-1\n"
            "result=-1\n"
            "result=-1\n"
            "result=2\n");
  // Calls that failed wrote nothing: the entry holds what the first two set.
  EXPECT_EQ(show("R.C.V").out,
            "R.C.V: list 1, 4 items\n"
            "  1 - C \"t\"\n"
            "  2 - N 2.5\n"
            "  3 - N .A\n"
            "  4 - I -9\n");
}

TEST_F(UtilLists, TheXmlModuleLoads) {
  zok_result r = run_zok("util pxmlload");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\nmodule=ZOKPXML version=1\n");
}

TEST_F(UtilLists, MissingEntriesBadIntervalsAndMalformedArguments) {
  entry("a", R"({"value": "x"})");
  const struct {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"zsclint R.C.NONE", 1, "R.C.NONE.SLIST does not exist"},
      {"slcmplc R.C.A R.C.NONE R.C.OUT", 1, "R.C.NONE.SLIST does not exist"},
      {"zintscl MONHT - R.C.A", 1, "INTERVAL: \"MONHT\" is not an interval name"},
      {"zintscl - YAER,12,MONYY7. R.C.A", 1, "INFO: \"YAER\" is not an interval name"},
      {"zintscl - YEAR,12 R.C.A", 2, "expected CYCLE,NSEASONS,FORMAT"},
      {"zintscl - YEAR,twelve,MONYY7. R.C.A", 2, "NSEASONS must be an integer"},
      {"zintscl - YEAR,12,ABCDEFGHIJKLMNOPQ7. R.C.A", 2, "FORMAT must be a name of at most 16"},
      {"zintscl - YEAR,12,MONYY99999. R.C.A", 2, "FORMAT must be"},
      {"zslsetd R.C.A 1 '1 two'", 2, "VALUES: \"two\" is not a number"},
      {"zslseti R.C.A 1 1.5", 2, "VALUES: \"1.5\" is not an integer"},
      {"zgetnum R.C.A", 2, "zgetnum takes 2 arguments: LIST COUNT"},
      {"zgetnum R.C.A 1048577", 2, "COUNT must be at most 1048576"},
      {"pxmlload R.C.A", 2, "pxmlload takes 0 arguments"},
  };
  // Status 2 marks arguments refused before anything runs, such as a two-part cycle or a count
  // above 1048576; status 1 marks calls that ran and failed on an entry or an interval name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    zok_result r = util(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The slcmplc case fails on its missing second entry, so its result entry R.C.OUT must not have
  // been made.
  EXPECT_FALSE(std::filesystem::exists(entry_file("out")));
}

}  // namespace
