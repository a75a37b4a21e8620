// Interval specifications in host lists: reading them into interval records
// (zsclint) and writing them back (zintscl), round trips over intervals of
// dates, datetimes and observations, the time units and identifier formats
// written, and the cases that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "lists/internal.h"
#include "riskserver/server_test_util.h"
#include "zok/list.h"
#include "zok/riskserver.h"

namespace {

// Fixture that builds host lists from JSON items and, at the end of each test, frees every list it
// made and checks that the live list count is back where it started, so a list leaked by zsclint
// or zintscl fails the test.
class IntervalLists : public ::testing::Test {
 protected:
  // The live count is taken before any list is made, so TearDown can compare against it.
  void SetUp() override { live_ = zok_list_live(); }
  void TearDown() override {
    for (int64_t id : made_) slfree(id, 1, nullptr);
    // Any list still live here was made by the code under test, since every list made through
    // list() was freed just above.
    EXPECT_EQ(zok_list_live(), live_);
  }
  // Builds a local list from JSON items; an empty string gives "{\"items\": []}", an empty list.
  // Creation or parse failures are reported, but the list is still returned and recorded.
  host_list* list(const std::string& items) {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_LOCAL), SL_OK);
    std::string err;
    EXPECT_EQ(zok::lists::from_json(l, "{\"items\": [" + items + "]}", "test", err), SL_OK) << err;
    // The id is recorded at once, so TearDown frees the list even if the test stops early on an
    // ASSERT.
    made_.push_back(l->id);
    return l;
  }
  // A specification as the items INTERVAL, SINTERVAL and NSEASONS (as S).
  host_list* spec(const std::string& interval, const std::string& cycle, int nseasons) {
    // INTERVAL and SINTERVAL go in as text, and NSEASONS is typed S, so it is held as an integer;
    // spec("MONTH", "YEAR", 12) gives INTERVAL:C=MONTH SINTERVAL:C=YEAR NSEASONS:S=12.
    return list(R"({"name": "INTERVAL", "value": ")" + interval + R"("}, {"name": "SINTERVAL", "value": ")" +
                cycle + R"("}, {"name": "NSEASONS", "type": "S", "value": )" + std::to_string(nseasons) + "}");
  }
  // Each item as NAME:TYPE=VALUE.
  static std::string describe(host_list* l) {
    std::string s;
    // Walks the items in list order, so the text shows both which items exist and where they
    // stand, for example "x:N=1 timeunit:C=DT INTERVAL:C=DTHOUR".
    for (const host_list_item* it = l->first; it; it = it->next) {
      if (!s.empty()) s += " ";
      s += std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + ":" + it->type + "=";
      if (zok::lists::is_text(it->type)) s += std::string(it->text, size_t(it->text_length));
      else if (it->type == 'S') s += std::to_string(it->value.s);
      else if (it->type == 'N') s += zok::lists::number_text(it->value.d);
    }
    return s;
  }
  // The name is cut at the stated length, not at a NUL, so a record whose bytes run past its
  // length still compares by its stated name.
  static std::string name_of(const interval_record& r) { return std::string(r.name, size_t(r.name_length)); }
  // Joins the format name and its width, so "MONYY" with width 7 reads "MONYY7", the form used in
  // the format column of kRoundTrips.
  static std::string format_of(const interval_data_info& i) {
    return std::string(i.format_name, size_t(i.format_name_length)) + std::to_string(i.format_width);
  }

  int64_t live_ = 0;
  std::vector<int64_t> made_;
};

// Interval names with their seasonal cycles and season counts; the unit,
// kind and time unit each name stands for, and its default display format.
struct RoundTrip {
  const char* interval;
  const char* cycle;
  int nseasons;
  char unit;
  int kind;
  const char* time_unit;
  const char* format;  // name and width
};
// Each row is checked both on the read (unit, kind, cycle, seasons and format) and in the text
// written back; the mixed-case "Day" and "week" must come back exactly as written, and a bare
// number such as "12" reads as an observation interval.
const RoundTrip kRoundTrips[] = {
    {"MONTH", "YEAR", 12, 'd', 45, "D", "MONYY7"},
    {"Day", "week", 7, 'd', 25, "D", "DATE9"},
    {"QTR", "YEAR", 4, 'd', 50, "D", "YYQC6"},
    {"WEEK.2", "YEAR", 52, 'd', 30, "D", "WEEKDATX17"},
    {"YEAR.7", "YEAR", 1, 'd', 60, "D", "MONYY7"},
    {"HOUR", "DTDAY", 24, 's', 20, "DT", "DATETIME10"},
    {"MINUTE15", "HOUR", 4, 's', 15, "DT", "DATETIME13"},
    {"DTMONTH", "DTYEAR", 12, 's', 45, "DT", "DTMONYY7"},
    {"DTDAY", "DTWEEK", 7, 's', 25, "DT", "DTDATE9"},
    {"OBS", "OBS7", 7, 'o', 1, "N", "F6"},
    {"12", "OBS", 1, 'o', 1, "N", "F6"},
};

// Reads a specification, checks the records, writes them to an empty list, reads that list again
// and expects records identical byte for byte.
TEST_F(IntervalLists, RoundTripsForDatesDatetimesAndObservations) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.interval);
    interval_record interval{};
    interval_data_info info{};
    // An ASSERT inside the loop ends the whole test, so the rows after a failing one are not run.
    ASSERT_EQ(zsclint(spec(c.interval, c.cycle, c.nseasons), &interval, &info), 0);
    EXPECT_EQ(interval.unit, c.unit);
    EXPECT_EQ(interval.kind, c.kind);
    EXPECT_EQ(name_of(interval), c.interval);
    EXPECT_EQ(name_of(info.cycle), c.cycle);
    EXPECT_EQ(info.cycle.unit, c.unit);
    EXPECT_EQ(info.nseasons, c.nseasons);
    EXPECT_EQ(format_of(info), c.format);

    host_list* written = list("");
    ASSERT_EQ(zintscl(&interval, &info, written), 0);
    // Items are appended in a fixed order, and IDFORMAT is the format followed by a period, for
    // example "MONYY7.".
    EXPECT_EQ(describe(written), std::string("INTERVAL:C=") + c.interval + " TIMEUNIT:C=" + c.time_unit +
                                     " SINTERVAL:C=" + c.cycle + " NSEASONS:S=" + std::to_string(c.nseasons) +
                                     " IDFORMAT:C=" + c.format + ".");

    interval_record interval2{};
    interval_data_info info2{};
    ASSERT_EQ(zsclint(written, &interval2, &info2), 0);
    // The whole-struct memcmp also compares unused name bytes and padding; it holds because both
    // pairs of records start zero-initialized.
    EXPECT_EQ(std::memcmp(&interval, &interval2, sizeof interval), 0);
    EXPECT_EQ(std::memcmp(&info, &info2, sizeof info), 0);
  }
}

TEST_F(IntervalLists, OneRecordAlone) {
  host_list* l = spec("MONTH", "YEAR", 12);
  interval_record interval{};
  EXPECT_EQ(zsclint(l, &interval, nullptr), 0);
  EXPECT_EQ(name_of(interval), "MONTH");
  // The data information alone: no interval, so its format is left alone.
  interval_data_info info;
  // Filling with 0x55 makes every 16-bit field that zsclint leaves untouched read 0x5555.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(zsclint(l, nullptr, &info), 0);
  EXPECT_EQ(name_of(info.cycle), "YEAR");
  EXPECT_EQ(info.nseasons, 12);
  // Without an interval record the format fields stay at the fill, showing they are only derived
  // from the interval.
  EXPECT_EQ(info.format_width, 0x5555);
  EXPECT_EQ(info.format_name_length, 0x5555);
  // An interval alone needs no SINTERVAL or NSEASONS; it writes two items.
  host_list* only = list(R"({"name": "INTERVAL", "value": "DTHOUR"})");
  EXPECT_EQ(zsclint(only, &interval, nullptr), 0);
  host_list* written = list("");
  EXPECT_EQ(zintscl(&interval, nullptr, written), 0);
  // With no data information, only the interval and its time unit are written.
  EXPECT_EQ(describe(written), "INTERVAL:C=DTHOUR TIMEUNIT:C=DT");
  // Items already there are set in place; others are appended.
  host_list* there = list(R"({"name": "x", "value": 1}, {"name": "timeunit", "value": "?"})");
  EXPECT_EQ(zintscl(&interval, nullptr, there), 0);
  // The existing "timeunit" matched despite its case and kept both its place and its name, with
  // its value replaced; INTERVAL was missing and was appended after it.
  EXPECT_EQ(describe(there), "x:N=1 timeunit:C=DT INTERVAL:C=DTHOUR");
}

// Only 'd', 's' and 'o' map to a time unit; any other unit byte, 0 included, writes UND.
TEST_F(IntervalLists, TimeUnitFromTheRecordsUnit) {
  const struct {
    char unit;
    const char* text;
  } cases[] = {{'d', "D"}, {'s', "DT"}, {'o', "N"}, {'u', "UND"}, {'x', "UND"}, {0, "UND"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    interval_record r{};
    r.unit = c.unit;
    // Only four bytes are copied, with no NUL; name_length alone marks the end.
    std::memcpy(r.name, "NONE", 4);
    r.name_length = 4;
    host_list* l = list("");
    ASSERT_EQ(zintscl(&r, nullptr, l), 0);
    EXPECT_EQ(describe(l), std::string("INTERVAL:C=NONE TIMEUNIT:C=") + c.text);
  }
}

// The name is cut at its stated length, at the 16-byte field and at a NUL; a length of zero or
// less drops it. IDFORMAT is omitted once name, width and period exceed 19 characters:
// "ABCDEFGHIJKLMNOP12." is 19 and written, while width 123 makes 20 and nothing is written.
TEST_F(IntervalLists, IdFormatTakesTheNameWithinItsFieldAndAtMost19Characters) {
  const struct {
    const char* what;
    const char* name;  // 16 bytes are copied into the field
    int16_t length;
    int16_t width;
    const char* idformat;  // null: not set
  } cases[] = {
      {"name and width", "MONYY", 5, 7, "MONYY7."},
      {"shorter stated length", "MONYY", 3, 7, "MON7."},
      {"no name", "MONYY", 0, 9, "9."},
      {"negative length", "MONYY", -4, 9, "9."},
      {"stops at a NUL", "AB\0\0\0\0", 6, 5, "AB5."},
      {"stated past the field", "ABCDEFGHIJKLMNOP", 40, 5, "ABCDEFGHIJKLMNOP5."},
      {"19 characters", "ABCDEFGHIJKLMNOP", 16, 12, "ABCDEFGHIJKLMNOP12."},
      {"20 characters", "ABCDEFGHIJKLMNOP", 16, 123, nullptr},
      {"negative width", "F", 1, -5, "F-5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // On the heap at its exact size, so that a read past the field is seen.
    auto info = std::make_unique<interval_data_info>();
    ASSERT_EQ(zintstr("YEAR", 4, &info->cycle), 0);
    info->nseasons = 1;
    // Copies the name with its NUL when it fits, for example 6 bytes for "MONYY", but never more
    // than the 16 bytes of the field.
    std::memcpy(info->format_name, c.name, std::min<size_t>(16, std::strlen(c.name) + 1));
    info->format_name_length = c.length;
    info->format_width = c.width;
    host_list* l = list("");
    // A null interval record writes only the data-information items.
    ASSERT_EQ(zintscl(nullptr, info.get(), l), 0);
    EXPECT_EQ(describe(l), std::string("SINTERVAL:C=YEAR NSEASONS:S=1") +
                               (c.idformat ? std::string(" IDFORMAT:C=") + c.idformat : ""));
  }
}

// Every case must return -1: a null list, no record to fill, a missing required item, or an item
// of the wrong type, size or value.
TEST_F(IntervalLists, ReadingFailsForANullListMissingItemsAndBadIntervals) {
  const struct {
    const char* what;
    const char* items;  // null: no list
    bool interval, info;
  } cases[] = {
      {"no list", nullptr, true, true},
      {"neither record", R"({"name": "INTERVAL", "value": "MONTH"})", false, false},
      {"no INTERVAL", R"({"name": "SINTERVAL", "value": "YEAR"}, {"name": "NSEASONS", "value": 12})", true, true},
      {"INTERVAL a number", R"({"name": "INTERVAL", "value": 12})", true, false},
      {"INTERVAL not an interval", R"({"name": "INTERVAL", "value": "MONHT"})", true, false},
      {"INTERVAL too long", R"({"name": "INTERVAL", "value": "MONTHMONTHMONTHMONTHMO"})", true, false},
      {"no SINTERVAL", R"({"name": "INTERVAL", "value": "MONTH"}, {"name": "NSEASONS", "value": 12})", true, true},
      {"no SINTERVAL, info alone", R"({"name": "NSEASONS", "value": 12})", false, true},
      {"no NSEASONS", R"({"name": "INTERVAL", "value": "MONTH"}, {"name": "SINTERVAL", "value": "YEAR"})", true, true},
      {"NSEASONS a text", R"({"name": "SINTERVAL", "value": "YEAR"}, {"name": "NSEASONS", "value": "12"})", false, true},
      {"NSEASONS past 16 bits", R"({"name": "SINTERVAL", "value": "YEAR"}, {"name": "NSEASONS", "value": 40000})", false, true},
      {"NSEASONS not whole", R"({"name": "SINTERVAL", "value": "YEAR"}, {"name": "NSEASONS", "value": 1.5})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    interval_record interval{};
    interval_data_info info{};
    // The flags pick which records are asked for, since what counts as missing depends on them;
    // INTERVAL is not required when only the information is read.
    EXPECT_EQ(zsclint(c.items ? list(c.items) : nullptr, c.interval ? &interval : nullptr,
                      c.info ? &info : nullptr),
              -1);
  }
}

// An unreadable seasonal cycle is tolerated. NSEASONS stored as N is accepted because 12 is whole
// and fits 16 bits, and the format still follows from MONTH.
TEST_F(IntervalLists, ABadSeasonalCycleDoesNotStopTheRead) {
  host_list* l = list(R"({"name": "INTERVAL", "value": "MONTH"}, {"name": "SINTERVAL", "value": "NOTANINTERVAL"},
                         {"name": "NSEASONS", "type": "N", "value": 12})");
  interval_record interval{};
  interval_data_info info{};
  EXPECT_EQ(zsclint(l, &interval, &info), 0);
  EXPECT_EQ(interval.kind, 45);
  EXPECT_EQ(info.nseasons, 12);
  EXPECT_EQ(format_of(info), "MONYY7");
}

TEST_F(IntervalLists, WritingFailsForANullListNamesOutsideTheirFieldAndItemsOfAnotherType) {
  interval_record month{};
  ASSERT_EQ(zintstr("MONTH", 5, &month), 0);
  interval_data_info info{};
  ASSERT_EQ(zintstr("YEAR", 4, &info.cycle), 0);
  info.nseasons = 12;
  EXPECT_EQ(zintscl(&month, &info, nullptr), -1);
  EXPECT_EQ(zintscl(nullptr, nullptr, list("")), -1);

  // Lengths of -1, 22 and 300 lie outside the name field.
  for (int16_t length : {int16_t{-1}, int16_t{22}, int16_t{300}}) {
    SCOPED_TRACE(length);
    interval_record bad = month;
    bad.name_length = length;
    host_list* l = list("");
    EXPECT_EQ(zintscl(&bad, &info, l), -1);
    // A bad interval name fails before anything is written.
    EXPECT_EQ(describe(l), "");
    interval_data_info bad_info = info;
    bad_info.cycle.name_length = length;
    EXPECT_EQ(zintscl(&month, &bad_info, l), -1);
    // The interval items written before the bad cycle name failed are left in the list.
    EXPECT_EQ(describe(l), "INTERVAL:C=MONTH TIMEUNIT:C=D");
  }

  // Each list holds one existing item of the given type. A wrong type on INTERVAL, TIMEUNIT or
  // SINTERVAL fails the write and stops it at that point; a wrong type on NSEASONS or IDFORMAT
  // only leaves that item alone. IDFORMAT reads "0." because info's format name and width are
  // zero.
  const struct {
    const char* what;
    const char* items;
    int32_t result;
    const char* after;
  } cases[] = {
      {"INTERVAL a number", R"({"name": "INTERVAL", "value": 1})", -1, "INTERVAL:N=1"},
      {"TIMEUNIT a number", R"({"name": "TIMEUNIT", "value": 1})", -1, "TIMEUNIT:N=1 INTERVAL:C=MONTH"},
      {"SINTERVAL a number", R"({"name": "SINTERVAL", "value": 1})", -1,
       "SINTERVAL:N=1 INTERVAL:C=MONTH TIMEUNIT:C=D"},
      {"NSEASONS a text: not set, no failure", R"({"name": "NSEASONS", "value": "x"})", 0,
       "NSEASONS:C=x INTERVAL:C=MONTH TIMEUNIT:C=D SINTERVAL:C=YEAR IDFORMAT:C=0."},
      {"IDFORMAT a number: not set, no failure", R"({"name": "IDFORMAT", "value": 1})", 0,
       "IDFORMAT:N=1 INTERVAL:C=MONTH TIMEUNIT:C=D SINTERVAL:C=YEAR NSEASONS:S=12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_list* l = list(c.items);
    EXPECT_EQ(zintscl(&month, &info, l), c.result);
    EXPECT_EQ(describe(l), c.after);
  }

  // A season count that 16 bits cannot hold is not written.
  info.nseasons = 40000;
  host_list* l = list("");
  EXPECT_EQ(zintscl(nullptr, &info, l), 0);
  EXPECT_EQ(describe(l), "SINTERVAL:C=YEAR IDFORMAT:C=0.");
}

}  // namespace
